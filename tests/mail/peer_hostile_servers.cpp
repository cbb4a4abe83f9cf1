// The mail-server clients against servers that misbehave on purpose
// (tests/peers/hostile_server.py): memory stays bounded, slow servers hit the command
// deadline, answers injected before a TLS upgrade or sent ahead of time are refused, and
// no password goes where it should not.
#include "Public/accounts/MailServers.h"
#include "Public/reception/ReceptionFiles.h"
#include "Public/reception/ReceptionController.h"
#include "Public/accounts/uDesStr.h"
#include "Public/core/uQvunit.h"
#include "platform/mail/ImapClient.h"
#include "platform/mail/Pop3Client.h"
#include "platform/mail/SmtpClient.h"
#include "tests/support/Measure.h"
#include "tests/support/Peers.h"
#include "tests/support/ProgramFolder.h"
#include "tests/support/StrayFiles.h"
#include "tests/support/TestDb.h"
#include "tests/support/TestFiles.h"
#include "tests/support/StatusSink.h"
#include "platform/db/Db.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QThread>
#include <functional>
#include <iterator>
#include <optional>
#include <gtest/gtest.h>

using namespace mt::mail;
using mt::test::HostileServer;

namespace {

// Bytes in a mebibyte, used where sizes are compared with byte counts.
constexpr qint64 kMB = 1024 * 1024;

// Peak resident size (kB) reached while fn runs: the kernel's peak is reset first where it
// allows that, otherwise the growth of the peak is what counts.
qint64 peakGrowthKb(const std::function<void()> &fn)
{
    // On Linux, writing "5" to clear_refs resets the process's VmHWM (peak resident size) to its
    // current size.
    QFile reset(QStringLiteral("/proc/self/clear_refs"));
    // If the reset is not allowed, before holds the older peak, and the result is only how far fn
    // pushed the peak above it (0 if it never did).
    if (reset.open(QIODevice::WriteOnly))
        reset.write("5");
    reset.close();
    const qint64 before = mt::test::statusFieldKB(0, "VmHWM");
    fn();
    // Both readings are in kB. For example, a peak of 40 000 kB before and 90 000 kB after gives
    // 50 000 kB, which is at the 50 MB limit used below.
    return mt::test::statusFieldKB(0, "VmHWM") - before;
}

// The client has gone: once the server is done with every connection it took, all it
// will ever have received is recorded.
bool allServed(const HostileServer &s)
{
    // Requiring at least one connection keeps a server that was never reached from passing as
    // served. The 30 s wait is not scaled.
    return mt::test::waitFor([&] { return s.connectionsTaken() > 0 && s.connectionsServed() == s.connectionsTaken(); }, 30000);
}

ServerSettings settingsFor(const HostileServer &s, TlsMode tls = TlsMode::None)
{
    ServerSettings st;
    st.host = s.host();
    st.port = s.port();
    st.tls = tls;
    // These servers speak plain text only: a plain session is what the tests ask for.
    st.allowPlainAuth = tls == TlsMode::None;
    st.user = QStringLiteral("alice@example.test");
    st.password = QStringLiteral("secret-pw");
    // Both the per-read time-out and the command deadline are 20 s scaled, well above what the
    // hostile scenarios need to fail in another way.
    st.timeoutMs = mt::test::scaledMs(20000);
    st.deadlineMs = mt::test::scaledMs(20000);
    return st;
}

// Runs fn, which must raise a MailError; returns it.
MailError raised(const std::function<void()> &fn)
{
    // Any other exception, or none at all, records a test failure. A Network placeholder is
    // returned so callers can still read kind() and text().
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

// Absolute peak resident size (kB) while fn runs, when the kernel lets the peak be reset
// (else -1: only growth can be told).
qint64 peakKb(const std::function<void()> &fn)
{
    QFile reset(QStringLiteral("/proc/self/clear_refs"));
    // The reset counts as working only if open() succeeds and write() reports that it took the
    // single byte.
    const bool canReset = reset.open(QIODevice::WriteOnly) && reset.write("5") == 1;
    reset.close();
    fn();
    // Without a reset, VmHWM could reflect an earlier test's peak, so -1 is returned instead of a
    // misleading number.
    return canReset ? mt::test::statusFieldKB(0, "VmHWM") : -1;
}

// The bound every hostile case is held to: the process stays under 150 MB at its peak.
void expectUnder150MB(qint64 peak, qint64 growth, const char *what)
{
    ::testing::Test::RecordProperty(std::string(what) + " peakKB", int(peak));
    // The absolute 150 MB bound is used only when a reset worked and the platform measures peaks.
    // Otherwise 100 MB of growth is the bound. When neither can be measured, nothing is asserted.
    if (peak >= 0 && mt::test::kMemoryPeakMeasurable) {
        EXPECT_LT(peak, 150 * 1024) << what << ": peak " << peak << " kB";
    } else if (mt::test::kMemoryGrowthMeasurable) {
        EXPECT_LT(growth, 100 * 1024) << what << ": peak grew by " << growth << " kB";
    }
}

// Reception of accounts on hostile servers: a database, a program folder, a recording sink.
struct HostileReception
{
    // Members are built in this order: the database, then the program folder, then the sink.
    // Accounts and stored files need both the database and the folder.
    mt::test::TestDb db;
    mt::test::ProgramFolder pf;
    mt::test::StatusSink sink;

    // The program folder is set as the executable's path, so the reception code's option, log and
    // storage paths point into it. The destructor clears it again.
    HostileReception() { SetExePathForTesting(pf.path()); }
    ~HostileReception() { SetExePathForTesting(QString()); }

    // An active account on 127.0.0.1 (POP3 when pop, else IMAP), time-out in seconds.
    void addAccount(int id, bool pop, qint64 port, int timeout = 10, const QString &address = QStringLiteral("alice"))
    {
        // $1 is used for both Userid and SortID. The one port ($5) goes into both the POP and IMAP
        // columns, and Ispop picks which one is used. The password is stored through EncryptStr.
        // PlainAuth is 1, so these plain-text servers may receive it.
        mt::db::execSql(QStringLiteral(R"(INSERT INTO emailuser ("Userid", "SortID", "EmailAddr", "PassWord", "Ispop",
                   "IsUse", "Status", "Popadd", "Popssl", "popPort", "Imapadd", "Imapssl", "ImapPort", "RecGB", "isTarvo",
                   "Timeout", "PlainAuth") VALUES ($1, $1, $2, $3, $4, 0, 0, '127.0.0.1', 0, $5, '127.0.0.1', 0, $5, 0, 2, $6, 1))"),
                        {id, address, EncryptStr(QStringLiteral("secret-pw")), pop ? 1 : 0, port, timeout});
    }
    // Each call runs a fresh controller. An empty account string receives every account, as the
    // five-account test below relies on.
    mt::reception::ReceptionFigures receive(const QString &account = QString(), qint64 *ms = nullptr)
    {
        mt::reception::ReceptionController controller(&sink);
        QElapsedTimer clock;
        clock.start();
        controller.RecMail(account);
        // A run that does not finish within 120 s (scaled) fails the test, but the figures are
        // still returned.
        EXPECT_TRUE(controller.waitForRun(mt::test::scaledMs(120000)));
        if (ms)
            *ms = clock.elapsed();
        return controller.lastFigures();
    }
    QString log() const
    {
        // The log file is named after the current year and month, so it is read from the same name
        // the run wrote to.
        return QString::fromUtf8(mt::test::readFile(pf.path() + "log/" + QDate::currentDate().toString("yyyyMM") + ".log"));
    }
    // Each account's files live under Storage/<id>/ in the program folder.
    QString store(int account) const { return pf.path() + QStringLiteral("Storage/%1/").arg(account); }
    // The UID lines of every folder of the account.
    QStringList uidLines(int account) const
    {
        QStringList out;
        // Every *.uid file under Uidl is read, and its lines are split on CR LF. Empty entries are
        // dropped, so a trailing line break adds no line.
        for (const QString &name : QDir(store(account) + "Uidl").entryList({"*.uid"}, QDir::Files))
            out += QString::fromUtf8(mt::test::readFile(store(account) + "Uidl/" + name)).split("\r\n", Qt::SkipEmptyParts);
        return out;
    }
    QStringList strayFiles(int account) const { return mt::test::strayStoreFiles(store(account)); }
};

// A device that takes everything and keeps nothing.
struct NullDevice : QIODevice
{
    // Opened write-only at construction, so a client can stream a retrieved message into it at
    // once.
    NullDevice() { open(QIODevice::WriteOnly); }
    qint64 readData(char *, qint64) override { return -1; }
    // Reports every byte as written while storing nothing, so memory growth during retr() comes
    // only from the client.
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
    // POP3 case: a streamed RETR of message 1 into a sink that keeps nothing.
    auto pop = [](const HostileServer &s) {
        Pop3Client c;
        c.setSettings(settingsFor(s));
        c.open();
        NullDevice sink;
        c.retr(1, sink);
    };
    // IMAP case: a single-message fetch, which the client must cut when the literal is invalid or
    // too large.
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
        // The kind starts as Network and is overwritten with whatever raised() returns.
        MailErrorKind kind = MailErrorKind::Network;
        // Each row gets its own server. The peak is measured around the whole failing call, open()
        // included.
        const qint64 growth = peakGrowthKb([&] { kind = raised([&] { row.call(server); }).kind(); });
        EXPECT_EQ(int(kind), int(row.kind)) << row.scenario;
        if (mt::test::kMemoryGrowthMeasurable) {
            // 50 MB of growth is half the 100 MB cap, so a client that buffered up to the cap
            // would fail here.
            EXPECT_LT(growth, 50 * 1024) << row.scenario << ": peak grew by " << growth << " kB";
        }
    }

    // A message that is far larger than its LIST size but under the cap arrives whole,
    // still without being held in memory.
    HostileServer server(QStringLiteral("pop-retr:50"));
    ASSERT_TRUE(server.ok()) << server.error().toStdString();
    Pop3Client c;
    c.setSettings(settingsFor(server));
    c.open();
    // The server lists message 1 at 1024 bytes but then sends more than 50 MB. The client must
    // follow the data, not the listed size.
    EXPECT_EQ(c.list(1), 1024);
    NullDevice sink;
    Pop3Client::RetrStats got;
    const qint64 growth = peakGrowthKb([&] { got = c.retr(1, sink); });
    EXPECT_EQ(got.lines % 13797, 0);
    // Every line the server sends counts 78 bytes, so bytes and lines must agree exactly; a lost
    // or merged line breaks the product.
    EXPECT_EQ(got.bytes, got.lines * 78);
    EXPECT_GE(got.bytes, 50 * kMB);
    if (mt::test::kMemoryGrowthMeasurable) {
        EXPECT_LT(growth, 50 * 1024) << "peak grew by " << growth << " kB";
    }
    // After such a long transfer, the next command must still get its own answer.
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
    // Messages are numbered from 1 in the same order as rows, so message n is compared with rows[n
    // - 1].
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
    // A negative size, a non-numeric size, a size larger than the data that follows, and a size
    // with extra characters before the plus are all refused.
    for (const char *text : {"{-6}\r\nabcdef", "{x}\r\nabc", "{99}\r\nshort", "{1+2}\r\nab"})
        EXPECT_THROW(imapTokenize(text), MailError) << text;
    // "{3+}" is the non-synchronizing literal form. The three bytes after CR LF become the middle
    // item of a three-item list.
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
             // With no user, SMTP open() sends no AUTH, so the time goes into the mail
             // transaction.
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
        s.timeoutMs = mt::test::scaledMs(10000);  // a byte every half second never lets this one fire
        // The deadline is 2 s unscaled, so the lower bound below can be checked against it.
        s.deadlineMs = 2000;
        QElapsedTimer t;
        t.start();
        const MailError e = raised([&] { row.call(s); });
        EXPECT_EQ(int(e.kind()), int(MailErrorKind::Timeout)) << row.scenario << ": " << e.what();
        // open() and the trickled command each get the deadline; the command is the slow one.
        EXPECT_LT(t.elapsed(), 2 * 2000 + mt::test::scaledMs(2 * 2000)) << row.scenario;
        // At least 1.9 s must pass (the deadline less 100 ms), so a failure that came early for
        // another reason does not count.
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
        // StartTls mode: the session must upgrade before any login, and the server's injected
        // answer must be caught as a protocol error.
        const MailError e = raised([&] { row.open(settingsFor(server, TlsMode::StartTls)); });
        EXPECT_EQ(int(e.kind()), int(MailErrorKind::Protocol)) << row.scenario << ": " << e.what();
        // Waits 300 ms so the server records anything the client sent after the refusal.
        QThread::msleep(300);  // anything sent after the refusal would be recorded by now
        const QByteArray got = server.received();
        // The upgrade command must be the last thing sent, so nothing followed the refused
        // go-ahead.
        EXPECT_TRUE(got.endsWith(row.lastCommand)) << row.scenario << ": sent after the go-ahead: " << got.toStdString();
        // Neither the password, the user name nor any login command may appear in what the server
        // received.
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
        // With no user, the only commands are those of the mail transaction under test.
        s.user.clear();
        SmtpClient c;
        c.setSettings(s);
        c.open();
        const MailError e = raised([&] {
            c.sendMail(QStringLiteral("a@example.test"), {QStringLiteral("b@example.test")}, "Subject: x\r\n\r\nbody\r\n");
        });
        EXPECT_EQ(int(e.kind()), int(MailErrorKind::Protocol)) << scenario << ": " << e.what();
        // After an answer that cannot be trusted, the session is dropped, not reused.
        EXPECT_FALSE(c.isConnected()) << scenario;
        ASSERT_TRUE(allServed(server)) << scenario;
        // The end-of-data marker never went out, so the server cannot have a complete message to
        // deliver.
        EXPECT_FALSE(server.received().contains("\r\n.\r\n")) << scenario << ": the message was completed";
    }
}

TEST(HostileServers, SmtpSendsCredentialsOnlyWhenOfferedAndAllowed)
{
    // Each row gives the mechanisms the server offers, whether plain login is allowed, whether
    // AUTH should be sent, and part of the expected error text.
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
        // This overrides settingsFor(), which would allow plain login on every row here.
        s.allowPlainAuth = row.allowPlain;
        SmtpClient c;
        c.setSettings(s);
        if (row.sent) {
            EXPECT_NO_THROW(c.open()) << row.scenario;
            c.close();
        } else {
            const MailError e = raised([&] { c.open(); });
            EXPECT_TRUE(e.text().contains(QLatin1String(row.error))) << row.scenario << ": " << e.what();
            c.close();
        }
        ASSERT_TRUE(allServed(server)) << row.scenario;
        // AUTH is sent exactly when a usable mechanism is offered and the settings allow sending
        // it in clear.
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
    // Messages over 1 MB are refused. The option is written after the program folder is set, so it
    // lands in that folder's Mail.ini.
    WriteIniFile(GetOptionDir() + "Mail.ini", "Reception", "MaxMessageMB", "1");
    // The account is POP3 on the server's port, with plain login allowed, and its password is
    // stored through EncryptStr.
    db.exec(QStringLiteral(R"(INSERT INTO emailuser ("Userid", "SortID", "EmailAddr", "PassWord", "Ispop", "IsUse",
               "Status", "Popadd", "Popssl", "popPort", "RecGB", "isTarvo", "PlainAuth")
               VALUES (11, 1, 'alice', '%1', 1, 0, 0, '127.0.0.1', 0, %2, 1, 2, 1))")
                .arg(EncryptStr("pw"))
                .arg(server.port()));
    mt::test::StatusSink sink;
    const QString store = pf.path() + QStringLiteral("Storage/11/");
    {
        mt::reception::ReceptionController controller(&sink);
        controller.RecMail(QStringLiteral("11"));
        ASSERT_TRUE(controller.waitForRun(mt::test::scaledMs(60000)));
        // Only two of the mailbox's messages are valid and within the cap.
        EXPECT_EQ(controller.lastFigures().stored, 2);
    }

    QStringList raws;
    // Every file under Mails is listed, hidden and nested ones included, so partial or temporary
    // files would be counted too.
    for (QDirIterator it(store + "Mails", QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
        raws << it.next();
    EXPECT_EQ(raws.size(), 2) << "nothing partial or temporary stays: " << raws.join(' ').toStdString();
    EXPECT_EQ(QDir(store + "In").entryList({"*.json"}, QDir::Files).size(), 2);
    const QString uids = QString::fromUtf8(mt::test::readFile(store + "Uidl/pop.uid"));
    // The two oversized messages are recorded as seen next to the two stored ones, so they are not
    // fetched again. Messages with invalid UIDs are not recorded.
    for (const char *uid : {"uid-good-1", "uid-good-7", "uid-listed-big", "uid-lying-big"})
        EXPECT_TRUE(uids.contains(QLatin1String(uid))) << uid;
    // Four CR LF pairs match four UID lines, so nothing else was written to the file.
    EXPECT_EQ(uids.count(QStringLiteral("\r\n")), 4) << uids.toStdString();

    // Message 7 (a bare LF, a CR inside a line, a 100 KB line) is stored exactly as the
    // in-memory writer stores a retrieved source.
    const QByteArray source = "From: sender7@example.com\r\nTo: alice@example.com\r\nSubject: message 7\r\n"
                              "Message-ID: <m7@example.com>\r\nMIME-Version: 1.0\r\n"
                              "Content-Type: text/plain; charset=us-ascii\r\n\r\nbody of 7\r\n.a stuffed dot line\r\nend\r\n"
                              "bare LF line\ncr inside\rline\r\n" + QByteArray(100000, 'y') + "\r\n";
    const QString expected = pf.path() + QStringLiteral("expected7");
    // The expected file is made by SaveRawMessage from the same source, so the check compares with
    // what that writer produces, not with hand-written bytes.
    ASSERT_TRUE(mt::reception::SaveRawMessage(expected, source));
    const QByteArray want = mt::test::readFile(expected);
    EXPECT_EQ(std::count_if(raws.begin(), raws.end(), [&](const QString &p) { return mt::test::readFile(p) == want; }), 1);

    const QString statuses = sink.statuses.join('\n');
    // Messages 2, 3 and 4 must each get a status line for an invalid UID.
    for (const char *index : {" 2 ", " 3 ", " 4 "})
        EXPECT_TRUE(statuses.contains(QStringLiteral("邮件") + QLatin1String(index) + QStringLiteral("的 UID 无效")))
            << index << statuses.toStdString();
    // Messages 5 and 6 must each get a status line for exceeding 1 MB.
    for (const char *index : {" 5 ", " 6 "})
        EXPECT_TRUE(statuses.contains(QStringLiteral("邮件") + QLatin1String(index) + QStringLiteral("大于 1 MB")))
            << index << statuses.toStdString();
    const QString log = QString::fromUtf8(mt::test::readFile(pf.path() + "log/" + QDate::currentDate().toString("yyyyMM") + ".log"));
    EXPECT_EQ(log.count(QStringLiteral("003pop skipped")), 3) << log.toStdString();
    // A control character in a UID is written to the log escaped, not raw.
    EXPECT_TRUE(log.contains(QStringLiteral("UID \"ctl\\x01uid\""))) << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("skipped: larger than 1 MB")), 2) << log.toStdString();
    const QByteArray got = server.received();
    // Message 5 is refused from its LIST size alone; messages 2 to 4 are refused from their UIDs
    // alone.
    EXPECT_FALSE(got.contains("RETR 5")) << "a message whose listed size is above the cap is not downloaded";
    for (const char *bad : {"RETR 2", "RETR 3", "RETR 4"})
        EXPECT_FALSE(got.contains(bad)) << bad;

    // The next run downloads none of them again.
    {
        mt::reception::ReceptionController controller(&sink);
        controller.RecMail(QStringLiteral("11"));
        ASSERT_TRUE(controller.waitForRun(mt::test::scaledMs(60000)));
        EXPECT_EQ(controller.lastFigures().stored, 0);
    }
    // The second run sends no RETR at all: its count stays the same as after the first run.
    EXPECT_EQ(server.received().count("RETR"), got.count("RETR"));
    SetExePathForTesting(QString());
}

TEST(HostileServers, UntaggedFloodsAreCutAtWhatACommandMayKeep)
{
    const struct
    {
        const char *scenario;
        std::function<void(ImapClient &)> call;
    } rows[] = {
        {"imap-flood:fetch", [](ImapClient &c) { c.fetchUids(); }},
        {"imap-flood:fetch", [](ImapClient &c) { c.fetchUidList(); }},
        {"imap-flood:search", [](ImapClient &c) { c.uidSearchHeader(QStringLiteral("Message-ID"), QStringLiteral("<a@b>")); }},
        {"imap-flood:list", [](ImapClient &c) { c.list(); }},
    };
    for (const auto &row : rows) {
        HostileServer server(QString::fromLatin1(row.scenario));
        ASSERT_TRUE(server.ok()) << server.error().toStdString();
        ServerSettings s = settingsFor(server);
        // Both limits are 10 s scaled, so a cut that depends on time would show up as Timeout
        // instead of Protocol.
        s.timeoutMs = s.deadlineMs = mt::test::scaledMs(10000);
        ImapClient c;
        c.setSettings(s);
        c.open();
        QElapsedTimer clock;
        clock.start();
        MailErrorKind kind = MailErrorKind::Network;
        qint64 growth = 0;
        // The outer measure resets the peak for an absolute reading, and the inner one measures
        // growth in case the reset is not allowed.
        const qint64 peak = peakKb([&] { growth = peakGrowthKb([&] { kind = raised([&] { row.call(c); }).kind(); }); });
        EXPECT_EQ(int(kind), int(MailErrorKind::Protocol)) << row.scenario;
        RecordProperty(std::string(row.scenario) + " ms", int(clock.elapsed()));
        // Protocol, not Timeout: cut by its size, not by the command's time limit.
        expectUnder150MB(peak, growth, row.scenario);
        // A command whose answer was cut cannot be resumed, so the connection must be closed.
        EXPECT_FALSE(c.isConnected()) << row.scenario << ": a cut answer ends the session";
    }
}

TEST(HostileServers, ProtocolErrorDropsTheConnectionAndNothingMoreIsSentOnIt)
{
    for (const char *scenario : {"imap-literal:-6", "imap-literal:abc", "imap-literal:209715200"}) {
        HostileServer server(QString::fromLatin1(scenario));
        ASSERT_TRUE(server.ok()) << server.error().toStdString();
        ServerSettings s = settingsFor(server);
        s.timeoutMs = s.deadlineMs = mt::test::scaledMs(10000);
        ImapClient c;
        c.setSettings(s);
        c.open();
        // The three bad literal sizes must each end the fetch with a protocol error.
        EXPECT_EQ(int(raised([&] { c.uidFetchMessage(1); }).kind()), int(MailErrorKind::Protocol)) << scenario;
        EXPECT_FALSE(c.isConnected()) << scenario;
        // The next use fails at once (Network) instead of waiting on an answer that never
        // comes (that would end as Timeout).
        EXPECT_EQ(int(raised([&] { c.noop(); }).kind()), int(MailErrorKind::Network)) << scenario;
        c.close();
        ASSERT_TRUE(allServed(server)) << scenario;
        const QByteArray got = server.received();
        // The fetch command is the last thing sent, so the failed NOOP wrote nothing on the closed
        // connection.
        EXPECT_TRUE(got.endsWith("(UID BODY.PEEK[])\r\n")) << scenario << ": sent after the error: " << got.right(80).toStdString();
    }
}

TEST(HostileServers, SmtpMessageAnsweredWith2xxIsSentWhateverFollows)
{
    // The first line of the answer to the final dot is 2xx; what comes after it differs.
    for (const char *scenario : {"smtp-accept-then-421", "smtp-accept-then-421:multiline",
                                 "smtp-accept-then-421:garbage", "smtp-accept-then-421:badsep",
                                 "smtp-accept-then-421:drop"}) {
        HostileServer server(QString::fromLatin1(scenario));
        ASSERT_TRUE(server.ok()) << server.error().toStdString();
        ServerSettings s = settingsFor(server);
        s.allowPlainAuth = true;
        SmtpClient c;
        c.setSettings(s);
        c.open();
        // Once the first reply line to the final dot is 2xx, the message counts as sent, whatever
        // follows.
        EXPECT_NO_THROW(c.sendMail(QStringLiteral("a@example.test"), {QStringLiteral("b@example.test")},
                                   "Subject: x\r\n\r\nbody\r\n"))
            << scenario;
        EXPECT_EQ(c.lastReply().left(3), QStringLiteral("250")) << scenario;
        // The session ends after that reply, and nothing more is sent on it.
        EXPECT_FALSE(c.isConnected()) << scenario << ": the session is over: nothing more is said on it";
        c.close();
        ASSERT_TRUE(allServed(server)) << scenario;
        EXPECT_EQ(server.received().count("\r\n.\r\n"), 1) << scenario;
        // No QUIT goes out, matching the session being over as soon as the reply is read.
        EXPECT_FALSE(server.received().contains("QUIT")) << scenario;
    }
}

TEST(HostileServers, EndlessFetchDuringTheDownloadEndsAtTheAnswersCap)
{
    HostileReception r;
    // The server repeats its FETCH answer without end, starting after three messages.
    HostileServer server(QStringLiteral("imap-endless-fetch:3"));
    ASSERT_TRUE(server.ok()) << server.error().toStdString();
    r.addAccount(41, false, server.port(), 10);
    qint64 ms = 0;
    mt::reception::ReceptionFigures f;
    qint64 growth = 0;
    const qint64 peak = peakKb([&] { growth = peakGrowthKb([&] { f = r.receive(QStringLiteral("41"), &ms); }); });
    // The account's time limit is not what ended the run; the size cap on answers is.
    EXPECT_EQ(f.timeLimited, 0) << "cut by the answers cap, not the account's time limit";
    expectUnder150MB(peak, growth, "endless FETCH");
    // The messages repeated before the cap arrived whole once each; nothing twice.
    const QStringList uids = r.uidLines(41);
    // No UID appears twice, so no message was stored twice.
    EXPECT_EQ(QSet<QString>(uids.begin(), uids.end()).size(), uids.size());
    EXPECT_EQ(f.stored, int(uids.size()));
    EXPECT_TRUE(r.strayFiles(41).isEmpty()) << r.strayFiles(41).join(' ').toStdString();
    EXPECT_TRUE(r.log().contains("answer larger than")) << r.log().toStdString();
}

TEST(HostileServers, PopUidlFloodIsCutAndCountsAsAnAccountError)
{
    HostileReception r;
    // The server's UIDL listing has no end, so the client must cut it by its size.
    HostileServer server(QStringLiteral("pop-uidl-flood"));
    ASSERT_TRUE(server.ok()) << server.error().toStdString();
    r.addAccount(42, true, server.port(), 10);
    qint64 ms = 0;
    mt::reception::ReceptionFigures f;
    qint64 growth = 0;
    const qint64 peak = peakKb([&] { growth = peakGrowthKb([&] { f = r.receive(QStringLiteral("42"), &ms); }); });
    EXPECT_EQ(f.timeLimited, 0) << "cut by its size, not the account's time limit";
    expectUnder150MB(peak, growth, "UIDL flood");
    // A listing that fails counts as one account error, and no message is queued.
    EXPECT_EQ(f.errors, 1) << "a failed listing is an account error";
    EXPECT_EQ(f.queued, 0);
    EXPECT_TRUE(r.log().contains("POPGetList")) << r.log().toStdString();
}

TEST(HostileServers, OneSlowAccountStopsAtItsTimeLimitAndTheNextOneIsReceived)
{
    HostileReception r;
    // The 4 s limit per account is written after the program folder exists, so the controller
    // reads it.
    WriteIniFile(GetOptionDir() + "Mail.ini", "Reception", "AccountLimitSeconds", "4");
    HostileServer dripRetr(QStringLiteral("trickle-pop:20"));
    HostileServer dripGreeting(QStringLiteral("imap-drip-greeting"));
    HostileServer good(QStringLiteral("imap-box:3"));
    for (const HostileServer *s : {&dripRetr, &dripGreeting, &good})
        ASSERT_TRUE(s->ok()) << s->error().toStdString();
    // Each account has a 5 s time-out. The 4 s account limit, not the connection time-out, must
    // end the slow ones.
    r.addAccount(51, true, dripRetr.port(), 5, QStringLiteral("slow-pop"));
    r.addAccount(52, false, dripGreeting.port(), 5, QStringLiteral("slow-imap"));
    r.addAccount(53, false, good.port(), 5, QStringLiteral("good"));
    qint64 ms = 0;
    const auto f = r.receive(QString(), &ms);
    // Two slow accounts at 4 s each (their limit again on top for a loaded machine), the
    // good one in about a second.
    EXPECT_LT(ms, 2 * 4000 + mt::test::scaledMs(2 * 4000 + 6000));
    EXPECT_EQ(f.timeLimited, 2);
    EXPECT_EQ(f.accounts, 3);
    // The good server's three messages are all stored, showing that the slow accounts did not
    // block the one after them.
    EXPECT_EQ(f.stored, 3) << "the account after the slow ones is received";
    const QString statuses = r.sink.statuses.join('\n');
    for (const char *who : {"slow-pop 超过 4 秒", "slow-imap 超过 4 秒", "接收失败 slow-pop：超过 4 秒未完成",
                            "接收失败 slow-imap：超过 4 秒未完成"})
        EXPECT_TRUE(statuses.contains(QString::fromUtf8(who))) << who << statuses.toStdString();
    // The stopped POP download leaves no partial files behind.
    EXPECT_TRUE(r.strayFiles(51).isEmpty()) << r.strayFiles(51).join(' ').toStdString();
}

TEST(HostileServers, HostileAccountValuesAreRefusedBeforeAnythingReachesTheServer)
{
    HostileReception r;
    HostileServer pop(QStringLiteral("pop-mailbox"));
    HostileServer imap(QStringLiteral("imap-box:2"));
    HostileServer sound(QStringLiteral("imap-box:2"));
    HostileServer smtp(QStringLiteral("smtp-auth:PLAIN LOGIN"));
    for (const HostileServer *s : {&pop, &imap, &sound, &smtp})
        ASSERT_TRUE(s->ok()) << s->error().toStdString();
    // A port that would wrap round to the server's, and addresses carrying a command.
    r.addAccount(61, true, pop.port() + 65536, 10, QStringLiteral("wrap@example.com"));
    r.addAccount(62, false, imap.port() + 65536, 10, QStringLiteral("wrap@example.com"));
    r.addAccount(63, true, pop.port(), 10, QStringLiteral("alice@example.com\r\nDELE 1"));
    r.addAccount(64, false, imap.port(), 10, QStringLiteral("alice@example.com\r\nA1 DELETE INBOX"));
    // A time-out of 0 falls back to the default, and says so.
    r.addAccount(65, false, sound.port(), 0, QStringLiteral("zero@example.com"));
    const auto f = r.receive();
    EXPECT_EQ(f.accounts, 5);
    // Four of the five accounts fail on their values, and only the valid one stores its two
    // messages.
    EXPECT_EQ(f.errors, 4) << r.log().toStdString();
    EXPECT_EQ(f.stored, 2) << "the sound account is received";
    // Waits 200 ms so that anything sent to the two servers has been recorded.
    QThread::msleep(200);
    EXPECT_TRUE(pop.received().isEmpty()) << pop.received().toStdString();
    EXPECT_TRUE(imap.received().isEmpty()) << imap.received().toStdString();
    const QString log = r.log();
    // Both wrapped ports, one POP and one IMAP, are reported as outside the valid port range.
    EXPECT_GE(log.count(QStringLiteral("is outside 1-65535")), 2) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("holds a line break or NUL character; nothing was sent"))) << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("zero@example.com -- time-out \"0\" is not a number of seconds above 0; 60 s used")), 1)
        << log.toStdString();

    // The same for sending: no connection for a wrapped port, no command from an address.
    MailServer account;
    account.SmtpAdd = QStringLiteral("127.0.0.1");
    account.SmtpSSL = QStringLiteral("0");
    account.SmtpPort = QString::number(smtp.port() + 65536);
    account.EmailAddr = QStringLiteral("wrap@example.com");
    account.Password = EncryptStr(QStringLiteral("secret-pw"));
    account.PlainAuth = QStringLiteral("1");
    SmtpClient c;
    // SmtpSettings builds the client settings from the account record, so the same port and
    // address checks apply when sending.
    c.setSettings(SmtpSettings(account));
    EXPECT_TRUE(raised([&] { c.open(); }).text().contains(QLatin1String("outside 1-65535")));
    account.SmtpPort = QString::number(smtp.port());
    account.EmailAddr = QStringLiteral("alice@example.com\r\nRCPT TO:<x@example.com>");
    c.setSettings(SmtpSettings(account));
    // The second open() does connect, so the server counts a connection, but the address with a
    // line break is refused as a protocol error before AUTH or RCPT.
    EXPECT_EQ(int(raised([&] { c.open(); }).kind()), int(MailErrorKind::Protocol));
    c.close();
    ASSERT_TRUE(allServed(smtp));
    EXPECT_FALSE(smtp.received().contains("AUTH")) << smtp.received().toStdString();
    EXPECT_FALSE(smtp.received().contains("RCPT"));

    // With the database gone the driver says so and fails.
    QProcess driver;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // PGHOST and PGPORT are standard PostgreSQL client variables. They point the driver at a free
    // port where no server listens.
    env.insert(QStringLiteral("PGHOST"), QStringLiteral("127.0.0.1"));
    env.insert(QStringLiteral("PGPORT"), QString::number(mt::test::freeTcpPort()));
    driver.setProcessEnvironment(env);
    driver.start(r.pf.file(QStringLiteral("ReceiveMail")), {});
    ASSERT_TRUE(driver.waitForFinished(mt::test::scaledMs(60000)));
    // With no database, the driver exits with code 1 and reports the failure on standard error.
    EXPECT_EQ(driver.exitCode(), 1);
    EXPECT_TRUE(driver.readAllStandardError().contains("reception failed"));
}

TEST(HostileServers, ImapServerDroppingMidBatchKeepsWhatArrivedAndTheNextRunFetchesTheRest)
{
    HostileReception r;
    // The server drops the connection partway through a batch of eight messages.
    HostileServer server(QStringLiteral("imap-drop-batch:8:1"));
    ASSERT_TRUE(server.ok()) << server.error().toStdString();
    r.addAccount(71, false, server.port());
    const auto first = r.receive(QStringLiteral("71"));
    EXPECT_EQ(first.queued, 8);
    // Four jobs of two: the one that broke off kept its first message.
    EXPECT_EQ(first.stored, 7);
    EXPECT_EQ(first.failed, 1);
    EXPECT_TRUE(r.strayFiles(71).isEmpty()) << r.strayFiles(71).join(' ').toStdString();
    const auto second = r.receive(QStringLiteral("71"));
    // The second run queues only the message that failed, and stores it.
    EXPECT_EQ(second.queued, 1);
    EXPECT_EQ(second.stored, 1);
    const QStringList uids = r.uidLines(71);
    EXPECT_EQ(uids.size(), 8);
    // Eight UID lines, all different, and eight job files: each message was received exactly once
    // across both runs.
    EXPECT_EQ(QSet<QString>(uids.begin(), uids.end()).size(), 8);
    EXPECT_EQ(QDir(r.store(71) + "In").entryList({"*.json"}, QDir::Files).size(), 8);
    EXPECT_TRUE(r.strayFiles(71).isEmpty()) << r.strayFiles(71).join(' ').toStdString();
}

TEST(HostileServers, NoopAnsweredWithoutOkForcesAReconnect)
{
    HostileServer imap(QStringLiteral("imap-noop-no"));
    HostileServer pop(QStringLiteral("pop-noop-err"));
    ASSERT_TRUE(imap.ok() && pop.ok());
    ImapClient ic;
    ic.setSettings(settingsFor(imap));
    // The first open logs in. The second open checks the live session with NOOP, and a refusal
    // makes it connect and log in again.
    ASSERT_TRUE(OpenImap(ic, 0));
    ASSERT_TRUE(OpenImap(ic, 0)) << "connected again after the refused NOOP";
    Pop3Client pc;
    pc.setSettings(settingsFor(pop));
    ASSERT_TRUE(OpenPOPServer(pc, 0));
    ASSERT_TRUE(OpenPOPServer(pc, 0));
    QThread::msleep(200);
    // One NOOP and two logins per protocol show the refusal led to a full reconnect rather than
    // reuse of the session.
    EXPECT_EQ(imap.received().count(" NOOP\r\n"), 1);
    EXPECT_EQ(imap.received().count(" LOGIN "), 2);
    EXPECT_EQ(pop.received().count("NOOP\r\n"), 1);
    EXPECT_EQ(pop.received().count("PASS "), 2);
    pc.close();
    ic.close();
}

// A session that would run in clear although the account asks for TLS, and a user name
// that would carry a second command, end before any credential or command goes out.
TEST(HostileServers, PlainSessionsTheAccountDidNotAllowAndOddNamesAreRefused)
{
    enum Proto { Pop, Imap, Smtp };
    const struct
    {
        const char *scenario;
        Proto proto;
        bool allowPlain;
        const char *user;
        std::optional<MailCause> fails;  // nullopt: the session opens
    } rows[] = {
        {"imap-preauth:3", Imap, false, "alice@example.test", MailCause::NoTls},
        {"imap-preauth:3", Imap, true, "alice@example.test", std::nullopt},
        {"pop-stls-refused", Pop, true, "alice@example.test", MailCause::NoTls},
        {"pop-mailbox", Pop, true, "alice@example.test", std::nullopt},  // no STLS offered, plain allowed
        {"smtp-starttls-refused", Smtp, true, "alice@example.test", MailCause::NoTls},
        {"pop-mailbox", Pop, true, "alice@example.com DELE 1", MailCause::BadAccountValue},
        {"pop-mailbox", Pop, true, "alice@example.com\tDELE 1", MailCause::BadAccountValue},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.scenario) + " / " + row.user);
        HostileServer server(QString::fromLatin1(row.scenario));
        ASSERT_TRUE(server.ok()) << server.error().toStdString();
        // WhenOffered upgrades if the server offers TLS. Whether a plain session may go on is
        // decided by allowPlainAuth.
        ServerSettings s = settingsFor(server, TlsMode::WhenOffered);
        s.allowPlainAuth = row.allowPlain;
        s.user = QString::fromLatin1(row.user);
        std::optional<MailCause> got;
        // A generic lambda, so the same open-and-close steps run for all three client types. Only
        // the error's cause is kept.
        auto open = [&](auto &client) {
            client.setSettings(s);
            try {
                client.open();
                client.close();
            } catch (const MailError &e) {
                got = e.cause();
                client.close();
            }
        };
        if (row.proto == Pop) {
            Pop3Client c;
            open(c);
        } else if (row.proto == Imap) {
            ImapClient c;
            open(c);
        } else {
            SmtpClient c;
            open(c);
        }
        EXPECT_EQ(got, row.fails);
        if (!row.fails)
            continue;
        // A refused account value must stop the client before it connects at all, so the server
        // received nothing.
        if (row.fails == MailCause::BadAccountValue) {
            QThread::msleep(200);
            EXPECT_TRUE(server.received().isEmpty()) << server.received().toStdString();
            continue;
        }
        ASSERT_TRUE(allServed(server));
        const QByteArray sent = server.received();
        // For a NoTls refusal, neither the password nor any login or mailbox command went out.
        for (const char *word : {"secret-pw", "USER", "PASS", "AUTH", "SELECT", "FETCH", "LIST", "MAIL FROM"})
            EXPECT_FALSE(sent.contains(word)) << "sent " << word << ": " << sent.toStdString();
    }
}

// The database stops once the folder list was read, or in the middle of the download (the
// first of five folders received, the second listed): the account failed and says so, and
// the next run, with the database back, receives the rest, each message once.
TEST(HostileServers, DatabaseStoppedDuringAnImapReceptionIsAnAccountError)
{
    struct Moment
    {
        const char *name;
        const char *scenario;
        int total;       // messages on the server
        int storedFirst; // stored before the database stopped
    };
    const Moment moments[] = {
        {"after the folder list", "imap-box:3", 3, 0},
        {"mid-download", "imap-folders:3", 15, 3},
    };
    // Ids 81 and 82 are used, one per moment.
    int id = 80;
    for (const Moment &m : moments) {
        SCOPED_TRACE(m.name);
        ++id;
        // The cluster is built before HostileReception, so the test database inside it is removed
        // before the cluster ends.
        mt::test::PrivateCluster cluster;  // before the test's database, which lives in it
        ASSERT_TRUE(cluster.ok());
        HostileReception r;
        HostileServer server(QString::fromLatin1(m.scenario));
        ASSERT_TRUE(server.ok()) << server.error().toStdString();
        r.addAccount(id, false, server.port(), 10, QStringLiteral("bob@example.test"));
        {
            mt::reception::ReceptionController controller(&r.sink);
            mt::reception::ReceptionSeams seams;
            int listings = 0;
            // With nothing stored first, the database stops right after the folder list. Otherwise
            // it stops at the second folder's listing, once the first folder's three messages are
            // stored.
            if (m.storedFirst == 0)
                seams.afterFolderList = [&](qint64) { ASSERT_TRUE(cluster.stop()); };
            else
                seams.afterListing = [&](qint64) {
                    if (++listings == 2) {
                        ASSERT_TRUE(cluster.stop());
                    }
                };
            controller.setSeams(seams);
            controller.RecMail(QString::number(id));
            // This wait is 120 s and is not scaled.
            ASSERT_TRUE(controller.waitForRun(120000));
            const auto f = controller.lastFigures();
            // A database failure counts as one account error, and only the messages stored before
            // it count as stored.
            EXPECT_EQ(f.errors, 1) << r.log().toStdString();
            EXPECT_EQ(f.stored, m.storedFirst);
        }
        // The account's own last line (the run's last one names it too).
        QString last;
        // The account's final status is the last line that names it, skipping the run's closing
        // summary line.
        for (const QString &s : r.sink.statuses)
            if (s.contains(QStringLiteral("bob@example.test")) && !s.startsWith(QStringLiteral("接收完成，")))
                last = s;
        EXPECT_EQ(last.toStdString(), "接收失败 bob@example.test：数据库出错") << r.sink.statuses.join('\n').toStdString();
        // Once the database is back, the same account is received again with a fresh status list.
        ASSERT_TRUE(cluster.resume());
        r.sink.statuses.clear();
        const auto again = r.receive(QString::number(id));
        EXPECT_EQ(again.errors, 0) << r.log().toStdString();
        // The second run stores only what the first did not. For example, 15 messages (five
        // folders of three) less 3 already stored leaves 12.
        EXPECT_EQ(again.stored, m.total - m.storedFirst);
        // Each message once: one job file and one UID line each.
        EXPECT_EQ(QDir(r.store(id) + "In").entryList({"*.json"}, QDir::Files).size(), m.total);
        // Job files and UID lines both equal the total, so no message was stored twice.
        EXPECT_EQ(r.uidLines(id).size(), m.total);
    }
}
