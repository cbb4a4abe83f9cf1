// The programs on a real X display (Xvfb with a window manager), as a desktop runs them.
#include "tests/support/TimeScale.h"
#include "tests/support/XServer.h"

#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace mt::test;

// The display the other tests stand on: a client's window is managed, found by its title,
// tied to its process, and the screen can be shot.
TEST(XDisplay, FindsAManagedWindowByTitle)
{
    XServer x;
    MT_REQUIRE_XSERVER(x);
    QProcess client;
    client.setProcessEnvironment(x.environment());
    client.start(QStringLiteral("xmessage"), {QStringLiteral("-title"), QStringLiteral("mt probe"), QStringLiteral("hello")});
    ASSERT_TRUE(client.waitForStarted(scaledMs(10000)));
    qulonglong id = 0;
    ASSERT_TRUE(x.waitForWindow(QStringLiteral("^mt probe$"), scaledMs(20000), &id));
    EXPECT_EQ(x.windowTitle(id), QStringLiteral("mt probe"));
    EXPECT_TRUE(x.windows(QStringLiteral("^no such window$")).isEmpty());
    // The window manager frames what it manages: the client's window sits in a frame, not on the root.
    const QByteArray tree = x.run(QStringLiteral("xwininfo"), {QStringLiteral("-children"), QStringLiteral("-id"), QString::number(id)});
    const qsizetype parent = tree.indexOf("Parent window id:");
    ASSERT_GE(parent, 0) << tree.toStdString();
    EXPECT_FALSE(tree.mid(parent, tree.indexOf('\n', parent) - parent).contains("(the root window)")) << tree.toStdString();
    QTemporaryDir dir;
    const QString shot = dir.filePath(QStringLiteral("screen.png"));
    ASSERT_TRUE(x.screenshot(shot));
    EXPECT_EQ(QImage(shot).size(), QSize(1280, 800));
    client.kill();
    client.waitForFinished(scaledMs(5000));
}
