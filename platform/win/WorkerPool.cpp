#include "platform/win/WorkerPool.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QRunnable>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace mt {

namespace {

bool onMainThread()
{
    QCoreApplication *app = QCoreApplication::instance();
    return app && app->thread() == QThread::currentThread();
}

void runGuarded(const std::function<void()> &fn, const char *where)
{
    // A job's exception must not take the pool thread (and the process) down.
    try {
        fn();
    } catch (const std::exception &e) {
        qWarning("%s -- %s", where, e.what());
    } catch (...) {
        qWarning("%s -- unknown exception", where);
    }
}

thread_local std::atomic<bool> *t_currentStop = nullptr;

} // namespace

struct GroupCore
{
    std::mutex m;
    std::deque<std::function<void()>> queue;
    int running = 0;
    bool drainerActive = false;
    JobGroup::Kind kind;
    const void *owner;

    GroupCore(JobGroup::Kind k, const void *o) : kind(k), owner(o) {}
    bool idle()
    {
        std::lock_guard lock(m);
        return queue.empty() && running == 0 && !drainerActive;
    }
};

struct WorkerPool::Impl
{
    struct Entry : QRunnable
    {
        // Qt's hand-over to the pool thread is invisible to ThreadSanitizer (Qt is not
        // instrumented); this release/acquire pair carries it so every read of the entry
        // is ordered after its construction.
        std::atomic<Impl *> d{nullptr};
        quint64 id;
        const void *owner;
        std::function<void()> job;
        std::function<void()> discard; // when the job is dropped before it starts
        bool started = false;
        bool cancelled = false;
        std::atomic<bool> stopRequested{false};
        void run() override { d.load(std::memory_order_acquire)->runEntry(this); }
    };

    struct Handover
    {
        std::function<void()> fn;
        bool done = false;
        bool ran = false;
    };

    QThreadPool pool;
    std::mutex m;
    std::condition_variable cv;
    quint64 generation = 0; // bumped on every change a waiter may care about
    quint64 nextId = 1;
    std::map<quint64, Entry *> entries;
    std::deque<std::shared_ptr<Handover>> handovers;
    std::deque<std::function<void()>> posts; // for the main thread, nobody waiting
    std::vector<std::weak_ptr<GroupCore>> groups;
    bool shuttingDown = false;

    // No main thread serves hand-overs once the application object is gone: fail the pending
    // ones and drop queued jobs, which would run against torn-down globals.
    void applicationGone()
    {
        std::deque<std::function<void()>> dropped;
        {
            std::lock_guard lock(m);
            shuttingDown = true;
            for (auto &h : handovers)
                h->done = true;
            handovers.clear();
            dropped.swap(posts);
            bumpLocked();
        }
        cancel(nullptr);
    }

    // Asks the main thread to serve what waits for it. The queued call carries nothing:
    // Qt's event queue is guarded by locks in Qt that ThreadSanitizer cannot see, so what
    // goes to the main thread travels under m, which it can.
    static void wakeMainThread(QCoreApplication *app)
    {
        QMetaObject::invokeMethod(app, [] { WorkerPool::instance().d->serveMainThread(); },
                                  Qt::QueuedConnection);
    }

    void serveMainThread()
    {
        drainHandovers();
        for (;;) {
            std::function<void()> fn;
            {
                std::lock_guard lock(m);
                if (posts.empty())
                    return;
                fn = std::move(posts.front());
                posts.pop_front();
            }
            runGuarded(fn, "WorkerPool.postToMainThread");
        }
    }

    void bumpLocked()
    {
        ++generation;
        cv.notify_all();
    }

    quint64 post(std::function<void()> job, const void *owner, std::function<void()> discard)
    {
        auto *e = new Entry;
        e->owner = owner;
        e->job = std::move(job);
        e->discard = std::move(discard);
        e->setAutoDelete(true);
        e->d.store(this, std::memory_order_release);
        quint64 id;
        {
            std::lock_guard lock(m);
            id = e->id = nextId++;
            entries[id] = e;
            bumpLocked();
        }
        // From here a pool thread may already have run and freed the entry.
        pool.start(e);
        return id;
    }

    void runEntry(Entry *e)
    {
        bool skip;
        {
            std::lock_guard lock(m);
            skip = e->cancelled;
            e->started = true;
            if (skip) {
                entries.erase(e->id);
                bumpLocked();
            }
        }
        if (skip) {
            if (e->discard)
                runGuarded(e->discard, "WorkerPool.discard");
            return;
        }
        std::atomic<bool> *outer = t_currentStop;
        t_currentStop = &e->stopRequested;
        runGuarded(e->job, "WorkerPool.job");
        t_currentStop = outer;
        std::lock_guard lock(m);
        entries.erase(e->id);
        bumpLocked();
    }

    void cancel(const void *owner)
    {
        std::vector<std::function<void()>> discards;
        std::vector<std::shared_ptr<GroupCore>> hit;
        {
            std::lock_guard lock(m);
            for (auto it = entries.begin(); it != entries.end();) {
                Entry *e = it->second;
                if ((owner && e->owner != owner) || e->cancelled) {
                    ++it;
                    continue;
                }
                if (e->started) {
                    e->stopRequested = true;
                    ++it;
                    continue;
                }
                if (pool.tryTake(e)) {
                    // Ours now: it will never run.
                    if (e->discard)
                        discards.push_back(std::move(e->discard));
                    delete e;
                    it = entries.erase(it);
                } else {
                    // Already handed to a thread but not yet started: it skips itself.
                    e->cancelled = true;
                    ++it;
                }
            }
            for (auto it = groups.begin(); it != groups.end();) {
                auto g = it->lock();
                if (!g) {
                    it = groups.erase(it);
                    continue;
                }
                if (!owner || g->owner == owner)
                    hit.push_back(std::move(g));
                ++it;
            }
            bumpLocked();
        }
        for (auto &g : hit) {
            std::lock_guard lock(g->m);
            g->queue.clear();
        }
        for (auto &fn : discards)
            runGuarded(fn, "WorkerPool.discard");
        std::lock_guard lock(m);
        bumpLocked();
    }

    bool ownerIdle(const void *owner)
    {
        std::lock_guard lock(m);
        for (const auto &[id, e] : entries)
            if (!owner || e->owner == owner)
                return false;
        return true;
    }

    // Runs the hand-overs queued for the main thread. Only called there.
    void drainHandovers()
    {
        for (;;) {
            std::shared_ptr<Handover> h;
            {
                std::lock_guard lock(m);
                if (handovers.empty())
                    return;
                h = handovers.front();
                handovers.pop_front();
            }
            runGuarded(h->fn, "WorkerPool.runInMainThread");
            std::lock_guard lock(m);
            h->done = true;
            h->ran = true;
            bumpLocked();
        }
    }

    // Waits until cond holds. On the main thread the wait keeps serving hand-overs, so a job
    // that hands work to the main thread cannot deadlock against the waiter.
    bool waitUntil(const std::function<bool()> &cond, int timeoutMs)
    {
        const QDeadlineTimer deadline = timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever)
                                                      : QDeadlineTimer(timeoutMs);
        const bool mainThread = onMainThread();
        for (;;) {
            quint64 seen;
            {
                std::lock_guard lock(m);
                seen = generation;
            }
            if (mainThread)
                drainHandovers();
            if (cond())
                return true;
            if (deadline.hasExpired())
                return false;
            std::unique_lock lock(m);
            const qint64 slice = deadline.isForever() ? 200 : qMin<qint64>(200, deadline.remainingTime());
            cv.wait_for(lock, std::chrono::milliseconds(qMax<qint64>(1, slice)), [&] {
                return generation != seen;
            });
        }
    }

    void registerGroup(const std::shared_ptr<GroupCore> &g)
    {
        std::lock_guard lock(m);
        groups.erase(std::remove_if(groups.begin(), groups.end(),
                                    [](const std::weak_ptr<GroupCore> &w) { return w.expired(); }),
                     groups.end());
        groups.push_back(g);
    }

    void notify()
    {
        std::lock_guard lock(m);
        bumpLocked();
    }
};

WorkerPool::WorkerPool() : d(std::make_unique<Impl>())
{
    d->pool.setMaxThreadCount(qMax(4, QThread::idealThreadCount()));
}

WorkerPool &WorkerPool::instance()
{
    // Never destroyed: job groups held in other globals still reach it during static
    // destruction, whatever the order.
    static WorkerPool *pool = [] {
        auto *p = new WorkerPool;
        qAddPostRoutine([] { WorkerPool::instance().d->applicationGone(); });
        return p;
    }();
    return *pool;
}

quint64 WorkerPool::post(std::function<void()> job, const void *owner)
{
    return d->post(std::move(job), owner, {});
}

quint64 WorkerPool::post(std::function<void()> job, const void *owner, std::function<void()> discard)
{
    return d->post(std::move(job), owner, std::move(discard));
}

void WorkerPool::cancel(const void *owner)
{
    d->cancel(owner);
}

bool WorkerPool::waitIdle(const void *owner, int timeoutMs)
{
    return d->waitUntil([&] { return d->ownerIdle(owner); }, timeoutMs);
}

bool WorkerPool::runInMainThread(const std::function<void()> &fn)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || isShuttingDown())
        return false;
    if (app->thread() == QThread::currentThread()) {
        fn();
        return true;
    }
    auto h = std::make_shared<Impl::Handover>();
    h->fn = fn;
    {
        std::lock_guard lock(d->m);
        if (d->shuttingDown)
            return false;
        d->handovers.push_back(h);
        d->bumpLocked(); // wakes a main thread that is waiting for the pool
    }
    Impl::wakeMainThread(app);
    std::unique_lock lock(d->m);
    d->cv.wait(lock, [&] { return h->done; });
    return h->ran;
}

void WorkerPool::postToMainThread(std::function<void()> fn)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    {
        std::lock_guard lock(d->m);
        d->posts.push_back(std::move(fn));
    }
    Impl::wakeMainThread(app);
}

void WorkerPool::beginShutdown()
{
    std::lock_guard lock(d->m);
    d->shuttingDown = true;
    // Nobody will serve these any more: their senders return false instead of waiting.
    for (auto &h : d->handovers)
        h->done = true;
    d->handovers.clear();
    d->bumpLocked();
}

bool WorkerPool::currentJobCancelled()
{
    return (t_currentStop && t_currentStop->load()) || instance().isShuttingDown();
}

bool WorkerPool::isShuttingDown() const
{
    std::lock_guard lock(d->m);
    return d->shuttingDown;
}

int WorkerPool::maxThreads() const
{
    return d->pool.maxThreadCount();
}

void WorkerPool::setMaxThreads(int n)
{
    d->pool.setMaxThreadCount(qMax(1, n));
}

// ---------------------------------------------------------------------------

struct JobGroup::Impl
{
    std::shared_ptr<GroupCore> core;
};

namespace {

// Runs the group's queued jobs one after another until the queue is empty.
void drainOrdered(const std::shared_ptr<GroupCore> &g)
{
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(g->m);
            if (g->queue.empty()) {
                g->drainerActive = false;
                return;
            }
            job = std::move(g->queue.front());
            g->queue.pop_front();
            ++g->running;
        }
        runGuarded(job, "JobGroup.job");
        std::lock_guard lock(g->m);
        --g->running;
    }
}

void runOneUnordered(const std::shared_ptr<GroupCore> &g)
{
    std::function<void()> job;
    {
        std::lock_guard lock(g->m);
        if (g->queue.empty())
            return; // cancelled meanwhile
        job = std::move(g->queue.front());
        g->queue.pop_front();
        ++g->running;
    }
    runGuarded(job, "JobGroup.job");
    std::lock_guard lock(g->m);
    --g->running;
}

} // namespace

JobGroup::JobGroup(Kind kind, const void *owner) : d(std::make_shared<Impl>())
{
    d->core = std::make_shared<GroupCore>(kind, owner);
    WorkerPool::instance().d->registerGroup(d->core);
}

JobGroup::~JobGroup()
{
    wait(-1);
}

void JobGroup::add(std::function<void()> job)
{
    auto g = d->core;
    WorkerPool::Impl *pool = WorkerPool::instance().d.get();
    bool startDrainer = false;
    {
        std::lock_guard lock(g->m);
        g->queue.push_back(std::move(job));
        if (g->kind == Kind::Ordered && !g->drainerActive) {
            g->drainerActive = true;
            startDrainer = true;
        }
    }
    if (g->kind == Kind::Unordered) {
        // Dropped by a cancel of the owner: the job it would have taken goes with it.
        pool->post([g] { runOneUnordered(g); }, g->owner, [g] {
            std::lock_guard lock(g->m);
            if (!g->queue.empty())
                g->queue.pop_front();
        });
    } else if (startDrainer) {
        pool->post([g] { drainOrdered(g); }, g->owner, [g] {
            std::lock_guard lock(g->m);
            g->queue.clear();
            g->drainerActive = false;
        });
    }
}

bool JobGroup::wait(int timeoutMs)
{
    auto g = d->core;
    WorkerPool::Impl *pool = WorkerPool::instance().d.get();
    return pool->waitUntil([g] { return g->idle(); }, timeoutMs);
}

void JobGroup::cancel()
{
    auto g = d->core;
    {
        std::lock_guard lock(g->m);
        g->queue.clear();
    }
    WorkerPool::instance().d->notify();
}

} // namespace mt
