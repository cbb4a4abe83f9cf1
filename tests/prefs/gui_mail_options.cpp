// The options service as the host and the folder tree reach it (the Prefs module loaded
// from the program folder): which dialog each page opens, pages without one, a database
// that is not there; and the name dialog.
#include "Public/gui/HostServices.h"
#include "Public/frame/uHotIntf.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"
#include "platform/plexor/Plexor.h"
#include "plugins/prefs/TFSetBoxName.h"
#include "tests/support/Shots.h"
#include "tests/support/Modal.h"
#include "tests/support/ModalBoxes.h"
#include "tests/support/ModuleHost.h"
#include "tests/support/TestDb.h"
#include "tests/support/TestFiles.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace mt::test;

namespace {

// Runs MailOptions(page); returns the class of the dialog it showed ("" for none), which
// is pictured and then closed.
QString OpenPage(IMailOptions *options, int page)
{
    QString shown;
    const QPointer<QTimer> watch = OnNextModal([&](QWidget *w) {
        shown = QLatin1String(w->metaObject()->className());
        SaveShot(w, QStringLiteral("page-%1").arg(page));
        w->close();
    });
    options->MailOptions(page);
    delete watch.data();
    return shown;
}

struct OptionsTest : ::testing::Test
{
    TestDb db;
    QTemporaryDir program;
    void SetUp() override
    {
        SetExePathForTesting(program.path() + "/");
        ModuleHost({"Prefs"});
        db.exec(R"(INSERT INTO emailuser ("Userid", "SortID", "EmailAddr", "Dispname", "Ispop", "popPort")
                   VALUES (1, 1, 'sales@corp.test', 'corp(sales)', 1, 110);
                   INSERT INTO emaillabel ("LabName", "LabColor", "SortID") VALUES ('重要', 255, 1), ('跟进', 65280, 2);
                   INSERT INTO blacklist (lname, lblackname) VALUES ('张三', 'zhang@x.com'))");
    }
    void TearDown() override { SetExePathForTesting(QString()); }
};

} // namespace

TEST_F(OptionsTest, EachPageOpensItsDialogAndOtherPagesNothing)
{
    const auto options = SysQuery<IMailOptions>();
    ASSERT_TRUE(options) << "the Prefs module offers the options service";
    const struct
    {
        int page;
        const char *dialog;
    } cases[] = {
        {99, ""},
        {100, "TFUserOption"},
        {101, "TFLabOption"},
#if __has_include("plugins/prefs/TFMailSigned.h")
        {102, "TFMailSigned"},
#else
        {102, "QMessageBox"},
#endif
        {103, "TFBlacklist"},
#if __has_include("plugins/prefs/TFMailTemplate.h")
        {104, "TFMailTemplate"},
#else
        {104, "QMessageBox"},
#endif
        {105, ""},
        {0, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(OpenPage(options.get(), c.page), QString::fromUtf8(c.dialog)) << c.page;
    // Each request gets a new service object.
    EXPECT_NE(SysQuery<IMailOptions>().get(), options.get());
}

TEST_F(OptionsTest, NoFailureOfADialogLeavesTheService)
{
    const auto options = SysQuery<IMailOptions>();
    ASSERT_TRUE(options);
    // The database is gone: every dialog still opens, empty, and says why in the log.
    const QByteArray before = qgetenv("MAILTARVO_DBNAME");
    mt::db::closeAllPooled();
    qputenv("MAILTARVO_DBNAME", "no_such_database");
    for (int page : {100, 101, 103}) {
        ModalBoxes boxes;
        EXPECT_NO_THROW(OpenPage(options.get(), page)) << page;
    }
    qputenv("MAILTARVO_DBNAME", before);
    mt::db::closeAllPooled();
    const QString log = QString::fromUtf8(readFile(MonthlyLogPath()));
    for (const char *line : {"TFUserOption.FormShow --", "TFLabOption.FormShow --", "TFBlacklist.FormCreate --"})
        EXPECT_TRUE(log.contains(QLatin1String(line))) << line;
}

TEST(SetBoxName, RefusesAnEmptyNameAndKeepsBlanks)
{
    TFSetBoxName dlg;
    dlg.setWindowTitle("新建签名");
    dlg.show();
    QPushButton *ok = dlg.findChild<QPushButton *>("BtnOK");
    {
        ModalBoxes boxes;
        ok->click();
        EXPECT_EQ(boxes.seen, QStringList{"新建签名|名称不可为空！"});
    }
    EXPECT_TRUE(dlg.isVisible());
    SaveShot(&dlg, "set-box-name");
    dlg.SetName("   ");
    ok->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.Name(), "   ");
}
