// The real Host program with reception asked for at once and the host closed straight
// after: it must exit promptly however far the run got (still queued or started).
#include "tests/frame/FrameTestUtil.h"
#include "Public/accounts/uDesStr.h"
#include "tests/support/Peers.h"
#include "tests/support/TestDb.h"

#include <gtest/gtest.h>

TEST(ReceptionInHost, HostClosedWhileReceptionIsQueuedExitsWithinSeconds)
{
    mt::test::TestDb db;
    QTemporaryDir tmp;
    ASSERT_TRUE(frametest::CopyProgramFolder(tmp.path()));
    QString out;
    ASSERT_EQ(frametest::RunHost(tmp.path(), {"--install", "Intake"}, &out), 0) << out.toStdString();
    // Nothing listens on the account's port: a run that gets going fails fast as well.
    db.exec(QStringLiteral(R"(INSERT INTO emailuser ("Userid", "SortID", "EmailAddr", "PassWord", "Ispop", "IsUse",
               "Status", "Popadd", "Popssl", "popPort", "isTarvo")
               VALUES (5, 1, 'carol', '%1', 1, 0, 0, '127.0.0.1', 0, %2, 2))")
                .arg(EncryptStr("pw"))
                .arg(mt::test::freeTcpPort()));
    // The run's job is handed to the pool a moment before the host closes: sometimes it
    // has started by then, sometimes it is still queued; both must end at once.
    for (int round = 0; round < 3; ++round) {
        const int rc = frametest::RunHost(tmp.path(), {"--no-decoder", "--receive", "all", "--quit-after-load"}, &out, 30000);
        EXPECT_EQ(rc, 0) << out.toStdString();
    }
}
