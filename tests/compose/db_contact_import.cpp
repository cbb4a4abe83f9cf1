// Personal contacts imported while the database goes away: the import stops and says so,
// the rows it stored stay, and importing the file again adds the rest without doubles.
#include "plugins/letterpad/ContactImport.h"
#include "plugins/letterpad/SheetReader.h"

#include "platform/db/Db.h"
#include "tests/compose/ComposeFixture.h"
#include "tests/support/TestDb.h"

#include <gtest/gtest.h>

using namespace mt::compose;
using namespace mt::test;
using mt::test::compose::TempProgram;

// The import of 120 rows is cut after about 50 by stopping the server from the progress callback.
// The test then checks that the rows stored so far stay, and that a second import of the same
// sheet fills in exactly the missing ones.
TEST(ContactImportFaults, ServerStoppedMidImport)
{
    PrivateCluster cluster;
    ASSERT_TRUE(cluster.ok());
    TempProgram program;
    mt::db::closeAllPooled();
    auto db = std::make_unique<TestDb>();

    QByteArray csv = "姓名,电子邮件地址\r\n";
    for (int i = 1; i <= 120; ++i)
        csv += QStringLiteral("联系人%1,c%1@example.cn\r\n").arg(i).toUtf8();
    const Sheet sheet = ReadCsv(csv);

    bool stopped = false;
    // The callback gets the count of rows done; the flag makes sure the server is stopped only
    // once, however often the callback runs after that.
    const ContactImportResult first = FoxLinkToDB(sheet, "2", "A", "B", [&](int done, int) {
        if (done >= 50 && !stopped)
            stopped = cluster.stop();
    });
    ASSERT_TRUE(stopped);
    EXPECT_FALSE(first.error.isEmpty()) << "a stopped import is not reported done";
    // The exact count depends on where the stop lands, so only a range is checked: some rows
    // stored, not all.
    EXPECT_GE(first.inserted, 49);
    EXPECT_LT(first.inserted, 120);
    ASSERT_TRUE(cluster.resume());
    mt::db::closeAllPooled();
    EXPECT_EQ(db->scalar("SELECT count(*) FROM plinker").toInt(), first.inserted) << "what was stored stays";

    // A second run over the same sheet with no callback. For example, if 52 rows were stored
    // before the stop, 68 are inserted now and 52 are counted as existing.
    const ContactImportResult again = FoxLinkToDB(sheet, "2", "A", "B", {});
    EXPECT_TRUE(again.error.isEmpty()) << again.error.toStdString();
    EXPECT_EQ(again.inserted, 120 - first.inserted);
    EXPECT_EQ(again.existing, first.inserted);
    // Both counts at 120 means no address was stored twice, not even in another letter case.
    EXPECT_EQ(db->scalar("SELECT count(DISTINCT lower(pemail)) || '/' || count(*) FROM plinker"), "120/120");
    mt::db::closeAllPooled();
    db.reset();
}
