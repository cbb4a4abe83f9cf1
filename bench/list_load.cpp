// The mail list's load and quick search over a seeded inbox spread across the ten shards.
//   bench_list_load [--mails 100000] [--runs 5] [--seeded DBNAME]
// Seeds N mails of one account's inbox (Chinese and Latin subjects of about 60 characters,
// senders of about 40, a third read, 1 % pinned, dates over 400 days, bodies and
// attachment names for the search), then prints for warm runs, side by side:
//   floor_ms      the ten shard statements in parallel through the worker pool, no UI
//   first_ms      GetList until the first rows are in the view
//   total_ms      GetList until the whole list is filled (the "(ms)=" figure)
//   stall_ms      the longest the main thread did not get to run during a load and the
//                 first paint of the whole list (and when that stall ended)
//   layout_ms     the view's layout of the whole list on the main thread: warm (a view that
//                 showed this list before) and cold (the first load of a new form)
//   cpu_ms        processor time of all threads of the process during the load
//   rss_mb        peak resident memory of the process
// then the same for 2N mails and the ratio of the whole-list times, and the quick
// searches (subject / everything, a Latin word and a two-character Chinese word) with and
// without the two-character index.
#include "plugins/letterroll/ListQuery.h"
#include "plugins/letterroll/TFLetterRoll.h"

#include "Public/core/Globals.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"
#include "platform/win/WorkerPool.h"
#include "tests/support/MailSeed.h"
#include "tests/support/BenchMain.h"
#include "tests/support/Measure.h"
#include "tests/support/TestDb.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <sys/resource.h>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

const QString kInbox = QStringLiteral("where aa.\"MPopID\"=1 and aa.\"MStatus\"=0");

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The ten statements in parallel through the worker pool, rows fetched, nothing else.
double floorMs()
{
    QElapsedTimer t;
    t.start();
    mt::JobGroup group(mt::JobGroup::Kind::Unordered);
    for (int d = 0; d < 10; ++d) {
        const QString sql = letterroll::ShardStatement(d, false, kInbox, {}, false, false);
        group.add([sql] {
            mt::db::Connection c;
            c.exec(sql);
        });
    }
    group.wait();
    return t.nsecsElapsed() / 1e6;
}

struct LoadFigures
{
    double first = 0, total = 0, stall = 0, stallEnd = 0, cpu = 0;
    qsizetype rows = 0;
};

// CPU time of the whole process so far (all threads).
double cpuMs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// Runs fn (which starts a load) and waits for the form to finish, watching the main thread.
LoadFigures timedLoad(TFLetterRoll &form, const std::function<void()> &fn)
{
    LoadFigures f;
    QElapsedTimer t, tick;
    QEventLoop loop;
    double maxGap = 0, gapEnd = 0;
    QTimer probe;
    probe.setInterval(1);
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const double gap = tick.nsecsElapsed() / 1e6;
        if (gap > maxGap) {
            maxGap = gap;
            gapEnd = t.nsecsElapsed() / 1e6;
        }
        tick.restart();
    });
    auto c1 = QObject::connect(&form, &TFLetterRoll::firstRowsShown, [&] { f.first = t.nsecsElapsed() / 1e6; });
    auto c2 = QObject::connect(&form, &TFLetterRoll::loadFinished, [&] {
        f.total = t.nsecsElapsed() / 1e6;
        // The stall watch goes on over the first paint of the whole list.
        QTimer::singleShot(100, &loop, &QEventLoop::quit);
    });
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    probe.start();
    tick.start();
    const double cpu0 = cpuMs();
    t.start();
    fn();
    // The call itself runs on the main thread too.
    maxGap = std::max(maxGap, tick.nsecsElapsed() / 1e6);
    tick.restart();
    if (form.loading())
        loop.exec();
    else
        f.total = t.nsecsElapsed() / 1e6;
    probe.stop();
    QObject::disconnect(c1);
    QObject::disconnect(c2);
    f.cpu = cpuMs() - cpu0;
    f.stall = maxGap;
    f.stallEnd = gapEnd;
    f.rows = form.model()->mailCount();
    return f;
}

struct StageFigures
{
    double floor = 0, first = 0, total = 0, stall = 0, label = 0;
    double layoutCold = 0, stallCold = 0, layoutWarm = 0, layoutWarmMax = 0;
    qsizetype rows = 0;
};

StageFigures stage(TFLetterRoll &form, int runs)
{
    floorMs();
    StageFigures s;
    {
        // Cold: the first layout of a view that never showed a list this long.
        TFLetterRoll fresh;
        fresh.resize(1200, 800);
        fresh.show();
        QCoreApplication::processEvents();
        const LoadFigures f = timedLoad(fresh, [&] { fresh.GetList(kInbox, QStringLiteral("List")); });
        s.layoutCold = fresh.lastLayoutMs();
        s.stallCold = f.stall;
        std::printf("  cold: layout_ms=%.1f stall_ms=%.1f total_ms=%.1f rows=%lld\n", s.layoutCold, f.stall, f.total,
                    (long long)f.rows);
    }
    timedLoad(form, [&] { form.GetList(kInbox, QStringLiteral("List")); }); // warm-up
    std::vector<double> floors, firsts, totals, stalls, labels, layouts;
    for (int i = 0; i < runs; ++i) {
        floors.push_back(floorMs());
        const LoadFigures f = timedLoad(form, [&] { form.GetList(kInbox, QStringLiteral("List")); });
        firsts.push_back(f.first);
        totals.push_back(f.total);
        stalls.push_back(f.stall);
        labels.push_back(double(form.lastLoadMs()));
        layouts.push_back(form.lastLayoutMs());
        s.rows = f.rows;
        std::printf("  run %d: floor_ms=%.1f first_ms=%.1f total_ms=%.1f label_ms=%.0f layout_ms=%.1f stall_ms=%.1f (ending at %.0f ms) cpu_ms=%.0f rows=%lld\n",
                    i + 1, floors.back(), f.first, f.total, labels.back(), layouts.back(), f.stall, f.stallEnd, f.cpu, (long long)f.rows);
    }
    s.floor = median(floors);
    s.first = median(firsts);
    s.total = median(totals);
    s.stall = *std::max_element(stalls.begin(), stalls.end());
    s.label = median(labels);
    s.layoutWarm = median(layouts);
    s.layoutWarmMax = *std::max_element(layouts.begin(), layouts.end());
    return s;
}

QString item(int tag, const QString &text)
{
    return QStringLiteral("{\"QueryList\":[{\"ITAG\":%1,\"QueryStr\":\"%2\"}]}").arg(tag).arg(text);
}

void searches(TFLetterRoll &form, const char *title)
{
    std::printf("quick search over the inbox (%s), warm, median of 3:\n", title);
    const struct { const char *name; int tag; QString text; } cases[] = {
        {"subject, Latin word \"invoice\"", 4, QStringLiteral("invoice")},
        {"subject, two Chinese characters \"报价\"", 4, QStringLiteral("报价")},
        {"everything, Latin word \"invoice\"", 5, QStringLiteral("invoice")},
        {"everything, two Chinese characters \"报价\"", 5, QStringLiteral("报价")},
    };
    for (const auto &c : cases) {
        std::vector<double> times;
        qsizetype rows = 0;
        for (int i = 0; i < 4; ++i) {
            timedLoad(form, [&] { form.GetList(kInbox, QStringLiteral("List")); });
            const LoadFigures f = timedLoad(form, [&] { form.HelmQuery(item(c.tag, c.text)); });
            if (i > 0)
                times.push_back(f.total);
            rows = f.rows;
        }
        std::printf("  %-44s %8.1f ms  rows=%lld\n", c.name, median(times), (long long)rows);
    }
}

} // namespace

int main(int argc, char **argv)
{
    mt::test::PrepareGuiBench();
    QApplication app(argc, argv);
    const mt::test::ListBenchArgs args = mt::test::ParseListBenchArgs(argc, argv, 100000, 5);
    const int mails = args.mails, runs = args.runs;
    const QByteArray seeded = args.other.value("--seeded");
    QTemporaryDir prog;
    if (!mt::test::StartBenchFolder(prog))
        return 1;
    if (!seeded.isEmpty()) {
        // Loads only, on a database seeded before (while profiling the list).
        qputenv("MAILTARVO_DBNAME", seeded);
        TFLetterRoll form;
        form.resize(1200, 800);
        form.show();
        QCoreApplication::processEvents();
        const StageFigures s = stage(form, runs);
        std::printf("floor_ms=%.1f first_ms=%.1f total_ms=%.1f stall_ms=%.1f layout_cold_ms=%.1f layout_warm_ms=%.1f rss_mb=%.1f rows=%lld\n",
                    s.floor, s.first, s.total, s.stall, s.layoutCold, s.layoutWarm, mt::test::statusFieldKB(0, "VmHWM") / 1024.0,
                    (long long)s.rows);
        mt::db::closeAllPooled();
        return 0;
    }
    mt::test::TestDb db;
    mt::test::AddBenchAccount(db);

    QElapsedTimer seedTimer;
    seedTimer.start();
    db.exec(mt::test::seed::InboxMailsSql(1, mails));
    db.exec(QStringLiteral("VACUUM ANALYZE"));
    std::printf("seeded %d mails over ten shards in %.1f s\n", mails, seedTimer.nsecsElapsed() / 1e9);

    TFLetterRoll form;
    form.resize(1200, 800);
    form.show();
    QCoreApplication::processEvents();

    std::printf("%d mails, %d warm runs:\n", mails, runs);
    const StageFigures a = stage(form, runs);
    const long rssA = mt::test::statusFieldKB(0, "VmHWM");
    searches(form, "with the two-character index");
    // The same searches without the two-character indexes, to show what they are for.
    const QStringList defs = db.column(QStringLiteral("SELECT indexdef FROM pg_indexes WHERE indexname LIKE '%\\_bigram'"));
    db.exec(QStringLiteral("DO $$ DECLARE r record; BEGIN FOR r IN SELECT indexname FROM pg_indexes WHERE indexname LIKE '%\\_bigram' "
                           "LOOP EXECUTE format('DROP INDEX %I', r.indexname); END LOOP; END $$"));
    searches(form, "trigram indexes only");
    for (const QString &d : defs)
        db.exec(d);

    seedTimer.restart();
    db.exec(mt::test::seed::InboxMailsSql(mails + 1, 2 * mails));
    db.exec(QStringLiteral("VACUUM ANALYZE"));
    std::printf("seeded %d more mails in %.1f s\n", mails, seedTimer.nsecsElapsed() / 1e9);
    std::printf("%d mails, %d warm runs:\n", 2 * mails, runs);
    const StageFigures b = stage(form, runs);
    const long rssB = mt::test::statusFieldKB(0, "VmHWM");

    std::printf("\n%-8s %9s %9s %9s %9s %9s %8s %7s\n", "mails", "floor_ms", "first_ms", "total_ms", "total/fl", "stall_ms",
                "rss_mb", "rows");
    for (const auto &[n, s, rss] : {std::tuple{mails, a, rssA}, std::tuple{2 * mails, b, rssB}})
        std::printf("%-8d %9.1f %9.1f %9.1f %9.2f %9.1f %8.1f %7lld\n", n, s.floor, s.first, s.total, s.total / s.floor, s.stall,
                    rss / 1024.0, (long long)s.rows);
    std::printf("growth %d/%d whole list: %.2f\n", 2 * mails, mails, b.total / a.total);
    std::printf("\nfirst layout of the whole list on the main thread (goal under 50 ms), beside the load's floor:\n");
    std::printf("%-8s %9s %11s %11s %13s %15s\n", "mails", "floor_ms", "cold_ms", "warm_ms", "warm_max_ms", "cold_stall_ms");
    for (const auto &[n, s] : {std::pair{mails, a}, std::pair{2 * mails, b}})
        std::printf("%-8d %9.1f %11.1f %11.1f %13.1f %15.1f\n", n, s.floor, s.layoutCold, s.layoutWarm, s.layoutWarmMax, s.stallCold);
    double load[3] = {};
    if (getloadavg(load, 3) == 3)
        std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    mt::db::closeAllPooled();
    return 0;
}
