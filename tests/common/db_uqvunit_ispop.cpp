// The account's "Ispop" read through the data module from a private database.
#include "Public/core/uQvunit.h"
#include "tests/support/TestDb.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(Accounts, GetMailUserIspop)
{
    ASSERT_TRUE(mt::test::serverAvailable()) << "no PostgreSQL on port 5433";
    QTemporaryDir dir;
    SetExePathForTesting(dir.path());
    mt::test::TestDb db;
    db.exec(R"(INSERT INTO emailuser ("Userid", "EmailAddr", "Ispop") VALUES
               (1, 'pop@x.cn', 1), (2, 'imap@x.cn', 0), (3, 'unset@x.cn', NULL))");
    EXPECT_EQ(GetMailUserIspop(1), "1");
    EXPECT_EQ(GetMailUserIspop(2), "0");
    EXPECT_EQ(GetMailUserIspop(3), "");
    EXPECT_EQ(GetMailUserIspop(99), "");  // no row
    EXPECT_EQ(GetMailUserIspop(-1), "");

    // A failing query gives "" and a log line, never an exception.
    db.exec(R"(ALTER TABLE emailuser RENAME COLUMN "Ispop" TO "IspopGone")");
    EXPECT_EQ(GetMailUserIspop(1), "");
    QFile log(MonthlyLogPath());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("  GetMailUserIspop --"));
    SetExePathForTesting(QString());
}
