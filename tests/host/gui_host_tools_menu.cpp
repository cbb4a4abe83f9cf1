// The Host's menu reaches the rule manager and the log viewer of the real modules: the
// Host runs offscreen over a fresh program folder; the test picks the menu commands
// through its control file and reads the windows from its state file.
#include "tests/store/StoreFixture.h"
#include "tests/support/HostRun.h"
#include "tests/support/ProgramFolder.h"
#include "tests/support/Shots.h"
#include "tests/support/TestDb.h"
#include "tests/support/TimeScale.h"

#include <QJsonArray>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace mt::test;

namespace {

bool Shown(const QJsonObject &s, const QString &name)
{
    for (const auto &v : s[QStringLiteral("windows")].toArray())
        if (v[QStringLiteral("name")].toString() == name && v[QStringLiteral("visible")].toBool())
            return true;
    return false;
}

} // namespace

TEST(HostToolsMenu, RulesAndLogCommandsOpenTheirWindows)
{
    ASSERT_TRUE(serverAvailable());
    TestDb db;
    db.exec(QString::fromUtf8(mt::test::store::kSeedSql));
    ProgramFolder pf;
    HostRun host{pf};
    ASSERT_TRUE(host.install());
    ASSERT_TRUE(host.start({QStringLiteral("--no-decoder")}));
    ASSERT_TRUE(host.waitWorkspace(30000)) << host.dump();

    host.tell(QStringLiteral("trigger MenuRules"));
    ASSERT_TRUE(host.waitState([](const QJsonObject &s) { return Shown(s, QStringLiteral("TFMailGuiZe")); }, 20000)) << host.dump();
    host.tell(QStringLiteral("trigger MenuLog"));
    ASSERT_TRUE(host.waitState([](const QJsonObject &s) { return Shown(s, QStringLiteral("TFShowlog")); }, 20000)) << host.dump();
    // The compose window too; each opens whole on the screen (the offscreen one is 800x600,
    // smaller than any of them was placed for).
    host.tell(QStringLiteral("click-button dxBarLargeButton1"));
    ASSERT_TRUE(host.waitState([](const QJsonObject &s) { return Shown(s, QStringLiteral("TFLetterPad")); }, 20000)) << host.dump();
    for (const QJsonValue &w : host.last()[QStringLiteral("windows")].toArray()) {
        if (w[QStringLiteral("visible")].toBool()) {
            EXPECT_TRUE(w[QStringLiteral("onScreen")].toBool()) << host.dump();
        }
    }
    host.tell(QStringLiteral("close-window TFMailGuiZe"));
    host.tell(QStringLiteral("close-window TFShowlog"));
    host.tell(QStringLiteral("close-window TFLetterPad"));
    host.tell(QStringLiteral("close"));
    EXPECT_TRUE(host.process().waitForFinished(mt::test::scaledMs(20000)));
}

// At the main window's default size the search box is on screen beside the toolbar.
TEST(HostToolsMenu, AtTheDefaultSizeTheSearchBoxIsInTheWindow)
{
    ASSERT_TRUE(serverAvailable());
    TestDb db;
    db.exec(QString::fromUtf8(mt::test::store::kSeedSql));
    ProgramFolder pf;
    HostRun host{pf};
    ASSERT_TRUE(host.install());
    QStringList args{QStringLiteral("--no-decoder")};
    const QString shot = shotFile(QStringLiteral("main-window-1180x780"));
    if (!shot.isEmpty())
        args << QStringLiteral("--screenshot=") + shot;
    ASSERT_TRUE(host.start(args));
    ASSERT_TRUE(host.waitWorkspace(30000)) << host.dump();
    EXPECT_TRUE(host.last()[QStringLiteral("workspace")][QStringLiteral("search")].toBool()) << host.dump();
    host.tell(QStringLiteral("close"));
    EXPECT_TRUE(host.process().waitForFinished(mt::test::scaledMs(20000)));
}

// 本页工具 is offered where the page shown has tools of its own; the mail page has none, and
// a command there that does nothing and says nothing is not offered.
TEST(HostToolsMenu, PageToolsAreOfferedOnlyOnAPageWithTools)
{
    ASSERT_TRUE(serverAvailable());
    TestDb db;
    db.exec(QString::fromUtf8(mt::test::store::kSeedSql));
    ProgramFolder pf;
    HostRun host{pf};
    ASSERT_TRUE(host.install());
    ASSERT_TRUE(host.start({QStringLiteral("--no-decoder")}));
    ASSERT_TRUE(host.waitWorkspace(30000)) << host.dump();
    // A command that is not offered stops the control file at its line.
    const auto doneAt = [&](int done, const QString &error) {
        return host.waitState(
            [&](const QJsonObject &s) { return s[QStringLiteral("commandsDone")].toInt() == done && s[QStringLiteral("commandError")].toString() == error; },
            20000);
    };
    host.tell(QStringLiteral("trigger ActPage_satchel"));
    host.tell(QStringLiteral("trigger ActTools"));
    ASSERT_TRUE(doneAt(2, QString())) << host.dump();
    host.tell(QStringLiteral("trigger ActPage_Helm"));
    host.tell(QStringLiteral("trigger ActTools"));
    EXPECT_TRUE(doneAt(3, QStringLiteral("no command ActTools"))) << host.dump();
}
