/*
 * Blocks the caller in a nested event loop until a job posted to the worker pool has either run or
 * been refused, then rethrows any error it recorded. Both outcomes go through finish, which posts
 * to the main thread, so done and quit are only touched there.
 */
#include "plugins/foldergrove/RunAndWait.h"

#include "platform/win/WorkerPool.h"

#include <QEventLoop>
#include <QPointer>
#include <QSharedPointer>
#include <exception>
#include <stdexcept>

namespace foldergrove {

void RunAndWait(const std::function<void()> &job)
{
    struct State
    {
        std::exception_ptr error;
        bool done = false;
    };
    // Qt's shared pointer: the standard one would export its type information from the module.
    auto state = QSharedPointer<State>::create();
    QEventLoop loop;
    QPointer<QEventLoop> guard(&loop);
    auto finish = [state, guard] {
        mt::WorkerPool::instance().postToMainThread([state, guard] {
            state->done = true;
            // The guard skips quit when the loop is already gone; the shared state keeps done
            // writable.
            if (guard)
                guard->quit();
        });
    };
    mt::WorkerPool::instance().post(
        [state, job, finish] {
            try {
                job();
            } catch (...) {
                state->error = std::current_exception();
            }
            finish();
        },
        nullptr,
        [state, finish] {
            // A refused job raises an error, so the caller never goes on as if it had run.
            state->error = std::make_exception_ptr(std::runtime_error("the job was not run"));
            finish();
        });
    // If the completion already set done, exec would wait for a quit that has already passed.
    if (!state->done)
        loop.exec();
    if (state->error)
        std::rethrow_exception(state->error);
}

} // namespace foldergrove
