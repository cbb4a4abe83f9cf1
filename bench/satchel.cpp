// The attachment manager's "所有的" over a seeded mailbox, beside the plain-libpq floor of the
// same ten shard statements in the same run.
//   bench_satchel [--mails 100000] [--runs 5]
// Seeds N mails (the list bench's generator: a fifth of them with one attachment) and one
// more attachment on every tenth mail, 30,000 attachments for 100,000 mails, then prints for
// warm runs, side by side:
//   floor_ms   the ten shard statements on ten threads, each with its own libpq connection
//              (opened beforehand), every row fetched and every value touched; no Qt, no pool
//   first_ms   load until the first shard's rows are in the list
//   total_ms   load until the whole list is in the list
//   stall_ms   the longest the main thread did not get to run during a load and the first
//              paint of the whole list
#include "plugins/satchel/AttaQuery.h"
#include "plugins/satchel/TFAttaList.h"
#include "plugins/satchel/TFSatchel.h"

#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"
#include "tests/support/MailSeed.h"
#include "tests/support/BenchMain.h"
#include "tests/support/Measure.h"
#include "tests/support/TestDb.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <libpq-fe.h>
#include <thread>
#include <vector>

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Ten connections kept open across runs, as a client keeping its connections would.
struct Floor
{
    std::vector<PGconn *> conns;
    std::atomic<size_t> touchedBytes{0};
    explicit Floor(const QString &db)
    {
        const std::string info = mt::test::conninfo(db);
        for (int d = 0; d < 10; ++d)
            conns.push_back(PQconnectdb(info.c_str()));
    }
    ~Floor()
    {
        for (PGconn *c : conns)
            PQfinish(c);
    }
    double run(qsizetype *rows)
    {
        std::vector<std::thread> threads;
        std::vector<qsizetype> counts(10, 0);
        QElapsedTimer t;
        t.start();
        for (int d = 0; d < 10; ++d)
            threads.emplace_back([this, d, &counts] {
                const QByteArray sql = satchel::ShardStatement(d, {}).toUtf8();
                PGresult *r = PQexec(conns[size_t(d)], sql.constData());
                size_t touched = 0;
                const int n = PQntuples(r), f = PQnfields(r);
                for (int i = 0; i < n; ++i)
                    for (int j = 0; j < f; ++j)
                        touched += size_t(PQgetlength(r, i, j));
                counts[size_t(d)] = n;
                touchedBytes += touched;
                PQclear(r);
            });
        for (auto &th : threads)
            th.join();
        const double ms = t.nsecsElapsed() / 1e6;
        *rows = 0;
        for (qsizetype c : counts)
            *rows += c;
        return ms;
    }
};

struct Figures
{
    double first = 0, total = 0, stall = 0;
    qsizetype rows = 0;
};

Figures timedLoad(TFSatchel &form)
{
    TFAttaList *list = form.mainList();
    Figures f;
    QElapsedTimer t;
    QEventLoop loop;
    mt::test::StallProbe probe;
    auto c1 = QObject::connect(list, &TFAttaList::firstRowsShown, [&] { f.first = t.nsecsElapsed() / 1e6; });
    auto c2 = QObject::connect(list, &TFAttaList::loadFinished, [&] {
        f.total = t.nsecsElapsed() / 1e6;
        QTimer::singleShot(100, &loop, &QEventLoop::quit); // the first paint of the whole list
    });
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    // "所有的" chosen in the tree, as a user does.
    QAbstractItemModel *tree = form.mainTree()->model();
    const QModelIndex all = tree->index(0, 0, tree->index(0, 0));
    form.mainTree()->setCurrentIndex(tree->index(0, 0));
    QCoreApplication::processEvents();
    probe.start();
    t.start();
    form.mainTree()->setCurrentIndex(all);
    probe.mark();
    loop.exec();
    QObject::disconnect(c1);
    QObject::disconnect(c2);
    f.stall = probe.stop();
    f.rows = list->model()->size();
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    mt::test::PrepareGuiBench();
    QApplication app(argc, argv);
    const mt::test::ListBenchArgs args = mt::test::ParseListBenchArgs(argc, argv, 100000, 5);
    const int mails = args.mails, runs = args.runs;
    QTemporaryDir prog;
    if (!mt::test::StartBenchFolder(prog))
        return 1;
    mt::test::TestDb db;
    mt::test::AddBenchAccount(db);
    QElapsedTimer seed;
    seed.start();
    db.exec(mt::test::seed::InboxMailsSql(1, mails));
    db.exec(QStringLiteral("DO $$ BEGIN FOR d IN 0..9 LOOP EXECUTE format('INSERT INTO %I (\"MailID\",\"AttaGuid\",\"FileType\",\"FileName\",\"DispFileName\",\"FileSize\") "
                           "SELECT \"MailID\", md5(\"MailID\"::text || ''b''), 4, ''图片'' || (\"MailID\" %% 50) || ''.jpg'', ''图片'' || (\"MailID\" %% 50) || ''.JPG'', "
                           "(\"MailID\" * 7919) %% 3000000 FROM %I WHERE (\"MailID\" / 10) %% 10 = 1', 'matta' || d, 'mail' || d); END LOOP; END $$"));
    db.exec(QStringLiteral("VACUUM ANALYZE"));
    const QString attachments = db.scalar(QStringLiteral("SELECT sum(n) FROM (SELECT count(*) n FROM matta0 WHERE \"FileType\"=4 "
                                                         "UNION ALL SELECT count(*) FROM matta1 WHERE \"FileType\"=4 UNION ALL SELECT count(*) FROM matta2 WHERE \"FileType\"=4 "
                                                         "UNION ALL SELECT count(*) FROM matta3 WHERE \"FileType\"=4 UNION ALL SELECT count(*) FROM matta4 WHERE \"FileType\"=4 "
                                                         "UNION ALL SELECT count(*) FROM matta5 WHERE \"FileType\"=4 UNION ALL SELECT count(*) FROM matta6 WHERE \"FileType\"=4 "
                                                         "UNION ALL SELECT count(*) FROM matta7 WHERE \"FileType\"=4 UNION ALL SELECT count(*) FROM matta8 WHERE \"FileType\"=4 "
                                                         "UNION ALL SELECT count(*) FROM matta9 WHERE \"FileType\"=4) s"));
    std::printf("seeded %d mails with %s attachments in %.1f s\n", mails, qPrintable(attachments), seed.nsecsElapsed() / 1e9);

    Floor floor(db.name());
    TFSatchel form;
    form.resize(1200, 800);
    form.show();
    QCoreApplication::processEvents();
    qsizetype floorRows = 0;
    floor.run(&floorRows);
    timedLoad(form); // warm-up
    std::vector<double> floors, firsts, totals, stalls;
    qsizetype rows = 0;
    for (int i = 0; i < runs; ++i) {
        floors.push_back(floor.run(&floorRows));
        const Figures f = timedLoad(form);
        firsts.push_back(f.first);
        totals.push_back(f.total);
        stalls.push_back(f.stall);
        rows = f.rows;
        std::printf("  run %d: floor_ms=%.1f first_ms=%.1f total_ms=%.1f stall_ms=%.1f rows=%lld (floor rows %lld)\n", i + 1, floors.back(),
                    f.first, f.total, f.stall, (long long)f.rows, (long long)floorRows);
    }
    const double fl = median(floors), total = median(totals);
    std::printf("\n%-8s %9s %9s %9s %9s %9s %7s\n", "mails", "floor_ms", "first_ms", "total_ms", "total/fl", "stall_ms", "rows");
    std::printf("%-8d %9.1f %9.1f %9.1f %9.2f %9.1f %7lld\n", mails, fl, median(firsts), total, total / fl,
                *std::max_element(stalls.begin(), stalls.end()), (long long)rows);
    mt::db::closeAllPooled();
    return 0;
}
