// The files through which reception and the decoder program meet.
#include "tests/support/TestFiles.h"
#include "Public/reception/ReceptionFiles.h"
#include "Public/reception/PopReception.h"
#include "Public/core/uQvunit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <memory>
#include <thread>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace mt::reception;

namespace {

struct ProgramDir : ::testing::Test
{
    QTemporaryDir dir;
    // The trailing slash is part of the path, and the blank in "Prog Dir" makes every path built
    // below carry a space.
    void SetUp() override { SetExePathForTesting(dir.path() + "/Prog Dir/"); }
    void TearDown() override { SetExePathForTesting({}); }
};
} // namespace

TEST(ReceptionFiles, NamesHaveTheirFixedShape)
{
    // The name begins with the 17-digit stamp yyyyMMddhhmmsszzz; 2026-03-04 05:06:07.089 gives
    // 20260304050607089.
    const QString name = NewJobFileName(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89)));
    EXPECT_TRUE(QRegularExpression("^20260304050607089-[0-9A-F]{4}-[0-9A-F]{12}\\.json$").match(name).hasMatch()) << name.toStdString();
    // Without ".json" the name is 35 characters: 17 for the stamp, 1 dash, 4 hex, 1 dash and 12
    // hex.
    EXPECT_EQ(name.size() - 5, 35);
    EXPECT_NE(NewJobFileName(), NewJobFileName());
    // A burst within one millisecond still sorts in the order made.
    QStringList burst;
    // Two hundred names made back to back must already be in sorted order. Many of them share one
    // millisecond, so the hex part has to rise within a burst.
    for (int i = 0; i < 200; ++i)
        burst << NewJobFileName();
    QStringList sorted = burst;
    sorted.sort();
    EXPECT_EQ(sorted, burst);
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$").match(NewFileGuid()).hasMatch());
    // "007" fits the 7 milliseconds padded to three digits; the hour, minute and second are 1, 2
    // and 3.
    EXPECT_EQ(FileDateOf(QTime(1, 2, 3, 7)), "007");
    // An upper-case ".JSON" still counts as a job name. A dotted ".part" temporary and a name that
    // only contains ".json" do not.
    EXPECT_TRUE(IsJobFileName("20260304050607089-ABCD-0123456789AB.JSON"));
    EXPECT_FALSE(IsJobFileName(".20260304050607089-ABCD-0123456789AB_j.1f.part"));
    EXPECT_FALSE(IsJobFileName("x.json.part"));
}

TEST(ReceptionFiles, JobFileRoundTripInMemberOrderAndAscii)
{
    ReceiveJob job;
    job.poptype = "imap";
    job.uid = "3";
    job.path = "/p/Storage/3/Mails/042/ABC";
    job.fguid = "ABC";
    job.udlid = "77";
    job.udlindex = "5";
    job.folderid = "9";
    job.status = "20";
    job.dirid = 12;
    job.sdate = "042";
    job.gb = 1;
    job.mread = 1;
    job.uidpath = "/p/Storage/3/Uidl/已发送.uid";
    const QByteArray json = job.toJson();
    EXPECT_EQ(json,
              "{\"poptype\":\"imap\",\"uid\":\"3\",\"path\":\"/p/Storage/3/Mails/042/ABC\",\"fguid\":\"ABC\","
              "\"udlid\":\"77\",\"udlindex\":\"5\",\"folderid\":\"9\",\"status\":\"20\",\"dirid\":12,\"sdate\":\"042\","
              "\"gb\":1,\"mread\":1,\"uidpath\":\"/p/Storage/3/Uidl/\\u5df2\\u53d1\\u9001.uid\"}");
    const auto back = ReceiveJob::parse(json);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->uidpath, job.uidpath);
    EXPECT_EQ(back->dirid, 12);
    EXPECT_EQ(back->status, "20");

    // Older writers put numbers where we write texts and the other way round.
    const auto lenient = ReceiveJob::parse(R"({"poptype":"pop","status":0,"dirid":"-5","gb":"1","mread":true})");
    ASSERT_TRUE(lenient);
    EXPECT_EQ(lenient->status, "0");
    EXPECT_EQ(lenient->dirid, -5);
    EXPECT_EQ(lenient->gb, 1);
    EXPECT_EQ(lenient->mread, 1);
    EXPECT_EQ(lenient->udlid, "");

    // A folder id that is no number files the mail in the inbox (-5); a missing or empty
    // one reads as 0.
    const struct
    {
        const char *member;
        qint64 dirid;
    } dirids[] = {{R"("dirid":12)", 12}, {R"("dirid":"abc")", -5}, {R"("dirid":"12x")", -5},
                  {R"("dirid":{})", -5}, {R"("dirid":"")", 0}, {R"("x":1)", 0}};
    for (const auto &c : dirids) {
        const auto j = ReceiveJob::parse(QByteArray("{") + c.member + "}");
        ASSERT_TRUE(j) << c.member;
        EXPECT_EQ(j->dirid, c.dirid) << c.member;
    }

    // A truncated document and a top-level array both fail to parse.
    EXPECT_FALSE(ReceiveJob::parse("{\"poptype\":\"po"));
    EXPECT_FALSE(ReceiveJob::parse("[1,2]"));
}

TEST_F(ProgramDir, JobAndRawFilesLandInTheAccountStore)
{
    ReceiveJob job;
    job.uid = "1";
    // WriteJobFile returns the full path of the finished job, which the next line expects under
    // Storage/<account>/In/ in the program directory.
    const QString path = WriteJobFile(InDir(1), job);
    ASSERT_FALSE(path.isEmpty());
    EXPECT_TRUE(path.startsWith(dir.path() + "/Prog Dir/Storage/1/In/"));
    // Hidden files are listed too, so a leftover dot-named temporary would push the count above 1.
    EXPECT_EQ(QDir(InDir(1)).entryList(QDir::Files | QDir::Hidden).size(), 1) << "no temporary file left";

    const QString raw = RawMessagePath(1, "042", "ABC");
    EXPECT_EQ(raw, dir.path() + "/Prog Dir/Storage/1/Mails/042/ABC");
    // Five lines are too short and have no header line, so nothing is written at all.
    EXPECT_FALSE(SaveRawMessage(raw, QByteArray("a\r\nb\r\nc\r\nd\r\ne\r\n"))) << "five lines are not a message";
    EXPECT_FALSE(QFile::exists(raw));
    const QByteArray source = "From: a@b\nSubject: x\n\n.dot line\r\n\xff\xfe raw\nend";
    ASSERT_TRUE(SaveRawMessage(raw, source));
    // Bare LF line ends and the unterminated last line all become CR LF. The line starting with
    // '.' and the bytes 0xff 0xfe pass through unchanged.
    EXPECT_EQ(mt::test::readFile(raw), QByteArray("From: a@b\r\nSubject: x\r\n\r\n.dot line\r\n\xff\xfe raw\r\nend\r\n"));
    // Sources whose lines all end in CR LF give the same file as splitting them would.
    for (const QByteArray &crlf : {QByteArray("1\r\n2\r\n3\r\n4\r\n5\r\nlast"), QByteArray("1\r\n2\r\n3\r\n4\r\n5\r\nx\ry\r\n"),
                                   QByteArray("1\r\n2\r\n3\r\n4\r\n5\r\n6\r")}) {
        // The last line may lack its end, a lone CR may sit inside a line, or a lone CR may end
        // the source. In each case the file must equal SplitLines' lines, each followed by CR LF,
        // and CountLines must agree with that split.
        ASSERT_TRUE(SaveRawMessage(raw, crlf));
        QByteArray joined;
        for (const QByteArray &line : SplitLines(crlf))
            joined += line + "\r\n";
        EXPECT_EQ(mt::test::readFile(raw), joined);
        EXPECT_EQ(CountLines(crlf), SplitLines(crlf).size());
    }
}

TEST(ReceptionFiles, AShortSourceIsAMessageWhenItOpensWithAHeaderField)
{
    const struct
    {
        QByteArray source;
        bool message;
    } cases[] = {
        {"Subject: hi\r\n\r\nbody\r\n", true},
        {"To: a@b\r\n", true},
        {"Subject : obsolete blank before the colon\r\n\r\nx", true},
        {"X-Empty:\nSubject: LF only\n\nx\n", true},
        {"", false},
        {"\r\n\r\n", false},
        {"+OK\r\n", false},
        {"a\r\nb\r\nc\r\nd\r\ne\r\n", false},
        {": no name\r\n\r\nx\r\n", false},
        {"no colon at all\r\n\r\nx\r\n", false},
        {" Subject: folded first line\r\n\r\nx\r\n", false},
        {"a\r\nb\r\nc\r\nd\r\ne\r\nf\r\n", true},
    };
    // Six lines count as a message whatever they hold, while five do not. A shorter source counts
    // only if its first line is a header field with a non-empty name before the colon. Blanks
    // before the colon are allowed, but a first line opening with a blank (a fold) is not.
    for (const auto &c : cases)
        EXPECT_EQ(TooShortForMessage(c.source), !c.message) << c.source.toStdString();
}

TEST_F(ProgramDir, UidListAppendReadAndRemove)
{
    const QString path = PopUidPath(2);
    ASSERT_TRUE(AppendUidLine(path, "UID-a", QDate(2026, 1, 2)));
    ASSERT_TRUE(AppendUidLine(path, "UID-b", QDate(2026, 1, 3)));
    ASSERT_TRUE(AppendUidLine(path, "UID-a", QDate(2026, 2, 2)));
    ASSERT_TRUE(AppendUidLine(path, "uid-c", QDate(2026, 1, 4)));
    // Each append writes "UID&&yyyy-MM-dd" plus CR LF, and a repeated UID gets its own line rather
    // than replacing the old one.
    EXPECT_EQ(mt::test::readFile(path), "UID-a&&2026-01-02\r\nUID-b&&2026-01-03\r\nUID-a&&2026-02-02\r\nuid-c&&2026-01-04\r\n");

    const UidList list = ReadUidList(path);
    EXPECT_EQ(list.dates.value("UID-a"), "2026-01-02") << "first line counts";
    EXPECT_TRUE(list.contains("uid-c"));
    EXPECT_FALSE(list.contains("UID-C")) << "UIDs are case-sensitive";

    EXPECT_TRUE(DelUid(path, "UID-b"));
    EXPECT_EQ(mt::test::readFile(path), "UID-a&&2026-01-02\r\nUID-a&&2026-02-02\r\nuid-c&&2026-01-04\r\n");
    EXPECT_TRUE(DelUid(path, "UID-a"));
    // DelUid drops only the first matching line. It returns false when the UID is absent or the
    // file does not exist.
    EXPECT_EQ(mt::test::readFile(path), "UID-a&&2026-02-02\r\nuid-c&&2026-01-04\r\n") << "only the first line goes";
    EXPECT_FALSE(DelUid(path, "missing"));
    EXPECT_FALSE(DelUid(path + ".none", "UID-a"));

    // A file whose last line has no line break gets one before the next line.
    mt::test::writeFile(path, "x&&2026-01-01");
    ASSERT_TRUE(AppendUidLine(path, "y", QDate(2026, 1, 2)));
    EXPECT_EQ(mt::test::readFile(path), "x&&2026-01-01\r\ny&&2026-01-02\r\n");
}

// Whether some process or thread is blocked waiting for a lock on file (/proc/locks
// lists waiters with "->").
static bool someoneWaitsForLockOn(const QString &file)
{
    struct stat st {};
    // The inode is the only key used to find the file in /proc/locks. A file that cannot be
    // stat'ed counts as having no waiters.
    if (::stat(QFile::encodeName(file).constData(), &st) != 0)
        return false;
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return false;
    // The fields in /proc/locks give the locked file as "major:minor:inode". A field with exactly
    // two colons that ends in ":<inode>" is taken to be this file.
    const QByteArray inode = ':' + QByteArray::number(qulonglong(st.st_ino));
    for (const QByteArray &line : locks.readAll().split('\n')) {
        if (!line.contains("->"))
            continue;
        // simplified() collapses the runs of blanks that align the columns, so the split yields
        // one field per column.
        for (const QByteArray &field : line.simplified().split(' '))
            if (field.count(':') == 2 && field.endsWith(inode))
                return true;
    }
    return false;
}

TEST_F(ProgramDir, UidRemovalWaitsForALineWrittenUnderTheLock)
{
    // Reception writes the job file, then the UID line, under one lock; a decoder that
    // fails the job in between must remove the line, not miss it.
    const QString path = PopUidPath(4);
    ASSERT_TRUE(AppendUidLine(path, "OLD", QDate(2026, 1, 1)));
    // Stands in for reception holding the UID list lock between writing the job and writing its
    // line.
    auto lock = std::make_unique<UidListLock>(path);
    std::atomic<bool> done{false};
    bool removed = false;
    std::thread decoder([&] {
        removed = DelUid(path, "NEW");
        done = true;
    });
    // Waits up to 20000 ms for either the decoder thread to finish or a waiter to show on the
    // ".lock" side file. If the thread finished first, the removal did not wait, and the next
    // check fails.
    ASSERT_TRUE(mt::test::waitFor([&] { return done || someoneWaitsForLockOn(path + QStringLiteral(".lock")); }, 20000));
    EXPECT_FALSE(done) << "the removal waits while reception holds the lock";
    ASSERT_TRUE(AppendUidLine(path, "NEW", QDate(2026, 1, 2), true));
    // Releasing the lock lets the waiting DelUid run. It now finds "NEW" and removes it, leaving
    // only the "OLD" line.
    lock.reset();
    decoder.join();
    EXPECT_TRUE(removed);
    EXPECT_EQ(mt::test::readFile(path), "OLD&&2026-01-01\r\n");
}

TEST_F(ProgramDir, ReceiptBatchShowsJobsOnlyWithTheirRawFilesAndKeepsNothingOnFailure)
{
    // Each job's raw file lives under Mails/007 of its account and names UID list 3 of that
    // account.
    auto jobFor = [](qint64 account, const QString &uid) {
        ReceiveJob job;
        job.poptype = "imap";
        job.uid = QString::number(account);
        job.fguid = NewFileGuid();
        job.path = RawMessagePath(account, "007", job.fguid);
        job.udlid = uid;
        job.uidpath = ImapUidPath(account, 3);
        return job;
    };
    auto entries = [](const QString &dir) { return QDir(dir).entryList(QDir::Files | QDir::Hidden); };
    const QByteArray crlf = "From: a@b\r\nSubject: x\r\n\r\n1\r\n2\r\n3\r\n";
    const QByteArray lf = "From: a@b\nSubject: y\n\n1\n2\n3";

    // Committed: raw files as received (LF lines turned CR LF), one named job each, the UID
    // lines in fetch order, no temporary file anywhere.
    {
        ReceiptBatch batch(InDir(1), ImapUidPath(1, 3));
        const ReceiveJob a = jobFor(1, "11"), b = jobFor(1, "12");
        // add stages the message and returns true. The job and the raw file only get their real
        // names at commit, as the next lines check.
        ASSERT_TRUE(batch.add(a, crlf));
        ASSERT_TRUE(batch.add(b, lf));
        EXPECT_FALSE(batch.add(jobFor(1, "13"), "a\r\nb\r\n")) << "too short for a message";
        for (const QString &name : entries(InDir(1)))
            EXPECT_FALSE(IsJobFileName(name)) << "no job before the commit: " << name.toStdString();
        EXPECT_FALSE(QFile::exists(a.path)) << "nor a raw file under its name";
        // commit returns how many messages it made visible; a second commit finds nothing staged
        // and returns 0.
        ASSERT_EQ(batch.commit(), 2);
        EXPECT_EQ(batch.commit(), 0) << "nothing left to commit";
        EXPECT_EQ(mt::test::readFile(a.path), crlf);
        EXPECT_EQ(mt::test::readFile(b.path), "From: a@b\r\nSubject: y\r\n\r\n1\r\n2\r\n3\r\n");
        const QStringList jobs = entries(InDir(1));
        ASSERT_EQ(jobs.size(), 2);
        QStringList paths;
        for (const QString &name : jobs) {
            EXPECT_TRUE(IsJobFileName(name)) << name.toStdString();
            const auto job = ReceiveJob::parse(mt::test::readFile(InDir(1) + "/" + name));
            ASSERT_TRUE(job);
            paths << job->path;
        }
        paths.sort();
        QStringList expected{a.path, b.path};
        expected.sort();
        EXPECT_EQ(paths, expected);
        const QString date = QDate::currentDate().toString("yyyy-MM-dd");
        // The UID lines are dated today and come in the order the messages were added.
        EXPECT_EQ(mt::test::readFile(ImapUidPath(1, 3)), QString("11&&%1\r\n12&&%1\r\n").arg(date).toUtf8());
        // The raw files' folder holds exactly the two committed files, with no staged copy left
        // beside them.
        EXPECT_EQ(entries(QFileInfo(a.path).absolutePath()).size(), 2);
    }

    // The UID list cannot take the lines (a folder stands in its place): neither the raw
    // files nor the jobs stay, so the messages come again whole. Uncommitted: nothing stays.
    ASSERT_TRUE(QDir().mkpath(ImapUidPath(2, 3)));
    for (const bool commit : {true, false}) {
        const ReceiveJob c = jobFor(2, commit ? "21" : "22");
        {
            ReceiptBatch batch(InDir(2), ImapUidPath(2, 3));
            ASSERT_TRUE(batch.add(c, crlf));
            // Before the commit, add keeps the raw message at rawTempPath inside the In folder.
            ASSERT_TRUE(QFile::exists(ReceiptBatch::rawTempPath(InDir(2), c.fguid)));
            if (commit) {
                QString error;
                EXPECT_EQ(batch.commit(&error), 0);
                EXPECT_TRUE(error.contains("cannot append")) << error.toStdString();
            }
        }
        // Once the batch is gone, whether its commit failed or it never ran one, neither the raw
        // file nor anything in In remains.
        EXPECT_FALSE(QFile::exists(c.path));
        EXPECT_TRUE(entries(InDir(2)).isEmpty()) << entries(InDir(2)).join(' ').toStdString();
    }

    // A UID taken meanwhile by another writer (the replay naming its copy) is not taken twice.
    {
        ASSERT_TRUE(AppendUidLine(ImapUidPath(1, 3), "14"));
        ReceiptBatch batch(InDir(1), ImapUidPath(1, 3));
        const ReceiveJob d = jobFor(1, "14");
        ASSERT_TRUE(batch.add(d, crlf));
        // UID 14 is already in the list, so the commit takes nothing. The raw file is not written,
        // and In keeps only the two jobs from the first block.
        EXPECT_EQ(batch.commit(), 0);
        EXPECT_FALSE(QFile::exists(d.path));
        EXPECT_EQ(entries(InDir(1)).size(), 2);
    }
}

namespace {

// Names that appeared in a folder (created or renamed into it) since the watch began.
struct FolderWatch
{
    int fd = -1;
    explicit FolderWatch(const QString &dir)
    {
        // Non-blocking, so read returns -1 as soon as the queue is empty, which ends the loop in
        // names().
        fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // IN_MOVED_TO catches a temporary renamed into place, so a job name that appeared and was
        // later removed is still reported.
        inotify_add_watch(fd, QFile::encodeName(dir).constData(), IN_CREATE | IN_MOVED_TO);
    }
    ~FolderWatch() { ::close(fd); }
    // Each call drains only the events queued since the previous call.
    QStringList names() const
    {
        QStringList out;
        // Aligned for inotify_event so the records can be read in place.
        alignas(inotify_event) char buf[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto *ev = reinterpret_cast<const inotify_event *>(buf + at);
                // Only events that carry a name have len above zero.
                if (ev->len > 0)
                    out << QFile::decodeName(ev->name);
                // Each record is the fixed header followed by len bytes of the name and its
                // padding.
                at += ssize_t(sizeof(inotify_event) + ev->len);
            }
        }
        return out;
    }
    QStringList jobNames() const
    {
        QStringList out;
        for (const QString &n : names())
            if (IsJobFileName(n))
                out << n;
        return out;
    }
};

} // namespace

TEST_F(ProgramDir, AFailedCommitNeverShowsTheDecoderAJobItCouldLose)
{
    auto jobFor = [](const QString &uid, const QString &uidPath) {
        ReceiveJob job;
        job.poptype = "imap";
        job.uid = "4";
        job.fguid = NewFileGuid();
        job.path = RawMessagePath(4, "011", job.fguid);
        job.udlid = uid;
        job.uidpath = uidPath;
        return job;
    };
    const QByteArray source = "From: a@b\r\nSubject: x\r\n\r\n1\r\n2\r\n3\r\n";
    ASSERT_TRUE(QDir().mkpath(InDir(4)));
    // Lists hidden and system entries too, so dot-named temporaries count as leftovers.
    auto hidden = [] { return QDir(InDir(4)).entryList(QDir::Files | QDir::Hidden | QDir::System); };

    // The UID list cannot be appended to: no job name ever appears in In/, so the decoder
    // can never be storing a message whose files are taken back.
    {
        const QString blocked = ImapUidPath(4, 1);
        ASSERT_TRUE(QDir().mkpath(blocked));
        FolderWatch watch(InDir(4));
        ReceiptBatch batch(InDir(4), blocked);
        const ReceiveJob a = jobFor("1", blocked), b = jobFor("2", blocked);
        ASSERT_TRUE(batch.add(a, source));
        ASSERT_TRUE(batch.add(b, source));
        QString error;
        EXPECT_EQ(batch.commit(&error), 0);
        EXPECT_FALSE(error.isEmpty());
        // The watch saw every name created or renamed into In, so an empty list means no job name
        // appeared even briefly.
        EXPECT_EQ(watch.jobNames(), QStringList());
        EXPECT_TRUE(hidden().isEmpty()) << hidden().join(' ').toStdString();
        EXPECT_FALSE(QFile::exists(a.path) || QFile::exists(b.path));
    }

    // One message's raw file cannot take its name (something else holds it): that message
    // leaves nothing, not even its UID line; the other is committed whole.
    {
        const QString uids = ImapUidPath(4, 2);
        FolderWatch watch(InDir(4));
        ReceiptBatch batch(InDir(4), uids);
        const ReceiveJob a = jobFor("1", uids), b = jobFor("2", uids);
        // A directory already standing at b's raw path, with a file-system entry inside it, keeps
        // b's staged raw file from being renamed to that path.
        ASSERT_TRUE(QDir().mkpath(b.path + "/occupied"));
        ASSERT_TRUE(batch.add(a, source));
        ASSERT_TRUE(batch.add(b, source));
        QString error;
        // Only a is committed, and the error names the path that could not be taken.
        EXPECT_EQ(batch.commit(&error), 1);
        EXPECT_TRUE(error.contains(b.path)) << error.toStdString();
        const QStringList jobs = QDir(InDir(4)).entryList({"*.json"}, QDir::Files);
        ASSERT_EQ(jobs.size(), 1);
        // The only job name ever seen in In is the one that stayed.
        EXPECT_EQ(watch.jobNames(), jobs);
        EXPECT_EQ(ReceiveJob::parse(mt::test::readFile(InDir(4) + "/" + jobs[0]))->path, a.path);
        EXPECT_EQ(mt::test::readFile(a.path), source);
        EXPECT_EQ(ReadUidList(uids).dates.keys(), QStringList{"1"});
        // With hidden entries listed too, In holds nothing but the one job.
        EXPECT_EQ(hidden(), jobs) << "no temporary file stays";
    }
}

TEST_F(ProgramDir, LeftoversOfACutShortReceiptAreFinishedOrRemoved)
{
    const QString in = InDir(6), uids = ImapUidPath(6, 7);
    ASSERT_TRUE(QDir().mkpath(in));
    const QByteArray source = "From: a@b\r\nSubject: x\r\n\r\n1\r\n2\r\n3\r\n";
    // A receipt killed after its UID line was written (finished), one killed before it
    // (removed), one whose raw file is lost (not taken after all).
    struct Cut
    {
        QString uid;
        bool line, raw;
        ReceiveJob job;
        QString temp;
    };
    // 61 has its UID line and raw file, 62 has the raw file but no line, and 64 has the line but
    // no raw file.
    QList<Cut> cuts{{"61", true, true, {}, {}}, {"62", false, true, {}, {}}, {"64", true, false, {}, {}}};
    for (Cut &c : cuts) {
        c.job.poptype = "imap";
        c.job.uid = "6";
        c.job.fguid = NewFileGuid();
        c.job.path = RawMessagePath(6, "001", c.job.fguid);
        c.job.udlid = c.uid;
        c.job.uidpath = uids;
        // Temporary job files are named "." + job name + ".tmp" in In.
        c.temp = in + "/." + NewJobFileName() + ".tmp";
        mt::test::writeFile(c.temp, c.job.toJson());
        if (c.raw)
            mt::test::writeFile(ReceiptBatch::rawTempPath(in, c.job.fguid), source);
        if (c.line) {
            ASSERT_TRUE(AppendUidLine(uids, c.uid));
        }
    }
    // Stray temporary files, and a job that was never cut short.
    mt::test::writeFile(ReceiptBatch::rawTempPath(in, NewFileGuid()), source);
    mt::test::writeFile(in + "/.mt-0123abcd.tmp", "half");
    ReceiveJob whole = cuts[0].job;
    whole.fguid = NewFileGuid();
    whole.path = RawMessagePath(6, "002", whole.fguid);
    whole.udlid = "60";
    ASSERT_TRUE(SaveRawMessage(whole.path, source));
    const QString wholeJob = WriteJobFile(in, whole);
    ASSERT_FALSE(wholeJob.isEmpty());

    {
        // Cleaning runs while this account's reception lock is held, which is the state reception
        // is in when it cleans.
        AccountReceptionLock held(6);
        ASSERT_TRUE(held.isHeld());
        EXPECT_FALSE(AccountReceptionLock(6).isHeld()) << "one reception of an account at a time";
        const LeftoverCounts counts = CleanReceptionLeftovers(6);
        EXPECT_EQ(counts.completed, 1);
        EXPECT_EQ(counts.removed, 4);
    }
    EXPECT_TRUE(AccountReceptionLock(6).isHeld());

    const QStringList left = QDir(in).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    ASSERT_EQ(left.size(), 2) << left.join(' ').toStdString();
    EXPECT_TRUE(left.contains(QFileInfo(wholeJob).fileName()));
    // The completed job keeps its name minus the leading '.' and the ".tmp" ending, which is what
    // mid(1).chopped(4) strips.
    EXPECT_TRUE(left.contains(QFileInfo(cuts[0].temp).fileName().mid(1).chopped(4)));
    EXPECT_EQ(mt::test::readFile(cuts[0].job.path), source);
    EXPECT_FALSE(QFile::exists(cuts[1].job.path));
    EXPECT_EQ(mt::test::readFile(whole.path), source);
    // 64's UID line is removed along with its job, so that message will be fetched again; 62 never
    // had a line.
    EXPECT_EQ(ReadUidList(uids).dates.keys(), QStringList{"61"}) << "the lost one comes again";
}

TEST_F(ProgramDir, UidsExpireAfterExactlyKeepDaysWholeDays)
{
    const QDate today = QDate::currentDate();
    const QString path = PopUidPath(5);
    ASSERT_TRUE(AppendUidLine(path, "D3", today.addDays(-3)));
    ASSERT_TRUE(AppendUidLine(path, "D2", today.addDays(-2)));
    ASSERT_TRUE(AppendUidLine(path, "D9", today.addDays(-9)));
    // The appended line has a date that cannot be parsed.
    mt::test::writeFile(path, mt::test::readFile(path) + "BAD&&not-a-date\r\n");
    const QStringList server{"D2", "NEW", "D3", "BAD", "D9"};
    const struct
    {
        int keepDays;
        QStringList expired;
    } cases[] = {{3, {"3#D3", "5#D9"}}, {2, {"1#D2", "3#D3", "5#D9"}}, {0, {}}, {-1, {}}};
    for (const auto &c : cases) {
        QStringList expired, fresh;
        ASSERT_TRUE(RcvMailUID(5, 0, expired, fresh, server, c.keepDays));
        EXPECT_EQ(expired, c.expired) << "keepDays " << c.keepDays;
        // Only NEW is absent from the list. BAD is listed but never expires, because its date
        // cannot be read.
        EXPECT_EQ(fresh, QStringList{"2#NEW"});
    }
}
