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
#include "tests/support/TimeScale.h"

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
        QString statuses;  // standard output alone
    };
    Outcome receiveMail(const QStringList &args)
    {
        QProcess run;
        run.start(pf.file(QStringLiteral("ReceiveMail")), args);
        EXPECT_TRUE(run.waitForFinished(mt::test::scaledMs(120000)));
        Outcome o;
        o.exitCode = run.exitStatus() == QProcess::NormalExit ? run.exitCode() : -1;
        o.statuses = QString::fromUtf8(run.readAllStandardOutput());
        o.out = o.statuses + QString::fromUtf8(run.readAllStandardError());
        return o;
    }
    QString log() const { return QString::fromUtf8(mt::test::readFile(MonthlyLogPath())); }
};

} // namespace

TEST_F(StatusFixture, IncompleteReceptionsAreAnAccountErrorAFailedMessageOrAStatedSkip)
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
        bool pop = false;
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
        // The account itself went well; one message did not come (it comes again next run).
        {"one message refused", "pop-retr-refused:3", false, 1,
         "stored 2, vanished 0, skipped 0, failed 1, account errors 0", "接收完成", "", true},
        {"lock file a link", "imap-box:3", false, 1, "stored 0, vanished 0, skipped 0, failed 0, account errors 1",
         "无法使用接收锁文件", "reception.lock", false, true},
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
        addAccount(id, c.pop, server.port(), address, QStringLiteral("secret-pw"), false, true);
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

// The folder list is read but its mapping onto the local folders cannot be stored: the folders
// are still received, and the run says the account failed.
TEST_F(StatusFixture, AFolderMappingTheDatabaseRefusesIsAnAccountErrorThoughTheFoldersAreRead)
{
    mt::test::HostileServer server(QStringLiteral("imap-box:3"));
    ASSERT_TRUE(server.ok()) << server.error().toStdString();
    const QString address = QStringLiteral("mapping@example.com");
    addAccount(50, false, server.port(), address, QStringLiteral("secret-pw"), false, true);
    const Outcome first = receiveMail({QStringLiteral("50")});
    ASSERT_EQ(first.exitCode, 0) << first.out.toStdString();
    ASSERT_TRUE(first.out.contains(QStringLiteral("stored 3,"))) << first.out.toStdString();
    // Only the mapping step writes the shown folder names; everything else of the run goes on.
    db.exec(QStringLiteral("CREATE FUNCTION refuse_mapping() RETURNS trigger LANGUAGE plpgsql AS "
                           "$$ BEGIN RAISE EXCEPTION 'mapping refused by the test'; END $$; "
                           "CREATE TRIGGER refuse_mapping BEFORE UPDATE OF dirdispname ON emaildirimap "
                           "FOR EACH ROW EXECUTE FUNCTION refuse_mapping()"));
    const QString logBefore = log();
    const qsizetype seen = server.received().size();
    const Outcome o = receiveMail({QStringLiteral("50")});
    EXPECT_EQ(o.exitCode, 1) << o.out.toStdString();
    EXPECT_TRUE(o.out.contains(QStringLiteral("stored 0, vanished 0, skipped 0, failed 0, account errors 1")))
        << o.out.toStdString();
    QString last;
    // The account's own last line (the run's last one names it too).
    for (const QString &line : o.statuses.split(QLatin1Char('\n')))
        if (line.contains(address) && !line.startsWith(QStringLiteral("接收完成，")))
            last = line;
    EXPECT_EQ(last.toStdString(), (QStringLiteral("接收失败 ") + address + QStringLiteral("：数据库出错")).toStdString())
        << o.statuses.toStdString();
    EXPECT_TRUE(log().mid(logBefore.size()).contains(QStringLiteral("mapping refused by the test")));
    EXPECT_TRUE(server.received().mid(seen).contains("SELECT")) << "the folders are still received";
}

// The account's last status line states why it failed, a refusal no other try changes
// costs one connection, and the cause is in the month's log.
TEST_F(StatusFixture, RefusedLoginsAndCertificatesAreWrittenToTheMonthsLog)
{
    enum Server { Dovecot, DovecotNoTls, PreauthInClear };
    struct Case
    {
        const char *name;
        Server server;
        bool pop;
        bool ssl;
        bool trustCa;  // ReceiveMail is told about the test CA
        const char *password;
        const char *logged;  // besides the account's name, case ignored
        const char *status;  // what the account's last status line ends with
        int connections;     // connections the server saw (0: not counted)
        int knownFolders = 0;  // folders of the account already in the database
    };
    // A Dovecot each: it slows down every later login from an address that failed one.
    const Case cases[] = {
        // Dovecot offers STARTTLS/STLS on its plain ports, which reception takes: with its CA
        // trusted, the password is what the server refuses.
        {"POP3 password refused", Dovecot, true, false, true, "wrong-1", "authentication failed", "：密码被拒绝", 0},
        {"IMAP password refused", Dovecot, false, false, true, "wrong-2", "authentication failed", "：密码被拒绝", 0},
        // ReceiveMail is not told about the test CA: Dovecot's certificate is refused.
        {"IMAP certificate refused", Dovecot, false, true, false, "userpw", "的证书无法验证：签发证书的机构不受信任", "：服务器证书未通过验证", 1},
        // Its known folders are not each tried again.
        {"IMAP certificate refused, folders known", Dovecot, false, true, false, "userpw", "的证书无法验证：签发证书的机构不受信任",
         "：服务器证书未通过验证", 1, 3},
        {"POP3 certificate refused", Dovecot, true, true, false, "userpw", "的证书无法验证：签发证书的机构不受信任", "：服务器证书未通过验证", 1},
        {"POP3 without TLS", DovecotNoTls, true, false, true, "userpw", "加密连接", "：服务器不支持加密连接", 1},
        {"IMAP without TLS", DovecotNoTls, false, false, true, "userpw", "加密连接", "：服务器不支持加密连接", 1},
        // A plain-text PREAUTH would hand over a whole session without TLS.
        {"IMAP PREAUTH in plain text", PreauthInClear, false, false, true, "userpw", "加密连接", "：服务器不支持加密连接", 1},
    };
    int id = 40;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ++id;
        std::unique_ptr<mt::test::DovecotPeer> dovecot;
        std::unique_ptr<mt::test::HostileServer> hostile;
        const QString user = QStringLiteral("user%1").arg(id);
        quint16 port = 0;
        if (c.server == PreauthInClear) {
            hostile = std::make_unique<mt::test::HostileServer>(QStringLiteral("imap-preauth:3"));
            ASSERT_TRUE(hostile->ok()) << hostile->error().toStdString();
            port = hostile->port();
        } else {
            mt::test::DovecotPeer::Options o;
            if (c.server == DovecotNoTls)
                o.tls = mt::test::DovecotPeer::Options::Tls::None;
            dovecot = std::make_unique<mt::test::DovecotPeer>(o);
            ASSERT_TRUE(dovecot->ok()) << dovecot->error().toStdString();
            dovecot->addUser(user, QStringLiteral("userpw"));
            port = c.ssl ? (c.pop ? dovecot->popsPort() : dovecot->imapsPort()) : (c.pop ? dovecot->popPort() : dovecot->imapPort());
            // In front of it, to count the connections reception makes.
            hostile = std::make_unique<mt::test::HostileServer>(QStringLiteral("forward:%1").arg(port));
            ASSERT_TRUE(hostile->ok()) << hostile->error().toStdString();
            port = hostile->port();
        }
        WriteIniFile(GetOptionDir() + QStringLiteral("Mail.ini"), QStringLiteral("TLS"), QStringLiteral("CAFile"),
                     c.trustCa && dovecot && c.server == Dovecot ? dovecot->caFile() : QString());
        addAccount(id, c.pop, port, user, QString::fromLatin1(c.password), c.ssl);
        for (int f = 0; f < c.knownFolders; ++f)
            mt::db::execSql(QStringLiteral("INSERT INTO emaildirimap (dirpopid, sdirname, sdirver, dispname, dirtype, dirindex) "
                                           "VALUES ($1, $2, 7, $2, '', $3)"),
                            {id, f == 0 ? QStringLiteral("INBOX") : QStringLiteral("Folder%1").arg(f), f == 0 ? 1 : 100 + f});
        // The server's own start was made sure of with one connection.
        ASSERT_TRUE(mt::test::waitFor([&] { return hostile->connectionsTaken() >= 1; }, 10000));
        const int before = hostile->connectionsTaken();
        const QString logBefore = log();
        const Outcome o = receiveMail({QString::number(id)});
        EXPECT_EQ(o.exitCode, 1) << o.out.toStdString();
        EXPECT_TRUE(o.out.contains(QStringLiteral("accounts 1, queued 0, stored 0"))) << o.out.toStdString();
        EXPECT_TRUE(o.out.contains(QStringLiteral("account errors 1"))) << o.out.toStdString();
        // The account's own last line (the run's last one names it too).
        QString last;
        for (const QString &line : o.statuses.split(QLatin1Char('\n')))
            if (line.contains(user) && !line.startsWith(QStringLiteral("接收完成，"))) {
                last = line;
                EXPECT_FALSE(line.contains(QStringLiteral("没有新邮件"))) << "a refused account is not said empty: "
                                                                        << o.statuses.toStdString();
            }
        EXPECT_EQ(last.toStdString(), (QStringLiteral("接收失败 ") + user + QString::fromUtf8(c.status)).toStdString())
            << o.statuses.toStdString();
        if (c.connections > 0) {
            EXPECT_EQ(hostile->connectionsTaken() - before, c.connections);
        }
        const QString logged = log().mid(logBefore.size());
        bool found = false;
        for (const QString &line : logged.split(QLatin1Char('\n')))
            found = found || (line.contains(QStringLiteral(" ") + user + QStringLiteral(" "))
                              && line.contains(QString::fromUtf8(c.logged), Qt::CaseInsensitive));
        EXPECT_TRUE(found) << logged.toStdString();
        EXPECT_FALSE(logged.contains(QString::fromLatin1(c.password))) << "no password in the log";
        if (c.server == PreauthInClear) {
            EXPECT_FALSE(hostile->received().contains("SELECT")) << hostile->received().toStdString();
        }
        mt::db::execSql(QStringLiteral(R"(UPDATE emailuser SET "IsUse" = 1 WHERE "Userid" = $1)"), {id});
    }
}

// Logins counted at the server: a refused password is tried once per run, however many
// folders the account has; a server that cannot take the login just now is tried again.
TEST_F(StatusFixture, ARefusedLoginIsTriedOnceAPassingRefusalAgain)
{
    struct Case
    {
        const char *scenario;
        bool pop;
        bool refused;     // the password is refused (else a passing state, then taken)
        const char *summary;
    };
    const Case cases[] = {
        {"pop-login:auth", true, true, "stored 0, vanished 0, skipped 0, failed 0, account errors 1"},
        // Five folders known from an earlier run: each used to open the connection again.
        {"imap-login:authenticationfailed", false, true, "stored 0, vanished 0, skipped 0, failed 0, account errors 1"},
        {"pop-login:in-use", true, false, "stored 1, vanished 0, skipped 0, failed 0, account errors 0"},
        {"pop-login:sys-temp", true, false, "stored 1, vanished 0, skipped 0, failed 0, account errors 0"},
        {"imap-login:unavailable", false, false, "stored 15, vanished 0, skipped 0, failed 0, account errors 0"},
    };
    int id = 60;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.scenario);
        ++id;
        mt::test::HostileServer server(QString::fromLatin1(c.scenario));
        ASSERT_TRUE(server.ok()) << server.error().toStdString();
        const QString address = QStringLiteral("case%1@example.com").arg(id);
        addAccount(id, c.pop, server.port(), address, QStringLiteral("userpw"), false, true);
        if (c.refused && !c.pop) {
            const Outcome first = receiveMail({QString::number(id)});
            ASSERT_EQ(first.exitCode, 0) << first.out.toStdString();
            ASSERT_EQ(mt::db::execSql(QStringLiteral("SELECT count(*) AS n FROM emaildirimap WHERE dirpopid = $1"), {id})
                          .toInt(0, QStringLiteral("n")),
                      5);
        }
        if (c.refused)
            mt::db::execSql(QStringLiteral(R"(UPDATE emailuser SET "PassWord" = $2 WHERE "Userid" = $1)"),
                            {id, EncryptStr(QStringLiteral("wrong"))});
        const int before = server.logins();
        const Outcome o = receiveMail({QString::number(id)});
        EXPECT_EQ(o.exitCode, c.refused ? 1 : 0) << o.out.toStdString();
        EXPECT_TRUE(o.out.contains(QString::fromUtf8(c.summary))) << o.out.toStdString();
        if (c.refused) {
            EXPECT_EQ(server.logins() - before, 1) << server.received().toStdString();
            EXPECT_TRUE(o.statuses.contains(QStringLiteral("接收失败 ") + address + QStringLiteral("：密码被拒绝")))
                << o.statuses.toStdString();
        } else {
            // The first refused, the next taken (and the message jobs' own).
            EXPECT_GE(server.logins() - before, 2);
        }
        mt::db::execSql(QStringLiteral(R"(UPDATE emailuser SET "IsUse" = 1 WHERE "Userid" = $1)"), {id});
    }
}
