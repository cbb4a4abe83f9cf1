// Borrow / execute / return cycles per second through the connection pool, against a
// private copy of the schema on the test cluster (PGHOST, port 5433).
//   bench_db_pool [threads=16] [cycles per thread=500]
// Also prints the same figure with pooling off, to show what the pool saves.
#include "platform/db/Db.h"
#include "tests/support/TestDb.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace mt::db;

namespace {

struct Figures
{
    double seconds = 0;
    int errors = 0;
};

// Each thread runs its cycles in a loop, and each Connection lives for one iteration only, so
// every cycle borrows, inserts one row and lets the connection go before the next.
Figures run(int threads, int cycles)
{
    // Atomic because every worker thread increments it at once.
    std::atomic<int> errors{0};
    QElapsedTimer timer;
    timer.start();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value so each thread writes its own index; errors and cycles are shared
        // by reference.
        workers.emplace_back([&, t] {
            for (int i = 0; i < cycles; ++i) {
                try {
                    Connection c;
                    c.exec(QStringLiteral("INSERT INTO bench_t (t, i, v) VALUES ($1, $2, $3)"),
                           {t, i, QStringLiteral("值 %1").arg(i)});
                } catch (const std::exception &) {
                    // A failed cycle is counted and the loop goes on, so its time still counts
                    // toward the run.
                    ++errors;
                }
            }
        });
    }
    for (auto &w : workers)
        w.join();
    // The time runs from before the first thread starts until the last join.
    return {timer.nsecsElapsed() / 1e9, errors.load()};
}

void report(const char *label, int threads, int cycles, const Figures &f)
{
    // Failed cycles count as operations too: 16 threads at 500 cycles give 8000.
    const double ops = double(threads) * cycles;
    std::printf("%-10s threads=%d cycles=%d total=%.0f time=%.3fs ops/s=%.0f errors=%d\n", label, threads, cycles, ops,
                f.seconds, ops / f.seconds, f.errors);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // A non-numeric argument makes atoi return 0, which std::max raises to 1.
    const int threads = argc > 1 ? std::max(1, std::atoi(argv[1])) : 16;
    const int cycles = argc > 2 ? std::max(1, std::atoi(argv[2])) : 500;
    if (!mt::test::serverAvailable()) {
        std::fprintf(stderr, "no PostgreSQL server on port 5433 (set PGHOST)\n");
        return 1;
    }
    mt::test::TestDb db;
    db.exec(QStringLiteral("CREATE TABLE bench_t (t int, i int, v text)"));

    report("pooled", threads, cycles, run(threads, cycles));
    const PoolStats s = poolStats();
    std::printf("pool after run: open=%d idle=%d inUse=%d\n", s.open, s.idle, s.inUse);

    setConnectionPooled(QStringLiteral("Mail"), false);
    // Unpooled runs a tenth of the cycles, at least one (500 gives 50); ops/s stays comparable
    // because it divides by that run's own time.
    const int fewer = std::max(1, cycles / 10);
    report("unpooled", threads, fewer, run(threads, fewer));
    setConnectionPooled(QStringLiteral("Mail"), true);
    closeAllPooled();
    return 0;
}
