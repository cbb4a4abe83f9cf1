// Unread counts of a whole folder tree: a tree of 200 user folders (plus boxes, views and
// labels) over 100,000 mails in the ten shards, counted the way the tree does it (one
// grouped statement, every node's count summed from the groups). Prints the first (cold)
// run and the warm runs, against a private copy of the schema on the test cluster.
//   bench_tree_counts [mails=100000] [folders=200] [runs=10]
#include "Public/tree/FolderTree.h"
#include "platform/db/Db.h"
#include "tests/support/Measure.h"
#include "tests/support/TestDb.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace mt::tree;

namespace {

void Collect(const std::vector<TreeNode> &nodes, std::vector<MailTree> &out)
{
    for (const TreeNode &n : nodes) {
        if (n.data.isCount)
            out.push_back(n.data);
        Collect(n.children, out);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int mails = mt::test::benchArg(argc, argv, 1, 100000);
    const int folders = mt::test::benchArg(argc, argv, 2, 200);
    const int runs = mt::test::benchArg(argc, argv, 3, 10);
    if (!mt::test::benchServerReady())
        return 1;
    mt::test::TestDb db;
    const int half = folders / 2;
    db.exec(QStringLiteral(
        "INSERT INTO emailuser (\"Userid\",\"SortID\",\"EmailAddr\",\"Dispname\",\"IsUse\",\"Status\",\"Ispop\") VALUES "
        "(1, 1, 'a@example.com', 'A', 0, 0, 1), (2, 2, 'b@example.com', 'B', 0, 0, 1);"
        "INSERT INTO emaillabel (\"LID\",\"LabName\",\"SortID\") SELECT g, '标签' || g, g FROM generate_series(1, 5) g;"
        // Ten top-level folders per account, nine subfolders under each.
        "INSERT INTO emaildir (\"DirID\",\"ParentID\",\"DirName\",popid,typeid) "
        "SELECT 10000 + g, CASE WHEN g % 10 = 0 THEN 0 ELSE 10000 + (g / 10) * 10 END, '文件夹' || g, "
        "CASE WHEN g < %1 THEN 1 ELSE 2 END, 1 FROM generate_series(0, %2 - 1) g;")
                .arg(half)
                .arg(folders));
    for (int d = 0; d < 10; ++d)
        db.exec(QStringLiteral("INSERT INTO maction%1 (\"MailID\",\"MRead\",\"MStatus\",\"MPopID\",\"CustFolderID\",\"MLabID\",\"MTop\",\"Remind\") "
                               "SELECT id, (id %% 3 = 0)::int, (ARRAY[0,0,0,10,20,40,50])[1 + id %% 7], 1 + id %% 2, "
                               "CASE WHEN id %% 4 = 0 THEN 10000 + (id / 4) %% %2 ELSE 0 END, id %% 6, (id %% 50 = 0)::int, "
                               "(id %% 40 = 0)::int FROM (SELECT g * 10 + %1 AS id FROM generate_series(1, %3) g) s")
                    .arg(d)
                    .arg(folders)
                    .arg(mails / 10)
                    .replace(QStringLiteral("%%"), QStringLiteral("%")));
    db.exec(QStringLiteral("ANALYZE"));

    std::vector<MailTree> nodes;
    {
        mt::db::Connection conn;
        Collect(LoadMainTree(conn, false, TreeCaptions()), nodes);
    }
    std::printf("tree: %zu counted nodes, %d folders, %d mails\n", nodes.size(), folders, mails);

    std::vector<double> ms;
    qint64 total = 0;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer t;
        t.start();
        mt::db::Connection conn;
        const std::vector<UnreadGroup> groups = ReadUnreadGroups(conn);
        total = 0;
        for (const MailTree &n : nodes)
            total += UnreadOf(n, groups).value_or(0);
        ms.push_back(t.nsecsElapsed() / 1e6);
        if (r == 0)
            std::printf("groups: %zu\n", groups.size());
    }
    mt::test::printRunTimes(ms, static_cast<long long>(total));
    return 0;
}
