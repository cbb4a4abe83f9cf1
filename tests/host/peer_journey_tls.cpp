// A new user's first mailbox in the real Host, with the wizard's defaults: an unknown
// domain, page 2 as it comes (SSL boxes unticked, ports 110 and 25), the servers typed in.
// Servers that offer STARTTLS get the password only inside TLS; a server that offers no
// TLS is refused with the reason until the user allows the plain-text login; a ticked box
// on an implicit-TLS port that is not a standard one works, and so does a ticked box on a
// server that greets in plain text first (it is taken through STARTTLS).
#include "tests/support/HostRun.h"
#include "tests/support/Paths.h"
#include "tests/support/Peers.h"
#include "tests/support/ProgramFolder.h"
#include "tests/support/TestDb.h"
#include "tests/support/TestFiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <functional>
#include <gtest/gtest.h>

using mt::test::DnsPeer;
using mt::test::DovecotPeer;
using mt::test::HostRun;
using mt::test::ProgramFolder;
using mt::test::SmtpPeer;
using mt::test::TestDb;

namespace {

const QString Address = QStringLiteral("alice@unknown-corp.test");
const QString Password = QStringLiteral("pw 48");
constexpr int Mails = 3;
const QString Wizard = QStringLiteral("TFUserAdd");

QByteArray Message(int n)
{
    return "From: wang@example.com\r\nTo: " + Address.toUtf8() + "\r\nSubject: tls " + QByteArray::number(n)
           + "\r\nMessage-ID: <tls" + QByteArray::number(n) + "@example.com>\r\nDate: "
           + QDateTime::currentDateTimeUtc().toString(Qt::RFC2822Date).toLatin1() + "\r\n\r\nbody " + QByteArray::number(n)
           + "\r\n";
}

SmtpPeer::Options Smtp(SmtpPeer::Mode mode)
{
    SmtpPeer::Options o;
    o.mode = mode;
    o.auth = {Address + QLatin1Char(':') + Password};
    o.authOnlyInTls = mode == SmtpPeer::Mode::StartTls;
    return o;
}

// The Dovecot log's login lines of one protocol, once it has at least n of them.
QStringList Logins(const DovecotPeer &d, const QString &protocol, int n)
{
    mt::test::pumpUntil([&] { return d.logins(protocol, QStringLiteral("alice")).size() >= n; }, 30000);
    return d.logins(protocol, QStringLiteral("alice"));
}

// Every login of the protocol (at least the check's and reception's) made inside TLS.
void ExpectLoginsInTls(const DovecotPeer &d, const QString &protocol)
{
    const QStringList logins = Logins(d, protocol, 2);
    EXPECT_GE(logins.size(), 2) << d.log().toStdString();
    for (const QString &l : logins)
        EXPECT_TRUE(l.contains(QStringLiteral(", TLS"))) << l.toStdString();
}

struct JourneyTls : ::testing::Test
{
    TestDb db;
    DnsPeer dns{DnsPeer::Options{}};
    ProgramFolder pf;
    HostRun host{pf};
    QJsonObject last;

    // The peers up, alice's mailbox holding the mails.
    static void Serve(DovecotPeer &dovecot, const SmtpPeer &smtp)
    {
        ASSERT_TRUE(dovecot.ok()) << dovecot.error().toStdString();
        ASSERT_TRUE(smtp.ok()) << smtp.error().toStdString();
        dovecot.addUser(QStringLiteral("alice"), Password);
        for (int n = 1; n <= Mails; ++n)
            dovecot.addMessage(QStringLiteral("alice"), Message(n));
    }
    // The window's picture kept among the build's test artefacts.
    static void KeepShot(const QString &shot, const QString &name)
    {
        const QString artefacts = QStringLiteral(MT_BUILD_DIR) + QStringLiteral("/tests/artifacts");
        QDir().mkpath(artefacts);
        QFile::remove(artefacts + QLatin1Char('/') + name);
        EXPECT_TRUE(QFile::copy(shot, artefacts + QLatin1Char('/') + name));
    }
    // Program folder, settings and a first start with the wizard open over the window.
    void Start(const QStringList &caFiles, const QString &shot = {})
    {
        ASSERT_TRUE(dns.ok()) << dns.error().toStdString();
        ASSERT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM emailuser")), QStringLiteral("0"));
        QByteArray pem;
        for (const QString &f : caFiles)
            pem += mt::test::readFile(f);
        ASSERT_TRUE(mt::test::writeFile(pf.file(QStringLiteral("test-ca.pem")), pem));
        // The resolver knows nothing of the domain: no MX, no guessed host.
        ASSERT_TRUE(mt::test::writeFile(pf.file(QStringLiteral("Option/Mail.ini")),
                                        QStringLiteral("[AddMailbox]\r\nResolvers=%1\r\n[Reception]\r\nResolvers=%1\r\n"
                                                       "[TLS]\r\nCAFile=%2\r\n")
                                            .arg(dns.resolver(), pf.file(QStringLiteral("test-ca.pem")))
                                            .toUtf8()));
        ASSERT_TRUE(host.install());
        QStringList args;
        if (!shot.isEmpty())
            args << QStringLiteral("--screenshot") << shot;
        ASSERT_TRUE(host.start(args));
        ASSERT_TRUE(WaitState([](const QJsonObject &s) { return Dialog(s, Wizard)[QStringLiteral("modal")].toBool(); }, 30000))
            << Dump();
        Tell(QStringLiteral("type EdtEmail ") + Address);
        Tell(QStringLiteral("type EdtPassword ") + Password);
        Tell(QStringLiteral("press BtnOK"));
        // Detection found nothing: page 2 with the defaults.
        ASSERT_TRUE(WaitState([](const QJsonObject &s) {
            return Dialog(s, Wizard)[QStringLiteral("fields")].toObject().contains(QStringLiteral("EdtpopPort"));
        }, 30000)) << Dump();
        const QJsonObject page2 = Dialog(last, Wizard);
        const QJsonObject fields = page2[QStringLiteral("fields")].toObject();
        EXPECT_EQ(fields[QStringLiteral("EdtPOP")].toString(), QString());
        EXPECT_EQ(fields[QStringLiteral("EdtpopPort")].toString(), QStringLiteral("110"));
        EXPECT_EQ(fields[QStringLiteral("EdtSmtpPort")].toString(), QStringLiteral("25"));
        const QJsonObject checks = page2[QStringLiteral("checks")].toObject();
        EXPECT_FALSE(checks[QStringLiteral("chkPopSSL")].toBool());
        EXPECT_FALSE(checks[QStringLiteral("chkSmtpSSL")].toBool());
        EXPECT_FALSE(checks[QStringLiteral("chkPlainAuth")].toBool());
        EXPECT_TRUE(checks.contains(QStringLiteral("chkPlainAuth")));
    }
    void TypeServers(const QString &recvHost, quint16 recvPort, const SmtpPeer &smtp)
    {
        Tell(QStringLiteral("type EdtPOP ") + recvHost);
        Tell(QStringLiteral("type EdtpopPort %1").arg(recvPort));
        Tell(QStringLiteral("type EdtSmtp ") + smtp.host());
        Tell(QStringLiteral("type EdtSmtpPort %1").arg(smtp.port()));
    }
    // Presses 确定 on page 2 and waits until the wizard closed.
    void Finish()
    {
        Tell(QStringLiteral("press Button2"));
        ASSERT_TRUE(WaitState([](const QJsonObject &s) { return Dialog(s, Wizard).isEmpty(); }, 90000)) << Dump();
    }
    QString Column(const QString &column)
    {
        return db.scalar(QStringLiteral("SELECT \"%1\" FROM emailuser WHERE \"EmailAddr\" = '%2' AND \"Status\" = 0").arg(column, Address));
    }
    // Waits until reception stored every mail of the account.
    bool WaitReceived()
    {
        QString sum = QStringLiteral("SELECT 0");
        for (int d = 0; d < 10; ++d)
            sum += QStringLiteral(" + (SELECT count(*) FROM mail%1)").arg(d);
        return mt::test::waitFor([&] { return db.scalar(sum) == QString::number(Mails); }, 90000);
    }
    void Close()
    {
        Tell(QStringLiteral("close"));
        ASSERT_TRUE(host.process().waitForFinished(mt::test::scaledMs(20000)));
    }

    bool WaitState(const std::function<bool(const QJsonObject &)> &cond, int ms)
    {
        const bool ok = host.waitState(cond, ms);
        last = host.last();
        return ok;
    }
    void Tell(const QString &line) { host.tell(line); }
    std::string Dump() const { return QJsonDocument(last).toJson().toStdString(); }
    static QJsonObject Dialog(const QJsonObject &s, const QString &name)
    {
        for (const auto &d : s[QStringLiteral("dialogs")].toArray())
            if (d[QStringLiteral("name")].toString() == name)
                return d.toObject();
        return {};
    }
};

} // namespace

TEST_F(JourneyTls, DefaultsAgainstStartTlsServersSendThePasswordOnlyInsideTls)
{
    // Logins only after STARTTLS: on an address of its own, the client's is not the server's.
    DovecotPeer dovecot{DovecotPeer::Options{.address = QStringLiteral("127.0.0.48"), .tls = DovecotPeer::Options::Tls::LoginInTls}};
    SmtpPeer smtp{Smtp(SmtpPeer::Mode::StartTls)};
    Serve(dovecot, smtp);
    if (HasFatalFailure())
        return;

    const QString shot = pf.file(QStringLiteral("host.png"));
    Start({dovecot.caFile(), smtp.caFile()}, shot);
    if (HasFatalFailure())
        return;
    // The wizard is the main window's own and gets the focus: it is in front of it. A loaded
    // machine may hand the focus over a moment after the page shows.
    EXPECT_TRUE(Dialog(last, Wizard)[QStringLiteral("ownedByMain")].toBool()) << Dump();
    EXPECT_TRUE(WaitState([](const QJsonObject &s) { return Dialog(s, Wizard)[QStringLiteral("active")].toBool(); }, 30000))
        << Dump();
    // The picture of the window with the wizard over it, as the state file was written.
    KeepShot(shot, QStringLiteral("wizard_over_main.png"));

    TypeServers(dovecot.host(), dovecot.popPort(), smtp);
    Finish();
    if (HasFatalFailure())
        return;
    EXPECT_EQ(Column(QStringLiteral("Ispop")), QStringLiteral("1"));
    EXPECT_EQ(Column(QStringLiteral("Popssl")), QStringLiteral("0"));
    EXPECT_EQ(Column(QStringLiteral("Smtpssl")), QStringLiteral("0"));
    EXPECT_EQ(Column(QStringLiteral("PlainAuth")), QStringLiteral("0"));
    EXPECT_EQ(smtp.authCommands(), QStringList({QStringLiteral("tls")}));

    // Received, every POP3 login (the check's and reception's) inside TLS, none tried before it.
    ASSERT_TRUE(WaitReceived()) << Dump();
    ExpectLoginsInTls(dovecot, QStringLiteral("pop3"));
    EXPECT_FALSE(dovecot.log().contains(QStringLiteral("Plaintext authentication disallowed"))) << dovecot.log().toStdString();
    Close();
}

TEST_F(JourneyTls, ServerWithoutTlsIsRefusedWithTheReasonUntilPlainLoginIsAllowed)
{
    DovecotPeer dovecot{DovecotPeer::Options{.tls = DovecotPeer::Options::Tls::None}};
    SmtpPeer smtp{Smtp(SmtpPeer::Mode::Plain)};
    Serve(dovecot, smtp);
    if (HasFatalFailure())
        return;
    const QString shot = pf.file(QStringLiteral("host.png"));
    Start({}, shot);
    if (HasFatalFailure())
        return;
    TypeServers(dovecot.host(), dovecot.popPort(), smtp);
    Tell(QStringLiteral("press Button2"));
    // Refused after one try, saying why and what to do, in Chinese; no password went out.
    ASSERT_TRUE(WaitState([](const QJsonObject &s) {
        return Dialog(s, Wizard)[QStringLiteral("labels")][QStringLiteral("LabError")].isString();
    }, 60000)) << Dump();
    const QString line = Dialog(last, Wizard)[QStringLiteral("labels")][QStringLiteral("LabCheck")].toString();
    EXPECT_TRUE(line.startsWith(QStringLiteral("POP错误 -- "))) << line.toStdString();
    EXPECT_TRUE(line.contains(QStringLiteral("不提供加密连接"))) << line.toStdString();
    EXPECT_TRUE(line.contains(QStringLiteral("允许不加密发送密码"))) << line.toStdString();
    EXPECT_TRUE(dovecot.logins(QStringLiteral("pop3"), QStringLiteral("alice")).isEmpty()) << dovecot.log().toStdString();
    EXPECT_FALSE(dovecot.log().contains(QStringLiteral("auth failed"))) << dovecot.log().toStdString();
    EXPECT_TRUE(smtp.authCommands().isEmpty());
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM emailuser")), QStringLiteral("0"));
    KeepShot(shot, QStringLiteral("wizard_no_tls.png"));

    // Allowed by the user: the account keeps that choice, and reception logs in.
    Tell(QStringLiteral("press chkPlainAuth"));
    Finish();
    if (HasFatalFailure())
        return;
    EXPECT_EQ(Column(QStringLiteral("PlainAuth")), QStringLiteral("1"));
    EXPECT_EQ(smtp.authCommands(), QStringList({QStringLiteral("plain")}));
    ASSERT_TRUE(WaitReceived()) << Dump();
    EXPECT_GE(Logins(dovecot, QStringLiteral("pop3"), 2).size(), 2) << dovecot.log().toStdString();
    Close();
}

TEST_F(JourneyTls, TickedBoxSpeaksTlsAtOnceOnAnyPortAndTakesStartTlsFromAPlainServer)
{
    // IMAP with implicit TLS on a port of its own; SMTP that greets in plain text (as on 587).
    DovecotPeer dovecot;
    SmtpPeer smtp{Smtp(SmtpPeer::Mode::StartTls)};
    Serve(dovecot, smtp);
    if (HasFatalFailure())
        return;
    Start({dovecot.caFile(), smtp.caFile()});
    if (HasFatalFailure())
        return;
    Tell(QStringLiteral("choose EmailTypeBox IMAP"));
    Tell(QStringLiteral("press chkPopSSL"));
    Tell(QStringLiteral("press chkSmtpSSL"));
    // The boxes put their standard ports in; the user's ports are typed after that.
    ASSERT_TRUE(WaitState([&](const QJsonObject &s) {
        const QJsonObject d = Dialog(s, Wizard);
        return d[QStringLiteral("checks")][QStringLiteral("chkPopSSL")].toBool() && d[QStringLiteral("checks")][QStringLiteral("chkSmtpSSL")].toBool();
    }, 20000)) << Dump();
    EXPECT_EQ(Dialog(last, Wizard)[QStringLiteral("fields")][QStringLiteral("EdtpopPort")].toString(), QStringLiteral("993"));
    TypeServers(dovecot.host(), dovecot.imapsPort(), smtp);
    Finish();
    if (HasFatalFailure())
        return;
    EXPECT_EQ(Column(QStringLiteral("Ispop")), QStringLiteral("0"));
    EXPECT_EQ(Column(QStringLiteral("Imapssl")), QStringLiteral("1"));
    EXPECT_EQ(Column(QStringLiteral("ImapsslPort")), QString::number(dovecot.imapsPort()));
    EXPECT_EQ(Column(QStringLiteral("Smtpssl")), QStringLiteral("1"));
    EXPECT_EQ(smtp.authCommands(), QStringList({QStringLiteral("tls")}));
    ASSERT_TRUE(WaitReceived()) << Dump();
    ExpectLoginsInTls(dovecot, QStringLiteral("imap"));
    Close();
}
