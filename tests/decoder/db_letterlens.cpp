// The decoder program end to end: a temporary program folder with copies of the built
// programs, a stand-in host on the host channel, real PostgreSQL.
#include "tests/support/TestFiles.h"
#include "tests/support/TimeScale.h"
#include "Public/reception/ReceptionFiles.h"
#include "tests/support/ProgramFolder.h"
#include "tests/support/TestDb.h"

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <csignal>
#include <sys/stat.h>
#include <algorithm>
#include <functional>
#include <map>

using mt::test::PrivateCluster;
using mt::test::ProgramFolder;
using mt::test::TestDb;

namespace {

QByteArray message(const QString &subject, int n)
{
    return QStringLiteral("From: \"Sender %1\" <sender%1@example.com>\r\n"
                          "To: team@example.com\r\n"
                          "Subject: %2\r\n"
                          "Date: Tue, 01 Dec 2026 10:00:00 +0800\r\n"
                          "Message-ID: <m%1@example.com>\r\n"
                          "MIME-Version: 1.0\r\n"
                          "Content-Type: text/plain; charset=utf-8\r\n"
                          "\r\n"
                          "Body of message %1.\r\n")
        .arg(n)
        .arg(subject)
        .toUtf8();
}

struct LetterLensTest : ::testing::Test
{
    // Before the database: a test that stops the server gets a cluster of its own.
    std::unique_ptr<PrivateCluster> cluster;
    TestDb db;
    std::unique_ptr<ProgramFolder> pf;

    explicit LetterLensTest(bool ownCluster = false, const QStringList &clusterSettings = {})
        : cluster(ownCluster ? std::make_unique<PrivateCluster>(clusterSettings) : nullptr)
    {
    }

    QProcess host;
    QProcess lens;

    void SetUp() override
    {
        if (cluster) {
            ASSERT_TRUE(cluster->ok()) << "the private PostgreSQL cluster did not start";
        }
        db.exec(R"(INSERT INTO emailuser ("Userid", "SortID", "EmailAddr", "Ispop", "IsUse", "Status")
                   VALUES (1, 1, 'team@example.com', 1, 0, 0), (2, 2, 'imap@example.com', 0, 0, 0),
                          (3, 3, 'off@example.com', 1, 1, 0))");
        pf = std::make_unique<ProgramFolder>(QStringLiteral("Mail Tarvo/Program"));
        pf->install(ProgramFolder::toolPath("standin_host"), "Host");
        startHost();
    }
    void TearDown() override
    {
        for (QProcess *p : {&lens, &host}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(mt::test::scaledMs(3000));
            }
        }
    }
    void startHost()
    {
        ASSERT_TRUE(pf->startHost(host));
    }
    void startLens()
    {
        ASSERT_TRUE(pf->startLens(lens));
    }
    // Puts a raw message and its job file into the account's queue; returns the job path.
    QString queue(qint64 account, const QByteArray &raw, const QString &uidl, bool imap = false,
                  const QString &status = "0", qint64 dirid = -5, QString *rawPath = nullptr)
    {
        mt::reception::ReceiveJob job;
        job.poptype = imap ? "imap" : "pop";
        job.uid = QString::number(account);
        job.fguid = mt::reception::NewFileGuid();
        job.sdate = "123";
        job.path = pf->path() + QStringLiteral("Storage/%1/Mails/123/").arg(account) + job.fguid;
        job.udlid = uidl;
        job.udlindex = "1";
        job.status = status;
        job.dirid = dirid;
        job.folderid = imap ? "7" : "";
        job.uidpath = pf->path() + QStringLiteral("Storage/%1/Uidl/pop.uid").arg(account);
        QDir().mkpath(QFileInfo(job.path).absolutePath());
        QDir().mkpath(QFileInfo(job.uidpath).absolutePath());
        QFile f(job.path);
        f.open(QIODevice::WriteOnly);
        f.write(raw);
        f.close();
        QFile u(job.uidpath);
        u.open(QIODevice::Append);
        u.write((uidl + "&&2026-12-01\r\n").toUtf8());
        u.close();
        if (rawPath)
            *rawPath = job.path;
        return writeJob(account, job.toJson());
    }
    // A job file as it is into the account's queue.
    QString writeJob(qint64 account, const QByteArray &json)
    {
        const QString path = pf->path() + QStringLiteral("Storage/%1/In/").arg(account) + mt::reception::NewJobFileName();
        EXPECT_TRUE(mt::test::writeFile(path, json));
        return path;
    }
    QStringList queuedJobs(qint64 account) const
    {
        return QDir(pf->path() + QStringLiteral("Storage/%1/In").arg(account)).entryList({"*.json"}, QDir::Files);
    }
    QString logText() const
    {
        QDir logDir(pf->path() + "log");
        QByteArray log;
        for (const QString &f : logDir.entryList(QDir::Files))
            log += mt::test::readFile(logDir.filePath(f));
        return QString::fromUtf8(log);
    }
    QStringList nodeFiles() const
    {
        return QDir(pf->path() + "Temp/RecJson").entryList({"*.json"}, QDir::Files, QDir::Name);
    }
    int storedCount() const { return db.scalar("SELECT count(*) FROM mulid").toInt(); }
    // Subjects of the stored mails by their ids: ids are drawn in the order of the jobs.
    QStringList subjectsById() const
    {
        QStringList shards;
        for (int d = 0; d < 10; ++d)
            shards << QStringLiteral(R"(SELECT "MailID", "MSubject" FROM mail%1)").arg(d);
        return db.column("SELECT \"MSubject\" FROM (" + shards.join(" UNION ALL ") + ") m ORDER BY \"MailID\"");
    }
    QStringList frames() const { return QString::fromUtf8(mt::test::readFile(pf->file("host-frames.txt"))).split('\n', Qt::SkipEmptyParts); }
};

} // namespace

TEST_F(LetterLensTest, OneJobBecomesAStoredMailWithItsNotices)
{
    startLens();
    const QString job = queue(1, message("季度报告 Q4", 1), "UIDL-1");
    ASSERT_TRUE(mt::test::waitFor([&] { return storedCount() == 1; }, 8000));
    EXPECT_TRUE(mt::test::waitFor([&] { return !QFile::exists(job); }, 2000)) << "job file deleted after the store";
    EXPECT_EQ(db.scalar(R"(SELECT "MSubject" FROM mail0 UNION ALL SELECT "MSubject" FROM mail1 UNION ALL
                           SELECT "MSubject" FROM mail2 UNION ALL SELECT "MSubject" FROM mail3 UNION ALL
                           SELECT "MSubject" FROM mail4 UNION ALL SELECT "MSubject" FROM mail5 UNION ALL
                           SELECT "MSubject" FROM mail6 UNION ALL SELECT "MSubject" FROM mail7 UNION ALL
                           SELECT "MSubject" FROM mail8 UNION ALL SELECT "MSubject" FROM mail9)"),
              "季度报告 Q4");

    ASSERT_TRUE(mt::test::waitFor([&] { return nodeFiles().size() == 1; }, 2000));
    const QString name = nodeFiles().first();
    EXPECT_TRUE(QRegularExpression("^\\d{17}-[0-9A-F]{4}-[0-9A-F]{12}\\.json$").match(name).hasMatch()) << name.toStdString();
    const QByteArray node = mt::test::readFile(pf->path() + "Temp/RecJson/" + name);
    for (char c : node)
        ASSERT_LT(static_cast<unsigned char>(c), 0x80) << "node files are 7-bit ASCII";
    const auto j = nlohmann::ordered_json::parse(node.toStdString());
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it)
        keys.push_back(it.key());
    const std::vector<std::string> expected{"MailID", "FromMail", "ToMail", "SendDate", "hasRead", "Subject",
                                            "Mailsize", "hasAtta", "Pri", "MailTop", "FileGuid", "FileNGuid",
                                            "FileDate", "RecpopID", "Status", "IsGB", "isSend", "CustID",
                                            "CustFolderID", "CustLinkID", "dirid", "issave", "MPopID"};
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(j["Subject"], "季度报告 Q4");

    ASSERT_TRUE(mt::test::waitFor([&] { return frames().join('\n').contains("300 季度报告 Q4"); }, 2000));
    // The tree-count flag follows about four seconds after the first stored mail.
    EXPECT_TRUE(mt::test::waitFor([&] { return mt::test::readFile(pf->path() + "Temp/RecJson/Receive.ini").contains("TREECOUNT=TreeCount"); }, 7000));
    // Every pass ends with an empty status text, also passes that find nothing.
    const int before = frames().filter(QRegularExpression("^\\d+ 300 $")).size();
    QThread::msleep(6500);
    EXPECT_GE(frames().filter(QRegularExpression("^\\d+ 300 $")).size() - before, 1);
}

TEST_F(LetterLensTest, TenJobsAtOnceAndInactiveAccountsWait)
{
    QStringList jobs;
    for (int i = 0; i < 10; ++i)
        jobs << queue(1, message(QStringLiteral("mail %1").arg(i), i), QStringLiteral("U%1").arg(i));
    const QString parked = queue(3, message("inactive", 99), "U99");
    startLens();
    ASSERT_TRUE(mt::test::waitFor([&] { return storedCount() == 10; }, 15000)) << storedCount();
    EXPECT_TRUE(mt::test::waitFor([&] { return nodeFiles().size() == 10; }, 3000));
    for (const QString &j : jobs)
        EXPECT_FALSE(QFile::exists(j));
    EXPECT_TRUE(QFile::exists(parked)) << "jobs of an account that is not in use stay";
    // Ids and status texts follow the order of the jobs (the names of their files), though
    // the next message is decoded while one is stored.
    std::map<QString, QString> subjectByJob;
    for (int i = 0; i < 10; ++i)
        subjectByJob[QFileInfo(jobs[i]).fileName()] = QStringLiteral("mail %1").arg(i);
    QStringList expected;
    for (const auto &[name, subject] : subjectByJob)
        expected << subject;
    EXPECT_EQ(subjectsById(), expected);
    const QRegularExpression status("^\\d+ 300 (mail \\d+)$");
    QStringList shown;
    for (const QString &f : frames()) {
        const auto m = status.match(f);
        if (m.hasMatch())
            shown << m.captured(1);
    }
    EXPECT_EQ(shown, expected);
    QThread::msleep(3500);
    EXPECT_EQ(storedCount(), 10);
}

// Messages far larger than the rest among small ones: what is decoded ahead is bounded by
// the size of the messages, so the big ones wait for room (one larger than all the room
// alone still goes, by itself) while the jobs keep their order and every attachment is
// whole beside its stored mail.
TEST_F(LetterLensTest, BigMessagesAmongSmallOnesKeepTheirOrder)
{
    const auto withAttachment = [](const QString &subject, int bytes) {
        QByteArray data(bytes, '\0');
        for (int i = 0; i < bytes; ++i)
            data[i] = char((quint32(i) * 7919u) >> 3);
        QByteArray b64 = data.toBase64(), body;
        body.reserve(b64.size() + b64.size() / 76 * 2 + 2);
        for (qsizetype at = 0; at < b64.size(); at += 76)
            body += b64.mid(at, 76) + "\r\n";
        return QByteArray("From: <big@example.com>\r\nTo: team@example.com\r\nSubject: ") + subject.toUtf8()
            + "\r\nDate: Tue, 01 Dec 2026 10:00:00 +0800\r\nMIME-Version: 1.0\r\n"
              "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
              "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nsee attached\r\n"
              "--b1\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
              "Content-Disposition: attachment; filename=\"" + subject.toUtf8() + ".bin\"\r\n\r\n"
            + body + "--b1--\r\n";
    };
    constexpr int kMB = 1024 * 1024;
    // Each big message holds about 4/3 of its attachment: three of 20 MB do not fit
    // into the room together, and the one of 52 MB fills it alone.
    const struct
    {
        const char *subject;
        int attachment;  // 0: a small plain message
    } jobs[] = {{"small 0", 0}, {"huge", 52 * kMB}, {"small 1", 0}, {"big 1", 20 * kMB}, {"big 2", 20 * kMB},
                {"big 3", 20 * kMB}, {"small 2", 0}, {"small 3", 0}, {"small 4", 0}, {"small 5", 0}};
    QStringList expected;
    QList<qint64> sizes;
    for (int i = 0; i < int(std::size(jobs)); ++i) {
        const QString subject = QString::fromLatin1(jobs[i].subject);
        queue(1, jobs[i].attachment ? withAttachment(subject, jobs[i].attachment) : message(subject, 500 + i),
              QStringLiteral("G%1").arg(i));
        expected << subject;
        if (jobs[i].attachment)
            sizes << jobs[i].attachment;
    }
    startLens();
    ASSERT_TRUE(mt::test::waitFor([&] { return queuedJobs(1).isEmpty(); }, 180000)) << storedCount();
    EXPECT_EQ(subjectsById(), expected);
    QStringList shards;
    for (int d = 0; d < 10; ++d)
        shards << QStringLiteral(R"(SELECT "AttaGuid" FROM matta%1)").arg(d);
    // Only the attachments: every mail also lists a small file of its own.
    QList<qint64> onDisk;
    for (const QString &guid : db.column(shards.join(" UNION ALL "))) {
        const qint64 size = QFileInfo(pf->path() + "Storage/1/Mails/123/" + guid).size();
        if (size >= kMB)
            onDisk << size;
    }
    std::sort(onDisk.begin(), onDisk.end());
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(onDisk, sizes);
}

// A host whose main thread is busy elsewhere takes the status texts late; the decoder does
// not wait for it: every mail's node file is out while the host has shown few of their
// subjects, and the texts still reach it, all of them and in order.
TEST_F(LetterLensTest, StatusTextsDoNotWaitForABusyHost)
{
    host.kill();
    host.waitForFinished(mt::test::scaledMs(3000));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("STANDIN_HOST_BUSY_MS", "700");
    host.setProcessEnvironment(env);
    startHost();
    QStringList expected;
    for (int i = 0; i < 8; ++i) {
        queue(1, message(QStringLiteral("busy %1").arg(i), 500 + i), QStringLiteral("B%1").arg(i));
        expected << QStringLiteral("busy %1").arg(i);
    }
    startLens();
    ASSERT_TRUE(mt::test::waitFor([&] { return nodeFiles().size() == 8; }, 30000)) << nodeFiles().size();
    const auto shown = [&] {
        QStringList out;
        const QRegularExpression status("^\\d+ 300 (.*)$");
        for (const QString &f : frames()) {
            const auto m = status.match(f);
            if (m.hasMatch())
                out << m.captured(1);
        }
        return out;
    };
    EXPECT_LT(shown().size(), 4) << "the decoder waited for the host: " << shown().join('|').toStdString();
    ASSERT_TRUE(mt::test::waitFor([&] { return shown().size() >= 9; }, 30000)) << shown().join('|').toStdString();
    EXPECT_EQ(shown().mid(0, 9), expected + QStringList{QString()});
}

TEST_F(LetterLensTest, EmptyRawMessageLosesItsUidLineAndJob)
{
    startLens();
    queue(1, message("kept", 1), "KEEP");
    QString raw;
    const QString job = queue(1, QByteArray(), "EMPTY", false, "0", -5, &raw);
    ASSERT_TRUE(mt::test::waitFor([&] { return !QFile::exists(job); }, 8000));
    EXPECT_EQ(mt::test::readFile(pf->path() + "Storage/1/Uidl/pop.uid"), "KEEP&&2026-12-01\r\n");
    const QString log = logText();
    EXPECT_TRUE(log.contains("UnwrapDec Error")) << log.toStdString();
    EXPECT_TRUE(log.contains("EMPTY"));
    // The refused message is kept for a person to look at, not deleted.
    EXPECT_FALSE(QFile::exists(raw));
    EXPECT_TRUE(QFile::exists(pf->path() + "Storage/1/Failed/" + QFileInfo(raw).fileName()));
}

// A job file that is no JSON object stays and is reported once, not at every pass.
TEST_F(LetterLensTest, JobFileThatIsNoObjectIsLoggedOnce)
{
    const QString in = pf->path() + "Storage/1/In";
    QDir().mkpath(in);
    QStringList bad;
    for (const QByteArray &text : {QByteArray("[1, 2]"), QByteArray("\"text\"")}) {
        bad << in + "/" + mt::reception::NewJobFileName();
        mt::test::writeFile(bad.last(), text);
    }
    startLens();
    queue(1, message("good", 1), "GOOD");
    ASSERT_TRUE(mt::test::waitFor([&] { return storedCount() == 1; }, 8000));
    // Two more passes after the one that stored the mail.
    const int before = frames().filter(QRegularExpression("^\\d+ 300 $")).size();
    ASSERT_TRUE(mt::test::waitFor([&] { return frames().filter(QRegularExpression("^\\d+ 300 $")).size() >= before + 2; }, 10000));
    QByteArray log;
    for (const QString &f : QDir(pf->path() + "log").entryList(QDir::Files))
        log += mt::test::readFile(pf->path() + "log/" + f);
    for (const QString &b : bad) {
        EXPECT_TRUE(QFile::exists(b));
        EXPECT_EQ(log.count("not a JSON object: " + b.toUtf8()), 1) << log.constData();
    }
}

TEST_F(LetterLensTest, ImapSentJobIsFiledInTheSentBoxAndItsFolder)
{
    db.exec(R"(INSERT INTO emaildir ("DirID", "DirName", popid, "Status") VALUES (12, 'Sent', 2, 0))");
    startLens();
    queue(2, message("sent copy", 5), "501", true, "20", 12);
    ASSERT_TRUE(mt::test::waitFor([&] { return storedCount() == 1; }, 8000));
    EXPECT_EQ(db.scalar(R"(SELECT "MStatus" || '/' || "CustFolderID" FROM vmaction)"), "20/12");
    EXPECT_EQ(db.scalar("SELECT folderid FROM mulid"), "12");
}

// Whether process pid holds an flock on path, read from /proc/locks ("1: FLOCK ADVISORY
// WRITE <pid> <major>:<minor>:<inode> 0 EOF").
static bool holdsFlock(qint64 pid, const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return false;
    const QByteArray inode = ":" + QByteArray::number(qulonglong(st.st_ino));
    for (const QByteArray &line : locks.readAll().split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() > 5 && f[1] == "FLOCK" && f[4] == QByteArray::number(pid) && f[5].endsWith(inode))
            return true;
    }
    return false;
}

TEST_F(LetterLensTest, StartsAndEndsOnlyWhenItShould)
{
    QProcess noArg;
    noArg.start(pf->file("LetterLens"), {});
    ASSERT_TRUE(noArg.waitForFinished(mt::test::scaledMs(3000)));
    EXPECT_EQ(noArg.exitCode(), 0);

    // Its lock file a link to another file: it does not run, says so in the log, and leaves
    // that file as it was.
    const QString lockFile = pf->file("letterlens_tarvovelmora.lock");
    const QString victim = pf->file("victim.txt");
    ASSERT_TRUE(mt::test::writeFile(victim, "precious\n"));
    // An earlier run of the decoder in this program folder left its lock file behind.
    QFile::remove(lockFile);
    ASSERT_TRUE(QFile::link(victim, lockFile));
    QProcess refused;
    refused.start(pf->file("LetterLens"), {"x"});
    ASSERT_TRUE(refused.waitForFinished(mt::test::scaledMs(30000)));
    EXPECT_EQ(refused.exitCode(), 1);
    EXPECT_EQ(mt::test::readFile(victim), QByteArray("precious\n"));
    EXPECT_TRUE(mt::test::readFile(pf->file("log/" + QDate::currentDate().toString("yyyyMM") + ".log")).contains("LetterLens -- not started"));
    ASSERT_TRUE(QFile::remove(lockFile));

    startLens();
    // The second instance must meet the first one's lock, not race it for the lock.
    ASSERT_TRUE(mt::test::waitFor([&] { return holdsFlock(lens.processId(), pf->file("letterlens_tarvovelmora.lock")); },
                                  30000));
    QProcess second;
    second.start(pf->file("LetterLens"), {"x"});
    ASSERT_TRUE(second.waitForFinished(mt::test::scaledMs(30000))) << "a second instance ends by itself";
    EXPECT_EQ(lens.state(), QProcess::Running);

    host.terminate();
    host.waitForFinished(mt::test::scaledMs(3000));
    EXPECT_TRUE(lens.waitForFinished(mt::test::scaledMs(30000))) << "the decoder follows its host";
}

TEST_F(LetterLensTest, KilledMidPassStoresEveryMessageExactlyOnce)
{
    for (int i = 0; i < 200; ++i)
        queue(1, message(QStringLiteral("bulk %1").arg(i), 1000 + i), QStringLiteral("B%1").arg(i));
    startLens();
    ASSERT_TRUE(mt::test::waitFor([&] { return storedCount() >= 20; }, 20000));
    ::kill(pid_t(lens.processId()), SIGKILL);
    lens.waitForFinished(mt::test::scaledMs(3000));
    ASSERT_LT(storedCount(), 200) << "the kill should land in the middle of the pass";
    startLens();
    ASSERT_TRUE(mt::test::waitFor([&] { return QDir(pf->path() + "Storage/1/In").entryList({"*.json"}, QDir::Files).isEmpty(); }, 60000));
    EXPECT_EQ(storedCount(), 200);
    EXPECT_EQ(db.scalar(R"(SELECT count(DISTINCT "UIDL") FROM mulid)"), "200");
}

TEST_F(LetterLensTest, JobsNamingFilesOutsideTheirStoreAreRefusedAndTouchNothing)
{
    // Files a hostile or broken job points at: outside the program folder, another
    // account's message, and a link inside the store that leads outside.
    QTemporaryDir elsewhere;
    const QString outsideMail = elsewhere.filePath("saved.eml");
    const QString outsideText = elsewhere.filePath("notes.txt");
    const QString outsideUids = elsewhere.filePath("list.uid");
    ASSERT_TRUE(mt::test::writeFile(outsideMail, message("not yours", 7)));
    ASSERT_TRUE(mt::test::writeFile(outsideText, "just some text\n"));
    ASSERT_TRUE(mt::test::writeFile(outsideUids, "GONE&&2026-12-01\r\n"));
    const QString otherAccountMail = pf->path() + "Storage/2/Mails/123/OTHER";
    ASSERT_TRUE(mt::test::writeFile(otherAccountMail, message("account two", 8)));
    const QString store1 = pf->path() + "Storage/1/";
    QDir().mkpath(store1 + "Mails/123");
    QDir().mkpath(store1 + "Uidl");
    const QString link = store1 + "Mails/123/LINKED";
    ASSERT_TRUE(QFile::link(outsideMail, link));
    const QString emptyInside = store1 + "Mails/123/EMPTY";
    ASSERT_TRUE(mt::test::writeFile(emptyInside, QByteArray()));

    const auto job = [&](const QString &uid, const QString &path, const QString &uidpath = QString()) {
        mt::reception::ReceiveJob j;
        j.uid = uid;
        j.path = path;
        j.fguid = QFileInfo(path).fileName();
        j.udlid = "GONE";
        j.sdate = "123";
        j.uidpath = uidpath.isEmpty() ? store1 + "Uidl/pop.uid" : uidpath;
        return j.toJson();
    };
    struct Case
    {
        const char *name;
        QByteArray json;
    };
    const Case cases[] = {
        {"message outside the program folder", job("1", outsideMail)},
        {"text file outside", job("1", outsideText)},
        {"another account's message", job("1", otherAccountMail)},
        {"dot-dot out of the store", job("1", store1 + "Mails/123/../../../../" + QDir(pf->path()).relativeFilePath(outsideText))},
        {"link inside the store leading out", job("1", link)},
        {"account id no number", job("1x", emptyInside)},
        {"account id of another account", job("2", otherAccountMail)},
        {"UID list outside", job("1", emptyInside, outsideUids)},
    };
    for (const Case &c : cases)
        writeJob(1, c.json);
    const QString good = queue(1, message("fine", 9), "GOOD");
    const QByteArray uidsBefore = mt::test::readFile(store1 + "Uidl/pop.uid");

    startLens();
    ASSERT_TRUE(mt::test::waitFor([&] { return storedCount() == 1; }, 10000));
    ASSERT_TRUE(mt::test::waitFor([&] { return !QFile::exists(good); }, 3000));
    QThread::msleep(3500);  // another pass: a refused job is reported once

    EXPECT_EQ(storedCount(), 1);
    EXPECT_EQ(mt::test::readFile(outsideMail), message("not yours", 7));
    EXPECT_EQ(mt::test::readFile(outsideText), QByteArray("just some text\n"));
    EXPECT_EQ(mt::test::readFile(outsideUids), QByteArray("GONE&&2026-12-01\r\n"));
    EXPECT_EQ(mt::test::readFile(otherAccountMail), message("account two", 8));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(emptyInside));
    EXPECT_EQ(mt::test::readFile(store1 + "Uidl/pop.uid"), uidsBefore) << "no UID line removed for a refused job";
    EXPECT_FALSE(QDir(store1 + "Failed").exists());
    EXPECT_TRUE(queuedJobs(1).isEmpty()) << "refused jobs are set aside";
    EXPECT_EQ(QDir(store1 + "Refused").entryList(QDir::Files).size(), int(std::size(cases)));
    const QString log = logText();
    EXPECT_EQ(log.count("refused job"), int(std::size(cases))) << log.toStdString();
}

struct LetterLensOutageTest : LetterLensTest
{
    LetterLensOutageTest() : LetterLensTest(true) {}
};

TEST_F(LetterLensOutageTest, DatabaseStoppedMidPassLosesNothing)
{
    // Enough jobs that the server's stop lands in the middle of the pass on a fast machine.
    constexpr int kJobs = 600;
    QStringList raws;
    for (int i = 0; i < kJobs; ++i) {
        QString raw;
        queue(1, message(QStringLiteral("outage %1").arg(i), 2000 + i), QStringLiteral("O%1").arg(i), false, "0", -5, &raw);
        raws << raw;
    }
    const QString uidPath = pf->path() + "Storage/1/Uidl/pop.uid";
    const QByteArray uidsBefore = mt::test::readFile(uidPath);
    const auto rawsLeft = [&] {
        int n = 0;
        for (const QString &r : raws)
            n += QFile::exists(r) ? 1 : 0;
        return n;
    };

    startLens();
    ASSERT_TRUE(mt::test::waitFor([&] { return storedCount() >= 10; }, 20000));
    ASSERT_TRUE(cluster->stop());
    const int waiting = queuedJobs(1).size();
    ASSERT_GT(waiting, 0) << "the stop should land in the middle of the pass";
    QThread::msleep(7000);  // passes keep coming while the server is away

    EXPECT_EQ(queuedJobs(1).size(), waiting) << "jobs stay while the database is away";
    EXPECT_EQ(rawsLeft(), kJobs);
    EXPECT_EQ(mt::test::readFile(uidPath), uidsBefore);

    ASSERT_TRUE(cluster->resume());
    ASSERT_TRUE(mt::test::waitFor([&] { return queuedJobs(1).isEmpty(); }, 60000)) << queuedJobs(1).size();
    EXPECT_EQ(storedCount(), kJobs);
    EXPECT_EQ(db.scalar(R"(SELECT count(DISTINCT "UIDL") FROM mulid)"), QString::number(kJobs));
    EXPECT_EQ(rawsLeft(), kJobs) << "no raw file deleted";
    EXPECT_EQ(mt::test::readFile(uidPath), uidsBefore) << "no UID line lost";
    EXPECT_FALSE(QDir(pf->path() + "Storage/1/Failed").exists());
    // Messages decoded ahead of a store the outage stopped leave nothing behind: every
    // file beside the messages belongs to a stored mail.
    QStringList shards;
    for (int d = 0; d < 10; ++d)
        shards << QStringLiteral(R"(SELECT "AttaGuid" FROM matta%1)").arg(d);
    const QStringList owned = db.column(shards.join(" UNION ALL "));
    QStringList strays;
    for (const QFileInfo &f : QDir(pf->path() + "Storage/1/Mails/123").entryInfoList(QDir::Files)) {
        if (!raws.contains(f.absoluteFilePath()) && !owned.contains(f.fileName()))
            strays << f.fileName();
    }
    EXPECT_TRUE(strays.isEmpty()) << strays.join(' ').toStdString();
    const QString log = logText();
    EXPECT_EQ(log.count("the database is unavailable"), 1) << log.toStdString();
    EXPECT_FALSE(log.contains("UnwrapDec Error")) << log.toStdString();
}

// The server goes silent in the middle of a pass, its sessions too, as a server gone from
// the network: the pass ends at the connect time-out as at an outage, the decoder ends with
// its host, and nothing is lost: with the server back, every job is stored once.
TEST_F(LetterLensOutageTest, ASilentDatabaseDoesNotHoldTheDecoder)
{
    constexpr int kTimeoutSeconds = 2;
    ASSERT_TRUE(mt::test::writeFile(pf->path() + "Option/Mail.ini",
                                    QStringLiteral("[Database]\nConnectTimeout=%1\n").arg(kTimeoutSeconds).toUtf8()));
    constexpr int kJobs = 300;
    for (int i = 0; i < kJobs; ++i)
        queue(1, message(QStringLiteral("silent %1").arg(i), 4000 + i), QStringLiteral("S%1").arg(i));
    startLens();
    ASSERT_TRUE(mt::test::waitFor([&] { return storedCount() >= 10; }, 20000));
    ASSERT_TRUE(cluster->silence(true));
    // The pass under way gives up at the time-out and a probe of the same length.
    EXPECT_TRUE(mt::test::waitFor([&] { return logText().contains("the database is unavailable"); },
                                  4 * kTimeoutSeconds * 1000 + 15000))
        << "the pass still waits on the silent server";
    host.kill();
    ASSERT_TRUE(host.waitForFinished(mt::test::scaledMs(3000)));
    QElapsedTimer clock;
    clock.start();
    const bool ended = lens.waitForFinished(mt::test::scaledMs(4 * kTimeoutSeconds * 1000 + 15000));
    const qint64 ms = clock.elapsed();
    ASSERT_TRUE(ended) << "the decoder still waits on the silent server";
    EXPECT_EQ(lens.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(lens.exitCode(), 0);
    RecordProperty("decoderEndMs", int(ms));
    ASSERT_TRUE(cluster->wake());

    const int waiting = queuedJobs(1).size();
    EXPECT_GT(waiting, 0) << "the silence should land in the middle of the pass";
    startHost();
    startLens();
    ASSERT_TRUE(mt::test::waitFor([&] { return queuedJobs(1).isEmpty(); }, 60000)) << queuedJobs(1).size();
    EXPECT_EQ(storedCount(), kJobs);
    EXPECT_EQ(db.scalar(R"(SELECT count(DISTINCT "UIDL") FROM mulid)"), QString::number(kJobs));
    EXPECT_FALSE(QDir(pf->path() + "Storage/1/Failed").exists());
}

// The test cluster does not wait for the disk on commit, so a crash takes with it what the
// server had not yet written out: only mails known to be written out may lose their job
// files. The WAL writer is held back to its longest delay (and nothing else writes the log
// out) so that a commit left unwritten stays so until the crash finds it; each round crashes
// the server as soon as job files went, in the middle of a pass and right after one.
struct LetterLensCrashTest : LetterLensTest
{
    LetterLensCrashTest()
        : LetterLensTest(true, {"wal_writer_delay=10s", "bgwriter_lru_maxpages=0", "autovacuum=off"})
    {
    }
};

TEST_F(LetterLensCrashTest, ServerCrashesLoseNothing)
{
    const QString uidPath = pf->path() + "Storage/1/Uidl/pop.uid";
    startLens();
    const auto poll = [](const std::function<bool()> &cond, int ms) {
        return mt::test::pollUntil(cond, ms, [] { QThread::usleep(500); });
    };
    int queued = 0;
    for (int round = 0; round < 6; ++round) {
        QStringList jobs, uidls;
        for (int i = 0; i < 40; ++i, ++queued) {
            uidls << QStringLiteral("C%1").arg(queued);
            jobs << queue(1, message(QStringLiteral("crash %1").arg(queued), 3000 + queued), uidls.last());
        }
        const QByteArray uidsBefore = mt::test::readFile(uidPath);
        const auto gone = [&] {
            QStringList out;
            for (int i = 0; i < jobs.size(); ++i)
                if (!QFile::exists(jobs[i]))
                    out << uidls[i];
            return out;
        };
        const bool midPass = round % 2 == 0;
        ASSERT_TRUE(poll([&] { return midPass ? !gone().isEmpty() : gone().size() == jobs.size(); }, 60000))
            << "round " << round;
        ASSERT_TRUE(cluster->crash());
        const QStringList taken = gone();
        ASSERT_TRUE(cluster->resume());
        const QStringList stored = db.column(R"(SELECT "UIDL" FROM mulid)");
        QStringList lost;
        for (const QString &u : taken)
            if (!stored.contains(u))
                lost << u;
        EXPECT_TRUE(lost.isEmpty()) << "round " << round << (midPass ? " (mid-pass)" : " (pass end)")
                                    << ": job files gone, mails not stored: " << lost.join(' ').toStdString();
        EXPECT_EQ(mt::test::readFile(uidPath), uidsBefore) << "no UID line lost";
    }
    ASSERT_TRUE(mt::test::waitFor([&] { return queuedJobs(1).isEmpty(); }, 90000)) << queuedJobs(1).size();
    EXPECT_EQ(storedCount(), queued);
    EXPECT_EQ(db.scalar(R"(SELECT count(DISTINCT "UIDL") FROM mulid)"), QString::number(queued));
    EXPECT_FALSE(QDir(pf->path() + "Storage/1/Failed").exists());
}
