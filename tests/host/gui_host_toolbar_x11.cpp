// The real Host on a real X display (Xvfb with a window manager) at the main window's first
// size: beside the customer panel the toolbar's last command does not fit, and "»" opens
// its menu. The screen is shot for looking at.
#include "tests/store/StoreFixture.h"
#include "tests/support/HostRun.h"
#include "tests/support/ProgramFolder.h"
#include "tests/support/Shots.h"
#include "tests/support/TestDb.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TimeScale.h"
#include "tests/support/XServer.h"

#include <QDir>
#include <QImage>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace mt::test;

TEST(HostToolbarOnX, TheOverflowMenuOpensInTheMainWindowAtItsFirstSize)
{
    XServer x;
    MT_REQUIRE_XSERVER(x);
    ASSERT_TRUE(serverAvailable());
    TestDb db;
    db.exec(QString::fromUtf8(mt::test::store::kSeedSql));
    ProgramFolder pf;
    HostRun host{pf};
    ASSERT_TRUE(host.install());
    host.process().setProcessEnvironment(x.environment(host.process().processEnvironment()));
    ASSERT_TRUE(host.start({QStringLiteral("--no-decoder")}));
    ASSERT_TRUE(host.waitWorkspace(60000)) << host.dump();
    qulonglong main = 0;
    ASSERT_TRUE(x.waitForWindow(QStringLiteral("^TarvoVelmora$"), 20000, &main));
    const qint64 pid = host.process().processId();
    const auto shown = [&] {
        return x.windowsOfProcess(pid).size();
    };
    const qsizetype before = shown();
    host.tell(QStringLiteral("click-button BtnMore"));
    // The menu is a window of its own on the display.
    EXPECT_TRUE(waitFor([&] { return shown() > before; }, 20000));
    QString shot = shotFile(QStringLiteral("host-overflow-x11-1180x780"));
    if (shot.isEmpty()) {
        QDir().mkpath(QStringLiteral(MT_BUILD_DIR "/tests/artifacts"));
        shot = QStringLiteral(MT_BUILD_DIR "/tests/artifacts/host-overflow-x11-1180x780.png");
    }
    ASSERT_TRUE(x.screenshot(shot));
    EXPECT_FALSE(QImage(shot).isNull());
    x.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")});
    EXPECT_TRUE(waitFor([&] { return shown() == before; }, 20000));
    host.tell(QStringLiteral("close"));
    EXPECT_TRUE(host.process().waitForFinished(scaledMs(20000)));
}
