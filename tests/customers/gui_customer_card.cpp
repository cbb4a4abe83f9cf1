// The customer card against real PostgreSQL: creating a customer, contacts numbered by the
// serial, refusing an address another contact holds, a refused save that changes nothing
// and keeps the edits, contacts taken from mail and page data, reorder, and deleting
// contacts; a first customer on a fresh database, the 邮箱 cell's address list editor, and
// 取消 on a card without customer.
#include "plugins/clientcard/TFClientCard.h"

#include "Public/core/Globals.h"
#include "Public/gui/HostServices.h"
#include "Public/gui/TFELetterRoll.h"
#include "plugins/clientroll/TFClientRoll.h"
#include "tests/support/ModuleHost.h"
#include "Public/core/uQvunit.h"
#include "tests/customers/CustomerSeed.h"
#include "tests/support/Modal.h"
#include "tests/support/TestFiles.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QTableWidget>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QPointer>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include "tests/support/QtPrinters.h"
#include <gtest/gtest.h>
#include <memory>

using namespace mt::test;
using namespace mt::test::customers;

namespace {

// The helpers are static so that FreshCardTest can use them as CardTest::Grid, SetCell,
// SaveAnswering and ClickAddressButton.
struct CardTest : CustomerTest
{
    static QStandardItemModel *Grid(TFClientCard &card)
    {
        // The cast yields null if the grid's model is not a QStandardItemModel.
        return qobject_cast<QStandardItemModel *>(card.findChild<QTableView *>("LinkGrid")->model());
    }
    static void SetCell(TFClientCard &card, int row, int col, const QString &text)
    {
        // Writes into the item directly, without an editor. The row must already exist, from
        // ShowCust or AddContact.
        Grid(card)->item(row, col)->setText(text);
    }
    // Saves, answering the message box the save may show; returns "caption|text" of it.
    static QString SaveAnswering(TFClientCard &card, bool *saved = nullptr, const QString &shot = {})
    {
        QString said;
        // The watcher closes the next modal that shows. said stays empty when the save shows none.
        const QPointer<QTimer> watch = OnNextModal([&](QWidget *w) {
            said = CaptionAndText(w);
            if (!shot.isEmpty())
                w->grab().save(shot);
            w->close();
        });
        // Save runs while the watcher is armed, because the box opens inside it.
        const bool ok = card.Save();
        // Removed after the save so that an unused watcher cannot catch a box shown later. If the
        // timer is already gone, the QPointer is null and the delete does nothing.
        delete watch.data();
        if (saved)
            *saved = ok;
        return said;
    }
    // Clicks the edit button at the right end of a contact's 邮箱 cell.
    static void ClickAddressButton(TFClientCard &card, int row)
    {
        auto *grid = card.findChild<QTableView *>("LinkGrid");
        const QRect cell = grid->visualRect(grid->model()->index(row, 1));
        // Clicks 4 px inside the right edge of column 1, at the height of the cell's centre, where
        // the edit button sits.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, QPoint(cell.right() - 4, cell.center().y()));
    }
    QString Contacts(int cust) const
    {
        // Gives "name:email:SortID" for each contact, ordered by SortID and then LinkID, so that
        // whole contact lists compare as one string.
        return db->column(QStringLiteral("SELECT \"LinkNAME\" || ':' || \"LinkEMAIL\" || ':' || \"SortID\" FROM custlinker "
                                         "WHERE \"CustID\" = %1 ORDER BY \"SortID\", \"LinkID\"")
                              .arg(cust))
            .join(QLatin1Char(','));
    }
};

} // namespace

TEST_F(CardTest, AppendCreatesTheCustomerAndItsContacts)
{
    TFClientCard card;
    card.show();
    card.CustAppend(QStringLiteral("append"), 2);
    const qint64 id = card.custId();
    // The seed sets mtid_custid_seq to 100, so the first nextval gives 101.
    EXPECT_EQ(id, 101) << "the id comes from the sequence";
    EXPECT_EQ(card.windowTitle(), "新建客户 - 客户信息") << "no name yet, no dangling dash";
    card.findChild<QLineEdit *>("CustName")->setText(QStringLiteral("新客户"));
    EXPECT_EQ(card.windowTitle(), "新客户 - 客户信息");
    card.AddContact();
    card.AddContact();
    SetCell(card, 0, 0, QStringLiteral("王五"));
    SetCell(card, 0, 1, QStringLiteral("wang@new.example"));
    // A single space is not empty, so it passes the name check. The empty name in the next test is
    // refused.
    SetCell(card, 1, 0, QStringLiteral(" ")); // blank-but-not-empty passes
    SetCell(card, 1, 1, QStringLiteral("x@new.example"));
    bool saved = false;
    EXPECT_EQ(SaveAnswering(card, &saved), "");
    EXPECT_TRUE(saved);

    // "101/101/0/2/0": custsortid takes the id, Status is 0, GroupType is the 2 that CustAppend
    // was given, and ClientRollType is 0.
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT \"CustID\" || '/' || custsortid || '/' || \"Status\" || '/' || \"GroupType\" || '/' || "
                                        "\"ClientRollType\" FROM clientcard WHERE \"CustName\" = '新客户'")),
              "101/101/0/2/0");
    // The seed sets custlinker_LinkID_seq to 1000, so the two contacts become 1001 and 1002.
    EXPECT_EQ(db->column("SELECT \"LinkID\" FROM custlinker WHERE \"CustID\" = 101 ORDER BY \"SortID\""),
              (QStringList{"1001", "1002"}))
        << "contacts are numbered by the serial";
    // The docked card stays open with the stored data.
    EXPECT_EQ(Grid(card)->item(0, 0)->data(Qt::UserRole + 1).toLongLong(), 1001);
    EXPECT_EQ(card.cMode(), "");
    card.resize(820, 640);
    EXPECT_TRUE(card.grab().save(QDir::temp().filePath("mailtarvo-customer-card.png")));
}

TEST_F(CardTest, RequiredFieldsAndDuplicateAddresses)
{
    struct Case
    {
        const char *what;
        QString name, type, linkName, linkEmail;
        QString said;
    };
    const QString dup = "【保存失败】联系人重复|第[3]行邮箱:%1 和编号:C020 名称:O'Neil 100% Ltd 客户重复【保存失败】!";
    const Case cases[] = {
        {"empty name", "", "外贸客户", "x", "a@b.c", "警告-无法保存|客户名称* - 不能为空"},
        {"empty type", "华新贸易", "", "x", "a@b.c", "警告-无法保存|客户类型* - 不能为空"},
        {"empty contact name", "华新贸易", "外贸客户", "", "dup@x.com", "警告-无法保存|客户联系人【姓名】不能为空"},
        {"held by another customer", "华新贸易", "外贸客户", "x", "dup@x.com", dup.arg("dup@x.com")},
        {"other case and blanks", "华新贸易", "外贸客户", "x", "  DUP@X.com ", dup.arg("DUP@X.com")},
        {"held within the card", "华新贸易", "外贸客户", "x", "ZHANG@hx.example",
         "【保存失败】联系人重复|第[3]行邮箱:ZHANG@hx.example 和编号:C012 名称:华新贸易 客户重复【保存失败】!"},
        {"longer address containing it", "华新贸易", "外贸客户", "x", "dup@x.com.cn", ""},
    };
    for (const Case &c : cases) {
        TFClientCard card;
        card.show();
        card.ShowCust(QString::number(Huaxin));
        card.findChild<QLineEdit *>("CustName")->setText(c.name);
        auto *type = card.findChild<QComboBox *>("GroupType");
        type->setCurrentIndex(type->findText(c.type));
        card.AddContact();
        SetCell(card, 2, 0, c.linkName);
        SetCell(card, 2, 1, c.linkEmail);
        EXPECT_EQ(SaveAnswering(card), c.said) << c.what;
        // A third row for customer 12 means the save went through. A refusal must leave two.
        const bool stored = db->scalar("SELECT count(*) FROM custlinker WHERE \"CustID\" = 12") == "3";
        EXPECT_EQ(stored, c.said.isEmpty()) << c.what;
        // Contacts above 1000 are this case's own, so removing them puts the next case back at the
        // two seeded contacts.
        db->exec("DELETE FROM custlinker WHERE \"CustID\" = 12 AND \"LinkID\" > 1000");
    }
}

TEST_F(CardTest, RefusedSaveChangesNeitherTableAndKeepsTheEdits)
{
    // The trigger raises only for LinkNAME 'refuse', so the save fails in the database, partway
    // through writing contacts.
    db->exec("CREATE FUNCTION refuse_contact() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
             "IF NEW.\"LinkNAME\" = 'refuse' THEN RAISE EXCEPTION 'contact refused'; END IF; RETURN NEW; END $$;"
             "CREATE TRIGGER refuse_contact BEFORE INSERT OR UPDATE ON custlinker FOR EACH ROW EXECUTE FUNCTION refuse_contact()");
    const QString before = Contacts(Huaxin);
    // The window frees itself when it closes.
    auto *window = new TFClientCardEx;
    QPointer<TFClientCardEx> guard(window);
    TFClientCardEx &card = *window;
    card.show();
    card.ShowCust(QString::number(Huaxin));
    card.findChild<QLineEdit *>("CustName")->setText(QStringLiteral("华新贸易（改）"));
    // Column 2 is HeadShip, as the count of 总经理 below shows.
    SetCell(card, 0, 2, QStringLiteral("总经理"));
    card.AddContact();
    SetCell(card, 2, 0, QStringLiteral("refuse"));
    SetCell(card, 2, 1, QStringLiteral("new@hx.example"));
    const QString said = SaveAnswering(card);
    EXPECT_TRUE(said.startsWith("警告-无法保存|")) << said.toStdString();
    EXPECT_TRUE(said.contains("contact refused")) << said.toStdString();
    // The customer's new name is not stored either, so the customer row goes back along with the
    // contacts.
    EXPECT_EQ(db->scalar("SELECT \"CustName\" FROM clientcard WHERE \"CustID\" = 12"), "华新贸易");
    EXPECT_EQ(Contacts(Huaxin), before);
    EXPECT_EQ(db->scalar("SELECT count(*) FROM custlinker WHERE \"HeadShip\" = '总经理'"), "0");
    // The window is still open with every edit.
    ASSERT_TRUE(guard);
    EXPECT_TRUE(card.isVisible());
    EXPECT_EQ(card.findChild<QLineEdit *>("CustName")->text(), "华新贸易（改）");
    EXPECT_EQ(Grid(card)->rowCount(), 3);
    EXPECT_EQ(Grid(card)->item(0, 2)->text(), "总经理");
    EXPECT_EQ(Grid(card)->item(2, 0)->data(Qt::UserRole + 1).toLongLong(), 0) << "the refused contact got no id";

    // Mended, the same window saves and closes.
    SetCell(card, 2, 0, QStringLiteral("王五"));
    EXPECT_EQ(SaveAnswering(card), "");
    // Runs pending deleteLater calls, so that a closed window is really freed and guard turns
    // null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(guard) << "saving in the window closes it";
    // Frees the window if it stayed open, so the test leaks nothing. On a null guard it does
    // nothing.
    delete guard.data();
    EXPECT_EQ(db->scalar("SELECT \"CustName\" FROM clientcard WHERE \"CustID\" = 12"), "华新贸易（改）");
    // The contact added third gets SortID 3.
    EXPECT_EQ(Contacts(Huaxin), "张三:zhang@hx.example:1,李四:Li Si <li@hx.example>:2,王五:new@hx.example:3");
}

TEST_F(CardTest, MailAddToCust)
{
    struct Case
    {
        const char *what;
        QString custId, value;
        qint64 wantCust;
        QString wantMode, wantLast; // last contact: name|email|SortID
        int wantRows;
    };
    // The two entries differ only in the case of the address. The cases expect one contact from
    // them: name Pat, address in lower case.
    const QString page = R"({"url":"%1","allnum":2,"company":"页面公司","0":{"email":"P@Page.example","name":"Pat"},
                            "1":{"email":"p@page.example"}})";
    // one.example matches only customer 14. two.example matches both 12 and 13, so no single
    // customer can be picked.
    db->exec("UPDATE clientcard SET urlkey = 'one.example' WHERE \"CustID\" = 14;"
             "UPDATE clientcard SET urlkey = 'two.example' WHERE \"CustID\" IN (12, 13)");
    const Case cases[] = {
        {"bare address, no customer", "", "bare@x.com", 101, "addCust", "bare|bare@x.com|1", 1},
        {"bare address, customer 12", "12", "bare@x.com", 12, "addlinks", "bare|bare@x.com|3", 3},
        {"display name", "12", "Ann <Ann@X.com>", 12, "addlinks", "Ann|Ann@X.com|3", 3},
        {"two addresses", "not a number", "a@x.com, b@x.com", 102, "addCust", "|a@x.com, b@x.com|1", 1},
        {"page of one customer", "", page.arg("one.example"), 14, "addlinks", "Pat|p@page.example|1", 1},
        {"page matching two customers", "", page.arg("two.example"), 103, "addCust", "Pat|p@page.example|1", 1},
    };
    for (const Case &c : cases) {
        TFClientCardEx card;
        card.MailAddToCust(c.custId, c.value);
        EXPECT_EQ(card.custId(), c.wantCust) << c.what;
        EXPECT_EQ(card.cMode(), c.wantMode) << c.what;
        const mt::customers::CardData data = card.CurrentCard();
        ASSERT_EQ(int(data.contacts.size()), c.wantRows) << c.what;
        const auto &last = data.contacts.back();
        EXPECT_EQ(last.name + "|" + last.email + "|" + QString::number(last.sortId), c.wantLast) << c.what;
    }
    // MailAddToCust only fills the card. Nothing reaches custlinker until a save.
    EXPECT_EQ(db->scalar("SELECT count(*) FROM custlinker WHERE \"LinkID\" > 1000"), "0") << "nothing is stored before 保存";
}

TEST_F(CardTest, ReorderIsStoredOnSave)
{
    // Contacts 501 to 507, named c1 to c7, with SortID 1 to 7, all under customer 13.
    db->exec("INSERT INTO custlinker (\"LinkID\",\"CustID\",\"LinkNAME\",\"LinkEMAIL\",\"SortID\") SELECT 500 + g, 13, 'c' || g, "
             "'c' || g || '@x.example', g FROM generate_series(1, 7) g");
    TFClientCard card;
    card.show();
    card.ShowCust(QString::number(Beifang));
    card.MoveContact(4, 1); // the row with SortID 5 onto row 2
    EXPECT_EQ(Grid(card)->item(1, 0)->text(), "c5");
    EXPECT_EQ(SaveAnswering(card), "");
    // SortID follows the row order after the move: c5 becomes 2, and c2 to c4 each move down by
    // one.
    EXPECT_EQ(db->column("SELECT \"LinkNAME\" || '=' || \"SortID\" FROM custlinker WHERE \"CustID\" = 13 ORDER BY \"LinkID\""),
              (QStringList{"c1=1", "c2=3", "c3=4", "c4=5", "c5=2", "c6=6", "c7=7"}));
}

TEST_F(CardTest, DeletingContacts)
{
    TFClientCard card;
    card.show();
    card.ShowCust(QString::number(Huaxin));
    auto *grid = card.findChild<QTableView *>("LinkGrid");

    // 李四's only mail is in the deleted box: still refused.
    grid->setCurrentIndex(Grid(card)->index(1, 0));
    QString said;
    OnNextModal([&](QWidget *w) {
        said = CaptionAndText(w);
        w->close();
    });
    // The refusal leaves the row in the grid.
    card.DeleteContact();
    EXPECT_EQ(said, "提示|无法删除联系人名下有邮件!");
    EXPECT_EQ(Grid(card)->rowCount(), 2);

    // An unsaved contact goes at once, without a question.
    card.AddContact();
    grid->setCurrentIndex(Grid(card)->index(2, 0));
    said.clear();
    const QPointer<QTimer> watch = OnNextModal([&](QWidget *w) {
        said = CaptionAndText(w);
        w->close();
    });
    // A box would mean the unsaved row was asked about. The short wait gives one the time to show.
    card.DeleteContact();
    QTest::qWait(100);
    // Disarmed, so the unused watcher cannot answer the next question, which must be seen by the
    // next handler.
    delete watch.data();
    EXPECT_EQ(said, "");
    EXPECT_EQ(Grid(card)->rowCount(), 2);

    // A contact without mail is asked about; the row goes with the next save.
    db->exec("UPDATE maction5 SET \"CustLinkID\" = 101 WHERE \"MailID\" = 245");
    grid->setCurrentIndex(Grid(card)->index(1, 0));
    OnNextModal([&](QWidget *w) {
        said = CaptionAndText(w);
        static_cast<QMessageBox *>(w)->button(QMessageBox::Ok)->click();
    });
    card.DeleteContact();
    EXPECT_EQ(said, "提示|是真的要删除联系人【Li Si <li@hx.example>】？");
    EXPECT_EQ(Grid(card)->rowCount(), 1);
    // The row has left the grid, but custlinker keeps it until the save.
    EXPECT_EQ(db->scalar("SELECT count(*) FROM custlinker WHERE \"LinkID\" = 102"), "1");
    EXPECT_EQ(SaveAnswering(card), "");
    EXPECT_EQ(db->scalar("SELECT count(*) FROM custlinker WHERE \"LinkID\" = 102"), "0");
}

// A docked card that was never given a customer, and a customer or contact deleted
// elsewhere while the card was open: the save is refused with a clear message, nothing is
// written, and every edit stays in the card.
TEST_F(CardTest, SaveWithoutAStoredCustomerIsRefusedAndKeepsTheEdits)
{
    // Snapshots of each whole table, compared before and after a refused save to show that nothing
    // was written.
    const QString clientcard = "SELECT string_agg(\"CustID\" || ':' || \"CustName\", ',' ORDER BY \"CustID\") FROM clientcard";
    const QString custlinker = "SELECT string_agg(\"LinkID\" || ':' || \"CustID\" || ':' || \"LinkNAME\" || ':' || coalesce(\"HeadShip\", ''), ',' "
                               "ORDER BY \"LinkID\") FROM custlinker";
    struct Case
    {
        const char *what;
        int customer;          // 0: never given one
        const char *deleteSql; // run while the card is open
        QString said;
    };
    const Case cases[] = {
        {"never given a customer", 0, "", "警告-无法保存|没有选定客户，无法保存。请先在客户列表中选择客户，或添加新客户。"},
        {"contact deleted elsewhere", Huaxin, "DELETE FROM custlinker WHERE \"LinkID\" = 101",
         "警告-无法保存|联系人【张三】已被删除，无法保存。修改的内容仍保留在窗口中。"},
        {"customer deleted elsewhere", Huaxin, "DELETE FROM custlinker WHERE \"CustID\" = 12; DELETE FROM clientcard WHERE \"CustID\" = 12",
         "警告-无法保存|该客户已被删除，无法保存。修改的内容仍保留在窗口中。"},
    };
    // In this order: each case leaves deleted what it deleted.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TFClientCard card; // the docked card (Tag 0)
        card.show();
        if (c.customer > 0) {
            card.ShowCust(QString::number(c.customer));
        } else {
            // A card without a customer starts with an empty grid. A type and a first contact give
            // row 0 for the edits below.
            auto *type = card.findChild<QComboBox *>("GroupType");
            type->setCurrentIndex(type->findText("外贸客户"));
            card.AddContact();
            SetCell(card, 0, 0, QStringLiteral("张三"));
        }
        card.findChild<QLineEdit *>("CustName")->setText(QStringLiteral("改过的名称"));
        SetCell(card, 0, 2, QStringLiteral("总经理"));
        card.AddContact();
        // The row just added: 2 for 华新贸易's two contacts, 1 for the card without a customer.
        const int added = Grid(card)->rowCount() - 1;
        SetCell(card, added, 0, QStringLiteral("新联系人"));
        SetCell(card, added, 1, QStringLiteral("new@card.example"));
        // The first case has an empty deleteSql, so nothing is deleted.
        if (*c.deleteSql)
            db->exec(c.deleteSql);
        // Taken after the deletion, so any difference can only come from the save.
        const QString cardsBefore = db->scalar(clientcard), contactsBefore = db->scalar(custlinker);

        bool saved = true;
        // Only the first case saves pictures of the box and of the card.
        const bool first = QString(c.what) == QLatin1String("never given a customer");
        EXPECT_EQ(SaveAnswering(card, &saved, first ? QDir::temp().filePath("mailtarvo-customer-card-refusal.png") : QString()), c.said);
        EXPECT_FALSE(saved);
        EXPECT_EQ(db->scalar(clientcard), cardsBefore);
        EXPECT_EQ(db->scalar(custlinker), contactsBefore);
        // A card without a customer must not write contacts under CustID 0.
        EXPECT_EQ(db->scalar("SELECT count(*) FROM custlinker WHERE \"CustID\" = 0"), "0");
        EXPECT_EQ(card.findChild<QLineEdit *>("CustName")->text(), QStringLiteral("改过的名称"));
        EXPECT_EQ(Grid(card)->item(0, 2)->text(), QStringLiteral("总经理"));
        EXPECT_EQ(Grid(card)->item(added, 1)->text(), QStringLiteral("new@card.example"));
        if (first) {
            EXPECT_TRUE(card.grab().save(QDir::temp().filePath("mailtarvo-customer-card-refused.png")));
        }
    }
}

// An address moved from a contact removed in the card to a new row of the same card is
// no duplicate: the removed row goes in the same save.
TEST_F(CardTest, AnAddressMovesFromARemovedContactToANewOne)
{
    // Mail 245 goes to 张三, so 李四 has no mail and deleting the row takes one Ok.
    db->exec("UPDATE maction5 SET \"CustLinkID\" = 101 WHERE \"MailID\" = 245"); // 李四 without mail
    TFClientCard card;
    card.show();
    card.ShowCust(QString::number(Huaxin));
    auto *grid = card.findChild<QTableView *>("LinkGrid");
    grid->setCurrentIndex(Grid(card)->index(1, 0));
    OnNextModal([](QWidget *w) { static_cast<QMessageBox *>(w)->button(QMessageBox::Ok)->click(); });
    card.DeleteContact();
    ASSERT_EQ(Grid(card)->rowCount(), 1);
    card.AddContact();
    SetCell(card, 1, 0, QStringLiteral("李四（新）"));
    // The address of the removed 李四, in another case. It is accepted because the removed row goes
    // in the same save.
    SetCell(card, 1, 1, QStringLiteral("LI@hx.example"));
    bool saved = false;
    EXPECT_EQ(SaveAnswering(card, &saved), "");
    EXPECT_TRUE(saved);
    // The new contact takes SortID 2, the place the removed one had.
    EXPECT_EQ(Contacts(Huaxin).toStdString(), "张三:zhang@hx.example:1,李四（新）:LI@hx.example:2");
    EXPECT_EQ(db->scalar("SELECT count(*) FROM custlinker WHERE \"LinkID\" = 102"), "0");
}

TEST_F(CardTest, EmailCellEditsThroughTheAddressListEditor)
{
    TFClientCard card;
    card.resize(820, 640);
    card.show();
    card.ShowCust(QStringLiteral("12"));
    // Row 1 holds "Li Si <li@hx.example>": the editor lists the bare address, takes one more.
    QStringList listed;
    // Any modal other than the address editor is closed, so a wrong box cannot block the test.
    const QPointer<QTimer> watch = OnNextModal([&](QWidget *w) {
        auto *editor = qobject_cast<TFELetterRoll *>(w);
        if (!editor) {
            w->close();
            return;
        }
        for (int r = 0; r < editor->table()->rowCount(); ++r)
            listed << editor->table()->item(r, 0)->text();
        editor->AddRow();
        editor->table()->item(editor->table()->rowCount() - 1, 0)->setText(QStringLiteral("Li <li.si@hx.example>"));
        editor->findChild<QPushButton *>("BtnOk")->click();
    });
    ClickAddressButton(card, 1);
    // The editor opens through the event loop, so the test waits for the handler to run.
    ASSERT_TRUE(pumpUntil([&] { return !listed.isEmpty(); }, 10000));
    EXPECT_EQ(listed, QStringList{"li@hx.example"});
    EXPECT_EQ(Grid(card)->item(1, 1)->text(), "li@hx.example,li.si@hx.example");
    EXPECT_EQ(SaveAnswering(card), "");
    EXPECT_EQ(db->scalar("SELECT \"LinkEMAIL\" FROM custlinker WHERE \"LinkID\" = 102"), "li@hx.example,li.si@hx.example");

    // Cancelled, the editor leaves the cell as it was.
    bool cancelled = false;
    const QPointer<QTimer> again = OnNextModal([&](QWidget *w) {
        auto *editor = qobject_cast<TFELetterRoll *>(w);
        if (!editor) {
            w->close();
            return;
        }
        editor->table()->item(0, 0)->setText(QStringLiteral("changed@hx.example"));
        editor->findChild<QPushButton *>("BtnCancel")->click();
        cancelled = true;
    });
    ClickAddressButton(card, 0);
    ASSERT_TRUE(pumpUntil([&] { return cancelled; }, 10000));
    // Row 0 is 张三, whose address stays as it was.
    EXPECT_EQ(Grid(card)->item(0, 1)->text(), "zhang@hx.example");
}

TEST_F(CardTest, CancelOnACardWithoutCustomerTakesNoIdAndMakesNoFolder)
{
    // "last_value/is_called" changes with any nextval, so it shows whether an id was taken.
    const auto sequence = [&] { return db->scalar("SELECT last_value || '/' || is_called FROM mtid_custid_seq"); };
    // Customers keep their files in a folder named after the id, as prepared.contains(id) shows
    // below.
    const QString folders = programDir.path() + QStringLiteral("/Storage/CustFile");
    const auto listing = [&] { return QDir(folders).entryList(QDir::Dirs | QDir::NoDotAndDotDot); };
    TFClientCard card; // docked: Tag 0
    card.show();
    const QString seqBefore = sequence();
    const QStringList before = listing();
    auto *name = card.findChild<QLineEdit *>("CustName");
    name->setText(QStringLiteral("半填的客户"));
    // Cancel twice: a second Cancel on the already emptied card must not take an id or make a
    // folder either.
    card.Cancel();
    card.Cancel();
    EXPECT_EQ(sequence(), seqBefore);
    EXPECT_EQ(listing(), before);
    EXPECT_EQ(card.custId(), 0);
    EXPECT_EQ(name->text(), "") << "the unsaved edit is dropped";

    // A new customer prepared in the card starts over under the id it already has.
    card.CustAppend(QStringLiteral("append"), 2);
    const qint64 id = card.custId();
    const QString seqPrepared = sequence();
    const QStringList prepared = listing();
    EXPECT_TRUE(prepared.contains(QString::number(id)));
    name->setText(QStringLiteral("又一个"));
    card.Cancel();
    EXPECT_EQ(card.custId(), id);
    EXPECT_EQ(sequence(), seqPrepared);
    EXPECT_EQ(listing(), prepared);
    EXPECT_EQ(name->text(), "");
    EXPECT_EQ(card.findChild<QComboBox *>("GroupType")->currentText(), "内贸客户") << "the requested type stays";
    // The prepared customer was never stored, so clientcard has nothing above the seed.
    EXPECT_EQ(db->scalar("SELECT count(*) FROM clientcard WHERE \"CustID\" > 100"), "0");
}

namespace {

// A database as a new installation has it: the schema and its starter base data, nothing else.
struct FreshCardTest : ProgramDbTest
{
    void TearDown() override
    {
        // Deletes the client cards still open, such as the one AddCustomer opens, before
        // FreeLiveForms and the base teardown.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<TFClientCard *>(w))
                delete w;
        FreeLiveForms();
        ProgramDbTest::TearDown();
    }
    static THostServices *Host()
    {
        // Registers both forms under the names EmbedForm and the roll's AddCustomer look them up
        // by.
        THostServices *h = ModuleHost({});
        h->RegisterForm(QStringLiteral("ClientRoll"), &TFClientRoll::staticMetaObject);
        h->RegisterForm(QStringLiteral("ClientCardEx"), &TFClientCardEx::staticMetaObject);
        return h;
    }
    static TFClientCard *CardWindow()
    {
        // The card opened by AddCustomer is the visible top-level TFClientCardEx.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *c = qobject_cast<TFClientCardEx *>(w); c && c->isVisible())
                return c;
        return nullptr;
    }
    static QStringList Choices(QComboBox *box)
    {
        QStringList out;
        // Empty entries are skipped, so a blank first item does not count as a choice.
        for (int i = 0; i < box->count(); ++i)
            if (!box->itemText(i).isEmpty())
                out << box->itemText(i);
        return out;
    }
};

} // namespace

TEST_F(FreshCardTest, AFirstCustomerIsSavedThroughTheCardAndCountedAtOnce)
{
    QWidget page;
    page.resize(1100, 640);
    page.show();
    auto *roll = qobject_cast<TFClientRoll *>(Host()->EmbedForm(QStringLiteral("ClientRoll"), &page, QString()));
    ASSERT_TRUE(roll);
    auto *count = roll->findChild<QLabel *>("GroupCount");
    // A fresh database has no customers.
    EXPECT_EQ(count->text(), "共计 0");
    // The starter stages and follow-up ways, as the list's filters offer them.
    EXPECT_EQ(Choices(roll->findChild<QComboBox *>("CbStage")), (QStringList{"所有", "初次接触", "需求确认", "报价", "成交"}));
    EXPECT_EQ(Choices(roll->findChild<QComboBox *>("CbWay")), (QStringList{"所有", "电话", "邮件", "拜访", "即时通讯"}));
    EXPECT_EQ(Choices(roll->findChild<QComboBox *>("CbLabel")), QStringList{"所有"});

    roll->AddCustomer();
    TFClientCard *card = CardWindow();
    ASSERT_TRUE(card);
    auto *type = card->findChild<QComboBox *>("GroupType");
    EXPECT_EQ(Choices(type), (QStringList{"潜在客户", "意向客户", "成交客户", "合作伙伴"}));
    // Only the number of sources is checked, not their names.
    EXPECT_EQ(Choices(card->findChild<QComboBox *>("CustFrom")).size(), 5);
    EXPECT_EQ(Choices(card->findChild<QComboBox *>("CustGrade")), (QStringList{"A级", "B级", "C级"}));
    type->setCurrentIndex(type->findText(QStringLiteral("意向客户")));
    card->findChild<QLineEdit *>("CustName")->setText(QStringLiteral("首个客户"));
    card->AddContact();
    CardTest::SetCell(*card, 0, 0, QStringLiteral("张经理"));
    bool edited = false;
    const QPointer<QTimer> watch = OnNextModal([&](QWidget *w) {
        auto *editor = qobject_cast<TFELetterRoll *>(w);
        if (!editor) {
            w->close();
            return;
        }
        // The cell was empty, so the editor starts with no rows and the added one is row 0.
        editor->AddRow();
        editor->table()->item(0, 0)->setText(QStringLiteral("张经理 <zhang@first.example>"));
        editor->findChild<QPushButton *>("BtnOk")->click();
        edited = true;
    });
    CardTest::ClickAddressButton(*card, 0);
    ASSERT_TRUE(pumpUntil([&] { return edited; }, 10000));
    EXPECT_EQ(CardTest::Grid(*card)->item(0, 1)->text(), "zhang@first.example");
    bool saved = false;
    EXPECT_EQ(CardTest::SaveAnswering(*card, &saved), "");
    EXPECT_TRUE(saved);

    EXPECT_EQ(db->scalar("SELECT cc.\"CustName\" || '|' || ct.\"TypeName\" || '|' || cl.\"LinkNAME\" || '|' || cl.\"LinkEMAIL\" "
                         "FROM clientcard cc JOIN custtype ct ON ct.\"CtypeID\" = cc.\"GroupType\" "
                         "JOIN custlinker cl ON cl.\"CustID\" = cc.\"CustID\""),
              "首个客户|意向客户|张经理|zhang@first.example");
    // The list beside it counts the new customer without 刷新.
    EXPECT_EQ(count->text(), "共计 1");
    ASSERT_EQ(roll->Model()->rowCount(), 1);
    EXPECT_EQ(roll->Model()->List().row(0).custName, "首个客户");
}

TEST_F(FreshCardTest, WithNoTypeToChooseTheRefusalSaysWhereToAddOne)
{
    db->exec("DELETE FROM custtype");
    TFClientCard card;
    card.show();
    // -1 gives the card no type. With custtype emptied, there is also none to choose.
    card.CustAppend(QStringLiteral("append"), -1);
    card.findChild<QLineEdit *>("CustName")->setText(QStringLiteral("没有类型"));
    const QString said = CardTest::SaveAnswering(card);
    EXPECT_TRUE(said.startsWith("警告-无法保存|客户类型* - 不能为空")) << said.toStdString();
    EXPECT_TRUE(said.contains("客户管理 → 工具 → 客户类型")) << said.toStdString();
    // With types to choose from, only the plain refusal.
    db->exec("INSERT INTO custtype (\"TypeName\", \"SortID\") VALUES ('新类型', 1)");
    // A type now exists but none is chosen, so only the plain refusal remains. No customer is
    // stored either way.
    EXPECT_EQ(CardTest::SaveAnswering(card), "警告-无法保存|客户类型* - 不能为空");
    EXPECT_EQ(db->scalar("SELECT count(*) FROM clientcard"), "0");
}
