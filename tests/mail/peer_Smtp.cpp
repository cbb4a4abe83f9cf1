// SMTP client against the aiosmtpd peer; the MX peer (dnsmasq) answers on loopback.
#include "platform/mail/SmtpClient.h"
#include "tests/support/Peers.h"
#include "tests/support/TimeScale.h"

#include <QTemporaryDir>
#include <QUdpSocket>
#include <gtest/gtest.h>

using namespace mt::mail;
using mt::test::SmtpPeer;

namespace {

// Builds the settings for the local peer. The host is localhost, so TLS rows check the peer's
// certificate against that name. The password holds a space and a plus, and it must reach the
// peer's AUTH check unchanged. The 10 s time-out is scaled for slow machines.
ServerSettings settingsFor(const SmtpPeer &p, TlsMode mode)
{
    ServerSettings s;
    s.host = QStringLiteral("localhost");
    s.port = p.port();
    s.tls = mode;
    s.user = QStringLiteral("sender@example.test");
    s.password = QStringLiteral("s3cret + pw");
    s.timeoutMs = mt::test::scaledMs(10000);
    return s;
}

// Lines that start with a dot, and a lone-dot line in the middle, must come back byte for byte.
// The client stuffs them on the way out, and the transfer must not end at the inner lone dot.
const QByteArray kMessage = "From: sender@example.test\r\nTo: a@example.test\r\nSubject: t\r\n\r\n"
                            ".starts with a dot\r\n..two\r\n.\r\nend\r\n";

} // namespace

TEST(SmtpClient, SendsByteIdenticalOverEachTransport)
{
    // Each row gives the peer's mode, the client's matching TLS mode, and whether the peer should
    // record the session as encrypted.
    const struct { SmtpPeer::Mode peer; TlsMode client; bool tls; } table[] = {
        {SmtpPeer::Mode::Plain, TlsMode::None, false},
        {SmtpPeer::Mode::StartTls, TlsMode::StartTls, true},
        {SmtpPeer::Mode::Tls, TlsMode::Implicit, true},
    };
    for (const auto &row : table) {
        SmtpPeer::Options o;
        o.mode = row.peer;
        o.auth = {QStringLiteral("sender@example.test:s3cret + pw")};
        SmtpPeer peer(o);
        ASSERT_TRUE(peer.ok()) << peer.error().toStdString();
        // The peer's CA is registered before open() so the STARTTLS and implicit-TLS rows can
        // verify its certificate.
        setExtraCaFile(peer.caFile());
        SmtpClient c;
        ServerSettings s = settingsFor(peer, row.client);
        // With the plain row the password goes out in clear only because this flag allows it; the
        // TLS rows keep it false.
        s.allowPlainAuth = !row.tls;  // the plain-text row allows the password without TLS on purpose
        c.setSettings(s);
        ASSERT_NO_THROW(c.open()) << int(row.client);
        // A NOOP answered with 250 shows the session is usable before any mail goes out.
        c.noop();
        EXPECT_EQ(c.lastCode(), 250);
        qint64 lastDone = 0, total = 0;
        // The second recipient appears only in the envelope, not in kMessage's headers, so the
        // peer's RCPT list is what shows it was sent.
        c.sendMail(QStringLiteral("sender@example.test"), {QStringLiteral("a@example.test"), QStringLiteral("bcc@example.test")},
                   kMessage, [&](qint64 d, qint64 t) { lastDone = d; total = t; });
        // The last progress report must show the whole message done.
        EXPECT_EQ(lastDone, total);
        c.close();
        ASSERT_TRUE(peer.waitForMessages(1));
        const SmtpPeer::Message m = peer.messages().first();
        // Equality with kMessage proves the stuffed dots were undone by the peer and nothing was
        // added or cut.
        EXPECT_EQ(m.data, kMessage);
        EXPECT_EQ(m.mailFrom, QStringLiteral("sender@example.test"));
        EXPECT_EQ(m.rcptTos, (QStringList{QStringLiteral("a@example.test"), QStringLiteral("bcc@example.test")}));
        EXPECT_EQ(m.authLogin, QStringLiteral("sender@example.test"));
        EXPECT_EQ(m.tls, row.tls);
    }
}

TEST(SmtpClient, DotStuffingAndLineBreaks)
{
    EXPECT_EQ(SmtpClient::dotStuff("a\r\n.b\r\n"), QByteArray("a\r\n..b\r\n"));
    // A dot at the very start is doubled too, and a message without a final line break gets CR LF
    // appended.
    EXPECT_EQ(SmtpClient::dotStuff(".x"), QByteArray("..x\r\n"));
    EXPECT_EQ(SmtpClient::dotStuff("a\n.\nb"), QByteArray("a\r\n..\r\nb\r\n")) << "bare LF is sent as CRLF";
}

TEST(SmtpClient, RejectedRecipientAndDroppedConnectionAreClearErrors)
{
    SmtpPeer::Options o;
    // The peer answers RCPT for this address with 550.
    o.rejectRcpt = {QStringLiteral("nobody@example.test")};
    SmtpPeer peer(o);
    ASSERT_TRUE(peer.ok()) << peer.error().toStdString();
    SmtpClient c;
    ServerSettings s = settingsFor(peer, TlsMode::None);
    // An empty user means no AUTH is attempted, so this plain session needs no allowPlainAuth.
    s.user.clear();
    c.setSettings(s);
    c.open();
    try {
        c.sendMail(QStringLiteral("sender@example.test"), {QStringLiteral("nobody@example.test")}, kMessage);
        FAIL();
    } catch (const MailError &e) {
        EXPECT_EQ(e.kind(), MailErrorKind::Server);
        // The only recipient was refused, so sendMail raises a Server error carrying the reply
        // code and the server's text.
        EXPECT_EQ(e.code(), 550);
        EXPECT_TRUE(e.text().contains(QLatin1String("Recipient address rejected"))) << e.what();
    }
    // The session was reset and carries the next message.
    c.sendMail(QStringLiteral("sender@example.test"), {QStringLiteral("a@example.test")}, kMessage);
    ASSERT_TRUE(peer.waitForMessages(1));
    EXPECT_EQ(peer.messages().size(), 1);
    // A sender address carrying CR LF and a second command must be refused rather than written to
    // the wire.
    EXPECT_THROW(c.sendMail(QStringLiteral("x@y>\r\nRSET"), {QStringLiteral("a@example.test")}, kMessage), MailError);

    SmtpPeer::Options d;
    // This peer drops the connection when DATA arrives.
    d.dropOnData = true;
    SmtpPeer dropper(d);
    ASSERT_TRUE(dropper.ok());
    SmtpClient c2;
    ServerSettings s2 = settingsFor(dropper, TlsMode::None);
    s2.user.clear();
    c2.setSettings(s2);
    c2.open();
    try {
        c2.sendMail(QStringLiteral("sender@example.test"), {QStringLiteral("a@example.test")}, kMessage);
        FAIL() << "a dropped connection reported as success";
    } catch (const MailError &e) {
        EXPECT_EQ(e.kind(), MailErrorKind::Network) << e.what();
    }
    // A dropped connection is reported as Network, and the client no longer counts itself
    // connected.
    EXPECT_FALSE(c2.isConnected());
}

TEST(SmtpClient, NoAnswerAfterTheFinalDotIsToldApartFromFailuresBeforeIt)
{
    // Only a failure after the whole message went out leaves open whether the server has it.
    const int deadlineMs = mt::test::scaledMs(1500);
    const struct
    {
        const char *name;
        SmtpPeer::Options peer;
        MailErrorKind kind;
        // True when the failure came after the final dot, so the server may hold the message.
        bool answerLost;
        int kept;  // messages the server kept
    } table[] = {
        {"hang-up after the dot", {.dropAfterFirstDot = true}, MailErrorKind::Network, true, 1},
        {"answer after the deadline", {.lateFirstAnswerMs = deadlineMs + mt::test::scaledMs(3000)}, MailErrorKind::Timeout, true, 1},
        {"hang-up on MAIL", {.dropAfterMail = true}, MailErrorKind::Network, false, 0},
        {"data refused", {.dataReply = QStringLiteral("554 5.7.1 refused")}, MailErrorKind::Server, false, 0},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.name);
        SmtpPeer peer(row.peer);
        ASSERT_TRUE(peer.ok()) << peer.error().toStdString();
        SmtpClient c;
        ServerSettings s = settingsFor(peer, TlsMode::None);
        s.user.clear();
        // Only the late-answer row gets the short 1.5 s deadline. The peer answers 3 s after it,
        // so the client must give up first. The other rows keep 10 s so they fail through the
        // peer's behaviour, not the clock.
        s.deadlineMs = row.peer.lateFirstAnswerMs > 0 ? deadlineMs : mt::test::scaledMs(10000);
        c.setSettings(s);
        c.open();
        try {
            c.sendMail(QStringLiteral("sender@example.test"), {QStringLiteral("a@example.test")}, kMessage);
            FAIL() << "reported as sent";
        } catch (const MailError &e) {
            EXPECT_EQ(e.kind(), row.kind) << e.what();
            EXPECT_EQ(e.cause() == MailCause::AnswerLost, row.answerLost) << e.what();
        }
        if (row.answerLost) {
            // Once the answer is lost, the session must be closed, so a late reply cannot be read
            // as the answer to a later command.
            EXPECT_FALSE(c.isConnected()) << "a late answer must not pass for the next command's";
        }
        if (row.kept > 0) {
            EXPECT_TRUE(peer.waitForMessages(row.kept));
        }
        EXPECT_EQ(peer.messages().size(), row.kept);
    }
}

TEST(SmtpClient, WrongPasswordAndUnknownCa)
{
    SmtpPeer::Options o;
    o.mode = SmtpPeer::Mode::StartTls;
    o.auth = {QStringLiteral("sender@example.test:right")};
    SmtpPeer peer(o);
    ASSERT_TRUE(peer.ok());
    setExtraCaFile(peer.caFile());
    SmtpClient c;
    // settingsFor() sends the password "s3cret + pw" while this peer only accepts "right", so
    // open() must fail with a 5xx reply.
    c.setSettings(settingsFor(peer, TlsMode::StartTls));
    try {
        c.open();
        FAIL();
    } catch (const MailError &e) {
        EXPECT_EQ(e.kind(), MailErrorKind::Server);
        EXPECT_EQ(e.code() / 100, 5);
    }
    QTemporaryDir other;
    mt::test::TestCa otherCa(other.path());
    // The client now trusts only an unrelated CA, so the same client's next open() must fail at
    // the TLS handshake.
    setExtraCaFile(otherCa.caFile());
    try {
        c.open();
        FAIL();
    } catch (const MailError &e) {
        EXPECT_EQ(e.kind(), MailErrorKind::Tls);
        // The TLS error names the host, so a user can tell which server's certificate was refused.
        EXPECT_TRUE(e.text().contains(QLatin1String("localhost")));
    }
}

TEST(DnsPeer, AnswersMxOnLoopback)
{
    // One MX entry for the peer to serve, given in the peer's own comma-separated form.
    mt::test::DnsPeer dns(QStringList{QStringLiteral("corp-a.test,mx1.tarvo-mail.test,10")});
    ASSERT_TRUE(dns.ok()) << dns.error().toStdString();
    // A bare MX query for corp-a.test.
    QByteArray q = QByteArray::fromHex("12340100000100000000000006636f72702d61047465737400000f0001");
    QUdpSocket s;
    s.connectToHost(QHostAddress::LocalHost, dns.port());
    ASSERT_TRUE(s.waitForConnected(mt::test::scaledMs(2000)));
    s.write(q);
    ASSERT_TRUE(s.waitForReadyRead(mt::test::scaledMs(3000)));
    const QByteArray answer = s.readAll();
    // A DNS answer starts with a 12-byte header, so anything shorter carries no records.
    ASSERT_GT(answer.size(), 12);
    // The low four bits of the fourth header byte are the DNS response code; 0 means NOERROR.
    EXPECT_EQ(answer[3] & 0x0f, 0) << "NOERROR";
    EXPECT_TRUE(answer.contains("tarvo-mail")) << answer.toHex().constData();
}
