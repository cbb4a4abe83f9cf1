// Reception with a database server that stops answering (its processes stopped, as a server
// gone from the network): the run ends within the connect time-out and says so, nothing is
// lost, and once the server answers again the next run receives every mail once.
#include "Public/accounts/uDesStr.h"
#include "Public/core/uQvunit.h"
#include "Public/reception/ReceptionController.h"
#include "platform/db/Db.h"
#include "tests/support/Peers.h"
#include "tests/support/ProgramFolder.h"
#include "tests/support/StatusSink.h"
#include "tests/support/TestDb.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TimeScale.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSet>
#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr int kTimeoutSeconds = 2;

// A connect and a probe each wait the time-out; beyond that a loaded machine's delay and a
// run's own work.
int boundMs() { return mt::test::scaledMs(2 * kTimeoutSeconds * 1000 + 20000); }

struct SilentDatabaseReception : ::testing::Test
{
    mt::test::PrivateCluster cluster; // before the database, which lives in it
    std::unique_ptr<mt::test::TestDb> db;
    mt::test::ProgramFolder pf;
    mt::test::HostileServer server{QStringLiteral("imap-box:3")};

    void SetUp() override
    {
        ASSERT_TRUE(cluster.ok()) << "the private PostgreSQL cluster did not start";
        ASSERT_TRUE(server.ok()) << server.error().toStdString();
        db = std::make_unique<mt::test::TestDb>();
        SetExePathForTesting(pf.path());
        // The programs of the folder read it; this process is told the same directly.
        ASSERT_TRUE(mt::test::writeFile(pf.path() + "Option/Mail.ini",
                                        QStringLiteral("[Database]\nConnectTimeout=%1\n").arg(kTimeoutSeconds).toUtf8()));
        mt::db::ConnectionDef def = mt::db::mailConnectionDef();
        for (auto &[k, v] : def.params)
            if (k == QLatin1String("connect_timeout"))
                v = QString::number(kTimeoutSeconds);
        mt::db::setConnectionDef(def);
        db->exec(QStringLiteral(R"(INSERT INTO emailuser ("Userid", "SortID", "EmailAddr", "PassWord", "Ispop",
                   "IsUse", "Status", "Popadd", "Popssl", "popPort", "Imapadd", "Imapssl", "ImapPort", "RecGB", "isTarvo",
                   "Timeout", "PlainAuth") VALUES (5, 5, 'bob@example.test', '%1', 0, 0, 0, '127.0.0.1', 0, %2,
                   '127.0.0.1', 0, %2, 0, 2, 10, 1))")
                     .arg(EncryptStr(QStringLiteral("secret-pw")))
                     .arg(server.port()));
    }
    void TearDown() override
    {
        cluster.wake();
        mt::db::closeAllPooled();
        mt::db::setConnectionDef(mt::db::mailConnectionDef());
        SetExePathForTesting(QString());
    }

    struct Run
    {
        int exitCode = -1;
        qint64 ms = 0;
        QString out, err;
    };
    Run receiveMail()
    {
        QProcess p;
        QElapsedTimer clock;
        clock.start();
        p.start(pf.file(QStringLiteral("ReceiveMail")), {QStringLiteral("5")});
        Run r;
        if (!p.waitForFinished(boundMs())) {
            ADD_FAILURE() << "ReceiveMail still waits after " << clock.elapsed() << " ms";
            p.kill();
            p.waitForFinished();
            ADD_FAILURE() << "ReceiveMail still runs";
        }
        r.ms = clock.elapsed();
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }
    // The UID lines of every folder of the account.
    QStringList uidLines() const
    {
        const QString dir = pf.path() + "Storage/5/Uidl/";
        QStringList out;
        for (const QString &name : QDir(dir).entryList({"*.uid"}, QDir::Files))
            out += QString::fromUtf8(mt::test::readFile(dir + name)).split("\r\n", Qt::SkipEmptyParts);
        return out;
    }
    void expectEveryMailOnce()
    {
        const QStringList uids = uidLines();
        EXPECT_EQ(uids.size(), 3) << uids.join(' ').toStdString();
        EXPECT_EQ(QSet<QString>(uids.begin(), uids.end()).size(), uids.size());
        EXPECT_EQ(QDir(pf.path() + "Storage/5/In").entryList({"*.json"}, QDir::Files).size(), 3);
    }
};

} // namespace

TEST_F(SilentDatabaseReception, ReceiveMailEndsWithinTheTimeOutAndTheNextRunReceivesEverything)
{
    ASSERT_TRUE(cluster.silence(false));
    const int connectionsBefore = server.connectionsTaken();
    const Run silent = receiveMail();
    EXPECT_EQ(silent.exitCode, 1) << silent.out.toStdString() << silent.err.toStdString();
    EXPECT_TRUE(silent.err.contains(QLatin1String("reception failed"))) << silent.err.toStdString();
    EXPECT_EQ(server.connectionsTaken(), connectionsBefore) << "nothing was fetched without a database";
    RecordProperty("receiveMailMs", int(silent.ms));

    ASSERT_TRUE(cluster.wake());
    const Run again = receiveMail();
    EXPECT_EQ(again.exitCode, 0) << again.out.toStdString() << again.err.toStdString();
    EXPECT_TRUE(again.out.contains(QLatin1String("stored 3,"))) << again.out.toStdString();
    expectEveryMailOnce();
}

// The server goes silent once the folder list was read, its sessions too: the statement
// waiting on it ends, the account failed and says so, and nothing it fetched is lost.
TEST_F(SilentDatabaseReception, ADatabaseGoneSilentDuringTheReceptionEndsIt)
{
    mt::test::StatusSink sink;
    {
        mt::reception::ReceptionController controller(&sink);
        mt::reception::ReceptionSeams seams;
        seams.afterFolderList = [&](qint64) { ASSERT_TRUE(cluster.silence(true)); };
        controller.setSeams(seams);
        QElapsedTimer clock;
        clock.start();
        controller.RecMail(QStringLiteral("5"));
        // One silent statement of the run, perhaps one more while the run winds up.
        if (!controller.waitForRun(mt::test::scaledMs(2 * (2 * kTimeoutSeconds * 1000) + 10000))) {
            ADD_FAILURE() << "the run still waits on the silent server after " << clock.elapsed() << " ms";
            cluster.wake();
            ASSERT_TRUE(controller.waitForRun(mt::test::scaledMs(120000)));
        }
        RecordProperty("receptionMs", int(clock.elapsed()));
        const auto f = controller.lastFigures();
        EXPECT_EQ(f.errors, 1) << sink.statuses.join('\n').toStdString();
        EXPECT_EQ(f.stored, 0);
    }
    ASSERT_TRUE(cluster.wake());
    mt::db::closeAllPooled();
    const Run again = receiveMail();
    EXPECT_EQ(again.exitCode, 0) << again.out.toStdString() << again.err.toStdString();
    expectEveryMailOnce();
}
