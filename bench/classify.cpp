// The classification service ("归并", all rows) over a list of 10,000 mails.
//   bench_classify [--mails 10000] [--runs 5]
// Seeds N inbox mails (the list bench's generator) and one contact for every other sender
// address, loads them into the real mail list, then prints for warm runs:
//   walk_ms    MailClassif until the result form's list is painted (contact map, addresses
//              of every row read per shard, matching, the form's first layout)
//   stall_ms   the longest the main thread did not get to run meanwhile
// and once: apply_ms, filing every proposal until the rows have left the list.
// Beside them the floor: the same statements through plain libpq (the contacts, the
// addresses per shard in the same batches, pipelined) with the matching in plain C++, and
// for apply the same updates (rolled back) and the rows taken out of a plain vector.
#include "plugins/letterroll/DateGroups.h"
#include "plugins/letterroll/TFLetterRoll.h"
#include "plugins/sorter/TClassifyMode.h"
#include "plugins/sorter/TFMailClassify.h"

#include "Public/core/Globals.h"
#include "Public/gui/HostServices.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"
#include "platform/plexor/Plexor.h"
#include "tests/support/MailSeed.h"
#include "tests/support/BenchMain.h"
#include "tests/support/Measure.h"
#include "tests/support/TestDb.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QPushButton>
#include <QTreeView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <libpq-fe.h>
#include <string>
#include <unordered_map>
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

// Whether viewport has been painted since it was set or seen was reset.
class PaintSeen : public QObject
{
public:
    QPointer<QWidget> viewport;
    bool seen = false;
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::Paint && viewport && o == viewport.data())
            seen = true;
        return false;
    }
};

std::string lower(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

// The bare address of the first item of an address field: inside <> when there are any.
std::string firstAddress(const char *field)
{
    std::string f(field);
    const size_t end = f.find_first_of(",;");
    if (end != std::string::npos)
        f.resize(end);
    const size_t lt = f.find('<'), gt = f.find('>', lt == std::string::npos ? 0 : lt);
    if (lt != std::string::npos && gt != std::string::npos)
        f = f.substr(lt + 1, gt - lt - 1);
    const size_t b = f.find_first_not_of(" \t\""), e = f.find_last_not_of(" \t\"");
    return b == std::string::npos ? std::string() : lower(f.substr(b, e - b + 1));
}

std::string idArray(const std::vector<int> &ids)
{
    std::string a = "{";
    for (size_t i = 0; i < ids.size(); ++i)
        a += (i ? "," : "") + std::to_string(ids[i]);
    return a + "}";
}

struct FloorContact
{
    int link = 0, cust = 0;
    std::string name, shortName;
};

struct FloorMatch
{
    int mail = 0, cust = 0, link = 0;
    std::string subject, sendDate;
};

// Sends one statement per shard with ids (pipelined) and hands each result row to each.
void floorPerShard(PGconn *pg, const std::array<std::vector<int>, 10> &shards, const char *table, const char *columns,
                   const std::function<void(PGresult *, int)> &each)
{
    int sent = 0;
    for (int d = 0; d < 10; ++d) {
        if (shards[size_t(d)].empty())
            continue;
        const std::string sql = std::string("SELECT ") + columns + " FROM " + table + std::to_string(d) + " WHERE \"MailID\" = ANY($1::int[])";
        const std::string ids = idArray(shards[size_t(d)]);
        const char *values[] = {ids.c_str()};
        PQsendQueryParams(pg, sql.c_str(), 1, nullptr, values, nullptr, nullptr, 0);
        ++sent;
    }
    if (!sent)
        return;
    PQpipelineSync(pg);
    for (int k = 0; k < sent; ++k) {
        while (PGresult *res = PQgetResult(pg)) {
            for (int i = 0; i < PQntuples(res); ++i)
                each(res, i);
            PQclear(res);
        }
    }
    PQclear(PQgetResult(pg)); // the sync
}

// The walk through plain libpq: contacts, then per batch of 2,000 listed mails one
// pipelined statement per shard for the addresses, matched on the sender, and one per
// shard for the subject and date of the matches.
std::vector<FloorMatch> floorWalk(PGconn *pg, const std::vector<int> &listed)
{
    std::unordered_map<std::string, FloorContact> contacts;
    PGresult *r = PQexec(pg, "SELECT l.\"LinkID\", l.\"CustID\", l.\"LinkNAME\", l.\"LinkEMAIL\", c.\"ShortName\" FROM custlinker l "
                             "JOIN clientcard c ON c.\"CustID\" = l.\"CustID\" WHERE c.\"Status\" = 0 AND l.\"Status\" = 0 ORDER BY l.\"LinkID\"");
    for (int i = 0; i < PQntuples(r); ++i)
        contacts.emplace(firstAddress(PQgetvalue(r, i, 3)),
                         FloorContact{atoi(PQgetvalue(r, i, 0)), atoi(PQgetvalue(r, i, 1)), PQgetvalue(r, i, 2), PQgetvalue(r, i, 4)});
    PQclear(r);
    std::vector<FloorMatch> out;
    PQenterPipelineMode(pg);
    for (size_t from = 0; from < listed.size(); from += 2000) {
        const size_t to = std::min(listed.size(), from + 2000);
        std::array<std::vector<int>, 10> shards;
        for (size_t i = from; i < to; ++i)
            shards[size_t(listed[i] % 10)].push_back(listed[i]);
        std::unordered_map<int, std::string> from_;
        floorPerShard(pg, shards, "mfrom", "\"MailID\", \"FromMail\", \"ToMail\", \"ReplyMail\"",
                      [&](PGresult *res, int i) { from_.emplace(atoi(PQgetvalue(res, i, 0)), PQgetvalue(res, i, 1)); });
        const size_t first = out.size();
        std::array<std::vector<int>, 10> matched;
        for (size_t i = from; i < to; ++i) {
            const auto a = from_.find(listed[i]);
            if (a == from_.end())
                continue;
            const auto c = contacts.find(firstAddress(a->second.c_str()));
            if (c != contacts.end()) {
                out.push_back({listed[i], c->second.cust, c->second.link, {}, {}});
                matched[size_t(listed[i] % 10)].push_back(listed[i]);
            }
        }
        std::unordered_map<int, std::pair<std::string, std::string>> shown;
        floorPerShard(pg, matched, "mail", "\"MailID\", \"MSubject\", \"SendDate\"", [&](PGresult *res, int i) {
            shown.emplace(atoi(PQgetvalue(res, i, 0)), std::pair(PQgetvalue(res, i, 1), PQgetvalue(res, i, 2)));
        });
        for (size_t k = first; k < out.size(); ++k)
            if (const auto s = shown.find(out[k].mail); s != shown.end()) {
                out[k].subject = s->second.first;
                out[k].sendDate = s->second.second;
            }
    }
    PQexitPipelineMode(pg);
    return out;
}

// Filing the matches through plain libpq (rolled back), then the rows out of a vector.
void floorApply(PGconn *pg, const std::vector<FloorMatch> &matches, std::vector<int> &listed)
{
    std::array<std::array<std::vector<int>, 3>, 10> shards;
    for (const FloorMatch &m : matches) {
        auto &s = shards[size_t(m.mail % 10)];
        s[0].push_back(m.mail);
        s[1].push_back(m.cust);
        s[2].push_back(m.link);
    }
    PQclear(PQexec(pg, "BEGIN"));
    std::vector<int> filed;
    for (int d = 0; d < 10; ++d) {
        if (shards[size_t(d)][0].empty())
            continue;
        const std::string sql = "UPDATE maction" + std::to_string(d)
            + " AS a SET \"CustFolderID\" = 0, \"CustID\" = v.cust, \"CustLinkID\" = v.link "
              "FROM unnest($1::int[], $2::int[], $3::int[]) AS v(id, cust, link) WHERE a.\"MailID\" = v.id RETURNING a.\"MailID\"";
        const std::string a0 = idArray(shards[size_t(d)][0]), a1 = idArray(shards[size_t(d)][1]), a2 = idArray(shards[size_t(d)][2]);
        const char *values[] = {a0.c_str(), a1.c_str(), a2.c_str()};
        PGresult *r = PQexecParams(pg, sql.c_str(), 3, nullptr, values, nullptr, nullptr, 0);
        for (int i = 0; i < PQntuples(r); ++i)
            filed.push_back(atoi(PQgetvalue(r, i, 0)));
        PQclear(r);
    }
    PQclear(PQexec(pg, "ROLLBACK"));
    std::sort(filed.begin(), filed.end());
    listed.erase(std::remove_if(listed.begin(), listed.end(), [&](int id) { return std::binary_search(filed.begin(), filed.end(), id); }),
                 listed.end());
}

} // namespace

int main(int argc, char **argv)
{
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
    // The user clicks on a list that is on screen: its first layout and paint come first.
    PaintSeen painted;
    app.installEventFilter(&painted);
    painted.viewport = list.view()->viewport();
    list.view()->viewport()->update();
    timed([] {}, [&painted] { return painted.seen; });
    std::printf("%lld mails listed, %s contacts\n", (long long)list.model()->mailCount(),
                qPrintable(db.scalar(QStringLiteral("SELECT count(*) FROM custlinker"))));

    std::vector<int> listed;
    for (const MailRowBrief &b : list.AllRows(false))
        if (b.MailID > 0)
            listed.push_back(b.MailID);
    PGconn *pg = PQconnectdb(mt::test::conninfo(db.name()).c_str());
    if (PQstatus(pg) != CONNECTION_OK) {
        std::fprintf(stderr, "%s\n", PQerrorMessage(pg));
        return 1;
    }
    std::vector<double> floorWalks;
    std::vector<FloorMatch> matches;
    for (int i = 0; i <= runs; ++i) {
        QElapsedTimer t;
        t.start();
        matches = floorWalk(pg, listed);
        if (i > 0)
            floorWalks.push_back(t.nsecsElapsed() / 1e6);
    }
    double floorApplyMs = 0;
    {
        std::vector<int> rows = listed;
        QElapsedTimer t;
        t.start();
        floorApply(pg, matches, rows);
        floorApplyMs = t.nsecsElapsed() / 1e6;
    }
    PQfinish(pg);

    auto walked = [&painted] {
        const sorter::ClassifyRun *run = sorter::ClassifyRun::current();
        if (!run)
            return true;
        if (!run->resultForm())
            return false;
        QWidget *viewport = run->resultForm()->view()->viewport();
        if (painted.viewport != viewport) {
            painted.viewport = viewport;
            painted.seen = false;
        }
        return painted.seen;
    };
    std::vector<double> walks, stalls;
    int proposals = 0;
    for (int i = 0; i <= runs; ++i) {
        painted.seen = false;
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
    std::printf("\nwalk_ms=%.1f (median of %d) stall_ms=%.1f proposals=%d   floor_walk_ms=%.1f (matches=%zu)\n"
                "apply_ms=%.1f apply_stall_ms=%.1f filed=%s rows_left=%lld   floor_apply_ms=%.1f\n",
                median(walks), runs, *std::max_element(stalls.begin(), stalls.end()), proposals, median(floorWalks), matches.size(),
                applyMs, applyStall, qPrintable(filed), (long long)list.model()->mailCount(), floorApplyMs);
    SysService()->SetHost(nullptr);
    mt::db::closeAllPooled();
    return 0;
}
