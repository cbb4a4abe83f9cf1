// The customer tree against real PostgreSQL: what it shows, the unread counts, rebuilding
// while counts are on their way, the sort setting, the search, the frequent toggle, the
// picker, the move-box variant, and the customer view: focusing a customer gives the
// workspace that customer, whose list then holds exactly that customer's mail.
#include "plugins/clientcard/TFClientCard.h"
#include "plugins/clientgrove/TFClientGrove.h"

#include "Public/Globals.h"
#include "Public/gui/HostServices.h"
#include "Public/reading/ListRows.h"
#include "Public/tree/FolderTree.h"
#include "Public/uQvunit.h"
#include "platform/db/Db.h"
#include "platform/plexor/ModuleLoader.h"
#include "platform/plexor/Plexor.h"
#include "tests/customers/CustomerSeed.h"
#include "tests/support/Modal.h"
#include "tests/support/ModuleHost.h"
#include "tests/support/Paths.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <gtest/gtest.h>
#include <functional>
#include <memory>
#include <set>

using namespace mt::test;
using namespace mt::test::customers;

// A module page that records the customer nodes it is handed.
class RecPage : public TPlaceholderForm, public IModulesGetCustInof
{
    Q_OBJECT
    Q_INTERFACES(IModulesGetCustInof)
public:
    Q_INVOKABLE explicit RecPage(QWidget *p = nullptr) : TPlaceholderForm(p) {}
    void GetClientCard(ClientGrove *d) override { record("GetClientCard", {d ? d->CustID + "/" + d->CustType : "null"}); }
};

namespace {

THostServices *Host()
{
    static THostServices *host = [] {
        auto *h = ModuleHost({});
        h->RegisterForm("ClientGrove", &TFClientGrove::staticMetaObject);
        h->RegisterForm("ClientGroveEx", &TFClientGroveEx::staticMetaObject);
        h->RegisterForm("ClientGroveMoveBox", &TFClientGrove::staticMetaObject);
        h->RegisterForm("ClientCardEx", &TFClientCardEx::staticMetaObject);
        h->RegisterForm("RecPage", &RecPage::staticMetaObject);
        return h;
    }();
    return host;
}

// The workspace, folder tree and list modules, loaded for the tests that dock them.
void LoadWorkspaceModules()
{
    static TModuleManager modules;
    static const bool loaded = [] {
        for (const char *m : {"Helm", "FolderGrove", "LetterRoll"})
            EXPECT_TRUE(modules.LoadOne(QString::fromLatin1(m) + ".so", QDir(builtProgramDir()).filePath(QString::fromLatin1(m) + ".so")))
                << m;
        modules.NotifyAll(NotifyRegisterForms, Host(), 0);
        return true;
    }();
    (void)loaded;
}

QObject *Live(const char *name)
{
    const int i = Host()->GetFormIndex(name);
    return i < 0 ? nullptr : FCurrFrom[size_t(i)].data();
}

QStringList Calls(const char *name)
{
    QObject *o = Live(name);
    return o ? o->property("Calls").toStringList() : QStringList{"<none>"};
}

// What the tree shows for the seeded customers, counts included.
const QString Seeded = "客户列表 | 0 | LIST | 0 | -1 | -1 | 0 | \n"
                       "  常用 | -1 | LIST | 3 | -1 | -1 | 0 | \n"
                       "    华新贸易 | 12 | CUST | 1 | 1 | 255 | 1 | (3)\n"
                       "    旧类型客户 | 16 | CUST | 1 | 4 | 0 | 1 | \n"
                       "  内贸客户 | 2 | LIST | 2 | 2 | 0 | 0 | \n"
                       "    O'Neil 100% Ltd | 20 | CUST | 1 | 2 | 0 | 0 | \n"
                       "    Apex 实业 | 14 | CUST | 1 | 2 | 0 | 0 | (1)\n"
                       "  外贸客户 | 1 | LIST | 2 | 1 | 0 | 0 | \n"
                       "    北方钢铁 | 13 | CUST | 1 | 1 | 0 | 0 | \n"
                       "    华新贸易 | 12 | CUST | 1 | 1 | 255 | 0 | (3)";

struct TreeTest : ::testing::Test
{
    std::unique_ptr<TestDb> db;
    QTemporaryDir programDir;
    std::unique_ptr<QWidget> panel;

    void SetUp() override
    {
        ASSERT_TRUE(serverAvailable());
        db = std::make_unique<TestDb>();
        SeedCustomers(*db);
        // O'Neil comes first by number, after Apex by name.
        db->exec("UPDATE clientcard SET custsortid = 1 WHERE \"CustID\" = 20");
        SetExePathForTesting(programDir.path() + "/");
        Host();
        panel = std::make_unique<QWidget>();
        panel->resize(1100, 640);
        new QHBoxLayout(panel.get());
        panel->show();
    }
    void TearDown() override
    {
        panel.reset();
        FreeLiveForms();
        SetExePathForTesting(QString());
        db.reset();
    }

    // A shown panel beside the others to dock a form into.
    QWidget *Side()
    {
        auto *side = new QWidget(panel.get());
        panel->layout()->addWidget(side);
        side->show();
        return side;
    }
    TFClientGrove *Embed(const char *name, const char *tag)
    {
        return qobject_cast<TFClientGrove *>(Host()->EmbedForm(name, Side(), tag));
    }
    static bool Settled(TFClientGrove *t)
    {
        return pumpUntil([t] { return t->PendingCounts() == 0; }, 10000);
    }
    // "(n)" of each customer straight from vmaction.
    QString DirectCount(const QString &custId) const
    {
        const QString n = db->scalar("SELECT count(*) FROM vmaction WHERE \"MRead\" = 0 AND \"CustID\" = " + custId
                                     + " AND NOT \"MStatus\" IN (50,200)");
        return mt::tree::CountText(n.toLongLong());
    }
};

} // namespace

TEST_F(TreeTest, BuildsGroupsAndCountsLikeTheDatabase)
{
    TFClientGrove *tree = Embed("ClientGrove", "");
    ASSERT_TRUE(tree);
    ASSERT_TRUE(Settled(tree));
    EXPECT_EQ(tree->DumpTree(), Seeded);
    EXPECT_EQ(vCurrClientGrove.data(), tree->tree());
    // Every count equals a direct count over vmaction.
    for (const QString &line : tree->DumpTree().split('\n')) {
        const QStringList f = line.trimmed().split(" | ");
        if (f.value(2) == "CUST") {
            EXPECT_EQ(f.value(7), DirectCount(f.value(1))) << line.toStdString();
        }
    }

    // No frequent customer: no frequent group; counts follow new mail after a recount.
    db->exec("UPDATE clientcard SET \"ClientRollType\" = 0; UPDATE maction8 SET \"MRead\" = 0 WHERE \"MailID\" = 278");
    tree->ReloadTree();
    ASSERT_TRUE(Settled(tree));
    EXPECT_FALSE(tree->DumpTree().contains("常用"));
    EXPECT_TRUE(tree->DumpTree().contains("北方钢铁 | 13 | CUST | 1 | 1 | 0 | 0 | (1)"));
}

TEST_F(TreeTest, RebuildingWhileCountsAreOnTheirWay)
{
    TFClientGrove *tree = Embed("ClientGrove", "");
    ASSERT_TRUE(tree);
    ASSERT_TRUE(tree->FocusNode("14"));
    for (int i = 0; i < 15; ++i) {
        // Let the gathered counts go out, then free their nodes while the job runs.
        pumpUntil([tree] { return tree->PendingCounts() > 0; }, 1000);
        QTest::qWait(155);
        tree->GetTreeCount(i % 2);
        tree->ReloadTree();
    }
    ASSERT_TRUE(Settled(tree));
    EXPECT_EQ(tree->DumpTree(), Seeded);
    ASSERT_TRUE(tree->FocusedNode());
    EXPECT_EQ(tree->FocusedNode()->CustID, "14") << "the focused customer is focused again";
}

TEST_F(TreeTest, SortSettingPersistsAndATamperedOneIsIgnored)
{
    const QString ini = GetOptionDir() + "Listlayout.ini";
    const auto order = [](TFClientGrove *t) {
        QStringList names;
        for (const QString &l : t->DumpTree().split('\n'))
            if (l.startsWith("    "))
                names << l.trimmed().section(" | ", 0, 0);
        return names.join(',');
    };
    TFClientGrove *tree = Embed("ClientGrove", "");
    tree->MenuCommand(2);
    EXPECT_EQ(ReadIniFile(ini, "LISTSORT", "SORTNAME"), "CustName");
    delete tree;
    tree = Embed("ClientGrove", "");
    EXPECT_EQ(order(tree), "华新贸易,旧类型客户,Apex 实业,O'Neil 100% Ltd,北方钢铁,华新贸易") << "by name after re-creation";

    WriteIniFile(ini, "LISTSORT", "SORTNAME", "CustName\", (SELECT 1/0) --");
    tree->ReloadTree();
    EXPECT_EQ(order(tree), "华新贸易,旧类型客户,O'Neil 100% Ltd,Apex 实业,北方钢铁,华新贸易") << "a tampered value falls back";
}

TEST_F(TreeTest, SearchTakesQuotesAndWildcards)
{
    struct Case
    {
        QString input, custNos;
    };
    const Case cases[] = {
        {"o'n", "C020"},
        {"100%", "C020"},
        {"%", "C012,C012,C013,C014,C015,C016,C017,C020,"},
        {"HX.EXAMPLE", "C012,C012"},
        {"orphan", ""},
        {"\\", "<none>"},
    };
    for (const Case &c : cases) {
        std::vector<mt::customers::SearchRow> rows;
        mt::db::Connection conn;
        ASSERT_NO_THROW(rows = mt::customers::SearchCustomers(conn, c.input)) << c.input.toStdString();
        QStringList nos;
        for (const auto &r : rows)
            nos << r.custNo;
        EXPECT_EQ(rows.empty() ? QString("<none>") : nos.join(','), c.custNos) << c.input.toStdString();
    }

    TFClientGrove *tree = Embed("ClientGrove", "");
    ASSERT_TRUE(tree->FocusNode("13"));
    tree->OpenSearch();
    auto *text = tree->findChild<QLineEdit *>("SearchText");
    auto *grid = tree->findChild<QTableWidget *>("SearchGrid");
    ASSERT_TRUE(text && grid);
    EXPECT_EQ(grid->rowCount(), 9) << "an empty text lists every customer and contact";
    tree->findChild<QFrame *>("SearchPopup")->grab().save(QDir::temp().filePath("mailtarvo-customer-search.png"));
    QTest::keyClicks(text, "O'Neil 1");
    ASSERT_EQ(grid->rowCount(), 1);
    EXPECT_EQ(grid->item(0, 2)->text(), "Dup");
    QTest::keyClick(text, Qt::Key_Return);
    EXPECT_FALSE(tree->findChild<QFrame *>("SearchPopup")->isVisible());
    const QModelIndexList sel = tree->tree()->selectionModel()->selectedRows();
    ASSERT_EQ(sel.size(), 1);
    EXPECT_EQ(sel.front().data().toString(), "O'Neil 100% Ltd");
    EXPECT_EQ(tree->FocusedNode()->CustID, "13") << "selection only: the focus stays";

    // A contact without a customer selects nothing.
    tree->OpenSearch();
    text->clear();
    QTest::keyClicks(text, "orphan");
    ASSERT_EQ(grid->rowCount(), 1);
    QTest::keyClick(text, Qt::Key_Down);
    QTest::keyClick(grid, Qt::Key_Return);
    EXPECT_EQ(tree->tree()->selectionModel()->selectedRows().front().data().toString(), "O'Neil 100% Ltd");
}

TEST_F(TreeTest, FrequentToggleAndNewCustomer)
{
    TFClientGrove *tree = Embed("ClientGrove", "");
    // The copy under the type group sets the flag again: no change.
    ASSERT_TRUE(tree->FocusNode("12", 0));
    tree->MenuCommand(5);
    EXPECT_EQ(db->scalar("SELECT \"ClientRollType\" FROM clientcard WHERE \"CustID\" = 12"), "1");
    ASSERT_TRUE(tree->FocusNode("12", 1));
    tree->MenuCommand(5);
    EXPECT_EQ(db->scalar("SELECT \"ClientRollType\" FROM clientcard WHERE \"CustID\" = 12"), "0");
    EXPECT_FALSE(tree->DumpTree().contains("华新贸易 | 12 | CUST | 1 | 1 | 255 | 1"));

    // "添加新客户" on a type group opens a card for a new customer of that type.
    ASSERT_TRUE(tree->FocusNode("2"));
    tree->MenuCommand(3);
    auto *card = qobject_cast<TFClientCardEx *>(Live("ClientCardEx"));
    ASSERT_TRUE(card);
    EXPECT_EQ(card->cMode(), "append");
    EXPECT_EQ(card->CurrentCard().cust.groupType.value_or(-1), 2);
    card->close();
}

TEST_F(TreeTest, PickerReturnsTheChosenCustomer)
{
    ClientGroveTag1CustId = "99";
    QString during;
    QStringList refused;
    OnNextModal([&](QWidget *w) {
        auto *picker = qobject_cast<TFClientGrove *>(w);
        if (!picker) {
            w->close();
            return;
        }
        during = ClientGroveTag1CustId;
        for (const char *id : {"0", "-1", "2"}) {
            picker->FocusNode(id);
            picker->findChild<QPushButton *>("BtnOK")->click();
            if (picker->isVisible())
                refused << id;
        }
        EXPECT_FALSE(picker->DumpTree().contains("(3)")) << "the picker shows no counts";
        picker->FocusNode("14");
        picker->grab().save(QDir::temp().filePath("mailtarvo-customer-picker.png"));
        picker->findChild<QPushButton *>("BtnOK")->click();
    });
    Host()->ShowForm("ClientGroveEx", ShowFormModal, -1);
    EXPECT_EQ(during, "") << "the picker starts with no choice";
    EXPECT_EQ(refused, (QStringList{"0", "-1", "2"}));
    EXPECT_EQ(ClientGroveTag1CustId, "14");
}

TEST_F(TreeTest, MoveBoxVariantDrivesTheFolderChooser)
{
    LoadWorkspaceModules();
    Host()->EmbedForm("FolderGroveMoveBox", Side(), "20");
    TFClientGrove *tree = Embed("ClientGroveMoveBox", "20");
    ASSERT_TRUE(tree);
    EXPECT_FALSE(tree->findChild<QToolButton *>("SearchButton")->isVisible()) << "no search outside the main tree";
    QMetaObject::invokeMethod(Live("FolderGroveMoveBox"), "ClearCalls");
    tree->FocusNode("1");
    tree->FocusNode("14");
    tree->FocusNode("-1");
    EXPECT_EQ(Calls("FolderGroveMoveBox"), (QStringList{"GetList()", "GetClientGrove(14)", "GetList()"}));
}

TEST_F(TreeTest, FocusingACustomerShowsExactlyItsMail)
{
    LoadWorkspaceModules();
    // A page that only records first: the focused node is handed to the current module page.
    QWidget *recSide = Side();
    QWidget *rec = Host()->EmbedForm("RecPage", recSide, "");
    CurrModulesID = Host()->GetFormIndex("RecPage");
    TFClientGrove *tree = Embed("ClientGrove", "");
    tree->FocusNode("14");
    tree->FocusNode("2");
    EXPECT_EQ(rec->property("Calls").toStringList(), (QStringList{"GetClientCard(14/CUST)", "GetClientCard(2/LIST)"}));
    delete recSide;

    // The real workspace, folder tree and list.
    QWidget *helmSide = Side();
    QWidget *helm = Host()->EmbedForm("Helm", helmSide, "");
    ASSERT_TRUE(helm);
    CurrModulesID = Host()->GetFormIndex("Helm");
    static_cast<QHBoxLayout *>(panel->layout())->setStretchFactor(helmSide, 3);
    ASSERT_TRUE(tree->FocusNode("12", 1));

    auto *custTree = qobject_cast<QWidget *>(Live("MailBoxClientGrove"));
    ASSERT_TRUE(custTree);
    auto *boxTree = custTree->findChild<QTreeView *>("BoxTree");
    ASSERT_TRUE(pumpUntil([&] { return boxTree->model()->rowCount() > 0 && !custTree->property("LoadTreeOK").toBool(); }, 10000));
    QStringList contacts;
    const QModelIndex root = boxTree->model()->index(0, 0);
    for (int r = 0; r < boxTree->model()->rowCount(root); ++r)
        contacts << boxTree->model()->index(r, 0, root).data().toString();
    EXPECT_EQ(contacts, (QStringList{"张三", "李四"})) << "the workspace's customer tree shows the focused customer";

    boxTree->setCurrentIndex(root);
    auto *list = qobject_cast<QWidget *>(Live("MailClientRoll"));
    ASSERT_TRUE(list);
    auto *view = list->findChild<QTreeView *>();
    ASSERT_TRUE(view);
    std::set<int> want;
    for (const QString &id : db->column("SELECT \"MailID\" FROM vmaction WHERE \"CustID\" = 12 AND NOT \"MStatus\" IN (50,200)"))
        want.insert(id.toInt());
    const auto shown = [view] {
        std::set<int> ids;
        std::function<void(const QModelIndex &)> walk = [&](const QModelIndex &parent) {
            for (int r = 0; r < view->model()->rowCount(parent); ++r) {
                const QModelIndex i = view->model()->index(r, 0, parent);
                if (const qint64 id = i.data(mt::reading::MailIdRole).toLongLong(); id > 0)
                    ids.insert(int(id));
                walk(i);
            }
        };
        walk(QModelIndex());
        return ids;
    };
    EXPECT_TRUE(pumpUntil([&] { return shown() == want; }, 10000));
    EXPECT_EQ(shown(), want);
    EXPECT_EQ(want, (std::set<int>{201, 212, 223, 234}));

    QTest::qWait(300);
    const QString shot = QDir::temp().filePath("mailtarvo-customer-view.png");
    EXPECT_TRUE(panel->grab().save(shot));
}

#include "gui_customer_tree.moc"
