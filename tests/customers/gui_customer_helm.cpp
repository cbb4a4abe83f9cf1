// The customer tool window and the base-data editor against real PostgreSQL: the tools
// menu to the editor's tab, "添加" to the row written, the use that refuses a delete and an
// allowed delete after the question (the three numberings in one table); a use that appears
// while the question is open; and the window switching between list and card, keeping the
// card's unsaved edits while the customer's contacts are unchanged.
#include "Public/core/Globals.h"
#include "Public/frame/MailRecords.h"
#include "Public/gui/DbRowModel.h"
#include "Public/gui/HostServices.h"
#include "Public/gui/TPlaceholderForm.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"
#include "plugins/clientcard/TFClientCard.h"
#include "plugins/clienthelm/BaseData.h"
#include "plugins/clienthelm/TFClientHelm.h"
#include "plugins/clienthelm/TFCustBaseInfo.h"
#include "tests/customers/CustomerSeed.h"
#include "tests/support/HeldLock.h"
#include "tests/support/Modal.h"
#include "tests/support/ModalBoxes.h"
#include "tests/support/ModuleHost.h"
#include "tests/support/Shots.h"
#include "tests/support/TestFiles.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <atomic>
#include <memory>
#include <thread>

using namespace mt::customers;
using namespace mt::test;
using namespace mt::test::customers;

// The customer list stands in for its module: it records the calls it gets.
class RollRecorder : public TPlaceholderForm, public IClientRoll
{
    Q_OBJECT
    Q_INTERFACES(ICustCurrData IClientRoll)
public:
    Q_INVOKABLE explicit RollRecorder(QWidget *parent = nullptr) : TPlaceholderForm(parent) {}
    void GetCurrData(ClientGrove *Data) override { record(QStringLiteral("GetCurrData"), {Data ? Data->CustID : QStringLiteral("null")}); }
};

namespace {

THostServices *Host()
{
    static THostServices *host = [] {
        THostServices *h = ModuleHost({});
        h->RegisterForm(QStringLiteral("ClientCard"), &TFClientCard::staticMetaObject);
        h->RegisterForm(QStringLiteral("ClientRoll"), &RollRecorder::staticMetaObject);
        h->RegisterForm(QStringLiteral("clienthelm"), &TFClientHelm::staticMetaObject);
        return h;
    }();
    return host;
}

struct HelmTest : CustomerTest
{
    void SetUp() override
    {
        CustomerTest::SetUp();
        if (HasFatalFailure())
            return;
        db->exec("INSERT INTO custfrom (custfromid, custfromname) VALUES (1, '展会'); SELECT setval('custfrom_custfromid_seq', 10);"
                 "INSERT INTO dictionaries (did, dname, dtype) VALUES (1, '重点', 0), (3, '报价', 1), (5, '优质', 2), (6, '电话', 3);"
                 "SELECT setval('dictionaries_did_seq', 10)");
        Host();
    }
    void TearDown() override
    {
        FreeLiveForms();
        CustomerTest::TearDown();
    }

    // Types a name into the first cell of the row as the grid's editor would.
    static void TypeName(TFCustBaseInfo *editor, int page, int row, const QString &text)
    {
        TDbRowModel *rows = editor->Rows(page);
        EXPECT_TRUE(rows->setData(rows->index(row, 0), text)) << text.toStdString();
    }
};

} // namespace

TEST_F(HelmTest, MenuItemToTabToRowWrittenToTheUseThatRefusesItsDelete)
{
    TFClientHelm helm;
    helm.show();
    const struct
    {
        const char *action;  // tools menu item
        int page;            // tab position
        int kind;            // what the toolbar actions go by
        const char *tab;
        const char *select;  // the row "添加" wrote
        const char *use;     // a use of it (%1 = its key)
        const char *refusal;
    } cases[] = {
        {"ActCustType", 0, 0, "客户类型", "SELECT \"CtypeID\" || '|' || \"TypeName\" || '|' || \"Status\" FROM custtype WHERE \"TypeName\" = '新值'",
         "INSERT INTO clientcard (\"CustName\", \"GroupType\", \"Status\") VALUES ('用它', %1, 1)", "删除失败【新值】有客户引用！"},
        {"ActCustFrom", 1, 1, "客户来源", "SELECT custfromid || '|' || custfromname FROM custfrom WHERE custfromname = '新值'",
         "INSERT INTO clientcard (\"CustName\", \"CustFrom\") VALUES ('用它', %1)", "删除失败【新值】有客户引用！"},
        {"ActCustGrade", 2, 4, "客户等级", "SELECT did || '|' || dname || '|' || dtype FROM dictionaries WHERE dname = '新值'",
         "INSERT INTO clientcard (\"CustName\", \"CustGrade\") VALUES ('用它', %1)", "删除失败【新值】有客户等级引用！"},
        {"ActTrackLabel", 3, 2, "跟进标签", "SELECT did || '|' || dname || '|' || dtype FROM dictionaries WHERE dname = '新值'",
         "INSERT INTO custtrack (custid, tracklabel) VALUES (12, %1)", "删除失败【新值】有跟进引用！"},
        {"ActTrackStage", 4, 3, "跟进阶段", "SELECT did || '|' || dname || '|' || dtype FROM dictionaries WHERE dname = '新值'",
         "INSERT INTO custtrack (custid, trackstage) VALUES (12, %1)", "删除失败【新值】有跟进阶段引用！"},
        {"ActTrackWay", 5, 5, "跟进方式", "SELECT did || '|' || dname || '|' || dtype FROM dictionaries WHERE dname = '新值'",
         "INSERT INTO custtrack (custid, tracklinkertools) VALUES (12, %1)", "删除失败【新值】有跟进引用！"},
    };
    const QStringList written = {"11|新值|0", "11|新值", "11|新值|2", "12|新值|0", "13|新值|1", "14|新值|3"};
    int i = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.action);
        QAction *action = helm.ToolsMenu()->findChild<QAction *>(QLatin1String(c.action));
        ASSERT_TRUE(action);
        bool shown = false;
        const QPointer<QTimer> watch = OnNextModal([&](QWidget *w) {
            auto *editor = qobject_cast<TFCustBaseInfo *>(w);
            if (!editor) {
                w->close();
                return;
            }
            shown = true;
            EXPECT_EQ(editor->PageIndex(), c.page);
            const BaseKind &kind = BaseKindOfPage(c.page);
            EXPECT_EQ(kind.kind, c.kind);
            EXPECT_EQ(&BaseKindOfKind(c.kind), &kind);
            EXPECT_EQ(editor->findChild<QTabWidget *>("PageControl")->tabText(c.page), QString::fromUtf8(c.tab));
            TDbRowModel *rows = editor->Rows(c.page);
            const int before = rows->rowCount();
            // "添加" on this tab; the row is stored with its first edit.
            editor->findChild<QPushButton *>("BtnAdd")->click();
            ASSERT_EQ(rows->rowCount(), before + 1);
            EXPECT_EQ(db->column(c.select), QStringList());
            TypeName(editor, c.page, before, QStringLiteral("新值"));
            EXPECT_EQ(db->column(c.select), QStringList({written[i]}));
            const QString key = written[i].section('|', 0, 0);

            // In use: refused with the tab's own reason, nothing deleted.
            db->exec(QString::fromUtf8(c.use).arg(key));
            editor->Grid(c.page)->setCurrentIndex(rows->index(before, 0));
            {
                ModalBoxes boxes;
                editor->findChild<QPushButton *>("BtnDelete")->click();
                EXPECT_EQ(boxes.seen, QStringList({QStringLiteral("提示|") + QString::fromUtf8(c.refusal)}));
            }
            EXPECT_EQ(db->column(c.select).size(), 1);
            // Unused again: the question first, then the delete.
            db->exec("DELETE FROM custtrack; DELETE FROM clientcard WHERE \"CustName\" = '用它'");
            {
                ModalBoxes boxes(QMessageBox::Cancel);
                editor->findChild<QPushButton *>("BtnDelete")->click();
                EXPECT_EQ(boxes.seen, QStringList({"提示|你真的要删除【新值】？"}));
                EXPECT_EQ(db->column(c.select).size(), 1);
                boxes.answerWith(QMessageBox::Ok);
                editor->findChild<QPushButton *>("BtnDelete")->click();
            }
            EXPECT_EQ(db->column(c.select), QStringList());
            EXPECT_EQ(rows->rowCount(), before);
            editor->reject();
        });
        action->trigger();
        delete watch.data();
        EXPECT_TRUE(shown);
        ++i;
    }
}

TEST_F(HelmTest, AUseThatAppearsWhileTheQuestionIsOpenStillRefusesTheDelete)
{
    TFCustBaseInfo editor;
    editor.SetPageindex(0);
    editor.show();
    TDbRowModel *types = editor.Rows(0);
    const int row = types->rowOfKey(3); // "空类型": no customer yet
    ASSERT_GE(row, 0);
    editor.Grid(0)->setCurrentIndex(types->index(row, 0));
    QString asked, refused;
    QPointer<QTimer> second;
    const QPointer<QTimer> watch = OnNextModal([&](QWidget *w) {
        asked = CaptionAndText(w);
        // The use appears while the question is open; the refusal that follows is read.
        db->exec("INSERT INTO clientcard (\"CustName\", \"GroupType\") VALUES ('刚加的', 3)");
        second = OnNextModal([&](QWidget *box) {
            refused = CaptionAndText(box);
            box->close();
        });
        qobject_cast<QMessageBox *>(w)->button(QMessageBox::Ok)->click();
    });
    editor.DeleteRow();
    delete watch.data();
    delete second.data();
    EXPECT_EQ(asked, "提示|你真的要删除【空类型】？");
    EXPECT_EQ(refused, "提示|删除失败【空类型】有客户引用！");
    EXPECT_EQ(editor.LastMessage(), "删除失败【空类型】有客户引用！");
    EXPECT_EQ(db->scalar("SELECT count(*) FROM custtype WHERE \"CtypeID\" = 3"), "1");
}

TEST_F(HelmTest, AUseWrittenWhileTheDeleteChecksIsWaitedForAndRefusesIt)
{
    // Another program is writing a customer of type 3 ("空类型", unused so far); its
    // transaction is still open when the delete starts.
    mt::db::Connection writer;
    writer.begin();
    writer.exec(QStringLiteral("INSERT INTO clientcard (\"CustName\", \"GroupType\") VALUES ($1, 3)"), {QStringLiteral("写入中")});

    std::atomic<bool> finished{false};
    bool deleted = true;
    std::thread deletion([&] {
        mt::db::Connection conn;
        deleted = DeleteBaseRow(conn, BaseKindOfKind(0), 3);
        finished = true;
    });
    const bool waited =
        pumpUntil([&] { return finished || db->scalar(mt::test::WaitingSessionsSql) != "0"; }, 30000);
    writer.commit();
    deletion.join();
    ASSERT_TRUE(waited);
    EXPECT_FALSE(deleted) << "the use committed while the delete waited refuses it";
    EXPECT_EQ(db->scalar("SELECT count(*) FROM custtype WHERE \"CtypeID\" = 3"), "1");
    EXPECT_EQ(db->scalar("SELECT count(*) FROM clientcard WHERE \"GroupType\" = 3"), "1");
}

TEST_F(HelmTest, NewRowsAreStoredWhenTypedIntoAndKeptWhenTheEditorCloses)
{
    TFCustBaseInfo editor;
    editor.SetPageindex(3);
    editor.resize(560, 420);
    editor.show();
    const QString labels = "SELECT string_agg(dname, ',' ORDER BY did) FROM dictionaries WHERE dtype = 0";
    // An untouched new row is not stored; "删除" on it just drops it.
    editor.AddRow();
    editor.AddRow();
    EXPECT_EQ(editor.Rows(3)->rowCount(), 3);
    editor.DeleteRow();
    EXPECT_EQ(editor.Rows(3)->rowCount(), 2);
    editor.AddRow();
    EXPECT_EQ(editor.Rows(3)->rowCount(), 3);
    EXPECT_EQ(db->scalar(labels), "重点");
    // Typing into the open cell and closing stores it, as leaving the cell does.
    QTableView *grid = editor.Grid(3);
    QTest::qWait(20);
    QLineEdit *cell = nullptr;
    for (QLineEdit *e : grid->viewport()->findChildren<QLineEdit *>())
        if (e->isVisible())
            cell = e;
    ASSERT_TRUE(cell) << "the new row's cell opens for typing";
    cell->setText(QStringLiteral("半填"));
    EXPECT_TRUE(shoot(&editor, "customer-base-data"));
    editor.accept();
    EXPECT_EQ(db->scalar(labels), "重点,半填");
    EXPECT_EQ(db->scalar("SELECT dtype FROM dictionaries WHERE dname = '半填'"), "0");

    // An existing row edited in the grid is written at once; a value the column refuses is not.
    TFCustBaseInfo again;
    again.SetPageindex(0);
    again.show();
    TDbRowModel *types = again.Rows(0);
    const int row = types->rowOfKey(1);
    ASSERT_GE(row, 0);
    EXPECT_TRUE(types->setData(types->index(row, 1), "7"));
    EXPECT_EQ(db->scalar("SELECT \"SortID\" FROM custtype WHERE \"CtypeID\" = 1"), "7");
    EXPECT_FALSE(types->setData(types->index(row, 1), "七"));
    EXPECT_EQ(db->scalar("SELECT \"SortID\" FROM custtype WHERE \"CtypeID\" = 1"), "7");
    EXPECT_EQ(types->text(row, "SortID"), "7");
}

TEST_F(HelmTest, ToolWindowShowsTheListForGroupsAndKeepsUnsavedEditsOfTheSameCustomer)
{
    QWidget page;
    page.resize(960, 640);
    page.show();
    auto *helm = qobject_cast<TFClientHelm *>(Host()->EmbedForm(QStringLiteral("clienthelm"), &page, QString()));
    ASSERT_TRUE(helm);
    EXPECT_EQ(helm->windowTitle(), "客户管理");
    QObject *roll = FCurrFrom[size_t(Host()->GetFormIndex("ClientRoll"))].data();
    auto *card = qobject_cast<TFClientCard *>(FCurrFrom[size_t(Host()->GetFormIndex("ClientCard"))].data());
    ASSERT_TRUE(roll && card) << "both docked when the window first shows";
    EXPECT_EQ(helm->PageIndex(), 0);
    auto *modules = qobject_cast<IModulesGetCustInof *>(static_cast<QObject *>(helm));
    ASSERT_TRUE(modules);

    ClientGrove group;
    group.CustID = "1";
    group.CustType = "LIST";
    modules->GetClientCard(&group);
    EXPECT_EQ(helm->PageIndex(), 0);
    EXPECT_EQ(roll->property("Calls").toStringList(), QStringList({"GetCurrData(1)"}));

    ClientGrove huaxin;
    huaxin.CustID = "12";
    huaxin.CustType = "CUST";
    modules->GetClientCard(&huaxin);
    EXPECT_EQ(helm->PageIndex(), 1);
    EXPECT_EQ(card->custId(), 12);
    EXPECT_EQ(CurrClientRollCount.load(), 2);
    auto *name = card->findChild<QLineEdit *>("CustName");
    EXPECT_EQ(name->text(), "华新贸易");

    // The same customer again, contacts unchanged: no reload, the edit stays.
    name->setText("华新贸易（未保存）");
    card->ClearCalls();
    modules->GetClientCard(&huaxin);
    EXPECT_EQ(card->calls(), QStringList());
    EXPECT_EQ(name->text(), "华新贸易（未保存）");

    // A contact added elsewhere: the card reloads.
    db->exec("INSERT INTO custlinker (\"CustID\", \"LinkNAME\", \"LinkEMAIL\", \"SortID\") VALUES (12, '王五', 'wang@hx.example', 3)");
    modules->GetClientCard(&huaxin);
    EXPECT_EQ(card->calls(), QStringList({"GetCurrData(ptr)"}));
    EXPECT_EQ(name->text(), "华新贸易");
    EXPECT_EQ(CurrClientRollCount.load(), 3);

    // Another customer always loads.
    ClientGrove apex;
    apex.CustID = "14";
    apex.CustType = "CUST";
    card->ClearCalls();
    modules->GetClientCard(&apex);
    EXPECT_EQ(card->calls(), QStringList({"GetCurrData(ptr)"}));
    EXPECT_EQ(helm->CurrCustID(), "14");
    modules->GetClientCard(nullptr);
    EXPECT_EQ(helm->PageIndex(), 1);

    modules->GetClientCard(&huaxin);
    EXPECT_TRUE(shoot(&page, "customer-tool-window"));

    // The tools menu pops up at the point given.
    qobject_cast<IToolsMenu *>(static_cast<QObject *>(helm))->GetOPenMenu(40, 30);
    QMenu *menu = helm->ToolsMenu();
    EXPECT_TRUE(mt::test::qWaitFor([menu] { return menu->isVisible(); }, 2000));
    QStringList items;
    for (QAction *a : menu->actions())
        if (!a->isSeparator())
            items << a->text();
    EXPECT_EQ(items, QStringList({"客户类型", "客户来源", "客户等级", "跟进标签", "跟进阶段", "跟进方式", "帮助"}));
    menu->hide();
}

#include "gui_customer_helm.moc"
