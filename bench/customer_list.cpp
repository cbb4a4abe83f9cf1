// The customer list and the customer export at 1,000, 10,000 and 40,000 customers (one
// contact each, so the export has as many rows), each beside its plain-libpq floor in the
// same run:
//   floor_ms   libpq alone running the same statement and touching every value; for the
//              list also the follow-ups of the customer it focuses (the first listed), which
//              the window reads and shows with the rows
//   before     the load as the windows did it: statement and rows on the main thread (the
//              whole load is the stall), the list's statement without the order index
//   after      the windows' own load (TFClientRoll::RefreshList, TFCustExcelExp::Load),
//              read on the worker pool, with the order index
//   stall_ms   the longest the main thread did not get to run during the load
// and whether the list's sort spills to disk (EXPLAIN ANALYZE) without and with the index.
// Then the export's file writing, rows per second.
//   bench_customer_list [sizes=1000,10000,40000] [runs=5] (three times the runs up to 2,000 customers)
// With MT_KEEP_EXPORT=<prefix> each size's file is kept as <prefix><size>.xlsx, to compare
// the files of two builds.
#include "Public/customers/CustomerExport.h"
#include "Public/customers/CustomerList.h"
#include "platform/db/Db.h"
#include "plugins/clientroll/TFClientRoll.h"
#include "plugins/clientroll/TFCustExcelExp.h"
#include "tests/support/BenchMain.h"
#include "tests/support/Measure.h"
#include "tests/support/TestDb.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <libpq-fe.h>
#include <vector>

using namespace mt::customers;

namespace {

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Timed
{
    double ms = 0, stall = 0;
};

// Runs fn in the main thread's own turn, then lets queued work run; the time until fn
// returned and the longest gap of the main thread meanwhile.
Timed Run(const std::function<void()> &fn)
{
    mt::test::StallProbe probe;
    probe.start();
    QElapsedTimer t;
    t.start();
    fn();
    probe.mark();
    Timed out;
    out.ms = t.nsecsElapsed() / 1e6;
    QCoreApplication::processEvents();
    out.stall = probe.stop();
    return out;
}

// Every cell's bytes are read, as a window converting them would touch them.
size_t CellBytes(const PGresult *res)
{
    size_t bytes = 0;
    for (int i = 0; i < PQntuples(res); ++i)
        for (int c = 0; c < PQnfields(res); ++c)
            bytes += size_t(PQgetlength(res, i, c));
    return bytes;
}

double FloorMs(PGconn *conn, const QByteArray &sql)
{
    QElapsedTimer t;
    t.start();
    PGresult *res = PQexec(conn, sql.constData());
    const size_t bytes = CellBytes(res);
    PQclear(res);
    const double ms = t.nsecsElapsed() / 1e6;
    if (bytes == 0)
        std::printf("(no data)\n");
    return ms;
}

// The list's floor: its statement, then the follow-ups of the first customer it lists,
// which the window shows with it.
double ListFloorMs(PGconn *conn, const QByteArray &sql)
{
    static const QByteArray tracksSql = CustomerTracksSql().toUtf8();
    QElapsedTimer t;
    t.start();
    PGresult *res = PQexec(conn, sql.constData());
    size_t bytes = CellBytes(res);
    const QByteArray first = PQntuples(res) > 0 ? QByteArray(PQgetvalue(res, 0, PQfnumber(res, "\"CustID\""))) : QByteArray("0");
    PQclear(res);
    const char *values[] = {first.constData()};
    res = PQexecParams(conn, tracksSql.constData(), 1, nullptr, values, nullptr, nullptr, 0);
    bytes += CellBytes(res);
    PQclear(res);
    const double ms = t.nsecsElapsed() / 1e6;
    if (bytes == 0)
        std::printf("(no data)\n");
    return ms;
}

// "in memory" or "on disk" for the list statement's sort; "none" when the plan reads in order.
const char *SortKind(mt::db::Connection &conn)
{
    const mt::db::Result r = conn.exec(QStringLiteral("EXPLAIN (ANALYZE, COSTS OFF) ") + CustomerListSql());
    QString plan;
    for (int i = 0; i < r.rowCount(); ++i)
        plan += r.text(i, 0) + QLatin1Char('\n');
    if (plan.contains(QLatin1String("external")) || plan.contains(QLatin1String("Disk:")))
        return "on disk";
    if (plan.contains(QLatin1String("Sort Method")))
        return "in memory";
    return "none";
}

void Seed(const mt::test::TestDb &db, int customers)
{
    db.exec(QStringLiteral(
                "DELETE FROM dictionaries; DELETE FROM custfrom; DELETE FROM custtype;"
                "INSERT INTO custtype (\"CtypeID\",\"TypeName\",\"SortID\") SELECT g, '类型' || g, g FROM generate_series(1, 10) g;"
                "INSERT INTO custfrom (custfromid, custfromname) SELECT g, '来源' || g FROM generate_series(1, 5) g;"
                "INSERT INTO dictionaries (did, dname, dtype) SELECT g, '等级' || g, 2 FROM generate_series(1, 5) g;"
                // The order the user dragged: custsortid runs against the ids.
                "INSERT INTO clientcard (\"CustID\",\"CustNo\",\"CustName\",\"GroupType\",\"CustGrade\",\"CustFrom\",custsortid,\"Country\","
                "\"CustUrl\",\"TelNo\",\"FaxNo\",\"Address\",\"Memo\") SELECT g, 'C' || g, '客户公司' || g || ' 有限公司', 1 + g %% 10, "
                "1 + g %% 5, 1 + g %% 5, %1 - g, '中国', 'http://www.c' || g || '.example', '010-' || g, '010-9' || g, "
                "'北京市朝阳区 ' || g || ' 号', repeat('备注', 40) FROM generate_series(1, %1) g;"
                "INSERT INTO custlinker (\"CustID\",\"LinkNAME\",\"LinkEMAIL\",\"HeadShip\",\"LinkTEL\",\"SortID\") "
                "SELECT c, '联系人' || c, 'p@c' || c || '.example', '经理', '138' || c, 1 FROM generate_series(1, %1) c;"
                // Follow-ups of every hundredth customer, the first listed among them.
                "INSERT INTO custtrack (custid, tracklinkerid, tracklinkertools, tracklabel, trackstage, tracksituation, trackmemo, "
                "reminddate) SELECT c, c, 1, 1, 1, '已联系 ' || k, repeat('跟进', 20), TIMESTAMP '2026-01-01' + k * INTERVAL '1 day' "
                "FROM generate_series(100, %1, 100) c, generate_series(1, 5) k;"
                "")
                .arg(customers)
                .replace(QStringLiteral("%%"), QStringLiteral("%")));
    db.exec(QStringLiteral("VACUUM ANALYZE"));
}

void Size(int customers, int runs)
{
    // A few milliseconds a load: more runs, or the median is the machine's noise.
    if (customers <= 2000)
        runs *= 3;
    mt::test::TestDb db;
    Seed(db, customers);
    mt::db::Connection conn;
    const QByteArray listSql = CustomerListSql().toUtf8(), exportSql = ExportRowsSql().toUtf8();

    // ---- before: the main thread reads, no order index
    db.exec(QStringLiteral("DROP INDEX clientcard_listorder_idx; ANALYZE clientcard"));
    const char *sortBefore = SortKind(conn);
    std::vector<double> floorBefore, listBefore;
    CustomerListModel model;
    for (int r = 0; r < runs; ++r) {
        floorBefore.push_back(ListFloorMs(conn.handle(), listSql));
        listBefore.push_back(Run([&] {
                                 model.SetList(LoadCustomerList(conn, 0));
                             }).ms);
    }
    std::vector<double> expFloor, expBefore;
    for (int r = 0; r < runs; ++r) {
        expFloor.push_back(FloorMs(conn.handle(), exportSql));
        ExportModel rows;
        expBefore.push_back(Run([&] { rows.SetRows(LoadExportRows(conn)); }).ms);
    }

    // ---- after: the windows' own loads, with the index
    db.exec(QStringLiteral("CREATE INDEX clientcard_listorder_idx ON clientcard ((COALESCE(custsortid, \"CustID\")), \"CustID\"); "
                           "ANALYZE clientcard"));
    const char *sortAfter = SortKind(conn);
    std::vector<double> floorAfter, listAfter, listStall;
    {
        TFClientRoll roll;
        roll.resize(1100, 700);
        roll.show();
        QCoreApplication::processEvents();
        for (int r = 0; r < runs; ++r) {
            floorAfter.push_back(ListFloorMs(conn.handle(), listSql));
            const Timed t = Run([&] { roll.RefreshList(); });
            listAfter.push_back(t.ms);
            listStall.push_back(t.stall);
        }
        if (roll.Model()->rowCount() != customers)
            std::printf("(the list shows %d rows)\n", roll.Model()->rowCount());
    }
    std::vector<double> expAfter, expStall;
    int exported = 0;
    for (int r = 0; r < runs; ++r) {
        // Loaded once on screen, as the customer list opens it.
        TFCustExcelExp dialog;
        dialog.show();
        QCoreApplication::processEvents();
        const Timed t = Run([&] { dialog.Load(); });
        expAfter.push_back(t.ms);
        expStall.push_back(t.stall);
        exported = dialog.Model()->Rows().size();
    }
    const double maxStall = *std::max_element(listStall.begin(), listStall.end());
    const double maxExpStall = *std::max_element(expStall.begin(), expStall.end());
    std::printf("list %6d customers: before %7.1f ms (stall = all of it; floor %6.1f ms, sort %s)  after %7.1f ms, stall %5.1f ms "
                "(floor %6.1f ms, ratio %.2f, sort %s)\n",
                customers, Median(listBefore), Median(floorBefore), sortBefore, Median(listAfter), maxStall, Median(floorAfter),
                Median(listAfter) / std::max(Median(floorAfter), 0.001), sortAfter);
    std::printf("export %6d rows:      before %7.1f ms (stall = all of it)  after %7.1f ms, stall %5.1f ms (floor %6.1f ms, ratio %.2f)\n",
                exported, Median(expBefore), Median(expAfter), maxExpStall, Median(expFloor),
                Median(expAfter) / std::max(Median(expFloor), 0.001));

    // The file: every row written.
    QTemporaryDir out;
    const ExportRows all = LoadExportRows(conn);
    QElapsedTimer t;
    t.start();
    WriteCustomerWorkbook(out.filePath(QStringLiteral("customers.xlsx")), all);
    const double writeMs = t.nsecsElapsed() / 1e6;
    if (qEnvironmentVariableIsSet("MT_KEEP_EXPORT"))
        QFile::copy(out.filePath(QStringLiteral("customers.xlsx")), qEnvironmentVariable("MT_KEEP_EXPORT") + QString::number(customers) + ".xlsx");
    std::printf("export file: %d rows written in %.1f ms, %.0f rows/s\n", all.size(), writeMs, all.size() / (writeMs / 1000.0));
}

} // namespace

int main(int argc, char **argv)
{
    mt::test::PrepareGuiBench();
    QApplication app(argc, argv);
    std::vector<int> sizes;
    for (const QByteArray &s : QByteArray(argc > 1 ? argv[1] : "1000,10000,40000").split(','))
        if (s.toInt() > 0)
            sizes.push_back(s.toInt());
    const int runs = mt::test::benchArg(argc, argv, 2, 5);
    if (!mt::test::benchServerReady())
        return 1;
    QTemporaryDir prog;
    if (!mt::test::StartBenchFolder(prog))
        return 1;
    std::printf("goal: stall under 50 ms at 10k customers and 40k export rows; load within 1.2x its floor\n");
    for (int n : sizes)
        Size(n, runs);
    mt::db::closeAllPooled();
    return 0;
}
