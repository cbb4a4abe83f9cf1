// What a reception says when it did not get everything: ReceiveMail against misbehaving
// servers and against Dovecot with refused logins. Every case is an account error or a stated
// skip in the status text, the month's log (what the log viewer shows) and the exit code.
#include "Public/reception/ReceptionFiles.h"
#include "Public/accounts/uDesStr.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"
#include "tests/support/Peers.h"
#include "tests/support/ProgramFolder.h"
#include "tests/support/TestDb.h"
#include "tests/support/TestFiles.h"

#include <QDate>
#include <QProcess>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace {

struct StatusFixture : ::testing::Test
{
    mt::test::TestDb db;
    mt::test::ProgramFolder pf;

    void SetUp() override { SetExePathForTesting(pf.path()); }
    void TearDown() override { SetExePathForTesting(QString()); }

    // An active account on 127.0.0.1 (POP3 when pop, else IMAP; ssl: implicit TLS; plainAuth:
    // the password may go without TLS, for servers that offer none).
    void addAccount(int id, bool pop, quint16 port, const QString &address, const QString &password, bool ssl = false,
                    bool plainAuth = false)
    {
        mt::db::execSql(QStringLiteral(R"(INSERT INTO emailuser ("Userid", "SortID", "EmailAddr", "PassWord", "Ispop",
                   "IsUse", "Status", "Popadd", "Popssl", "popPort", "popsslPort", "Imapadd", "Imapssl", "ImapPort",
                   "ImapsslPort", "RecGB", "isTarvo", "Timeout", "PlainAuth")
                   VALUES ($1, $1, $2, $3, $4, 0, 0, '127.0.0.1', $5, $6, $6, '127.0.0.1', $5, $6, $6, 0, 2, 10, $7))"),
                        {id, address, EncryptStr(password), pop ? 1 : 0, ssl ? 1 : 0, port, plainAuth ? 1 : 0});
    }

    struct Outcome
    {
        int exitCode = -1;
        QString out;
    };
    Outcome receiveMail(const QStringList &args)
    {
        QProcess run;
        run.start(pf.file(QStringLiteral("ReceiveMail")), args);
        EXPECT_TRUE(run.waitForFinished(120000));
        Outcome o;
        o.exitCode = run.exitStatus() == QProcess::NormalExit ? run.exitCode() : -1;
        o.out = QString::fromUtf8(run.readAllStandardOutput()) + QString::fromUtf8(run.readAllStandardError());
        return o;
    }
    QString log() const { return QString::fromUtf8(mt::test::readFile(MonthlyLogPath())); }
};

} // namespace

TEST_F(StatusFixture, IncompleteImapReceptionsAreAnAccountErrorOrAStatedSkip)
{
    struct Case
    {
        const char *name;
        const char *scenario;
        bool holdAccount;  // another reception holds the account meanwhile
        int exitCode;
        const char *summary;
        const char *status;
        const char *logLine;
        bool lockIsLink = false;  // the account's reception.lock is a link to a file of the test
    };
    const Case cases[] = {
        {"sound server", "imap-box:3", false, 0, "stored 3, vanished 0, skipped 0, failed 0, account errors 0", "接收完成", ""},
        {"LIST cut at its cap", "imap-flood:list", false, 1, "account errors 1", "读取服务器文件夹列表失败",
         "the server's folder list could not be read"},
        {"LIST dropped", "imap-list-drop:3", false, 1, "stored 0, vanished 0, skipped 0, failed 0, account errors 1",
         "读取服务器文件夹列表失败", "the server's folder list could not be read"},
        {"UIDVALIDITY new at every SELECT", "imap-validity-moves:3", false, 1,
         "stored 0, vanished 0, skipped 0, failed 0, account errors 1", "UIDVALIDITY）已变化，本次未接收",
         "UIDVALIDITY of INBOX changed since the folder list was read; the folder was not received"},
        {"held by another reception", "imap-box:3", true, 3, "stored 0, vanished 0, skipped 0, failed 0, account errors 0, "
                                                            "held by another reception 1",
         "已跳过：另一个接收", "another reception of this account is running; skipped"},
        {"lock file a link", "imap-box:3", false, 1, "stored 0, vanished 0, skipped 0, failed 0, account errors 1",
         "无法使用接收锁文件", "reception.lock", true},
    };
    const QString victim = pf.file(QStringLiteral("victim.txt"));
    int id = 30;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ++id;
        mt::test::HostileServer server(QString::fromLatin1(c.scenario));
        ASSERT_TRUE(server.ok()) << server.error().toStdString();
        const QString address = QStringLiteral("case%1@example.com").arg(id);
        // The test server offers no TLS: the account allows the password in plain text.
        addAccount(id, false, server.port(), address, QStringLiteral("secret-pw"), false, true);
        std::optional<mt::reception::AccountReceptionLock> other;
        if (c.holdAccount) {
            other.emplace(id);
            ASSERT_TRUE(other->isHeld());
        }
        if (c.lockIsLink) {
            ASSERT_TRUE(mt::test::writeFile(victim, "precious\n"));
            const QString dir = mt::reception::AccountDir(id);
            ASSERT_TRUE(QDir().mkpath(dir));
            ASSERT_TRUE(QFile::link(victim, dir + QStringLiteral("/reception.lock")));
        }
        const QString logBefore = log();
        const Outcome o = receiveMail({QString::number(id)});
        if (c.lockIsLink) {
            EXPECT_EQ(mt::test::readFile(victim), "precious\n");
            EXPECT_TRUE(server.received().isEmpty()) << "nothing of the account is fetched unguarded";
        }
        EXPECT_EQ(o.exitCode, c.exitCode) << o.out.toStdString();
        EXPECT_TRUE(o.out.contains(QString::fromUtf8(c.summary))) << o.out.toStdString();
        EXPECT_TRUE(o.out.contains(QString::fromUtf8(c.status))) << o.out.toStdString();
        const QString logged = log().mid(logBefore.size());
        if (*c.logLine) {
            EXPECT_TRUE(logged.contains(address + QStringLiteral(" - ")) || logged.contains(address + QStringLiteral(" -- ")))
                << logged.toStdString();
            EXPECT_TRUE(logged.contains(QString::fromUtf8(c.logLine))) << logged.toStdString();
        }
        mt::db::execSql(QStringLiteral(R"(UPDATE emailuser SET "IsUse" = 1 WHERE "Userid" = $1)"), {id});
    }
}

TEST_F(StatusFixture, RefusedLoginsAndCertificatesAreWrittenToTheMonthsLog)
{
    struct Case
    {
        const char *name;
        bool pop;
        bool ssl;
        bool trustCa;  // ReceiveMail is told about the test CA
        const char *password;
        const char *logged;  // besides the account's name, case ignored
    };
    // A Dovecot each: it slows down every later login from an address that failed one.
    const Case cases[] = {
        // Dovecot offers STARTTLS/STLS on its plain ports, which reception takes: with its CA
        // trusted, the password is what the server refuses.
        {"POP3 password refused", true, false, true, "wrong-1", "authentication failed"},
        {"IMAP password refused", false, false, true, "wrong-2", "authentication failed"},
        // ReceiveMail is not told about the test CA: Dovecot's certificate is refused.
        {"certificate refused", false, true, false, "userpw", "certificate"},
    };
    int id = 40;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ++id;
        mt::test::DovecotPeer dovecot;
        ASSERT_TRUE(dovecot.ok()) << dovecot.error().toStdString();
        const QString user = QStringLiteral("user%1").arg(id);
        dovecot.addUser(user, QStringLiteral("userpw"));
        WriteIniFile(GetOptionDir() + QStringLiteral("Mail.ini"), QStringLiteral("TLS"), QStringLiteral("CAFile"),
                     c.trustCa ? dovecot.caFile() : QString());
        addAccount(id, c.pop, c.pop ? dovecot.popPort() : dovecot.imapPort(), user, QString::fromLatin1(c.password), c.ssl);
        const QString logBefore = log();
        const Outcome o = receiveMail({QString::number(id)});
        EXPECT_EQ(o.exitCode, 1) << o.out.toStdString();
        EXPECT_TRUE(o.out.contains(QStringLiteral("accounts 1, queued 0, stored 0"))) << o.out.toStdString();
        EXPECT_TRUE(o.out.contains(QStringLiteral("account errors 1"))) << o.out.toStdString();
        const QString logged = log().mid(logBefore.size());
        bool found = false;
        for (const QString &line : logged.split(QLatin1Char('\n')))
            found = found || (line.contains(QStringLiteral(" ") + user + QStringLiteral(" "))
                              && line.contains(QString::fromLatin1(c.logged), Qt::CaseInsensitive));
        EXPECT_TRUE(found) << logged.toStdString();
        EXPECT_FALSE(logged.contains(QString::fromLatin1(c.password))) << "no password in the log";
        mt::db::execSql(QStringLiteral(R"(UPDATE emailuser SET "IsUse" = 1 WHERE "Userid" = $1)"), {id});
    }
}
