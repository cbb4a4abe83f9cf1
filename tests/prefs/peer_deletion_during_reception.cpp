// Deleting an account while ReceiveMail (another process) receives it from Dovecot: the
// deletion waits for that reception, which stops within seconds and says why; nothing of
// the account stays on disk, the server keeps every message, and the next account of the
// same run is received whole.
#include "Public/accounts/uDesStr.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"
#include "plugins/prefs/AccountDeletion.h"
#include "tests/support/Peers.h"
#include "tests/support/ProgramFolder.h"
#include "tests/support/TestDb.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

QByteArray smallMessage(const QString &user, int n)
{
    return QStringLiteral("From: <sender@example.com>\r\nTo: %1@example.com\r\nSubject: %1 %2\r\n"
                          "Message-ID: <%1-%2@example.com>\r\nDate: Tue, 01 Dec 2026 10:00:00 +0800\r\n\r\nbody %2\r\n")
        .arg(user)
        .arg(n)
        .toUtf8();
}

// Each test gets its own database, Dovecot peer and program folder, set up before SetUp runs.
struct DeletionDuringReception : ::testing::Test
{
    mt::test::TestDb db;
    mt::test::DovecotPeer dovecot;
    mt::test::ProgramFolder pf;

    void SetUp() override
    {
        // Without a running Dovecot nothing below can work, so the test stops here with the peer's
        // error.
        ASSERT_TRUE(dovecot.ok()) << dovecot.error().toStdString();
        // ProgramFolder paths, GetOptionDir and the account storage all resolve inside the test's
        // program folder from here on; TearDown clears the path again.
        SetExePathForTesting(pf.path());
        // Dovecot offers STARTTLS/STLS on its plain ports, so reception takes it: its CA is trusted.
        WriteIniFile(GetOptionDir() + QStringLiteral("Mail.ini"), QStringLiteral("TLS"), QStringLiteral("CAFile"),
                     dovecot.caFile());
    }
    void TearDown() override { SetExePathForTesting(QString()); }

    // Creates the mailbox with password user+"pw" and the matching emailuser row, whose Ispop is 1
    // for POP and 0 for IMAP; both SSL flags are 0, so reception uses the plain ports.
    void addAccount(int id, bool pop, const QString &user)
    {
        dovecot.addUser(user, user + QStringLiteral("pw"));
        mt::db::execSql(QStringLiteral(R"(INSERT INTO emailuser ("Userid", "SortID", "EmailAddr", "PassWord", "Ispop",
                   "IsUse", "Status", "Popadd", "Popssl", "popPort", "Imapadd", "Imapssl", "ImapPort", "RecGB", "isTarvo")
                   VALUES ($1, $1, $2, $3, $4, 0, 0, '127.0.0.1', 0, $5, '127.0.0.1', 0, $6, 0, 2))"),
                        {id, user, EncryptStr(user + QStringLiteral("pw")), pop ? 1 : 0, dovecot.popPort(),
                         dovecot.imapPort()});
    }
    // Messages are numbered from 1 to count, so a mailbox of 1500 holds 1500 distinct messages.
    void addMessages(const QString &user, int count)
    {
        QList<QByteArray> all;
        for (int i = 1; i <= count; ++i)
            all << smallMessage(user, i);
        dovecot.addMessages(user, all);
    }
    // Python's imaplib selects INBOX read-only and prints the message count from the SELECT reply,
    // so counting leaves the mailbox as it was; a nonzero exit code fails the expectation with the
    // script's error.
    int serverCount(const QString &user)
    {
        int rc = -1;
        QString err;
        const QByteArray out = mt::test::runPython(
            QStringLiteral("import imaplib,sys\nm=imaplib.IMAP4('127.0.0.1',int(sys.argv[1]))\n"
                           "m.login(sys.argv[2],sys.argv[3])\nprint(int(m.select('INBOX',readonly=True)[1][0]))\n"),
            {QString::number(dovecot.imapPort()), user, user + QStringLiteral("pw")}, &rc, &err);
        EXPECT_EQ(rc, 0) << err.toStdString();
        return out.trimmed().toInt();
    }
    QString storage(int id) const { return pf.path() + QStringLiteral("Storage/%1").arg(id); }
    int jobCount(int id) const
    {
        // Stored messages are the *.json files in Storage/<id>/In; a folder that does not exist
        // counts as 0.
        return int(QDir(storage(id) + QStringLiteral("/In")).entryList({QStringLiteral("*.json")}, QDir::Files).size());
    }

    // Both accounts are received in one ReceiveMail run, alice (21) with the large count and bob
    // (22) with 20, and alice is deleted part-way through.
    void deleteWhileReceiving(bool pop, int messages)
    {
        addAccount(21, pop, QStringLiteral("alice"));
        addAccount(22, pop, QStringLiteral("bob"));
        addMessages(QStringLiteral("alice"), messages);
        addMessages(QStringLiteral("bob"), 20);

        QProcess run;
        run.start(pf.file(QStringLiteral("ReceiveMail")), {});
        ASSERT_TRUE(run.waitForStarted(mt::test::scaledMs(10000)));
        // Under way: some of alice's messages are stored, far from all.
        ASSERT_TRUE(mt::test::waitFor([&] { return jobCount(21) >= 5 || run.state() == QProcess::NotRunning; }, 60000));
        ASSERT_EQ(run.state(), QProcess::Running) << run.readAllStandardOutput().toStdString();

        // As the options window does it: the mark, then everything else. The deletion waits
        // for ReceiveMail's reception of the account to let go, at most 20 s.
        mt::prefs::MarkAccountDeleted(21);
        // The last argument is the 20000 ms limit on the wait for the reception to let go.
        EXPECT_NO_THROW(mt::prefs::DeleteMarkedAccount(21, QStringLiteral("alice"), pf.path(), {}, 20000));
        EXPECT_FALSE(QFileInfo::exists(storage(21))) << "nothing of the account stays on disk";

        ASSERT_TRUE(run.waitForFinished(mt::test::scaledMs(120000)));
        const QString out = QString::fromUtf8(run.readAllStandardOutput());
        EXPECT_EQ(run.exitCode(), 4) << out.toStdString() << run.readAllStandardError().toStdString();
        EXPECT_TRUE(out.contains(QStringLiteral("alice 账号已被删除，接收已停止，未保存任何邮件"))) << out.toStdString();
        // The trailing comma keeps larger counts such as "stored 200" from matching.
        EXPECT_TRUE(out.contains(QStringLiteral("stored 20,"))) << "only bob's messages count: " << out.toStdString();
        EXPECT_TRUE(out.contains(QStringLiteral("account errors 0, held by another reception 0, deleted during reception 1")))
            << out.toStdString();
        // A total that includes alice's messages, such as "stored 1520" for POP, would mean her
        // messages were counted.
        EXPECT_FALSE(out.contains(QStringLiteral("stored %1").arg(messages + 20))) << out.toStdString();

        EXPECT_FALSE(QFileInfo::exists(storage(21))) << "ReceiveMail wrote nothing behind the deletion";
        EXPECT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM emailuser WHERE \"Userid\" = 21")), "0");
        EXPECT_EQ(jobCount(22), 20) << "the other account of the run is received whole";
        // Reception takes copies only, so alice's mailbox still holds every message added.
        EXPECT_EQ(serverCount(QStringLiteral("alice")), messages) << "the server keeps every message";
        EXPECT_EQ(serverCount(QStringLiteral("bob")), 20);
        // The monthly log records the deletion as well as standard output.
        EXPECT_TRUE(QString::fromUtf8(mt::test::readFile(MonthlyLogPath()))
                        .contains(QStringLiteral("alice -- the account was deleted during the reception")));
    }
};

} // namespace

TEST_F(DeletionDuringReception, Pop3)
{
    // POP runs with 1500 of alice's messages and IMAP with 3000, so by the time 5 are stored most
    // of the mailbox is still waiting.
    deleteWhileReceiving(true, 1500);
}

TEST_F(DeletionDuringReception, Imap)
{
    deleteWhileReceiving(false, 3000);
}
