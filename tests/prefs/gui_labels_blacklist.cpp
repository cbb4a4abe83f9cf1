// The label manager and the blacklist editor against PostgreSQL, with the real folder tree
// for the labels and the real decoder program for the blacklist.
#include "Public/reception/ReceptionFiles.h"
#include "Public/gui/DbRowModel.h"
#include "Public/gui/HostServices.h"
#include "Public/core/uQvunit.h"
#include "platform/plexor/Plexor.h"
#include "plugins/prefs/TFBlacklist.h"
#include "plugins/prefs/TFBlacklistInfo.h"
#include "plugins/prefs/TFLabOption.h"
#include "tests/support/Shots.h"
#include "tests/support/Modal.h"
#include "tests/support/ModalBoxes.h"
#include "tests/support/ModuleHost.h"
#include "tests/support/Paths.h"
#include "tests/support/ProgramFolder.h"
#include "tests/support/TestDb.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QHeaderView>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>
#include <memory>

using namespace mt::test;

namespace {

// Gets the host services of a module host loaded with the FolderGrove module. The label test
// embeds the real folder tree through it.
THostServices *TreeHost()
{
    return ModuleHost({QStringLiteral("FolderGrove")});
}

// The tree item whose caption holds text, anywhere in the model.
QModelIndex FindItem(QAbstractItemModel *m, const QString &text, const QModelIndex &parent = {})
{
    // Depth-first search that checks each item before its children and returns the first caption
    // that contains the text as a substring.
    for (int r = 0; r < m->rowCount(parent); ++r) {
        const QModelIndex i = m->index(r, 0, parent);
        if (i.data().toString().contains(text))
            return i;
        const QModelIndex below = FindItem(m, text, i);
        if (below.isValid())
            return below;
    }
    // An invalid index means no match. The pumpUntil polls below rely on this to keep waiting.
    return {};
}

// Each label test gets its own database and temporary program folder. Open replaces the form, and
// TearDown destroys it before clearing the path.
struct LabelTest : ::testing::Test
{
    TestDb db;
    QTemporaryDir program;
    std::unique_ptr<TFLabOption> form;

    void SetUp() override { SetExePathForTesting(program.path() + "/"); }
    void TearDown() override
    {
        form.reset();
        SetExePathForTesting(QString());
    }
    void Open()
    {
        form = std::make_unique<TFLabOption>();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }
    // The form's label model. The tests edit its cells directly instead of typing into the grid,
    // except where input filtering is under test.
    QStandardItemModel *M() const { return form->Labels(); }
    void Name(int row, const QString &name) { M()->item(row, TFLabOption::ColName)->setText(name); }
    // Lists the live labels (Status 0) in LID order as "name:sort:colour", with an empty sort
    // field for a NULL SortID.
    QString Rows() const
    {
        return db.column(R"(SELECT "LabName" || ':' || coalesce("SortID"::text, '') || ':' || "LabColor"
                            FROM emaillabel WHERE "Status" = 0 ORDER BY "LID")")
            .join(',');
    }
};

} // namespace

TEST_F(LabelTest, NewRowsCountOnAndOnlyOneStaysUnnamed)
{
    Open();
    // On an empty list the new row's sort number is 1.
    form->NewClick();
    ASSERT_EQ(M()->rowCount(), 1);
    EXPECT_EQ(M()->item(0, TFLabOption::ColSort)->text(), "1") << "the first label of an empty list";
    form->NewClick();
    EXPECT_EQ(M()->rowCount(), 1) << "never two unnamed new rows";
    Name(0, "客户");
    // The new row after this one takes this row's sort number plus one, so 7 gives 8.
    M()->item(0, TFLabOption::ColSort)->setText("7");
    form->NewClick();
    ASSERT_EQ(M()->rowCount(), 2);
    EXPECT_EQ(M()->item(1, TFLabOption::ColSort)->text(), "8") << "the last row's SortID + 1";
    SaveShot(form.get(), "labels");
    // Closing applies; the new row left without a name is no label.
    form->accept();
    EXPECT_EQ(Rows(), "客户:7:0");
}

TEST_F(LabelTest, TheSortNumberTakesDigitsOnly)
{
    Open();
    form->NewClick();
    Name(0, "客户");
    QTableView *grid = form->findChild<QTableView *>("LabGrid");
    ASSERT_TRUE(grid);
    // Typed into the cell's editor as a user would: what is not a digit does not get in.
    // Nine digits at most: every such number fits the integer column.
    for (const auto &[typed, kept] : {std::pair{"abc", ""}, std::pair{"-5", "5"}, std::pair{"1a2", "12"},
                                      std::pair{"1234567890", "123456789"}, std::pair{"42", "42"}}) {
        const QModelIndex cell = M()->index(0, TFLabOption::ColSort);
        grid->setCurrentIndex(cell);
        grid->edit(cell);
        // The cell's editor is fetched as a widget and must be the line edit named EdtSort.
        auto *edit = qobject_cast<QLineEdit *>(grid->indexWidget(cell));
        ASSERT_TRUE(edit) << typed;
        EXPECT_EQ(edit->objectName(), "EdtSort");
        // Clears the cell first so that each case types into an empty editor.
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, QString::fromUtf8(typed));
        EXPECT_EQ(edit->text(), QString::fromUtf8(kept)) << typed;
        // Return commits the editor. processEvents lets the commit finish before the next case
        // opens the editor again.
        QTest::keyClick(edit, Qt::Key_Return);
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(M()->item(0, TFLabOption::ColSort)->text(), "42");
    form->accept();
    EXPECT_EQ(Rows(), "客户:42:0");
}

TEST_F(LabelTest, ColoursAreStoredAsWindowsColourValues)
{
    db.exec(R"(INSERT INTO emaillabel ("LID", "LabName", "LabColor", "SortID") VALUES (1, 'a', 0, 1), (2, 'b', 0, 2);
               SELECT setval('"emaillabel_LID_seq"', 2))");
    Open();
    // The colour is stored as red in the low byte and blue in the high byte: red (255,0,0) stores
    // 255, and blue (0,0,255) stores 255 << 16 = 16711680.
    form->SetColor(0, QColor(255, 0, 0));
    form->SetColor(1, QColor(0, 0, 255));
    form->accept();
    EXPECT_EQ(Rows(), "a:1:255,b:2:16711680");
    // Reopening reads the stored integers back into the same QColors, so the conversion works in
    // both directions.
    Open();
    EXPECT_EQ(M()->item(1, TFLabOption::ColColor)->data(Qt::BackgroundRole).value<QColor>(), QColor(0, 0, 255));
    EXPECT_EQ(M()->item(0, TFLabOption::ColColor)->data(Qt::BackgroundRole).value<QColor>(), QColor(255, 0, 0));
}

TEST_F(LabelTest, CancelRestoresTheStoredListAndTheDeleteQuestionNamesTheLabel)
{
    db.exec(R"(INSERT INTO emaillabel ("LID", "LabName", "LabColor", "SortID") VALUES (1, '重要', 255, 1), (2, '跟进', 0, 2);
               SELECT setval('"emaillabel_LID_seq"', 2))");
    Open();
    // Three pending edits before the delete: a rename of row 0, a new colour on row 1 and a new
    // named row.
    Name(0, "改过");
    form->SetColor(1, Qt::green);
    form->NewClick();
    Name(2, "新的");
    form->Grid()->setCurrentIndex(M()->index(1, 0));
    {
        ModalBoxes boxes(QMessageBox::Cancel);
        form->DeleteClick();
        ASSERT_EQ(boxes.seen.size(), 1);
        // The question quotes the selected label's name.
        EXPECT_EQ(boxes.seen[0], "|你真的要删除标签：【跟进 】 ？");
    }
    EXPECT_EQ(M()->rowCount(), 3) << "cancelled";
    {
        ModalBoxes boxes(QMessageBox::Ok);
        form->DeleteClick();
    }
    EXPECT_EQ(M()->rowCount(), 2);
    EXPECT_TRUE(form->Changed());
    // Cancel discards every pending change, the deletion included, and reloads the stored list.
    // Accepting afterwards then writes back the original two labels unchanged.
    form->CancelClick();
    EXPECT_FALSE(form->Changed());
    ASSERT_EQ(M()->rowCount(), 2);
    EXPECT_EQ(M()->item(0, 0)->text() + "," + M()->item(1, 0)->text(), "重要,跟进");
    form->accept();
    EXPECT_EQ(Rows(), "重要:1:255,跟进:2:0");
}

TEST_F(LabelTest, ClosingAppliesOnceWithSequenceIdsAndTheTreeShowsTheLabel)
{
    // The sequence is moved to 40, so a new label's LID must come from the sequence (41) and not
    // from the largest existing LID (5).
    db.exec(R"(INSERT INTO emailuser ("Userid", "SortID", "EmailAddr", "Dispname", "Ispop") VALUES (1, 1, 'a@x.test', 'x(a)', 1);
               INSERT INTO emaillabel ("LID", "LabName", "LabColor", "SortID") VALUES (5, '旧标签', 0, 1);
               SELECT setval('"emaillabel_LID_seq"', 40))");
    TreeHost();
    QWidget panel;
    panel.resize(300, 600);
    panel.show();
    // Embeds the real folder tree in the panel. The wait below ensures it has loaded the existing
    // label before the form is opened.
    QObject *tree = TreeHost()->EmbedForm("FolderGrove", &panel, "");
    ASSERT_TRUE(tree);
    QTreeView *view = tree->findChild<QTreeView *>("BoxTree");
    ASSERT_TRUE(view);
    ASSERT_TRUE(pumpUntil([&] { return FindItem(view->model(), "旧标签").isValid(); }, 10000));

    Open();
    form->NewClick();
    // Row 1, because row 0 is the existing label.
    Name(1, "新客户");
    form->SetColor(1, QColor(0x12, 0x34, 0x56));
    form->accept();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(db.scalar(R"(SELECT "LID" FROM emaillabel WHERE "LabName" = '新客户')"), "41") << "from the sequence";
    // 0x12 | 0x34 << 8 | 0x56 << 16 = 18 + 13312 + 5636096 = 5649426.
    EXPECT_EQ(db.scalar(R"(SELECT "LabColor" FROM emaillabel WHERE "LabName" = '新客户')"),
              QString::number(0x12 | 0x34 << 8 | 0x56 << 16));
    ASSERT_TRUE(pumpUntil([&] { return FindItem(view->model(), "新客户").isValid(); }, 10000))
        << "the tree reloads its labels at once";
    // The tree draws the label's text in the label's colour.
    EXPECT_EQ(FindItem(view->model(), "新客户").data(Qt::ForegroundRole).value<QBrush>().color(), QColor(0x12, 0x34, 0x56));
    delete tree;
}

TEST_F(LabelTest, ARefusedApplyKeepsTheDialogAndItsChanges)
{
    db.exec(R"(CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$
               BEGIN RAISE EXCEPTION 'labels are read-only'; END $$;
               CREATE TRIGGER refuse BEFORE INSERT ON emaillabel FOR EACH ROW EXECUTE FUNCTION refuse())");
    Open();
    form->NewClick();
    Name(0, "留下");
    {
        ModalBoxes boxes;  // the default button: back to the dialog
        // The insert is refused. The single box shows the error, and answering it with the default
        // button keeps the dialog open.
        form->accept();
        ASSERT_EQ(boxes.seen.size(), 1);
        EXPECT_TRUE(boxes.seen[0].startsWith("标签管理|标签保存失败")) << boxes.seen[0].toStdString();
        EXPECT_TRUE(boxes.seen[0].contains("labels are read-only"));
    }
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(M()->item(0, 0)->text(), "留下");
    // Nothing half-applied: the table is empty.
    EXPECT_EQ(db.scalar("SELECT count(*) FROM emaillabel"), "0") << "nothing half-applied";
    db.exec("DROP TRIGGER refuse ON emaillabel");
    // After the trigger is dropped the same pending row applies. Its SortID is 1, as the first
    // label.
    form->accept();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(Rows(), "留下:1:0");
}

// ---- Blacklist ----------------------------------------------------------------------------

TEST(BlacklistInfo, ChecksNameThenAddressThenItsFormAndKeepsTheBareAddress)
{
    // Checks run in this order: name, then empty address, then address form. A blank name reports
    // only the name message even when the address is also empty, and whitespace counts as empty.
    // From a list the first address is kept, without its display name and with its case unchanged.
    const struct
    {
        const char *name, *address, *said, *kept;
    } cases[] = {
        {"", "", "黑名单|名称不能为空", nullptr},
        {"  ", "a@b.test", "黑名单|名称不能为空", nullptr},
        {"张三", "", "黑名单|邮箱地址不能为空", nullptr},
        {"张三", "   ", "黑名单|邮箱地址不能为空", nullptr},
        {"张三", ",;", "黑名单|邮箱地址不正确", nullptr},
        {"张三", "张三", "黑名单|邮箱地址不正确", nullptr},
        {"张三", "not-an-address", "黑名单|邮箱地址不正确", nullptr},
        {"张三", "张三 <zhang>", "黑名单|邮箱地址不正确", nullptr},
        {"张三", "@x.com", "黑名单|邮箱地址不正确", nullptr},
        {"张三", "zhang@", "黑名单|邮箱地址不正确", nullptr},
        {"张三", "张三 <Zhang@X.com>", "", "Zhang@X.com"},
        {"李四", "\"Li, Si\" <li@x.com>, other@x.com", "", "li@x.com"},
    };
    for (const auto &c : cases) {
        TFBlacklistInfo info;
        info.SetEntry(QString::fromUtf8(c.name), QString::fromUtf8(c.address));
        info.show();
        SaveShot(&info, "blacklist-entry");
        ModalBoxes boxes;
        // Confirm returns whether the dialog closed. Any boxes it raised are joined with '|' and
        // must equal the expected text, which is empty when no box was expected.
        const bool closed = info.Confirm();
        EXPECT_EQ(boxes.seen.join('|'), QString::fromUtf8(c.said)) << c.address;
        EXPECT_EQ(closed, c.kept != nullptr) << c.address;
        if (c.kept) {
            EXPECT_EQ(info.Address(), QString::fromUtf8(c.kept));
            EXPECT_EQ(info.result(), QDialog::Accepted);
        }
    }
}

namespace {

// Fills the entry dialog that the next step opens and confirms it.
QPointer<QTimer> FillNextEntry(const QString &name, const QString &address)
{
    // Arms the handler before the click that opens the modal entry dialog, because that click
    // blocks until the dialog closes.
    return OnNextModal([=](QWidget *w) {
        w->findChild<QLineEdit *>("EdtName")->setText(name);
        w->findChild<QLineEdit *>("EdtAddress")->setText(address);
        w->findChild<QPushButton *>("BtnOK")->click();
    });
}

// A minimal message whose number appears in both the Subject and the Message-ID, so each queued
// mail is distinct.
QByteArray Message(const QString &from, int n)
{
    return (QStringLiteral("From: %1\r\nTo: team@example.com\r\nSubject: mail %2\r\nDate: Tue, 01 Dec 2026 10:00:00 +0800\r\n"
                           "Message-ID: <b%2@example.com>\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nBody.\r\n")
                .arg(from)
                .arg(n))
        .toUtf8();
}

} // namespace

TEST(Blacklist, AnEntryIsStoredBareAndMailFromItGoesToTheDeletedBox)
{
    TestDb db;
    db.exec(R"(INSERT INTO emailuser ("Userid", "SortID", "EmailAddr", "Ispop", "IsUse", "Status")
               VALUES (1, 1, 'team@example.com', 1, 0, 0))");
    ProgramFolder pf(QStringLiteral("Mail Tarvo/Program"));
    pf.install(ProgramFolder::toolPath("standin_host"), "Host");
    SetExePathForTesting(pf.path());
    {
        TFBlacklist editor;
        editor.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor, mt::test::scaledMs(5000)));
        // Armed before AddClick, because the entry dialog is modal and AddClick does not return
        // until it has been answered.
        FillNextEntry("张三", "张三 <Zhang@X.com>");
        editor.AddClick();
        FillNextEntry("张三", "Zhang@X.com");
        editor.AddClick();
        EXPECT_EQ(db.column("SELECT ltype || ':' || lname || ':' || lblackname FROM blacklist ORDER BY lkey").join(','),
                  "0:张三:Zhang@X.com,0:张三:Zhang@X.com")
            << "bare, and duplicates allowed";
        EXPECT_EQ(editor.Grid()->verticalHeader()->width() > 0, true);
        SaveShot(&editor, "blacklist");
        // Edit the second into another address, then delete it.
        editor.Grid()->setCurrentIndex(editor.Rows()->index(1, 0));
        FillNextEntry("王五", "Wang Wu <wang@x.com>");
        editor.EditClick();
        // Sorting by lkey in descending order reads the second entry, which now holds the bare
        // edited address.
        EXPECT_EQ(db.scalar("SELECT lname || ':' || lblackname FROM blacklist ORDER BY lkey DESC LIMIT 1"), "王五:wang@x.com");
        {
            ModalBoxes boxes(QMessageBox::Ok);
            editor.DeleteClick();
            ASSERT_EQ(boxes.seen.size(), 1);
            EXPECT_EQ(boxes.seen[0], "警告|是否删除【王五】？");
        }
        EXPECT_EQ(db.scalar("SELECT count(*) FROM blacklist"), "1");
    }

    // The decoder program files mail from that sender (any case) in the deleted box.
    const auto queue = [&](const QByteArray &raw, const QString &uidl) {
        mt::reception::ReceiveJob job;
        job.poptype = "pop";
        job.uid = "1";
        job.fguid = mt::reception::NewFileGuid();
        job.sdate = "123";
        job.path = pf.path() + QStringLiteral("Storage/1/Mails/123/") + job.fguid;
        job.udlid = uidl;
        job.udlindex = "1";
        job.status = "0";
        job.dirid = -5;
        job.uidpath = pf.path() + QStringLiteral("Storage/1/Uidl/pop.uid");
        ASSERT_TRUE(writeFile(job.path, raw));
        ASSERT_TRUE(writeFile(pf.path() + "Storage/1/In/" + mt::reception::NewJobFileName(), job.toJson()));
    };
    // The sender differs from the stored entry only in letter case and in having a display name.
    queue(Message("\"Zhang San\" <zhang@x.COM>", 1), "B1");
    queue(Message("<friend@x.com>", 2), "B2");
    QProcess host, lens;
    ASSERT_TRUE(pf.startHost(host));
    lens.start(pf.file("LetterLens"), {"x"});
    ASSERT_TRUE(lens.waitForStarted(mt::test::scaledMs(5000)));
    // Waits until both messages have been recorded in mulid.
    ASSERT_TRUE(waitFor([&] { return db.scalar("SELECT count(*) FROM mulid").toInt() == 2; }, 20000));
    // The MailID's last digit selects the maction table that holds the message. The result is that
    // table's MStatus followed by mulid's folderid.
    const auto row = [&](const QString &uidl) {
        const QString id = db.scalar(QStringLiteral("SELECT \"MailID\" FROM mulid WHERE \"UIDL\" = '%1'").arg(uidl));
        return db.scalar(QStringLiteral("SELECT \"MStatus\" FROM maction%1 WHERE \"MailID\" = %2").arg(id.right(1), id)) + "/"
            + db.scalar(QStringLiteral("SELECT folderid FROM mulid WHERE \"MailID\" = %1").arg(id));
    };
    // The listed sender's mail gets 50 and -10. The other keeps status 0 and the dirid -5 it was
    // queued with.
    EXPECT_EQ(row("B1"), "50/-10");
    EXPECT_EQ(row("B2"), "0/-5");
    for (QProcess *p : {&lens, &host}) {
        p->kill();
        p->waitForFinished(mt::test::scaledMs(3000));
    }
    // This test has no fixture, so it clears the program path itself.
    SetExePathForTesting(QString());
}
