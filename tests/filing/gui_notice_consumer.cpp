// The notice consumer of the Unwrap form: node files written by the real decoder program
// reach the placeholder workspace in name order and once each, files that are not complete
// wait, the Receive.ini flags are taken under the cross-process lock, and only one node job
// runs at a time. The program folders have capitals and blanks in their paths.
#include "tests/support/TestFiles.h"
#include "tests/filing/FilingHost.h"

#include "Public/reception/DecoderNotices.h"
#include "Public/reception/ReceptionFiles.h"
#include "platform/win/System.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"
#include "platform/win/IniFile.h"
#include "platform/win/WorkerPool.h"
#include "tests/support/ProgramFolder.h"
#include "tests/support/TestDb.h"

#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QTimer>
#include <atomic>

using namespace filingtest;
using mt::test::ProgramFolder;

namespace {

QByteArray node(const QString &mailId)
{
    return QStringLiteral("{\"MailID\":\"%1\",\"Subject\":\"\\u901a\\u77e5 %1\",\"RecpopID\":\"1\",\"dirid\":\"-5\","
                          "\"issave\":\"0\"}\r\n")
        .arg(mailId)
        .toLatin1();
}

// Address-list service standing in for the one the tools module will offer.
QMutex g_addListLock;
// Every call the recording address-list service receives, tagged with the thread it ran on. It is
// guarded by g_addListLock because the calls can come from pool threads while the test reads them.
QStringList g_addListCalls;

// Gives the address-list interface to the form under test through the factory registered in
// ReceiveIniFlags. It only records calls, so the test can check both the order of calls and the
// thread each one ran on.
class TRecordingAddList : public QObject, public IMailInputAddList
{
    Q_OBJECT
    Q_INTERFACES(IMailInputAddList)
public:
    void SetMailInputAddList(int Flag) override { note(QStringLiteral("SetMailInputAddList(%1)").arg(Flag)); }
    void GetMailLinkList() override { note(QStringLiteral("GetMailLinkList()")); }
    void GetMailAllNew() override { note(QStringLiteral("GetMailAllNew()")); }

private:
    static void note(const QString &call)
    {
        // Compares the calling thread with the application's thread. The rebuild cases expect "
        // worker", so a call made on the GUI thread would fail them.
        const bool main = QThread::currentThread() == QCoreApplication::instance()->thread();
        QMutexLocker l(&g_addListLock);
        g_addListCalls << call + (main ? QStringLiteral(" main") : QStringLiteral(" worker"));
    }
};

// Returns a copy taken under the lock, so a comparison never sees a list that a worker is still
// appending to.
QStringList addListCalls()
{
    QMutexLocker l(&g_addListLock);
    return g_addListCalls;
}

struct NoticeConsumerTest : ::testing::Test
{
    QTemporaryDir tmp;
    QString prog;
    QObject *unwrap = nullptr;

    void SetUp() override
    {
        // Keeps the trailing slash because recJson() and the other paths are built by plain
        // concatenation onto prog.
        prog = tmp.path() + QStringLiteral("/Tarvo Files/MailTarvo/Bin/");
        QDir().mkpath(prog);
        // Points the code under test at this temporary program folder. TearDown clears it again so
        // later tests do not inherit a deleted folder.
        SetExePathForTesting(prog);
        OpenPeers();
    }
    void TearDown() override
    {
        CloseAll();
        SetExePathForTesting(QString());
    }
    void openUnwrap()
    {
        unwrap = Open(QStringLiteral("unwrap"));
        ASSERT_TRUE(CoreOf(unwrap));
    }
    QString recJson() const { return prog + QStringLiteral("Temp/RecJson/"); }
    QString flag(const char *key) const
    {
        // The "<missing>" default lets a check tell an absent key apart from one that was emptied.
        // The tests expect "" after a flag is taken.
        return mt::IniFile(recJson() + "Receive.ini").readString(QStringLiteral("REC"), QString::fromLatin1(key), "<missing>");
    }
    QStringList nodeIds() const
    {
        QStringList ids;
        // Keeps the order of Nodes(), so the equality checks on these ids also check the delivery
        // order.
        for (const QString &n : Nodes())
            ids << NodeValue(n, "MailID");
        return ids;
    }
};

} // namespace

TEST_F(NoticeConsumerTest, NodeFilesGoInNameOrderOnceEachAndIncompleteFilesWait)
{
    // Names as the writer makes them (upper-case hex), one in a subfolder, one written by
    // the real writer last; a file under its temporary name and one not complete yet.
    mt::test::writeFile(recJson() + "20261213100000002-ABCD-00000000000B.json", node("2"));
    // Its name sorts first even though it sits in a subfolder, so the expected order 1,2,3 shows
    // that names are compared across folders.
    mt::test::writeFile(recJson() + "Sub Folder/20261213100000001-ABCD-00000000000A.json", node("1"));
    // The upper-case extension must still be picked up.
    mt::test::writeFile(recJson() + "20261213100000003-ABCD-00000000000C.JSON", node("3"));
    const QString partial = recJson() + "20261213100000004-ABCD-00000000000D.json";
    // Truncated JSON: the file exists but cannot be parsed yet, so it must stay where it is until
    // it is complete.
    mt::test::writeFile(partial, QByteArray("{\"MailID\":\"4\",\"Subj"));
    // Dot-prefixed .part name: the temporary name a writer uses before renaming the file.
    const QString hidden = recJson() + ".20261213100000005-ABCD-00000000000E_j.1a2b.part";
    mt::test::writeFile(hidden, node("5"));
    openUnwrap();

    ASSERT_TRUE(WaitFor([&] { return nodeIds().size() == 3; }, 5000)) << nodeIds().join(',').toStdString();
    EXPECT_EQ(nodeIds(), (QStringList{"1", "2", "3"}));
    EXPECT_EQ(NodeValue(Nodes().at(0), "Subject"), QStringLiteral("通知 1"));
    // Keeps the event loop running past further polls, so any second hand-over of the same files
    // would show in the count below.
    Pump(2200);
    EXPECT_EQ(nodeIds().size(), 3) << "handed once each";
    EXPECT_TRUE(QFile::exists(partial)) << "a node that cannot be parsed yet stays";
    EXPECT_TRUE(QFile::exists(hidden)) << "a file under its temporary name is never read";
    // A file that was handed over is removed, including one in a subfolder.
    EXPECT_FALSE(QFile::exists(recJson() + "Sub Folder/20261213100000001-ABCD-00000000000A.json"));

    mt::test::writeFile(partial, node("4"));
    // Writes node 6 through the real writer, which returns the final path of the file it created.
    const QString written = mt::notices::NewMailToNode(node("6").trimmed());
    ASSERT_FALSE(written.isEmpty());
    ASSERT_TRUE(WaitFor([&] { return nodeIds().size() == 5; }, 5000));
    EXPECT_EQ(nodeIds(), (QStringList{"1", "2", "3", "4", "6"}));
    EXPECT_FALSE(QFile::exists(partial));
    EXPECT_FALSE(QFile::exists(written));
    // Recounts() stays 0 because node files alone must never raise a tree recount.
    EXPECT_EQ(Recounts(), 0) << "nodes alone recount nothing";
}

TEST_F(NoticeConsumerTest, OnlyOneNodeJobAtATime)
{
    openUnwrap();
    auto *core = CoreOf(unwrap);
    // Every pool thread busy: node jobs can only queue.
    std::atomic<bool> release{false};
    // Fills every pool thread with a job that spins until release is set, so any node job posted
    // now can only wait in the queue.
    const int threads = mt::WorkerPool::instance().maxThreads();
    for (int i = 0; i < threads; ++i)
        mt::WorkerPool::instance().post([&release] {
            while (!release)
                QThread::msleep(5);
        });
    // Clears release and waits for the pool to go idle even if an ASSERT returns early. Declared
    // after release, it is destroyed first, so the flag it refers to is still alive.
    struct Release
    {
        std::atomic<bool> &r;
        ~Release()
        {
            r = true;
            mt::WorkerPool::instance().waitIdle(nullptr, 10000);
        }
    } guard{release};

    for (int i = 1; i <= 3; ++i)
        mt::test::writeFile(recJson() + QStringLiteral("2026121310000000%1-ABCD-00000000000%1.json").arg(i), node(QString::number(i)));
    // Five checks while the first node job is still queued. Only one job may be pending at a time.
    for (int i = 0; i < 5; ++i)
        core->ChkNodeMessage();
    Pump(1500); // the poll keeps ticking meanwhile
    // While a job is queued, CountNode() reads -1, ChkNodeOK() is true and nothing has been
    // delivered.
    EXPECT_EQ(core->CountNode(), -1);
    EXPECT_TRUE(core->ChkNodeOK());
    EXPECT_TRUE(nodeIds().isEmpty());

    release = true;
    ASSERT_TRUE(WaitFor([&] { return nodeIds().size() == 3; }, 5000));
    Pump(1500);
    EXPECT_EQ(nodeIds(), (QStringList{"1", "2", "3"}));
    // After the single job has delivered all three files, the pending state clears.
    EXPECT_EQ(core->CountNode(), 0);
    EXPECT_FALSE(core->ChkNodeOK());
}

TEST_F(NoticeConsumerTest, ReceiveIniFlags)
{
    // Static, so the factory is registered only once even if the test runs repeatedly in the same
    // process.
    static TIntfFactory addListFactory(QString::fromLatin1(IMailInputAddList_iid), [] { return new TRecordingAddList; });
    openUnwrap();
    auto *core = CoreOf(unwrap);
    const QString ini = recJson() + "Receive.ini";
    const QString sendMailBin = prog + "Option/SendMail.Bin";
    struct Case
    {
        const char *name;
        QByteArray content; // empty: no file
        bool sendMailBin;
        int recounts;
        QStringList addList;
    };
    // Expected calls when the address lists are rebuilt: both run on a pool thread, in this order.
    const QStringList rebuild{"SetMailInputAddList(0) worker", "GetMailAllNew() worker"};
    const Case cases[] = {
        {"no file", {}, false, 0, {}},
        {"no section REC", "[OTHER]\r\nTREECOUNT=TreeCount\r\n", false, 0, {}},
        {"both empty", "[REC]\r\nADDLIST=\r\nTREECOUNT=\r\n", false, 0, {}},
        {"tree count", "[REC]\r\nTREECOUNT=TreeCount\r\n", false, 1, {}},
        {"address lists without SendMail.Bin", "[REC]\r\nADDLIST=AddList\r\n", false, 0, {}},
        {"address lists with SendMail.Bin", "[rec]\r\naddlist=AddList\r\n", true, 0, rebuild},
        {"both", "[REC]\r\nADDLIST=AddList\r\nTREECOUNT=TreeCount\r\n", true, 1, rebuild},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no Receive.ini and no SendMail.Bin, so one case's files cannot
        // affect the next.
        QFile::remove(ini);
        QFile::remove(sendMailBin);
        OpenPeers();
        { QMutexLocker l(&g_addListLock); g_addListCalls.clear(); }
        if (c.sendMailBin)
            mt::test::writeFile(sendMailBin, "ids");
        if (!c.content.isEmpty())
            mt::test::writeFile(ini, c.content);
        // Gives TimerCheckIni time to tick and act on the file.
        Pump(2500);
        EXPECT_EQ(Recounts(), c.recounts);
        EXPECT_EQ(Recounts("MailBoxClientGrove"), c.recounts);
        EXPECT_EQ(Recounts("ClientGrove"), c.recounts);
        EXPECT_EQ(addListCalls(), c.addList);
        // For each key present under REC, the test expects the value emptied but the key itself
        // left in the file.
        if (c.content.contains("REC") || c.content.contains("rec")) {
            const mt::IniDocument doc = mt::IniFile(ini).load();
            for (const char *k : {"ADDLIST", "TREECOUNT"})
                if (doc.hasKey("REC", k)) {
                    EXPECT_EQ(doc.value("REC", k), "") << k << ": emptied, the key kept";
                }
        }
        // The ini timer must keep running after every case, whatever the file held.
        EXPECT_TRUE(core->TimerCheckIni()->isActive());
        EXPECT_FALSE(core->SendMailAdds());
    }
    // Without its tree forms the recount stops at the first missing one and raises nothing.
    const int i = Host()->GetFormIndex("FolderGrove");
    // Deletes the FolderGrove form, so the recount meets a missing tree form first.
    delete FCurrFrom[size_t(i)].data();
    Open("ClientGrove");
    mt::test::writeFile(ini, "[REC]\r\nTREECOUNT=TreeCount\r\n");
    Pump(2000);
    // The recount stops before ClientGrove, yet TREECOUNT is still emptied, as the next check
    // expects.
    EXPECT_EQ(Recounts("ClientGrove"), 0);
    EXPECT_EQ(flag("TREECOUNT"), "");
}

TEST_F(NoticeConsumerTest, FlagsRaisedByAnotherProcessMeanwhileAreNeverLost)
{
    openUnwrap();
    auto *core = CoreOf(unwrap);
    // A 2 ms interval makes reads and rewrites of Receive.ini overlap with the other process's
    // writes as often as possible.
    core->TimerCheckIni()->setInterval(2); // as many takes as possible while the writer runs
    QProcess writer;
    writer.start(ProgramFolder::toolPath("receive_flag_writer"), {prog, "4000"});
    ASSERT_TRUE(writer.waitForStarted(mt::test::scaledMs(5000)));
    ASSERT_TRUE(WaitFor([&] { return writer.state() == QProcess::NotRunning; }, 20000));
    ASSERT_EQ(writer.exitCode(), 0) << writer.readAllStandardError().toStdString();
    // The writer prints how many times it raised the flag. That number is then matched against the
    // recount count.
    const int raised = QString::fromLatin1(writer.readAllStandardOutput()).trimmed().toInt();
    ASSERT_GT(raised, 10) << "the race needs many raises";
    ASSERT_TRUE(WaitFor([&] { return flag("TREECOUNT").isEmpty(); }, 3000));
    Pump(300);
    // Equality means no raise was lost and no two raises were merged into one recount.
    EXPECT_EQ(Recounts(), raised) << "one recount per raised flag";
    // TEST/RAISED belongs to the writer. It must survive the consumer rewriting the file to empty
    // TREECOUNT.
    EXPECT_EQ(mt::IniFile(recJson() + "Receive.ini").readString("TEST", "RAISED").toInt(), raised)
        << "the writer's own keys survive the reader's rewrites";
}

TEST_F(NoticeConsumerTest, TheDecoderProgramsNodesAndTreeCountFlag)
{
    // Seeds one account row, which the decoder program needs in order to store the mails.
    mt::test::TestDb db;
    db.exec(R"(INSERT INTO emailuser ("Userid", "SortID", "EmailAddr", "Ispop", "IsUse", "Status")
               VALUES (1, 1, 'team@example.com', 1, 0, 0))");
    ProgramFolder pf(QStringLiteral("Tarvo Files/MailTarvo/Bin"));
    pf.install(ProgramFolder::toolPath("standin_host"), "Host");
    SetExePathForTesting(pf.path());
    // Re-points prog at the installed folder so that recJson() and flag() follow it.
    prog = pf.path();

    // A half-written node under the writer's temporary name is already there.
    const QString hidden = recJson() + ".20261213100000000-ABCD-000000000000_j.77.part";
    mt::test::writeFile(hidden, QByteArray("{\"MailID\":\"9"));

    QProcess host, lens;
    // Kills a process that is still running when the scope ends, including after a failed ASSERT,
    // so no child process outlives the test.
    struct Stop
    {
        QProcess &p;
        ~Stop()
        {
            if (p.state() != QProcess::NotRunning) {
                p.kill();
                p.waitForFinished(mt::test::scaledMs(3000));
            }
        }
    } stopHost{host}, stopLens{lens};
    ASSERT_TRUE(pf.startHost(host));

    const int count = 5;
    for (int n = 1; n <= count; ++n) {
        mt::reception::ReceiveJob job;
        job.poptype = "pop";
        job.uid = "1";
        job.fguid = mt::reception::NewFileGuid();
        job.sdate = "123";
        // The raw message lives under the account's storage. The job file written below only
        // refers to it by path.
        job.path = pf.path() + "Storage/1/Mails/123/" + job.fguid;
        job.udlid = QStringLiteral("U%1").arg(n);
        job.udlindex = QString::number(n);
        job.status = "0";
        job.dirid = -5;
        job.uidpath = pf.path() + "Storage/1/Uidl/pop.uid";
        mt::test::writeFile(job.path, QStringLiteral("From: Sender %1 <s%1@example.com>\r\nTo: team@example.com\r\n"
                                           "Subject: notice %1\r\nMessage-ID: <n%1@example.com>\r\n"
                                           "Content-Type: text/plain; charset=utf-8\r\n\r\nbody %1\r\n")
                                .arg(n)
                                .toUtf8());
        const QString in = pf.path() + "Storage/1/In";
        QDir().mkpath(in);
        // Written atomically into the In folder, so the decoder program never picks up a
        // half-written job.
        ASSERT_TRUE(mt::writeFileAtomic(in + "/" + mt::reception::NewJobFileName(), job.toJson()));
    }
    lens.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    lens.start(pf.file("LetterLens"), {"x"});
    ASSERT_TRUE(lens.waitForStarted(mt::test::scaledMs(5000)));
    openUnwrap();

    ASSERT_TRUE(WaitFor([&] { return nodeIds().size() == count; }, 20000)) << nodeIds().join(',').toStdString();
    // The ids the decoder stored, in ascending order. The node ids must match them in both content
    // and order.
    QStringList stored = db.column("SELECT \"MailID\"::text FROM mulid ORDER BY \"MailID\"");
    EXPECT_EQ(nodeIds(), stored) << "in the order written, each once";
    for (const QString &n : Nodes())
        EXPECT_TRUE(NodeValue(n, "Subject").startsWith("notice "));

    // The decoder program raises TREECOUNT about 4 s after its first store; it is taken once.
    ASSERT_TRUE(WaitFor([&] { return Recounts() >= 1; }, 10000));
    EXPECT_EQ(flag("TREECOUNT"), "");
    const int recounts = Recounts();
    Pump(2500);
    // Pumps past more ini checks to show that the emptied flag does not cause another recount.
    EXPECT_EQ(Recounts(), recounts) << "an emptied flag is not acted on again";
    EXPECT_EQ(nodeIds().size(), count);
    EXPECT_TRUE(QFile::exists(hidden));
    // No node files are left pending anywhere under the folder or its subfolders.
    EXPECT_TRUE(mt::notices::PendingNodeFilesWithSubfolders().isEmpty());
}

#include "gui_notice_consumer.moc"
