// A group mailing survives the end of the program: the real Host sends a generated group
// to the SMTP peer, is killed (SIGKILL) or closed once the first recipient was accepted,
// or has the database refuse that recipient's sent mark, and on its next start sends the
// rest. Every recipient gets exactly one copy, also where a second Host starts on the
// folder or two programs resume the same group.
#include "Public/core/Globals.h"
#include "Public/compose/GroupSendQueue.h"
#include "Public/filing/UnwrapCore.h"
#include "plugins/letterpad/GroupSend.h"
#include "tests/store/StoreFixture.h"
#include "tests/support/HostRun.h"
#include "tests/support/Peers.h"
#include "tests/support/ProgramFolder.h"
#include "tests/support/SendingAccount.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TimeScale.h"

#include <QDate>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QJsonArray>
#include <csignal>
#include <gtest/gtest.h>
#include <QTest>

using namespace mt::compose;
using mt::test::ProgramFolder;
using mt::test::SmtpPeer;

namespace {

// A recipient with only a name and an address; the other columns stay empty.
MailGroupAdds row(const QString &name, const QString &mail)
{
    MailGroupAdds a;
    a.LinkerName = name;
    a.LinkerMail = mail;
    return a;
}

// Each case gets its own database, program folder and runtime folder, a Host process and an SMTP
// peer that wants a login.
struct Resume : ::testing::Test
{
    mt::test::TestDb db;
    ProgramFolder pf;
    QTemporaryDir runtime;
    QProcess host;
    std::unique_ptr<SmtpPeer> peer;

    void SetUp() override
    {
        // The peer is held by pointer so a case can replace it with one built from other options.
        peer = std::make_unique<SmtpPeer>(mt::test::LoginPeerOptions());
        ASSERT_TRUE(peer->ok()) << peer->error().toStdString();
        // The seed data comes first, then the sending account that goes through the peer.
        db.exec(QString::fromUtf8(mt::test::store::kSeedSql));
        mt::test::SendThroughPeer(db, *peer, QStringLiteral("s3cret pw"));

        // The Host runs without a display, with WebEngine's sandbox and GPU off, and uses a
        // runtime folder of this case's own.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
        env.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QStringLiteral("--disable-gpu"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        host.setProcessEnvironment(env);
        host.setProcessChannelMode(QProcess::ForwardedChannels);
        host.setWorkingDirectory(pf.path());
        host.setProgram(pf.file(QStringLiteral("Host")));
        // The first run only registers the modules and must end with code 0. The runs the cases
        // start then use --no-decoder.
        host.setArguments({QStringLiteral("--install-all")});
        host.start();
        ASSERT_TRUE(host.waitForFinished(mt::test::scaledMs(60000)));
        ASSERT_EQ(host.exitCode(), 0);
        host.setArguments({QStringLiteral("--no-decoder")});
        // This process's program path points at the folder the Host runs in, which the group calls
        // made here use.
        SetExePathForTesting(pf.path());
    }
    void TearDown() override
    {
        // A Host a case left running is killed before the folders are removed.
        if (host.state() != QProcess::NotRunning) {
            host.kill();
            host.waitForFinished(mt::test::scaledMs(5000));
        }
        SetDraftFiling({});
        mt::db::closeAllPooled();
        SetExePathForTesting(QString());
    }

    // A group as the group window leaves it once handed on: the master copy, the rows,
    // one filed mail per recipient, the mark.
    qint64 generateGroup(const QList<MailGroupAdds> &recipients = {row(QStringLiteral("甲"), QStringLiteral("r1@example.test")),
                                                                   row(QStringLiteral("空"), QString()),
                                                                   row(QStringLiteral("乙"), QStringLiteral("r2@example.test"))})
    {
        // The core is local and the hook captures it by reference. The hook is unset at the end of
        // this function before the core goes out of scope; the checks on the way are EXPECTs, so
        // that line is always reached.
        mt::filing::UnwrapCore core{mt::filing::HostCalls{}};
        SetDraftFiling([&core](const QString &path, Mailrecv &rec, QString &id, const QString &sDate, const QString &uid,
                               const QString &fGuid) { return core.UnwrapDec(QString(), path, rec, id, sDate, uid, fGuid); });
        ComposedMail mail;
        mail.tag = 300;
        mail.senderId = 1;
        mail.fromCaption = QStringLiteral("me@pop.example");
        mail.subject = QStringLiteral("通知 [%ToName%]");
        mail.html = QStringLiteral("<html><body><p>您好 [%ToName%]</p></body></html>");
        DraftState state;
        // "-1" asks for a new master copy. After saving, dataMGuid holds its id, which becomes the
        // group's send id.
        state.dataMGuid = QStringLiteral("-1");
        const SaveResult saved = SaveComposedMail(mail, state, true, {});
        EXPECT_EQ(saved.kind, SaveResult::Saved) << saved.error.toStdString();
        const qint64 id = state.dataMGuid.toLongLong();
        SaveGroupLinks(id, recipients);
        // Rows with an address are the ones that get a mail. The default list has three rows, two
        // of them addressed.
        const int addressed = int(std::count_if(recipients.begin(), recipients.end(),
                                                [](const MailGroupAdds &a) { return !a.LinkerMail.isEmpty(); }));
        GroupMaster m;
        m.sendId = id;
        m.senderId = 1;
        m.fromCaption = mail.fromCaption;
        m.subject = mail.subject;
        m.html = mail.html;
        EXPECT_EQ(SaveMailFile(m), addressed);
        EXPECT_EQ(SaveGroupMailFileToDB(id, 1), addressed);
        SetDraftFiling({});
        // The mark is what lets a starting Host resume the group.
        MarkGroupPending(id);
        return id;
    }

    // One character per row in gkey order: 0 unsent, 2 under way, 1 sent. "101" means the first
    // and third rows are sent and the blank middle row never is.
    QString sentRows() { return db.scalar(QStringLiteral("SELECT string_agg(sendok::text, '' ORDER BY gkey) FROM groupsendlink")); }
    QString log() const
    {
        // The Host writes one log file per month, named yyyyMM.log in the folder's log directory.
        return QString::fromUtf8(mt::test::readFile(pf.path() + "log/" + QDate::currentDate().toString("yyyyMM") + ".log"));
    }
    // The next start sends what is left and nothing twice: one copy per recipient in all.
    void expectTheNextStartSendsOnlyTheRest(qint64 id)
    {
        // Waits for both addressed rows to be sent and for the mark to go, then checks that the
        // peer got exactly two mails, one per recipient, in row order.
        host.setArguments({QStringLiteral("--no-decoder")});
        host.start();
        ASSERT_TRUE(host.waitForStarted(mt::test::scaledMs(10000)));
        ASSERT_TRUE(mt::test::qWaitFor([&] { return sentRows() == QLatin1String("101"); }, 60000)) << sentRows().toStdString();
        // The mark goes at the end of the pass: a wrongly repeated row would have come by then.
        ASSERT_TRUE(mt::test::qWaitFor([&] { return !IsGroupPending(id); }, 60000)) << "done: the next start has nothing to resume";
        host.kill();
        host.waitForFinished(mt::test::scaledMs(10000));
        const QList<SmtpPeer::Message> got = peer->messages();
        ASSERT_EQ(got.size(), 2);
        EXPECT_EQ(got[0].rcptTos, QStringList{QStringLiteral("r1@example.test")});
        EXPECT_EQ(got[1].rcptTos, QStringList{QStringLiteral("r2@example.test")});
    }
};

} // namespace

TEST_F(Resume, KilledAfterTheFirstRecipientTheNextStartSendsOnlyTheRest)
{
    const qint64 id = generateGroup();
    ASSERT_GT(id, 0);
    // Generation fills the rows but sends nothing: all three sent marks are 0.
    ASSERT_EQ(sentRows(), QStringLiteral("000"));

    host.start();
    ASSERT_TRUE(host.waitForStarted(mt::test::scaledMs(10000)));
    // The first recipient accepted and marked; the pause before the second is running.
    ASSERT_TRUE(mt::test::qWaitFor([&] { return sentRows() == QLatin1String("100"); }, 60000)) << sentRows().toStdString();
    host.kill();
    ASSERT_TRUE(host.waitForFinished(mt::test::scaledMs(10000)));
    // The kill came after the first acceptance and during the pause, so only one mail went out.
    ASSERT_EQ(peer->messages().size(), 1);
    EXPECT_TRUE(IsGroupPending(id)) << "the unfinished group stays marked";

    host.start();
    ASSERT_TRUE(host.waitForStarted(mt::test::scaledMs(10000)));
    // The second start sends only the third row; the first row, already 1, is not sent again.
    ASSERT_TRUE(mt::test::qWaitFor([&] { return sentRows() == QLatin1String("101"); }, 60000)) << sentRows().toStdString();
    // The mark goes at the end of the pass: a wrongly repeated first row would have come by then.
    ASSERT_TRUE(mt::test::qWaitFor([&] { return !IsGroupPending(id); }, 60000)) << "done: the next start has nothing to resume";
    host.kill();
    host.waitForFinished(mt::test::scaledMs(10000));

    const QList<SmtpPeer::Message> got = peer->messages();
    ASSERT_EQ(got.size(), 2);
    EXPECT_EQ(got[0].rcptTos, QStringList{QStringLiteral("r1@example.test")});
    EXPECT_EQ(got[1].rcptTos, QStringList{QStringLiteral("r2@example.test")});

    // A third start has nothing to resume and sends nothing: its state, written once the
    // start has handed on what it resumes, comes with no new message.
    EXPECT_TRUE(ResumableGroupSends().isEmpty());
    const QString state = pf.path() + QStringLiteral("state.json");
    // The state file is written once this start has handed on what it resumes. Its appearance is
    // the point where a wrongly resumed group would already have sent.
    host.setArguments({QStringLiteral("--no-decoder"), QStringLiteral("--state-file"), state});
    host.start();
    ASSERT_TRUE(host.waitForStarted(mt::test::scaledMs(10000)));
    ASSERT_TRUE(mt::test::qWaitFor([&] { return QFile::exists(state); }, 60000));
    host.kill();
    host.waitForFinished(mt::test::scaledMs(10000));
    EXPECT_EQ(peer->messages().size(), 2);
}

TEST_F(Resume, ClosedNormallyDuringThePauseTheGroupStaysMarkedAndTheNextStartSendsTheRest)
{
    const qint64 id = generateGroup();
    ASSERT_GT(id, 0);
    const QString control = pf.path() + QStringLiteral("control.txt");
    // The control file exists, empty, before the Host starts watching it.
    ASSERT_TRUE(mt::test::writeFile(control, QByteArray()));
    host.setArguments({QStringLiteral("--no-decoder"), QStringLiteral("--control-file"), control});
    host.start();
    ASSERT_TRUE(host.waitForStarted(mt::test::scaledMs(10000)));
    ASSERT_TRUE(mt::test::qWaitFor([&] { return sentRows() == QLatin1String("100"); }, 60000)) << sentRows().toStdString();
    // The user closes the program while the group waits before its second recipient.
    ASSERT_TRUE(mt::test::writeFile(control, "close\n"));
    ASSERT_TRUE(host.waitForFinished(mt::test::scaledMs(20000))) << "closing the main window ends the program";
    EXPECT_EQ(host.exitCode(), 0);
    EXPECT_EQ(peer->messages().size(), 1);
    EXPECT_TRUE(IsGroupPending(id)) << "an ordinary end leaves the unfinished group marked";
    expectTheNextStartSendsOnlyTheRest(id);
}

TEST_F(Resume, RowAcceptedButRefusedItsSentMarkIsNotSentAgainAfterARestart)
{
    const qint64 id = generateGroup();
    ASSERT_GT(id, 0);
    // The first generated row, which the trigger below singles out.
    const QString first = db.scalar(QStringLiteral("SELECT min(gkey) FROM groupsendlink WHERE mailid > 0"));
    // The database refuses the first recipient's sent mark (after the server took it).
    db.exec(QStringLiteral("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS "
                           "$$ BEGIN RAISE EXCEPTION 'disk full'; END $$"));
    // The trigger fires only when that row is set to sent (1). Its earlier update to under way (2)
    // passes, so the row is left at 2.
    db.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON groupsendlink FOR EACH ROW "
                           "WHEN (OLD.gkey = %1 AND NEW.sendok = 1) EXECUTE FUNCTION refuse()").arg(first));
    host.start();
    ASSERT_TRUE(host.waitForStarted(mt::test::scaledMs(10000)));
    // The log line shows that sending the group hit the refused mark.
    ASSERT_TRUE(mt::test::qWaitFor([&] { return log().contains(QStringLiteral("TFCourier.SendMail Group --")); }, 60000))
        << log().toStdString();
    host.kill();
    ASSERT_TRUE(host.waitForFinished(mt::test::scaledMs(10000)));
    ASSERT_EQ(peer->messages().size(), 1);
    // The accepted row stays under way (2), and the rest is untouched.
    EXPECT_EQ(sentRows(), QStringLiteral("200")) << "still marked as under way";
    EXPECT_TRUE(IsGroupPending(id));

    db.exec(QStringLiteral("DROP TRIGGER refuse ON groupsendlink"));
    // The row left under way is not sent again. The next start records it as sent and sends only
    // the third row.
    expectTheNextStartSendsOnlyTheRest(id);
    const QString firstMail = db.scalar(QStringLiteral("SELECT mailid FROM groupsendlink WHERE gkey = %1").arg(first));
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT \"MStatus\" FROM vmaction WHERE \"MailID\" = %1").arg(firstMail)),
              QStringLiteral("20"))
        << "the accepted row is filed as sent on the next start";
}

namespace {

// n recipients, "<tag>-01@example.test" on.
QList<MailGroupAdds> recipients(const QString &tag, int n)
{
    QList<MailGroupAdds> out;
    for (int i = 1; i <= n; ++i)
        out << row(QStringLiteral("收件人%1").arg(i), QStringLiteral("%1-%2@example.test").arg(tag).arg(i, 2, 10, QLatin1Char('0')));
    return out;
}

// How often the peer got each recipient whose address starts with tag.
QMap<QString, int> copiesFor(const SmtpPeer &peer, const QString &tag)
{
    // Only addresses starting with the tag and a dash are counted, so groups of earlier cases sent
    // to the same peer stay apart.
    QMap<QString, int> out;
    for (const SmtpPeer::Message &m : peer.messages())
        for (const QString &to : m.rcptTos)
            if (to.startsWith(tag + QLatin1Char('-')))
                ++out[to];
    return out;
}

QMap<QString, int> oncePerRecipient(const QString &tag, int n)
{
    QMap<QString, int> out;
    for (const MailGroupAdds &a : recipients(tag, n))
        out[a.LinkerMail] = 1;
    return out;
}

bool stoppedBySignal(qint64 pid)
{
    // In /proc/<pid>/stat the state letter follows the ") " that ends the command name. The last
    // ')' is searched because the name itself may contain one, and "T" means stopped.
    const QByteArray stat = mt::test::readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    return stat.mid(stat.lastIndexOf(')') + 2, 1) == "T";
}

} // namespace

TEST_F(Resume, ASecondHostOnTheFolderHandsOverAndExitsAndTheGroupGoesOutOnce)
{
    const qint64 id = generateGroup(recipients(QStringLiteral("two-hosts"), 10));
    ASSERT_GT(id, 0);
    mt::test::HostRun first(pf);
    ASSERT_TRUE(first.start({QStringLiteral("--no-decoder")}));
    // The first Host is up once its state names a channel.
    ASSERT_TRUE(first.waitState([](const QJsonObject &s) { return !s.value("channel").toString().isEmpty(); }, 60000))
        << first.dump();

    // A second start with the same session reaches the running window; one from another
    // session cannot, and says so. Neither loads a module, resumes the group or receives.
    struct Case
    {
        const char *name;
        bool sameSession;
        int exitCode;
        const char *says;
    };
    // A start in the same session reaches the first Host and exits with 0. A start in another
    // session exits with 1. Each must say so on its error output.
    const Case cases[] = {{"brought to the front", true, 0, "已切换到正在运行的窗口"},
                          {"cannot reach it", false, 1, "程序已在运行"}};
    int raised = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Sharing the first Host's runtime folder puts the second start in the same session; an
        // empty folder puts it in another.
        mt::test::HostRun second(pf, c.sameSession ? first.runtimeDir() : QString());
        QProcess &p = second.process();
        p.setProcessChannelMode(QProcess::SeparateChannels);
        // Asking to receive all mail shows that even an explicit request makes the second start do
        // nothing but hand over or refuse.
        p.setArguments({QStringLiteral("--no-decoder"), QStringLiteral("--receive"), QStringLiteral("all")});
        p.start();
        ASSERT_TRUE(p.waitForFinished(mt::test::scaledMs(30000))) << "the second Host must not stay";
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), c.exitCode);
        EXPECT_TRUE(QString::fromUtf8(p.readAllStandardError()).contains(QString::fromUtf8(c.says)));
        if (c.sameSession)
            ++raised;
        // raisedByOtherStart counts only the same-session starts: it reaches 1 after the first
        // case and stays at 1 after the second.
        ASSERT_TRUE(first.waitState([&](const QJsonObject &s) { return s.value("raisedByOtherStart").toInt() == raised; }, 10000))
            << first.dump();
    }

    // Registering modules is no second Host: it runs beside the first and is never blocked.
    mt::test::HostRun admin(pf, first.runtimeDir());
    // Installing modules with the first Host's runtime folder must succeed while that Host runs.
    EXPECT_TRUE(admin.install());

    ASSERT_TRUE(mt::test::qWaitFor([&] { return !IsGroupPending(id); }, 120000)) << sentRows().toStdString();
    // All ten rows end up sent, and each address got exactly one copy, though two more starts came
    // while the group was sending.
    EXPECT_EQ(sentRows(), QString(10, QLatin1Char('1')));
    EXPECT_EQ(copiesFor(*peer, QStringLiteral("two-hosts")), oncePerRecipient(QStringLiteral("two-hosts"), 10));
    EXPECT_EQ(first.process().state(), QProcess::Running) << "the first Host stays";

    // Killed, the Host leaves its lock file behind; the next start takes it over.
    const QString lock = pf.file(QStringLiteral("host_tarvovelmora.lock"));
    first.process().kill();
    ASSERT_TRUE(first.process().waitForFinished(mt::test::scaledMs(10000)));
    ASSERT_TRUE(QFileInfo::exists(lock));
    mt::test::HostRun next(pf, first.runtimeDir());
    // The next start loads its modules and quits, and must still take over the channel of the
    // killed Host.
    ASSERT_TRUE(next.start({QStringLiteral("--no-decoder"), QStringLiteral("--quit-after-load")}));
    ASSERT_TRUE(next.process().waitForFinished(mt::test::scaledMs(60000)));
    EXPECT_EQ(next.process().exitCode(), 0);
    ASSERT_TRUE(next.waitState([](const QJsonObject &s) { return !s.value("modules").toArray().isEmpty(); }, 1000))
        << next.dump();
    EXPECT_FALSE(next.last().value("channel").toString().isEmpty()) << "the dead Host's channel is taken over too";
}

TEST_F(Resume, TwoProgramsResumingOneGroupSendEachRowOnce)
{
    // The first holds the group (stopped right after claiming it) while the second starts,
    // then goes on; or is killed there, its claim ending with it; or both start at once.
    enum Start { Held, Killed, Together };
    struct Case
    {
        const char *tag;
        Start start;
    };
    // The three cases share the peer and the database. Each counts its copies by its own tag, and
    // right(10) reads the last ten rows by gkey as the current case's group.
    const Case cases[] = {{"held", Held}, {"killed", Killed}, {"together", Together}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tag);
        const QString tag = QString::fromLatin1(c.tag);
        const qint64 id = generateGroup(recipients(tag, 10));
        ASSERT_GT(id, 0);
        QProcess a, b;
        for (QProcess *p : {&a, &b}) {
            p->setProcessChannelMode(QProcess::MergedChannels);
            // The group_send tool sends one group, given the program folder and the group's id.
            p->setProgram(ProgramFolder::toolPath(QStringLiteral("group_send")));
            p->setArguments({pf.path(), QString::number(id)});
        }
        if (c.start == Together) {
            a.start();
            b.start();
        } else {
            // The first sender stops itself right after claiming the group. The wait ends when its
            // process is stopped or has exited, and only the stopped state counts as success.
            a.setArguments({pf.path(), QString::number(id), QStringLiteral("--stop-after-claim")});
            a.start();
            ASSERT_TRUE(a.waitForStarted(mt::test::scaledMs(5000)));
            ASSERT_TRUE(mt::test::qWaitFor([&] { return stoppedBySignal(a.processId()) || a.state() == QProcess::NotRunning; }, 30000));
            ASSERT_EQ(a.state(), QProcess::Running) << a.readAll().toStdString();
        }
        if (c.start == Held) {
            // With the group held, the second sender gives up at once, reports that another
            // program is sending it, and sends nothing.
            b.start();
            ASSERT_TRUE(b.waitForFinished(mt::test::scaledMs(60000))) << "a held group is not waited for";
            const QString said = QString::fromUtf8(b.readAll());
            EXPECT_TRUE(said.endsWith(QStringLiteral("stopped\n"))) << said.toStdString();
            EXPECT_TRUE(said.contains(QStringLiteral("另一个程序正在发送这个群发邮件"))) << said.toStdString();
            EXPECT_TRUE(log().contains(QStringLiteral("another program is sending this group")));
            EXPECT_TRUE(copiesFor(*peer, tag).isEmpty()) << "the second sent nothing";
            EXPECT_TRUE(IsGroupPending(id)) << "and left the group to its holder";
            ::kill(pid_t(a.processId()), SIGCONT);
        }
        if (c.start == Killed) {
            a.kill();
            ASSERT_TRUE(a.waitForFinished(mt::test::scaledMs(10000)));
            // The server ends the dead program's session, and its claim with it.
            ASSERT_TRUE(mt::test::qWaitFor([&] { return db.scalar("SELECT count(*) FROM pg_locks l JOIN pg_database d ON d.oid = l.database "
                                                           "WHERE l.locktype = 'advisory' AND d.datname = current_database()") == "0"; },
                                        30000));
            b.start();
        }
        for (QProcess *p : {&a, &b})
            ASSERT_TRUE(p->state() == QProcess::NotRunning || p->waitForFinished(mt::test::scaledMs(120000)));
        const QString saidA = QString::fromUtf8(a.readAll()), saidB = QString::fromUtf8(b.readAll());
        // At least one of the two reports the whole group sent. In the together case either may be
        // the one that got the claim.
        EXPECT_TRUE(saidA.endsWith(QStringLiteral("sent\n")) || saidB.endsWith(QStringLiteral("sent\n")))
            << saidA.toStdString() << saidB.toStdString();
        EXPECT_EQ(copiesFor(*peer, tag), oncePerRecipient(tag, 10));
        EXPECT_EQ(sentRows().right(10), QString(10, QLatin1Char('1')));
        EXPECT_FALSE(IsGroupPending(id));
    }
}

TEST_F(Resume, ARowTheDatabaseHasAsSentIsNotSentAgainThoughThePendingFileLacksIt)
{
    const qint64 id = generateGroup();
    ASSERT_GT(id, 0);
    // The first recipient's row was marked sent (the mark that follows the server's
    // acceptance), but the pending file never heard of it.
    db.exec(QStringLiteral("UPDATE groupsendlink SET sendok = 1 WHERE gkey = (SELECT min(gkey) FROM groupsendlink WHERE mailid > 0)"));
    ASSERT_EQ(sentRows(), QStringLiteral("100"));
    ASSERT_TRUE(GroupRowsSent(id).isEmpty());

    host.start();
    ASSERT_TRUE(host.waitForStarted(mt::test::scaledMs(10000)));
    ASSERT_TRUE(mt::test::qWaitFor([&] { return !IsGroupPending(id); }, 60000)) << sentRows().toStdString();
    host.kill();
    host.waitForFinished(mt::test::scaledMs(10000));
    const QList<SmtpPeer::Message> got = peer->messages();
    // The row the database has as sent is skipped; only the third row's mail goes out.
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0].rcptTos, QStringList{QStringLiteral("r2@example.test")});
    EXPECT_EQ(sentRows(), QStringLiteral("101"));
}

TEST_F(Resume, AClaimCutWhileTheServerHoldsARowLeavesThatRowToItsSenderAndTheTakeoverSendsOnlyTheRest)
{
    // The server holds its answer to the first row's final dot; meanwhile the first
    // sender's claim ends with its connection and a second sender takes the group over.
    SmtpPeer::Options o = mt::test::LoginPeerOptions();
    // The peer holds its answer to the first message's data, so the first sender waits on that row
    // while the claim is cut.
    o.holdFirstData = true;
    peer = std::make_unique<SmtpPeer>(o);
    ASSERT_TRUE(peer->ok()) << peer->error().toStdString();
    mt::test::SendThroughPeer(db, *peer, QStringLiteral("s3cret pw"));
    // The account's Timeout value is raised before the group is generated and sent.
    db.exec(QStringLiteral("UPDATE emailuser SET \"Timeout\" = 300 WHERE \"Userid\" = 1"));
    const QString tag = QStringLiteral("cut");
    const qint64 id = generateGroup(recipients(tag, 4));
    ASSERT_GT(id, 0);
    const QString firstRow = db.scalar(QStringLiteral("SELECT min(gkey) FROM groupsendlink"));
    QProcess a, b;
    for (QProcess *p : {&a, &b}) {
        p->setProcessChannelMode(QProcess::MergedChannels);
        p->setProgram(ProgramFolder::toolPath(QStringLiteral("group_send")));
        p->setArguments({pf.path(), QString::number(id)});
    }
    a.start();
    // The first sender is waiting on the held answer, and it must still be running then.
    ASSERT_TRUE(QTest::qWaitFor([&] { return peer->holding() || a.state() == QProcess::NotRunning; }, mt::test::scaledMs(60000)));
    ASSERT_EQ(a.state(), QProcess::Running) << a.readAll().toStdString();
    // The first row is marked under way (2) before its data is sent.
    EXPECT_EQ(sentRows(), QStringLiteral("2000")) << "under way, in the database before the data went out";
    const QString claimSessions = QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE application_name = "
                                                 "'MailTarvo claims' AND datname = current_database()");
    ASSERT_EQ(db.scalar(claimSessions), QStringLiteral("1"));
    // Ending the claim's session releases the group to the next sender while the first sender
    // still waits on the server.
    db.exec(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = "
                           "'MailTarvo claims' AND datname = current_database()"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return db.scalar(claimSessions) == QLatin1String("0"); }, mt::test::scaledMs(10000)));

    // The second sender cannot know whether the first row went out. It reports that row as
    // uncertain, leaves it at 2, and sends the other three.
    b.start();
    ASSERT_TRUE(b.waitForFinished(mt::test::scaledMs(120000)));
    const QString saidB = QString::fromUtf8(b.readAll());
    const QString uncertain = QStringLiteral("第(1)行 cut-01@example.test 的邮件发送结果不明，请在已发送邮件中核对，必要时手动重新发送");
    EXPECT_TRUE(saidB.contains(QStringLiteral("群发邮件|") + uncertain + QLatin1Char('\n'))) << saidB.toStdString();
    EXPECT_TRUE(saidB.endsWith(QStringLiteral("failed: ") + uncertain + QLatin1Char('\n'))) << saidB.toStdString();
    EXPECT_TRUE(log().contains(QStringLiteral("row %1 (cut-01@example.test) was under way in another sender").arg(firstRow)));
    EXPECT_EQ(sentRows(), QStringLiteral("2111")) << "the uncertain row stays marked";

    // Released, the first sender sees its row accepted and marks it sent. It then stops because
    // its claim is gone, so every address got exactly one copy, four mails in all.
    ASSERT_TRUE(peer->releaseHeld());
    ASSERT_TRUE(a.waitForFinished(mt::test::scaledMs(120000)));
    const QString saidA = QString::fromUtf8(a.readAll());
    const QString stopped = QStringLiteral("与数据库的连接中断，这个群发邮件在这里停止发送，其余的邮件由接手的程序或下次启动继续发送");
    EXPECT_TRUE(saidA.contains(QStringLiteral("群发邮件|") + stopped + QLatin1Char('\n'))) << saidA.toStdString();
    EXPECT_TRUE(saidA.endsWith(QStringLiteral("failed: ") + stopped + QLatin1Char('\n'))) << saidA.toStdString();
    EXPECT_FALSE(saidA.contains(QStringLiteral("发送错误"))) << "the accepted row is no failure";
    EXPECT_TRUE(log().contains(QStringLiteral("the claim on the group was lost; stopped before row")));
    EXPECT_EQ(sentRows(), QStringLiteral("1111")) << "the row its sender saw accepted is marked sent by it";
    EXPECT_EQ(copiesFor(*peer, tag), oncePerRecipient(tag, 4));
    EXPECT_EQ(peer->messages().size(), 4);
}

TEST_F(Resume, AClaimUnlockedWhileItsConnectionStaysOpenStopsTheSendBeforeTheNextRow)
{
    // The claim goes while its session lives on: the first row's under-way mark, made on
    // the claim's own connection, also unlocks it there.
    db.exec(QStringLiteral("CREATE FUNCTION drop_group_claim() RETURNS trigger LANGUAGE plpgsql AS "
                           "$$ BEGIN PERFORM pg_advisory_unlock_all(); RETURN NEW; END $$; "
                           "CREATE TRIGGER drop_group_claim BEFORE UPDATE ON groupsendlink FOR EACH ROW "
                           "WHEN (NEW.sendok = 2) EXECUTE FUNCTION drop_group_claim()"));
    const QString tag = QStringLiteral("unlocked");
    const qint64 id = generateGroup(recipients(tag, 3));
    ASSERT_GT(id, 0);
    QProcess a;
    a.setProcessChannelMode(QProcess::MergedChannels);
    a.setProgram(ProgramFolder::toolPath(QStringLiteral("group_send")));
    a.setArguments({pf.path(), QString::number(id)});
    a.start();
    ASSERT_TRUE(a.waitForFinished(mt::test::scaledMs(120000)));
    const QString said = QString::fromUtf8(a.readAll());
    const QString stopped = QStringLiteral("与数据库的连接中断，这个群发邮件在这里停止发送，其余的邮件由接手的程序或下次启动继续发送");
    EXPECT_TRUE(said.endsWith(QStringLiteral("failed: ") + stopped + QLatin1Char('\n'))) << said.toStdString();
    EXPECT_TRUE(log().contains(QStringLiteral("the claim on the group was lost; stopped before row")));
    // The first row is still sent and marked. The sender then notices the lost claim before row
    // two and stops, leaving the remaining rows at 0.
    EXPECT_EQ(sentRows(), QStringLiteral("100")) << "the rest waits for a sender holding the group";
    EXPECT_EQ(copiesFor(*peer, tag), (QMap<QString, int>{{tag + QStringLiteral("-01@example.test"), 1}}));
}
