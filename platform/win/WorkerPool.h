#pragma once
// The process-wide worker pool: jobs tagged with an owner (so a module can cancel its
// own jobs), ordered and unordered job groups with a wait, and a hand-over to the main
// thread that cannot deadlock at shutdown.
#include <QObject>
#include <functional>
#include <memory>

namespace mt {

class WorkerPool
{
public:
    static WorkerPool &instance();

    // Posts a job; owner may be null. Returns a job id.
    quint64 post(std::function<void()> job, const void *owner = nullptr);
    // The same; discard runs instead of job when a cancel drops the job before it starts.
    quint64 post(std::function<void()> job, const void *owner, std::function<void()> discard);
    // Removes every not-yet-started job of owner (all jobs when owner is null). Running jobs finish.
    void cancel(const void *owner);
    // Waits until no job of owner is queued or running (all jobs when null); -1 = no limit.
    bool waitIdle(const void *owner = nullptr, int timeoutMs = -1);

    // Runs fn in the main thread and waits for it; runs it directly when already there.
    // Returns false without running fn once shutdown has begun or no application exists.
    bool runInMainThread(const std::function<void()> &fn);
    // Posts fn to the main thread without waiting.
    void postToMainThread(std::function<void()> fn);

    // True inside a running job whose owner was cancelled meanwhile (or once shutdown began):
    // a long job polls it to stop early. False outside pool jobs.
    static bool currentJobCancelled();

    void beginShutdown();
    bool isShuttingDown() const;

    int maxThreads() const;
    void setMaxThreads(int n);

private:
    friend class JobGroup;
    WorkerPool();
    struct Impl;
    std::unique_ptr<Impl> d;
};

// A group of jobs waited for together. Ordered groups run their jobs one after another
// in posting order; unordered groups run them in parallel.
class JobGroup
{
public:
    enum class Kind { Ordered, Unordered };
    explicit JobGroup(Kind kind, const void *owner = nullptr);
    ~JobGroup(); // waits for its jobs
    JobGroup(const JobGroup &) = delete;
    JobGroup &operator=(const JobGroup &) = delete;

    void add(std::function<void()> job);
    // True when all jobs ended within timeoutMs (-1 = no limit).
    bool wait(int timeoutMs = -1);
    void cancel();

private:
    struct Impl;
    std::shared_ptr<Impl> d;
};

} // namespace mt
