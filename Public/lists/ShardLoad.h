#pragma once
// Loading a list from the ten shards of the per-mail tables: one statement per shard as ten
// jobs of the worker pool, each on a connection of its own. A job converts its rows as they
// stream in and merges them into the whole list on the worker, so the main thread only takes
// the first shard's rows (to show at once) and the whole list at the end. The latest request
// wins: starting a load stops the jobs of the one before and drops its answers.
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"
#include "platform/win/WorkerPool.h"

#include <QString>
#include <QVariantList>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

namespace mt::lists {

constexpr int ShardCount = 10;

// Rows: default-constructible, movable, with size(); copyable when firstRows is used.
template <class Rows>
class ShardLoad
{
public:
    struct Request
    {
        // The statement of shard d (0..9) and the values its $n stand for.
        std::function<QString(int d)> statement;
        QVariantList params;
        // A shard's rows as they stream in (worker thread); may return early once stop is set.
        std::function<Rows(mt::db::RowStream &rows, const std::atomic_bool &stop)> convert;
        // Adds a shard's rows to the whole list (worker thread, one job at a time); firstPart
        // is set for the first shard that ends.
        std::function<void(Rows &all, Rows &&part, bool firstPart)> merge;
        // Worker thread, once, after the last merge: the whole list put in its final shape
        // (optional; lets merge only collect).
        std::function<void(Rows &all)> complete;
        // Main thread: the rows of the first shard that has any, before the whole list (optional).
        std::function<void(Rows &&rows)> firstRows;
        // Main thread: the whole list once every shard answered or failed.
        std::function<void(Rows &&rows)> finished;
        // A failing shard logs this prefix and its message, and adds no rows.
        QString logPrefix;
    };

    ShardLoad() : m_core(std::make_shared<Core>()) {}
    ~ShardLoad() { stop(); }
    ShardLoad(const ShardLoad &) = delete;
    ShardLoad &operator=(const ShardLoad &) = delete;

    // Main thread.
    void start(Request request)
    {
        stop();
        auto run = std::make_shared<Run>();
        run->request = std::move(request);
        m_core->run = run;
        const std::weak_ptr<Core> core = m_core;
        for (int d = 0; d < ShardCount; ++d) {
            const QString sql = run->request.statement(d);
            mt::WorkerPool::instance().post([core, run, sql] { job(core, run, sql); }, run.get());
        }
    }

    // Drops the running load: its queued jobs never start, running ones stop reading.
    void stop()
    {
        if (!m_core->run)
            return;
        mt::WorkerPool::instance().cancel(m_core->run.get());
        m_core->run->stopped = true;
        m_core->run.reset();
    }

    bool running() const { return m_core->run != nullptr; }

private:
    struct Run
    {
        Request request;
        std::mutex mu;
        Rows all;
        int remaining = ShardCount;
        bool firstSent = false;
        std::atomic_bool stopped{false};
    };
    struct Core
    {
        std::shared_ptr<Run> run; // main thread only
    };

    // Drops p on a worker: a list that lost to a newer one, or the first rows once shown,
    // can be large enough to take longer than a frame to free.
    template <class T>
    static void releaseOnWorker(std::shared_ptr<T> &&p)
    {
        mt::WorkerPool::instance().post([p = std::move(p)]() mutable { p.reset(); });
    }

    static void job(const std::weak_ptr<Core> &core, const std::shared_ptr<Run> &run, const QString &sql)
    {
        Rows rows;
        try {
            mt::db::Connection conn;
            mt::db::RowStream stream(conn, sql, run->request.params);
            rows = run->request.convert(stream, run->stopped);
        } catch (const std::exception &e) {
            if (!run->stopped)
                wLog(run->request.logPrefix + QString::fromUtf8(e.what()));
            rows = Rows();
        }
        std::shared_ptr<Rows> first;
        bool last = false;
        {
            std::lock_guard lock(run->mu);
            if (run->request.firstRows && !run->firstSent && rows.size() > 0) {
                run->firstSent = true;
                first = std::make_shared<Rows>(rows);
            }
            const bool firstPart = run->remaining == ShardCount;
            run->request.merge(run->all, std::move(rows), firstPart);
            last = --run->remaining == 0;
        }
        // Every other job is done with the list: no lock needed.
        if (last && run->request.complete && !run->stopped) {
            try {
                run->request.complete(run->all);
            } catch (const std::exception &e) {
                wLog(run->request.logPrefix + QString::fromUtf8(e.what()));
                run->all = Rows();
            }
        }
        auto &pool = mt::WorkerPool::instance();
        if (first)
            pool.postToMainThread([core, run = run, first]() mutable {
                const auto c = core.lock();
                if (c && c->run == run)
                    run->request.firstRows(std::move(*first));
                releaseOnWorker(std::move(first));
                releaseOnWorker(std::move(run));
            });
        if (last)
            pool.postToMainThread([core, run = run]() mutable {
                const auto c = core.lock();
                if (c && c->run == run) {
                    // Done before the caller sees the list: it may start the next load.
                    c->run.reset();
                    run->request.finished(std::move(run->all));
                }
                releaseOnWorker(std::move(run));
            });
    }

    std::shared_ptr<Core> m_core;
};

} // namespace mt::lists
