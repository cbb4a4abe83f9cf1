// Personal contacts from an address-book export: 10,000 rows (a tenth already known in
// another letter case, some without an address) into a contacts table that holds 50,000,
// the way the import dialog runs it. Prints the import's time beside its floor: the same
// new rows in one INSERT ... SELECT on the server, which no import from a file can beat.
//   bench_contact_import [rows=10000] [existing=50000]
#include "platform/db/Db.h"
#include "plugins/letterpad/ContactImport.h"
#include "plugins/letterpad/SheetReader.h"
#include "tests/support/Measure.h"
#include "tests/support/TestDb.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

using namespace mt::compose;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rows = mt::test::benchArg(argc, argv, 1, 10000);
    const int existing = mt::test::benchArg(argc, argv, 2, 50000);
    if (!mt::test::benchServerReady())
        return 1;
    mt::test::TestDb db;
    const auto seed = [&] {
        db.exec(QStringLiteral("TRUNCATE plinker; INSERT INTO plinker (pname, pemail) "
                               "SELECT '旧' || g, 'OLD' || g || '@EXAMPLE.CN' FROM generate_series(1, %1) g; ANALYZE plinker")
                    .arg(existing));
    };
    QByteArray csv = "姓名,电子邮件地址\r\n";
    for (int i = 1; i <= rows; ++i) {
        if (i % 10 == 0)
            csv += QStringLiteral("旧%1,old%1@example.cn\r\n").arg(i).toUtf8();
        else if (i % 97 == 0)
            csv += QStringLiteral("无地址%1,\r\n").arg(i).toUtf8();
        else
            csv += QStringLiteral("联系人%1,c%1@example.cn\r\n").arg(i).toUtf8();
    }
    const Sheet sheet = ReadCsv(csv);

    seed();
    QElapsedTimer t;
    t.start();
    const ContactImportResult r = FoxLinkToDB(sheet, QStringLiteral("2"), QStringLiteral("A"), QStringLiteral("B"));
    const double importMs = t.nsecsElapsed() / 1e6;
    std::printf("import: %d rows, %d new, %d known, %d without address: %.0f ms%s\n", r.rows, r.inserted, r.existing, r.invalid,
                importMs, r.error.isEmpty() ? "" : " (FAILED)");

    seed();
    t.restart();
    {
        mt::db::Connection conn;
        conn.exec(QStringLiteral("INSERT INTO plinker (pname, pemail) SELECT '联系人' || g, 'c' || g || '@example.cn' "
                                 "FROM generate_series(1, %1) g WHERE NOT EXISTS (SELECT 1 FROM plinker p "
                                 "WHERE lower(p.pemail) = lower('c' || g || '@example.cn'))")
                      .arg(r.inserted));
    }
    std::printf("floor (the new rows in one statement): %.0f ms\n", t.nsecsElapsed() / 1e6);
    return r.error.isEmpty() ? 0 : 1;
}
