// The capture program on the offscreen platform (a test pattern as its screen), and the
// editor's hand-off: a picture written by the program lands at the caret; a missing
// program or no screen gives the message "截图失败" and inserts nothing.
#include "tests/htmledit/EditorFixture.h"
#include "tests/support/Paths.h"
#include "tests/support/TimeScale.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QMessageBox>
#include <QProcess>
#include <QTest>
#include <QTimer>

using namespace mt::test;
using namespace mt::test::htmledit;

namespace {

// Path of the capture program as built next to the tests; the program tests run it from here and
// the last editor test copies it into the program folder.
QString BuiltClipshot() { return builtProgramDir() + QStringLiteral("/clipshot"); }

// Runs the program and blocks until it ends. It returns the exit code on a normal exit, -1 if the
// program outlives the scaled 30-second limit and is killed, and -2 if it crashes.
int RunClipshot(const QStringList &args)
{
    QProcess p;
    // Forwarded channels let the program's own output appear in the test log.
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(BuiltClipshot(), args);
    if (!p.waitForFinished(mt::test::scaledMs(30000))) {
        p.kill();
        // The killed process is waited for again so that it has ended before -1 is returned.
        p.waitForFinished(mt::test::scaledMs(30000));
        return -1;
    }
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
}

// Returns the first visible message box named ScreenshotFailed among the top-level widgets, or
// null when none shows, so closing the box makes this null again.
QMessageBox *FailureBox()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible()
            && box->objectName() == QLatin1String("ScreenshotFailed"))
            return box;
    return nullptr;
}

} // namespace

TEST(ClipshotProgram, WritesTheRectangleOfTheScreenItWasGiven)
{
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("shot.png"));
    // The pattern's quarters meet in the middle of the 800 x 800 offscreen screen.
    ASSERT_EQ(RunClipshot({out, QStringLiteral("--test-screen"), QStringLiteral("--grab-rect"), QStringLiteral("390,390,30,20")}), 0);
    // Each corner pixel lies in a different quarter: (0,0) is screen point (390,390) at top left,
    // (29,0) is (419,390) at top right, (0,19) is (390,409) and (29,19) is (419,409).
    const QImage shot(out, "PNG");
    ASSERT_EQ(shot.size(), QSize(30, 20));
    EXPECT_EQ(shot.pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(shot.pixelColor(29, 0), QColor(Qt::green));
    EXPECT_EQ(shot.pixelColor(0, 19), QColor(Qt::blue));
    EXPECT_EQ(shot.pixelColor(29, 19), QColor(Qt::white));

    // Without --test-screen, the program ends with 2 whether or not a rectangle is given. A
    // missing output, a rectangle running past the 800-pixel edge (790 + 20) or a zero width ends
    // it with 3.
    const struct { QStringList args; int code; } failures[] = {
        {{out + QStringLiteral(".none")}, 2},                                      // offscreen: nothing to grab
        {{out + QStringLiteral(".none"), QStringLiteral("--grab-rect"), QStringLiteral("0,0,5,5")}, 2},
        {{}, 3},                                                                   // no output named
        {{out + QStringLiteral(".none"), QStringLiteral("--test-screen"), QStringLiteral("--grab-rect"), QStringLiteral("790,0,20,20")}, 3},
        {{out + QStringLiteral(".none"), QStringLiteral("--test-screen"), QStringLiteral("--grab-rect"), QStringLiteral("1,2,0,4")}, 3},
    };
    for (const auto &f : failures)
        EXPECT_EQ(RunClipshot(f.args), f.code) << f.args.join(u' ').toStdString();
    // Every failing run was given the same .none path, so this one check shows that none of them
    // left a file.
    EXPECT_FALSE(QFile::exists(out + QStringLiteral(".none")));
}

using ScreenshotTest = EditorFixture;

TEST_F(ScreenshotTest, ThePictureTheProgramWritesLandsAtTheCaret)
{
    ASSERT_TRUE(open(QStringLiteral("<div id=\"t\">截屏</div>")));
    select(QStringLiteral("t"), true);
    QImage fixture(50, 40, QImage::Format_RGB32);
    fixture.fill(Qt::darkCyan);
    ASSERT_TRUE(fixture.save(programPath(QStringLiteral("fixture.png")), "PNG"));
    // A stand-in program: takes its time, then writes its picture (or cancels with 1).
    auto install = [&](const QByteArray &body) {
        const QString tool = programPath(QStringLiteral("clipshot"));
        ASSERT_TRUE(writeFile(tool, "#!/bin/sh\n" + body));
        // Owner read, write and execute only; without the execute bit the script could not be
        // started.
        QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    };
    // The cancel case comes first: the script sleeps a second and exits 1 without writing
    // anything.
    install("sleep 1\nexit 1\n");
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    // A 50 ms timer over the 1.8 s wait fires about 36 times if the loop runs freely; at least 10
    // shows the event loop was not blocked during the script's second.
    tick.start(50);
    GetScreenshotsPIC(frame.get(), frame.get());
    QTest::qWait(1800);
    EXPECT_GE(ticks, 10);   // the window kept running while the program ran
    EXPECT_EQ(storedPictures().size(), 0);
    EXPECT_EQ(FailureBox(), nullptr);

    // The second script copies the fixture to its first argument, the output path the editor hands
    // it.
    install("sleep 0.5\ncp \"" + programPath(QStringLiteral("fixture.png")).toUtf8() + "\" \"$1\"\n");
    GetScreenshotsPIC(frame.get(), frame.get());
    GetScreenshotsPIC(frame.get(), frame.get());   // one capture at a time
    // The second call comes while the first capture still runs. After the first picture arrives,
    // another second of waiting shows that no second picture follows.
    ASSERT_TRUE(pumpUntil([&] { return storedPictures().size() == 1; }, 10000));
    QTest::qWait(1000);
    ASSERT_EQ(storedPictures().size(), 1);
    const QString stored = programPath(QStringLiteral("Temp/Img/") + storedPictures().first());
    EXPECT_EQ(QImage(stored).size(), QSize(50, 40));
    EXPECT_TRUE(pumpUntil([&] { return body().contains(QStringLiteral("<div><img src=\"%1\" border=\"0\"></div>").arg(stored)); }, 3000))
        << body().toStdString();
    // No clipshot-* entry may remain in Temp once the picture is stored.
    EXPECT_EQ(QDir(programPath(QStringLiteral("Temp"))).entryList({QStringLiteral("clipshot-*")}).size(), 0);
    EXPECT_EQ(FailureBox(), nullptr);
}

TEST_F(ScreenshotTest, NoProgramOrNoScreenSaysSoAndInsertsNothing)
{
    ASSERT_TRUE(open(QStringLiteral("<div id=\"t\">截屏</div>")));
    // The first pass has no program in place; the second copies in the built one.
    for (bool withProgram : {false, true}) {
        // The real program finds no screen on the offscreen platform.
        if (withProgram) {
            ASSERT_TRUE(QFile::copy(BuiltClipshot(), programPath(QStringLiteral("clipshot"))));
        }
        // The body before the attempt, compared after the box closes to show that nothing was
        // inserted.
        const QString before = body();
        GetScreenshotsPIC(frame.get(), frame.get());
        ASSERT_TRUE(pumpUntil([] { return FailureBox() != nullptr; }, 20000)) << withProgram;
        EXPECT_EQ(FailureBox()->text(), QStringLiteral("截图失败"));
        FailureBox()->close();
        // The next pass waits for a new box, so this one has to be gone first.
        pumpUntil([] { return FailureBox() == nullptr; }, 2000);
        EXPECT_EQ(body(), before);
        EXPECT_EQ(storedPictures().size(), 0);
    }
}
