// Reception and the IMAP replay over a slow network (tests/peers/slow_link.py in front of
// Dovecot): a first SYN the server's full listen queue dropped, and 300 ms each way on
// every chunk, the TLS handshake included. Each must succeed with every mail taken once.
#include "tests/reception/ImapFixture.h"
#include "tests/support/SlowLink.h"
#include "tests/support/TimeScale.h"

#include "Public/reception/ImapWorkList.h"
#include "platform/mail/Pop3Client.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <thread>

using namespace imaptest;
using mt::test::LinkKind;
using mt::test::LinkKinds;
using mt::test::openLink;
using mt::test::SlowLink;

namespace {

struct SlowLinkTest : ImapFixture
{
    std::unique_ptr<SlowLink> link;

    // A link of that kind in front of port, held when the kind drops SYNs.
    void open(const LinkKind &kind, quint16 port)
    {
        link = openLink(kind, port);
        ASSERT_FALSE(HasFailure());
    }
    void expectDropped(const LinkKind &kind) { mt::test::expectDropped(kind, *link); }
    void addPopAccount(int id, quint16 port)
    {
        db.exec(QStringLiteral(R"(INSERT INTO emailuser ("Userid", "SortID", "EmailAddr", "PassWord", "Ispop", "IsUse",
                   "Status", "Popadd", "Popssl", "popPort", "RecGB", "isTarvo")
                   VALUES (%1, %1, 'bob', '%2', 1, 0, 0, '127.0.0.1', 0, %3, 0, 2))")
                    .arg(id)
                    .arg(EncryptStr("bobpw"))
                    .arg(port));
    }
    // Subjects of the messages reception wrote for the decoder.
    QStringList receivedSubjects(int account)
    {
        QStringList out;
        for (const auto &job : jobs(account))
            out << QString::fromUtf8(mt::test::readFile(job.path)).section("Subject: ", 1).section("\r\n", 0, 0);
        out.sort();
        return out;
    }
};

} // namespace

TEST_F(SlowLinkTest, PopAndImapReceptionTakeEveryMessageOnce)
{
    // bob over POP3 (STLS through the link), alice over IMAP with three folders (STARTTLS).
    QStringList popSubjects, imapSubjects;
    for (int i = 1; i <= 3; ++i) {
        popSubjects << QStringLiteral("pop-%1").arg(i);
        dovecot->addMessage("bob", message(popSubjects.last()));
    }
    for (const char *folder : {"INBOX", "Work", "Archive/2026"}) {
        imapSubjects << QStringLiteral("imap-%1").arg(QString::fromLatin1(folder).replace('/', '-'));
        dovecot->addMessage("alice", message(imapSubjects.last()), QString::fromLatin1(folder));
    }
    popSubjects.sort();
    imapSubjects.sort();
    int account = 30;
    for (const LinkKind &kind : LinkKinds) {
        for (const bool pop : {true, false}) {
            SCOPED_TRACE(std::string(kind.name) + (pop ? " POP3" : " IMAP"));
            ++account;
            open(kind, pop ? dovecot->popPort() : dovecot->imapPort());
            if (pop)
                addPopAccount(account, link->port());
            else
                addAccount(account, "alice", "alicepw", link->port());
            const auto figures = receive(QString::number(account));
            EXPECT_EQ(figures.errors, 0) << sink.statuses.join('\n').toStdString() << logText().toStdString();
            EXPECT_EQ(receivedSubjects(account), pop ? popSubjects : imapSubjects);
            EXPECT_EQ(figures.stored, 3);
            expectDropped(kind);
        }
    }
    // Reception took nothing away from the servers.
    EXPECT_EQ(serverMessages("INBOX", "bob").size(), 3);
}

TEST_F(SlowLinkTest, ReplayedMovesReachTheServerOnce)
{
    qint64 mailid = 500;
    for (const LinkKind &kind : LinkKinds) {
        SCOPED_TRACE(kind.name);
        // Received straight from the server; only the replay goes over the link.
        const QStringList subjects{QStringLiteral("move-%1-a").arg(mailid), QStringLiteral("move-%1-b").arg(mailid)};
        QString code = QStringLiteral("import base64\n");
        for (const QString &s : subjects)
            code += QStringLiteral("m.append('INBOX', None, None, base64.b64decode('%1'))\n").arg(QString::fromLatin1(message(s).toBase64()));
        server(code);
        receive();
        QMap<QString, QString> uids;
        for (const QString &m : serverMessages("INBOX"))
            uids[m.section('|', 1)] = m.section(':', 0, 0);
        for (const QString &s : subjects) {
            ++mailid;
            const QString guid = mt::reception::NewFileGuid();
            ASSERT_TRUE(mt::reception::SaveRawMessage(mt::reception::RawMessagePath(21, "042", guid), message(s)));
            const int d = int(mailid % 10);
            db.exec(QStringLiteral("INSERT INTO mail%1 (\"MailID\", \"RecpopID\", \"FileDate\", \"FileGuid\") VALUES (%2, 21, '042', '%3')")
                        .arg(d).arg(mailid).arg(guid));
            db.exec(QStringLiteral("INSERT INTO maction%1 (\"MailID\", \"MRead\") VALUES (%2, 0)").arg(d).arg(mailid));
            db.exec(QStringLiteral("INSERT INTO mulid (\"MailID\", \"UIDL\", \"MessageID\", popid, folderid, uidiid) VALUES "
                                   "(%1, '%2', '<%3@example.com>', 21, -10, (SELECT iid FROM emaildirimap WHERE dirpopid = 21 "
                                   "AND dirid = -5))")
                        .arg(mailid)
                        .arg(uids.value(s), s));
            mt::reception::ImapWork w;
            w.mailid = mailid;
            w.oldpop = w.newpop = 21;
            w.oldpoptype = w.newpoptype = 0;
            w.oldboxid = -5;
            w.newboxid = -10;
            mt::reception::queueImapWork(w);
        }
        open(kind, dovecot->imapPort());
        db.exec(QStringLiteral("UPDATE emailuser SET \"ImapPort\" = %1, \"PlainAuth\" = 1 WHERE \"Userid\" = 21").arg(link->port()));
        mt::reception::ImapReplay replay;
        const auto f = replay.DoSynMail();
        ASSERT_TRUE(f);
        EXPECT_EQ(f->marked, 2);
        EXPECT_EQ(db.scalar("SELECT count(*) FROM imapworklist"), "0");
        expectDropped(kind);
        const QStringList inbox = serverMessages("INBOX"), trash = serverMessages("Trash");
        for (const QString &s : subjects) {
            EXPECT_EQ(inbox.filter("|" + s).size(), 0) << s.toStdString();
            EXPECT_EQ(trash.filter(QRegularExpression("\\|" + s + "$")).size(), 1) << s.toStdString();
        }
        db.exec(QStringLiteral("UPDATE emailuser SET \"ImapPort\" = %1 WHERE \"Userid\" = 21").arg(dovecot->imapPort()));
        // Moves this kind left undone do not count against the next.
        db.exec("DELETE FROM imapworklist");
    }
}

// While the server's queue drops its SYNs, a connect waits for the whole time-out (not for
// one wait's slice) and still ends soon after a cancel.
TEST_F(SlowLinkTest, AConnectWhoseSynsAreDroppedEndsAtTheTimeOutOrOnACancel)
{
    using mt::mail::MailError;
    using mt::mail::MailErrorKind;
    struct Case
    {
        const char *name;
        bool cancel;
        MailErrorKind kind;
    };
    for (const Case &c : {Case{"time-out", false, MailErrorKind::Timeout}, Case{"cancel", true, MailErrorKind::Cancelled}}) {
        SCOPED_TRACE(c.name);
        link = std::make_unique<SlowLink>(dovecot->popPort());
        ASSERT_TRUE(link->ok()) << link->error().toStdString();
        // Held far beyond the time-out.
        ASSERT_TRUE(link->hold(60000));
        mt::mail::Pop3Client client;
        mt::mail::ServerSettings s;
        s.host = QStringLiteral("127.0.0.1");
        s.port = link->port();
        s.user = QStringLiteral("bob");
        s.password = QStringLiteral("bobpw");
        s.allowPlainAuth = true;
        s.timeoutMs = c.cancel ? 60000 : 1500;
        client.setSettings(s);
        QElapsedTimer cancelled;
        std::thread canceller;
        if (c.cancel)
            canceller = std::thread([&] {
                // Once the SYN is waiting for its next try.
                QElapsedTimer waiting;
                waiting.start();
                while (link->droppedSyns() == 0 && waiting.elapsed() < mt::test::scaledMs(30000))
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                cancelled.start();
                client.cancel();
            });
        QElapsedTimer t;
        t.start();
        try {
            client.open();
            ADD_FAILURE() << "connected through a held queue";
        } catch (const MailError &e) {
            EXPECT_EQ(e.kind(), c.kind) << e.text().toStdString();
        }
        const qint64 took = t.elapsed();
        // Started before the cancel the throw came from.
        const qint64 sinceCancel = c.cancel && cancelled.isValid() ? cancelled.elapsed() : 0;
        if (canceller.joinable())
            canceller.join();
        EXPECT_EQ(link->droppedSyns(), 1);
        if (c.cancel) {
            EXPECT_LT(sinceCancel, mt::test::scaledMs(1000)) << "ended soon after the cancel";
        } else {
            EXPECT_GE(took, 1500) << "waited for the whole time-out";
        }
        EXPECT_EQ(link->accepted(), 0);
    }
}
