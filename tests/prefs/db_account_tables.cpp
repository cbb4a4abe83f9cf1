// The account table against PostgreSQL: which accounts each reader takes, and the row of a
// new account.
#include "Public/accounts/AccountTables.h"
#include "Public/tree/FolderTree.h"
#include "Public/accounts/uDesStr.h"
#include "platform/db/Db.h"
#include "tests/support/TestDb.h"

#include <QStringList>
#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace mt::accounts;
using mt::test::TestDb;

namespace {

// Collects the "Userid" column of each result row as text, in the order the query returned the
// rows, so that a single QStringList comparison checks both which accounts came back and their
// order.
QStringList Ids(const mt::db::Result &r)
{
    QStringList out;
    for (int i = 0; i < r.rowCount(); ++i)
        out << r.text(i, QStringLiteral("Userid"));
    return out;
}

} // namespace

// In the fixture, id 3 has the lowest SortID (5) and id 1 the highest (60). A list of "3" before
// "1" therefore shows that the rows are sorted by SortID and not by Userid. Ids 11, 12, 31 and 32
// never appear in any expected list, so none of the readers takes those rows.
TEST(AccountTables, EachReaderSeesItsAccountsInSortOrder)
{
    TestDb db;
    // Userid = Status * 10 + IsUse + 1; SortID reversed so that the order shows.
    db.exec(R"(INSERT INTO emailuser ("Userid", "SortID", "EmailAddr", "Ispop", "Status", "IsUse") VALUES
               (1, 60, 'a@x.test', 1, 0, 0), (2, 50, 'b@x.test', 1, 0, 1),
               (11, 40, 'c@x.test', 1, 1, 0), (12, 30, 'd@x.test', 1, 1, 1),
               (31, 20, 'e@x.test', 1, 3, 0), (32, 10, 'f@x.test', 1, 3, 1),
               (3, 5, 'g@x.test', 1, 0, 0))");
    // Each case pairs a reader with the ids it should return. Reception and sending expect only
    // ids 3 and 1, while the tree and the rule manager also expect id 2, which differs from id 1
    // only in IsUse.
    const struct
    {
        Reader reader;
        const char *name;
        QStringList ids;
    } cases[] = {
        {Reader::Reception, "reception", {"3", "1"}},
        {Reader::Sending, "sending", {"3", "1"}},
        {Reader::Tree, "tree", {"3", "2", "1"}},
        {Reader::RuleManager, "rule manager", {"3", "2", "1"}},
    };
    // Runs the SQL that ReaderSql builds for the case's reader. The reader's name is streamed into
    // the failure message so that a mismatch says which reader failed.
    for (const auto &c : cases)
        EXPECT_EQ(Ids(mt::db::execSql(ReaderSql(c.reader))), c.ids) << c.name;

    // The folder tree's own loader follows the same rule.
    mt::db::Connection conn;
    // Each node from the tree loader carries the account id as text in data.POPID, so collecting
    // these in node order gives a list comparable with the Tree case above.
    QStringList tree;
    for (const auto &n : mt::tree::LoadMainTree(conn, true, mt::tree::TreeCaptions{}))
        tree << n.data.POPID;
    // Must match the Tree reader's list exactly, including its SortID order.
    EXPECT_EQ(tree, QStringList({"3", "2", "1"}));
}

TEST(AccountTables, ANewAccountRowHoldsTheFixedDefaults)
{
    TestDb db;
    mt::db::Connection conn;
    // The id is drawn before the insert and then handed to InsertNewAccount, which stores it as
    // "Userid". The later check that the second id is larger relies on this first insert having
    // happened.
    const qint64 first = NextUserid(conn);
    ASSERT_GT(first, 0);
    NewAccount pop;
    pop.address = "  Sales@A.B.C ";
    // Unlike the address, the password is not trimmed. DecryptStr below must return the leading
    // and trailing spaces intact.
    pop.password = "  pass word  ";
    pop.pop = true;
    pop.recvHost = "pop.a.b.c";
    pop.recvTls = true;
    // Not a number. With recvTls set, the expected row has popPort NULL and popsslPort 0, so an
    // unparsable port becomes 0 in the TLS port column.
    pop.recvPort = "abc";
    pop.smtpHost = "smtp.a.b.c";
    pop.smtpTls = false;
    pop.smtpPort = "25";
    InsertNewAccount(conn, first, pop);
    // PostgreSQL's concat_ws skips NULL arguments, so each nullable column is wrapped in
    // coalesce(..., 'NULL'). Without this a NULL would silently shift every later field in the
    // joined string.
    const QString row = db.scalar(QStringLiteral(
        R"(SELECT concat_ws('|', "SortID", "EmailAddr", "Dispname", coalesce("Sendname", 'NULL'), "IsUse", "Status", "Ispop",
                  "Popadd", "Popssl", coalesce("popPort"::text, 'NULL'), "popsslPort",
                  coalesce("Imapadd", 'NULL'), coalesce("ImapPort"::text, 'NULL'), coalesce("ImapsslPort"::text, 'NULL'),
                  "Smtpadd", "Smtpssl", "SmtpPort", coalesce("SmtpsslPort"::text, 'NULL'),
                  "RecGB", "SendGB", "IsRecauot", "RcvTime", "DelMailDay", "Timeout",
                  coalesce(cc, 'NULL'), coalesce("isTarvo"::text, 'NULL'))
           FROM emailuser WHERE "Userid" = %1)")
                                      .arg(first));
    // The leading field is SortID, and it equals the new Userid. The trailing run "0|0|1|15|-1|60"
    // holds the fixed values this row received for RecGB, SendGB, IsRecauot, RcvTime, DelMailDay
    // and Timeout, none of which NewAccount sets.
    EXPECT_EQ(row, QStringLiteral("%1|Sales@A.B.C|A.B(Sales)|NULL|0|3|1|pop.a.b.c|1|NULL|0|NULL|NULL|NULL|smtp.a.b.c|0|25|NULL|"
                                  "0|0|1|15|-1|60|NULL|NULL")
                       .arg(first));
    EXPECT_EQ(DecryptStr(db.scalar(QStringLiteral("SELECT \"PassWord\" FROM emailuser WHERE \"Userid\" = %1").arg(first))),
              "  pass word  ")
        << "the password is stored as typed";

    // Leaves password and smtpHost unset, so this case also shows what an IMAP account with a TLS
    // SMTP port stores.
    NewAccount imap;
    imap.address = "x@a.com.cn";
    imap.pop = false;
    imap.recvHost = "imap.a.com.cn";
    imap.recvTls = false;
    imap.recvPort = "143";
    imap.smtpTls = true;
    imap.smtpPort = "465";
    // Drawn after the first insert. It must exceed first, so NextUserid accounts for rows already
    // in the table.
    const qint64 second = NextUserid(conn);
    EXPECT_GT(second, first);
    InsertNewAccount(conn, second, imap);
    // Expected: Ispop 0, both POP columns NULL, the plain IMAP port in ImapPort with ImapsslPort
    // NULL, and the TLS SMTP port 465 in SmtpsslPort with SmtpPort NULL. "SortID" = "Userid"
    // prints as PostgreSQL's boolean t.
    EXPECT_EQ(db.scalar(QStringLiteral(R"(SELECT concat_ws('|', "Ispop", "Dispname", coalesce("Popadd", 'NULL'),
                  coalesce("popPort"::text, 'NULL'), "Imapadd", "Imapssl", "ImapPort", coalesce("ImapsslPort"::text, 'NULL'),
                  coalesce("SmtpPort"::text, 'NULL'), "SmtpsslPort", "SortID" = "Userid")
                  FROM emailuser WHERE "Userid" = %1)")
                            .arg(second)),
              "0|a(x)|NULL|NULL|imap.a.com.cn|0|143|NULL|NULL|465|t");
}
