// The login check of the add-mailbox wizard against Dovecot (POP3 and IMAP; plain,
// STARTTLS, implicit TLS) and the SMTP peer with AUTH, and the certificate a user accepted
// for one account and server, honoured by the check, reception and sending alike.
#include "Public/accounts/MailServers.h"
#include "Public/accounts/uDesStr.h"
#include "Public/core/uQvunit.h"
#include "platform/mail/SmtpClient.h"
#include "platform/mail/TlsPolicy.h"
#include "plugins/prefs/AccountCheck.h"
#include "tests/prefs/PrefsTestUtil.h"
#include "tests/support/Peers.h"
#include "tests/support/TestFiles.h"

#include <QFile>
#include <QSslCertificate>
#include <QTcpServer>
#include <QTemporaryDir>
#include <thread>
#include <gtest/gtest.h>
#include <unistd.h>

using mt::test::DovecotPeer;
using mt::test::SmtpPeer;

namespace {

const QString User = QStringLiteral("alice@example.test");
const QString Password = QStringLiteral("pw 20");

SmtpPeer::Options SmtpWithAuth()
{
    SmtpPeer::Options o;
    o.mode = SmtpPeer::Mode::StartTls;
    o.auth = {User + QLatin1Char(':') + Password, QStringLiteral("bob@example.test:bob pw")};
    return o;
}

QString FingerprintOf(const QString &certFile)
{
    return mt::mail::certificateFingerprint(QSslCertificate::fromPath(certFile).value(0));
}

struct Check : ::testing::Test
{
    QTemporaryDir program;
    DovecotPeer dovecot;
    SmtpPeer smtp{SmtpWithAuth()};

    void SetUp() override
    {
        ASSERT_TRUE(dovecot.ok()) << dovecot.error().toStdString();
        ASSERT_TRUE(smtp.ok()) << smtp.error().toStdString();
        dovecot.addUser(QStringLiteral("alice"), Password);
        SetExePathForTesting(program.path());
        trustOnly({dovecot.caFile(), smtp.caFile()});
    }
    void TearDown() override { SetExePathForTesting({}); }

    void trustOnly(const QStringList &caFiles) { prefstest::TrustOnly(program.path(), caFiles); }

    AccountEntries Entries(bool imap, const QString &host, quint16 port, bool tls) const
    {
        AccountEntries e;
        e.imap = imap;
        e.user = User;
        e.password = Password;
        e.recvHost = host;
        e.recvPort = QString::number(port);
        e.recvTls = tls;
        e.smtpHost = smtp.host();
        e.smtpPort = QString::number(smtp.port());
        e.smtpTls = true;
        return e;
    }
};

} // namespace

TEST_F(Check, RightPasswordPassesOnEveryTransport)
{
    // Implicit TLS is what the TLS box means on the standard ports 993 and 995, which only
    // root may open; a second Dovecot takes them on an address of its own.
    std::unique_ptr<DovecotPeer> standard;
    if (::geteuid() == 0) {
        standard = std::make_unique<DovecotPeer>(DovecotPeer::Options{QStringLiteral("127.0.0.41"), 993, 995});
        ASSERT_TRUE(standard->ok()) << standard->error().toStdString();
        standard->addUser(QStringLiteral("alice"), Password);
        trustOnly({dovecot.caFile(), smtp.caFile(), standard->caFile()});
    }
    struct Row { const char *what; bool imap; QString host; quint16 port; bool tls; };
    std::vector<Row> rows = {
        {"POP3 plain", false, dovecot.host(), dovecot.popPort(), false},
        {"POP3 STARTTLS", false, dovecot.host(), dovecot.popPort(), true},
        {"IMAP plain", true, dovecot.host(), dovecot.imapPort(), false},
        {"IMAP STARTTLS", true, dovecot.host(), dovecot.imapPort(), true},
    };
    if (standard) {
        rows.push_back({"POP3 implicit TLS", false, standard->host(), 995, true});
        rows.push_back({"IMAP implicit TLS", true, standard->host(), 993, true});
    }
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        AccountCheck check;
        QList<int> tries;
        const CheckResult r = check.Run(Entries(row.imap, row.host, row.port, row.tls), [&](int ms) { tries << ms; });
        EXPECT_TRUE(r.ok()) << r.text.toStdString();
        EXPECT_EQ(tries, QList<int>({5000}));
    }
    // One SMTP login per row, each inside TLS.
    EXPECT_EQ(smtp.authCommands(), QStringList(int(rows.size()), QStringLiteral("tls")));
    if (!standard)
        GTEST_SKIP() << "implicit TLS on 993/995 needs root";
}

TEST_F(Check, FailuresNameTheServerAndARefusedLoginIsTriedOnce)
{
    struct Row
    {
        const char *what;
        bool imap;
        QString password;
        QString recvPort;
        QString smtpPassword;  // "" = the right one
        const char *prefix;
        bool refused;          // a refusal no other try changes: tried no more
        int smtpLogins;        // SMTP logins the tries make
    };
    const Row rows[] = {
        {"POP3 wrong password", false, QStringLiteral("wrong"), QString::number(dovecot.popPort()), {}, "POP错误 -- ", true, 0},
        {"IMAP wrong password", true, QStringLiteral("wrong"), QString::number(dovecot.imapPort()), {}, "Imap错误 -- ", true, 0},
        {"port not a number", false, Password, QStringLiteral("1l0"), {}, "POP错误 -- ", false, 0},
        {"SMTP wrong password", false, Password, QString::number(dovecot.popPort()), QStringLiteral("bob@example.test"), "Smtp错误 -- ",
         true, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const int sessionsBefore = smtp.sessions();
        const int loginsBefore = int(smtp.authCommands().size());
        AccountEntries e = Entries(row.imap, dovecot.host(), 0, false);
        e.password = row.password;
        e.recvPort = row.recvPort;
        if (!row.smtpPassword.isEmpty()) {
            // bob's SMTP login with alice's receiving password: the receiving side passes,
            // the sending side refuses.
            e.user = row.smtpPassword;
            dovecot.addUser(QStringLiteral("bob"), Password);
        }
        AccountCheck check;
        QList<int> tries;
        const CheckResult r = check.Run(e, [&](int ms) { tries << ms; });
        EXPECT_FALSE(r.ok());
        EXPECT_TRUE(r.text.startsWith(QString::fromUtf8(row.prefix))) << r.text.toStdString();
        EXPECT_GT(r.text.size(), QString::fromUtf8(row.prefix).size());
        // A refused password tried again only brings a server's lock on the account nearer.
        // Once refused, no try follows (an earlier one may have run out of time: Dovecot
        // slows down the answers to an address that failed a login before).
        EXPECT_EQ(r.permanent, row.refused);
        if (row.refused)
            EXPECT_LT(tries.size(), 3);
        else
            EXPECT_EQ(tries, QList<int>({5000, 8000, 10000}));
        EXPECT_TRUE(r.certFingerprint.isEmpty());
        // A receiving failure never reaches the SMTP server.
        EXPECT_EQ(int(smtp.authCommands().size()) - loginsBefore, row.smtpLogins);
        if (row.smtpLogins == 0) {
            EXPECT_EQ(smtp.sessions(), sessionsBefore);
        }
    }
}

// Logins counted at the server: a refusal is met once, a server that cannot take the login
// just now is tried again and the check passes.
TEST_F(Check, OnlyAPassingRefusalOfTheLoginIsTriedAgain)
{
    struct Row
    {
        const char *scenario;
        const char *side;  // "pop", "imap" or "smtp": the side the scenario's server takes
        bool passes;
        int logins;        // at that server
    };
    const Row rows[] = {
        {"pop-login:auth", "pop", false, 1},
        {"imap-login:authenticationfailed", "imap", false, 1},
        {"smtp-login:535", "smtp", false, 1},
        {"pop-login:in-use", "pop", true, 2},
        {"pop-login:sys-temp", "pop", true, 2},
        {"imap-login:unavailable", "imap", true, 2},
        {"smtp-login:454", "smtp", true, 2},
    };
    mt::test::HostileServer sending(QStringLiteral("smtp-login:535"));
    ASSERT_TRUE(sending.ok()) << sending.error().toStdString();
    // Before Dovecot's first login: it reads its users once a second at most.
    dovecot.addUser(QStringLiteral("carol"), QStringLiteral("userpw"));
    dovecot.addUser(QStringLiteral("dave"), QStringLiteral("wrong"));
    for (const Row &row : rows) {
        SCOPED_TRACE(row.scenario);
        mt::test::HostileServer server(QString::fromLatin1(row.scenario));
        ASSERT_TRUE(server.ok()) << server.error().toStdString();
        const QString side = QString::fromLatin1(row.side);
        // The test servers speak plain text only; Dovecot takes the other side.
        AccountEntries e = Entries(side == QLatin1String("imap"), dovecot.host(), dovecot.popPort(), false);
        e.plainAuth = true;
        e.password = row.passes ? QStringLiteral("userpw") : QStringLiteral("wrong");
        if (side == QLatin1String("smtp")) {
            // Dovecot takes the password, whichever it is.
            e.user = row.passes ? QStringLiteral("carol") : QStringLiteral("dave");
            e.smtpHost = server.host();
            e.smtpPort = QString::number(server.port());
            e.smtpTls = false;
        } else {
            e.recvHost = server.host();
            e.recvPort = QString::number(server.port());
            // An SMTP server that takes the same password.
            e.smtpHost = sending.host();
            e.smtpPort = QString::number(sending.port());
            e.smtpTls = false;
        }
        QList<int> tries;
        const CheckResult r = AccountCheck().Run(e, [&](int ms) { tries << ms; });
        EXPECT_EQ(r.ok(), row.passes) << r.text.toStdString();
        EXPECT_EQ(server.logins(), row.logins) << server.received().toStdString();
        EXPECT_EQ(tries.size(), row.logins);
        if (!row.passes) {
            EXPECT_TRUE(r.summary.contains(QStringLiteral("服务器拒绝了登录"))) << r.summary.toStdString();
        }
    }
}

TEST_F(Check, AcceptedCertificateHonouredByCheckReceptionAndSendingOnly)
{
    // A POP3 server and an SMTP server whose certificates no trusted CA signed.
    auto unknownCa = std::make_unique<DovecotPeer>();
    ASSERT_TRUE(unknownCa->ok()) << unknownCa->error().toStdString();
    unknownCa->addUser(QStringLiteral("alice"), Password);
    unknownCa->addUser(QStringLiteral("bob"), QStringLiteral("bob pw"));
    SmtpPeer unknownSmtp(SmtpWithAuth());
    ASSERT_TRUE(unknownSmtp.ok()) << unknownSmtp.error().toStdString();
    const QString host = unknownCa->host();
    const quint16 popPort = unknownCa->popPort();
    const QString popFp = FingerprintOf(unknownCa->certFile());
    const QString smtpFp = FingerprintOf(unknownSmtp.certFile());
    ASSERT_FALSE(popFp.isEmpty());

    // Refused, with the certificate's fingerprint for the user to judge, after one try.
    AccountEntries e = Entries(false, host, popPort, true);
    QList<int> tries;
    CheckResult r = AccountCheck().Run(e, [&](int ms) { tries << ms; });
    EXPECT_TRUE(r.text.startsWith(QStringLiteral("POP错误 -- "))) << r.text.toStdString();
    EXPECT_TRUE(r.text.contains(popFp)) << r.text.toStdString();
    EXPECT_EQ(r.certServer, host);
    EXPECT_EQ(r.certPort, popPort);
    EXPECT_EQ(r.certFingerprint, popFp);
    EXPECT_EQ(tries, QList<int>({5000}));

    // Accepted for alice and this server: the check passes; the file holds no secret.
    ASSERT_TRUE(mt::mail::trustCertificate(User, r.certServer, r.certPort, r.certFingerprint));
    r = AccountCheck().Run(e);
    EXPECT_TRUE(r.ok()) << r.text.toStdString();
    const QByteArray stored = mt::test::readFile(TrustedCertsFile());
    EXPECT_TRUE(stored.contains(popFp.toLatin1()));
    EXPECT_FALSE(stored.contains(Password.toUtf8()));
    EXPECT_EQ(QFile::permissions(TrustedCertsFile()) & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

    // Reception takes it too, for alice only.
    auto account = [&](const QString &address, const QString &pw) {
        MailServer s;
        s.ID = s.UID = QStringLiteral("7");
        s.EmailAddr = address;
        s.Password = EncryptStr(pw);
        s.PopAdd = host;
        s.PopSSL = QStringLiteral("1");
        s.PopSSLPort = QString::number(popPort);
        s.SmtpAdd = unknownSmtp.host();
        s.SmtpSSL = QStringLiteral("1");
        s.SmtpSSLPort = QString::number(unknownSmtp.port());
        return s;
    };
    {
        mt::mail::Pop3Client pop;
        SetPop(pop, account(User, Password));
        QString error;
        EXPECT_TRUE(OpenPOPServer(pop, 0, &error)) << error.toStdString();
        mt::mail::Pop3Client other;
        SetPop(other, account(QStringLiteral("bob@example.test"), QStringLiteral("bob pw")));
        EXPECT_FALSE(OpenPOPServer(other, 0, &error));
        EXPECT_TRUE(error.contains(popFp)) << error.toStdString();
    }

    // Sending: refused until accepted, then the mail goes out.
    e = Entries(false, dovecot.host(), dovecot.popPort(), false);
    e.smtpHost = unknownSmtp.host();
    e.smtpPort = QString::number(unknownSmtp.port());
    r = AccountCheck().Run(e);
    EXPECT_TRUE(r.text.startsWith(QStringLiteral("Smtp错误 -- "))) << r.text.toStdString();
    EXPECT_EQ(r.certFingerprint, smtpFp);
    EXPECT_TRUE(unknownSmtp.authCommands().isEmpty());  // refused at STARTTLS: no password sent
    ASSERT_TRUE(mt::mail::trustCertificate(User, r.certServer, r.certPort, r.certFingerprint));
    {
        mt::mail::SmtpClient client;
        client.setSettings(SmtpSettings(account(User, Password)));
        ASSERT_NO_THROW(client.open());
        client.sendMail(User, {QStringLiteral("to@example.test")}, "Subject: t\r\n\r\nbody\r\n");
        client.close();
        EXPECT_TRUE(unknownSmtp.waitForMessages(1));
    }
    // Accepting the SMTP server's certificate left the POP3 server's as it was.
    EXPECT_EQ(mt::mail::trustedFingerprint(User, host, popPort), popFp);

    // Later the POP3 server shows another certificate: refused again, the accepted one stays.
    unknownCa.reset();
    DovecotPeer replaced(DovecotPeer::Options{host, 0, 0, popPort});
    ASSERT_TRUE(replaced.ok()) << replaced.error().toStdString();
    replaced.addUser(QStringLiteral("alice"), Password);
    const QString newFp = FingerprintOf(replaced.certFile());
    ASSERT_NE(newFp, popFp);
    mt::mail::Pop3Client pop;
    SetPop(pop, account(User, Password));
    QString error;
    EXPECT_FALSE(OpenPOPServer(pop, 0, &error));
    EXPECT_TRUE(error.contains(newFp)) << error.toStdString();
    EXPECT_EQ(mt::mail::refusedFingerprint(User, host, popPort), newFp);
    EXPECT_EQ(mt::mail::trustedFingerprint(User, host, popPort), popFp);
    r = AccountCheck().Run(Entries(false, host, popPort, true));
    EXPECT_EQ(r.certFingerprint, newFp);
}

TEST_F(Check, CancelEndsTheTriesAtOnce)
{
    // A server that takes the connection (the kernel does, without accept()) and never
    // greets: only the time-out or a cancel ends the wait.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    AccountCheck check;
    AccountEntries e = Entries(false, QStringLiteral("127.0.0.1"), silent.serverPort(), false);
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        check.cancel();
    });
    QList<int> tries;
    const CheckResult r = check.Run(e, [&](int timeoutMs) { tries << timeoutMs; });
    stopper.join();
    EXPECT_TRUE(r.cancelled);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(tries, QList<int>{AccountCheck::TryTimeouts[0]}) << "the cancel ended the first try; no second one";
}

TEST_F(Check, FailureSaysWhatFailedInChinese)
{
    // What the wizard shows for each cause a user meets, from real servers.
    DovecotPeer noTls(DovecotPeer::Options{.tls = DovecotPeer::Options::Tls::None});
    DovecotPeer untrusted;
    ASSERT_TRUE(noTls.ok()) << noTls.error().toStdString();
    ASSERT_TRUE(untrusted.ok()) << untrusted.error().toStdString();
    for (DovecotPeer *d : {&noTls, &untrusted})
        d->addUser(QStringLiteral("alice"), Password);
    QTcpServer silent;  // takes the connection and never greets
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));

    struct Row
    {
        const char *what;
        QString host;
        QString port;
        bool tls;
        QString password;
        const char *says;
        const char *detail;  // in the error list's text too ("" none)
    };
    const Row rows[] = {
        {"password refused", dovecot.host(), QString::number(dovecot.popPort()), false, QStringLiteral("wrong"),
         "服务器拒绝了登录", "服务器应答：-ERR"},
        // The box is on the page the check runs from: the text sends the user there.
        {"no TLS offered", noTls.host(), QString::number(noTls.popPort()), false, Password, "不提供加密连接",
         "请勾选本页的“允许不加密发送密码”"},
        {"certificate", untrusted.host(), QString::number(untrusted.popsPort()), true, Password, "证书无法验证",
         "SHA-256指纹"},
        {"time-out", QStringLiteral("127.0.0.1"), QString::number(silent.serverPort()), false, Password, "超时", ""},
        {"port above 65535", dovecot.host(), QStringLiteral("70000"), false, Password, "端口必须在1到65535之间", ""},
        {"port 0", dovecot.host(), QStringLiteral("0"), false, Password, "端口必须在1到65535之间", ""},
        {"unknown host", QStringLiteral("nosuch.invalid"), QStringLiteral("110"), false, Password, "找不到服务器", ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        AccountEntries e = Entries(false, row.host, 0, row.tls);
        e.recvPort = row.port;
        e.password = row.password;
        // The first try's time-out: Dovecot answers a wrong password only after its delay.
        const CheckResult r = AccountCheck().GetChkMailServer(e, AccountCheck::TryTimeouts[0]);
        EXPECT_FALSE(r.ok());
        EXPECT_TRUE(r.summary.startsWith(QStringLiteral("POP错误 -- "))) << r.summary.toStdString();
        EXPECT_TRUE(r.summary.contains(QString::fromUtf8(row.says))) << r.summary.toStdString();
        EXPECT_TRUE(r.text.startsWith(r.summary)) << r.text.toStdString();
        EXPECT_TRUE(r.text.contains(QString::fromUtf8(row.detail))) << r.text.toStdString();
        EXPECT_EQ(r.noTls, QString::fromUtf8(row.what) == QLatin1String("no TLS offered"));
        EXPECT_FALSE(r.text.contains(QStringLiteral("在邮箱账号设置中"))) << r.text.toStdString();
    }
    EXPECT_TRUE(smtp.authCommands().isEmpty()) << "a receiving failure never reaches the SMTP server";

    // Without TLS the check ends after one try; allowed, it logs in.
    AccountEntries e = Entries(false, noTls.host(), noTls.popPort(), false);
    QList<int> tries;
    EXPECT_TRUE(AccountCheck().Run(e, [&](int ms) { tries << ms; }).noTls);
    EXPECT_EQ(tries, QList<int>({5000}));
    e.plainAuth = true;
    const CheckResult allowed = AccountCheck().Run(e);
    EXPECT_TRUE(allowed.ok()) << allowed.text.toStdString();
}
