// IMAP reception at its limits against Dovecot: a message above the size cap is never
// downloaded, large messages go to disk as they arrive, and a stop in the middle of a
// download loses and doubles nothing.
#include "tests/reception/ImapFixture.h"

#include "tests/support/Measure.h"
#include "tests/support/StrayFiles.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>

using namespace imaptest;

namespace {

// A message of at least bytes bytes: the fixture's headers, then 76-character CRLF lines.
QByteArray largeMessage(const QString &tag, qint64 bytes)
{
    // Starts from the fixture's message, so the subject is the tag. The filler lines are 74
    // letters plus CR LF, with the letter chosen by the tag's length: "big" (3) gives 'd',
    // "large-22" (8) gives 'i'.
    QByteArray m = message(tag);
    const QByteArray line = QByteArray(74, char('a' + tag.size() % 26)) + "\r\n";
    m.reserve(bytes + line.size());
    // Whole lines are added until the size is reached, so the message may exceed bytes by up to 75
    // bytes.
    while (m.size() < bytes)
        m += line;
    return m;
}

QByteArray fileMd5(const QString &path)
{
    QFile f(path);
    QCryptographicHash h(QCryptographicHash::Md5);
    // An empty result means the file could not be opened or read, and it never equals a real hash.
    return f.open(QIODevice::ReadOnly) && h.addData(&f) ? h.result().toHex() : QByteArray();
}

QString subjectOf(const mt::reception::ReceiveJob &job)
{
    QFile f(job.path);
    f.open(QIODevice::ReadOnly);
    // Only the first 4096 bytes are read. The subject is the text after the first "Subject: " up
    // to CR LF, and it is empty when the file is missing or has no such field.
    return QString::fromUtf8(f.read(4096)).section("Subject: ", 1).section("\r\n", 0, 0);
}

} // namespace

TEST_F(ImapFixture, MessageAboveTheSizeCapIsNeverDownloadedAndItsNeighboursAreStored)
{
    // A cap of 1 MB: "big", at 2200 KiB, is above it, and the other two are far below.
    WriteIniFile(GetOptionDir() + "Mail.ini", "Reception", "MaxMessageMB", "1");
    dovecot->addMessage("alice", message("before"));
    dovecot->addMessage("alice", largeMessage("big", 2200 * 1024));
    dovecot->addMessage("alice", message("after"));
    // The big message's UID, read from the server by a script, for the log and status checks.
    const QString bigUid = server("m.select('INBOX')\nprint(m.uid('SEARCH', 'SUBJECT', 'big')[1][0].decode())");

    const auto first = receive();
    // All three are queued; the big one counts as skipped, not as failed.
    EXPECT_EQ(first.queued, 3);
    EXPECT_EQ(first.stored, 2);
    EXPECT_EQ(first.skipped, 1);
    EXPECT_EQ(first.failed, 0);
    QSet<QString> subjects;
    for (const auto &job : jobs())
        subjects << subjectOf(job);
    EXPECT_EQ(subjects, (QSet<QString>{"before", "after"}));
    const qint64 iid = iidOf("INBOX");
    // There are three UID lines because the big one is recorded as taken too. That is why the
    // second run below queues nothing.
    EXPECT_EQ(uidLines(iid).size(), 3) << "the big one is recorded as taken";
    const QString log = QString::fromUtf8(mt::test::readFile(pf->path() + "log/" + QDate::currentDate().toString("yyyyMM") + ".log"));
    EXPECT_TRUE(log.contains("TMailReceive.DoRecImap -- alice -- INBOX -- UID " + bigUid + " skipped: larger than 1 MB"))
        << log.toStdString();
    // The status shown to the user names the same UID, in Chinese.
    EXPECT_TRUE(sink.statuses.join('\n').contains("UID " + bigUid + " 大于 1 MB，未接收")) << sink.statuses.join('\n').toStdString();

    const auto second = receive();
    EXPECT_EQ(second.queued, 0);
    EXPECT_EQ(second.stored, 0);

    // Dovecot counts the body bytes each session sent: none was ever near the big one.
    ASSERT_TRUE(mt::test::waitFor([&] { return dovecot->log().count("body_bytes=") >= 2; }, 30000)) << dovecot->log().toStdString();
    qint64 total = 0;
    // At least two sessions, one per receive() run, must appear in Dovecot's log, and each sent
    // less than 1 MiB of bodies.
    for (const auto &m : QRegularExpression("body_bytes=(\\d+)").globalMatch(dovecot->log())) {
        EXPECT_LT(m.captured(1).toLongLong(), 1024 * 1024) << m.captured(0).toStdString();
        total += m.captured(1).toLongLong();
    }
    // The sum equals the two small messages alone. So no session sent any part of the big one, and
    // the second run sent nothing.
    EXPECT_EQ(total, message("before").size() + message("after").size());
}

TEST_F(ImapFixture, LargeMessagesGoToDiskAsTheyArriveWithPeakMemoryUnder100MB)
{
    // Each message is 95 MiB and there are three. A peak under 100 MiB leaves no room to hold two
    // of them, or two copies of one, in memory.
    constexpr qint64 kSize = 95LL * 1024 * 1024;
    QMap<QString, QByteArray> md5;
    for (const QString tag : {"large-1", "large-22", "large-333"}) {
        const QByteArray m = largeMessage(tag, kSize);
        md5.insert(tag, QCryptographicHash::hash(m, QCryptographicHash::Md5).toHex());
        dovecot->addMessage("alice", m);
    }
    dovecot->addMessage("alice", message("small"));
    // Runs the built ReceiveMail program for account 21 under measurement, with a limit of 300 s.
    const auto run = mt::test::runMeasured(pf->file("ReceiveMail"), {"21"}, 300000);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.output.right(800).toStdString();
    // Four stored: the three large messages plus the small one.
    EXPECT_TRUE(run.output.contains("stored 4,")) << run.output.right(800).toStdString();
    RecordProperty("peakKB", int(run.maxRssKB));
    // The bound is checked only where the peak can be measured; the peak is recorded either way.
    if (mt::test::kMemoryPeakMeasurable) {
        EXPECT_LT(run.maxRssKB, 100 * 1024) << "peak " << run.maxRssKB << " kB";
    }
    int large = 0;
    for (const auto &job : jobs()) {
        const QString subject = subjectOf(job);
        // Skips the small message, which has no hash in md5.
        if (!md5.contains(subject))
            continue;
        ++large;
        EXPECT_EQ(fileMd5(job.path), md5.value(subject)) << subject.toStdString() << ": stored exactly as sent";
    }
    EXPECT_EQ(large, 3);
    // No partial or temporary file may remain in the store.
    EXPECT_TRUE(mt::test::strayStoreFiles(store()).isEmpty()) << mt::test::strayStoreFiles(store()).join(' ').toStdString();
}

// A large message of few lines that opens with a header field is a message, however it
// arrives: stored once, never asked for again.
TEST_F(ImapFixture, ALargeMessageOfThreeLinesIsStoredOnce)
{
    // Three lines: the header field, the blank line, and one body line of 1200 KiB.
    const QByteArray m = "Subject: one long line\r\n\r\n" + QByteArray(1200 * 1024, 'x') + "\r\n";
    dovecot->addMessage("alice", m);
    const auto first = receive();
    EXPECT_EQ(first.stored, 1) << logText().toStdString();
    EXPECT_EQ(first.failed, 0);
    const auto again = receive();
    EXPECT_EQ(again.queued, 0) << "not fetched again";
    ASSERT_EQ(jobs().size(), 1);
    EXPECT_EQ(fileMd5(jobs().first().path), QCryptographicHash::hash(m, QCryptographicHash::Md5).toHex());
}

TEST_F(ImapFixture, StopDuringADownloadLosesAndDoublesNothing)
{
    // Forty messages of 200 KiB each, so a stop after the first one leaves messages not yet taken.
    for (int i = 1; i <= 40; ++i)
        dovecot->addMessage("alice", largeMessage(QStringLiteral("m%1").arg(i), 200 * 1024));
    // Stopped as soon as the first message job is on its way.
    struct StoppingSink : RecordingSink
    {
        mt::reception::ReceptionController *controller = nullptr;
        bool asked = false;
        void ShowStatusMsg(const QString &text) override
        {
            RecordingSink::ShowStatusMsg(text);
            // The first status containing "新邮件" asks for a single stop. singleShot(0) makes
            // Stoppop run from the event loop rather than inside this status call.
            if (!asked && text.contains(QStringLiteral("新邮件"))) {
                asked = true;
                QTimer::singleShot(0, [c = controller] { c->Stoppop(); });
            }
        }
    } stopping;
    mt::reception::ReceptionFigures first;
    {
        mt::reception::ReceptionController c(&stopping);
        stopping.controller = &c;
        c.RecMail(QStringLiteral("21"));
        // Events are pumped here so the queued stop runs. The wait ends once the stop was asked
        // for and no work is left.
        ASSERT_TRUE(mt::test::waitFor([&] {
            QCoreApplication::processEvents();
            return stopping.asked && c.GetRecWorkCount() == 0;
        }, 30000));
        // Read before the controller is destroyed at the end of this block.
        first = c.lastFigures();
    }
    EXPECT_LT(first.stored, 40) << "the stop cut the download short";
    const qint64 iid = iidOf("INBOX");
    // Each stored message has a UID line and a job file, and no other message has either.
    EXPECT_EQ(uidLines(iid).size(), first.stored);
    EXPECT_EQ(jobFiles().size(), first.stored);
    EXPECT_TRUE(mt::test::strayStoreFiles(store()).isEmpty()) << mt::test::strayStoreFiles(store()).join(' ').toStdString();

    const auto second = receive();
    // The second run takes exactly the messages the first one left.
    EXPECT_EQ(second.stored, 40 - first.stored);
    const QStringList lines = uidLines(iid);
    EXPECT_EQ(lines.size(), 40);
    // No UID is recorded twice.
    EXPECT_EQ(QSet<QString>(lines.begin(), lines.end()).size(), 40);
    QSet<QString> subjects;
    for (const auto &job : jobs())
        subjects << subjectOf(job);
    EXPECT_EQ(subjects.size(), 40);
    EXPECT_TRUE(mt::test::strayStoreFiles(store()).isEmpty()) << mt::test::strayStoreFiles(store()).join(' ').toStdString();
}
