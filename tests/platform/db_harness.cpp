// The test cluster answers and every test program gets a database of its own.
#include "tests/support/TestDb.h"
#include <gtest/gtest.h>

TEST(TestHarness, PrivateDatabaseFromTemplate)
{
    ASSERT_TRUE(mt::test::serverAvailable()) << "no PostgreSQL on port 5433 (PGHOST=" << qgetenv("PGHOST").constData() << ")";
    mt::test::TestDb a, b;
    EXPECT_NE(a.name(), b.name());
    a.exec("CREATE TABLE only_in_a (x int)");
    EXPECT_EQ(a.scalar("SELECT count(*) FROM pg_class WHERE relname = 'only_in_a'"), "1");
    EXPECT_EQ(b.scalar("SELECT count(*) FROM pg_class WHERE relname = 'only_in_a'"), "0");
    EXPECT_EQ(a.scalar("SELECT nextval('mtid_mailid_seq')"), "1");
}
