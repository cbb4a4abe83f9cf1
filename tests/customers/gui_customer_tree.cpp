// The customer tree against real PostgreSQL: what it shows, the unread counts, rebuilding
// while counts are on their way, the sort setting, the search, the frequent toggle, the
// picker, the move-box variant, and the customer view: focusing a customer gives the
// workspace that customer, whose list then holds exactly that customer's mail.
#include "plugins/clientcard/TFClientCard.h"
#include "plugins/clientgrove/TFClientGrove.h"

#include "Public/core/Globals.h"
#include "Public/gui/HostServices.h"
#include "Public/reading/ListRows.h"
#include "Public/tree/FolderTree.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"
#include "platform/plexor/ModuleLoader.h"
#include "platform/plexor/Plexor.h"
#include "tests/customers/CustomerSeed.h"
#include "tests/support/HeldLock.h"
#include "tests/support/Modal.h"
#include "tests/support/ModalBoxes.h"
#include "tests/support/ModuleHost.h"
#include "tests/support/Paths.h"
#include "tests/support/Shots.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QSignalSpy>
#include <QHBoxLayout>
#include <QComboBox>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QTableView>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <gtest/gtest.h>
#include <atomic>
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
    // The constructor is invokable through the meta-object, which is what Host registers under
    // "RecPage" so that EmbedForm can create the page by name.
    Q_INVOKABLE explicit RecPage(QWidget *p = nullptr) : TPlaceholderForm(p) {}
    // Each hand-over is recorded with the node's CustID and CustType joined by a slash, or "null"
    // when no node comes. FocusingACustomerShowsExactlyItsMail reads the records back through the
    // "Calls" property, for example "GetClientCard(14/CUST)".
    void GetClientCard(ClientGrove *d) override { record("GetClientCard", {d ? d->CustID + "/" + d->CustType : "null"}); }
};

// The address-list service as the host's RefreshLinkers reaches it (on a worker thread).
class RecAddList : public QObject, public IMailInputAddList
{
    Q_OBJECT
    Q_INTERFACES(IMailInputAddList)
public:
    // The counters are atomic because the host calls the service off the main thread, while
    // CardSaveReloadsTheTreeAndRefreshesTheContacts polls them from the main thread inside
    // pumpUntil.
    std::atomic_int linkList{0}, allNew{0};
    // This override is left empty because no test checks it.
    void SetMailInputAddList(int) override {}
    // Each card save should raise this counter by exactly one.
    void GetMailLinkList() override { ++linkList; }
    void GetMailAllNew() override { ++allNew; }
};

namespace {

THostServices *Host()
{
    // The host is built once, on the first call, by a function-local static. Every later call
    // returns the same instance, so forms registered here stay registered for the whole test run.
    static THostServices *host = [] {
        auto *h = ModuleHost({});
        h->RegisterForm("ClientGrove", &TFClientGrove::staticMetaObject);
        h->RegisterForm("ClientGroveEx", &TFClientGroveEx::staticMetaObject);
        // The move-box variant is registered with the same class as "ClientGrove". Its different
        // behaviour (no search button, no menu) therefore comes from the name or tag it is
        // embedded with, not from a separate type.
        h->RegisterForm("ClientGroveMoveBox", &TFClientGrove::staticMetaObject);
        h->RegisterForm("ClientCard", &TFClientCard::staticMetaObject);
        h->RegisterForm("ClientCardEx", &TFClientCardEx::staticMetaObject);
        h->RegisterForm("RecPage", &RecPage::staticMetaObject);
        return h;
    }();
    return host;
}

// The workspace, folder tree and list modules, loaded for the tests that dock them.
void LoadWorkspaceModules()
{
    // The manager is static so the loaded modules stay loaded for the whole run. The loading
    // lambda runs only once, so a load failure is reported only by the first test that calls this.
    static TModuleManager modules;
    static const bool loaded = [] {
        for (const char *m : {"Helm", "FolderGrove", "LetterRoll"})
            EXPECT_TRUE(modules.LoadOne(QString::fromLatin1(m) + ".so", QDir(builtProgramDir()).filePath(QString::fromLatin1(m) + ".so")))
                << m;
        // Forms from the loaded modules are registered into the same host the tests embed through.
        // Host() is evaluated here, so the host exists before the modules register.
        modules.NotifyAll(NotifyRegisterForms, Host(), 0);
        return true;
    }();
    (void)loaded;
}

QObject *Live(const char *name)
{
    // A negative form index means the name is unknown, and the function then returns nullptr
    // instead of indexing FCurrFrom.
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

struct TreeTest : CustomerTest
{
    // The panel owns every side panel and every form docked into them, so resetting it destroys
    // them all together.
    std::unique_ptr<QWidget> panel;

    void SetUp() override
    {
        CustomerTest::SetUp();
        // If the base fixture failed fatally, for example without a database, the rest of the
        // setup is skipped and the test body does not run.
        if (HasFatalFailure())
            return;
        // O'Neil comes first by number, after Apex by name.
        db->exec("UPDATE clientcard SET custsortid = 1 WHERE \"CustID\" = 20");
        // Host() is called here so the forms are registered before any test embeds one.
        Host();
        panel = std::make_unique<QWidget>();
        panel->resize(1100, 640);
        // The layout is parented to the panel. Later code casts panel->layout() back to
        // QHBoxLayout to set stretch factors.
        new QHBoxLayout(panel.get());
        panel->show();
    }
    void TearDown() override
    {
        // The panel goes first, so docked forms die with their side panels before the live-form
        // table is freed. The shared globals (page index, current list, service query) are then
        // reset so no test sees another test's state.
        panel.reset();
        FreeLiveForms();
        MailPageIndex = 0;
        vCurrList = nullptr;
        // Clearing the service query drops the RecAddList captured by the card-save test.
        Host()->SetServiceQuery({});
        CustomerTest::TearDown();
    }

    // A shown panel beside the others to dock a form into.
    QWidget *Side()
    {
        // Each call adds one more column to the right of the existing ones.
        auto *side = new QWidget(panel.get());
        panel->layout()->addWidget(side);
        // The side panel is shown at once because a docked form builds its tree only after it is
        // shown.
        side->show();
        return side;
    }
    // The form docked, once it has built its tree (which it does after it is shown).
    TFClientGrove *Embed(const char *name, const char *tag)
    {
        auto *t = qobject_cast<TFClientGrove *>(Host()->EmbedForm(name, Side(), tag));
        if (t) {
            // LoadTreeOK stays true while a build runs, so waiting up to 10 s for false means the
            // nodes exist. Unread counts may still be pending, which is why Settled is separate.
            EXPECT_TRUE(pumpUntil([t] { return !t->LoadTreeOK(); }, 10000));
        }
        return t;
    }
    static bool Settled(TFClientGrove *t)
    {
        // This returns false on timeout, so callers can ASSERT that no count job is still
        // outstanding.
        return pumpUntil([t] { return t->PendingCounts() == 0; }, 10000);
    }
    // The workspace docked beside the tree, showing customer id's mail in its customer
    // view; returns the customer list's view once it holds exactly that mail.
    QTreeView *OpenCustomerView(TFClientGrove *tree, const char *id, int cy)
    {
        LoadWorkspaceModules();
        QWidget *helmSide = Side();
        QWidget *helm = Host()->EmbedForm("Helm", helmSide, "");
        EXPECT_TRUE(helm);
        // Making the workspace the current module page is what lets the tree's focus reach it.
        CurrModulesID = Host()->GetFormIndex("Helm");
        static_cast<QHBoxLayout *>(panel->layout())->setStretchFactor(helmSide, 3);
        // The tree is settled before focusing, so the focus change is not delayed behind a running
        // build.
        EXPECT_TRUE(Settled(tree));
        // cy picks which copy of a customer to focus. In MenuItemsFollowTheNode, 1 is the copy
        // under the frequent group and 0 the copy under the type group.
        EXPECT_TRUE(tree->FocusNode(id, cy));
        auto *custTree = qobject_cast<QWidget *>(Live("MailBoxClientGrove"));
        EXPECT_TRUE(custTree);
        if (!custTree)
            return nullptr;
        auto *boxTree = custTree->findChild<QTreeView *>("BoxTree");
        // The workspace's customer tree is ready once it has rows and its own LoadTreeOK has
        // dropped back to false.
        EXPECT_TRUE(pumpUntil([&] { return boxTree->model()->rowCount() > 0 && !custTree->property("LoadTreeOK").toBool(); }, 10000));
        // Selecting the first top row, the focused customer, is what makes the list module load
        // that customer's mail.
        boxTree->setCurrentIndex(boxTree->model()->index(0, 0));
        auto *list = qobject_cast<QWidget *>(Live("MailClientRoll"));
        EXPECT_TRUE(list);
        if (!list)
            return nullptr;
        auto *view = list->findChild<QTreeView *>();
        std::set<int> want;
        // The expected mail ids come from vmaction with the same status filter DirectCount uses,
        // so the list is compared against the database, not a fixed set.
        for (const QString &m : db->column(QStringLiteral("SELECT \"MailID\" FROM vmaction WHERE \"CustID\" = %1 AND NOT \"MStatus\" IN (50,200)")
                                               .arg(QString::fromLatin1(id))))
            want.insert(m.toInt());
        // The wait needs set equality, so an extra row and a missing row both fail. On timeout the
        // view is still returned after the EXPECT has recorded the failure.
        EXPECT_TRUE(pumpUntil([&] { return Shown(view) == want; }, 10000));
        return view;
    }
    static std::set<int> Shown(QTreeView *view)
    {
        std::set<int> ids;
        // The walk is depth first over every row and column 0. Rows whose MailIdRole is missing or
        // not positive, such as headers, add nothing, but their children are still visited.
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
    }
    static QModelIndex RowOf(QTreeView *view, int mailId)
    {
        QModelIndex hit;
        std::function<void(const QModelIndex &)> walk = [&](const QModelIndex &parent) {
            // The loop condition stops every level once a row matches, so the first match in
            // depth-first order wins. If no row carries the id, the index stays invalid.
            for (int r = 0; r < view->model()->rowCount(parent) && !hit.isValid(); ++r) {
                const QModelIndex i = view->model()->index(r, 0, parent);
                if (i.data(mt::reading::MailIdRole).toLongLong() == mailId)
                    hit = i;
                walk(i);
            }
        };
        walk(QModelIndex());
        return hit;
    }
    // The node reached by captions from the root, without focusing it.
    static QModelIndex ByPath(TFClientGrove *tree, const QStringList &path)
    {
        QAbstractItemModel *m = tree->tree()->model();
        QModelIndex at;
        // Captions are matched level by level from the invisible root, so a customer shown in two
        // groups is told apart by its group in the path. An empty path returns the invalid root
        // index.
        for (const QString &caption : path) {
            QModelIndex next;
            for (int r = 0; r < m->rowCount(at) && !next.isValid(); ++r)
                if (m->index(r, 0, at).data().toString() == caption)
                    next = m->index(r, 0, at);
            // Any caption missing at its level makes the whole path fail with an invalid index.
            if (!next.isValid())
                return {};
            at = next;
        }
        return at;
    }
    // A drag of the payload over a node of the tree: whether the tree takes it there.
    static bool DragOver(TFClientGrove *tree, const QModelIndex &node, const QMimeData *mime)
    {
        QTreeView *v = tree->tree();
        const QPoint p = v->visualRect(node).center();
        QDragEnterEvent enter(p, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(v->viewport(), &enter);
        QDragMoveEvent move(p, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        // The move event is marked unaccepted before it is sent, so only a handler that accepts it
        // counts. The result needs both enter and move to be accepted.
        move.setAccepted(false);
        QApplication::sendEvent(v->viewport(), &move);
        return enter.isAccepted() && move.isAccepted();
    }

    // "(n)" of each customer straight from vmaction.
    QString DirectCount(const QString &custId) const
    {
        // Only unread mail (MRead = 0) of that customer is counted, outside statuses 50 and 200.
        // For customer 12 with three unread mails, CountText gives "(3)", the same text as its
        // line in Seeded.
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
    // Embedding the main tree publishes its view through the global vCurrClientGrove.
    EXPECT_EQ(vCurrClientGrove.data(), tree->tree());
    shoot(tree, QStringLiteral("customer_tree"));
    // Every count equals a direct count over vmaction.
    for (const QString &line : tree->DumpTree().split('\n')) {
        // Fields are split on " | " after the indent is trimmed: 1 is the id, 2 the node kind, 7
        // the count. For "北方钢铁 | 13 | ... | 0 | " the trimmed trailing space leaves seven fields,
        // so value(7) is empty and must equal DirectCount("13").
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

TEST_F(TreeTest, TheFirstBuildReadsOffTheMainThreadOnceTheTreeIsUp)
{
    // The customers' statement waits on a lock the test holds. Should the first build read
    // on the main thread (inside the show), nothing below runs until the server ends the
    // locking session.
    QPointer<TFClientGrove> tree;
    bool upWhileReading = false;
    // The check runs while the build's clientcard statement is blocked on the held lock. It
    // returns false until EmbedForm has returned and assigned tree, and only then records what the
    // tree looks like.
    mt::test::LockUntilWaited lock(QStringLiteral("clientcard"), [&] {
        if (!tree)
            return false;
        // "Up while reading" means the tree is visible, its build is still running, and no rows
        // have arrived yet.
        upWhileReading = tree->isVisible() && tree->LoadTreeOK() && tree->tree()->model()->rowCount() == 0;
        return true;
    });
    tree = qobject_cast<TFClientGrove *>(Host()->EmbedForm("ClientGrove", Side(), ""));
    ASSERT_TRUE(tree);
    // Right after EmbedForm returns the build is still running off the main thread, so LoadTreeOK
    // is still true.
    EXPECT_TRUE(tree->LoadTreeOK()) << "focus changes wait for the first build";
    ASSERT_TRUE(Settled(tree));
    EXPECT_TRUE(upWhileReading) << "the tree shows while its customers are read, the main thread free";
    // The lock must have been released by the time the tree settles.
    EXPECT_FALSE(lock.held());
    EXPECT_EQ(tree->DumpTree(), Seeded);
}

TEST_F(TreeTest, QuitDuringARebuildWaitsForTheBuildAndShowsIt)
{
    TFClientGrove *tree = Embed("ClientGrove", "");
    ASSERT_TRUE(tree);
    ASSERT_TRUE(Settled(tree));
    db->exec("UPDATE clientcard SET \"CustName\" = '北方钢铁集团' WHERE \"CustID\" = 13");
    // Quit while the customers' statement waits: the rebuild must not come back before its
    // job has ended, nor may the job write into what the rebuild has freed meanwhile.
    QString shown;
    QuitWhileWaitingOn(QStringLiteral("clientcard"), [&] {
        tree->ReloadTree();
        // The dump is taken straight after ReloadTree returns, inside the waiting window. Seeing
        // the renamed customer proves the call returned only after the new build landed.
        shown = tree->DumpTree();
    });
    EXPECT_TRUE(shown.contains("    北方钢铁集团 | 13 | CUST |")) << shown.toStdString();
    // After the quit the build has finished and the tree no longer reports a load in progress.
    EXPECT_FALSE(tree->LoadTreeOK());
}

TEST_F(TreeTest, RebuildingWhileCountsAreOnTheirWay)
{
    TFClientGrove *tree = Embed("ClientGrove", "");
    ASSERT_TRUE(tree);
    // Customer 14 is focused before the churn, so the end of the test can check that each rebuild
    // focused it again.
    ASSERT_TRUE(tree->FocusNode("14"));
    for (int i = 0; i < 15; ++i) {
        // Let the gathered counts go out, then free their nodes while the job runs.
        pumpUntil([tree] { return tree->PendingCounts() > 0; }, 1000);
        QTest::qWait(155);
        // Counts are requested again, with the argument alternating between 0 and 1 over the 15
        // rounds, and then the nodes are freed by an immediate reload.
        tree->GetTreeCount(i % 2);
        tree->ReloadTree();
    }
    ASSERT_TRUE(Settled(tree));
    // After all the churn the dump must still equal Seeded exactly, so no count is lost,
    // duplicated or attached to the wrong node.
    EXPECT_EQ(tree->DumpTree(), Seeded);
    ASSERT_TRUE(tree->FocusedNode());
    EXPECT_EQ(tree->FocusedNode()->CustID, "14") << "the focused customer is focused again";
    // Every node with children shows them after a rebuild.
    QStringList closed;
    // Every row with children is checked recursively, so a collapsed group anywhere in the tree is
    // reported by caption.
    std::function<void(const QModelIndex &)> walk = [&](const QModelIndex &parent) {
        const QAbstractItemModel *m = tree->tree()->model();
        for (int r = 0; r < m->rowCount(parent); ++r) {
            const QModelIndex i = m->index(r, 0, parent);
            if (m->hasChildren(i) && !tree->tree()->isExpanded(i))
                closed << i.data().toString();
            walk(i);
        }
    };
    walk(QModelIndex());
    EXPECT_TRUE(closed.isEmpty()) << closed.join(',').toStdString();
}

TEST_F(TreeTest, SortSettingPersistsAndATamperedOneIsIgnored)
{
    const QString ini = GetOptionDir() + "Listlayout.ini";
    // Only lines indented four spaces are customers under a group, so the root and the group
    // captions are left out of the order.
    const auto order = [](TFClientGrove *t) {
        QStringList names;
        for (const QString &l : t->DumpTree().split('\n'))
            if (l.startsWith("    "))
                names << l.trimmed().section(" | ", 0, 0);
        return names.join(',');
    };
    TFClientGrove *tree = Embed("ClientGrove", "");
    // Command 2 is the third common menu item, the sort by customer name, and it is written to
    // Listlayout.ini under LISTSORT/SORTNAME.
    tree->MenuCommand(2);
    EXPECT_EQ(ReadIniFile(ini, "LISTSORT", "SORTNAME"), "CustName");
    // The form is deleted and embedded again, so the next order can only come from the saved
    // setting.
    delete tree;
    tree = Embed("ClientGrove", "");
    // In name order Apex precedes O'Neil. In the default order set up in SetUp (custsortid 1 for
    // O'Neil) it is the other way round.
    EXPECT_EQ(order(tree), "华新贸易,旧类型客户,Apex 实业,O'Neil 100% Ltd,北方钢铁,华新贸易") << "by name after re-creation";

    // A value that is not a plain column name is written to the ini. The reload must ignore it and
    // fall back to the default order.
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
        // Each case gets its own connection and must not throw, including the lone backslash.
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
    // Nine rows is the same count the "%" case returns from SearchCustomers.
    EXPECT_EQ(grid->rowCount(), 9) << "an empty text lists every customer and contact";
    tree->findChild<QFrame *>("SearchPopup")->grab().save(QDir::temp().filePath("mailtarvo-customer-search.png"));
    // The grid filters as the text is typed. "O'Neil 1" leaves one row, whose column 2 holds the
    // contact "Dup".
    QTest::keyClicks(text, "O'Neil 1");
    ASSERT_EQ(grid->rowCount(), 1);
    EXPECT_EQ(grid->item(0, 2)->text(), "Dup");
    // Return takes the row: the popup closes and the customer node is selected in the tree.
    QTest::keyClick(text, Qt::Key_Return);
    EXPECT_FALSE(tree->findChild<QFrame *>("SearchPopup")->isVisible());
    const QModelIndexList sel = tree->tree()->selectionModel()->selectedRows();
    ASSERT_EQ(sel.size(), 1);
    EXPECT_EQ(sel.front().data().toString(), "O'Neil 100% Ltd");
    EXPECT_EQ(tree->FocusedNode()->CustID, "13") << "selection only: the focus stays";

    // A contact without a customer selects nothing.
    tree->OpenSearch();
    // The popup keeps its text between openings, so it is cleared before the next query.
    text->clear();
    QTest::keyClicks(text, "orphan");
    ASSERT_EQ(grid->rowCount(), 1);
    // Down moves into the grid, so Return is sent to the grid row of the contact that has no
    // customer.
    QTest::keyClick(text, Qt::Key_Down);
    QTest::keyClick(grid, Qt::Key_Return);
    // The selection is still the one left by the earlier search.
    EXPECT_EQ(tree->tree()->selectionModel()->selectedRows().front().data().toString(), "O'Neil 100% Ltd");
}

TEST_F(TreeTest, FrequentToggleAndNewCustomer)
{
    TFClientGrove *tree = Embed("ClientGrove", "");
    // The copy under the type group sets the flag again: no change.
    ASSERT_TRUE(tree->FocusNode("12", 0));
    tree->MenuCommand(5);
    EXPECT_EQ(db->scalar("SELECT \"ClientRollType\" FROM clientcard WHERE \"CustID\" = 12"), "1");
    // The copy under the frequent group clears the flag, and its line with the last field 1 must
    // then leave the tree.
    ASSERT_TRUE(tree->FocusNode("12", 1));
    tree->MenuCommand(5);
    EXPECT_EQ(db->scalar("SELECT \"ClientRollType\" FROM clientcard WHERE \"CustID\" = 12"), "0");
    EXPECT_FALSE(tree->DumpTree().contains("华新贸易 | 12 | CUST | 1 | 1 | 255 | 1"));

    // "添加新客户" on a type group opens a card for a new customer of that type.
    ASSERT_TRUE(tree->FocusNode("2"));
    // Command 3 is the fourth common item, the one for a new customer.
    tree->MenuCommand(3);
    auto *card = qobject_cast<TFClientCardEx *>(Live("ClientCardEx"));
    ASSERT_TRUE(card);
    EXPECT_EQ(card->cMode(), "append");
    // value_or(-1) makes an unset type fail. The type must equal the focused group's id, 2.
    EXPECT_EQ(card->CurrentCard().cust.groupType.value_or(-1), 2);
    card->close();
}

TEST_F(TreeTest, PickerReturnsTheChosenCustomer)
{
    // Setting the value to "99" first lets the test prove the picker resets it to "" when it
    // opens.
    ClientGroveTag1CustId = "99";
    QString during;
    QStringList refused;
    // The handler runs for each modal that comes up. Anything that is not the picker is closed, so
    // the modal call below cannot hang.
    std::function<void(QWidget *)> pick = [&](QWidget *w) {
        auto *picker = qobject_cast<TFClientGrove *>(w);
        if (!picker) {
            w->close();
            return;
        }
        // The picker builds its tree once it is up: act on the tree it shows.
        if (picker->LoadTreeOK()) {
            OnNextModal(pick);
            return;
        }
        during = ClientGroveTag1CustId;
        // Root, frequent group and type group are not customers. OK must leave the picker open for
        // each, and every id it refuses is recorded.
        for (const char *id : {"0", "-1", "2"}) {
            picker->FocusNode(id);
            picker->findChild<QPushButton *>("BtnOK")->click();
            if (picker->isVisible())
                refused << id;
        }
        EXPECT_FALSE(picker->DumpTree().contains("(3)")) << "the picker shows no counts";
        // Customer 14 is a customer node, so OK closes the picker and its id becomes the returned
        // choice.
        picker->FocusNode("14");
        picker->grab().save(QDir::temp().filePath("mailtarvo-customer-picker.png"));
        picker->findChild<QPushButton *>("BtnOK")->click();
    };
    OnNextModal(pick);
    // The modal call blocks until the picker closes, so the checks below see the final choice.
    Host()->ShowForm("ClientGroveEx", ShowFormModal, -1);
    EXPECT_EQ(during, "") << "the picker starts with no choice";
    EXPECT_EQ(refused, (QStringList{"0", "-1", "2"}));
    EXPECT_EQ(ClientGroveTag1CustId, "14");
}

TEST_F(TreeTest, MoveBoxVariantDrivesTheFolderChooser)
{
    LoadWorkspaceModules();
    // The folder chooser is docked with the same tag as the tree it is driven by.
    Host()->EmbedForm("FolderGroveMoveBox", Side(), "20");
    TFClientGrove *tree = Embed("ClientGroveMoveBox", "20");
    ASSERT_TRUE(tree);
    EXPECT_FALSE(tree->findChild<QToolButton *>("SearchButton")->isVisible()) << "no search outside the main tree";
    // The chooser's record is cleared, so only calls caused by the three focus changes below are
    // compared.
    QMetaObject::invokeMethod(Live("FolderGroveMoveBox"), "ClearCalls");
    tree->FocusNode("1");
    tree->FocusNode("14");
    tree->FocusNode("-1");
    // Groups (1 and -1) make the chooser list all folders, while a customer passes its id.
    // Focusing 1, 14 and -1 gives exactly three calls in that order.
    EXPECT_EQ(Calls("FolderGroveMoveBox"), (QStringList{"GetList()", "GetClientGrove(14)", "GetList()"}));
}

TEST_F(TreeTest, FocusingACustomerShowsExactlyItsMail)
{
    LoadWorkspaceModules();
    // A page that only records first: the focused node is handed to the current module page.
    QWidget *recSide = Side();
    QWidget *rec = Host()->EmbedForm("RecPage", recSide, "");
    // RecPage is made the current module page, so focus changes are handed to it.
    CurrModulesID = Host()->GetFormIndex("RecPage");
    TFClientGrove *tree = Embed("ClientGrove", "");
    tree->FocusNode("14");
    tree->FocusNode("2");
    EXPECT_EQ(rec->property("Calls").toStringList(), (QStringList{"GetClientCard(14/CUST)", "GetClientCard(2/LIST)"}));
    // The recording page is destroyed before the workspace is docked and takes its place as
    // current page.
    delete recSide;

    // The real workspace, folder tree and list.
    QWidget *helmSide = Side();
    QWidget *helm = Host()->EmbedForm("Helm", helmSide, "");
    ASSERT_TRUE(helm);
    CurrModulesID = Host()->GetFormIndex("Helm");
    static_cast<QHBoxLayout *>(panel->layout())->setStretchFactor(helmSide, 3);
    // The focus goes to customer 12's copy under the frequent group.
    ASSERT_TRUE(tree->FocusNode("12", 1));

    auto *custTree = qobject_cast<QWidget *>(Live("MailBoxClientGrove"));
    ASSERT_TRUE(custTree);
    auto *boxTree = custTree->findChild<QTreeView *>("BoxTree");
    ASSERT_TRUE(pumpUntil([&] { return boxTree->model()->rowCount() > 0 && !custTree->property("LoadTreeOK").toBool(); }, 10000));
    QStringList contacts;
    // The first top row is the focused customer, and its children are its contacts.
    const QModelIndex root = boxTree->model()->index(0, 0);
    for (int r = 0; r < boxTree->model()->rowCount(root); ++r)
        contacts << boxTree->model()->index(r, 0, root).data().toString();
    EXPECT_EQ(contacts, (QStringList{"张三", "李四"})) << "the workspace's customer tree shows the focused customer";

    // Selecting the customer row makes the list load all of that customer's mail.
    boxTree->setCurrentIndex(root);
    auto *list = qobject_cast<QWidget *>(Live("MailClientRoll"));
    ASSERT_TRUE(list);
    auto *view = list->findChild<QTreeView *>();
    ASSERT_TRUE(view);
    std::set<int> want;
    for (const QString &id : db->column("SELECT \"MailID\" FROM vmaction WHERE \"CustID\" = 12 AND NOT \"MStatus\" IN (50,200)"))
        want.insert(id.toInt());
    const auto shown = [view] { return Shown(view); };
    EXPECT_TRUE(pumpUntil([&] { return shown() == want; }, 10000));
    EXPECT_EQ(shown(), want);
    // The expected set is pinned to four mails, so the comparison above cannot pass on an empty
    // result.
    EXPECT_EQ(want, (std::set<int>{201, 212, 223, 234}));

    // A short wait lets the views paint before the screenshot.
    QTest::qWait(300);
    const QString shot = QDir::temp().filePath("mailtarvo-customer-view.png");
    EXPECT_TRUE(panel->grab().save(shot));
}

TEST_F(TreeTest, MenuItemsFollowTheNode)
{
    TFClientGrove *tree = Embed("ClientGrove", "");
    ASSERT_TRUE(tree);
    // The positions in this list are the numbers MenuCommand takes elsewhere: 2 sorts by name, 3
    // adds a customer. Customers then add two items, the last being command 5.
    const QStringList common{"刷新", "排序/默认排序", "排序/客户名称", "添加新客户"};
    struct Case
    {
        QString id;
        int cy;
        QStringList items;
    };
    const Case cases[] = {
        {"0", -1, common},                                          // root
        {"-1", -1, common},                                         // frequent group
        {"2", -1, common},                                          // type group
        {"12", 1, common + QStringList{"添加联系人", "取消常用"}},  // a frequent customer under the frequent group
        {"12", 0, common + QStringList{"添加联系人", "设为常用"}},  // the same customer under its type
        {"14", 0, common + QStringList{"添加联系人", "设为常用"}},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(tree->FocusNode(c.id, c.cy)) << c.id.toStdString();
        EXPECT_EQ(tree->MenuItems(), c.items) << c.id.toStdString() << " " << c.cy;
    }
    // The move-box variant has no menu.
    TFClientGrove *move = Embed("ClientGroveMoveBox", "20");
    ASSERT_TRUE(move && move->FocusNode("14"));
    // The move-box variant exposes no menu items, even on a customer node.
    EXPECT_TRUE(move->MenuItems().isEmpty());
}

// Reading an unread mail in the customer view recounts the customer tree.
TEST_F(TreeTest, ReadingAMailInTheCustomerViewRecountsTheCustomer)
{
    TFClientGrove *tree = Embed("ClientGrove", "");
    ASSERT_TRUE(tree);
    // The customer view is opened on customer 12's copy under the frequent group.
    QTreeView *list = OpenCustomerView(tree, "12", 1);
    ASSERT_TRUE(list);
    EXPECT_EQ(MailPageIndex, 1) << "the workspace shows its customer view";
    ASSERT_TRUE(Settled(tree));
    // Customer 12 must start with three unread mails.
    ASSERT_TRUE(tree->DumpTree().contains("华新贸易 | 12 | CUST | 1 | 1 | 255 | 1 | (3)"));

    // Making mail 201 the current row marks it read in the database straight away.
    list->setCurrentIndex(RowOf(list, 201));
    EXPECT_EQ(db->scalar("SELECT \"MRead\" FROM maction1 WHERE \"MailID\" = 201"), "1");
    // The count falls from three to two once the recount reaches the tree, which can take up to 10
    // s.
    EXPECT_TRUE(pumpUntil([&] { return tree->DumpTree().contains("华新贸易 | 12 | CUST | 1 | 1 | 255 | 1 | (2)"); }, 10000))
        << tree->DumpTree().toStdString();
    // Both copies of the customer show the new count.
    EXPECT_TRUE(tree->DumpTree().contains("华新贸易 | 12 | CUST | 1 | 1 | 255 | 0 | (2)"));
}

// Mails of the customer view's list dropped on another customer: the contact list dialog
// of that customer files them under the chosen contact, and both customers are recounted.
TEST_F(TreeTest, MailDroppedOnACustomerIsFiledUnderItsChosenContact)
{
    TFClientGrove *tree = Embed("ClientGrove", "");
    ASSERT_TRUE(tree);
    QTreeView *list = OpenCustomerView(tree, "12", 1);
    ASSERT_TRUE(list);
    ASSERT_TRUE(Settled(tree));
    // Only mail 201 is selected, so the payload carries that one mail.
    list->selectionModel()->select(RowOf(list, 201), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // The test owns the payload that mimeData returns, so unique_ptr frees it.
    std::unique_ptr<QMimeData> mime(list->model()->mimeData(list->selectionModel()->selectedIndexes()));
    ASSERT_TRUE(mime);

    // Only another customer takes the mails.
    const QModelIndex oneil = ByPath(tree, {"客户列表", "内贸客户", "O'Neil 100% Ltd"});
    ASSERT_TRUE(oneil.isValid());
    // The root and the type groups refuse the mail, because only customer nodes take it.
    EXPECT_FALSE(DragOver(tree, ByPath(tree, {"客户列表"}), mime.get()));
    EXPECT_FALSE(DragOver(tree, ByPath(tree, {"客户列表", "内贸客户"}), mime.get()));
    // The copy of customer 12 under the frequent group is the focused node the mail comes from, so
    // it refuses. Its copy under the type group accepts.
    EXPECT_FALSE(DragOver(tree, ByPath(tree, {"客户列表", "常用", "华新贸易"}), mime.get())) << "the focused customer";
    EXPECT_TRUE(DragOver(tree, ByPath(tree, {"客户列表", "外贸客户", "华新贸易"}), mime.get())) << "its other copy is another node";
    QMimeData text;
    text.setText("201");
    // A plain-text payload is refused even over a customer that accepts list rows.
    EXPECT_FALSE(DragOver(tree, oneil, &text));
    ASSERT_TRUE(DragOver(tree, oneil, mime.get()));

    // The dialog shows O'Neil's contacts; 确定 on "Dup" files the mail after the question.
    QString title;
    QStringList contacts;
    // Message boxes are answered with OK and recorded in seen as "title|text", which the check
    // further down compares.
    ModalBoxes boxes(QMessageBox::Ok);
    OnNextModal([&](QWidget *dialog) {
        title = dialog->windowTitle();
        auto *boxTree = dialog->findChild<QTreeView *>("BoxTree");
        // The dialog's tree is awaited like the workspace's tree. If it never fills, the dialog is
        // closed, so the drop ends and the later checks fail instead of hanging.
        if (!boxTree || !pumpUntil([&] { return boxTree->model()->rowCount() > 0 && !dialog->property("LoadTreeOK").toBool(); }, 10000)) {
            dialog->close();
            return;
        }
        const QModelIndex root = boxTree->model()->index(0, 0);
        for (int r = 0; r < boxTree->model()->rowCount(root); ++r)
            contacts << boxTree->model()->index(r, 0, root).data().toString();
        if (!contacts.isEmpty())
            boxTree->setCurrentIndex(boxTree->model()->index(0, 0, root));
        dialog->grab().save(QDir::temp().filePath("mailtarvo-customer-drop-dialog.png"));
        dialog->findChild<QPushButton *>("OK")->click();
    });
    // The filing finishes after the drop event returns, so completion is awaited through dropDone
    // instead of the event's result.
    QSignalSpy done(tree, &TFClientGrove::dropDone);
    QDropEvent drop(QPointF(tree->tree()->visualRect(oneil).center()), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree->tree()->viewport(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    ASSERT_TRUE(pumpUntil([&] { return done.count() > 0; }, 20000));
    EXPECT_EQ(title, "客户联系人列表");
    EXPECT_EQ(contacts, QStringList{"Dup"});
    EXPECT_EQ(boxes.seen, QStringList{"邮件拖动|选中的邮件拖入【 Dup】里？"});
    // Mail 201 now belongs to customer 20, under the link id of the chosen contact.
    EXPECT_EQ(db->scalar("SELECT \"CustID\" || ':' || \"CustLinkID\" FROM maction1 WHERE \"MailID\" = 201"), "20:103");
    EXPECT_FALSE(Shown(list).count(201)) << "the row leaves the list";
    EXPECT_TRUE(ClientGroveTag10CustId.isEmpty());
    // The customer that took it and the one it left are both recounted.
    EXPECT_TRUE(pumpUntil([&] {
        const QString t = tree->DumpTree();
        // O'Neil goes from no count to one, and customer 12 from three to two. Both must show
        // before the 10 s limit.
        return t.contains("O'Neil 100% Ltd | 20 | CUST | 1 | 2 | 0 | 0 | (1)") && t.contains("华新贸易 | 12 | CUST | 1 | 1 | 255 | 1 | (2)");
    }, 10000)) << tree->DumpTree().toStdString();

    // Cancelling the dialog files nothing.
    list->selectionModel()->select(RowOf(list, 212), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    mime.reset(list->model()->mimeData(list->selectionModel()->selectedIndexes()));
    ASSERT_TRUE(mime);
    ASSERT_TRUE(DragOver(tree, oneil, mime.get())); // a drop always follows a drag over the node
    OnNextModal([](QWidget *dialog) { dialog->findChild<QPushButton *>("Cancel")->click(); });
    QDropEvent again(QPointF(tree->tree()->visualRect(oneil).center()), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree->tree()->viewport(), &again);
    EXPECT_TRUE(again.isAccepted());
    ASSERT_TRUE(pumpUntil([&] { return done.count() > 1; }, 20000));
    // After Cancel, mail 212 keeps its customer and contact, and its row stays in the list.
    EXPECT_EQ(db->scalar("SELECT \"CustID\" || ':' || \"CustLinkID\" FROM maction2 WHERE \"MailID\" = 212"), "12:101");
    EXPECT_TRUE(Shown(list).count(212));
}

// A card's save reloads the customer tree when a field the tree shows changed, and always
// tells the host that contacts changed (the address lists reload).
TEST_F(TreeTest, CardSaveReloadsTheTreeAndRefreshesTheContacts)
{
    auto rec = std::make_shared<RecAddList>();
    // Only the address-list interface resolves to the recorder. Any other service asked for gets
    // nullptr.
    Host()->SetServiceQuery([rec](const QString &iid) -> std::shared_ptr<QObject> {
        return iid == QLatin1String(IMailInputAddList_iid) ? rec : nullptr;
    });
    TFClientGrove *tree = Embed("ClientGrove", "");
    ASSERT_TRUE(tree && Settled(tree));
    struct Case
    {
        const char *what;
        std::function<void(TFClientCard &)> edit;
        bool reload;
        const char *shows; // a line the tree shows afterwards
    };
    // The cases build on each other: the type case keeps the name set by the previous case.
    // Reordering them changes the expected lines.
    const Case cases[] = {
        {"a contact's position", [](TFClientCard &c) {
             auto *m = qobject_cast<QStandardItemModel *>(c.findChild<QTableView *>("LinkGrid")->model());
             // Changing only a contact's position should save without reloading the tree.
             m->item(0, 2)->setText("总经理");
         }, false, "    华新贸易 | 12 | CUST | 1 | 1 | 255 | 1 | (3)"},
        {"the name", [](TFClientCard &c) { c.findChild<QLineEdit *>("CustName")->setText("华新集团"); }, true,
         "    华新集团 | 12 | CUST | 1 | 1 | 255 | 1 | (3)"},
        {"the type", [](TFClientCard &c) {
             auto *type = c.findChild<QComboBox *>("GroupType");
             // Changing the group type moves the customer to another type group, and the tree must
             // reload for that.
             type->setCurrentIndex(type->findText("内贸客户"));
         }, true, "    华新集团 | 12 | CUST | 1 | 2 | 255 | 0 | (3)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto *card = qobject_cast<TFClientCard *>(Host()->EmbedForm("ClientCard", Side(), ""));
        ASSERT_TRUE(card);
        // The card loads customer 12 before the edit.
        card->ShowCust("12");
        // The tree's call record is cleared, so only ReloadTree calls caused by this save count.
        tree->ClearCalls();
        const int before = rec->linkList;
        c.edit(*card);
        EXPECT_TRUE(card->Save()) << card->lastMessage().toStdString();
        EXPECT_EQ(tree->calls().contains("ReloadTree()"), c.reload) << tree->calls().join(' ').toStdString();
        // Both counters start at zero and rise together, one per save, so a single snapshot serves
        // for both.
        EXPECT_TRUE(pumpUntil([&] { return rec->linkList == before + 1 && rec->allNew == before + 1; }, 5000));
        EXPECT_TRUE(Settled(tree));
        EXPECT_TRUE(tree->DumpTree().contains(c.shows)) << tree->DumpTree().toStdString();
        delete card;
    }
    // The position edited in the first case must have been saved to the contact's row.
    EXPECT_EQ(db->scalar("SELECT \"HeadShip\" FROM custlinker WHERE \"LinkID\" = 101"), "总经理");
}

#include "gui_customer_tree.moc"
