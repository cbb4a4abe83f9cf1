// IMAP reception end to end: real Dovecot, real PostgreSQL, and for the full run the built
// decoder program in a temporary program folder.
#include "tests/reception/ImapFixture.h"

#include "Public/reception/ImapReception.h"
#include "tests/support/Measure.h"
#include "tests/support/TimeScale.h"

#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTimeZone>
#include <csignal>

using namespace imaptest;

namespace {

// Adds the decoder's two processes to the IMAP fixture, plus a reader for the folder mirror table.
struct ImapReceptionTest : ImapFixture
{
    QProcess host, lens;

    void TearDown() override
    {
        // Lens is stopped before host. Each is killed if still running and given up to a scaled 3
        // s to end, before the fixture's own teardown runs.
        for (QProcess *p : {&lens, &host})
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(mt::test::scaledMs(3000));
            }
        ImapFixture::TearDown();
    }
    void startDecoder()
    {
        // Installs the host tool as "Host" in the program folder before both processes start.
        pf->install(mt::test::ProgramFolder::toolPath("standin_host"), "Host");
        ASSERT_TRUE(pf->startHost(host));
        ASSERT_TRUE(pf->startLens(lens));
    }
    // "dirtype|dirindex|dirid sign|dispname|dirdispname" per server folder.
    QMap<QString, QString> mirror()
    {
        QMap<QString, QString> out;
        // One entry per server folder of account 21, keyed by its server name. A missing dirtype
        // or dirdispname shows as an empty field.
        for (const QString &row : db.column("SELECT concat_ws('|', sdirname, coalesce(dirtype, ''), dirindex, dirid, dispname, "
                                            "coalesce(dirdispname, '')) FROM emaildirimap WHERE dirpopid = 21"))
            out.insert(row.section('|', 0, 0), row.section('|', 1));
        return out;
    }
};

} // namespace

TEST(ImapFolderRules, ClassificationByAttributeThenName)
{
    struct Case
    {
        QStringList attributes;
        QString name;
        QString tagName;
        int index;
        QString shown;
    };
    // The attribute wins over the name, so "Outgoing" with \Sent is Sent. Names match regardless
    // of case ("inbox"), and "INBOX.Drafts" still counts as Drafts. An unmatched name gets
    // TagIndex -1 and an empty TagName, and is shown as it stands, or decoded when it is written
    // like "&ZeVnLIqe-".
    const QList<Case> cases = {
        {{"\\Sent"}, "Outgoing", "Sent", 20, "已发送邮件"},
        {{"\\HasNoChildren", "\\Sent"}, "Outgoing", "Sent", 20, "已发送邮件"},
        {{"\\HasNoChildren", "\\Trash"}, "Bin", "Trash", 50, "已删除邮件"},
        {{"\\Junk"}, "x", "Junk", 40, "垃圾邮件"},
        {{}, "inbox", "INBOX", 0, "收件箱"},
        {{"\\HasNoChildren"}, "INBOX.Drafts", "Draft", 10, "草稿箱"},
        {{}, "Drafts2", "", -1, "Drafts2"},
        {{}, "[Gmail]/&V4NXPpCuTvY-", "Junk", 40, "垃圾邮件"},
        {{}, "Deleted Items", "Trash", 50, "已删除邮件"},
        {{}, "&ZeVnLIqe-", "", -1, "日本語"},
    };
    for (const Case &c : cases) {
        mt::reception::ImapFolderTag tag;
        // The last argument is the folder version, copied unchanged into FolderVer.
        mt::reception::ClassifyImapFolder(c.attributes, c.name, tag, "7");
        EXPECT_EQ(tag.TagName, c.tagName) << c.name.toStdString();
        EXPECT_EQ(tag.TagIndex, c.index) << c.name.toStdString();
        EXPECT_EQ(tag.FolderName, c.shown) << c.name.toStdString();
        EXPECT_EQ(tag.FolderVer, "7");
    }
    // UidSet sorts the UIDs and joins runs: 3, 4, 5 become "3:5" and 11, 12 become "11:12".
    EXPECT_EQ(mt::reception::UidSet({9, 3, 4, 5, 7, 12, 11}), "3:5,7,9,11:12");
}

TEST_F(ImapReceptionTest, MirrorsFoldersReceivesEachOnceAndLeavesServerFlagsAlone)
{
    dovecot->addMessage("alice", message("inbox-unread"));
    dovecot->addMessage("alice", message("inbox-seen"), "INBOX", true);
    dovecot->addMessage("alice", message("child"), "Parent/Child");
    dovecot->addMessage("alice", message("japanese"), "&ZeVnLIqe-");
    dovecot->addMessage("alice", message("junk"), "Junk");

    const auto figures = receive();
    EXPECT_EQ(figures.queued, 5);
    EXPECT_EQ(figures.stored, 5);
    EXPECT_EQ(figures.errors, 0);
    // After reception, exactly one reload of account 21's folders is asked for.
    EXPECT_EQ(sink.boxes, QStringList{"21"}) << "the tree reloads the account's folders";

    // The mirror: special folders with their boxes' ids, user folders in emaildir.
    const auto m = mirror();
    // Each value reads type|dirindex|dirid|shown name|shown folder name. Special folders take
    // their box's negative dirid, from -5 for INBOX to -10 for Trash.
    EXPECT_EQ(m.value("INBOX"), "INBOX|0|-5|收件箱|收件箱");
    EXPECT_EQ(m.value("Drafts"), "Draft|10|-6|草稿箱|草稿箱");
    EXPECT_EQ(m.value("Sent"), "Sent|20|-7|已发送邮件|已发送邮件");
    EXPECT_EQ(m.value("Junk"), "Junk|40|-9|垃圾邮件|垃圾邮件");
    EXPECT_EQ(m.value("Trash"), "Trash|50|-10|已删除邮件|已删除邮件");
    ASSERT_TRUE(m.contains("Parent") && m.contains("Parent/Child") && m.contains("&ZeVnLIqe-")) << m.keys().join(',').toStdString();
    // Parent exists only as the parent of Parent/Child and is \Noselect; sdirver -1 marks it as
    // never selected.
    EXPECT_EQ(db.scalar("SELECT sdirver FROM emaildirimap WHERE sdirname = 'Parent'"), "-1") << "\\Noselect: never selected";
    const QString parentDir = db.scalar("SELECT dirid FROM emaildirimap WHERE sdirname = 'Parent'");
    EXPECT_GT(parentDir.toLongLong(), 0);
    // The child's local folder hangs under Parent's folder, keeps only the last part of its name,
    // and belongs to account 21.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT concat_ws('|', \"ParentID\", \"DirName\", popid, typeid, \"Status\") FROM emaildir "
                                       "WHERE \"DirID\" = (SELECT dirid FROM emaildirimap WHERE sdirname = 'Parent/Child')")),
              parentDir + "|Child|21|1|0");
    // The server name written as "&ZeVnLIqe-" is shown decoded.
    EXPECT_EQ(db.scalar("SELECT \"DirName\" FROM emaildir WHERE \"DirID\" = (SELECT dirid FROM emaildirimap WHERE sdirname = '&ZeVnLIqe-')"),
              "日本語");

    // Job files: IMAP kind, the folder's iid, dirindex and local id, read state from \Seen.
    QMap<QString, mt::reception::ReceiveJob> bySubject;
    for (const auto &job : jobs()) {
        const QByteArray raw = mt::test::readFile(job.path);
        const QString subject = QString::fromUtf8(raw).section("Subject: ", 1).section("\r\n", 0, 0);
        bySubject.insert(subject, job);
        EXPECT_EQ(job.poptype, "imap");
        // There is one UID file per folder iid, and each job's UID appears in it followed by "&&"
        // and today's date.
        EXPECT_EQ(job.uidpath, store() + "Uidl/" + job.folderid + ".uid");
        EXPECT_TRUE(uidLines(job.folderid.toLongLong()).contains(job.udlid + "&&" + QDate::currentDate().toString("yyyy-MM-dd")));
    }
    ASSERT_EQ(bySubject.size(), 5);
    // mread follows the \Seen flag on the server.
    EXPECT_EQ(bySubject["inbox-unread"].mread, 0);
    EXPECT_EQ(bySubject["inbox-seen"].mread, 1);
    EXPECT_EQ(bySubject["inbox-seen"].status, "0");
    EXPECT_EQ(bySubject["inbox-seen"].dirid, -5);
    // A special folder's job takes its dirindex as status (0 for INBOX, 40 for Junk); a user
    // folder's status is 100 or more.
    EXPECT_EQ(bySubject["junk"].status, "40");
    EXPECT_EQ(bySubject["junk"].dirid, -9);
    EXPECT_EQ(bySubject["child"].folderid, QString::number(iidOf("Parent/Child")));
    EXPECT_GE(bySubject["child"].status.toInt(), 100);
    // The message is stored byte for byte as sent.
    EXPECT_EQ(mt::test::readFile(bySubject["japanese"].path), message("japanese"));

    // Reception read nothing as far as the server is concerned.
    const QStringList inbox = serverMessages("INBOX");
    ASSERT_EQ(inbox.size(), 2);
    // Only the message added as seen carries \Seen afterwards, so fetching set no flag.
    for (const QString &msg : inbox)
        EXPECT_EQ(msg.section('|', 0, 0).contains("\\Seen"), msg.endsWith("inbox-seen")) << msg.toStdString();

    // The decoder stores each once; a second run fetches nothing.
    startDecoder();
    // The decoder turns each of the five jobs into one mulid row and removes the job files.
    ASSERT_TRUE(mt::test::waitFor([&] { return db.scalar("SELECT count(*) FROM mulid") == "5"; }, 20000))
        << db.scalar("SELECT count(*) FROM mulid").toStdString();
    EXPECT_TRUE(mt::test::waitFor([&] { return jobFiles().isEmpty(); }, 5000));
    // Five distinct UID and folder pairs, so no message was stored twice.
    EXPECT_EQ(db.scalar("SELECT count(DISTINCT \"UIDL\" || '/' || folderid) FROM mulid WHERE popid = 21"), "5");
    // A second run finds every UID already recorded.
    const auto again = receive();
    EXPECT_EQ(again.queued, 0);
    EXPECT_EQ(again.stored, 0);
    EXPECT_TRUE(jobFiles().isEmpty());
    EXPECT_EQ(db.scalar("SELECT count(*) FROM mulid"), "5");
}

TEST_F(ImapReceptionTest, SentMailAlreadyStoredIsRecordedNotFetchedAndUnsentCopiesAreQueuedOnce)
{
    // A message with a fixed Date header; the stored row inserted below must match it.
    const QByteArray sent = message("sent-here", "Wed, 02 Dec 2026 09:30:00 +0800");
    dovecot->addMessage("alice", sent, "Sent", true);
    dovecot->addMessage("alice", message("sent-elsewhere"), "Sent", true);
    // The stored copy of the first; the send date as the store computes it (local time).
    const QString when = QDateTime(QDate(2026, 12, 2), QTime(9, 30), QTimeZone(8 * 3600)).toLocalTime()
                             .toString("yyyy-MM-dd HH:mm:ss");
    // The date is converted to local time above, as the store writes msenddate. Row 501 is the
    // stored copy of sent-here, matched by Message-ID and date, with no UID yet. Rows 502 and 503
    // wait in Drafts (-6) and Sent (-7) with an empty UIDL, 504 already has a UID, and 505 belongs
    // to account 22.
    db.exec(QStringLiteral("INSERT INTO mulid (\"MailID\", \"UIDL\", \"MessageID\", popid, folderid, msenddate) VALUES "
                           "(501, NULL, '<sent-here@example.com>', 21, -7, '%1'), "
                           "(502, '', '<draft@x>', 21, -6, now()), (503, '', '<out@x>', 21, -7, now()), "
                           "(504, '77', '<old@x>', 21, -7, now()), (505, '', '<other@x>', 22, -7, now())")
                .arg(when));

    const auto figures = receive();
    // sent-here is recorded without being fetched, and only sent-elsewhere is stored.
    EXPECT_EQ(figures.recorded, 1);
    EXPECT_EQ(figures.stored, 1);
    const auto got = jobs();
    ASSERT_EQ(got.size(), 1);
    EXPECT_TRUE(mt::test::readFile(got[0].path).contains("sent-elsewhere"));
    const qint64 sentIid = iidOf("Sent");
    EXPECT_EQ(uidLines(sentIid).size(), 2) << "both are taken";
    const QString sentUid = serverMessages("Sent").first().section(':', 0, 0);
    // The stored row takes the server UID of its copy.
    EXPECT_EQ(db.scalar("SELECT \"UIDL\" FROM mulid WHERE \"MailID\" = 501"), sentUid);

    // Sent and outbox mail waiting for a server copy: one upload row each, marked as queued.
    EXPECT_EQ(db.column("SELECT concat_ws('|', mailid, newpop, newpoptype, newboxid, listtype) FROM imapworklist ORDER BY mailid"),
              (QStringList{"502|21|0|-6|2", "503|21|0|-7|2"}));
    // The queued rows get a NULL UIDL in place of the empty one.
    EXPECT_EQ(db.scalar("SELECT count(*) FROM mulid WHERE \"MailID\" IN (502, 503) AND \"UIDL\" IS NULL"), "2");
    // The row of account 22 keeps its empty UIDL and gets no upload row.
    EXPECT_EQ(db.scalar("SELECT \"UIDL\" FROM mulid WHERE \"MailID\" = 505"), "") << "another account's mail is not queued";
    receive();
    // A second run adds no upload row.
    EXPECT_EQ(db.scalar("SELECT count(*) FROM imapworklist"), "2");
}

TEST_F(ImapReceptionTest, FolderCommandsReachTheServerAndTheTables)
{
    // A first run builds the mirror that the folder commands below work on.
    receive();
    sink.boxes.clear();
    // Lists the server's folder names, taking the part after the " "/" " delimiter of each LIST
    // line.
    auto serverList = [&] {
        return server("t, d = m.list()\nprint('\\n'.join(x.decode().split(' \"/\" ')[-1] for x in d))").split('\n');
    };
    // Create: a Chinese name under an existing folder, and a name with quote and backslash.
    EXPECT_TRUE(controller->GetUserImapFolder("21", "项目", 1, ""));
    EXPECT_TRUE(controller->GetUserImapFolder("21", "a \"b\\c", 1, ""));
    // "项目", created with operation 1, reaches the server as "&mHl27g-" and keeps its Chinese name
    // locally.
    EXPECT_TRUE(serverList().contains("&mHl27g-")) << serverList().join(',').toStdString();
    EXPECT_EQ(db.scalar("SELECT \"DirName\" FROM emaildir WHERE \"DirID\" = (SELECT dirid FROM emaildirimap WHERE sdirname = '&mHl27g-')"),
              "项目");
    // The quote and the backslash reach the shown name unchanged.
    EXPECT_EQ(db.scalar("SELECT dispname FROM emaildirimap WHERE dispname LIKE 'a %'"), "a \"b\\c");
    // Each successful create asks for one reload of account 21.
    EXPECT_EQ(sink.boxes, (QStringList{"21", "21"}));

    // Rename keeps the row and the local folder, which takes the new name.
    const QString iid = QString::number(iidOf("&mHl27g-"));
    const QString dirid = db.scalar("SELECT dirid FROM emaildirimap WHERE iid = " + iid);
    // Operation 2 renames, with the old name as the last argument.
    EXPECT_TRUE(controller->GetUserImapFolder("21", "项目2", 2, "项目"));
    EXPECT_EQ(db.scalar("SELECT sdirname || '|' || dirid FROM emaildirimap WHERE iid = " + iid), "&mHl27g-2|" + dirid)
        << db.column("SELECT sdirname FROM emaildirimap").join(',').toStdString();
    EXPECT_EQ(db.scalar("SELECT \"DirName\" || '|' || \"Status\" FROM emaildir WHERE \"DirID\" = " + dirid), "项目2|0");

    // Delete: gone from the server; the row goes and the local folder is marked gone.
    EXPECT_TRUE(controller->GetUserImapFolder("21", "项目2", 0, ""));
    // Operation 0 deleted the folder from the server.
    EXPECT_FALSE(serverList().join(',').contains("&mHl27g-2"));
    EXPECT_EQ(db.scalar("SELECT count(*) FROM emaildirimap WHERE iid = " + iid), "0");
    EXPECT_EQ(db.scalar("SELECT \"Status\" FROM emaildir WHERE \"DirID\" = " + dirid), "1");

    // A refused command is shown; a line break never reaches the server; unknown accounts fail.
    sink.alerts.clear();
    // Both calls return true, and each failure shows up as an alert instead. INBOX is still listed
    // afterwards, so the text after the line break never ran as a command.
    EXPECT_TRUE(controller->GetUserImapFolder("21", "nope", 0, ""));
    EXPECT_TRUE(controller->GetUserImapFolder("21", "x\r\nA1 DELETE INBOX", 1, ""));
    EXPECT_EQ(sink.alerts, (QStringList{"错误 | alice:文件夹删除失败", "错误 | alice:文件夹创建失败"}));
    EXPECT_TRUE(serverList().contains("INBOX"));
    // An unknown account makes the call return false.
    EXPECT_FALSE(controller->GetUserImapFolder("99", "x", 1, ""));
}

TEST_F(ImapReceptionTest, FolderRecreatedWithNewUidValidityBecomesANewFolder)
{
    dovecot->addMessage("alice", message("first"), "Work");
    ASSERT_EQ(receive().stored, 1);
    const qint64 iid = iidOf("Work");
    const QString dirid = db.scalar(QStringLiteral("SELECT dirid FROM emaildirimap WHERE iid = %1").arg(iid));
    // The UID of the first message in the old Work folder.
    const QString oldUid = jobs().first().udlid;
    // The decoder's row of the first message.
    db.exec(QStringLiteral("INSERT INTO mulid (\"MailID\", \"UIDL\", \"MessageID\", popid, folderid, uidiid) "
                           "VALUES (601, '%1', '<first@example.com>', 21, %2, %3)")
                .arg(oldUid, dirid)
                .arg(iid));
    // The job files are removed so that only the second run's job remains to be checked.
    for (const QString &f : jobFiles())
        QFile::remove(store() + "In/" + f);

    // Another client deletes the folder and makes a new one of that name: UIDs start over.
    server(R"(
m.delete('Work'); m.create('Work')
m.append('Work', None, None, b'From: a@b\r\nSubject: second\r\nMessage-ID: <second@x>\r\n\r\n1\r\n2\r\n3\r\n4\r\n')
)");
    const auto figures = receive();
    EXPECT_EQ(figures.stored, 1);
    const qint64 newIid = iidOf("Work");
    // The new UIDVALIDITY gives Work a new iid and a new local folder. The old mapping row is
    // dropped and its local folder is marked with Status 1.
    EXPECT_NE(newIid, iid) << "a folder of its own";
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM emaildirimap WHERE iid = %1").arg(iid)), "0");
    const QString newDir = db.scalar(QStringLiteral("SELECT dirid FROM emaildirimap WHERE iid = %1").arg(newIid));
    EXPECT_NE(newDir, dirid);
    EXPECT_EQ(db.scalar("SELECT concat_ws('|', \"DirName\", \"Status\") FROM emaildir WHERE \"DirID\" = " + dirid), "Work|1")
        << "the old local folder is marked gone";
    EXPECT_EQ(db.scalar("SELECT concat_ws('|', \"DirName\", \"Status\") FROM emaildir WHERE \"DirID\" = " + newDir), "Work|0");
    const auto got = jobs();
    ASSERT_EQ(got.size(), 1);
    EXPECT_TRUE(mt::test::readFile(got[0].path).contains("Subject: second"));
    EXPECT_EQ(got[0].dirid, newDir.toLongLong());
    EXPECT_EQ(got[0].folderid, QString::number(newIid));
    EXPECT_EQ(uidLines(newIid).size(), 1);
    // The old folder's UID file is removed.
    EXPECT_FALSE(QFile::exists(store() + QStringLiteral("Uidl/%1.uid").arg(iid)));
    EXPECT_EQ(db.scalar("SELECT concat_ws('|', \"UIDL\", uidiid) FROM mulid WHERE \"MailID\" = 601"), oldUid + "|" + QString::number(iid))
        << "the stored mail's UID stays tied to the folder that is gone";
}

TEST_F(ImapReceptionTest, ServerMigrationResettingEveryUidValidityStoresNothingTwice)
{
    dovecot->addMessage("alice", message("in-1"));
    dovecot->addMessage("alice", message("in-2", "Wed, 02 Dec 2026 08:00:00 +0800"), "INBOX", true);
    dovecot->addMessage("alice", message("sent-1"), "Sent", true);
    ASSERT_EQ(receive().stored, 3);
    startDecoder();
    ASSERT_TRUE(mt::test::waitFor([&] { return db.scalar("SELECT count(*) FROM mulid") == "3"; }, 20000));
    ASSERT_TRUE(mt::test::waitFor([&] { return jobFiles().isEmpty(); }, 5000));
    const QString inbox = QString::number(iidOf("INBOX")), sent = QString::number(iidOf("Sent"));
    // uidiid ties each stored row to its folder's iid: two rows to INBOX, one to Sent.
    EXPECT_EQ(db.column("SELECT uidiid FROM mulid ORDER BY uidiid"), (QStringList{inbox, inbox, sent}));

    // Every folder gets the same new UIDVALIDITY, 4242.
    for (const char *folder : {"INBOX", "Drafts", "Sent", "Junk", "Trash"})
        ASSERT_TRUE(dovecot->setUidValidity("alice", folder, 4242)) << folder;
    const auto figures = receive();
    // All three are matched to stored rows and recorded; none is fetched.
    EXPECT_EQ(figures.stored, 0) << "every message is one already stored";
    EXPECT_EQ(figures.recorded, 3);
    EXPECT_TRUE(jobFiles().isEmpty());
    const QString newInbox = QString::number(iidOf("INBOX")), newSent = QString::number(iidOf("Sent"));
    EXPECT_NE(newInbox, inbox);
    // The rows now point at the new iids.
    EXPECT_EQ(db.column("SELECT uidiid FROM mulid ORDER BY uidiid"), (QStringList{newInbox, newInbox, newSent}))
        << "the stored mail knows its server copies again";
    EXPECT_EQ(uidLines(newInbox.toLongLong()).size(), 2);
    EXPECT_EQ(receive().queued, 0);
    EXPECT_EQ(db.scalar("SELECT count(*) FROM mulid"), "3");
}

TEST_F(ImapReceptionTest, FetchJobTakesNothingFromAFolderRecreatedAfterTheListing)
{
    dovecot->addMessage("alice", message("w-1"), "Work");
    dovecot->addMessage("alice", message("w-2"), "Work");
    bool recreated = false;
    mt::reception::ReceptionSeams seams;
    // Called after each folder listing with an iid; recreated limits the action to the first call.
    seams.afterListing = [&](qint64) {
        if (recreated)
            return;
        recreated = true;
        // The same UIDs under a new UIDVALIDITY name other messages now.
        server(R"(
m.delete('Work'); m.create('Work')
for s in (b'other-1', b'other-2'):
    m.append('Work', None, None, b'From: a@b\r\nSubject: ' + s + b'\r\n\r\n1\r\n2\r\n3\r\n4\r\n')
)");
    };
    controller->setSeams(seams);
    const auto figures = receive();
    EXPECT_TRUE(recreated);
    // The fetch sees the UIDVALIDITY change and stores nothing from the UIDs that were listed.
    EXPECT_EQ(figures.stored, 0);
    EXPECT_TRUE(jobFiles().isEmpty());
    EXPECT_TRUE(logText().contains("UIDVALIDITY of Work changed")) << logText().right(2000).toStdString();
    // With the seams cleared, the next run lists the folders afresh.
    controller->setSeams({});
    EXPECT_EQ(receive().stored, 2) << "the next run takes the new folder's messages";
}

TEST_F(ImapReceptionTest, SentMailIsQueuedForUploadWhenTheSentFolderCannotBeReceived)
{
    struct Case
    {
        const char *name;
        const char *onServer;
    };
    // The Sent folder made anew (another UIDVALIDITY) or gone between the mirror and its turn.
    const Case cases[] = {{"uidvalidity-changed", "m.delete('Sent'); m.create('Sent')"}, {"select-fails", "m.delete('Sent')"}};
    // Each case inserts its own mulid row, 511 and then 512.
    qint64 mailid = 510;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ++mailid;
        dovecot->addMessage("alice", message(c.name));  // INBOX's turn comes first
        db.exec(QStringLiteral("INSERT INTO mulid (\"MailID\", \"UIDL\", \"MessageID\", popid, folderid, msenddate) "
                               "VALUES (%1, '', '<%2@x>', 21, -7, now())")
                    .arg(mailid)
                    .arg(c.name));
        bool done = false;
        mt::reception::ReceptionSeams seams;
        // The server change happens only at the first listing.
        seams.afterListing = [&](qint64) {
            if (!done)
                server(c.onServer);
            done = true;
        };
        controller->setSeams(seams);
        receive();
        EXPECT_TRUE(done);
        // Whether Sent was made anew or deleted, the waiting mail is queued for Sent (-7) with
        // listtype 2, and its UIDL becomes NULL.
        EXPECT_EQ(db.scalar(QStringLiteral("SELECT concat_ws('|', newpop, newboxid, listtype) FROM imapworklist WHERE mailid = %1")
                                .arg(mailid)),
                  "21|-7|2");
        EXPECT_EQ(db.scalar(QStringLiteral("SELECT coalesce(\"UIDL\", 'null') FROM mulid WHERE \"MailID\" = %1").arg(mailid)),
                  "null");
    }
}

TEST_F(ImapReceptionTest, OfTwoFoldersMarkedSentOnlyTheFirstListedIsTheSentBox)
{
    // With Outgoing created, the server lists two folders marked \Sent, as the assert below
    // requires.
    server("m.create('Outgoing')");
    dovecot->addMessage("alice", message("in-outgoing"), "Outgoing", true);
    dovecot->addMessage("alice", message("in-sent"), "Sent", true);
    // Collects, in the server's order, the names of folders whose LIST line contains \Sent.
    const QStringList listed = server(R"(
t, d = m.list()
for x in d:
    x = x.decode()
    if '\\Sent' in x:
        print(x.split(' "/" ')[-1].strip('"'))
)").split('\n');
    ASSERT_EQ(listed.size(), 2) << listed.join(',').toStdString();
    const QString first = listed[0], second = listed[1];

    ASSERT_EQ(receive().stored, 2);
    // Only the first one listed gets dirindex 20, the Sent box's index.
    EXPECT_EQ(db.column("SELECT sdirname FROM emaildirimap WHERE dirpopid = 21 AND dirindex = 20"), QStringList{first});
    // The second has no dirtype, a dirindex of 100 or more and a positive dirid, so it is an
    // ordinary user folder.
    EXPECT_EQ(db.scalar("SELECT concat_ws('|', coalesce(dirtype, ''), dirindex >= 100, dirid > 0) FROM emaildirimap "
                        "WHERE sdirname = '" + second + "'"),
              "|t|t")
        << "the second is a user folder";
    const QString secondDir = db.scalar("SELECT dirid FROM emaildirimap WHERE sdirname = '" + second + "'");
    EXPECT_EQ(db.scalar("SELECT \"DirName\" FROM emaildir WHERE \"DirID\" = " + secondDir), second);
    QMap<QString, qint64> dirOf;
    for (const auto &job : jobs())
        dirOf.insert(QString::fromUtf8(mt::test::readFile(job.path)).section("Subject: ", 1).section("\r\n", 0, 0), job.dirid);
    // The first-listed folder's message goes to the Sent box (-7); the other's goes to the second
    // folder's own dirid.
    EXPECT_EQ(dirOf.value(first == "Sent" ? "in-sent" : "in-outgoing"), -7);
    EXPECT_EQ(dirOf.value(first == "Sent" ? "in-outgoing" : "in-sent"), secondDir.toLongLong());
}

TEST_F(ImapReceptionTest, KilledDownloadsLeaveNothingBehindAndEachMessageIsTakenOnce)
{
    // Enough to be cut off mid-way: about 16 KB each.
    QList<QByteArray> sources;
    // Four hundred messages, each the fixture's headers plus 200 lines of 80 bytes.
    for (int i = 1; i <= 400; ++i) {
        QByteArray m = message(QStringLiteral("bulk-%1").arg(i));
        for (int l = 0; l < 200; ++l)
            m += QByteArray(78, char('a' + i % 26)) + "\r\n";
        sources << m;
    }
    dovecot->addMessages("alice", sources);
    // Lists every file in In/, hidden and system files included, so temporary files count too.
    auto inFiles = [&] { return QDir(store() + "In").entryList(QDir::Files | QDir::Hidden | QDir::System); };
    int kills = 0;
    // Six runs of ReceiveMail for account 21. Each is killed with SIGKILL once In/ holds a
    // different number of files than when it started, or left alone if it ends first.
    for (int round = 0; round < 6; ++round) {
        QProcess run;
        run.start(pf->file("ReceiveMail"), {"21"});
        ASSERT_TRUE(run.waitForStarted(mt::test::scaledMs(5000)));
        const int seen = int(inFiles().size());
        // Killed as soon as this run has put something of its own in In/.
        mt::test::waitFor([&] { return int(inFiles().size()) != seen || run.state() == QProcess::NotRunning; }, 60000);
        if (run.state() == QProcess::Running) {
            ::kill(pid_t(run.processId()), SIGKILL);
            ++kills;
        }
        ASSERT_TRUE(run.waitForFinished(mt::test::scaledMs(10000)));
    }
    // At least three of the runs were cut off midway.
    EXPECT_GE(kills, 3);
    // A final run that is not killed takes whatever is left.
    const auto last = receive();
    EXPECT_EQ(last.errors, 0);

    // Every message once: one job each with its raw file as sent, one UID line each.
    const auto got = jobs();
    QSet<QString> uids;
    QSet<QString> raws;
    // Each job's raw file must equal the source with its bulk number.
    for (const auto &job : got) {
        uids << job.udlid;
        raws << QFileInfo(job.path).canonicalFilePath();
        const int n = QString::fromUtf8(mt::test::readFile(job.path)).section("Subject: bulk-", 1).section("\r\n", 0, 0).toInt();
        ASSERT_TRUE(n >= 1 && n <= 400) << job.path.toStdString();
        EXPECT_EQ(mt::test::readFile(job.path), sources[n - 1]);
    }
    EXPECT_EQ(got.size(), 400);
    EXPECT_EQ(uids.size(), 400);
    const QStringList lines = uidLines(iidOf("INBOX"));
    EXPECT_EQ(lines.size(), 400);
    EXPECT_EQ(QSet<QString>(lines.begin(), lines.end()).size(), 400);
    // Nothing else: no temporary file in In/, no raw file without its job.
    EXPECT_EQ(inFiles().size(), got.size()) << inFiles().join(' ').left(500).toStdString();
    // Every file under Mails, subfolders included, must be the raw file of some job, compared by
    // canonical path, and there must be exactly 400.
    QDirIterator it(store() + "Mails", QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    int files = 0;
    while (it.hasNext()) {
        const QString path = QFileInfo(it.next()).canonicalFilePath();
        ++files;
        EXPECT_TRUE(raws.contains(path)) << "left over: " << path.toStdString();
    }
    EXPECT_EQ(files, 400);
}

TEST_F(ImapReceptionTest, MessagesWithoutSenderOrDateAreStoredLikeAnyOther)
{
    // Well-formed but header-poor: no From, no Date; the short one is a whole message too.
    const QList<QByteArray> poor{
        "To: alice@example.com\r\nSubject: poor-long\r\nMessage-ID: <poor-long@example.com>\r\nMIME-Version: 1.0\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n\r\nbody\r\n",
        "Subject: poor-short\r\n\r\nbody\r\n",
    };
    // The header-poor messages are stored between two ordinary ones.
    dovecot->addMessage("alice", message("full-1"));
    dovecot->addMessages("alice", poor);
    dovecot->addMessage("alice", message("full-2"));

    const auto figures = receive();
    EXPECT_EQ(figures.stored, 4) << logText().toStdString();
    EXPECT_EQ(figures.failed, 0);
    EXPECT_EQ(figures.errors, 0);
    EXPECT_EQ(uidLines(iidOf("INBOX")).size(), 4);

    startDecoder();
    ASSERT_TRUE(mt::test::waitFor([&] { return db.scalar("SELECT count(*) FROM mulid") == "4"; }, 20000))
        << db.scalar("SELECT count(*) FROM mulid").toStdString() << logText().toStdString();
    EXPECT_TRUE(mt::test::waitFor([&] { return jobFiles().isEmpty(); }, 5000));
    // Each once; the header-poor ones without a sender, with a send date all the same.
    QString shards;
    // Mail rows are spread over tables mail0 to mail9, joined here with UNION ALL.
    for (int i = 0; i < 10; ++i)
        shards += QStringLiteral("%1SELECT \"MSubject\", \"DispFromMail\", \"SendDate\" FROM mail%2").arg(i ? " UNION ALL " : "").arg(i);
    // Ordered by subject: the ordinary messages show the sender "Sender", the header-poor ones an
    // empty sender, and every one has a send date.
    EXPECT_EQ(db.column("SELECT concat_ws('|', \"MSubject\", \"DispFromMail\", \"SendDate\" IS NOT NULL) FROM (" + shards
                        + ") m ORDER BY 1").join(" ; ").toStdString(),
              "full-1|Sender|t ; full-2|Sender|t ; poor-long||t ; poor-short||t");
    const auto again = receive();
    EXPECT_EQ(again.queued, 0);
    EXPECT_EQ(again.stored, 0);
    EXPECT_EQ(again.failed, 0);
    EXPECT_EQ(db.scalar("SELECT count(*) FROM mulid"), "4");
}

TEST_F(ImapReceptionTest, ASourceThatIsNoMessageIsNamedInTheLogAndAskedForAgain)
{
    dovecot->addMessage("alice", message("whole"));
    // UID 2 is a source with no header line at all.
    dovecot->addMessage("alice", "no header\r\nat all\r\n");
    for (int run = 0; run < 2; ++run) {
        const auto figures = receive();
        // The whole message is stored only on the first run; the source that is no message fails
        // again on every run.
        EXPECT_EQ(figures.stored, run == 0 ? 1 : 0);
        EXPECT_EQ(figures.failed, 1);
        // The count rises by one per run, since the log keeps the lines of earlier runs.
        EXPECT_EQ(logText().count("alice -- INBOX -- UID 2 not stored: too short for a message"), run + 1) << logText().toStdString();
    }
    // Only the stored message has a UID line, which is why UID 2 is asked for again.
    EXPECT_EQ(uidLines(iidOf("INBOX")).size(), 1);
}
