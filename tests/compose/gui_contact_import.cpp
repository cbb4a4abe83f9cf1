// The contact import dialog over files made by the test: the preview, the column fields and
// their settings, header detection of the two address-book exports, and the import into
// the personal contacts from the contacts window's menu, against a real database.
#include "plugins/letterpad/TFGroupLinkerImpExcel.h"
#include "plugins/letterpad/TFMailAdds.h"

#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"
#include "tests/compose/ComposeFixture.h"
#include "tests/compose/ImportFixtures.h"
#include "tests/support/Modal.h"
#include "tests/support/ModalBoxes.h"
#include "tests/support/Shots.h"
#include "tests/support/TestDb.h"
#include "tests/support/TimeScale.h"

#include <QAction>
#include <QApplication>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QDir>
#include <QFileDialog>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QLineEdit>
#include <QMenu>
#include <QTableView>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace mt::compose;
using namespace mt::test;
using namespace mt::test::compose;

namespace {

// Each test gets its own TempProgram, a fresh TestDb and a temporary folder for the input files it
// writes. A test stops in SetUp when no database server answers.
struct ImportTest : ::testing::Test
{
    TempProgram program;
    std::unique_ptr<TestDb> db;
    QTemporaryDir files;

    void SetUp() override
    {
        ASSERT_TRUE(serverAvailable());
        // Pooled connections are closed before the TestDb is made, and again in TearDown before it
        // is dropped. This keeps a pooled connection from staying open across the creation or
        // destruction of the test database.
        mt::db::closeAllPooled();
        db = std::make_unique<TestDb>();
    }
    void TearDown() override
    {
        mt::db::closeAllPooled();
        db.reset();
    }
    // Writes the bytes under the given name in the temporary folder and returns the full path. A
    // failed write is only a non-fatal failure, so the path still comes back and the openFile that
    // follows is what stops the test.
    QString file(const char *name, const QByteArray &bytes)
    {
        const QString p = files.path() + QLatin1Char('/') + QLatin1String(name);
        EXPECT_TRUE(writeFile(p, bytes));
        return p;
    }
    // Reads key "t<tag>" of section "data" in GroupLinkerImpExcel.ini, where the dialog keeps its
    // field values. For example, ini(4) is the saved address column.
    QString ini(int tag) { return ReadIniFile(GetOptionDir() + "GroupLinkerImpExcel.ini", "data", QStringLiteral("t%1").arg(tag)); }
};

} // namespace

// A new GroupUse dialog shows the saved or default fields: the first data row "2" and columns A to
// E. Opening a workbook fills the preview and enables the import.
TEST_F(ImportTest, GroupRowStartsFromDefaultsAndShowsThePreview)
{
    TFGroupLinkerImpExcel d(TFGroupLinkerImpExcel::GroupUse);
    EXPECT_EQ(d.windowTitle(), QString::fromUtf8("Excel联系人导入"));
    const char *expected[] = {"2", "A", "B", "C", "D", "E"};
    for (int t = 1; t <= 6; ++t)
        EXPECT_EQ(d.field(QStringLiteral("EdtGroup%1").arg(t))->text(), expected[t - 1]);
    EXPECT_TRUE(d.findChild<QWidget *>("PanelGroup")->isVisibleTo(&d));
    EXPECT_FALSE(d.findChild<QWidget *>("PanelFoxmail")->isVisibleTo(&d));
    // With no file opened, the import action stays disabled.
    EXPECT_FALSE(d.findChild<QAction *>("BtnImport")->isEnabled()) << "nothing to import yet";

    const QString xlsx = files.path() + "/c.xlsx";
    ASSERT_TRUE(writeContactsXlsx(xlsx, false));
    d.show();
    ASSERT_TRUE(d.openFile(xlsx));
    QTableView *grid = d.grid();
    EXPECT_EQ(grid->model()->rowCount(), 6);
    EXPECT_EQ(grid->model()->columnCount(), 28);
    // Column headers are letters: 0 is "A" and 25 is "Z", so the last of 28 columns, index 27,
    // reads "AB".
    EXPECT_EQ(grid->model()->headerData(27, Qt::Horizontal).toString(), "AB");
    EXPECT_EQ(grid->model()->index(1, 5).data().toString(), "13812345678");
    // Row 1, column 3 holds a merged cell covering two rows, and the grid shows it as a span of 2.
    EXPECT_EQ(grid->rowSpan(1, 3), 2) << "the merged company cell spans its rows";
    EXPECT_TRUE(d.findChild<QAction *>("BtnImport")->isEnabled());
    d.resize(900, 420);
    // The short wait lets layout and paint events run after the resize, so the grab shows the
    // final size.
    QTest::qWait(100);
    QDir().mkpath(QStringLiteral(MT_BUILD_DIR "/tests/artifacts"));
    ASSERT_TRUE(d.grab().save(QStringLiteral(MT_BUILD_DIR "/tests/artifacts/contact_import_preview.png")));

    // A changed field is kept; the next dialog starts from it.
    d.field("EdtGroup4")->setText("AB");
    // Only setting the text writes the setting; no save call is made. EdtGroup4 is stored under
    // t4.
    EXPECT_EQ(ini(4), "AB");
    TFGroupLinkerImpExcel again(TFGroupLinkerImpExcel::GroupUse);
    EXPECT_EQ(again.field("EdtGroup4")->text(), "AB");
}

TEST_F(ImportTest, HeaderDetectionFillsTheFieldsAndTheSettings)
{
    {
        TFGroupLinkerImpExcel d(TFGroupLinkerImpExcel::FoxmailUse);
        EXPECT_EQ(d.windowTitle(), QString::fromUtf8("FoxMail通讯录导入"));
        EXPECT_FALSE(d.findChild<QWidget *>("PanelGroup")->isVisibleTo(&d));
        d.show();
        // This CSV is GBK-encoded and has no byte-order mark. Opening it fills the fields from the
        // recognised header.
        ASSERT_TRUE(d.openFile(file("fox.csv", gbk(foxmailCsvText()))));
        EXPECT_EQ(d.field("EdtFox1")->text(), "2");
        EXPECT_EQ(d.field("EdtFoxName")->text(), "A");
        EXPECT_EQ(d.field("EdtFoxMail")->text(), "B");
        // Detection also saves what it found: EdtFox1 under t1, EdtFoxName under t2 and EdtFoxMail
        // under t4. t4 is the same key EdtGroup4 reads.
        EXPECT_EQ(ini(1), "2");
        EXPECT_EQ(ini(2), "A");
        EXPECT_EQ(ini(4), "B");
        // The address column of this export moves: so does the group import's.
        d.field("EdtFoxMail")->setText("D");
    }
    // The first dialog is gone by now, so the "D" can only come from the saved t4.
    EXPECT_EQ(TFGroupLinkerImpExcel().field("EdtGroup4")->text(), "D");

    TFGroupLinkerImpExcel d(TFGroupLinkerImpExcel::OutlookUse);
    d.show();
    // The text is prefixed with the UTF-8 byte-order mark.
    ASSERT_TRUE(d.openFile(file("outlook.csv", "\xEF\xBB\xBF" + outlookCsvText().toUtf8())));
    // "名" is a whole title: not taken from "姓名" or "中间名".
    EXPECT_EQ(d.field("EdtOutlookGiven")->text(), "A");
    EXPECT_EQ(d.field("EdtOutlookMiddle")->text(), "B");
    EXPECT_EQ(d.field("EdtOutlookFamily")->text(), "C");
    EXPECT_EQ(d.field("EdtOutlookMail")->text(), "E");
    EXPECT_EQ(ini(4), "E");
    // Collects each message box shown while it lives, as "title|text".
    ModalBoxes boxes;
    // The name is family + middle + given, joined with no separator. For the second row that gives
    // Li + X + Si = "LiXSi".
    const ContactImportResult r = d.OutlookLinkToDB();
    EXPECT_EQ(r.inserted, 2);
    EXPECT_EQ(db->column("SELECT pname || '|' || pemail FROM plinker ORDER BY plinkid"),
              (QStringList{QString::fromUtf8("张三|zs@example.cn"), "LiXSi|li.si@example.cn"}));
    EXPECT_EQ(boxes.seen, QStringList{QString::fromUtf8("提示|导入完成：新增 2 个联系人，已存在 0 个，地址无效 0 行。")});
}

// Name fields left empty leave their part of the name empty; without an address column
// nothing can be imported, and the box says why instead of reporting zero of everything.
TEST_F(ImportTest, OutlookImportTakesTheFieldsGivenAndSaysWhyWhenNothingCanBeImported)
{
    TFGroupLinkerImpExcel d(TFGroupLinkerImpExcel::OutlookUse);
    d.show();
    ASSERT_TRUE(d.openFile(file("outlook.csv", "\xEF\xBB\xBF" + outlookCsvText().toUtf8())));
    // Each case sets the four fields, imports into an emptied table, then checks the stored
    // "name|address" rows and the single box.
    const struct Case
    {
        const char *family, *middle, *given, *mail;
        QStringList stored;
        const char *says;
    } cases[] = {
        {"", "", "A", "E", {QString::fromUtf8("三|zs@example.cn"), "Si|li.si@example.cn"}, "导入完成：新增 2 个联系人，已存在 0 个，地址无效 0 行。"},
        {"C", "", "", "E", {QString::fromUtf8("张|zs@example.cn"), "Li|li.si@example.cn"}, "导入完成：新增 2 个联系人，已存在 0 个，地址无效 0 行。"},
        {"", "", "", "E", {"|zs@example.cn", "|li.si@example.cn"}, "导入完成：新增 2 个联系人，已存在 0 个，地址无效 0 行。"},
        {"C", "B", "A", "", {}, "未导入任何联系人：没有指定电子邮件地址所在的列。"},
        {"C", "B", "A", "1", {}, "未导入任何联系人：电子邮件地址的列“1”不是有效的列名。"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.says);
        // The table is emptied each time, so addresses stored by one case are not counted as
        // already existing in the next.
        db->exec("DELETE FROM plinker");
        d.field("EdtOutlookFamily")->setText(QString::fromUtf8(c.family));
        d.field("EdtOutlookMiddle")->setText(QString::fromUtf8(c.middle));
        d.field("EdtOutlookGiven")->setText(QString::fromUtf8(c.given));
        d.field("EdtOutlookMail")->setText(QString::fromUtf8(c.mail));
        ModalBoxes boxes;
        d.OutlookLinkToDB();
        // coalesce covers a name stored as NULL when every name field is empty, so it compares as
        // "|address".
        EXPECT_EQ(db->column("SELECT coalesce(pname, '') || '|' || pemail FROM plinker ORDER BY plinkid"), c.stored);
        EXPECT_EQ(boxes.seen, QStringList{QStringLiteral("提示|") + QString::fromUtf8(c.says)});
    }
}

// A file with nothing below the first row to import says so, instead of a run that found
// nothing to add.
TEST_F(ImportTest, AFileWithoutDataRowsSaysWhyNothingWasImported)
{
    // An empty first-row field still reports row 2. Trailing ",,," and blank lines are not
    // counted, so that file has 1 row. Row 3 of a 2-row file is past the end.
    const struct Case
    {
        const char *name, *text, *firstRow, *says;
    } cases[] = {
        {"header.csv", "姓名,电子邮件地址,手机,备注\r\n", "", "未导入任何联系人：从第2行起没有数据（文件共1行）。"},
        {"header-blank-lines.csv", "姓名,电子邮件地址,手机,备注\r\n,,,\r\n\r\n", "2", "未导入任何联系人：从第2行起没有数据（文件共1行）。"},
        {"past-the-end.csv", "姓名,电子邮件地址\r\n张三,zs@example.cn\r\n", "3", "未导入任何联系人：从第3行起没有数据（文件共2行）。"},
        // The last row is still read.
        {"last-row.csv", "姓名,电子邮件地址\r\n张三,zs@example.cn\r\n", "2", "导入完成：新增 1 个联系人，已存在 0 个，地址无效 0 行。"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        db->exec("DELETE FROM plinker");
        // A new dialog for each case, since each case opens a different file.
        TFGroupLinkerImpExcel d(TFGroupLinkerImpExcel::FoxmailUse);
        d.show();
        ASSERT_TRUE(d.openFile(file(c.name, QByteArray(c.text))));
        // The fields are set after openFile, so they override whatever header detection filled in.
        d.field("EdtFox1")->setText(QString::fromUtf8(c.firstRow));
        d.field("EdtFoxName")->setText("A");
        d.field("EdtFoxMail")->setText("B");
        ModalBoxes boxes;
        d.FoxLinkToDB();
        EXPECT_EQ(boxes.seen, QStringList{QStringLiteral("提示|") + QString::fromUtf8(c.says)});
    }
}

// The file dialog starts in the documents folder, not among the program's files.
TEST_F(ImportTest, TheFileDialogOpensInTheDocumentsFolder)
{
    QTemporaryDir home;
    ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("Documents")));
    const QByteArray oldHome = qgetenv("HOME");
    // HOME points at a temporary folder that has a Documents folder. The scope guard restores the
    // old value even when an ASSERT leaves the test early.
    qputenv("HOME", home.path().toUtf8());
    const auto restore = qScopeGuard([&] { qputenv("HOME", oldHome); });
    TFGroupLinkerImpExcel d(TFGroupLinkerImpExcel::OutlookUse);
    d.show();
    QString seen;
    // The callback runs on the next modal widget. It records the file dialog's folder and rejects
    // it, so trigger() returns. A fatal check inside the lambda only leaves the lambda.
    auto watch = OnNextModal([&](QWidget *w) {
        auto *files = qobject_cast<QFileDialog *>(w);
        ASSERT_TRUE(files) << w->metaObject()->className();
        seen = files->directory().absolutePath();
        files->reject();
    });
    auto *open = d.findChild<QAction *>(QStringLiteral("BtnOpen"));
    ASSERT_TRUE(open);
    open->trigger();
    EXPECT_EQ(seen, QDir(home.path()).filePath(QStringLiteral("Documents")));
}

TEST_F(ImportTest, FoxmailExportIntoPersonalContactsFromTheContactsWindow)
{
    // Two rows are in place before the window opens, so "通讯录" starts with 2 children. One address
    // differs from a file address only in letter case. The other differs from a file address only
    // where the file has "_".
    db->exec("INSERT INTO plinker (pname, pemail) VALUES ('旧', 'ZS@EXAMPLE.CN'), ('x', 'axb@x.cn')");
    // This time the CSV is plain UTF-8, with no byte-order mark.
    const QString csv = file("fox.csv", foxmailCsvText().toUtf8());
    TFMailAddsTow w;
    w.show();
    QTreeWidget *tree = w.contactTree();
    // The tree fills after show, so the test polls for up to 5000 ms.
    ASSERT_TRUE(mt::test::qWaitFor([&] { return tree->topLevelItemCount() >= 2; }, 5000));
    auto *item = tree->findItems(QString::fromUtf8("通讯录"), Qt::MatchExactly)[0];
    EXPECT_EQ(item->childCount(), 2);

    ModalBoxes boxes;
    // The menu action opens the import dialog modally. The callback opens the CSV and triggers the
    // import from inside that modal dialog.
    auto watch = OnNextModal([&](QWidget *m) {
        auto *d = qobject_cast<TFGroupLinkerImpExcel *>(m);
        ASSERT_TRUE(d) << m->metaObject()->className();
        EXPECT_EQ(d->windowTitle(), QString::fromUtf8("FoxMail通讯录导入"));
        ASSERT_TRUE(d->openFile(csv));
        d->findChild<QAction *>("BtnImport")->trigger();
    });
    w.findChild<QAction *>("ActImportFoxmail")->trigger();
    // Known in another letter case and repeated in the file: once; "a_b" is no wildcard
    // for "axb"; a row without an address is skipped.
    EXPECT_EQ(db->column("SELECT pname || '|' || pemail FROM plinker ORDER BY plinkid"),
              (QStringList{QString::fromUtf8("旧|ZS@EXAMPLE.CN"), "x|axb@x.cn", QString::fromUtf8("李 \"小\" 四|ls@example.cn"),
                           QString::fromUtf8("下划线|a_b@x.cn")}));
    // 2 new, 2 found already present and 1 row without an address. Together that accounts for
    // every data row read.
    EXPECT_EQ(boxes.seen, QStringList{QString::fromUtf8("提示|导入完成：新增 2 个联系人，已存在 2 个，地址无效 1 行。")});
    // The item is looked up again rather than reusing the earlier pointer.
    item = tree->findItems(QString::fromUtf8("通讯录"), Qt::MatchExactly)[0];
    EXPECT_EQ(item->childCount(), 4) << "the tree was read again";
}

TEST_F(ImportTest, ContentThatIsNoTextIsRefusedAndBadAddressesAreMarked)
{
    TFGroupLinkerImpExcel d(TFGroupLinkerImpExcel::GroupUse);
    d.show();
    QAction *import = d.findChild<QAction *>("BtnImport");
    {
        ModalBoxes boxes;
        // The test program's own executable serves as a non-text file. It is refused with one box,
        // the import stays disabled and the sheet stays empty.
        EXPECT_FALSE(d.openFile(QCoreApplication::applicationFilePath())) << "a program is no address list";
        ASSERT_EQ(boxes.seen.size(), 1);
        EXPECT_TRUE(boxes.seen[0].contains(QString::fromUtf8("无法导入"))) << boxes.seen[0].toStdString();
        EXPECT_FALSE(import->isEnabled());
        EXPECT_EQ(d.sheet().rowCount, 0);
    }

    // The defaults read the address from column C from row 2 on.
    const QString csv = file("group.csv", QString::fromUtf8("联系人名称,职务,邮箱地址\r\n"
                                                            "张三,经理,zs@example.cn\r\n"
                                                            "李四,,not-an-email\r\n"
                                                            "王五,,\r\n"
                                                            "赵六,,张三 <zl@example.cn>\r\n")
                                                .toUtf8());
    ASSERT_TRUE(d.openFile(csv));
    EXPECT_TRUE(import->isEnabled());
    // Rows are numbered like the file's lines. Row 1 is the header and is not checked. Row 3 has a
    // non-address, row 5 has a name before an address in brackets, and row 4 is empty and
    // unmarked.
    const struct
    {
        int row;
        bool marked;
    } cases[] = {{1, false}, {2, false}, {3, true}, {4, false}, {5, true}};
    for (const auto &c : cases)
        EXPECT_EQ(d.isMarked(c.row), c.marked) << c.row;
    // Model indexes count from 0, so index 2 is file row 3 (marked, with a background) and index 1
    // is row 2 (unmarked).
    EXPECT_TRUE(d.grid()->model()->data(d.grid()->model()->index(2, 0), Qt::BackgroundRole).isValid());
    EXPECT_FALSE(d.grid()->model()->data(d.grid()->model()->index(1, 0), Qt::BackgroundRole).isValid());
    EXPECT_TRUE(d.infoText().contains(QString::fromUtf8("2 行邮箱地址有误"))) << d.infoText().toStdString();
    SaveShot(&d, "contact-import-marked");

    // The marks follow the address column.
    d.field("EdtGroup4")->setText("A");
    // Column A holds the names, so all 4 data rows fail as addresses. Back on C, only rows 3 and 5
    // fail.
    EXPECT_EQ(d.markedCount(), 4);
    d.field("EdtGroup4")->setText("C");
    EXPECT_EQ(d.markedCount(), 2);
}

TEST_F(ImportTest, TheImportProgressHasACancelAndWhatItWroteStays)
{
    // One header row plus 10000 rows, each with a distinct address.
    QByteArray csv = "姓名,电子邮件地址\r\n";
    for (int i = 1; i <= 10000; ++i)
        csv += QStringLiteral("联系人%1,c%1@example.cn\r\n").arg(i).toUtf8();
    TFGroupLinkerImpExcel d(TFGroupLinkerImpExcel::FoxmailUse);
    ASSERT_TRUE(d.openFile(file("many.csv", csv)));

    // Another program holds the contacts table: the first batch waits for it while the
    // user presses 取消; once the table is free that batch goes in and nothing after it.
    auto holder = std::make_unique<mt::db::Connection>();
    // This second connection holds an exclusive lock inside an open transaction. The import's
    // first batch blocks on it.
    holder->begin();
    holder->exec("LOCK TABLE plinker IN EXCLUSIVE MODE");
    bool pressed = false;
    QTimer poll;
    poll.setInterval(20);
    // Every 20 ms while FoxLinkToDB runs, the timer looks for the visible progress dialog named
    // "ImportProgress". It clicks the dialog's button once, and only then rolls back to free the
    // table. The cancel is therefore pending when the blocked batch finishes.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *progress = qobject_cast<QProgressDialog *>(w);
            if (pressed || !progress || !progress->isVisible() || progress->objectName() != "ImportProgress")
                continue;
            auto *cancel = progress->findChild<QPushButton *>();
            ASSERT_TRUE(cancel);
            EXPECT_EQ(cancel->text(), QString::fromUtf8("取消"));
            cancel->click();
            pressed = true;
            holder->rollback();
        }
    });
    poll.start();
    ModalBoxes boxes;
    const ContactImportResult r = d.FoxLinkToDB();
    poll.stop();
    ASSERT_TRUE(pressed);
    EXPECT_TRUE(r.cancelled);
    EXPECT_TRUE(r.error.isEmpty()) << r.error.toStdString();
    // Only the first batch of 100 rows is written before the cancel takes effect.
    EXPECT_EQ(r.inserted, 100);
    EXPECT_EQ(db->scalar("SELECT count(*) FROM plinker").toInt(), 100);
    EXPECT_EQ(boxes.seen, QStringList{QString::fromUtf8("提示|导入已取消：已新增 100 个联系人，其余行未导入。")});
    holder.reset();

    // The whole file again: the rest goes in, nothing twice.
    ModalBoxes again;
    // The second run adds 9900 and finds the first 100, giving 10000 in all. The check below
    // compares addresses by lower case and finds no address twice.
    const ContactImportResult rest = d.FoxLinkToDB();
    EXPECT_FALSE(rest.cancelled);
    EXPECT_EQ(rest.inserted, 9900);
    EXPECT_EQ(rest.existing, 100);
    EXPECT_EQ(db->scalar("SELECT count(DISTINCT lower(pemail)) || '/' || count(*) FROM plinker"), "10000/10000");
}
