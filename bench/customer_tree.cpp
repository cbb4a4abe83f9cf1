// Unread counts of the customer tree: 2,000 customers in ten types (a tenth of them also
// frequent) over 100,000 mails in the ten shards, counted the way the tree does it (one
// grouped statement, each customer node's text from the answer). Prints the build time,
// the first (cold) count and the warm counts, against a private copy of the schema on the
// test cluster.
//   bench_customer_tree [mails=100000] [customers=2000] [runs=10]
#include "Public/tree/FolderTree.h"
#include "platform/db/Db.h"
#include "plugins/clientgrove/CustomerGrove.h"
#include "tests/support/Measure.h"
#include "tests/support/TestDb.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace mt::customers;

namespace {

void Collect(const GroveNode &n, std::vector<const ClientGrove *> &out)
{
    if (n.data.isCount)
        out.push_back(&n.data);
    for (const GroveNode &c : n.children)
        Collect(c, out);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int mails = mt::test::benchArg(argc, argv, 1, 100000);
    const int customers = mt::test::benchArg(argc, argv, 2, 2000);
    const int runs = mt::test::benchArg(argc, argv, 3, 10);
    if (!mt::test::benchServerReady())
        return 1;
    mt::test::TestDb db;
    db.exec(QStringLiteral("INSERT INTO custtype (\"CtypeID\",\"TypeName\",\"SortID\") SELECT g, '类型' || g, g FROM generate_series(1, 10) g;"
                           "INSERT INTO clientcard (\"CustID\",\"CustName\",\"GroupType\",custsortid,\"ClientRollType\") "
                           "SELECT g, '客户' || g, 1 + g %% 10, g, (g %% 10 = 0)::int FROM generate_series(1, %1) g;")
                .arg(customers)
                .replace(QStringLiteral("%%"), QStringLiteral("%")));
    // Most mail belongs to a customer; a third is unread, some deleted or purged.
    for (int d = 0; d < 10; ++d)
        db.exec(QStringLiteral("INSERT INTO maction%1 (\"MailID\",\"MRead\",\"MStatus\",\"MPopID\",\"CustID\",\"CustLinkID\") "
                               "SELECT id, (id %% 3 <> 0)::int, (ARRAY[0,0,0,20,50,200])[1 + id %% 6], 1, "
                               "CASE WHEN id %% 5 = 0 THEN 0 ELSE 1 + (id / 10) %% %2 END, 0 "
                               "FROM (SELECT g * 10 + %1 AS id FROM generate_series(1, %3) g) s")
                    .arg(d)
                    .arg(customers)
                    .arg(mails / 10)
                    .replace(QStringLiteral("%%"), QStringLiteral("%")));
    db.exec(QStringLiteral("ANALYZE"));

    QElapsedTimer build;
    build.start();
    GroveNode root;
    {
        mt::db::Connection conn;
        root = LoadGroves(conn, QStringLiteral("custsortid"));
    }
    std::vector<const ClientGrove *> nodes;
    Collect(root, nodes);
    std::printf("tree: %zu counted nodes, %d customers, %d mails; built in %.1f ms\n", nodes.size(), customers, mails,
                build.nsecsElapsed() / 1e6);

    std::vector<double> ms;
    qint64 total = 0;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer t;
        t.start();
        mt::db::Connection conn;
        const QHash<qint64, qint64> counts = mt::tree::ReadUnreadByCustomer(conn);
        total = 0;
        int shown = 0;
        for (const ClientGrove *n : nodes) {
            const qint64 c = counts.value(n->CustID.toLongLong(), 0);
            shown += !mt::tree::CountText(c).isEmpty();
            total += c;
        }
        ms.push_back(t.nsecsElapsed() / 1e6);
        if (r == 0)
            std::printf("customers with unread mail: %lld, nodes showing a count: %d\n", static_cast<long long>(counts.size()), shown);
    }
    mt::test::printRunTimes(ms, static_cast<long long>(total));
    return 0;
}
