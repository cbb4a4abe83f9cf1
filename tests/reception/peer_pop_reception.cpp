// POP3 reception end to end: real Dovecot, real PostgreSQL, the built decoder program in a
// temporary program folder with a stand-in host.
#include "tests/support/TestFiles.h"
#include "Public/reception/ReceptionFiles.h"
#include "platform/win/WorkerPool.h"
#include "tests/support/Measure.h"
#include "Public/reception/ReceptionController.h"
#include "Public/accounts/uDesStr.h"
#include "Public/core/uQvunit.h"
#include "tests/support/Peers.h"
#include "tests/support/ProgramFolder.h"
#include "tests/support/TestDb.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <QCoreApplication>
#include <QMultiHash>
#include <QSet>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <atomic>
#include <csignal>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <functional>
#include <thread>

using mt::reception::ReceptionController;
using mt::test::DovecotPeer;
using mt::test::ProgramFolder;
using mt::test::TestDb;

namespace {

// pid and every process below it, read from /proc before any of them is signalled.
QList<qint64> processTree(qint64 root)
{
    QMultiHash<qint64, qint64> children;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        const QByteArray stat = mt::test::readFile(QStringLiteral("/proc/%1/stat").arg(pid));
        // The command name in parentheses can itself hold spaces or ')', so the last ')' is used.
        // After it come ") ", the state and then the parent pid. For example, "1234 (dove cot) S
        // 1000 ..." gives "S 1000 ...", so fields.at(1) is "1000".
        const int close = stat.lastIndexOf(')');
        if (close < 0)
            continue;
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        if (fields.size() > 1)
            children.insert(fields.at(1).toLongLong(), pid);
    }
    // Breadth-first walk: the list grows while it is read, so an index loop is needed, not a
    // range-for. Each appended child has its own children appended later, with the root first.
    // Once the root is killed, its children are re-parented, so this tree could not be rebuilt
    // afterwards.
    QList<qint64> tree{root};
    for (int i = 0; i < tree.size(); ++i)
        tree += children.values(tree.at(i));
    return tree;
}

// Message n: CRLF lines, 8-bit text and a line that starts with a dot (stuffed on the wire).
QByteArray message(int n)
{
    // The body line that starts with '.' is dot-stuffed by the server on the wire, and the body is
    // 8-bit UTF-8. Tests compare stored raw files to these bytes exactly, so un-stuffing and byte
    // transparency are both checked.
    return QStringLiteral("From: \"Sender %1\" <sender%1@example.com>\r\n"
                          "To: alice@example.com\r\n"
                          "Subject: message %1\r\n"
                          "Date: Tue, 01 Dec 2026 10:00:00 +0800\r\n"
                          "Message-ID: <m%1@example.com>\r\n"
                          "MIME-Version: 1.0\r\n"
                          "Content-Type: text/plain; charset=utf-8\r\n"
                          "Content-Transfer-Encoding: 8bit\r\n"
                          "\r\n"
                          "正文 %1\r\n"
                          ".a line with a leading dot\r\n"
                          "end of %1\r\n")
        .arg(n)
        .toUtf8();
}

// Collects every controller callback in call order so tests can assert on the status texts;
// nothing is displayed.
struct RecordingSink : mt::reception::ReceptionSink
{
    QStringList statuses;
    QStringList alerts;
    QList<QPair<QString, QString>> addressBooks;
    void ShowStatusMsg(const QString &text) override { statuses << text; }
    void ShowAlert(const QString &caption, const QString &text, int image) override
    {
        // Each alert is folded into one "caption | text | image" string so a single list keeps
        // them in order.
        alerts << caption + QStringLiteral(" | ") + text + QStringLiteral(" | ") + QString::number(image);
    }
    // Records each address and password pair handed in, in call order.
    void GetTarvoEa(const QString &address, const QString &password) override { addressBooks << qMakePair(address, password); }
};

// Connections to the server on the port that this process holds open at this moment:
// each of our sockets is asked itself (TCP_INFO, peer address), so the count is exact.
// Listing /proc/net/tcp instead is not: it is read in page-sized pieces while the kernel's
// table changes, and on a machine where many connections come and go (tens of thousands
// of TIME_WAIT rows) a row is listed twice or left out. A socket is ESTABLISHED until
// the server's FIN arrives, so a session the server has ended does not count.
// Each connection is named by our end ("127.0.0.1:port").
QSet<QString> serverConnections(quint16 port)
{
    QSet<QString> open;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &name : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        // Only descriptors whose link target names a socket are looked at; files and pipes are
        // skipped.
        if (!QFile::symLinkTarget(fds.filePath(name)).contains(QLatin1String("socket:[")))
            continue;
        const int fd = name.toInt();
        tcp_info info{};
        socklen_t len = sizeof info;
        // TCP_INFO fails on non-TCP sockets such as UNIX ones, so those are dropped here along
        // with any TCP socket not yet or no longer ESTABLISHED.
        if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 || info.tcpi_state != TCP_ESTABLISHED)
            continue;
        sockaddr_in peer{}, self{};
        socklen_t peerLen = sizeof peer, selfLen = sizeof self;
        // The peer must be IPv4 loopback on the server's port; the address and port are compared
        // in network byte order.
        if (::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &peerLen) != 0 || peer.sin_family != AF_INET
            || ntohs(peer.sin_port) != port || peer.sin_addr.s_addr != htonl(INADDR_LOOPBACK))
            continue;
        // The key is our local port, so several connections to the same server port stay distinct
        // in the set.
        if (::getsockname(fd, reinterpret_cast<sockaddr *>(&self), &selfLen) == 0)
            open.insert(QStringLiteral("127.0.0.1:%1").arg(ntohs(self.sin_port)));
    }
    return open;
}

// Each test gets a fresh database, program folder, sink and controller, while the mail server is
// shared and only emptied between tests.
struct PopReceptionTest : ::testing::Test
{
    TestDb db;
    // Shared by the program's tests, emptied before each (DovecotPeer::shared).
    inline static std::unique_ptr<DovecotPeer> s_dovecot;
    DovecotPeer *dovecot = nullptr;
    std::unique_ptr<ProgramFolder> pf;
    RecordingSink sink;
    std::unique_ptr<ReceptionController> controller;
    QProcess host, lens;
    QList<QByteArray> sources;  // message n at index n-1

    static void TearDownTestSuite() { s_dovecot.reset(); }
    void SetUp() override
    {
        // The raw pointer refers to the object owned by s_dovecot, which lives until
        // TearDownTestSuite.
        dovecot = DovecotPeer::shared(s_dovecot);
        ASSERT_TRUE(dovecot->ok()) << dovecot->error().toStdString();
        dovecot->addUser("alice", "al+ice pw");
        pf = std::make_unique<ProgramFolder>();
        // TearDown sets this back to an empty path, so the temporary folder is only used for the
        // length of one test.
        SetExePathForTesting(pf->path());
        // The server offers STLS on its plain port, so reception takes it: its CA is trusted.
        WriteIniFile(GetOptionDir() + QStringLiteral("Mail.ini"), QStringLiteral("TLS"), QStringLiteral("CAFile"), dovecot->caFile());
        // Account row 11 stores its password through EncryptStr and points at the shared server's
        // plain POP port; receive() uses "11" by default and store() uses the matching Storage/11
        // folder.
        db.exec(QStringLiteral(R"(INSERT INTO emailuser ("Userid", "SortID", "EmailAddr", "PassWord", "Ispop", "IsUse",
                   "Status", "Popadd", "Popssl", "popPort", "RecGB", "isTarvo")
                   VALUES (11, 1, 'alice', '%1', 1, 0, 0, '127.0.0.1', 0, %2, 1, 2))")
                    .arg(EncryptStr("al+ice pw"))
                    .arg(dovecot->popPort()));
        // Built after the account row and the ini entry exist, and handed the recording sink for
        // all its status output.
        controller = std::make_unique<ReceptionController>(&sink);
    }
    void TearDown() override
    {
        // The controller goes before the processes are killed and before the program path is
        // cleared.
        controller.reset();
        for (QProcess *p : {&lens, &host})
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                // Killed and then waited on for up to a scaled 3 s, so neither process outlives
                // the test.
                p->waitForFinished(mt::test::scaledMs(3000));
            }
        SetExePathForTesting(QString());
    }
    void addMessages(int count)
    {
        // Numbering starts at 1 so message n sits at sources[n-1], matching its "message n"
        // subject that expectJobsMatchTheirUids reads back.
        for (int i = 1; i <= count; ++i) {
            sources << message(i);
            dovecot->addMessage("alice", sources.last());
        }
    }
    mt::reception::ReceptionFigures receive(const QString &account = QStringLiteral("11"))
    {
        controller->RecMail(account);
        EXPECT_TRUE(controller->waitForRun(mt::test::scaledMs(60000)));
        return controller->lastFigures();
    }
    // Per-account storage holds In (job files), Uidl/pop.uid (taken UIDs) and Mails (raw files).
    QString store() const { return pf->path() + QStringLiteral("Storage/11/"); }
    QStringList jobFiles() const { return QDir(store() + "In").entryList({"*.json"}, QDir::Files, QDir::Name); }
    QStringList uidLines() const
    {
        // pop.uid lines are CRLF-separated; dropping empty pieces keeps a trailing CRLF from
        // counting as a line.
        return QString::fromUtf8(mt::test::readFile(store() + "Uidl/pop.uid")).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    }
    QStringList rawFiles() const
    {
        QStringList out;
        QDirIterator it(store() + "Mails", QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            out << it.next();
        return out;
    }
    // UIDL -> Subject through Python's poplib, independent of the code under test.
    QMap<QString, QString> serverUidSubjects()
    {
        int rc = -1;
        QString err;
        // The script prints one "UID Subject" line per message, taking the Subject from TOP n 0
        // headers, for example "UID message 3".
        const QByteArray out = mt::test::runPython(QStringLiteral(R"(
import poplib, sys
p = poplib.POP3('127.0.0.1', int(sys.argv[1]))
p.user('alice'); p.pass_('al+ice pw')
for line in p.uidl()[1]:
    n, uid = line.decode().split()
    for h in p.top(int(n), 0)[1]:
        if h.startswith(b'Subject:'):
            print(uid, h.decode().split(': ', 1)[1])
p.quit()
)"), {QString::number(dovecot->popPort())}, &rc, &err);
        EXPECT_EQ(rc, 0) << err.toStdString();
        QMap<QString, QString> map;
        for (const QString &line : QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts))
            map.insert(line.section(' ', 0, 0), line.section(' ', 1));
        return map;
    }
    void expungeFirstThroughImap()
    {
        int rc = -1;
        QString err;
        // Message sequence 1 is marked \Deleted and expunged over IMAP, outside any POP session,
        // so later POP message numbers shift down by one.
        mt::test::runPython(QStringLiteral(R"(
import imaplib, sys
m = imaplib.IMAP4('127.0.0.1', int(sys.argv[1]))
m.login('alice', 'al+ice pw'); m.select('INBOX')
m.store('1', '+FLAGS', '\\Deleted'); m.expunge(); m.logout()
)"), {QString::number(dovecot->imapPort())}, &rc, &err);
        ASSERT_EQ(rc, 0) << err.toStdString();
    }
    // Every job file: its raw file holds the message of its own UID, byte for byte.
    void expectJobsMatchTheirUids(const QMap<QString, QString> &uidSubject)
    {
        for (const QString &name : jobFiles()) {
            const auto job = mt::reception::ReceiveJob::parse(mt::test::readFile(store() + "In/" + name));
            ASSERT_TRUE(job);
            ASSERT_TRUE(uidSubject.contains(job->udlid)) << job->udlid.toStdString();
            // A subject "message 7" gives "7" and so sources.at(6). A UID whose subject is not of
            // that form gives 0 and fails ASSERT_GE.
            const int n = uidSubject.value(job->udlid).section(' ', 1).toInt();
            ASSERT_GE(n, 1);
            EXPECT_EQ(mt::test::readFile(job->path), sources.at(n - 1)) << "UID " << job->udlid.toStdString();
        }
    }
    void startDecoder()
    {
        // Installs the standin_host tool as Host, then starts it and lens; the tests wait on
        // storedMails() to see the result.
        pf->install(ProgramFolder::toolPath("standin_host"), "Host");
        ASSERT_TRUE(pf->startHost(host));
        ASSERT_TRUE(pf->startLens(lens));
    }
    // Rows in mulid are how the tests see the decoder's progress after startDecoder.
    int storedMails() const { return db.scalar("SELECT count(*) FROM mulid").toInt(); }
};

} // namespace

TEST_F(PopReceptionTest, SevenMessagesReachTheDecoderAndASecondRunFetchesNothing)
{
    addMessages(7);
    // UIDs are read through poplib before reception, so the expected set does not depend on the
    // code under test.
    const auto uidSubject = serverUidSubjects();
    ASSERT_EQ(uidSubject.size(), 7);

    const auto figures = receive();
    EXPECT_EQ(figures.queued, 7);
    EXPECT_EQ(figures.stored, 7);
    EXPECT_EQ(figures.errors, 0);

    // Raw files: seven, each identical to one source.
    const QStringList raws = rawFiles();
    ASSERT_EQ(raws.size(), 7);
    // A raw file lives at Mails/<three digits>/<uppercase GUID>.
    const QRegularExpression rawName(QStringLiteral("/Mails/\\d{3}/[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    QList<QByteArray> got;
    for (const QString &r : raws) {
        EXPECT_TRUE(rawName.match(r).hasMatch()) << r.toStdString();
        got << mt::test::readFile(r);
    }
    // Each source appears exactly once among the raw files, so none is missing or doubled,
    // whatever the order.
    for (const QByteArray &s : sources)
        EXPECT_EQ(got.count(s), 1);

    // Job files in the reception-file format.
    const QStringList jobs = jobFiles();
    ASSERT_EQ(jobs.size(), 7);
    // A job name is 17 digits followed by two uppercase hex groups and .json.
    const QRegularExpression jobName(QStringLiteral("^\\d{17}-[0-9A-F]{4}-[0-9A-F]{12}\\.json$"));
    QSet<QString> udlids;
    for (const QString &name : jobs) {
        EXPECT_TRUE(jobName.match(name).hasMatch()) << name.toStdString();
        const QByteArray text = mt::test::readFile(store() + "In/" + name);
        // A job file must be one line of pure ASCII, so any non-ASCII text has to be escaped
        // inside the JSON.
        EXPECT_FALSE(text.contains('\n'));
        for (char c : text)
            ASSERT_LT(static_cast<unsigned char>(c), 0x80);
        const auto j = nlohmann::ordered_json::parse(text.toStdString());
        std::vector<std::string> keys;
        for (auto it = j.begin(); it != j.end(); ++it)
            keys.push_back(it.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"poptype", "uid", "path", "fguid", "udlid", "udlindex", "status",
                                                  "dirid", "sdate", "gb", "mread", "uidpath"}));
        EXPECT_EQ(j["poptype"], "pop");
        EXPECT_EQ(j["uid"], "11");
        EXPECT_EQ(j["status"], "0");
        EXPECT_EQ(j["dirid"], -5);
        EXPECT_EQ(j["gb"], 1);
        EXPECT_EQ(j["mread"], 0);
        EXPECT_TRUE(j["udlindex"].is_string());
        EXPECT_EQ(j["uidpath"], (store() + "Uidl/pop.uid").toStdString());
        const QString path = QString::fromStdString(j["path"]);
        // The path must end in Mails/<sdate>/<fguid>, tying the raw file's location to two fields
        // of the same job.
        EXPECT_TRUE(path.endsWith(QStringLiteral("/Mails/") + QString::fromStdString(j["sdate"]) + "/"
                                  + QString::fromStdString(j["fguid"])));
        udlids << QString::fromStdString(j["udlid"]);
    }
    expectJobsMatchTheirUids(uidSubject);
    // Job UIDs equal the server's UIDs as a set: nothing is skipped and nothing is invented.
    EXPECT_EQ(udlids, QSet<QString>(uidSubject.keyBegin(), uidSubject.keyEnd()));

    // UID lines: one per message, "UID&&yyyy-MM-dd".
    const QStringList lines = uidLines();
    ASSERT_EQ(lines.size(), 7);
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    for (const QString &l : lines)
        EXPECT_TRUE(uidSubject.contains(l.section(QStringLiteral("&&"), 0, 0)) && l.endsWith(QStringLiteral("&&") + today))
            << l.toStdString();

    // After a run, REC/P11 in Receive.ini holds exactly twelve digits.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{12}$"))
                    .match(ReadIniFile(pf->path() + "Option/Receive.ini", "REC", "P11"))
                    .hasMatch());
    // The status texts are checked for their first and last entries, a per-account entry and the
    // new-mail count of 7.
    EXPECT_EQ(sink.statuses.first(), QStringLiteral("准备接收邮件"));
    EXPECT_TRUE(sink.statuses.contains(QStringLiteral("准备接收 :alice")));
    EXPECT_TRUE(sink.statuses.contains(QStringLiteral("正在接收alice 新邮件 7 正在接收 7")));
    EXPECT_EQ(sink.statuses.last(), QStringLiteral("接收完成"));

    // The decoder program takes all seven.
    startDecoder();
    // The decoder must store all seven within 20 s and then clear the job files, while pop.uid
    // keeps all seven lines.
    ASSERT_TRUE(mt::test::waitFor([&] { return storedMails() == 7; }, 20000)) << storedMails();
    EXPECT_TRUE(mt::test::waitFor([&] { return jobFiles().isEmpty(); }, 3000));
    EXPECT_EQ(uidLines().size(), 7);

    sink.statuses.clear();
    const QStringList filesBefore = rawFiles();
    // Every UID is already in pop.uid, so the second run queues nothing and writes no raw or job
    // file.
    const auto again = receive();
    EXPECT_EQ(again.queued, 0);
    EXPECT_TRUE(sink.statuses.contains(QStringLiteral("正在接收 alice 没有新邮件")));
    EXPECT_EQ(rawFiles(), filesBefore);
    EXPECT_TRUE(jobFiles().isEmpty());
}

TEST_F(PopReceptionTest, NeverMoreThanFourMessageJobsAtOnce)
{
    addMessages(7);
    // Each job holds its connection a while, so the jobs overlap as much as the queue allows.
    {
        mt::reception::ReceptionSeams seams;
        // Each fetch sleeps 700 ms while holding its connection, so the jobs running at once reach
        // the queue's limit.
        seams.beforeFetch = [](const mt::reception::PopJobData &) { QThread::msleep(700); };
        controller->setSeams(seams);
    }
    std::atomic<bool> sampling{true};
    QSet<QString> peak;  // the most connections open at once; read after the join
    const quint16 port = dovecot->popPort();
    // Polls every 5 ms and keeps the largest set seen. peak is written only by this thread and
    // read only after the join, so it needs no lock.
    std::thread sampler([&] {
        while (sampling) {
            const QSet<QString> now = serverConnections(port);
            if (now.size() > peak.size())
                peak = now;
            QThread::msleep(5);
        }
    });
    const auto figures = receive();
    sampling = false;
    sampler.join();
    EXPECT_EQ(figures.stored, 7);
    // The controller reports at most four jobs pending at once.
    EXPECT_EQ(figures.maxPendingJobs, 4);
    // The listing connection is closed before the jobs start, so it never adds a fifth.
    EXPECT_LE(peak.size(), 4) << "connections seen by the server at once: "
                              << QStringList(peak.begin(), peak.end()).join(", ").toStdString();
    // At least two connections seen together shows the sampler actually caught overlapping jobs.
    EXPECT_GE(peak.size(), 2) << "the sampler saw the jobs overlap";
}

TEST_F(PopReceptionTest, MessageExpungedBetweenListingAndFetchingNeverShiftsTheOthers)
{
    addMessages(7);
    const auto before = serverUidSubjects();
    {
        mt::reception::ReceptionSeams seams;
        // The hook runs after the UID list and before any fetch, so the oldest message disappears
        // and the server renumbers the rest. expectJobsMatchTheirUids then checks that every job's
        // file still holds its own UID's message.
        seams.afterListing = [&](qint64) { expungeFirstThroughImap(); };
        controller->setSeams(seams);
    }
    const auto figures = receive();
    EXPECT_EQ(figures.stored, 6);
    EXPECT_EQ(figures.vanished, 1);
    ASSERT_EQ(jobFiles().size(), 6);
    expectJobsMatchTheirUids(before);
    // The vanished message is recorded as taken, without a job file.
    EXPECT_EQ(uidLines().size(), 7);
    const auto after = serverUidSubjects();
    ASSERT_EQ(after.size(), 6);
    QString gone;
    // Finds the one UID listed before the expunge but absent after it.
    for (auto it = before.begin(); it != before.end(); ++it)
        if (!after.contains(it.key()))
            gone = it.key();
    for (const QString &name : jobFiles())
        EXPECT_NE(mt::reception::ReceiveJob::parse(mt::test::readFile(store() + "In/" + name))->udlid, gone);
    // The vanished UID is in pop.uid, so nothing is queued again.
    EXPECT_EQ(receive().queued, 0);
}

TEST_F(PopReceptionTest, FailedDecodeFetchesThatMessageAgainAndOnlyIt)
{
    addMessages(3);
    ASSERT_EQ(receive().stored, 3);
    // Spoil one raw file: the decoder cannot store it and gives its UID back.
    const auto job = mt::reception::ReceiveJob::parse(mt::test::readFile(store() + "In/" + jobFiles().first()));
    ASSERT_TRUE(job);
    QFile::resize(job->path, 0);
    startDecoder();
    // The decoder stores the two good messages, clears all job files and takes the spoiled UID out
    // of pop.uid, leaving two lines.
    ASSERT_TRUE(mt::test::waitFor([&] { return storedMails() == 2 && jobFiles().isEmpty(); }, 20000)) << storedMails();
    ASSERT_TRUE(mt::test::waitFor([&] { return uidLines().size() == 2; }, 3000));
    for (const QString &l : uidLines())
        EXPECT_FALSE(l.startsWith(job->udlid + "&&"));

    // Only the spoiled UID is missing from pop.uid, so exactly that message is queued and stored
    // again.
    const auto again = receive();
    EXPECT_EQ(again.queued, 1);
    EXPECT_EQ(again.stored, 1);
    ASSERT_TRUE(mt::test::waitFor([&] { return storedMails() == 3; }, 20000)) << storedMails();
    EXPECT_EQ(uidLines().size(), 3);
    EXPECT_EQ(receive().queued, 0);
}

TEST_F(PopReceptionTest, AShortHeaderPoorMessageIsStoredAndANonMessageIsNamedInTheLog)
{
    addMessages(1);
    // A message with only a Subject header, which the run still stores.
    dovecot->addMessage("alice", "Subject: no sender, no date\r\n\r\nbody\r\n");
    // Text with no header at all, which the run counts as failed.
    dovecot->addMessage("alice", "no header\r\nat all\r\n");
    auto log = [&] {
        QString out;
        for (const QString &name : QDir(pf->path() + "log").entryList({"*.log"}, QDir::Files))
            out += QString::fromUtf8(mt::test::readFile(pf->path() + "log/" + name));
        return out;
    };
    // The first run stores two and the second none, as both are in pop.uid. The non-message is
    // never recorded, so it fails and is logged on each run: one log line after run 0, two after
    // run 1.
    for (int run = 0; run < 2; ++run) {
        const auto figures = receive();
        EXPECT_EQ(figures.stored, run == 0 ? 2 : 0);
        EXPECT_EQ(figures.failed, 1);
        EXPECT_EQ(log().count(QRegularExpression("004pop not stored  Indxe = \\d+ -- UID \\S+ too short for a message")), run + 1)
            << log().toStdString();
    }
    EXPECT_EQ(uidLines().size(), 2);
    startDecoder();
    ASSERT_TRUE(mt::test::waitFor([&] { return storedMails() == 2 && jobFiles().isEmpty(); }, 20000)) << storedMails();
}

TEST_F(PopReceptionTest, ALargeMessageOfThreeLinesIsStoredOnce)
{
    // Subject line, blank line and one body line of 1200 KiB make up the three lines.
    dovecot->addMessage("alice", "Subject: one long line\r\n\r\n" + QByteArray(1200 * 1024, 'x') + "\r\n");
    EXPECT_EQ(receive().stored, 1);
    EXPECT_EQ(receive().queued, 0) << "not fetched again";
    EXPECT_EQ(uidLines().size(), 1);
}

TEST_F(PopReceptionTest, FreeSpaceStopAtFiveHundredMegabytes)
{
    addMessages(2);
    // Account 12 uses the same mailbox but sets no RecGB.
    db.exec(QStringLiteral(R"(INSERT INTO emailuser ("Userid", "SortID", "EmailAddr", "PassWord", "Ispop", "IsUse",
               "Status", "Popadd", "Popssl", "popPort", "isTarvo")
               VALUES (12, 2, 'alice', '%1', 1, 0, 0, '127.0.0.1', 0, %2, 2))")
                .arg(EncryptStr("al+ice pw"))
                .arg(dovecot->popPort()));
    qint64 free = 500;
    {
        mt::reception::ReceptionSeams seams;
        seams.diskFreeMB = [&] { return free; };
        controller->setSeams(seams);
    }
    auto f = receive(QString());
    // At exactly 500 MB free neither account queues, yet both are counted and P12 still gets its
    // entry; at 501 MB account 11 queues both messages, so the run needs more than 500 MB free.
    EXPECT_EQ(f.queued, 0) << "neither account queues at 500 MB";
    EXPECT_EQ(f.accounts, 2);
    EXPECT_TRUE(rawFiles().isEmpty());
    EXPECT_TRUE(uidLines().isEmpty());
    EXPECT_FALSE(ReadIniFile(pf->path() + "Option/Receive.ini", "REC", "P12").isEmpty());

    free = 501;
    f = receive(QStringLiteral("11"));
    EXPECT_EQ(f.queued, 2);
    EXPECT_EQ(uidLines().size(), 2);
}

TEST_F(PopReceptionTest, ServerGoneMidRunLeavesOnlyWholeRecordsAndTheNextRunFetchesTheRest)
{
    addMessages(50);
    std::atomic<int> started{0};
    const QString conf = dovecot->dir() + "/dovecot.conf";
    const QString pidFile = dovecot->dir() + "/run/master.pid";
    {
        mt::reception::ReceptionSeams seams;
        seams.beforeFetch = [&](const mt::reception::PopJobData &) {
            // The twelfth fetch to start kills the whole server tree. The tree is read from /proc
            // before the first signal, because the master's children are re-parented once it dies.
            if (++started == 12) {
                const qint64 pid = mt::test::readFile(pidFile).trimmed().toLongLong();
                ASSERT_GT(pid, 0);
                // The whole server goes: sessions already logged in must not outlive it.
                const QList<qint64> tree = processTree(pid);
                for (qint64 p : tree)
                    ::kill(pid_t(p), SIGKILL);
                // Blocks the fetch until the master pid no longer exists, for up to 5 s.
                mt::test::waitFor([&] { return ::kill(pid_t(pid), 0) != 0; }, 5000);
            }
        };
        controller->setSeams(seams);
    }
    const auto first = receive();
    EXPECT_GT(first.failed, 0);
    EXPECT_EQ(sink.statuses.last(), QStringLiteral("接收完成"));
    const QStringList lines = uidLines();
    EXPECT_LT(lines.size(), 50);
    // Every UID line belongs to a job whose raw file exists.
    QSet<QString> withFiles;
    for (const QString &name : jobFiles()) {
        const auto job = mt::reception::ReceiveJob::parse(mt::test::readFile(store() + "In/" + name));
        ASSERT_TRUE(job);
        EXPECT_TRUE(QFile::exists(job->path));
        withFiles << job->udlid;
    }
    for (const QString &l : lines)
        EXPECT_TRUE(withFiles.contains(l.section(QStringLiteral("&&"), 0, 0))) << l.toStdString();
    EXPECT_EQ(withFiles.size(), lines.size());

    // The config path comes in as $0 and is never spliced into the shell text; exec replaces the
    // shell with the server command.
    ASSERT_EQ(QProcess::execute("/bin/sh", {"-c", "exec /usr/sbin/dovecot -c \"$0\" >/dev/null 2>&1", conf}), 0);
    ASSERT_TRUE(mt::test::waitForPort(dovecot->popPort()));
    // The restarted master is ours to end, whatever happens below.
    struct Ender
    {
        pid_t pid;
        ~Ender()
        {
            if (pid > 0 && ::kill(pid, SIGTERM) == 0)
                mt::test::waitFor([this] { return ::kill(pid, 0) != 0; }, 5000);
        }
    } ender{pid_t(mt::test::readFile(pidFile).trimmed().toLongLong())};
    // Seams are cleared so the second run is not killed at its twelfth fetch.
    controller->setSeams({});
    const auto second = receive();
    // The second run fetches exactly the UIDs the first one did not record, so all 50 end up
    // stored once.
    EXPECT_EQ(second.queued, 50 - int(lines.size()));
    EXPECT_EQ(second.stored, second.queued);
    const QStringList all = uidLines();
    EXPECT_EQ(all.size(), 50);
    EXPECT_EQ(QSet<QString>(all.begin(), all.end()).size(), 50);
    EXPECT_EQ(jobFiles().size(), 50);
}

TEST_F(PopReceptionTest, ReceiveMailDriverRunsOneAccountAndSaysHowItWent)
{
    addMessages(2);
    QProcess driver;
    // The ReceiveMail program runs account 11 by itself; its stdout must carry the final status
    // text and "stored 2".
    driver.start(pf->file("ReceiveMail"), {"11"});
    ASSERT_TRUE(driver.waitForFinished(mt::test::scaledMs(60000)));
    const QString out = QString::fromUtf8(driver.readAllStandardOutput());
    EXPECT_EQ(driver.exitCode(), 0) << out.toStdString() << driver.readAllStandardError().toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("接收完成"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("stored 2"))) << out.toStdString();
    EXPECT_EQ(uidLines().size(), 2);
    EXPECT_EQ(jobFiles().size(), 2);

    // An unreachable server makes the run fail visibly.
    db.exec(QStringLiteral(R"(UPDATE emailuser SET "popPort" = %1)").arg(mt::test::freeTcpPort()));
    driver.start(pf->file("ReceiveMail"), {"11"});
    ASSERT_TRUE(driver.waitForFinished(mt::test::scaledMs(60000)));
    EXPECT_EQ(driver.exitCode(), 1);
    driver.start(pf->file("ReceiveMail"), {"--all"});
    ASSERT_TRUE(driver.waitForFinished(mt::test::scaledMs(10000)));
    EXPECT_EQ(driver.exitCode(), 2);
}

TEST_F(PopReceptionTest, RunStillQueuedWhenThePoolsJobsAreCancelledCountsAsEnded)
{
    addMessages(1);
    auto &pool = mt::WorkerPool::instance();
    const int threads = pool.maxThreads();
    // The pool gets a single thread, and the posted job holds it until release is set.
    pool.setMaxThreads(1);
    std::atomic<bool> release{false};
    std::atomic<bool> releasedByWatchdog{false};
    pool.post([&] {
        while (!release)
            QThread::msleep(5);
    });
    controller->RecMail(QStringLiteral("11"));  // waits behind the job holding the only thread
    // While the run waits in the queue, GetRecWorkCount reports 100.
    EXPECT_EQ(controller->GetRecWorkCount(), 100);
    // Cancelling the queued jobs must let waitForRun return and the work count drop to 0, even
    // though the run never started.
    pool.cancel(nullptr);  // as the host does at shutdown
    EXPECT_TRUE(controller->waitForRun(mt::test::scaledMs(2000)));
    EXPECT_EQ(controller->GetRecWorkCount(), 0);
    // Should the controller wait for the queued run, only this watchdog would let it go.
    std::thread watchdog([&] {
        for (int i = 0; i < 6000 && !release; ++i)
            QThread::msleep(5);
        if (!release.exchange(true))
            releasedByWatchdog = true;
    });
    controller.reset();
    release = true;
    watchdog.join();
    EXPECT_FALSE(releasedByWatchdog) << "the controller waited for a run that never started";
    // The pool is drained and its thread count restored for the tests that follow; no UID was
    // taken, because the run never ran.
    pool.waitIdle(nullptr, 5000);
    pool.setMaxThreads(threads);
    EXPECT_TRUE(uidLines().isEmpty());
}

TEST_F(PopReceptionTest, RecMailServedWhileAStopWaitsIsStoppedTooAndTheStoppedAccountIsStamped)
{
    addMessages(3);
    std::atomic<bool> fetching{false}, letGo{false}, gaveUpWaiting{false};
    {
        mt::reception::ReceptionSeams seams;
        // Each fetch blocks for up to 1000 × 10 ms = 10 s until letGo, and marks gaveUpWaiting if
        // it times out.
        seams.beforeFetch = [&](const mt::reception::PopJobData &) {
            fetching = true;
            for (int i = 0; i < 1000 && !letGo; ++i)
                QThread::msleep(10);
            if (!letGo)
                gaveUpWaiting = true;
        };
        controller->setSeams(seams);
    }
    controller->RecMail(QStringLiteral("11"));
    // The run hands its status texts to this thread: serve them while waiting.
    ASSERT_TRUE(mt::test::waitFor([&] {
        QCoreApplication::processEvents();
        return fetching.load();
    }, 10000));
    // REC/P11 is still empty while the first run is mid-fetch.
    ASSERT_TRUE(ReadIniFile(pf->path() + "Option/Receive.ini", "REC", "P11").isEmpty());

    // The first run ends only once its job lets go; meanwhile the stop's wait serves a RecMail.
    QTimer::singleShot(0, [&] { controller->RecMail(QStringLiteral("11")); });
    QTimer::singleShot(300, [&] { letGo = true; });
    controller->Stoppop();
    EXPECT_FALSE(gaveUpWaiting) << "the stop's wait served the timer that lets the job go";
    // The run requested during the stop was stopped as well, fewer than three messages were taken,
    // and P11 was stamped.
    EXPECT_EQ(controller->GetRecWorkCount(), 0) << "the run started during the stop was stopped too";
    EXPECT_LT(controller->lastFigures().queued, 3);
    EXPECT_FALSE(ReadIniFile(pf->path() + "Option/Receive.ini", "REC", "P11").isEmpty());
    EXPECT_LT(uidLines().size(), 3);
}

TEST_F(PopReceptionTest, ReceiveMailMemoryStaysFlatOverALongDownload)
{
    // About 64 KB each, as the mean message of a real mailbox.
    auto big = [](int n) {
        QByteArray m = QStringLiteral("From: <s%1@example.com>\r\nTo: alice@example.com\r\nSubject: big %1\r\n"
                                      "Message-ID: <big%1@example.com>\r\n\r\n")
                           .arg(n)
                           .toUtf8();
        const QByteArray line = QByteArray(62, char('a' + n % 26)) + "\r\n";
        for (int i = 0; i < 1000; ++i)
            m += line;
        return m;
    };
    auto peakAfter = [&](int total) {
        // Only messages beyond those already added are appended, so the second call adds numbers
        // 101 to 600.
        for (int i = int(sources.size()) + 1; i <= total; ++i) {
            sources << big(i);
            dovecot->addMessage("alice", sources.last());
        }
        // Removing the account's storage empties pop.uid, so every message on the server is
        // fetched again.
        QDir(store()).removeRecursively();  // every message new again
        const auto run = mt::test::runMeasured(pf->file("ReceiveMail"), {"--unpaced", "11"}, 120000);
        EXPECT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0) << run.output.right(500).toStdString();
        // The trailing comma keeps "stored 100," from matching a larger count such as "stored
        // 1000".
        EXPECT_TRUE(run.output.contains(QStringLiteral("stored %1,").arg(total).toUtf8())) << run.output.right(500).toStdString();
        return run.maxRssKB;
    };
    const long small = peakAfter(100);
    const long large = peakAfter(600);
    // Going from 100 to 600 messages may raise the peak by less than 16 MB, and the peak must stay
    // under 60 MB; each check runs only where the measurement is possible.
    if (mt::test::kMemoryGrowthMeasurable) {
        EXPECT_LT(large - small, 16 * 1024) << "peak " << small << " KB after 100 messages, " << large << " KB after 600";
    }
    if (mt::test::kMemoryPeakMeasurable) {
        EXPECT_LT(large, 60 * 1024);
    }
}
