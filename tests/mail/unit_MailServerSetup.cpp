// Client set-up from an account: TLS mode and port rules, the firm's-domain overrides.
#include "Public/accounts/MailServers.h"
#include "Public/accounts/uDesStr.h"
#include "Public/core/uQvunit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace mt::mail;

namespace {

// Tests how an account record becomes client settings. account() builds one record whose POP and
// IMAP sides share one host and one TLS flag, with the password stored through EncryptStr, so the
// setup has to decrypt it. SetPop and Setimap fill a client's settings from that record, and
// SmtpSettings returns SMTP settings for it. The tests check which TLS mode and port each flag
// value picks, how the timeout, size limit and plain-login fields are read, and how a host in the
// domain named in Mail.ini is turned into its address. Tests that read settings first point the
// program directory at a temporary folder with SetExePathForTesting and reset it to empty at the
// end.
MailServer account(const QString &ssl, const QString &host = QStringLiteral("mail.example.test"))
{
    MailServer s;
    s.EmailAddr = QStringLiteral("user@example.test");
    // The password goes in encrypted, so a later plain-text settings().password shows that the
    // setup decrypts it. The non-ASCII part checks that the text survives the round trip.
    s.Password = EncryptStr(QStringLiteral("pw 中文"));
    s.PopAdd = s.ImapAdd = host;
    s.PopSSL = s.ImapSSL = ssl;
    s.PopPort = QStringLiteral("110");
    s.PopSSLPort = QStringLiteral("995");
    // IMAP is given the POP port numbers 110 and 995 too; the firm-domain test relies on this to
    // see 110 turned into 143 and 995 into 993.
    s.ImapPort = QStringLiteral("110");
    s.ImapSSLPort = QStringLiteral("995");
    return s;
}

} // namespace

// Automatic becomes Implicit at every port in the table, whether or not the port is one usually
// used for TLS; every other mode comes back as given, whatever the port.
TEST(MailServerSetup, TickedBoxStartsWithTlsOnEveryPort)
{
    // The first connection; a server that greets in plain text is then taken through STARTTLS.
    const struct { TlsMode mode; int port; TlsMode eff; } table[] = {
        {TlsMode::Automatic, 995, TlsMode::Implicit},     {TlsMode::Automatic, 993, TlsMode::Implicit},
        {TlsMode::Automatic, 465, TlsMode::Implicit},     {TlsMode::Automatic, 110, TlsMode::Implicit},
        {TlsMode::Automatic, 587, TlsMode::Implicit},     {TlsMode::Automatic, 25993, TlsMode::Implicit},
        {TlsMode::None, 995, TlsMode::None},              {TlsMode::Implicit, 25, TlsMode::Implicit},
        {TlsMode::WhenOffered, 995, TlsMode::WhenOffered}, {TlsMode::StartTls, 993, TlsMode::StartTls},
    };
    for (const auto &row : table)
        EXPECT_EQ(effectiveTlsMode(row.mode, row.port), row.eff) << row.port;
}

TEST(MailServerSetup, PortsAndModesFromTheAccount)
{
    // The program directory is an empty temporary folder, so no Mail.ini values apply. Clearing
    // the key text makes encryption and decryption both use DefaultDesKeyText.
    QTemporaryDir prog;
    SetExePathForTesting(prog.path());
    SetDesKeyTextForTesting({});
    // Only the exact string "1" picks Automatic with port 995. "0", "01", a leading space and an
    // empty string all give WhenOffered on port 110.
    const struct { const char *ssl; TlsMode mode; int popPort; } table[] = {
        {"1", TlsMode::Automatic, 995},   {"0", TlsMode::WhenOffered, 110}, {"01", TlsMode::WhenOffered, 110},
        {" 1", TlsMode::WhenOffered, 110}, {"", TlsMode::WhenOffered, 110},
    };
    for (const auto &row : table) {
        Pop3Client pop;
        SetPop(pop, account(QLatin1String(row.ssl)));
        EXPECT_EQ(pop.settings().tls, row.mode) << row.ssl;
        EXPECT_EQ(pop.settings().port, row.popPort) << row.ssl;
        EXPECT_EQ(pop.settings().host, QStringLiteral("mail.example.test"));
        EXPECT_EQ(pop.settings().user, QStringLiteral("user@example.test"));
        EXPECT_EQ(pop.settings().password, QString::fromUtf8("pw 中文"));
        // Batch size and, for IMAP, auto-reconnect are fixed values that the account does not set.
        EXPECT_EQ(pop.settings().batchSize, 16384);
        ImapClient imap;
        Setimap(imap, account(QLatin1String(row.ssl)));
        EXPECT_EQ(imap.settings().tls, row.mode);
        EXPECT_TRUE(imap.settings().autoReconnect);
    }
    // A damaged stored password or port is logged and leaves what was set so far.
    MailServer bad = account(QStringLiteral("1"));
    // "ZZ" is not hex, so decrypting it raises DesStrError. The host is expected to be set and the
    // password empty, so the host must be filled in before the password is decrypted.
    bad.Password = QStringLiteral("ZZ");
    Pop3Client pop;
    SetPop(pop, bad);
    EXPECT_EQ(pop.settings().host, QStringLiteral("mail.example.test"));
    EXPECT_TRUE(pop.settings().password.isEmpty());
    SetExePathForTesting({});
}

TEST(MailServerSetup, LimitsAndPlainTextLoginFromTheAccount)
{
    QTemporaryDir prog;
    // A trailing separator is passed here while the other tests pass none; the Mail.ini written
    // through GetOptionDir must still be the file the setup reads.
    SetExePathForTesting(prog.path() + QLatin1Char('/'));
    SetDesKeyTextForTesting({});
    // An empty or non-numeric timeout gives 60000 ms, and a number counts seconds with surrounding
    // spaces allowed (" 30 " gives 30000). MaxMessageMB gives megabytes shifted into bytes (250
    // gives 250 << 20), and an empty or negative value falls back to 100 << 20. Only "1" allows
    // plain-text login, so "yes" does not.
    const struct { const char *timeout, *maxMb, *plainAuth; int deadlineMs; qint64 maxBytes; bool allowPlain; } table[] = {
        {"", "", "", 60000, 100LL << 20, false},     {"5", "1", "1", 5000, 1LL << 20, true},
        {"x", "-3", "0", 60000, 100LL << 20, false}, {" 30 ", "250", "yes", 30000, 250LL << 20, false},
    };
    for (const auto &row : table) {
        // The limit is rewritten before each row's clients are built, so each row reads its own
        // value.
        WriteIniFile(GetOptionDir() + QStringLiteral("Mail.ini"), QStringLiteral("Reception"), QStringLiteral("MaxMessageMB"),
                     QLatin1String(row.maxMb));
        MailServer a = account(QStringLiteral("0"));
        a.TimeOut = QLatin1String(row.timeout);
        a.PlainAuth = QLatin1String(row.plainAuth);
        a.SmtpPort = QStringLiteral("25");
        Pop3Client pop;
        SetPop(pop, a);
        EXPECT_EQ(pop.settings().deadlineMs, row.deadlineMs) << row.timeout;
        EXPECT_EQ(pop.settings().maxMessageBytes, row.maxBytes) << row.maxMb;
        const ServerSettings smtp = SmtpSettings(a);
        EXPECT_EQ(smtp.deadlineMs, row.deadlineMs) << row.timeout;
        EXPECT_EQ(smtp.allowPlainAuth, row.allowPlain) << row.plainAuth;
        // The account's flag is "0", so SMTP negotiates TLS only when the server offers it.
        EXPECT_EQ(smtp.tls, TlsMode::WhenOffered);
        // The one setting holds for receiving too.
        EXPECT_EQ(pop.settings().allowPlainAuth, row.allowPlain) << row.plainAuth;
        ImapClient imap;
        Setimap(imap, a);
        EXPECT_EQ(imap.settings().allowPlainAuth, row.allowPlain) << row.plainAuth;
    }
    SetExePathForTesting({});
}

TEST(MailServerSetup, FirmServersSpeakImplicitTlsAndAreReachedByAddress)
{
    QTemporaryDir prog;
    SetExePathForTesting(prog.path());
    QDir().mkpath(prog.path() + QStringLiteral("/Option"));
    QFile ini(prog.path() + QStringLiteral("/Option/Mail.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[Server]\r\nFirmMailDomain=localhost\r\n"); // resolves from the hosts file, no DNS traffic
    ini.close();
    // The domain is read back before any client is set up, so a file that cannot be read stops the
    // test here rather than failing the checks below.
    ASSERT_EQ(FirmMailDomain(), QStringLiteral("localhost"));

    ImapClient tls;
    // For other hosts flag "1" leaves Automatic in the settings; a host in the firm domain gets
    // Implicit directly.
    Setimap(tls, account(QStringLiteral("1"), QStringLiteral("localhost")));
    EXPECT_EQ(tls.settings().tls, TlsMode::Implicit);
    EXPECT_EQ(tls.settings().port, 993) << "995 becomes 993 for IMAP";
    EXPECT_EQ(tls.settings().host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(tls.settings().peerName, QStringLiteral("localhost")) << "the certificate is still checked by name";

    ImapClient plain;
    // Flag "0" keeps WhenOffered here, as for other hosts; only the port is mapped.
    Setimap(plain, account(QStringLiteral("0"), QStringLiteral("localhost")));
    EXPECT_EQ(plain.settings().tls, TlsMode::WhenOffered);
    EXPECT_EQ(plain.settings().port, 143) << "110 becomes 143 for IMAP";

    Pop3Client pop;
    SetPop(pop, account(QStringLiteral("1"), QStringLiteral("localhost")));
    EXPECT_EQ(pop.settings().tls, TlsMode::Implicit);
    // POP keeps 995 as given, because the account already holds the POP port.
    EXPECT_EQ(pop.settings().port, 995);
    SetExePathForTesting({});
}
