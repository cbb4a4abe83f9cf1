// The customer list and the customer export over 5,000 customers with 20,000 contacts:
// the list's load (statement and rows as the grid takes them) beside the plain-libpq floor
// of the same statement in the same run, and the export's rows per second (reading the
// rows, writing the .xlsx file), against a private copy of the schema on the test cluster.
//   bench_customer_list [customers=5000] [contactsPerCustomer=4] [runs=10]
#include "Public/customers/CustomerExport.h"
#include "Public/customers/CustomerList.h"
#include "platform/db/Db.h"
#include "tests/support/Measure.h"
#include "tests/support/TestDb.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <libpq-fe.h>
#include <vector>

using namespace mt::customers;

namespace {

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int customers = mt::test::benchArg(argc, argv, 1, 5000);
    const int perCustomer = mt::test::benchArg(argc, argv, 2, 4);
    const int runs = mt::test::benchArg(argc, argv, 3, 10);
    if (!mt::test::benchServerReady())
        return 1;
    mt::test::TestDb db;
    db.exec(QStringLiteral(
                "INSERT INTO custtype (\"CtypeID\",\"TypeName\",\"SortID\") SELECT g, '类型' || g, g FROM generate_series(1, 10) g;"
                "INSERT INTO custfrom (custfromid, custfromname) SELECT g, '来源' || g FROM generate_series(1, 5) g;"
                "INSERT INTO dictionaries (did, dname, dtype) SELECT g, '等级' || g, 2 FROM generate_series(1, 5) g;"
                "INSERT INTO clientcard (\"CustID\",\"CustNo\",\"CustName\",\"GroupType\",\"CustGrade\",\"CustFrom\",custsortid,\"Country\","
                "\"CustUrl\",\"TelNo\",\"FaxNo\",\"Address\") SELECT g, 'C' || g, '客户公司' || g || ' 有限公司', 1 + g %% 10, 1 + g %% 5, "
                "1 + g %% 5, g, '中国', 'http://www.c' || g || '.example', '010-' || g, '010-9' || g, '北京市朝阳区 ' || g || ' 号' "
                "FROM generate_series(1, %1) g;"
                "INSERT INTO custlinker (\"CustID\",\"LinkNAME\",\"LinkEMAIL\",\"HeadShip\",\"LinkTEL\",\"SortID\") "
                "SELECT c, '联系人' || c || '-' || k, 'p' || k || '@c' || c || '.example', '经理', '138' || c, k "
                "FROM generate_series(1, %1) c, generate_series(1, %2) k;"
                "ANALYZE")
                .arg(customers)
                .arg(perCustomer)
                .replace(QStringLiteral("%%"), QStringLiteral("%")));

    // The list, as the form loads it, beside libpq alone running its statement and
    // touching every value.
    std::vector<double> listMs, floorMs, execMs;
    size_t rows = 0;
    const QByteArray sql = CustomerListSql().toUtf8();
    mt::db::Connection conn;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer t;
        t.start();
        rows = size_t(LoadCustomerList(conn, 0).size());
        listMs.push_back(t.nsecsElapsed() / 1e6);

        t.restart();
        { const mt::db::Result only = conn.exec(CustomerListSql()); (void)only; }
        execMs.push_back(t.nsecsElapsed() / 1e6);
        t.restart();
        PGresult *res = PQexec(conn.handle(), sql.constData());
        size_t bytes = 0;
        const int n = PQntuples(res), cols = PQnfields(res);
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < cols; ++c)
                bytes += size_t(PQgetlength(res, i, c));
        PQclear(res);
        floorMs.push_back(t.nsecsElapsed() / 1e6);
        if (bytes == 0)
            std::printf("(no data)\n");
    }
    std::printf("list: %zu customers; load median %.1f ms (statement alone %.1f ms), plain-libpq floor median %.1f ms, ratio %.2f\n",
                rows, Median(listMs), Median(execMs), Median(floorMs), Median(listMs) / std::max(Median(floorMs), 0.001));

    // The export: read every customer with its contacts, write the file.
    QTemporaryDir out;
    std::vector<double> readMs, writeMs;
    size_t exported = 0;
    for (int r = 0; r < std::min(runs, 3); ++r) {
        QElapsedTimer t;
        t.start();
        const std::vector<ExportRow> all = LoadExportRows(conn);
        readMs.push_back(t.nsecsElapsed() / 1e6);
        t.restart();
        WriteCustomerWorkbook(out.filePath(QStringLiteral("customers.xlsx")), all);
        writeMs.push_back(t.nsecsElapsed() / 1e6);
        exported = all.size();
    }
    const double total = Median(readMs) + Median(writeMs);
    std::printf("export: %zu rows; read median %.1f ms, write median %.1f ms, %.0f rows/s\n", exported, Median(readMs), Median(writeMs),
                exported / (total / 1000.0));
    return 0;
}
