// The mail-server clients against servers that misbehave on purpose
// (tests/peers/hostile_server.py): memory stays bounded, slow servers hit the command
// deadline, answers injected before a TLS upgrade or sent ahead of time are refused, and
// no password goes where it should not.
#include "Public/ReceptionFiles.h"
#include "Public/reception/ReceptionController.h"
#include "Public/uDesStr.h"
#include "Public/uQvunit.h"
#include "platform/mail/ImapClient.h"
#include "platform/mail/Pop3Client.h"
#include "platform/mail/SmtpClient.h"
#include "tests/support/Measure.h"
#include "tests/support/Peers.h"
#include "tests/support/ProgramFolder.h"
#include "tests/support/TestDb.h"
#include "tests/support/TestFiles.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <functional>
#include <iterator>
#include <gtest/gtest.h>

using namespace mt::mail;
using mt::test::HostileServer;

namespace {

constexpr qint64 kMB = 1024 * 1024;

// Peak resident size (kB) reached while fn runs: the kernel's peak is reset first where it
// allows that, otherwise the growth of the peak is what counts.
qint64 peakGrowthKb(const std::function<void()> &fn)
{
    QFile reset(QStringLiteral("/proc/self/clear_refs"));
    if (reset.open(QIODevice::WriteOnly))
        reset.write("5");
    reset.close();
    const qint64 before = mt::test::statusFieldKB(0, "VmHWM");
    fn();
    return mt::test::statusFieldKB(0, "VmHWM") - before;
}

ServerSettings settingsFor(const HostileServer &s, TlsMode tls = TlsMode::None)
{
    ServerSettings st;
    st.host = s.host();
    st.port = s.port();
    st.tls = tls;
    st.user = QStringLiteral("alice@example.test");
    st.password = QStringLiteral("secret-pw");
    st.timeoutMs = 20000;
    st.deadlineMs = 20000;
    return st;
}

// Runs fn, which must raise a MailError; returns it.
MailError raised(const std::function<void()> &fn)
{
    try {
        fn();
    } catch (const MailError &e) {
        return e;
    } catch (const std::exception &e) {
        ADD_FAILURE() << "not a MailError: " << e.what();
        return MailError(MailErrorKind::Network, QString::fromUtf8(e.what()));
    }
    ADD_FAILURE() << "no error raised";
    return MailError(MailErrorKind::Network, QStringLiteral("none"));
}

// A device that takes everything and keeps nothing.
struct NullDevice : QIODevice
{
    NullDevice() { open(QIODevice::WriteOnly); }
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64 n) override { return n; }
};

} // namespace

TEST(HostileServers, EndlessOrOversizedDataKeepsMemoryBounded)
{
    struct Row
    {
        const char *scenario;
        std::function<void(const HostileServer &)> call;
        MailErrorKind kind;
    };
    auto pop = [](const HostileServer &s) {
        Pop3Client c;
        c.setSettings(settingsFor(s));
        c.open();
        NullDevice sink;
        c.retr(1, sink);
    };
    auto imap = [](const HostileServer &s) {
        ImapClient c;
        c.setSettings(settingsFor(s));
        c.open();
        c.uidFetchMessage(1);
    };
    const Row rows[] = {
        {"pop-endless-line", pop, MailErrorKind::Protocol},
        // 200 MB without the final ".": stops at the 100 MB cap.
        {"pop-retr:200:endless", pop, MailErrorKind::TooLarge},
        {"imap-literal:-6", imap, MailErrorKind::Protocol},
        {"imap-literal:abc", imap, MailErrorKind::Protocol},
        {"imap-literal:999999999999999999999", imap, MailErrorKind::Protocol},
        {"imap-literal:209715200", imap, MailErrorKind::Protocol},  // 200 MB, above the cap
    };
    for (const Row &row : rows) {
        HostileServer server(QString::fromLatin1(row.scenario));
        ASSERT_TRUE(server.ok()) << server.error().toStdString();
        MailErrorKind kind = MailErrorKind::Network;
        const qint64 growth = peakGrowthKb([&] { kind = raised([&] { row.call(server); }).kind(); });
        EXPECT_EQ(int(kind), int(row.kind)) << row.scenario;
        if (mt::test::kMemoryGrowthMeasurable)
            EXPECT_LT(growth, 50 * 1024) << row.scenario << ": peak grew by " << growth << " kB";
    }

    // A message that is far larger than its LIST size but under the cap arrives whole,
    // still without being held in memory.
    HostileServer server(QStringLiteral("pop-retr:50"));
    ASSERT_TRUE(server.ok()) << server.error().toStdString();
    Pop3Client c;
    c.setSettings(settingsFor(server));
    c.open();
    EXPECT_EQ(c.list(1), 1024);
    NullDevice sink;
    Pop3Client::RetrStats got;
    const qint64 growth = peakGrowthKb([&] { got = c.retr(1, sink); });
    EXPECT_EQ(got.lines % 13797, 0);
    EXPECT_EQ(got.bytes, got.lines * 78);
    EXPECT_GE(got.bytes, 50 * kMB);
    if (mt::test::kMemoryGrowthMeasurable)
        EXPECT_LT(growth, 50 * 1024) << "peak grew by " << growth << " kB";
    EXPECT_NO_THROW(c.noop()) << "the session goes on after a streamed message";
}

TEST(HostileServers, StreamedRetrKeepsItsFramingWhereverTheReadsFall)
{
    // The server sends each answer in pieces (see FRAMING in the script); expected: the
    // message as stored, every line ending in CR LF, with its line count.
    const struct
    {
        QByteArray bytes;
        qint64 lines;
    } rows[] = {
        {"a\r\nb\r\n", 2},
        {".x\r\n", 1},
        {"x\ry\r\n", 1},
        {QByteArray(69999, 'a') + "\r\n", 1},
        {QByteArray(70000, 'b') + "\r\n.\r\n", 2},
        {"", 0},
    };
    HostileServer server(QStringLiteral("pop-framing"));
    ASSERT_TRUE(server.ok()) << server.error().toStdString();
    Pop3Client c;
    c.setSettings(settingsFor(server));
    c.open();
    for (int n = 1; n <= int(std::size(rows)); ++n) {
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        const Pop3Client::RetrStats got = c.retr(n, out);
        EXPECT_EQ(out.data(), rows[n - 1].bytes) << "message " << n;
        EXPECT_EQ(got.bytes, rows[n - 1].bytes.size()) << "message " << n;
        EXPECT_EQ(got.lines, rows[n - 1].lines) << "message " << n;
        // Nothing after the end mark was taken: the next answer is read as the next answer.
        EXPECT_EQ(c.uidl(n), QStringLiteral("uid-%1").arg(n)) << "message " << n;
    }
}

TEST(HostileServers, LiteralSizesTheTokenizerRefuses)
{
    for (const char *text : {"{-6}\r\nabcdef", "{x}\r\nabc", "{99}\r\nshort", "{1+2}\r\nab"})
        EXPECT_THROW(imapTokenize(text), MailError) << text;
    const auto t = imapTokenize("(A {3+}\r\nxyz B)");
    ASSERT_EQ(t.size(), 1);
    ASSERT_EQ(t[0].list.size(), 3);
    EXPECT_EQ(t[0].list[1].text, QByteArray("xyz"));
}

TEST(HostileServers, SlowServerFailsAtTheCommandDeadline)
{
    struct Row
    {
        const char *scenario;
        std::function<void(const ServerSettings &)> call;
    };
    const Row rows[] = {
        {"trickle-pop", [](const ServerSettings &s) {
             Pop3Client c;
             c.setSettings(s);
             c.open();
             NullDevice sink;
             c.retr(1, sink);
         }},
        {"trickle-imap", [](const ServerSettings &s) {
             ImapClient c;
             c.setSettings(s);
             c.open();
             c.select(QStringLiteral("INBOX"));
         }},
        {"trickle-smtp", [](const ServerSettings &s) {
             SmtpClient c;
             ServerSettings t = s;
             t.user.clear();
             c.setSettings(t);
             c.open();
             c.sendMail(QStringLiteral("a@example.test"), {QStringLiteral("b@example.test")}, "Subject: x\r\n\r\nx\r\n");
         }},
    };
    for (const Row &row : rows) {
        HostileServer server(QString::fromLatin1(row.scenario));
        ASSERT_TRUE(server.ok()) << server.error().toStdString();
        ServerSettings s = settingsFor(server);
        s.timeoutMs = 10000;  // a byte every half second never lets this one fire
        s.deadlineMs = 2000;
        QElapsedTimer t;
        t.start();
        const MailError e = raised([&] { row.call(s); });
        EXPECT_EQ(int(e.kind()), int(MailErrorKind::Timeout)) << row.scenario << ": " << e.what();
        // open() and the trickled command each get the deadline; the command is the slow one.
        EXPECT_LT(t.elapsed(), 3000 + 1000) << row.scenario;
        EXPECT_GE(t.elapsed(), 1900) << row.scenario;
    }
}

TEST(HostileServers, StartTlsInjectionIsRefusedBeforeAnyCredential)
{
    struct Row
    {
        const char *scenario;
        std::function<void(const ServerSettings &)> open;
        QByteArray lastCommand;
    };
    const Row rows[] = {
        {"pop-stls-inject", [](const ServerSettings &s) { Pop3Client c; c.setSettings(s); c.open(); }, "STLS\r\n"},
        {"imap-starttls-inject", [](const ServerSettings &s) { ImapClient c; c.setSettings(s); c.open(); }, "STARTTLS\r\n"},
        {"smtp-starttls-inject", [](const ServerSettings &s) { SmtpClient c; c.setSettings(s); c.open(); }, "STARTTLS\r\n"},
    };
    for (const Row &row : rows) {
        HostileServer server(QString::fromLatin1(row.scenario));
        ASSERT_TRUE(server.ok()) << server.error().toStdString();
        const MailError e = raised([&] { row.open(settingsFor(server, TlsMode::StartTls)); });
        EXPECT_EQ(int(e.kind()), int(MailErrorKind::Protocol)) << row.scenario << ": " << e.what();
        QThread::msleep(300);  // anything sent after the refusal would be recorded by now
        const QByteArray got = server.received();
        EXPECT_TRUE(got.endsWith(row.lastCommand)) << row.scenario << ": sent after the go-ahead: " << got.toStdString();
        for (const char *secret : {"secret-pw", "alice@example.test", "PASS", "AUTH"})
            EXPECT_FALSE(got.contains(secret)) << row.scenario << " sent " << secret;
    }
}

TEST(HostileServers, SmtpStaleOrMixedRepliesNeverCountAMailSent)
{
    for (const char *scenario : {"smtp-early-250", "smtp-mixed-codes"}) {
        HostileServer server(QString::fromLatin1(scenario));
        ASSERT_TRUE(server.ok()) << server.error().toStdString();
        ServerSettings s = settingsFor(server);
        s.user.clear();
        SmtpClient c;
        c.setSettings(s);
        c.open();
        const MailError e = raised([&] {
            c.sendMail(QStringLiteral("a@example.test"), {QStringLiteral("b@example.test")}, "Subject: x\r\n\r\nbody\r\n");
        });
        EXPECT_EQ(int(e.kind()), int(MailErrorKind::Protocol)) << scenario << ": " << e.what();
        EXPECT_FALSE(c.isConnected()) << scenario;
        QThread::msleep(200);
        EXPECT_FALSE(server.received().contains("\r\n.\r\n")) << scenario << ": the message was completed";
    }
}

TEST(HostileServers, SmtpSendsCredentialsOnlyWhenOfferedAndAllowed)
{
    const struct { const char *scenario; bool allowPlain; bool sent; const char *error; } rows[] = {
        {"smtp-auth:-", true, false, "offers no login"},
        {"smtp-auth:CRAM-MD5 GSSAPI", true, false, "CRAM-MD5"},
        {"smtp-auth:PLAIN LOGIN", false, false, "not encrypted"},
        {"smtp-auth:PLAIN LOGIN", true, true, ""},
        {"smtp-auth:LOGIN", true, true, ""},
    };
    for (const auto &row : rows) {
        HostileServer server(QString::fromLatin1(row.scenario));
        ASSERT_TRUE(server.ok()) << server.error().toStdString();
        ServerSettings s = settingsFor(server);
        s.allowPlainAuth = row.allowPlain;
        SmtpClient c;
        c.setSettings(s);
        if (row.sent) {
            EXPECT_NO_THROW(c.open()) << row.scenario;
            c.close();
        } else {
            const MailError e = raised([&] { c.open(); });
            EXPECT_TRUE(e.text().contains(QLatin1String(row.error))) << row.scenario << ": " << e.what();
        }
        QThread::msleep(200);
        EXPECT_EQ(server.received().contains("AUTH "), row.sent) << row.scenario << " " << row.allowPlain;
    }
}

// Reception of a mailbox with odd UIDs and messages above the cap (1 MB here).
TEST(HostileServers, ReceptionSkipsOddUidsAndOversizedMessagesAndStoresTheRest)
{
    mt::test::TestDb db;
    HostileServer server(QStringLiteral("pop-mailbox"));
    ASSERT_TRUE(server.ok()) << server.error().toStdString();
    mt::test::ProgramFolder pf;
    SetExePathForTesting(pf.path());
    WriteIniFile(GetOptionDir() + "Mail.ini", "Reception", "MaxMessageMB", "1");
    db.exec(QStringLiteral(R"(INSERT INTO emailuser ("Userid", "SortID", "EmailAddr", "PassWord", "Ispop", "IsUse",
               "Status", "Popadd", "Popssl", "popPort", "RecGB", "isTarvo")
               VALUES (11, 1, 'alice', '%1', 1, 0, 0, '127.0.0.1', 0, %2, 1, 2))")
                .arg(EncryptStr("pw"))
                .arg(server.port()));
    struct Sink : mt::reception::ReceptionSink
    {
        QStringList statuses;
        void ShowStatusMsg(const QString &text) override { statuses << text; }
        void ShowAlert(const QString &, const QString &, int) override {}
        void GetTarvoEa(const QString &, const QString &) override {}
    } sink;
    const QString store = pf.path() + QStringLiteral("Storage/11/");
    {
        mt::reception::ReceptionController controller(&sink);
        controller.RecMail(QStringLiteral("11"));
        ASSERT_TRUE(controller.waitForRun(60000));
        EXPECT_EQ(controller.lastFigures().stored, 2);
    }

    QStringList raws;
    for (QDirIterator it(store + "Mails", QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
        raws << it.next();
    EXPECT_EQ(raws.size(), 2) << "nothing partial or temporary stays: " << raws.join(' ').toStdString();
    EXPECT_EQ(QDir(store + "In").entryList({"*.json"}, QDir::Files).size(), 2);
    const QString uids = QString::fromUtf8(mt::test::readFile(store + "Uidl/pop.uid"));
    for (const char *uid : {"uid-good-1", "uid-good-7", "uid-listed-big", "uid-lying-big"})
        EXPECT_TRUE(uids.contains(QLatin1String(uid))) << uid;
    EXPECT_EQ(uids.count(QStringLiteral("\r\n")), 4) << uids.toStdString();

    // Message 7 (a bare LF, a CR inside a line, a 100 KB line) is stored exactly as the
    // in-memory writer stores a retrieved source.
    const QByteArray source = "From: sender7@example.com\r\nTo: alice@example.com\r\nSubject: message 7\r\n"
                              "Message-ID: <m7@example.com>\r\nMIME-Version: 1.0\r\n"
                              "Content-Type: text/plain; charset=us-ascii\r\n\r\nbody of 7\r\n.a stuffed dot line\r\nend\r\n"
                              "bare LF line\ncr inside\rline\r\n" + QByteArray(100000, 'y') + "\r\n";
    const QString expected = pf.path() + QStringLiteral("expected7");
    ASSERT_TRUE(mt::reception::SaveRawMessage(expected, source));
    const QByteArray want = mt::test::readFile(expected);
    EXPECT_EQ(std::count_if(raws.begin(), raws.end(), [&](const QString &p) { return mt::test::readFile(p) == want; }), 1);

    const QString statuses = sink.statuses.join('\n');
    for (const char *index : {" 2 ", " 3 ", " 4 "})
        EXPECT_TRUE(statuses.contains(QStringLiteral("邮件") + QLatin1String(index) + QStringLiteral("的 UID 无效")))
            << index << statuses.toStdString();
    for (const char *index : {" 5 ", " 6 "})
        EXPECT_TRUE(statuses.contains(QStringLiteral("邮件") + QLatin1String(index) + QStringLiteral("大于 1 MB")))
            << index << statuses.toStdString();
    const QString log = QString::fromUtf8(mt::test::readFile(pf.path() + "log/" + QDate::currentDate().toString("yyyyMM") + ".log"));
    EXPECT_EQ(log.count(QStringLiteral("003pop skipped")), 3) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("UID \"ctl\\x01uid\""))) << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("skipped: larger than 1 MB")), 2) << log.toStdString();
    const QByteArray got = server.received();
    EXPECT_FALSE(got.contains("RETR 5")) << "a message whose listed size is above the cap is not downloaded";
    for (const char *bad : {"RETR 2", "RETR 3", "RETR 4"})
        EXPECT_FALSE(got.contains(bad)) << bad;

    // The next run downloads none of them again.
    {
        mt::reception::ReceptionController controller(&sink);
        controller.RecMail(QStringLiteral("11"));
        ASSERT_TRUE(controller.waitForRun(60000));
        EXPECT_EQ(controller.lastFigures().stored, 0);
    }
    EXPECT_EQ(server.received().count("RETR"), got.count("RETR"));
    SetExePathForTesting(QString());
}
