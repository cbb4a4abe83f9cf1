// The one TLS rule of the POP3, IMAP and SMTP clients, against real servers: unticked
// (WhenOffered) means STARTTLS whenever offered; ticked (Automatic) means TLS at once on
// any port, and STARTTLS from a server that greets in plain text first; without TLS the
// password goes out only when the account allows it, and otherwise never.
#include "Public/accounts/MailServers.h"
#include "Public/accounts/uDesStr.h"
#include "Public/core/uQvunit.h"
#include "platform/mail/ImapClient.h"
#include "platform/mail/Pop3Client.h"
#include "platform/mail/SmtpClient.h"
#include "platform/mail/TlsPolicy.h"
#include "tests/support/Peers.h"
#include "tests/support/TestFiles.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>

using namespace mt::mail;
using mt::test::DovecotPeer;
using mt::test::SmtpPeer;

namespace {

const QString Password = QStringLiteral("pw tls");

// Returns the logins the peer recorded for alice over one protocol; callers take its size before
// an attempt, so only the entries that attempt adds are checked.
QStringList Logins(const DovecotPeer &d, const char *protocol)
{
    return d.logins(QLatin1String(protocol), QStringLiteral("alice"));
}

// Opens and closes a client; the cause of its failure, nullopt when it logged in.
template <class Client>
std::optional<MailCause> Login(const QString &host, quint16 port, TlsMode mode, bool allowPlain, const QString &user)
{
    // Settings are built afresh for each call, so nothing from one row carries into the next, and
    // the timeout goes through the test's scaling helper.
    ServerSettings s;
    s.host = host;
    s.port = port;
    s.tls = mode;
    s.allowPlainAuth = allowPlain;
    s.user = user;
    s.password = Password;
    s.timeoutMs = mt::test::scaledMs(10000);
    // Client is one of the three mail clients, used here only through setSettings, open and close.
    Client c;
    c.setSettings(s);
    // open throws MailError when it fails, and the cause it carries is what each row compares with
    // its expected fails value; a client that threw is returned from without calling close.
    try {
        c.open();
    } catch (const MailError &e) {
        return e.cause();
    }
    c.close();
    return std::nullopt;
}

// Both peers are members, so each test gets its own pair; SetUp stops the test at once if either
// failed to start.
struct TlsRule : ::testing::Test
{
    // Logins only after STARTTLS (an address of its own: a client on the server's own
    // address would count as secure); and one without any TLS.
    DovecotPeer tlsServer{DovecotPeer::Options{.address = QStringLiteral("127.0.0.49"), .tls = DovecotPeer::Options::Tls::LoginInTls}};
    // Uses the default address and offers no TLS; only the NoTls rows and the reception test
    // connect to it.
    DovecotPeer plainServer{DovecotPeer::Options{.tls = DovecotPeer::Options::Tls::None}};

    void SetUp() override
    {
        ASSERT_TRUE(tlsServer.ok()) << tlsServer.error().toStdString();
        ASSERT_TRUE(plainServer.ok()) << plainServer.error().toStdString();
        // The same user and password on both servers, so which server a row reaches decides the
        // outcome, not the account.
        for (DovecotPeer *d : {&tlsServer, &plainServer})
            d->addUser(QStringLiteral("alice"), Password);
        // Lets the clients accept the certificate of tlsServer; TearDown clears it so later tests
        // start without the extra CA.
        setExtraCaFile(tlsServer.caFile());
    }
    void TearDown() override { setExtraCaFile({}); }
};

} // namespace

TEST_F(TlsRule, Pop3AndImap)
{
    // TlsPlainPort is a plain-text greeting that offers STARTTLS, TlsImplicitPort is TLS from the
    // first byte, and NoTls picks plainServer.
    enum Server { TlsPlainPort, TlsImplicitPort, NoTls };
    struct Row
    {
        const char *what;
        Server server;
        TlsMode mode;
        bool allowPlain;
        // nullopt when the login must succeed; otherwise the cause the client must report.
        std::optional<MailCause> fails;
        bool inTls;  // the login was made inside TLS
    };
    const Row rows[] = {
        {"unticked, STARTTLS offered", TlsPlainPort, TlsMode::WhenOffered, false, std::nullopt, true},
        {"unticked, STARTTLS offered, plain allowed", TlsPlainPort, TlsMode::WhenOffered, true, std::nullopt, true},
        {"unticked, no TLS", NoTls, TlsMode::WhenOffered, false, MailCause::NoTls, false},
        {"unticked, no TLS, plain allowed", NoTls, TlsMode::WhenOffered, true, std::nullopt, false},
        {"ticked, implicit TLS on its own port", TlsImplicitPort, TlsMode::Automatic, false, std::nullopt, true},
        {"ticked, plain-text greeting", TlsPlainPort, TlsMode::Automatic, false, std::nullopt, true},
        {"ticked, no TLS at all", NoTls, TlsMode::Automatic, true, MailCause::NoTls, false},
    };
    // The same seven rows run against both protocols, and only the port choice differs.
    for (const char *protocol : {"pop3", "imap"}) {
        const bool imap = QLatin1String(protocol) == QLatin1String("imap");
        for (const Row &row : rows) {
            SCOPED_TRACE(std::string(protocol) + ": " + row.what);
            DovecotPeer &d = row.server == NoTls ? plainServer : tlsServer;
            // Example: TlsImplicitPort with imap picks imapsPort, while NoTls with pop3 picks
            // popPort on plainServer.
            const quint16 port = row.server == TlsImplicitPort ? (imap ? d.imapsPort() : d.popsPort()) : (imap ? d.imapPort() : d.popPort());
            // Both counts are taken before the attempt, so only logins and refusals caused by this
            // row are compared.
            const qsizetype before = Logins(d, protocol).size();
            const qsizetype refusedBefore = d.log().count(QStringLiteral("auth failed"));
            const std::optional<MailCause> got = imap ? Login<ImapClient>(d.host(), port, row.mode, row.allowPlain, QStringLiteral("alice"))
                                                      : Login<Pop3Client>(d.host(), port, row.mode, row.allowPlain, QStringLiteral("alice"));
            EXPECT_EQ(got, row.fails);
            // Dovecot writes its log through a process of its own: a login the client saw
            // may reach the file a moment later.
            if (!row.fails)
                mt::test::pumpUntil([&] { return Logins(d, protocol).size() > before; }, 30000);
            // Keeps only the logins logged after the count taken before this row.
            const QStringList logins = Logins(d, protocol).mid(before);
            // A failing row must add no login and no new "auth failed" line, which shows the
            // server never received the password.
            if (row.fails) {
                EXPECT_TRUE(logins.isEmpty());
                EXPECT_EQ(d.log().count(QStringLiteral("auth failed")), refusedBefore) << "no password went out";
                continue;
            }
            // A successful row must log exactly one login; on mismatch the whole server log is
            // printed.
            ASSERT_EQ(logins.size(), 1) << d.log().toStdString();
            // The server marks a login made inside TLS with ", TLS", and its presence must match
            // the row's inTls.
            EXPECT_EQ(logins[0].contains(QStringLiteral(", TLS")), row.inTls) << logins[0].toStdString();
        }
    }
    // Over all rows, tlsServer never had to turn away plain-text authentication, so no client
    // tried to log in there before TLS.
    EXPECT_FALSE(tlsServer.log().contains(QStringLiteral("Plaintext authentication disallowed")));
    // A refused password says so.
    EXPECT_EQ(Login<Pop3Client>(tlsServer.host(), tlsServer.popPort(), TlsMode::WhenOffered, false, QStringLiteral("nobody")),
              MailCause::LoginRefused);
    // The unknown user "nobody" must give LoginRefused rather than NoTls, since this port offers
    // STARTTLS.
    EXPECT_EQ(Login<ImapClient>(tlsServer.host(), tlsServer.imapPort(), TlsMode::WhenOffered, false, QStringLiteral("nobody")),
              MailCause::LoginRefused);
}

TEST_F(TlsRule, Smtp)
{
    const QString user = QStringLiteral("alice@example.test");
    // Every peer accepts user with Password; only the STARTTLS peer demands TLS before AUTH.
    auto options = [&](SmtpPeer::Mode mode) {
        SmtpPeer::Options o;
        o.mode = mode;
        o.auth = {user + QLatin1Char(':') + Password};
        o.authOnlyInTls = mode == SmtpPeer::Mode::StartTls;
        return o;
    };
    // Three peers: one greeting in plain text with STARTTLS, one with TLS at once, and one without
    // TLS.
    SmtpPeer startTls(options(SmtpPeer::Mode::StartTls)), implicit(options(SmtpPeer::Mode::Tls)), plain(options(SmtpPeer::Mode::Plain));
    for (SmtpPeer *p : {&startTls, &implicit, &plain})
        ASSERT_TRUE(p->ok()) << p->error().toStdString();
    const struct
    {
        const char *what;
        SmtpPeer *peer;
        TlsMode mode;
        bool allowPlain;
        std::optional<MailCause> fails;
        // Holds "tls" or "plain" as the peer records the AUTH; "" means no AUTH command may reach
        // it.
        const char *auth;  // what the peer saw ("" none)
    } rows[] = {
        {"unticked, STARTTLS offered", &startTls, TlsMode::WhenOffered, false, std::nullopt, "tls"},
        {"ticked, plain-text greeting (587)", &startTls, TlsMode::Automatic, false, std::nullopt, "tls"},
        {"ticked, implicit TLS on its own port", &implicit, TlsMode::Automatic, false, std::nullopt, "tls"},
        {"unticked, no TLS", &plain, TlsMode::WhenOffered, false, MailCause::NoTls, ""},
        {"unticked, no TLS, plain allowed", &plain, TlsMode::WhenOffered, true, std::nullopt, "plain"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        // Each TLS peer has its own CA file, and the one for this row's peer must be trusted
        // before connecting.
        setExtraCaFile(row.peer == &implicit ? implicit.caFile() : startTls.caFile());
        // authCommands keeps growing across rows on the same peer, so only the entries after
        // before are compared.
        const qsizetype before = row.peer->authCommands().size();
        EXPECT_EQ(Login<SmtpClient>(row.peer->host(), row.peer->port(), row.mode, row.allowPlain, user), row.fails);
        const QStringList auth = row.peer->authCommands().mid(before);
        // Example: the "unticked, no TLS" row expects an empty list, proving plain never saw the
        // password.
        EXPECT_EQ(auth, *row.auth ? QStringList{QString::fromLatin1(row.auth)} : QStringList());
    }
    // Trust goes back to the STARTTLS peer's CA, since the last row left it on that of plain.
    setExtraCaFile(startTls.caFile());
    // bob has no account on the peer, so the cause must be LoginRefused.
    EXPECT_EQ(Login<SmtpClient>(startTls.host(), startTls.port(), TlsMode::WhenOffered, false, QStringLiteral("bob@example.test")),
              MailCause::LoginRefused);
}

TEST_F(TlsRule, ReceptionSaysWhyAndWhereToAllowIt)
{
    QTemporaryDir program;
    // Points the program path at a temporary directory for this test; it is cleared again at the
    // end.
    SetExePathForTesting(program.path() + QLatin1Char('/'));
    MailServer account;
    account.EmailAddr = QStringLiteral("alice");
    // The account stores its password encrypted by EncryptStr, not in plain text.
    account.Password = EncryptStr(Password);
    account.PopAdd = plainServer.host();
    // PopSSL is "0" and plainServer offers no TLS, so while PlainAuth is unset the open must fail.
    account.PopSSL = QStringLiteral("0");
    account.PopPort = QString::number(plainServer.popPort());
    Pop3Client refused;
    SetPop(refused, account);
    QString error;
    // The message must name both the missing encryption and the setting that allows plain
    // passwords, and the server must log no login.
    EXPECT_FALSE(OpenPOPServer(refused, 0, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("不提供加密连接"))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("允许不加密发送密码"))) << error.toStdString();
    EXPECT_TRUE(Logins(plainServer, "pop3").isEmpty());
    // Setting PlainAuth to "1" lets the same account log in without TLS.
    account.PlainAuth = QStringLiteral("1");
    Pop3Client allowed;
    SetPop(allowed, account);
    EXPECT_TRUE(OpenPOPServer(allowed, 0, &error)) << error.toStdString();
    allowed.close();
    // Waits for the separately written log, then expects exactly one login.
    mt::test::pumpUntil([&] { return !Logins(plainServer, "pop3").isEmpty(); }, 30000);
    EXPECT_EQ(Logins(plainServer, "pop3").size(), 1);
    SetExePathForTesting({});
}
