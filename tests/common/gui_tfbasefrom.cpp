// The base form: caption, client size, colour, and the font from Option/Listlayout.ini.
#include "tests/support/TimeScale.h"
#include "Public/gui/Fonts.h"
#include "Public/gui/TFBasefrom.h"
#include "Public/gui/WindowPlacement.h"
#include "Public/core/uQvunit.h"
#include "tests/support/TimeScale.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class Form : public TFBasefrom
{
public:
    explicit Form() { FormCreate(); }
    int created = 0, shown = 0;

protected:
    void FormCreate() override
    {
        TFBasefrom::FormCreate();
        ++created;
    }
    void FormShow() override
    {
        TFBasefrom::FormShow();
        ++shown;
    }
};

class BaseForm : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        SetExePathForTesting(dir.path());
    }
    void TearDown() override { SetExePathForTesting(QString()); }
    void layout(const QByteArray &content)
    {
        QDir().mkpath(dir.path() + "/Option");
        QFile f(dir.path() + "/Option/Listlayout.ini");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }
    QTemporaryDir dir;
};

} // namespace

TEST_F(BaseForm, ShowsWithCaptionSizeColourAndDefaultFont)
{
    Form f;
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f, mt::test::scaledMs(5000)));
    EXPECT_EQ(f.windowTitle(), "FBasefrom");
    EXPECT_EQ(f.size(), QSize(738, 447));
    EXPECT_EQ(f.palette().color(QPalette::Window), QColor(227, 232, 237));
    EXPECT_TRUE(f.autoFillBackground());
    EXPECT_EQ(f.created, 1);
    EXPECT_EQ(f.shown, 1);
    f.hide();
    f.show();
    EXPECT_EQ(f.shown, 1);  // only the first show

    // No layout file: "微软雅黑" at 9 points, drawn with an installed CJK family.
    EXPECT_EQ(f.font().pointSize(), 9);
    EXPECT_TRUE(QFontDatabase::hasFamily(f.font().family())) << f.font().family().toStdString();
    EXPECT_TRUE(QFontDatabase::writingSystems(f.font().family()).contains(QFontDatabase::SimplifiedChinese));
}

TEST_F(BaseForm, FontFromLayoutFile)
{
    // A family by the name a person knows it by: fontconfig may list it once per foundry.
    const QString installed = FontFamilies().value(0);
    ASSERT_FALSE(installed.isEmpty());
    layout("[OthSet]\nFormFontName=" + installed.toUtf8() + "\nFormFontSizes=12\n");
    Form a;
    EXPECT_EQ(a.font().family(), installed);
    EXPECT_EQ(a.font().pointSize(), 12);

    struct Case { const char *sizes; int expected; };
    for (const Case c : {Case{"abc", 9}, Case{"10.5", 9}, Case{"", 9}, Case{"-3", 9}, Case{" 14 ", 14}}) {
        layout(QByteArray("[OthSet]\nFormFontSizes=") + c.sizes + "\n");
        Form b;
        EXPECT_EQ(b.font().pointSize(), c.expected) << c.sizes;
    }
}

// Counts the activations of a window.
class ActivationCount : public QObject
{
public:
    explicit ActivationCount(QWidget *w) { w->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        count += e->type() == QEvent::WindowActivate;
        return false;
    }
};

// A window activated while its modal dialog is open (as a window shown or raised after its
// dialog is) hands the activation on to the dialog, for a dialog modal to its window and
// one modal to the program, also one without a parent (a first-start wizard).
TEST(ModalActivation, WindowActivatedBehindItsModalDialogHandsItOn)
{
    HandActivationToModalDialogs();
    const struct
    {
        const char *name;
        Qt::WindowModality modality;
        bool parented;
    } cases[] = {
        {"window modal", Qt::WindowModal, true},
        {"application modal", Qt::ApplicationModal, true},
        {"application modal without a parent", Qt::ApplicationModal, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QWidget main;
        main.resize(400, 300);
        main.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&main, mt::test::scaledMs(5000)));
        QDialog dialog(c.parented ? &main : nullptr);
        // Shown, not opened: open() makes every dialog modal to its window only.
        dialog.setWindowModality(c.modality);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog, mt::test::scaledMs(5000)));

        ActivationCount activated(&main);
        main.activateWindow();
        EXPECT_TRUE(mt::test::qWaitFor([&] { return activated.count > 0; }, 5000));
        EXPECT_TRUE(mt::test::qWaitFor([&] { return dialog.isActiveWindow(); }, 5000));

        dialog.reject();
    }
}

// Where a new window goes on the screens the program meets: centred on its owner, whole
// inside the available area with its frame, shrunk when larger than that area.
TEST(WindowPlacement, CentredOnTheOwnerInsideTheAvailableArea)
{
    const QMargins frame(4, 32, 4, 4);
    const struct Case
    {
        const char *name;
        QRect available, owner;
        QSize size;
        QRect expected;
    } cases[] = {
        // The main window at its default size on a 1600x1000 screen with a panel below.
        {"compose, 1600x1000", {0, 0, 1600, 960}, {210, 90, 1180, 780}, {900, 640}, {349, 173, 900, 640}},
        {"rule list, 1600x1000", {0, 0, 1600, 960}, {210, 90, 1180, 780}, {720, 460}, {439, 263, 720, 460}},
        // The main window fills a 1366x768 screen.
        {"compose, 1366x768", {0, 0, 1366, 728}, {0, 0, 1366, 728}, {900, 640}, {232, 57, 900, 640}},
        // An owner near the bottom right corner: moved in, not centred off the screen.
        {"owner in the corner", {0, 0, 1366, 728}, {1000, 500, 360, 220}, {720, 460}, {642, 264, 720, 460}},
        // Larger than the screen: shrunk to the area, frame included.
        {"signature window, 1024x700", {0, 0, 1024, 700}, {0, 0, 1024, 700}, {1200, 700}, {4, 32, 1016, 664}},
        // No owner: the area's centre.
        {"no owner", {0, 0, 1600, 960}, {}, {720, 460}, {439, 263, 720, 460}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QRect placed = PlacedGeometry(c.available, c.owner, c.size, frame);
        EXPECT_EQ(placed, c.expected);
        EXPECT_TRUE(c.available.contains(placed.marginsAdded(frame)));
    }
}

// The same for real windows at their first show: a window larger than the screen and a
// dialog of a window; a frameless toast keeps the place it was given.
TEST(WindowPlacement, NewWindowsArePlacedAtTheirFirstShow)
{
    PlaceNewWindows();
    const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget owner;
    owner.setGeometry(avail.x() + 40, avail.y() + 60, avail.width() / 2, avail.height() / 2);
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));

    QWidget big(&owner, Qt::Window);
    big.resize(avail.width() + 100, avail.height() + 40);
    big.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&big));
    EXPECT_TRUE(avail.contains(big.frameGeometry())) << big.frameGeometry().x() << "," << big.frameGeometry().y() << " "
                                                     << big.frameGeometry().width() << "x" << big.frameGeometry().height();

    QDialog dialog(&owner);
    dialog.resize(200, 120);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_LE((dialog.frameGeometry().center() - owner.frameGeometry().center()).manhattanLength(), 2);
    EXPECT_TRUE(avail.contains(dialog.frameGeometry()));

    QWidget toast(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    toast.setGeometry(avail.right() - 100, avail.bottom() - 50, 90, 40);
    toast.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&toast));
    EXPECT_EQ(toast.pos(), QPoint(avail.right() - 100, avail.bottom() - 50));
}
