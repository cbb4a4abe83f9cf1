// The IMAP work-list replay against Dovecot (directly, and behind a proxy that hides
// UIDPLUS), checked on the server with imaplib and in mulid / imapworklist.
#include "tests/reception/ImapFixture.h"

#include "Public/reception/ImapWorkList.h"

#include <QFile>
#include <QThread>
#include <thread>

using namespace imaptest;
using mt::reception::ImapReplay;
using mt::reception::ImapWork;
using mt::reception::queueImapWork;

namespace {

struct ImapReplayTest : ImapFixture
{
    ImapReplay replay;

    // Appends message(subject) to a server folder and returns its UID.
    QString put(const QString &folder, const QString &subject, const QString &user = QStringLiteral("alice"))
    {
        server(QStringLiteral("import base64\nm.append('\"%1\"', None, None, base64.b64decode('%2'))\n")
                   .arg(folder, QString::fromLatin1(message(subject).toBase64())),
               user);
        return lastUid(folder, subject, user);
    }
    QString lastUid(const QString &folder, const QString &subject, const QString &user)
    {
        for (const QString &m : serverMessages(folder, user))
            if (m.endsWith("|" + subject))
                return m.section(':', 0, 0);
        return {};
    }
    QStringList subjects(const QString &folder, const QString &user = QStringLiteral("alice"))
    {
        QStringList out;
        for (const QString &m : serverMessages(folder, user))
            out << m.section('|', 1);
        return out;
    }
    // A stored mail: raw file, mail and maction rows, and its server identity in mulid.
    void storeMail(qint64 mailid, int account, int folder, const QString &uid, const QString &subject, int read = 0,
                   bool withFile = true)
    {
        const QString guid = mt::reception::NewFileGuid();
        if (withFile) {
            ASSERT_TRUE(mt::reception::SaveRawMessage(mt::reception::RawMessagePath(account, "042", guid), message(subject)));
        }
        const int d = int(mailid % 10);
        db.exec(QStringLiteral("INSERT INTO mail%1 (\"MailID\", \"RecpopID\", \"FileDate\", \"FileGuid\") VALUES (%2, %3, '042', '%4')")
                    .arg(d).arg(mailid).arg(account).arg(guid));
        db.exec(QStringLiteral("INSERT INTO maction%1 (\"MailID\", \"MRead\") VALUES (%2, %3)").arg(d).arg(mailid).arg(read));
        db.exec(QStringLiteral("INSERT INTO mulid (\"MailID\", \"UIDL\", \"MessageID\", popid, folderid) VALUES (%1, %2, '<%3@example.com>', %4, %5)")
                    .arg(mailid)
                    .arg(uid.isNull() ? QStringLiteral("NULL") : "'" + uid + "'")
                    .arg(subject)
                    .arg(account)
                    .arg(folder));
    }
    QString mulid(qint64 mailid)
    {
        return db.scalar(QStringLiteral("SELECT concat_ws('|', coalesce(\"UIDL\", 'null'), popid, folderid) FROM mulid WHERE \"MailID\" = %1")
                             .arg(mailid));
    }
    QString pending() { return db.column("SELECT mailid FROM imapworklist ORDER BY ilistid").join(','); }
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
    noUid.uidl = "x'); DROP TABLE mulid; --";
    EXPECT_GT(queueImapWork(noUid), 0);
    EXPECT_EQ(db.scalar("SELECT concat_ws('|', listtype, oldpop, coalesce(newpop, -1), uidl, coalesce(isok, 0)) FROM imapworklist"),
              "1|21|-1|x'); DROP TABLE mulid; --|0");
}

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
        EXPECT_TRUE(uidLines(iidOf("Trash", c.account), c.account).join(',').contains(newUid + "&&"));
        EXPECT_EQ(pending(), "");
        EXPECT_EQ(receive(QString::number(c.account)).queued, 0) << "the moved copy is not downloaded again";
    }
}

TEST_F(ImapReplayTest, PurgeDeletesUploadsAndPendingRowsInOnePass)
{
    addAccount(24, "alice", "alicepw");
    db.exec("UPDATE emailuser SET \"IsUse\" = 1 WHERE \"Userid\" = 24");
    const QString purgeUid = put("INBOX", "purged");
    const QString draftUid = put("Drafts", "draft-copy");
    const QString keptUid = put("INBOX", "flagged-by-another-client");
    server(QStringLiteral("m.select('INBOX'); m.uid('STORE', '%1', '+FLAGS', '(\\\\Deleted)')").arg(keptUid));
    receive();
    storeMail(201, 21, -5, purgeUid, "purged");
    storeMail(203, 21, -7, QString(), "to-upload", 1);
    storeMail(204, 21, -7, QString(), "file-gone", 0, false);
    storeMail(205, 24, -5, "1", "inactive-account");

    ImapWork purge = move(201, 21, -5, 21, -11);
    ImapWork gone;  // a UID the server no longer has
    gone.listtype = 1;
    gone.mailid = 202;
    gone.oldpop = 21;
    gone.oldpoptype = 0;
    gone.oldboxid = -5;
    gone.uidl = "99999";
    ImapWork draft = gone;
    draft.listtype = 3;
    draft.oldboxid = -6;
    draft.uidl = draftUid;
    ImapWork upload;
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
    EXPECT_EQ(f->rows, 6);
    EXPECT_EQ(pending(), "204,205") << "a missing file and an inactive account stay pending";
    EXPECT_FALSE(subjects("INBOX").contains("purged"));
    EXPECT_EQ(mulid(201), "null|21|-11");
    EXPECT_FALSE(subjects("Drafts").contains("draft-copy"));
    EXPECT_TRUE(subjects("INBOX").contains("flagged-by-another-client")) << "only the replayed UID is expunged";
    const QStringList sent = serverMessages("Sent");
    ASSERT_EQ(sent.size(), 1);
    EXPECT_TRUE(sent[0].endsWith("|to-upload"));
    EXPECT_TRUE(sent[0].section('|', 0, 0).contains("\\Seen")) << "uploaded as read because the mail is read";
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
    ASSERT_TRUE(replay.DoSynMail());
    EXPECT_EQ(pending(), "301");
    EXPECT_TRUE(subjects("INBOX").contains("to-bob"));
    EXPECT_EQ(mulid(301), uid + "|21|-5");

    db.exec(QStringLiteral("UPDATE emailuser SET \"ImapPort\" = %1 WHERE \"Userid\" = 22").arg(dovecot->imapPort()));
    ASSERT_TRUE(replay.DoSynMail());
    EXPECT_EQ(pending(), "");
    EXPECT_FALSE(subjects("INBOX").contains("to-bob"));
    EXPECT_EQ(subjects("INBOX", "bob"), QStringList{"to-bob"});
    EXPECT_EQ(mulid(301), lastUid("INBOX", "to-bob", "bob") + "|22|-5");
}

TEST_F(ImapReplayTest, NeverTwoPassesAtOnce)
{
    ImapWork w;
    w.listtype = 1;
    w.mailid = 1;
    w.oldpop = 21;
    w.oldpoptype = 0;
    w.oldboxid = -5;
    w.uidl = "1";
    queueImapWork(w);
    std::atomic<bool> inside{false}, release{false};
    replay.beforeRow = [&](qint64) {
        inside = true;
        while (!release)
            QThread::msleep(5);
    };
    std::thread first([&] { replay.DoSynMail(); });
    ASSERT_TRUE(mt::test::waitFor([&] { return inside.load(); }, 5000));
    EXPECT_FALSE(replay.DoSynMail().has_value());
    EXPECT_TRUE(replay.busy());
    release = true;
    first.join();
    EXPECT_FALSE(replay.busy());
    EXPECT_EQ(pending(), "") << "no mirrored folder: marked without server action";
}
