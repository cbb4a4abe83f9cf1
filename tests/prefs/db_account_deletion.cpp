// Deleting an account against PostgreSQL: every row of the account and of the mail it
// received goes, nothing of the other account changes, the folder goes without following a
// link out of it, the address book of the domain is reset only for its last account; a
// refused shard leaves every row and the mark, and a second deletion finishes; stores for a
// marked or deleted account refuse, also through the running decoder program.
#include "Public/reception/ReceptionFiles.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"
#include "platform/win/IniFile.h"
#include "plugins/prefs/AccountDeletion.h"
#include "tests/prefs/AccountFixture.h"
#include "tests/support/HeldLock.h"
#include "tests/support/ProgramFolder.h"
#include "tests/support/TestDb.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TimeScale.h"

#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <thread>
#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace mt::test;
using namespace mt::test::accounts;

namespace {

const QString kStamp = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");

struct DeletionTest : ::testing::Test
{
    TestDb db;
    QTemporaryDir program;
    QTemporaryDir outside;
    QString dir;

    void SetUp() override
    {
        dir = program.path() + QLatin1Char('/');
        SetExePathForTesting(dir);
        SeedAccounts(db);
        SeedFiles(dir, outside.path());
        writeFile(dir + "Storage/TarvoEa/Ea.ini", ("[EAADD]\r\ncorp.test=" + kStamp + "\r\n").toUtf8());
        writeFile(dir + "Storage/TarvoEa/corp.test.xml", "<address></address>");
    }
    void TearDown() override { SetExePathForTesting(QString()); }

    void Delete(int account, const QString &address)
    {
        mt::prefs::MarkAccountDeleted(account);
        mt::prefs::DeleteMarkedAccount(account, address, dir);
    }
    QString Stamp() const { return mt::IniFile(dir + "Storage/TarvoEa/Ea.ini").readString("EAADD", "corp.test"); }
};

} // namespace

TEST_F(DeletionTest, EverythingOfTheAccountGoesAndNothingOfTheOther)
{
    const QStringList bChecks = TableChecks(B);
    const QStringList bBefore = Counts(db, bChecks);
    const auto bFiles = TreeHash(dir + "Storage/22");
    ASSERT_FALSE(bFiles.isEmpty());

    const mt::prefs::CrossedMail crossed = mt::prefs::CountCrossedMail(A);
    EXPECT_EQ(crossed.receivedShownElsewhere, 1) << "mail 105: received by A, shown under B";
    EXPECT_EQ(crossed.movedInFromOthers, 1) << "mail 113: received by B, moved into A";

    Delete(A, "a@corp.test");

    EXPECT_EQ(NonZero(db, TableChecks(A)).join('\n').toStdString(), "");
    EXPECT_EQ(Counts(db, bChecks), bBefore) << "B's rows are untouched";
    EXPECT_EQ(db.scalar("SELECT count(*) FROM mail3 WHERE \"MailID\" = 113"), "1") << "B's mail moved into A stays";
    EXPECT_FALSE(QFileInfo::exists(dir + "Storage/21"));
    EXPECT_EQ(TreeHash(dir + "Storage/22").join('\n').toStdString(), bFiles.join('\n').toStdString());
    EXPECT_EQ(readFile(outside.path() + "/keep.txt"), "outside") << "a link out of the folder is not followed";
    // B still holds the domain: its address book stays.
    EXPECT_EQ(Stamp(), kStamp);
    EXPECT_TRUE(QFileInfo::exists(dir + "Storage/TarvoEa/corp.test.xml"));
}

TEST_F(DeletionTest, TheLastAccountOfItsDomainResetsTheAddressBookExactlyForItsDomain)
{
    // A domain that merely contains "corp.test" is another domain.
    db.exec(R"(INSERT INTO emailuser ("Userid", "SortID", "EmailAddr", "Ispop") VALUES (23, 3, 'c@notcorp.test', 1))");
    Delete(A, "a@corp.test");
    ASSERT_EQ(Stamp(), kStamp);
    Delete(B, "b@Corp.Test");
    EXPECT_EQ(Stamp(), QString(32, QLatin1Char('0')));
    EXPECT_FALSE(QFileInfo::exists(dir + "Storage/TarvoEa/corp.test.xml"));
    EXPECT_EQ(NonZero(db, TableChecks(B)).join('\n').toStdString(), "");
}

TEST_F(DeletionTest, ARefusedShardKeepsEveryRowAndTheMarkUntilASecondDeletion)
{
    const QStringList aChecks = TableChecks(A);
    const QStringList aBefore = Counts(db, aChecks);
    db.exec(R"(CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$
               BEGIN RAISE EXCEPTION 'shard 6 refuses'; END $$;
               CREATE TRIGGER refuse BEFORE DELETE ON mail6 FOR EACH ROW EXECUTE FUNCTION refuse())");
    mt::prefs::MarkAccountDeleted(A);
    EXPECT_ANY_THROW(mt::prefs::DeleteMarkedAccount(A, "a@corp.test", dir));

    // The rows the statement list reaches only by the account row are compared apart: the
    // account row itself now says deleted.
    QStringList after = Counts(db, aChecks);
    EXPECT_EQ(after, aBefore) << "nothing of A's mail or settings went";
    EXPECT_EQ(db.scalar("SELECT \"Status\" || '/' || \"IsUse\" FROM emailuser WHERE \"Userid\" = 21"), "1/1");
    EXPECT_TRUE(QFileInfo::exists(dir + "Storage/21/Mails/123/G21")) << "the folder stays with the rows";

    db.exec("DROP TRIGGER refuse ON mail6");
    mt::prefs::MarkAccountDeleted(A);
    mt::prefs::DeleteMarkedAccount(A, "a@corp.test", dir);
    EXPECT_EQ(NonZero(db, aChecks).join('\n').toStdString(), "");
    EXPECT_FALSE(QFileInfo::exists(dir + "Storage/21"));
}

TEST_F(DeletionTest, NoIdRemovesAnythingOutsideItsOwnFolder)
{
    // Ids that name no folder of their own, a folder that is a link out of Storage, and a
    // file where the folder would be.
    QDir().mkpath(outside.path() + "/victim");
    writeFile(outside.path() + "/victim/data.txt", "precious");
    ASSERT_TRUE(QFile::link(outside.path() + "/victim", dir + "Storage/31"));
    writeFile(dir + "Storage/32", "a file");
    writeFile(dir + "Storage/0/zero.txt", "zero");
    db.exec(R"(INSERT INTO emailuser ("Userid", "SortID", "EmailAddr", "Ispop") VALUES
               (0, 10, 'zero@x.test', 1), (-3, 11, 'neg@x.test', 1), (31, 12, 'link@x.test', 1),
               (32, 13, 'file@x.test', 1))");
    const auto storageBefore = TreeHash(dir + "Storage");

    for (int id : {0, -3, 31, 32}) {
        QString why;
        EXPECT_FALSE(mt::prefs::RemoveAccountFolder(dir, id, {}, &why)) << id;
        EXPECT_FALSE(why.isEmpty());
        Delete(id, QString());
        EXPECT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM emailuser WHERE \"Userid\" = %1").arg(id)), "0");
    }
    EXPECT_EQ(TreeHash(dir + "Storage").join('\n').toStdString(), storageBefore.join('\n').toStdString())
        << "Storage/ is left as it was";
    EXPECT_EQ(readFile(outside.path() + "/victim/data.txt"), "precious");
    EXPECT_TRUE(QFileInfo::exists(dir + "Storage"));
    // A missing folder is no failure.
    EXPECT_TRUE(mt::prefs::RemoveAccountFolder(dir, 77));
}

// ---- With the decoder program running ----------------------------------------------------

namespace {

QByteArray message(int n)
{
    return QStringLiteral("From: <sender%1@example.com>\r\nTo: team@corp.test\r\nSubject: mail %1\r\n"
                          "Date: Tue, 01 Dec 2026 10:00:00 +0800\r\nMessage-ID: <m%1@example.com>\r\n"
                          "Content-Type: text/plain; charset=utf-8\r\n\r\nBody %1.\r\n")
        .arg(n)
        .toUtf8();
}

} // namespace

TEST(DeletionWhileDecoding, TheOtherAccountLosesNothingAndNoneOfTheDeletedIsStoredAfterTheMark)
{
    TestDb db;
    db.exec(R"(INSERT INTO emailuser ("Userid", "SortID", "EmailAddr", "Ispop", "IsUse", "Status")
               VALUES (21, 1, 'a@corp.test', 1, 0, 0), (22, 2, 'b@other.test', 1, 0, 0))");
    ProgramFolder pf(QStringLiteral("Mail Tarvo/Program"));
    pf.install(ProgramFolder::toolPath("standin_host"), "Host");
    SetExePathForTesting(pf.path());
    const auto queue = [&](int account, int n) {
        mt::reception::ReceiveJob job;
        job.poptype = "pop";
        job.uid = QString::number(account);
        job.fguid = mt::reception::NewFileGuid();
        job.sdate = "123";
        job.path = pf.path() + QStringLiteral("Storage/%1/Mails/123/").arg(account) + job.fguid;
        job.udlid = QStringLiteral("U%1").arg(n);
        job.udlindex = "1";
        job.status = "0";
        job.dirid = -5;
        job.uidpath = pf.path() + QStringLiteral("Storage/%1/Uidl/pop.uid").arg(account);
        ASSERT_TRUE(writeFile(job.path, message(n)));
        ASSERT_TRUE(writeFile(pf.path() + QStringLiteral("Storage/%1/In/").arg(account) + mt::reception::NewJobFileName(),
                              job.toJson()));
    };
    constexpr int aJobs = 300, bJobs = 40;
    for (int i = 0; i < aJobs; ++i)
        queue(21, i);
    for (int i = 0; i < bJobs; ++i)
        queue(22, 1000 + i);

    QProcess host, lens;
    ASSERT_TRUE(pf.startHost(host));
    ASSERT_TRUE(pf.startLens(lens));

    // The account goes while its queue is being worked (it comes first by SortID).
    ASSERT_TRUE(waitFor([&] { return db.scalar("SELECT count(*) FROM mulid WHERE popid = 21").toInt() > 0; }, 20000));
    mt::prefs::MarkAccountDeleted(21);
    const int atMark = db.scalar("SELECT count(*) FROM mulid WHERE popid = 21").toInt();
    mt::prefs::DeleteMarkedAccount(21, "a@corp.test", pf.path());

    ASSERT_TRUE(waitFor([&] { return db.scalar("SELECT count(*) FROM mulid WHERE popid = 22").toInt() == bJobs; },
                        60000))
        << db.scalar("SELECT count(*) FROM mulid WHERE popid = 22").toStdString();
    ASSERT_TRUE(waitFor([&] { return QDir(pf.path() + "Storage/22/In").entryList(QDir::Files).isEmpty(); }, 20000));
    // The decoder has let go of every job once it has ended by itself (its host gone): it
    // finishes what it had in hand first, however late.
    host.kill();
    host.waitForFinished(scaledMs(3000));
    ASSERT_TRUE(lens.waitForFinished(scaledMs(30000)));
    EXPECT_EQ(lens.exitStatus(), QProcess::NormalExit);

    EXPECT_LT(atMark, aJobs) << "the deletion overlapped the decoding of A's queue";
    int stored = 0;
    for (int d = 0; d < 10; ++d) {
        stored += db.scalar(QStringLiteral("SELECT count(*) FROM mail%1 WHERE \"RecpopID\" = 21").arg(d)).toInt();
        EXPECT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM maction%1 a WHERE NOT EXISTS "
                                           "(SELECT 1 FROM mail%1 m WHERE m.\"MailID\" = a.\"MailID\")")
                                .arg(d)),
                  "0")
            << "no half-stored mail in shard " << d;
    }
    EXPECT_EQ(stored, 0) << "nothing of A is stored after the mark";
    EXPECT_EQ(db.scalar("SELECT count(*) FROM mulid WHERE popid = 21"), "0");
    EXPECT_EQ(db.scalar("SELECT count(DISTINCT \"UIDL\") FROM mulid WHERE popid = 22"), QString::number(bJobs))
        << "B: every mail once";
    QStringList left;
    for (QDirIterator it(pf.path() + "Storage/21", QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
         it.hasNext();)
        left << it.next();
    EXPECT_FALSE(QFileInfo::exists(pf.path() + "Storage/21")) << "left of the deleted account: " << left.join(", ").toStdString();
    SetExePathForTesting(QString());
}

TEST_F(DeletionTest, ADeletionWaitsForAStoreUnderWayAndThenTakesItsMailToo)
{
    // A store of A's mail under way: it holds the account row (as every store does first)
    // and has written its rows, not yet committed.
    mt::db::Connection store;
    store.begin();
    store.exec(QStringLiteral("SELECT 1 FROM emailuser WHERE \"Userid\" = $1 FOR KEY SHARE"), {A});
    store.exec(QStringLiteral("INSERT INTO mail9 (\"MailID\", \"MSubject\", \"RecpopID\", \"FileGuid\", \"FileDate\") "
                              "VALUES (109, 'in flight', $1, 'G109', '123')"),
               {A});
    store.exec(QStringLiteral("INSERT INTO maction9 (\"MailID\", \"MPopID\") VALUES (109, $1)"), {A});
    store.exec(QStringLiteral("INSERT INTO mulid (\"MailID\", \"UIDL\", popid, folderid) VALUES (109, 'U109', $1, -5)"), {A});

    const QString waiting = mt::test::WaitingSessionsSql;
    ASSERT_EQ(db.scalar(waiting), "0");
    std::atomic<bool> finished{false};
    std::thread deletion([&] {
        Delete(A, "a@corp.test");
        finished = true;
    });
    // The deletion waits for the store's row lock; only then does the store commit.
    const bool waited = waitFor([&] { return finished || db.scalar(waiting) != "0"; }, 30000);
    store.commit();
    deletion.join();
    ASSERT_TRUE(waited);

    EXPECT_EQ(NonZero(db, TableChecks(A)).join('\n').toStdString(), "");
    EXPECT_EQ(db.scalar("SELECT count(*) FROM mail9 WHERE \"MailID\" = 109")
                  + db.scalar("SELECT count(*) FROM maction9 WHERE \"MailID\" = 109")
                  + db.scalar("SELECT count(*) FROM mulid WHERE \"MailID\" = 109"),
              "000")
        << "the mail stored while the deletion waited goes with the account";
}

// The deletion listed the account's folder before the decoder wrote a job's files, and the
// store of that job comes after the mark: the decoder takes away what it wrote and the folders
// that kept, up to the account's own, and sets nothing of the account aside, also when the
// store failed for a reason of its own.
TEST(DeletionWhileDecoding, FilesDecodedAfterTheFolderWasListedGoWithTheAccountAndNothingIsSetAside)
{
    const QByteArray withParts = "From: <s@example.com>\r\nTo: a@corp.test\r\nSubject: with parts\r\n"
                                 "Date: Tue, 01 Dec 2026 10:00:00 +0800\r\nMessage-ID: <parts@example.com>\r\n"
                                 "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                                 "--b\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>Body</p>\r\n"
                                 "--b\r\nContent-Type: application/octet-stream; name=\"a.bin\"\r\n"
                                 "Content-Disposition: attachment; filename=\"a.bin\"\r\n"
                                 "Content-Transfer-Encoding: base64\r\n\r\nAAECAw==\r\n--b--\r\n";
    const auto tree = [](const QString &root) {
        QStringList out;  // parents before what they hold
        for (QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
             it.hasNext();)
            out << it.next();
        return out;
    };
    const struct
    {
        const char *name;
        bool storeFailsOtherwise;  // the store got past the account and failed on a row of its own
    } cases[] = {{"the store finds the account gone", false}, {"the store fails for another reason", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TestDb db;
        db.exec(R"(INSERT INTO emailuser ("Userid", "SortID", "EmailAddr", "Ispop", "IsUse", "Status")
                   VALUES (21, 1, 'a@corp.test', 1, 0, 0))");
        ProgramFolder pf(QStringLiteral("Mail Tarvo/Program"));
        pf.install(ProgramFolder::toolPath("standin_host"), "Host");
        SetExePathForTesting(pf.path());
        const QString account = pf.path() + QStringLiteral("Storage/21");
        mt::reception::ReceiveJob job;
        job.poptype = "pop";
        job.uid = "21";
        job.fguid = mt::reception::NewFileGuid();
        job.sdate = "123";
        job.path = account + QStringLiteral("/Mails/123/") + job.fguid;
        job.udlid = QStringLiteral("U1");
        job.udlindex = "1";
        job.status = "0";
        job.dirid = -5;
        job.uidpath = account + QStringLiteral("/Uidl/pop.uid");
        ASSERT_TRUE(writeFile(job.path, withParts));
        ASSERT_TRUE(writeFile(job.uidpath, "U1" + QByteArray(12, '0') + '\n'));
        ASSERT_TRUE(writeFile(account + QStringLiteral("/In/") + mt::reception::NewJobFileName(), job.toJson()));
        const QStringList listed = tree(account);

        // The decoder is held with the job's files written: before its store begins (at the
        // lock on the message's server identity), or past the account's check in the store's
        // first row of the mail.
        mt::db::Connection holder;
        if (c.storeFailsOtherwise) {
            db.exec("CREATE FUNCTION hold_store() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                    "PERFORM pg_advisory_xact_lock_shared(4242); RAISE EXCEPTION 'refused by the test'; END $$; "
                    "CREATE TRIGGER hold_store BEFORE INSERT ON mulid FOR EACH ROW EXECUTE FUNCTION hold_store()");
            holder.exec(QStringLiteral("SELECT pg_advisory_lock(4242)"));
        } else {
            holder.exec(QStringLiteral("SELECT pg_advisory_lock(21, hashtext('U1'))"));
        }
        QProcess host, lens;
        ASSERT_TRUE(pf.startHost(host));
        ASSERT_TRUE(pf.startLens(lens));
        const bool held = waitFor(
            [&] { return db.scalar(mt::test::WaitingSessionsSql) != "0" && tree(account).size() > listed.size(); }, 30000);
        EXPECT_TRUE(held) << tree(account).join(", ").toStdString();

        // The mark, then what the deletion listed goes, deepest first, as when it listed the
        // folder before the decoder wrote its files: the folders those files are in stay.
        mt::prefs::MarkAccountDeleted(21);
        for (auto it = listed.crbegin(); it != listed.crend(); ++it)
            QFileInfo(*it).isDir() ? (void)QDir().rmdir(*it) : (void)QFile::remove(*it);
        ASSERT_TRUE(QFileInfo::exists(account));
        holder.exec(c.storeFailsOtherwise ? QStringLiteral("SELECT pg_advisory_unlock(4242)")
                                          : QStringLiteral("SELECT pg_advisory_unlock(21, hashtext('U1'))"));

        EXPECT_TRUE(waitFor([&] { return !QFileInfo::exists(account); }, 20000))
            << "left of the deleted account: " << tree(account).join(", ").toStdString() << "\n"
            << readFile(pf.path() + "log/" + QDate::currentDate().toString("yyyyMM") + ".log").toStdString();
        host.kill();
        host.waitForFinished(scaledMs(3000));
        EXPECT_TRUE(lens.waitForFinished(scaledMs(30000)));
        EXPECT_EQ(db.scalar("SELECT count(*) FROM mulid"), "0");
        holder.release();
        SetExePathForTesting(QString());
    }
}
