// POP3 client against a real Dovecot: logins on each port kind, TLS verification,
// UIDL and byte-exact RETR, cancel and time-out, the checked opener and the pool.
#include "Public/accounts/MailServers.h"
#include "Public/accounts/uDesStr.h"
#include "Public/core/uQvunit.h"
#include "platform/mail/Pop3Client.h"
#include "tests/support/DovecotClient.h"
#include "tests/support/Peers.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace mt::mail;
using mt::test::DovecotPeer;

namespace {

// One DovecotPeer is shared by every test in the file. bob's password contains "+" and a blank to
// test how the login command carries them.
DovecotPeer *peer()
{
    static DovecotPeer *p = [] {
        auto *d = new DovecotPeer;
        d->addUser(QStringLiteral("alice"), QStringLiteral("alicepw"));
        d->addUser(QStringLiteral("bob"), QStringLiteral("b+ob pw"));
        return d;
    }();
    return p;
}

using Pop3Test = mt::test::DovecotClientTest<peer, &DovecotPeer::popPort, &DovecotPeer::popsPort>;

// The second message has a leading dot, a double dot and a lone "." line. These would end a
// multi-line POP3 reply if dot-stuffing were not undone correctly. The third has an encoded
// subject, 8-bit body bytes and a trailing blank line. RETR must return all of them byte for byte.
const QByteArray kMessages[] = {
    "From: a@example.test\r\nTo: alice@example.test\r\nSubject: one\r\n\r\nfirst body\r\n",
    "From: a@example.test\r\nSubject: dots\r\n\r\n.leading dot\r\n..two dots\r\n.\r\nafter lone dot\r\n",
    "From: a@example.test\r\nSubject: =?UTF-8?B?5Lit5paH?=\r\nContent-Type: text/plain; charset=gb18030\r\n\r\n\xd6\xd0\xce\xc4\r\n\r\n",
};

} // namespace

TEST_F(Pop3Test, LoginOnEachPortKind)
{
    for (TlsMode mode : {TlsMode::None, TlsMode::StartTls, TlsMode::Implicit}) {
        Pop3Client c;
        c.setSettings(settings(mode));
        ASSERT_NO_THROW(c.open()) << int(mode);
        EXPECT_TRUE(c.isConnected());
        c.noop();
        // lastReply holds the status line of the last command.
        EXPECT_TRUE(c.lastReply().startsWith(QLatin1String("+OK")));
        c.close();
        EXPECT_FALSE(c.isConnected());
    }
    // A password with "+" and a blank.
    Pop3Client bob;
    bob.setSettings(settings(TlsMode::StartTls, QStringLiteral("bob"), QStringLiteral("b+ob pw")));
    EXPECT_NO_THROW(bob.open());
}

TEST_F(Pop3Test, UnknownCaFailsNamingTheServer)
{
    QTemporaryDir other;
    mt::test::TestCa otherCa(other.path());
    ASSERT_TRUE(otherCa.ok());
    setExtraCaFile(otherCa.caFile());
    for (TlsMode mode : {TlsMode::StartTls, TlsMode::Implicit}) {
        Pop3Client c;
        c.setSettings(settings(mode));
        try {
            c.open();
            FAIL() << "login succeeded with an unknown CA";
        } catch (const MailError &e) {
            EXPECT_EQ(e.kind(), MailErrorKind::Tls);
            EXPECT_TRUE(e.text().contains(QLatin1String("localhost"))) << e.what();
            // In the words the alert and the log show.
            EXPECT_TRUE(e.text().contains(QStringLiteral("的证书无法验证：签发证书的机构不受信任"))) << e.what();
        }
        // A failed TLS handshake leaves the client disconnected.
        EXPECT_FALSE(c.isConnected());
    }
}

TEST_F(Pop3Test, HostNameIsChecked)
{
    // The certificate is for localhost/127.0.0.1; connecting by address but expecting another name fails.
    Pop3Client c;
    ServerSettings s = settings(TlsMode::Implicit);
    // host is the address connected to, and peerName is the name the certificate is checked
    // against.
    s.host = QStringLiteral("127.0.0.1");
    s.peerName = QStringLiteral("mail.example.test");
    c.setSettings(s);
    try {
        c.open();
        FAIL() << "name mismatch accepted";
    } catch (const MailError &e) {
        EXPECT_EQ(e.kind(), MailErrorKind::Tls);
        EXPECT_TRUE(e.text().contains(QLatin1String("mail.example.test"))) << e.what();
    }
    // The same client object opens once the expected name matches the certificate.
    s.peerName = QStringLiteral("localhost");
    c.setSettings(s);
    EXPECT_NO_THROW(c.open());
}

TEST_F(Pop3Test, WrongPasswordGivesTheServersAnswer)
{
    Pop3Client c;
    c.setSettings(settings(TlsMode::StartTls, QStringLiteral("alice"), QStringLiteral("wrong")));
    try {
        c.open();
        FAIL();
    } catch (const MailError &e) {
        EXPECT_EQ(e.kind(), MailErrorKind::Server);
        EXPECT_TRUE(e.text().contains(QLatin1String("-ERR"))) << e.what();
        // The error carries the server's -ERR line but never the password.
        EXPECT_FALSE(e.text().contains(QLatin1String("wrong"))) << "no password in the error text";
    }
    EXPECT_FALSE(c.isConnected());
}

TEST_F(Pop3Test, UidlMatchesServerAndRetrIsByteExact)
{
    peer()->addUser(QStringLiteral("carol"), QStringLiteral("carolpw"));
    for (const QByteArray &m : kMessages)
        peer()->addMessage(QStringLiteral("carol"), m);

    Pop3Client c;
    c.setSettings(settings(TlsMode::Implicit, QStringLiteral("carol"), QStringLiteral("carolpw")));
    c.open();
    const auto st = c.stat();
    // stat() returns a pair whose first member is the message count.
    EXPECT_EQ(st.first, 3);
    const auto uidl = c.uidl();
    ASSERT_EQ(uidl.size(), 3);
    EXPECT_EQ(c.list().size(), 3);
    // uidl(n) asks about one message, numbered from 1. So message 2 matches index 1 of the full
    // listing.
    EXPECT_EQ(c.uidl(2), uidl[1].second);

    QList<QByteArray> got;
    for (const auto &[n, uid] : uidl)
        got << c.retr(n);
    c.close();

    // Independent listing with Python's poplib.
    int rc = -1;
    QString err;
    // An independent poplib session over plain POP3 prints "number uid" lines, which must match
    // ours line for line.
    const QByteArray py = mt::test::runPython(QStringLiteral(
        "import poplib,sys\n"
        "p=poplib.POP3(sys.argv[1],int(sys.argv[2]))\n"
        "p.user('carol'); p.pass_('carolpw')\n"
        "for l in p.uidl()[1]: print(l.decode())\n"
        "p.quit()\n"), {peer()->host(), QString::number(peer()->popPort())}, &rc, &err);
    ASSERT_EQ(rc, 0) << err.toStdString();
    QStringList ours;
    for (const auto &[n, uid] : uidl)
        ours << QStringLiteral("%1 %2").arg(n).arg(uid);
    EXPECT_EQ(QString::fromUtf8(py).trimmed().split(QLatin1Char('\n')), ours);

    // Messages come back in the order they were put in (Maildir order by name).
    QList<QByteArray> want(std::begin(kMessages), std::end(kMessages));
    // Both lists are sorted before comparing, so the check is about the bytes of all three
    // messages.
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);

    // A client that never opened throws instead of sending.
    EXPECT_THROW(Pop3Client().retr(1), MailError) << "not connected";
    c.open();
    try {
        // Message 99 does not exist, so the server's -ERR gives a Server-kind error.
        c.retr(99);
        FAIL();
    } catch (const MailError &e) {
        EXPECT_EQ(e.kind(), MailErrorKind::Server);
        EXPECT_TRUE(c.lastReply().startsWith(QLatin1String("-ERR")));
    }
    EXPECT_TRUE(c.isConnected()) << "a refused command leaves the session usable";
    // DELE only marks the message. The QUIT sent by close() commits it, which a new plain-text
    // session then sees as a count of 2.
    c.dele(1);
    c.close();
    Pop3Client again;
    again.setSettings(settings(TlsMode::None, QStringLiteral("carol"), QStringLiteral("carolpw")));
    again.open();
    EXPECT_EQ(again.stat().first, 2) << "DELE + QUIT removed one message";
}

TEST_F(Pop3Test, CancelAndTimeOutEndCleanlyAndClientIsReusable)
{
    QTcpServer silent; // accepts at the kernel level, never greets
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    Pop3Client c;
    ServerSettings s = settings(TlsMode::None);
    s.host = QStringLiteral("127.0.0.1");
    s.port = silent.serverPort();
    // The scaled 30 s time-out is far longer than the 300 ms before the cancel. So ending well
    // before it shows the cancel, called from another thread, stopped the open.
    s.timeoutMs = mt::test::scaledMs(30000);
    c.setSettings(s);

    QElapsedTimer t;
    t.start();
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        c.cancel();
    });
    try {
        c.open();
        FAIL();
    } catch (const MailError &e) {
        EXPECT_EQ(e.kind(), MailErrorKind::Cancelled);
    }
    canceller.join();
    EXPECT_LT(t.elapsed(), s.timeoutMs) << "the cancel, not the time-out, ended it";
    EXPECT_FALSE(c.isConnected());

    // The short 400 ms time-out must end the wait with kind Timeout, within a scaled 5 s bound.
    s.timeoutMs = 400;
    c.setSettings(s);
    t.restart();
    try {
        c.open();
        FAIL();
    } catch (const MailError &e) {
        EXPECT_EQ(e.kind(), MailErrorKind::Timeout);
    }
    EXPECT_LT(t.elapsed(), mt::test::scaledMs(5000));

    // The same client object logs in to the real server afterwards.
    c.setSettings(settings(TlsMode::StartTls));
    // The same client that was cancelled and timed out logs in to the real server.
    EXPECT_NO_THROW(c.open());
    EXPECT_NO_THROW(c.noop());
}

TEST_F(Pop3Test, OpenPopServerKeepsErrorTextAndAlertsOnlyWhenAsked)
{
    std::atomic<int> alerts{0};
    QString caption;
    // The handler counts alerts and records the caption. Every alert must use image 2.
    SetMailAlertHandler([&](const QString &cap, const QString &, int image) {
        ++alerts;
        caption = cap;
        EXPECT_EQ(image, 2);
    });
    Pop3Client c;
    c.setSettings(settings(TlsMode::StartTls, QStringLiteral("alice"), QStringLiteral("nope")));
    QString err;
    // With 0 as the second argument, OpenPOPServer only fills err, with the account prefix and
    // without the password. With 1 it also raises one alert whose caption starts with the account
    // name.
    EXPECT_FALSE(OpenPOPServer(c, 0, &err));
    EXPECT_TRUE(err.startsWith(QLatin1String("OpenPOPServer 1-- alice -- "))) << err.toStdString();
    EXPECT_FALSE(err.contains(QLatin1String("nope")));
    EXPECT_EQ(alerts.load(), 0);
    EXPECT_FALSE(OpenPOPServer(c, 1, &err));
    EXPECT_EQ(alerts.load(), 1);
    EXPECT_TRUE(caption.startsWith(QLatin1String("alice")));

    c.setSettings(settings(TlsMode::StartTls));
    EXPECT_TRUE(OpenPOPServer(c, 1, &err));
    // A successful OpenPOPServer leaves the client's time-out at 60000 ms.
    EXPECT_EQ(c.timeout(), 60000);
    // On a client that is already connected, a NOOP answer counts as success and err is emptied.
    EXPECT_TRUE(OpenPOPServer(c, 1, &err)) << "connected client answers NOOP";
    EXPECT_TRUE(err.isEmpty());
    // Clears the handler so that later tests do not call into this test's captured locals.
    SetMailAlertHandler({});
}

TEST_F(Pop3Test, PoolNeverHasMoreThanFourLiveClients)
{
    QTemporaryDir prog;
    // Points the program path at a temporary directory before the password is stored through
    // EncryptStr.
    SetExePathForTesting(prog.path());
    SetDesKeyTextForTesting({});
    MailServer srv;
    srv.EmailAddr = QStringLiteral("alice");
    srv.Password = EncryptStr(QStringLiteral("alicepw"));
    srv.PopAdd = QStringLiteral("localhost");
    srv.PopSSL = QStringLiteral("1");
    srv.PopSSLPort = QString::number(peer()->popPort()); // automatic TLS off the 995 port: STLS
    MailClientPools pools;
    // Builds the pool's POP3 clients for this account. The checks at the end show four slots,
    // numbered 0 to 3.
    pools.popListCreate(srv);

    std::atomic<int> live{0}, maxLive{0}, done{0}, failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 32; ++i) {
        // 32 threads compete for four slots. GetRecpop returns -1 while every slot is taken, so
        // each thread polls every 5 ms until one is freed.
        threads.emplace_back([&] {
            int idx;
            while ((idx = pools.GetRecpop()) < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            Pop3Client *c = pools.popClient(idx);
            // A pool client is used in its own thread.
            c->inSession([&] {
                // Only sessions that really opened are counted in live, and a failed open is
                // counted as a failure.
                if (OpenPOPServer(*c, 0)) {
                    const int now = ++live;
                    int m = maxLive.load();
                    // compare_exchange_weak reloads m on failure. The loop ends once maxLive holds
                    // a value at least as large as now, so the highest concurrent count is kept.
                    while (now > m && !maxLive.compare_exchange_weak(m, now)) {
                    }
                    try {
                        c->uidl();
                    } catch (...) {
                        ++failures;
                    }
                    --live;
                } else {
                    ++failures;
                }
            });
            ++done;
            // The slot is given back only after the session ends, so live can never exceed the
            // number of slots.
            pools.releasePop(idx);
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(done.load(), 32);
    EXPECT_EQ(failures.load(), 0);
    // Four is the number of slots, and at least one session must have been seen open.
    EXPECT_LE(maxLive.load(), 4);
    EXPECT_GE(maxLive.load(), 1);

    // All four taken: -1 until one is given back.
    int taken[4];
    for (int &t : taken)
        t = pools.GetRecpop();
    EXPECT_EQ((std::vector<int>{taken, taken + 4}), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(pools.GetRecpop(), -1);
    pools.releasePop(2);
    // A slot given back is the next one handed out.
    EXPECT_EQ(pools.GetRecpop(), 2);
    pools.PopListFree();
    // After PopListFree, the pool hands out nothing.
    EXPECT_EQ(pools.GetRecpop(), -1);
    // Resets the program path set at the start of this test.
    SetExePathForTesting({});
}
