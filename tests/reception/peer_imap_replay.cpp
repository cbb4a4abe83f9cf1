// The IMAP work-list replay against Dovecot (directly, and behind a proxy that hides
// UIDPLUS), checked on the server with imaplib and in mulid / imapworklist.
#include "tests/reception/ImapFixture.h"
#include "tests/support/TimeScale.h"

#include "Public/reception/ImapWorkList.h"
#include "Public/store/StoreMail.h"
#include "platform/db/Db.h"
#include "tests/support/TimeScale.h"

#include <QFile>
#include <QProcess>
#include <QThread>
#include <QTimeZone>
#include <csignal>
#include <thread>

using namespace imaptest;
using mt::reception::ImapReplay;
using mt::reception::ImapWork;
using mt::reception::queueImapWork;

namespace {

// message() without its Message-ID line.
QByteArray messageWithoutId(const QString &tag)
{
    // message(tag) is the full test message; the header name is matched case-sensitively.
    QByteArray m = message(tag);
    const qsizetype at = m.indexOf("Message-ID:");
    // Removes from the header name through the "\r\n" that ends its line. With "Message-ID:" at
    // offset 100 and the next CRLF at 140, 140 + 2 - 100 = 42 bytes go, and the following header
    // starts where the removed one did.
    return m.remove(at, m.indexOf("\r\n", at) + 2 - at);
}

// Fixture tying the replay to a live server. Helpers write messages through server(), which runs
// Python with an imaplib connection named m. Others write the matching local rows in db and queue
// work rows, then read both sides back so a test can compare server folders and mulid around
// DoSynMail passes.
struct ImapReplayTest : ImapFixture
{
    // One replay object per test. Some tests set its beforeRow and afterServerChange hooks, which
    // must be cleared before a pass that should run unhooked.
    ImapReplay replay;

    // Appends message(subject) to a server folder and returns its UID.
    QString put(const QString &folder, const QString &subject, const QString &user = QStringLiteral("alice"),
                bool withMessageId = true)
    {
        // withMessageId false gives a message that can only be told apart by its subject and
        // folder, never by a Message-ID.
        const QByteArray bytes = withMessageId ? message(subject) : messageWithoutId(subject);
        // The bytes travel base64-encoded inside the Python literal, so CRLFs, quotes and
        // backslashes in the message cannot break the generated script. The folder name is quoted
        // so names with spaces work.
        server(QStringLiteral("import base64\nm.append('\"%1\"', None, None, base64.b64decode('%2'))\n")
                   .arg(folder, QString::fromLatin1(bytes.toBase64())),
               user);
        // The UID is read back by subject, so subjects must be unique within the folder for the
        // result to name the message just appended.
        return lastUid(folder, subject, user);
    }
    QString lastUid(const QString &folder, const QString &subject, const QString &user)
    {
        // In serverMessages entries the UID precedes the first ':' and the subject follows a '|'.
        // Returns the first entry whose subject matches, or a null string when none does.
        for (const QString &m : serverMessages(folder, user))
            if (m.endsWith("|" + subject))
                return m.section(':', 0, 0);
        return {};
    }
    QStringList subjects(const QString &folder, const QString &user = QStringLiteral("alice"))
    {
        QStringList out;
        // section('|', 1) keeps everything after the first '|', so a subject containing '|' comes
        // back whole.
        for (const QString &m : serverMessages(folder, user))
            out << m.section('|', 1);
        return out;
    }
    // Every selectable folder of the user: "UID|Subject" of each message, by folder.
    QMap<QString, QStringList> snapshot(const QString &user = QStringLiteral("alice"))
    {
        // The script prints one "folder TAB UID|Subject" line per message, and a bare "folder TAB"
        // line for an empty folder so it still appears as a key. \Noselect entries are skipped,
        // and folders are selected read-only so the snapshot sets no flags. The name is taken
        // after the ' "/" ' delimiter.
        const QString out = server(QStringLiteral(R"(
import re
t, boxes = m.list()
for b in boxes:
    if b'\\Noselect' in b:
        continue
    name = b.decode().split(' "/" ')[-1].strip('"')
    t, n = m.select('"%s"' % name, readonly=True)
    if n[0] == b'0':
        print(name + '\t')
        continue
    t, d = m.uid('FETCH', '1:*', '(UID BODY.PEEK[HEADER.FIELDS (SUBJECT)])')
    for item in d:
        if isinstance(item, tuple):
            uid = re.search(rb'UID (\d+)', item[0]).group(1).decode()
            print(name + '\t' + uid + '|' + item[1].decode().strip().split(': ', 1)[-1])
)"), user);
        QMap<QString, QStringList> folders;
        for (const QString &line : out.split('\n', Qt::SkipEmptyParts)) {
            // operator[] creates the entry even for a line with no message, keeping empty folders
            // in the map. Comparing two snapshots then also notices a folder appearing or
            // vanishing.
            QStringList &list = folders[line.section('\t', 0, 0)];
            if (!line.section('\t', 1).isEmpty())
                list << line.section('\t', 1);
        }
        return folders;
    }
    // In one user's folders the mail is exactly once, in folder to ("": nowhere), and every
    // other message is where and what it was.
    void expectOneCopy(const QMap<QString, QStringList> &before, const QMap<QString, QStringList> &after,
                       const QString &subject, const QString &to)
    {
        // Only folders present in after are walked, so a folder that disappeared is not reported
        // by this check.
        for (auto it = after.begin(); it != after.end(); ++it) {
            QStringList mine, others = it.value(), was = before.value(it.key());
            for (const QString &m : it.value())
                if (m.endsWith("|" + subject))
                    mine << m;
            // Both sides drop the subject's entries before comparing, so what remains must match
            // exactly, UIDs included: a bystander copied again under a new UID fails.
            others.removeIf([&](const QString &m) { return m.endsWith("|" + subject); });
            was.removeIf([&](const QString &m) { return m.endsWith("|" + subject); });
            // With to empty, no folder key equals it, so every folder must hold zero copies.
            // Otherwise exactly one copy is expected in to and none elsewhere.
            EXPECT_EQ(mine.size(), it.key() == to ? 1 : 0) << subject.toStdString() << " in " << it.key().toStdString();
            EXPECT_EQ(others, was) << "other messages of " << it.key().toStdString();
        }
    }
    // The send date the store gives message(): its Date header in local time.
    static QString sendDate()
    {
        // The instant is given at a UTC+8 offset (8 * 3600 seconds) and converted to the host's
        // zone, so the expected text varies with the machine the test runs on. The format carries
        // no seconds fraction or zone.
        return QDateTime(QDate(2026, 12, 1), QTime(10, 0), QTimeZone(8 * 3600)).toLocalTime().toString("yyyy-MM-dd HH:mm:ss");
    }
    // A stored mail: raw file, mail and maction rows, and its server identity in mulid
    // (the UID in the account's server folder mapped to folder, as the decoder stores it).
    void storeMail(qint64 mailid, int account, int folder, const QString &uid, const QString &subject, int read = 0,
                   bool withFile = true, bool withMessageId = true)
    {
        // A fresh GUID per call ties the raw file to the mail row. With withFile false the row
        // points at a GUID that has no file, which is how the missing-file case is built.
        const QString guid = mt::reception::NewFileGuid();
        if (withFile) {
            ASSERT_TRUE(mt::reception::SaveRawMessage(mt::reception::RawMessagePath(account, "042", guid),
                                                      withMessageId ? message(subject) : messageWithoutId(subject)));
        }
        // Rows are spread over ten tables by the last digit of the mail id: mail 101 goes to mail1
        // and maction1, mail 3300 to mail0 and maction0.
        const int d = int(mailid % 10);
        db.exec(QStringLiteral("INSERT INTO mail%1 (\"MailID\", \"RecpopID\", \"FileDate\", \"FileGuid\") VALUES (%2, %3, '042', '%4')")
                    .arg(d).arg(mailid).arg(account).arg(guid));
        db.exec(QStringLiteral("INSERT INTO maction%1 (\"MailID\", \"MRead\") VALUES (%2, %3)").arg(d).arg(mailid).arg(read));
        db.exec(QStringLiteral("INSERT INTO mulid (\"MailID\", \"UIDL\", \"MessageID\", popid, folderid, msenddate, uidiid) "
                               "VALUES (%1, %2, %3, %4, %5, '%6', (SELECT iid FROM emaildirimap WHERE dirpopid = %4 AND dirid = %5 "
                               "AND %2 IS NOT NULL))")
                    .arg(mailid)
                    .arg(uid.isNull() ? QStringLiteral("NULL") : "'" + uid + "'")
                    .arg(withMessageId ? "'<" + subject + "@example.com>'" : QStringLiteral("NULL"))
                    .arg(account)
                    .arg(folder)
                    .arg(sendDate()));
    }
    // The local side of a move, as the folder tree does it: the row, and mulid's place.
    void moveLocally(qint64 mailid, qint64 from, qint64 fromBox, qint64 to, qint64 toBox)
    {
        // The row is queued before mulid changes. When the replay runs, mulid already names the
        // destination while the server copy still sits in the source folder.
        queueImapWork(move(mailid, from, fromBox, to, toBox));
        db.exec(QStringLiteral("UPDATE mulid SET popid = %1, folderid = %2 WHERE \"MailID\" = %3").arg(to).arg(toBox).arg(mailid));
    }
    // Job files of the account for messages with that subject.
    int jobsFor(const QString &subject, int account)
    {
        // Counts the account's job files containing the exact line "Subject: X\r\n". Because the
        // CRLF is part of the match, a job for "a-10" does not count for "a-1".
        int n = 0;
        for (const auto &job : jobs(account))
            n += mt::test::readFile(job.path).contains("Subject: " + subject.toUtf8() + "\r\n") ? 1 : 0;
        return n;
    }
    void removeJobFiles(int account)
    {
        // Deletes the job files left in the account's In folder, so jobsFor afterwards counts only
        // jobs from later receives.
        for (const QString &f : jobFiles(account))
            QFile::remove(store(account) + "In/" + f);
    }
    // One pass in a process of its own, killed right after its COPY or APPEND came back.
    void killedPass()
    {
        // Runs a pass in the replay_pass tool, which with --stop-after-change is expected to stop
        // itself once its server change is answered. Forwarded channels put its output in the test
        // log.
        QProcess pass;
        pass.setProcessChannelMode(QProcess::ForwardedChannels);
        pass.start(mt::test::ProgramFolder::toolPath("replay_pass"), {pf->path(), "--stop-after-change"});
        ASSERT_TRUE(pass.waitForStarted(mt::test::scaledMs(5000)));
        const qint64 pid = pass.processId();
        const bool stopped = mt::test::waitFor([&] {
            // The state letter is the field after the ") " closing the command name in
            // /proc/<pid>/stat; lastIndexOf copes with a ')' inside the name. "T" means stopped. A
            // finished process also ends the wait, so the loop cannot hang.
            const QByteArray stat = mt::test::readFile(QStringLiteral("/proc/%1/stat").arg(pid));
            return stat.mid(stat.lastIndexOf(')') + 2, 1) == "T" || pass.state() == QProcess::NotRunning;
        }, 30000);
        ASSERT_TRUE(stopped);
        // Stopped-or-ended with the process no longer running means the tool exited before its
        // change, which would leave the fault untested.
        ASSERT_EQ(pass.state(), QProcess::Running) << "the pass ended before its server change";
        ::kill(pid_t(pid), SIGKILL);
        // SIGKILL cannot be caught, so the stopped pass dies without recording anything after its
        // COPY or APPEND. Waiting for it to finish reaps the process before the next pass runs.
        ASSERT_TRUE(pass.waitForFinished(mt::test::scaledMs(5000)));
    }
    // What befalls the first pass after its COPY or APPEND: the answer lost (a proxy does
    // that), the commit refused by the database, or the process killed.
    enum Fault { LostAnswer, FailedCommit, Killed };
    // LostAnswer needs nothing extra here, because the account already goes through a proxy that
    // drops the answer. FailedCommit wraps an ordinary pass in the trigger. Killed runs in a
    // separate process, because SIGKILL here would end the test itself.
    void passWith(Fault fault)
    {
        if (fault == FailedCommit)
            failMulidUpdates(true);
        if (fault == Killed)
            killedPass();
        else
            EXPECT_TRUE(replay.DoSynMail());
        // The trigger is dropped even when the pass failed, since EXPECT_TRUE does not return
        // early. The next pass can then record its result.
        if (fault == FailedCommit)
            failMulidUpdates(false);
    }
    void failMulidUpdates(bool on)
    {
        // Any UPDATE of mulid raises, aborting the pass's transaction after its server change.
        // CREATE FUNCTION fails if the function already exists, so every on call must be paired
        // with an off call.
        if (on)
            db.exec("CREATE FUNCTION refuse_mulid() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                    "RAISE EXCEPTION 'mulid update refused'; END $$; "
                    "CREATE TRIGGER refuse_mulid BEFORE UPDATE ON mulid FOR EACH ROW EXECUTE FUNCTION refuse_mulid()");
        else
            db.exec("DROP TRIGGER refuse_mulid ON mulid; DROP FUNCTION refuse_mulid()");
    }
    QString mulid(qint64 mailid)
    {
        // concat_ws skips NULL arguments, so the coalesce keeps a missing UID visible: a cleared
        // UID on account 21, folder -11 reads "null|21|-11" rather than "21|-11".
        return db.scalar(QStringLiteral("SELECT concat_ws('|', coalesce(\"UIDL\", 'null'), popid, folderid) FROM mulid WHERE \"MailID\" = %1")
                             .arg(mailid));
    }
    // Every row still in imapworklist, whatever its isok, in queue order; "" means the table is
    // empty.
    QString pending() { return db.column("SELECT mailid FROM imapworklist ORDER BY ilistid").join(','); }
    // Where every message is on the servers: subject -> "user/folder" -> copies.
    QMap<QString, QMap<QString, int>> places()
    {
        // Counts copies per place rather than listing them, so a second upload shows as 2 and a
        // copy left behind shows as an extra place. Only alice and bob are looked at.
        QMap<QString, QMap<QString, int>> out;
        for (const QString &user : {QStringLiteral("alice"), QStringLiteral("bob")}) {
            const auto folders = snapshot(user);
            for (auto it = folders.begin(); it != folders.end(); ++it)
                for (const QString &m : it.value())
                    ++out[m.section('|', 1)][user + "/" + it.key()];
        }
        return out;
    }
    // Messages in alice's INBOX, received and moved locally: toTrash of them to her Trash
    // (a COPY each), toBob to bob's INBOX (an APPEND each), the two kinds taking turns as
    // long as both last. bob (account 22) must exist; alice is account 21 unless given.
    // Returns the subjects of each kind.
    std::pair<QStringList, QStringList> queueMoves(const QString &tag, int toTrash, int toBob, qint64 &mailid,
                                                   int alice = 21)
    {
        // order keeps the append order across both kinds. With toTrash 3 and toBob 2 it is
        // tag-trash-1, tag-bob-1, tag-trash-2, tag-bob-2, tag-trash-3, so COPY and APPEND rows
        // alternate while both last.
        QStringList trash, bobs, order;
        auto add = [&](QStringList &list, const char *kind, int i) {
            list << QStringLiteral("%1-%2-%3").arg(tag, QLatin1String(kind)).arg(i);
            order << list.last();
        };
        for (int i = 1; i <= std::max(toTrash, toBob); ++i) {
            if (i <= toTrash)
                add(trash, "trash", i);
            if (i <= toBob)
                add(bobs, "bob", i);
        }
        // All messages go up in one script, so the setup costs a single server session.
        QString code = QStringLiteral("import base64\n");
        for (const QString &subject : order)
            code += QStringLiteral("m.append('INBOX', None, None, base64.b64decode('%1'))\n")
                        .arg(QString::fromLatin1(message(subject).toBase64()));
        server(code);
        // Both accounts are received once and the job files this leaves are deleted, so the only
        // local mails are those storeMail writes below.
        receive(QString::number(alice));
        receive("22");
        removeJobFiles(alice);
        removeJobFiles(22);
        QMap<QString, QString> uids;
        // Maps subject to UID in alice's INBOX. The tag in every subject keeps batches of earlier
        // calls apart.
        for (const QString &m : serverMessages("INBOX"))
            uids[m.section('|', 1)] = m.section(':', 0, 0);
        for (const QString &s : order) {
            // mailid is the caller's counter, advanced in place, so successive calls in one test
            // never reuse an id.
            ++mailid;
            // In these tests box -5 is the INBOX, -10 the Trash and -7 Sent. Bob's moves target
            // account 22's -5.
            storeMail(mailid, alice, -5, uids.value(s), s);
            if (trash.contains(s))
                moveLocally(mailid, alice, -5, alice, -10);
            else
                moveLocally(mailid, alice, -5, 22, -5);
        }
        return {trash, bobs};
    }
    // Every move made once: each message once, where its move took it.
    void expectEachMovedOnce(const QStringList &toTrash, const QStringList &toBob)
    {
        // Exact map equality: each subject must have one copy at its destination and none anywhere
        // else. A copy left in alice's INBOX or a second upload both fail.
        const auto now = places();
        for (const QString &s : toTrash)
            EXPECT_EQ(now.value(s), (QMap<QString, int>{{"alice/Trash", 1}})) << s.toStdString();
        for (const QString &s : toBob)
            EXPECT_EQ(now.value(s), (QMap<QString, int>{{"bob/INBOX", 1}})) << s.toStdString();
    }
    // Successful IMAP logins of user at the server so far. A login line may reach the log
    // a moment after the client saw it: a marker login of the test's own, made after
    // everything counted, is waited for; markers are not counted.
    QMap<QString, int> markers;
    // The result is all login lines minus every marker made so far. With 5 lines before, this
    // call's marker makes 6; if it is alice's third marker the result is 6 - 3 = 3. Differences
    // between two calls therefore count only the logins in between.
    int loginsAtServer(const QString &user)
    {
        const qsizetype before = dovecot->logins("imap", user).size();
        server("m.noop()", user);
        ++markers[user];
        // Waiting for a line beyond before makes sure the marker's line, and so every earlier
        // login, has reached the log.
        EXPECT_TRUE(mt::test::waitFor([&] { return dovecot->logins("imap", user).size() > before; }, 10000));
        return int(dovecot->logins("imap", user).size()) - markers.value(user);
    }
    // Ends every IMAP session process of the server at once (SIGKILL), as a server that
    // cuts its connections; waits until they are gone.
    void cutServerSessions()
    {
        // Sessions are recognised as processes named imap whose parent is this server's master, so
        // imap processes of other servers on the host are not touched.
        const QByteArray master = mt::test::readFile(dovecot->dir() + "/run/master.pid").trimmed();
        ASSERT_FALSE(master.isEmpty());
        QList<pid_t> cut;
        for (const QString &entry : QDir("/proc").entryList(QDir::Dirs)) {
            bool numeric = false;
            const int pid = entry.toInt(&numeric);
            if (!numeric)
                continue;
            const QByteArray stat = mt::test::readFile("/proc/" + entry + "/stat");
            const qsizetype close = stat.lastIndexOf(')');
            const QByteArray comm = stat.mid(stat.indexOf('(') + 1, close - stat.indexOf('(') - 1);
            // After ") " the fields are state then parent pid, so rest[1] is the parent pid,
            // compared with the trimmed master.pid text.
            const QList<QByteArray> rest = stat.mid(close + 2).split(' ');
            if (comm == "imap" && rest.size() > 1 && rest[1] == master && ::kill(pid_t(pid), SIGKILL) == 0)
                cut << pid_t(pid);
        }
        ASSERT_FALSE(cut.isEmpty()) << "no session to cut";
        // A killed session counts as gone once its stat file has vanished or its state is "Z"
        // (dead but not yet reaped by the master).
        ASSERT_TRUE(mt::test::waitFor([&] {
            for (pid_t pid : cut) {
                const QByteArray stat = mt::test::readFile(QStringLiteral("/proc/%1/stat").arg(pid));
                if (!stat.isEmpty() && stat.mid(stat.lastIndexOf(')') + 2, 1) != "Z")
                    return false;
            }
            return true;
        }, 10000));
    }
    // Same check as in killedPass, for passes started with --stop-before-rows or
    // --stop-before-row. Callers then assert Running to tell a stop from an exit.
    static bool stoppedOrEnded(QProcess &p)
    {
        const QByteArray stat = mt::test::readFile(QStringLiteral("/proc/%1/stat").arg(p.processId()));
        return stat.mid(stat.lastIndexOf(')') + 2, 1) == "T" || p.state() == QProcess::NotRunning;
    }
    // Builds a move row for mailid between two accounts and boxes, both pop types 0. Its kind, UID
    // and the other fields keep ImapWork's defaults.
    static ImapWork move(qint64 mailid, qint64 from, qint64 fromBox, qint64 to, qint64 toBox)
    {
        ImapWork w;
        w.mailid = mailid;
        w.oldpop = from;
        w.oldpoptype = 0;
        w.oldboxid = fromBox;
        w.newpop = to;
        w.newpoptype = 0;
        w.newboxid = toBox;
        return w;
    }
};

} // namespace

// queueImapWork checks rows by kind: kind 1 needs a UID and kind 2 a target account, each throwing
// std::invalid_argument otherwise.
TEST(ImapWorkListWriter, RefusesRowsWithoutWhatTheirKindNeeds)
{
    mt::test::TestDb db;
    ImapWork noUid;
    noUid.listtype = 1;
    noUid.mailid = 5;
    noUid.oldpop = 21;
    noUid.oldpoptype = 0;
    noUid.oldboxid = -5;
    EXPECT_THROW(queueImapWork(noUid), std::invalid_argument);
    ImapWork noAccount;
    noAccount.listtype = 2;
    noAccount.mailid = 5;
    noAccount.newpoptype = 0;
    noAccount.newboxid = -7;
    EXPECT_THROW(queueImapWork(noAccount), std::invalid_argument);
    // A UID holding quotes and a statement separator is accepted and read back unchanged. The text
    // is stored as data, and mulid still exists afterwards.
    noUid.uidl = "x'); DROP TABLE mulid; --";
    EXPECT_GT(queueImapWork(noUid), 0);
    // Expected: kind 1, old account 21, no new account (-1 via coalesce), the UID verbatim, and
    // isok unset (0 via coalesce).
    EXPECT_EQ(db.scalar("SELECT concat_ws('|', listtype, oldpop, coalesce(newpop, -1), uidl, coalesce(isok, 0)) FROM imapworklist"),
              "1|21|-1|x'); DROP TABLE mulid; --|0");
}

// Account 23 is alice's mailbox seen through a proxy hiding UIDPLUS. The direct case can take the
// new UID from COPYUID while the proxied one must find its copy another way. Both must leave one
// copy in Trash and point mulid at it.
TEST_F(ImapReplayTest, MoveWithinOneAccountWithAndWithoutCopyUid)
{
    mt::test::NoUidplusProxy proxy(dovecot->imapPort());
    ASSERT_TRUE(proxy.ok()) << proxy.error().toStdString();
    addAccount(23, "alice", "alicepw", proxy.port());  // the same mailbox, seen through the proxy
    struct Case
    {
        int account;
        qint64 mailid;
        QString subject;
    };
    for (const Case &c : {Case{21, 101, "moved-direct"}, Case{23, 102, "moved-proxied"}}) {
        SCOPED_TRACE(c.subject.toStdString());
        // Both cases share alice's mailbox, so Trash is checked per subject.
        const QString uid = put("INBOX", c.subject);
        ASSERT_FALSE(uid.isEmpty());
        receive(QString::number(c.account));
        storeMail(c.mailid, c.account, -5, uid, c.subject);
        queueImapWork(move(c.mailid, c.account, -5, c.account, -10));
        const auto f = replay.DoSynMail();
        ASSERT_TRUE(f);
        EXPECT_EQ(f->marked, 1);
        EXPECT_FALSE(subjects("INBOX").contains(c.subject));
        EXPECT_EQ(subjects("Trash").count(c.subject), 1) << "exactly one copy, never an upload besides";
        const QString newUid = lastUid("Trash", c.subject, "alice");
        EXPECT_EQ(mulid(c.mailid), newUid + "|" + QString::number(c.account) + "|-10");
        // The Trash folder's UID list must include an entry starting with the new UID followed by
        // "&&".
        EXPECT_TRUE(uidLines(iidOf("Trash", c.account), c.account).join(',').contains(newUid + "&&"));
        EXPECT_EQ(pending(), "");
        // A receive right after queues nothing: the copy in Trash is already known as this mail.
        EXPECT_EQ(receive(QString::number(c.account)).queued, 0) << "the moved copy is not downloaded again";
    }
}

TEST_F(ImapReplayTest, PurgeDeletesUploadsAndPendingRowsInOnePass)
{
    // Account 24 is alice's mailbox again, with IsUse set to 1. Its row is one of the two expected
    // to stay pending.
    addAccount(24, "alice", "alicepw");
    db.exec("UPDATE emailuser SET \"IsUse\" = 1 WHERE \"Userid\" = 24");
    const QString purgeUid = put("INBOX", "purged");
    const QString draftUid = put("Drafts", "draft-copy");
    const QString keptUid = put("INBOX", "flagged-by-another-client");
    // Flags a message \Deleted behind the replay's back; an expunge of the whole INBOX would
    // remove it too. The four backslashes in C++ become two in Python, one in the flag.
    server(QStringLiteral("m.select('INBOX'); m.uid('STORE', '%1', '+FLAGS', '(\\\\Deleted)')").arg(keptUid));
    receive();
    storeMail(201, 21, -5, purgeUid, "purged");
    // Mail 203 is read (MRead 1) and has no UID: a sent mail waiting for upload. Mail 204 has rows
    // but no raw file.
    storeMail(203, 21, -7, QString(), "to-upload", 1);
    storeMail(204, 21, -7, QString(), "file-gone", 0, false);
    storeMail(205, 24, -5, "1", "inactive-account");

    // The move into box -11 is the purge: the server copy goes and mulid's UID is cleared, with
    // the mail's place kept as -11.
    ImapWork purge = move(201, 21, -5, 21, -11);
    ImapWork gone;  // a UID the server no longer has
    gone.listtype = 1;
    gone.mailid = 202;
    gone.oldpop = 21;
    gone.oldpoptype = 0;
    gone.oldboxid = -5;
    // UID 99999 is not on the server, so this row must complete without a server change instead of
    // blocking the queue.
    gone.uidl = "99999";
    ImapWork draft = gone;
    // Kind 3 from Drafts (-6) with a real UID: the draft's server copy is removed.
    draft.listtype = 3;
    draft.oldboxid = -6;
    draft.uidl = draftUid;
    ImapWork upload;
    // Kind 2 uploads mail 203 into account 21's Sent (-7); noFile is the same row for the mail
    // without a raw file.
    upload.listtype = 2;
    upload.mailid = 203;
    upload.newpop = 21;
    upload.newpoptype = 0;
    upload.newboxid = -7;
    ImapWork noFile = upload;
    noFile.mailid = 204;
    for (const ImapWork &w : {purge, gone, draft, upload, noFile, move(205, 24, -5, 24, -10)})
        queueImapWork(w);

    const auto f = replay.DoSynMail();
    ASSERT_TRUE(f);
    // All six rows are visited in the one pass, including the two that stay.
    EXPECT_EQ(f->rows, 6);
    EXPECT_EQ(pending(), "204,205") << "a missing file and an inactive account stay pending";
    EXPECT_FALSE(subjects("INBOX").contains("purged"));
    EXPECT_EQ(mulid(201), "null|21|-11");
    EXPECT_FALSE(subjects("Drafts").contains("draft-copy"));
    EXPECT_TRUE(subjects("INBOX").contains("flagged-by-another-client")) << "only the replayed UID is expunged";
    const QStringList sent = serverMessages("Sent");
    ASSERT_EQ(sent.size(), 1);
    EXPECT_TRUE(sent[0].endsWith("|to-upload"));
    // Flags sit before the '|' in a serverMessages entry, so the \Seen check reads that part.
    EXPECT_TRUE(sent[0].section('|', 0, 0).contains("\\Seen")) << "uploaded as read because the mail is read";
    // mulid now holds the UID of the uploaded copy, the text before ':' in its entry.
    EXPECT_EQ(mulid(203), sent[0].section(':', 0, 0) + "|21|-7");
    EXPECT_EQ(mulid(204), "null|21|-7");
}

TEST_F(ImapReplayTest, CrossAccountMoveKeepsTheOldCopyWhileTheTargetIsDown)
{
    addAccount(22, "bob", "bobpw");
    const QString uid = put("INBOX", "to-bob");
    receive("21");
    receive("22");
    storeMail(301, 21, -5, uid, "to-bob");
    queueImapWork(move(301, 21, -5, 22, -5));

    // Bob's server out of reach: nothing moves, nothing is lost, the row waits.
    db.exec(QStringLiteral("UPDATE emailuser SET \"ImapPort\" = %1 WHERE \"Userid\" = 22").arg(mt::test::freeTcpPort()));
    // A free port has no listener, so connecting to bob fails. The pass still returns a result and
    // keeps the row.
    ASSERT_TRUE(replay.DoSynMail());
    EXPECT_EQ(pending(), "301");
    EXPECT_TRUE(subjects("INBOX").contains("to-bob"));
    // mulid keeps alice's UID and place, so the move can resume from the copy still in her INBOX.
    EXPECT_EQ(mulid(301), uid + "|21|-5");

    // With the port restored, the same row is replayed: the mail leaves alice's INBOX and mulid
    // takes bob's new UID.
    db.exec(QStringLiteral("UPDATE emailuser SET \"ImapPort\" = %1 WHERE \"Userid\" = 22").arg(dovecot->imapPort()));
    ASSERT_TRUE(replay.DoSynMail());
    EXPECT_EQ(pending(), "");
    EXPECT_FALSE(subjects("INBOX").contains("to-bob"));
    EXPECT_EQ(subjects("INBOX", "bob"), QStringList{"to-bob"});
    EXPECT_EQ(mulid(301), lastUid("INBOX", "to-bob", "bob") + "|22|-5");
}

TEST_F(ImapReplayTest, ARuleIntoAnotherAccountsBoxFilesTheMailWhereItsServerCopyGoes)
{
    // Alice's rule files her mail into Bob's Sent box: listed there at once, and after
    // the replay the one server copy is in Bob's Sent folder too.
    addAccount(22, "bob", "bobpw");
    const QString uid = put("INBOX", "for-bobs-sent");
    receive("21");
    receive("22");
    // The rule's move fields name box -7 of account 22, bob's Sent. It is written before the job
    // is stored below, so storing applies it.
    db.exec(R"(INSERT INTO emailrule (rulekey, popid, rec, rulejson) VALUES (1, 21, 1,
        '{"zxtj":"1","rulelist":[{"f1":"2","f2":"0","f3":"for-bobs"}],"movemail":true,"movefolderid":"-7","movefolderpopid":"22"}'))");
    const QList<mt::reception::ReceiveJob> js = jobs(21);
    ASSERT_EQ(js.size(), 1);
    const mt::reception::ReceiveJob &job = js.first();
    // Builds the receive record from the single job's fields and stores it with UnwrapDec, which
    // returns the new mail id in id.
    Mailrecv rec;
    rec.PopType = job.poptype;
    rec.MStatus = job.status;
    rec.ImapDirID = QString::number(job.dirid);
    rec.ImapIid = job.folderid;
    rec.MRead = QString::number(job.mread);
    StoreMail store;
    QString id;
    ASSERT_TRUE(store.UnwrapDec(job.udlid, job.path, rec, id, job.sdate, job.uid, job.fguid));
    const qint64 m = id.toLongLong();
    // MPopID 22 shows the mail listed under bob's account, with MStatus 20.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT \"MStatus\" || '|' || \"MPopID\" FROM maction%1 WHERE \"MailID\" = %2")
                            .arg(m % 10)
                            .arg(m)),
              "20|22")
        << "Bob's Sent box lists it";

    const auto before = snapshot();
    ASSERT_TRUE(replay.DoSynMail());
    EXPECT_EQ(pending(), "");
    // An empty target: the mail must be in none of alice's folders, and her other messages
    // unchanged.
    expectOneCopy(before, snapshot(), "for-bobs-sent", "");
    EXPECT_EQ(subjects("Sent", "bob"), QStringList{"for-bobs-sent"});
    EXPECT_EQ(mulid(m), lastUid("Sent", "for-bobs-sent", "bob") + "|22|-7");
    EXPECT_NE(uid, QString());
}

TEST_F(ImapReplayTest, NeverTwoPassesAtOnce)
{
    // A kind-1 row for mail 1, which has no stored rows. The check at the end expects it marked
    // without any server action.
    ImapWork w;
    w.listtype = 1;
    w.mailid = 1;
    w.oldpop = 21;
    w.oldpoptype = 0;
    w.oldboxid = -5;
    w.uidl = "1";
    queueImapWork(w);
    std::atomic<bool> inside{false}, release{false};
    // The hook parks the first pass inside its row until release is set, so the second call is
    // sure to overlap it.
    replay.beforeRow = [&](qint64) {
        inside = true;
        while (!release)
            QThread::msleep(5);
    };
    std::thread first([&] { replay.DoSynMail(); });
    ASSERT_TRUE(mt::test::waitFor([&] { return inside.load(); }, 5000));
    // The overlapping call returns an empty optional at once instead of waiting, while busy()
    // reports the running pass.
    EXPECT_FALSE(replay.DoSynMail().has_value());
    EXPECT_TRUE(replay.busy());
    release = true;
    // Joining before the checks ensures the first pass has ended and cleared busy.
    first.join();
    EXPECT_FALSE(replay.busy());
    EXPECT_EQ(pending(), "") << "no mirrored folder: marked without server action";
}

TEST_F(ImapReplayTest, LostCopyAnswerFailedCommitOrKillNeverMakesASecondCopy)
{
    struct Case
    {
        const char *name;
        Fault kind;
        bool receptionBetween;  // the target folder is received before the next pass
    };
    // Each case runs one faulty pass, then one normal pass; receptionBetween adds a receive in
    // between.
    const Case cases[] = {{"copy-answer-lost", LostAnswer, false},
                          {"copy-answer-lost-then-received", LostAnswer, true},
                          {"commit-failed-after-copy", FailedCommit, false},
                          {"killed-after-copy", Killed, false}};
    // Bystanders in both folders let expectOneCopy catch a copy or expunge that touches other
    // messages.
    put("INBOX", "inbox-bystander");
    put("Trash", "trash-bystander");
    qint64 mailid = 700;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ++mailid;
        // Lost answers go through a proxy that carries COPY out and loses its answer once,
        // and the answer of the search for the copy on the session opened again too: the
        // outcome stays unknown until the next pass.
        std::unique_ptr<mt::test::ImapProxy> proxy;
        int account = 21;
        if (c.kind == LostAnswer) {
            proxy = std::make_unique<mt::test::ImapProxy>(dovecot->imapPort(),
                                                          mt::test::ImapProxy::Options{false, {"COPY", "SEARCH"}});
            ASSERT_TRUE(proxy->ok()) << proxy->error().toStdString();
            // Each lost-answer case gets its own account, numbered like its mail (701, 702). Each
            // proxy's command count then covers that case alone.
            account = int(mailid);
            addAccount(account, "alice", "alicepw", proxy->port());
        }
        const QString acc = QString::number(account);
        const QString uid = put("INBOX", c.name);
        receive(acc);
        // Jobs from this receive are dropped; only jobs of later receives are counted at the end.
        removeJobFiles(account);
        storeMail(mailid, account, -5, uid, c.name);
        // Local move from INBOX (-5) to Trash (-10), with its row queued.
        moveLocally(mailid, account, -5, account, -10);
        // Taken after the local move and before any pass, so the server still has the message in
        // INBOX.
        const auto before = snapshot();

        passWith(c.kind);
        // After each of the three faults the row stays pending: the server holds the copy but the
        // database has not recorded it.
        EXPECT_EQ(pending(), QString::number(mailid)) << "the outcome is not known yet";
        if (c.receptionBetween) {
            const auto f = receive(acc);
            // The receive in between finds the copy in Trash and records it for the existing mail
            // instead of storing a new one.
            EXPECT_EQ(f.stored, 0) << "the copy is the stored mail, not a new one";
            EXPECT_EQ(f.recorded, 1);
        }
        // The second pass must recognise the earlier copy and finish the move without copying
        // again.
        ASSERT_TRUE(replay.DoSynMail());

        EXPECT_EQ(pending(), "");
        expectOneCopy(before, snapshot(), c.name, "Trash");
        const QString copy = lastUid("Trash", c.name, "alice");
        EXPECT_EQ(mulid(mailid), copy + "|" + acc + "|-10");
        // uidiid must be the iid of the account's Trash folder, the folder the new UID belongs to.
        EXPECT_EQ(db.scalar(QStringLiteral("SELECT uidiid FROM mulid WHERE \"MailID\" = %1").arg(mailid)),
                  QString::number(iidOf("Trash", account)));
        // A last receive must not make a job for the copy: one local mail for the one server copy.
        receive(acc);
        EXPECT_EQ(jobsFor(c.name, account), 0) << "one local mail for the one server copy";
        if (proxy) {
            // Only a proxy sees the commands, so the single-COPY check exists only in the
            // lost-answer cases.
            EXPECT_EQ(proxy->commands().count("COPY"), 1) << "never copied a second time";
        }
    }
}

TEST_F(ImapReplayTest, LostAppendAnswerFailedCommitOrKillNeverUploadsTwice)
{
    // Bob must exist for the cross-account cases. The bystanders in alice's Sent and bob's INBOX
    // are checked through expectOneCopy.
    addAccount(22, "bob", "bobpw");
    put("Sent", "sent-bystander");
    put("INBOX", "bob-bystander", "bob");
    receive("21");
    receive("22");
    struct Case
    {
        const char *name;
        Fault kind;
        bool receptionBetween;
        bool toBob;  // a move from alice's INBOX to bob's; else sent mail uploaded to Sent
    };
    const Case cases[] = {{"append-answer-lost", LostAnswer, false, false},
                          {"append-answer-lost-then-received", LostAnswer, true, false},
                          {"commit-failed-after-append", FailedCommit, false, false},
                          {"killed-after-append-to-bob", Killed, false, true},
                          {"append-to-bob-answer-lost", LostAnswer, false, true}};
    qint64 mailid = 800;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ++mailid;
        std::unique_ptr<mt::test::ImapProxy> proxy;
        // from is the account the mail is stored under and to where its copy must go: 22 for moves
        // to bob, 21 for uploads, until a proxied account replaces one.
        int from = 21, to = c.toBob ? 22 : 21;
        if (c.kind == LostAnswer) {
            proxy = std::make_unique<mt::test::ImapProxy>(dovecot->imapPort(),
                                                          mt::test::ImapProxy::Options{false, {"APPEND", "SEARCH"}});
            ASSERT_TRUE(proxy->ok()) << proxy->error().toStdString();
            // The proxied account is numbered like the mail (801, 802, 805). For an upload it is
            // both source and target, since the sent mail belongs to it.
            to = int(mailid);
            addAccount(to, c.toBob ? "bob" : "alice", c.toBob ? "bobpw" : "alicepw", proxy->port());
            // The proxied account is received once and its jobs dropped, before the case's mail
            // exists.
            receive(QString::number(to));
            removeJobFiles(to);
            if (!c.toBob)
                from = to;
        }
        const QString target = c.toBob ? QStringLiteral("INBOX") : QStringLiteral("Sent");
        if (c.toBob) {
            const QString uid = put("INBOX", c.name);
            receive(QString::number(from));
            removeJobFiles(from);
            storeMail(mailid, from, -5, uid, c.name);
            // A cross-account move: the copy must be appended to box -5 of account to, bob's
            // INBOX, and alice's copy must end up gone.
            moveLocally(mailid, from, -5, to, -5);
        } else {
            // Sent mail waiting for its server copy, queued as reception queues it.
            storeMail(mailid, from, -7, QString(), c.name, 1);
            ImapWork w;
            w.listtype = 2;
            w.mailid = mailid;
            w.newpop = to;
            w.newpoptype = 0;
            w.newboxid = -7;
            queueImapWork(w);
        }
        // Both users are snapshotted, since a move to bob touches both mailboxes.
        const auto aliceBefore = snapshot(), bobBefore = snapshot("bob");

        passWith(c.kind);
        EXPECT_EQ(pending(), QString::number(mailid));
        if (c.receptionBetween) {
            const auto f = receive(QString::number(to));
            EXPECT_EQ(f.stored, 0);
            EXPECT_EQ(f.recorded, 1);
        }
        ASSERT_TRUE(replay.DoSynMail());

        EXPECT_EQ(pending(), "");
        // For moves alice must keep no copy; for uploads her Sent holds exactly one. The next
        // check is bob's, the other way round.
        expectOneCopy(aliceBefore, snapshot(), c.name, c.toBob ? QString() : target);
        expectOneCopy(bobBefore, snapshot("bob"), c.name, c.toBob ? target : QString());
        const QString copy = lastUid(target, c.name, c.toBob ? "bob" : "alice");
        // mulid names the new copy: account to, box -5 for bob's INBOX or -7 for Sent.
        EXPECT_EQ(mulid(mailid), copy + "|" + QString::number(to) + "|" + (c.toBob ? "-5" : "-7"));
        receive(QString::number(to));
        EXPECT_EQ(jobsFor(c.name, to), 0) << "one local mail for the one server copy";
        if (proxy) {
            // The APPEND count is per proxy, so each lost-answer case checks its own single
            // upload.
            EXPECT_EQ(proxy->commands().count("APPEND"), 1) << "never uploaded a second time";
        }
    }
}

TEST_F(ImapReplayTest, RowsOfOneMailReplayInOrderAndAUidIsOnlyUsedInItsOwnFolder)
{
    // Alice's and bob's first messages both have UID 1.
    addAccount(22, "bob", "bobpw");
    // Each INBOX starts empty here, so each first message gets UID 1; the asserts make the overlap
    // certain.
    ASSERT_EQ(put("INBOX", "wanderer"), "1");
    ASSERT_EQ(put("INBOX", "bobs-own", "bob"), "1");
    receive("21");
    receive("22");
    storeMail(401, 21, -5, "1", "wanderer");
    const auto aliceBefore = snapshot(), bobBefore = snapshot("bob");

    // To bob while his server is down, and back before it returns.
    db.exec(QStringLiteral("UPDATE emailuser SET \"ImapPort\" = %1 WHERE \"Userid\" = 22").arg(mt::test::freeTcpPort()));
    // The first row targets bob while his port has no listener, so the pass leaves it pending.
    moveLocally(401, 21, -5, 22, -5);
    ASSERT_TRUE(replay.DoSynMail());
    EXPECT_EQ(pending(), "401");
    // The mail moves back to alice's INBOX while the first row still waits, so two rows of mail
    // 401 stand in the queue.
    moveLocally(401, 22, -5, 21, -5);
    ASSERT_TRUE(replay.DoSynMail());
    db.exec(QStringLiteral("UPDATE emailuser SET \"ImapPort\" = %1 WHERE \"Userid\" = 22").arg(dovecot->imapPort()));
    // With bob reachable, the pass must end with no net server change. UID 1, which names bobs-own
    // in bob's INBOX, must never be applied there.
    ASSERT_TRUE(replay.DoSynMail());
    EXPECT_EQ(pending(), "");
    EXPECT_EQ(snapshot(), aliceBefore) << "it never left alice's INBOX on the server";
    EXPECT_EQ(snapshot("bob"), bobBefore) << "bob's own UID 1 is untouched";
    // mulid is back at alice's UID 1 in INBOX (-5).
    EXPECT_EQ(mulid(401), "1|21|-5");

    // INBOX -> B -> C, the first COPY's answer lost (and the search for the copy after
    // the session is opened again): B's own messages, under the same UIDs as the moving
    // mail, stay where they are. Both rows queued before a pass (collapsed into one move),
    // and the second queued after the lost answer (in order).
    server("m.create('B'); m.create('C')");
    // B's messages take UIDs 1 and 2, so a UID recorded for the moving mail in INBOX can also name
    // a message of B.
    ASSERT_EQ(put("B", "b-own-1"), "1");
    ASSERT_EQ(put("B", "b-own-2"), "2");
    put("C", "c-own");
    struct Case
    {
        const char *name;
        qint64 mailid;
        bool queuedTogether;
        int account;
    };
    for (const Case &c : {Case{"hopper-1", 411, true, 23}, Case{"hopper-2", 412, false, 24}}) {
        SCOPED_TRACE(c.name);
        mt::test::ImapProxy proxy(dovecot->imapPort(), {false, {"COPY", "SEARCH"}});
        ASSERT_TRUE(proxy.ok()) << proxy.error().toStdString();
        addAccount(c.account, "alice", "alicepw", proxy.port());
        const QString acc = QString::number(c.account);
        const QString uid = put("INBOX", c.name);
        receive(acc);
        removeJobFiles(c.account);
        // Ids of folders B and C for this account, from its emaildirimap rows.
        const qint64 b = db.scalar("SELECT dirid FROM emaildirimap WHERE dirpopid = " + acc + " AND sdirname = 'B'").toLongLong();
        const qint64 cc = db.scalar("SELECT dirid FROM emaildirimap WHERE dirpopid = " + acc + " AND sdirname = 'C'").toLongLong();
        storeMail(c.mailid, c.account, -5, uid, c.name);
        const auto before = snapshot();
        moveLocally(c.mailid, c.account, -5, c.account, b);
        // Queued together, the two rows of one mail count as one move, INBOX to C, so only one
        // COPY is sent.
        if (c.queuedTogether)
            moveLocally(c.mailid, c.account, b, c.account, cc);
        ASSERT_TRUE(replay.DoSynMail());
        // The lost answers leave exactly one row of the mail pending, whether one or two rows were
        // queued.
        EXPECT_EQ(pending().count(QString::number(c.mailid)), 1) << "the lost answer leaves one row pending";
        // Otherwise the second move is queued only now, after the lost first COPY, and must replay
        // after it.
        if (!c.queuedTogether)
            moveLocally(c.mailid, c.account, b, c.account, cc);
        ASSERT_TRUE(replay.DoSynMail());
        EXPECT_EQ(pending(), "");
        expectOneCopy(before, snapshot(), c.name, "C");
        EXPECT_EQ(mulid(c.mailid), lastUid("C", c.name, "alice") + "|" + acc + "|" + QString::number(cc));
        // Separate moves cost two COPYs and the collapsed pair one; a repeated copy would raise
        // either count.
        EXPECT_EQ(proxy.commands().count("COPY"), c.queuedTogether ? 1 : 2) << "one COPY for each move made";
    }
    // After both cases B holds only its own two messages: no hopper copy stayed there and none of
    // B's own moved.
    EXPECT_EQ(subjects("B"), (QStringList{"b-own-1", "b-own-2"}));
}

TEST_F(ImapReplayTest, AFolderMadeAnewWithAHigherUidValidityKeepsTheMessageNowAtTheRecordedUid)
{
    // A mail without a Message-ID (only the folder's UIDVALIDITY tells its UID is stale),
    // recorded under UID 1 of B.
    server("m.create('B')");
    ASSERT_EQ(put("B", "old-b", QStringLiteral("alice"), false), "1");
    receive("21");
    removeJobFiles(21);
    // sdirver is compared below with the folder's UIDVALIDITY after it is made anew; ver > 0 shows
    // one was recorded at receive.
    const qint64 b = db.scalar("SELECT dirid FROM emaildirimap WHERE dirpopid = 21 AND sdirname = 'B'").toLongLong();
    const qint64 ver = db.scalar("SELECT sdirver FROM emaildirimap WHERE dirpopid = 21 AND sdirname = 'B'").toLongLong();
    ASSERT_GT(ver, 0);
    // Stored without a Message-ID and recorded as UID 1 in B, so only UIDVALIDITY shows the UID is
    // stale.
    storeMail(421, 21, int(b), "1", "old-b", 0, true, false);

    // B is made anew on the server: a higher UIDVALIDITY, and another message at UID 1.
    server("m.delete('B'); m.create('B')");
    // B made anew restarts its UIDs, so the new message takes UID 1, the same as the recorded one.
    ASSERT_EQ(put("B", "new-b"), "1");
    // Reads the number from a STATUS reply of the form "B (UIDVALIDITY n)".
    const qint64 now = server("t, d = m.status('B', '(UIDVALIDITY)'); print(d[0].decode().split('UIDVALIDITY ')[1].rstrip(')'))")
                           .trimmed()
                           .toLongLong();
    ASSERT_GT(now, ver);
    const auto before = snapshot();

    // With the UIDVALIDITY changed, the row must finish without a server change, since UID 1 now
    // names new-b.
    moveLocally(421, 21, b, 21, -5);
    ASSERT_TRUE(replay.DoSynMail());
    EXPECT_EQ(pending(), "");
    EXPECT_EQ(snapshot(), before) << "the message now at UID 1 is neither moved nor copied";
}

TEST_F(ImapReplayTest, WithoutUidplusACopyIsNamedByItsMessageIdOrNeverMadeTwice)
{
    // Account 23 reaches alice through the proxy hiding UIDPLUS, so answers carry no APPENDUID or
    // COPYUID.
    mt::test::NoUidplusProxy proxy(dovecot->imapPort());
    ASSERT_TRUE(proxy.ok()) << proxy.error().toStdString();
    addAccount(23, "alice", "alicepw", proxy.port());
    put("Sent", "sent-bystander");
    receive("23");
    removeJobFiles(23);

    // APPEND without APPENDUID: found by its Message-ID, the copy is the mail's; a mail
    // without one is uploaded once and never again, its row left waiting.
    storeMail(901, 23, -7, QString(), "uploaded-found", 1);
    // Like 901 but without a Message-ID, so nothing identifies its copy after the APPEND.
    storeMail(902, 23, -7, QString(), "uploaded-unnamed", 1, true, false);
    for (qint64 id : {901, 902}) {
        ImapWork w;
        w.listtype = 2;
        w.mailid = id;
        w.newpop = 23;
        w.newpoptype = 0;
        w.newboxid = -7;
        queueImapWork(w);
    }
    // Two passes: the second must not upload 902 again even though its row still waits.
    ASSERT_TRUE(replay.DoSynMail());
    ASSERT_TRUE(replay.DoSynMail());
    EXPECT_EQ(mulid(901), lastUid("Sent", "uploaded-found", "alice") + "|23|-7");
    EXPECT_EQ(subjects("Sent").count("uploaded-found"), 1);
    EXPECT_EQ(subjects("Sent").count("uploaded-unnamed"), 1) << "uploaded once, not at every pass";
    // No UID could be recorded for 902, so mulid keeps it null.
    EXPECT_EQ(mulid(902), "null|23|-7");
    EXPECT_EQ(pending(), "902");

    // A move whose copy could not be named: the old copy stays, nothing is copied, the
    // row waits.
    const QString uid = put("INBOX", "unnamed-move", "alice", false);
    receive("23");
    removeJobFiles(23);
    storeMail(903, 23, -5, uid, "unnamed-move", 0, true, false);
    moveLocally(903, 23, -5, 23, -10);
    ASSERT_TRUE(replay.DoSynMail());
    ASSERT_TRUE(replay.DoSynMail());
    EXPECT_TRUE(subjects("INBOX").contains("unnamed-move"));
    EXPECT_FALSE(subjects("Trash").contains("unnamed-move"));
    EXPECT_EQ(pending(), "902,903");
    // mulid keeps the INBOX UID with the Trash place set by moveLocally, since the server copy was
    // never moved.
    EXPECT_EQ(mulid(903), uid + "|23|-10");
}

TEST_F(ImapReplayTest, TwoPassesInTwoProcessesMakeOneServerCopyPerMove)
{
    addAccount(22, "bob", "bobpw");
    // The first pass holds its accounts (stopped before its first row) while the second
    // runs; or both start at once.
    struct Case
    {
        const char *tag;
        bool firstHolds;
    };
    const Case cases[] = {{"held", true}, {"together", false}};
    qint64 mailid = 3000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tag);
        // 30 local moves to alice's Trash (a COPY each), 10 to bob's INBOX (an APPEND each).
        const auto [toTrash, toBob] = queueMoves(QString::fromLatin1(c.tag), 30, 10, mailid);

        QProcess a, b;
        for (QProcess *p : {&a, &b}) {
            p->setProcessChannelMode(QProcess::MergedChannels);
            p->setProgram(mt::test::ProgramFolder::toolPath("replay_pass"));
        }
        // Without holding, the first process gets an empty argument and runs freely.
        a.setArguments({pf->path(), c.firstHolds ? "--stop-before-rows" : ""});
        b.setArguments({pf->path()});
        if (c.firstHolds) {
            a.start();
            ASSERT_TRUE(a.waitForStarted(mt::test::scaledMs(5000)));
            ASSERT_TRUE(mt::test::waitFor([&] { return stoppedOrEnded(a); }, 30000));
            ASSERT_EQ(a.state(), QProcess::Running) << a.readAll().toStdString();
            b.start();
            // The second pass must end without waiting for the accounts held by the first, 21 and
            // 22.
            ASSERT_TRUE(b.waitForFinished(mt::test::scaledMs(60000))) << "a held account is skipped, never waited for";
            const QString said = QString::fromUtf8(b.readAll());
            // "marked 0 skipped 2": no row done, both accounts skipped.
            EXPECT_TRUE(said.contains("marked 0 skipped 2")) << said.toStdString();
            EXPECT_TRUE(logText().contains("account 21 is being replayed by another program"));
            // All 40 rows are still unmarked.
            EXPECT_EQ(db.scalar("SELECT count(*) FROM imapworklist WHERE coalesce(isok, 0) = 0"), "40");
            // The first Trash move is still in alice's INBOX; SIGCONT then lets the held pass go
            // on.
            EXPECT_EQ(places().value(toTrash.first()), (QMap<QString, int>{{"alice/INBOX", 1}})) << "nothing moved by the second";
            ::kill(pid_t(a.processId()), SIGCONT);
        } else {
            a.start();
            b.start();
        }
        // A process that already ended needs no wait; otherwise each gets up to two scaled
        // minutes.
        for (QProcess *p : {&a, &b})
            ASSERT_TRUE(p->state() == QProcess::NotRunning || p->waitForFinished(mt::test::scaledMs(120000)));
        // Rows the two passes split between them (each holding one account of a move
        // between the two) go in the next pass.
        ASSERT_TRUE(replay.DoSynMail());
        // After the in-process pass does the rows that neither process could take, the queue is
        // empty and each move happened once.
        EXPECT_EQ(pending(), "");
        expectEachMovedOnce(toTrash, toBob);
    }
}

TEST_F(ImapReplayTest, APassWhoseClaimsConnectionIsEndedMidPassStopsAndTheNextPassMovesEachOnce)
{
    addAccount(22, "bob", "bobpw");
    qint64 mailid = 3100;
    // 12 + 6 = 18 rows.
    const auto [toTrash, toBob] = queueMoves(QStringLiteral("cut"), 12, 6, mailid);
    // The first pass has done four moves when its claims' connection is ended, the
    // database staying up; a second pass then takes the claims and does the rest while
    // the first goes on.
    QProcess a, b;
    for (QProcess *p : {&a, &b}) {
        p->setProcessChannelMode(QProcess::MergedChannels);
        p->setProgram(mt::test::ProgramFolder::toolPath("replay_pass"));
    }
    // The first pass stops before its fifth row, after four moves are marked.
    a.setArguments({pf->path(), "--stop-before-row", "5"});
    a.start();
    ASSERT_TRUE(a.waitForStarted(mt::test::scaledMs(5000)));
    ASSERT_TRUE(mt::test::waitFor([&] { return stoppedOrEnded(a); }, 60000));
    ASSERT_EQ(a.state(), QProcess::Running) << a.readAll().toStdString();
    // isok = 1 marks the four finished rows, still in the table while the pass is stopped.
    ASSERT_EQ(db.scalar("SELECT count(*) FROM imapworklist WHERE isok = 1"), "4");
    // Claims live in a database session named "MailTarvo claims"; exactly one exists while the
    // first pass holds them.
    const QString claimsSessions = "SELECT count(*) FROM pg_stat_activity WHERE application_name = 'MailTarvo claims' "
                                   "AND datname = current_database()";
    ASSERT_EQ(db.scalar(claimsSessions), "1");
    // Ending that session drops the claims while the database and the stopped first pass stay up.
    db.exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = 'MailTarvo claims' "
            "AND datname = current_database()");
    ASSERT_TRUE(mt::test::waitFor([&] { return db.scalar(claimsSessions) == "0"; }, 10000));

    // The second holds the claims now (stopped before its first row); then both go on.
    b.setArguments({pf->path(), "--stop-before-rows"});
    // The second pass starts once the claims session is gone, takes the claims, and stops before
    // its first row.
    b.start();
    ASSERT_TRUE(b.waitForStarted(mt::test::scaledMs(5000)));
    ASSERT_TRUE(mt::test::waitFor([&] { return stoppedOrEnded(b); }, 60000));
    ASSERT_EQ(b.state(), QProcess::Running) << b.readAll().toStdString();
    // Again exactly one claims session, now the second pass's.
    ASSERT_EQ(db.scalar(claimsSessions), "1");
    for (QProcess *p : {&a, &b})
        ::kill(pid_t(p->processId()), SIGCONT);
    for (QProcess *p : {&a, &b})
        ASSERT_TRUE(p->waitForFinished(mt::test::scaledMs(120000)));
    const QString saidB = QString::fromUtf8(b.readAll());
    // 18 rows minus the first pass's 4 leaves 14, all done by the second.
    EXPECT_TRUE(saidB.contains("rows 14 marked 14 skipped 0\n")) << saidB.toStdString();
    const QString saidA = QString::fromUtf8(a.readAll());
    // Resumed, the first pass reports its 4 marks and the lost claims, and does none of the rest.
    EXPECT_TRUE(saidA.contains("marked 4 skipped 0 claims lost")) << saidA.toStdString();
    EXPECT_TRUE(logText().contains("the claims on the accounts were lost"));
    EXPECT_EQ(pending(), "");
    expectEachMovedOnce(toTrash, toBob);
}

TEST_F(ImapReplayTest, MovesIntoAnAccountAnotherProgramHoldsWaitAndAreMadeOnceLater)
{
    addAccount(22, "bob", "bobpw");
    qint64 mailid = 3200;
    const auto [toTrash, toBob] = queueMoves(QStringLiteral("bobheld"), 4, 3, mailid);
    // Another program holds bob's account for the whole pass.
    const QString key = QStringLiteral("mailtarvo.imapreplay.22");
    // A separate connection takes the advisory lock under account 22's key, hashed by
    // hashtextextended with seed 0. The pass then finds bob's account held and skips it.
    mt::db::Connection holder;
    ASSERT_EQ(holder.exec("SELECT pg_try_advisory_lock(hashtextextended($1, 0))", {key}).text(0, 0), "t");
    const auto first = replay.DoSynMail();
    ASSERT_TRUE(first);
    // One account skipped; alice's four Trash moves are still marked.
    EXPECT_EQ(first->skippedAccounts, 1);
    EXPECT_EQ(first->marked, 4);
    const auto now = places();
    for (const QString &s : toTrash)
        EXPECT_EQ(now.value(s), (QMap<QString, int>{{"alice/Trash", 1}})) << s.toStdString();
    for (const QString &s : toBob)
        EXPECT_EQ(now.value(s), (QMap<QString, int>{{"alice/INBOX", 1}})) << s.toStdString() << ": waits for bob's account";
    EXPECT_EQ(snapshot("bob").value("INBOX"), QStringList()) << "nothing went into the held account";
    // Three unmarked rows remain, one per bob move.
    EXPECT_EQ(db.scalar("SELECT count(*) FROM imapworklist WHERE coalesce(isok, 0) = 0"), "3");

    // The lock is released on the connection that took it, then the connection is released before
    // the next pass.
    ASSERT_EQ(holder.exec("SELECT pg_advisory_unlock(hashtextextended($1, 0))", {key}).text(0, 0), "t");
    holder.release();
    ASSERT_TRUE(replay.DoSynMail());
    EXPECT_EQ(pending(), "");
    expectEachMovedOnce(toTrash, toBob);
}

TEST_F(ImapReplayTest, APassOfFiftyMovesLogsInOncePerAccount)
{
    addAccount(22, "bob", "bobpw");
    qint64 mailid = 3300;
    // 35 + 15 = 50 rows.
    const auto [toTrash, toBob] = queueMoves(QStringLiteral("one-login"), 35, 15, mailid);
    // Baselines are taken after queueMoves's own logins.
    const int alice = loginsAtServer("alice"), bob = loginsAtServer("bob");

    const auto f = replay.DoSynMail();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->marked, 50);
    // One alice session serves both her COPYs and the removal of the old copies of bob's moves.
    EXPECT_EQ(loginsAtServer("alice") - alice, 1) << "one session for alice's copies and the old copies of bob's moves";
    EXPECT_EQ(loginsAtServer("bob") - bob, 1) << "one session for all the uploads";
    EXPECT_EQ(pending(), "");
    expectEachMovedOnce(toTrash, toBob);
}

TEST_F(ImapReplayTest, ASessionCutMidPassIsOpenedAgainAndEachMoveIsMadeOnce)
{
    addAccount(22, "bob", "bobpw");
    // The server's session processes killed before the 7th row (both sessions idle), or
    // right after the 4th COPY or APPEND came back (before anything of it is recorded); or
    // the first COPY's answer lost by a proxy in front of alice's server, which closes her
    // connection instead. Each cut session is opened once more.
    enum Cut { BeforeRow, AfterChange, LostAnswer };
    struct Case
    {
        const char *tag;
        Cut cut;
        int aliceLogins, bobLogins;
    };
    // After a cut both sessions die, so each account logs in twice. A lost COPY answer closes only
    // alice's connection, so bob logs in once.
    const Case cases[] = {{"cut-idle", BeforeRow, 2, 2}, {"cut-after-change", AfterChange, 2, 2}, {"cut-answer", LostAnswer, 2, 1}};
    qint64 mailid = 3400;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tag);
        std::unique_ptr<mt::test::ImapProxy> proxy;
        int alice = 21;
        if (c.cut == LostAnswer) {
            // Only COPY answers are lost here, not SEARCH, so the copy can be found on the
            // reopened session.
            proxy = std::make_unique<mt::test::ImapProxy>(dovecot->imapPort(), mt::test::ImapProxy::Options{false, {"COPY"}});
            ASSERT_TRUE(proxy->ok()) << proxy->error().toStdString();
            alice = 23;
            addAccount(alice, "alice", "alicepw", proxy->port());
        }
        // 8 + 4 = 12 rows; alice's account is 23 when the proxy is in front.
        const auto [toTrash, toBob] = queueMoves(QString::fromLatin1(c.tag), 8, 4, mailid, alice);
        const int aliceBefore = loginsAtServer("alice"), bobBefore = loginsAtServer("bob");
        // The counters are per case, so each case cuts at its own seventh row or fourth change.
        int rowsSeen = 0, changes = 0;
        replay.beforeRow = [&](qint64) {
            if (c.cut == BeforeRow && ++rowsSeen == 7)
                cutServerSessions();
        };
        replay.afterServerChange = [&](qint64) {
            if (c.cut == AfterChange && ++changes == 4)
                cutServerSessions();
        };
        const auto f = replay.DoSynMail();
        // The hooks capture this case's locals, so they are cleared before the next case or pass.
        replay.beforeRow = nullptr;
        replay.afterServerChange = nullptr;
        ASSERT_TRUE(f);
        EXPECT_EQ(f->marked, 12);
        EXPECT_EQ(pending(), "");
        EXPECT_EQ(loginsAtServer("alice") - aliceBefore, c.aliceLogins);
        EXPECT_EQ(loginsAtServer("bob") - bobBefore, c.bobLogins);
        expectEachMovedOnce(toTrash, toBob);
        if (proxy) {
            // 8 COPYs for 8 Trash moves: the one whose answer was lost is not repeated.
            EXPECT_EQ(proxy->commands().count("COPY"), 8) << "the copy whose answer was lost is found, not made again";
        }
        // Clears the queue so the next case starts from an empty table.
        db.exec("DELETE FROM imapworklist");
    }
}

TEST_F(ImapReplayTest, ARefusedLoginIsTriedOnceAPassAndAnUnavailableServerAgain)
{
    // Alice's account, received directly and then replayed behind a proxy that counts the
    // LOGINs; three moves into her Trash, and one of account 21 (the same mailbox,
    // directly) that is not held up by them.
    struct Case
    {
        const char *tag;
        bool refused;            // the password stored is wrong
        int unavailableLogins;   // the first LOGINs answered "NO [UNAVAILABLE]"
    };
    const Case cases[] = {{"refused", true, 0}, {"unavailable", false, 1}};
    qint64 mailid = 3500;
    // Account numbers 31 and 32, one per case.
    int account = 30;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tag);
        ++account;
        // {false, {}, n}: no command's answer is dropped, and the first n LOGINs are answered "NO
        // [UNAVAILABLE]".
        mt::test::ImapProxy proxy(dovecot->imapPort(), {false, {}, c.unavailableLogins});
        ASSERT_TRUE(proxy.ok()) << proxy.error().toStdString();
        // The account is created direct and received there. It is pointed at the proxy only after
        // its moves are queued.
        addAccount(account, "alice", "alicepw");
        QStringList moved;
        for (int i = 1; i <= 4; ++i)
            moved << QStringLiteral("%1-%2").arg(QLatin1String(c.tag)).arg(i);
        QMap<QString, QString> uids;
        for (const QString &subject : moved)
            uids[subject] = put("INBOX", subject);
        receive(QString::number(account));
        receive("21");
        removeJobFiles(account);
        removeJobFiles(21);
        const qint64 first = mailid + 1;
        for (const QString &subject : moved) {
            // The fourth subject is stored under account 21, the same mailbox reached directly, so
            // its move does not depend on the proxied login.
            const int acc = subject == moved.last() ? 21 : account;
            storeMail(++mailid, acc, -5, uids.value(subject), subject);
            moveLocally(mailid, acc, -5, acc, -10);
        }
        // Points the account at the proxy, with PlainAuth set to 1. The LOGIN commands the proxy
        // records from here on are the ones counted.
        db.exec(QStringLiteral("UPDATE emailuser SET \"ImapPort\" = %1, \"PlainAuth\" = 1 WHERE \"Userid\" = %2")
                    .arg(proxy.port())
                    .arg(account));
        // The stored password is replaced by the encrypted wrong one, so the server refuses the
        // login.
        if (c.refused)
            db.exec(QStringLiteral("UPDATE emailuser SET \"PassWord\" = '%1' WHERE \"Userid\" = %2")
                        .arg(EncryptStr("wrongpw"))
                        .arg(account));
        const int loginsBefore = int(proxy.commands().count("LOGIN"));

        // Refused: two passes, one LOGIN more each (1, then 2), never one per row. Unavailable:
        // one pass with two LOGINs, the first answered unavailable and tried again.
        for (int pass = 1; pass <= (c.refused ? 2 : 1); ++pass) {
            SCOPED_TRACE(pass);
            ASSERT_TRUE(replay.DoSynMail());
            EXPECT_EQ(proxy.commands().count("LOGIN") - loginsBefore, c.refused ? pass : 2);
        }
        EXPECT_EQ(subjects("Trash").count(moved.last()), 1) << "the other account's move is made";
        for (const QString &subject : moved.first(3))
            EXPECT_EQ(subjects("Trash").count(subject), c.refused ? 0 : 1) << subject.toStdString();
        // In the first case mails 3501 to 3503 stay pending, while 3504, on account 21, is done.
        EXPECT_EQ(pending(), c.refused ? QStringLiteral("%1,%2,%3").arg(first).arg(first + 1).arg(first + 2) : QString());
        if (c.refused) {
            // "ImapOpen -- " is the log text checked for the refused login.
            EXPECT_TRUE(logText().contains("ImapOpen -- ")) << "the refusal is logged";
        }
        // Clears leftover rows so the next case's pending() shows only its own.
        db.exec("DELETE FROM imapworklist");
    }
}
