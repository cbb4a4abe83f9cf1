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
