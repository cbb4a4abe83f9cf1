// Completion entries from the address-list file and the contacts in the database.
#include "Public/compose/AddressFields.h"
#include "Public/core/uQvunit.h"
#include "tests/support/TestDb.h"
#include "tests/support/TestFiles.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace mt::compose;

TEST(AddressFieldsDb, CompletionFromFileAndContacts)
{
    ASSERT_TRUE(mt::test::serverAvailable()) << "no PostgreSQL on port 5433";
    QTemporaryDir dir;
    SetExePathForTesting(dir.path());
    mt::test::TestDb db;
    ASSERT_TRUE(mt::test::writeFile(GetOptionDir() + "LetterRoll.Bin",
                                    "\xEF\xBB\xBF" "bob@y.com\r\n\"\xE7\x8E\x8B\xE4\xBA\x94\" <wu@x.cn>\r\n"));
    db.exec(QString::fromUtf8(R"(INSERT INTO custlinker ("CustID", "LinkNAME", "LinkEMAIL") VALUES
               (1, ' 张三 ', 'san.zhang@corp.example'), (1, '', 'noname@corp.example; not-an-address'))"));
    db.exec(QString::fromUtf8(R"(INSERT INTO plinker (pname, pemail) VALUES
               ('李四', '"Si Li" <si.li@corp.example>'), ('Bob', 'BOB@y.com'), (NULL, NULL))"));

    const QStringList entries = LoadCompletionEntries();
    // The file first; contacts after it, an address the file holds (any case) only once.
    EXPECT_EQ(entries, (QStringList{"bob@y.com", QString::fromUtf8("\"王五\" <wu@x.cn>"),
                                    QString::fromUtf8("\"张三\" <san.zhang@corp.example>"), "noname@corp.example",
                                    "Si Li <si.li@corp.example>"}));
    EXPECT_EQ(MatchCompletion(entries, "zs"), QStringList{QString::fromUtf8("\"张三\" <san.zhang@corp.example>")});
    EXPECT_EQ(MatchCompletion(entries, "ww"), QStringList{QString::fromUtf8("\"王五\" <wu@x.cn>")});

    // The contacts cannot be read: the file's entries still come, and the log says why.
    db.exec("ALTER TABLE plinker RENAME TO plinker_gone");
    EXPECT_EQ(LoadCompletionEntries(), (QStringList{"bob@y.com", QString::fromUtf8("\"王五\" <wu@x.cn>")}));
    EXPECT_TRUE(mt::test::readFile(MonthlyLogPath()).contains("TFLetterPad.LoadContactEntries --"));
    SetExePathForTesting(QString());
}
