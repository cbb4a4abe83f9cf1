// Unread counts of the customer tree: 2,000 customers in ten types (a tenth of them also
// frequent) over 100,000 mails in the ten shards, counted the way the tree does it (one
// grouped statement, each customer node's text from the answer). Prints the build time,
// the first (cold) count and the warm counts, against a private copy of the schema on the
// test cluster. Then the tree's build at 1,000, 10,000 and 40,000 customers beside its
// plain-libpq floor (the same three statements, every value touched): before, the build as
// the tree did it (statements and items on the main thread, all of it a stall); after, the
// form's own ReloadTree, read and built on the worker pool, with the longest stall of the
// main thread; and the first show, from the form's construction until its tree is built and
// painted (built once the form is on screen, read on the worker pool).
//   bench_customer_tree [mails=100000] [customers=2000] [runs=10] [sizes=1000,10000,40000]
#include "Public/tree/FolderTree.h"
#include "platform/db/Db.h"
#include "plugins/clientgrove/CustomerGrove.h"
#include "tests/support/Measure.h"
#include "tests/support/TestDb.h"

#include "Public/core/Globals.h"
#include "plugins/clientgrove/TFClientGrove.h"
#include "tests/support/BenchMain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QStandardItemModel>
#include <QStyle>
#include <QTemporaryDir>
#include <QTreeView>
#include <libpq-fe.h>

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

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

const char *const TreeStatements[] = {
    "SELECT * FROM clientcard WHERE \"Status\" = 0 AND \"ClientRollType\" = 1 ORDER BY \"custsortid\", \"CustID\"",
    "SELECT * FROM custtype WHERE \"Status\" = 0 ORDER BY \"SortID\", \"CtypeID\"",
    "SELECT * FROM clientcard WHERE \"Status\" = 0 AND \"GroupType\" IN (SELECT \"CtypeID\" FROM custtype WHERE \"Status\" = 0) "
    "ORDER BY \"custsortid\", \"CustID\"",
};

double TreeFloorMs(PGconn *conn)
{
    QElapsedTimer t;
    t.start();
    size_t bytes = 0;
    for (const char *sql : TreeStatements) {
        PGresult *res = PQexec(conn, sql);
        for (int i = 0; i < PQntuples(res); ++i)
            for (int c = 0; c < PQnfields(res); ++c)
                bytes += size_t(PQgetlength(res, i, c));
        PQclear(res);
    }
    return bytes ? t.nsecsElapsed() / 1e6 : 0;
}

// The items one by one into the shown model, as the tree built them in the main thread.
void AddItems(QStandardItem *parent, const GroveNode &n)
{
    auto *item = new QStandardItem(n.data.SName);
    item->setData(QVariant::fromValue(quint64(1)), Qt::UserRole + 1);
    item->setToolTip(n.data.SName);
    item->setIcon(QApplication::style()->standardIcon(QStyle::SP_FileIcon));
    parent->appendRow(item);
    for (const GroveNode &c : n.children)
        AddItems(item, c);
}

void TreeSize(int customers, int runs)
{
    // A few milliseconds a build: more runs, or the median is the machine's noise.
    if (customers <= 2000)
        runs *= 3;
    mt::test::TestDb db;
    db.exec(QStringLiteral("DELETE FROM dictionaries; DELETE FROM custfrom; DELETE FROM custtype;"
                           "INSERT INTO custtype (\"CtypeID\",\"TypeName\",\"SortID\") SELECT g, '类型' || g, g FROM generate_series(1, 10) g;"
                           "INSERT INTO clientcard (\"CustID\",\"CustName\",\"GroupType\",custsortid,\"ClientRollType\") "
                           "SELECT g, '客户' || g, 1 + g %% 10, g, (g %% 10 = 0)::int FROM generate_series(1, %1) g;")
                .arg(customers)
                .replace(QStringLiteral("%%"), QStringLiteral("%")));
    db.exec(QStringLiteral("VACUUM ANALYZE"));
    mt::db::Connection conn;
    std::vector<double> floors, before, after, stalls;
    QStandardItemModel model;
    QTreeView view;
    view.setModel(&model);
    view.resize(300, 700);
    view.show();
    for (int r = 0; r < runs; ++r) {
        floors.push_back(TreeFloorMs(conn.handle()));
        QElapsedTimer t;
        t.start();
        view.setUpdatesEnabled(false);
        model.clear();
        AddItems(model.invisibleRootItem(), LoadGroves(conn, QStringLiteral("custsortid")));
        view.expandAll();
        view.setUpdatesEnabled(true);
        before.push_back(t.nsecsElapsed() / 1e6);
    }
    view.hide();
    model.clear();
    // The first show: from the form's construction until it shows every node and has
    // painted them.
    std::vector<double> firstMs, firstStall;
    for (int r = 0; r < runs; ++r) {
        mt::test::StallProbe probe;
        probe.start();
        QElapsedTimer t;
        t.start();
        TFClientGrove tree;
        SetFormTag(&tree, 1);
        tree.resize(300, 700);
        tree.show();
        while (tree.LoadTreeOK())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        probe.mark();
        firstMs.push_back(t.nsecsElapsed() / 1e6);
        QCoreApplication::processEvents();
        firstStall.push_back(probe.stop());
        if (tree.tree()->model()->rowCount() == 0)
            std::printf("(the first show built no tree)\n");
    }
    {
        TFClientGrove tree; // the picker's variant: no count jobs beside the build
        SetFormTag(&tree, 1);
        tree.resize(300, 700);
        tree.show();
        QCoreApplication::processEvents();
        for (int r = 0; r < runs; ++r) {
            mt::test::StallProbe probe;
            probe.start();
            QElapsedTimer t;
            t.start();
            tree.ReloadTree();
            probe.mark();
            after.push_back(t.nsecsElapsed() / 1e6);
            QCoreApplication::processEvents();
            stalls.push_back(probe.stop());
        }
    }
    std::printf("tree %6d customers: before %7.1f ms (stall = all of it)  after %7.1f ms, stall %5.1f ms (floor %6.1f ms, ratio %.2f)\n",
                customers, Median(before), Median(after), *std::max_element(stalls.begin(), stalls.end()), Median(floors),
                Median(after) / std::max(Median(floors), 0.001));
    std::printf("tree %6d customers, first show: %7.1f ms, stall %5.1f ms (floor %6.1f ms, ratio %.2f)\n", customers, Median(firstMs),
                *std::max_element(firstStall.begin(), firstStall.end()), Median(floors), Median(firstMs) / std::max(Median(floors), 0.001));
}

} // namespace

int main(int argc, char **argv)
{
    mt::test::PrepareGuiBench();
    QApplication app(argc, argv);
    const int mails = mt::test::benchArg(argc, argv, 1, 100000);
    const int customers = mt::test::benchArg(argc, argv, 2, 2000);
    const int runs = mt::test::benchArg(argc, argv, 3, 10);
    if (!mt::test::benchServerReady())
        return 1;
    mt::test::TestDb db;
    db.exec(QStringLiteral("DELETE FROM dictionaries; DELETE FROM custfrom; DELETE FROM custtype;"
                "INSERT INTO custtype (\"CtypeID\",\"TypeName\",\"SortID\") SELECT g, '类型' || g, g FROM generate_series(1, 10) g;"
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

    QTemporaryDir prog;
    if (!mt::test::StartBenchFolder(prog))
        return 1;
    std::printf("goal: the build's stall under 50 ms at 10k customers; within 1.2x its floor\n");
    for (const QByteArray &n : QByteArray(argc > 4 ? argv[4] : "1000,10000,40000").split(','))
        if (n.toInt() > 0)
            TreeSize(n.toInt(), std::min(runs, 5));
    mt::db::closeAllPooled();
    return 0;
}
