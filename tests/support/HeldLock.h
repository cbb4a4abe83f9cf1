#pragma once
// A table locked from a connection of its own until a statement of the program waits on
// it. Every 10 ms of the event loop it asks the server whether one waits; the first time
// one does, onWaiting looks at the program in that moment and the lock is let go (unless
// onWaiting returns false: then it is asked again next time). A read the program runs on
// its main thread blocks that loop, so onWaiting does not run until the server has ended
// the locking session (after 30 s idle in its transaction: the asking is done on a second
// connection, so that the locking one stays idle).
#include "platform/db/Db.h"
#include "platform/win/WorkerPool.h"
#include "tests/support/TimeScale.h"

#include <QCoreApplication>
#include <QObject>
#include <QTimer>
#include <functional>

namespace mt::test {

// Sessions of this test's database that wait on a lock; other programs of a parallel suite
// share the cluster and wait on locks of their own.
inline const QString WaitingSessionsSql = QStringLiteral(
    "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND datname = current_database()");

class LockUntilWaited
{
public:
    LockUntilWaited(const QString &table, std::function<bool()> onWaiting) : m_onWaiting(std::move(onWaiting))
    {
        m_locker.exec(QStringLiteral("SET idle_in_transaction_session_timeout = %1").arg(scaledMs(30000)));
        m_locker.begin();
        m_locker.exec(QStringLiteral("LOCK TABLE %1 IN ACCESS EXCLUSIVE MODE").arg(table));
        m_poll.setInterval(10);
        QObject::connect(&m_poll, &QTimer::timeout, [this] {
            if (!m_locker.inTransaction() || !waitedOn() || !m_onWaiting())
                return;
            m_poll.stop();
            m_locker.rollback();
        });
        m_poll.start();
    }
    LockUntilWaited(const LockUntilWaited &) = delete;
    LockUntilWaited &operator=(const LockUntilWaited &) = delete;

    // Still locked: no statement waited, or the program never let the event loop run.
    bool held() const { return m_locker.inTransaction(); }

private:
    bool waitedOn()
    {
        try {
            return m_watcher
                       .exec(WaitingSessionsSql)
                       .text(0, 0)
                   != QLatin1String("0");
        } catch (const std::exception &) {
            return false; // the server ended the session meanwhile
        }
    }

    mt::db::Connection m_locker, m_watcher;
    std::function<bool()> m_onWaiting;
    QTimer m_poll;
};

// The user closing the main window while a load waits on the server: start runs inside the
// application's own event loop, as in the host. The first time one of its statements waits
// on table, onWaiting looks at the program, QCoreApplication::exit is called and the lock
// let go. Returns once that loop has ended (and at the latest once start has returned) and
// every pool job with it, so that a job still writing after its caller went on does so
// within the test.
inline void QuitWhileWaitingOn(const QString &table, const std::function<void()> &start,
                               const std::function<void()> &onWaiting = {})
{
    LockUntilWaited lock(table, [&] {
        if (onWaiting)
            onWaiting();
        QCoreApplication::exit(0);
        return true;
    });
    QTimer::singleShot(0, qApp, [&] {
        start();
        QCoreApplication::exit(0);
    });
    QCoreApplication::exec();
    mt::WorkerPool::instance().waitIdle(nullptr, scaledMs(30000));
}

} // namespace mt::test
