#include "tests/support/TimeScale.h"
#include "platform/win/WorkerPool.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <mutex>
#include <vector>

using namespace mt;

namespace {

// Blocks pool jobs until released, so that later jobs stay queued.
struct Gate
{
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    void wait()
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return open; });
    }
    void release()
    {
        std::lock_guard lock(m);
        open = true;
        cv.notify_all();
    }
};

} // namespace

TEST(WorkerPool, OrderedGroupKeepsPostingOrder)
{
    std::mutex m;
    std::vector<int> seen;
    std::atomic<int> concurrent{0}, maxConcurrent{0};
    {
        JobGroup group(JobGroup::Kind::Ordered);
        for (int i = 0; i < 100; ++i)
            group.add([&, i] {
                const int now = ++concurrent;
                maxConcurrent = std::max(maxConcurrent.load(), now);
                if (i % 10 == 0)
                    QThread::usleep(500);
                {
                    std::lock_guard lock(m);
                    seen.push_back(i);
                }
                --concurrent;
            });
        EXPECT_TRUE(group.wait(mt::test::scaledMs(10000)));
    }
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(seen[i], i);
    EXPECT_EQ(maxConcurrent.load(), 1);
}

TEST(WorkerPool, UnorderedGroupRunsInParallel)
{
    WorkerPool &pool = WorkerPool::instance();
    ASSERT_GE(pool.maxThreads(), 2);
    // Two jobs that each wait for the other can only finish when they run at the same time.
    std::atomic<int> arrived{0};
    std::atomic<int> done{0};
    JobGroup group(JobGroup::Kind::Unordered);
    for (int i = 0; i < 2; ++i)
        group.add([&] {
            ++arrived;
            for (int n = 0; n < 5000 && arrived < 2; ++n)
                QThread::usleep(1000);
            if (arrived == 2)
                ++done;
        });
    EXPECT_TRUE(group.wait(mt::test::scaledMs(10000)));
    EXPECT_EQ(done.load(), 2);
}

TEST(WorkerPool, CancelByOwnerDropsQueuedJobsOnly)
{
    WorkerPool &pool = WorkerPool::instance();
    const int threads = pool.maxThreads();
    pool.setMaxThreads(1);
    int ownerA = 0, ownerB = 0;
    Gate gate;
    std::atomic<bool> runningStarted{false}, runningFinished{false};
    std::atomic<int> ranA{0}, ranB{0}, ranGroup{0};

    std::atomic<bool> sawCancel{false}, sawCancelB{true};
    pool.post([&] {
        runningStarted = true;
        gate.wait();
        sawCancel = WorkerPool::currentJobCancelled();
        runningFinished = true;
    }, &ownerA);
    while (!runningStarted)
        QThread::usleep(100);
    for (int i = 0; i < 5; ++i) {
        pool.post([&] { ++ranA; }, &ownerA);
        pool.post([&] { ++ranB; sawCancelB = sawCancelB && !WorkerPool::currentJobCancelled(); }, &ownerB);
    }
    JobGroup ordered(JobGroup::Kind::Ordered, &ownerA);
    JobGroup unordered(JobGroup::Kind::Unordered, &ownerA);
    for (int i = 0; i < 3; ++i) {
        ordered.add([&] { ++ranGroup; });
        unordered.add([&] { ++ranGroup; });
    }
    pool.cancel(&ownerA);
    gate.release();
    EXPECT_TRUE(pool.waitIdle(&ownerB, 10000));
    EXPECT_TRUE(pool.waitIdle(&ownerA, 10000));
    EXPECT_TRUE(ordered.wait(mt::test::scaledMs(10000)));
    EXPECT_TRUE(unordered.wait(mt::test::scaledMs(10000)));
    EXPECT_TRUE(runningFinished);  // a running job is never cut short, it is told
    EXPECT_TRUE(sawCancel);
    EXPECT_TRUE(sawCancelB);
    EXPECT_FALSE(WorkerPool::currentJobCancelled());
    EXPECT_EQ(ranA.load(), 0);
    EXPECT_EQ(ranGroup.load(), 0);
    EXPECT_EQ(ranB.load(), 5);
    pool.setMaxThreads(threads);
}

TEST(WorkerPool, GroupCancelAndJobExceptions)
{
    Gate gate;
    std::atomic<int> ran{0};
    JobGroup group(JobGroup::Kind::Ordered);
    group.add([&] { gate.wait(); throw std::runtime_error("job failed"); });
    for (int i = 0; i < 5; ++i)
        group.add([&] { ++ran; });
    group.cancel();
    gate.release();
    EXPECT_TRUE(group.wait(mt::test::scaledMs(10000)));
    EXPECT_EQ(ran.load(), 0);
    // The group is usable again and the throwing job did not take a pool thread down.
    group.add([&] { ++ran; });
    EXPECT_TRUE(group.wait(mt::test::scaledMs(10000)));
    EXPECT_EQ(ran.load(), 1);
}

TEST(WorkerPool, RunInMainThreadFromWorker)
{
    WorkerPool &pool = WorkerPool::instance();
    QThread *mainThread = QCoreApplication::instance()->thread();
    std::atomic<QThread *> ranOn{nullptr};
    std::atomic<bool> result{false};
    bool direct = false;
    // On the main thread it runs at once.
    EXPECT_TRUE(pool.runInMainThread([&] { direct = true; }));
    EXPECT_TRUE(direct);

    // The main thread waiting for the pool keeps serving hand-overs: no deadlock.
    JobGroup group(JobGroup::Kind::Unordered);
    for (int i = 0; i < 4; ++i)
        group.add([&] { result = pool.runInMainThread([&] { ranOn = QThread::currentThread(); }); });
    ASSERT_TRUE(group.wait(mt::test::scaledMs(10000)));
    EXPECT_TRUE(result);
    EXPECT_EQ(ranOn.load(), mainThread);

    // The same through waitIdle, and through the event loop.
    int owner = 0;
    std::atomic<int> count{0};
    pool.post([&] { pool.runInMainThread([&] { ++count; }); }, &owner);
    ASSERT_TRUE(pool.waitIdle(&owner, 10000));
    EXPECT_EQ(count.load(), 1);
    pool.post([&] { pool.runInMainThread([&] { ++count; }); }, &owner);
    for (int i = 0; i < 1000 && count < 2; ++i) {
        QCoreApplication::processEvents();
        QThread::usleep(1000);
    }
    EXPECT_EQ(count.load(), 2);
    ASSERT_TRUE(pool.waitIdle(&owner, 10000));

    std::atomic<bool> posted{false};
    pool.post([&] { pool.postToMainThread([&] { posted = (QThread::currentThread() == mainThread); }); }, &owner);
    ASSERT_TRUE(pool.waitIdle(&owner, 10000));
    for (int i = 0; i < 1000 && !posted; ++i) {
        QCoreApplication::processEvents();
        QThread::usleep(1000);
    }
    EXPECT_TRUE(posted);
}

// Runs last in this program: shutdown cannot be undone.
TEST(WorkerPool, ZShutdownRefusesHandOvers)
{
    WorkerPool &pool = WorkerPool::instance();
    int owner = 0;
    Gate gate;
    std::atomic<int> ran{0};
    std::atomic<int> refused{0};
    std::atomic<bool> waiting{false};
    // A worker whose hand-over is pending when shutdown begins gets false instead of hanging.
    pool.post([&] {
        waiting = true;
        if (!pool.runInMainThread([&] { ++ran; }))
            ++refused;
    }, &owner);
    while (!waiting)
        QThread::usleep(100);
    QThread::msleep(50);
    pool.beginShutdown();
    EXPECT_TRUE(pool.isShuttingDown());
    // The main thread now waits for the pool without serving anything: it must still end.
    std::atomic<bool> direct{false};
    pool.post([&] { if (!pool.runInMainThread([&] { ++ran; })) ++refused; }, &owner);
    ASSERT_TRUE(pool.waitIdle(&owner, 10000));
    EXPECT_FALSE(pool.runInMainThread([&] { direct = true; }));
    EXPECT_FALSE(direct);
    EXPECT_EQ(refused.load(), 2);
    // The drain request still queued for the main thread finds nothing to run.
    QCoreApplication::processEvents();
    EXPECT_EQ(ran.load(), 0);
}
