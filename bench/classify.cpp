// The classification service ("归并", all rows) over a list of 10,000 mails.
//   bench_classify [--mails 10000] [--runs 5]
// Seeds N inbox mails (the list bench's generator) and one contact for every other sender
// address, loads them into the real mail list, then prints for warm runs:
//   walk_ms    MailClassif until the result form is shown (contact map, addresses of every
//              row read per shard, matching)
//   stall_ms   the longest the main thread did not get to run meanwhile
// and once: apply_ms, filing every proposal until the rows have left the list.
#include "plugins/letterroll/DateGroups.h"
#include "plugins/letterroll/TFLetterRoll.h"
#include "plugins/sorter/TClassifyMode.h"
#include "plugins/sorter/TFMailClassify.h"

#include "Public/core/Globals.h"
#include "Public/gui/HostServices.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"
#include "platform/plexor/Plexor.h"
#include "platform/win/System.h"
#include "tests/support/MailSeed.h"
#include "tests/support/BenchMain.h"
#include "tests/support/Measure.h"
#include "tests/support/TestDb.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Runs the event loop until done() holds, watching the main thread; returns {ms, stall}.
std::pair<double, double> timed(const std::function<void()> &start, const std::function<bool()> &done)
{
    QElapsedTimer t;
    mt::test::StallProbe probe;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done())
            loop.quit();
    });
    poll.start();
    probe.start();
    t.start();
    start();
    probe.mark();
    if (!done())
        loop.exec();
    return {t.nsecsElapsed() / 1e6, probe.stop()};
}

} // namespace

int main(int argc, char **argv)
{
    mt::tuneMalloc();
    mt::test::PrepareGuiBench();
    QApplication app(argc, argv);
    const mt::test::ListBenchArgs args = mt::test::ParseListBenchArgs(argc, argv, 10000, 5);
    const int mails = args.mails, runs = args.runs;
    QTemporaryDir prog;
    if (!mt::test::StartBenchFolder(prog))
        return 1;
    mt::test::TestDb db;
    mt::test::AddBenchAccount(db);
    db.exec(mt::test::seed::InboxMailsSql(1, mails));
    // Senders are user<0..996>@example<0..12>.com: contacts for the even users, 100 customers.
    db.exec(QStringLiteral(
        "INSERT INTO clientcard (\"CustID\", \"ShortName\", \"Status\") SELECT c, '客户' || c, 0 FROM generate_series(1, 100) c;"
        "INSERT INTO custlinker (\"CustID\", \"LinkNAME\", \"LinkEMAIL\", \"Status\") "
        "SELECT 1 + (u * 13 + e) % 100, 'Name' || u, 'Name' || u || ' <User' || u || '@Example' || e || '.com>', 0 "
        "FROM generate_series(0, 996, 2) u, generate_series(0, 12) e"));
    db.exec(QStringLiteral("VACUUM ANALYZE"));

    THostServices host;
    SysService()->SetHost(&host);
    TFLetterRoll list;
    list.resize(1200, 800);
    list.show();
    vMList = vCurrList = &list;
    QSignalSpy loaded(&list, &TFLetterRoll::loadFinished);
    list.GetList(QStringLiteral("where aa.\"MPopID\"=1 and aa.\"MStatus\"=0"), QStringLiteral("List"));
    loaded.wait(60000);
    std::printf("%lld mails listed, %s contacts\n", (long long)list.model()->mailCount(),
                qPrintable(db.scalar(QStringLiteral("SELECT count(*) FROM custlinker"))));

    auto walked = [] { return !sorter::ClassifyRun::current() || sorter::ClassifyRun::current()->resultForm(); };
    std::vector<double> walks, stalls;
    int proposals = 0;
    for (int i = 0; i <= runs; ++i) {
        const auto [ms, stall] = timed([] { TClassifyMode().MailClassif(1); }, walked);
        TFMailClassify *r = sorter::ClassifyRun::current() ? sorter::ClassifyRun::current()->resultForm() : nullptr;
        proposals = r ? r->model()->rowCount() : 0;
        if (i > 0) {
            walks.push_back(ms);
            stalls.push_back(stall);
            std::printf("  run %d: walk_ms=%.1f stall_ms=%.1f proposals=%d\n", i, ms, stall, proposals);
        }
        if (i < runs && r) {
            r->findChild<QPushButton *>(QStringLiteral("btnCancel"))->click();
            timed([] {}, [] { return !sorter::ClassifyRun::current(); });
        }
    }
    const auto [applyMs, applyStall] = timed(
        [] { sorter::ClassifyRun::current()->resultForm()->findChild<QPushButton *>(QStringLiteral("BtnOK"))->click(); },
        [] { return !sorter::ClassifyRun::current(); });
    const QString filed = db.scalar(QStringLiteral("SELECT count(*) FROM vmaction WHERE \"CustLinkID\" > 0"));
    std::printf("\nwalk_ms=%.1f (median of %d) stall_ms=%.1f proposals=%d\napply_ms=%.1f apply_stall_ms=%.1f filed=%s rows_left=%lld\n",
                median(walks), runs, *std::max_element(stalls.begin(), stalls.end()), proposals, applyMs, applyStall, qPrintable(filed),
                (long long)list.model()->mailCount());
    SysService()->SetHost(nullptr);
    mt::db::closeAllPooled();
    return 0;
}
