// The customer list against real PostgreSQL: the group filters, deleting a customer
// (refused while mail of any box is filed under it; otherwise customer and contacts go,
// follow-ups and the customer's folder stay), reordering by custsortid (the two block
// moves and a scattered selection), the lower panel's height across re-creation, and the
// follow-up summary's filters with a fixed clock.
#include "Public/frame/MailRecords.h"
#include "Public/customers/CustomerList.h"
#include "Public/customers/SortOrder.h"
#include "Public/gui/HostServices.h"
#include "Public/core/uQvunit.h"
#include "plugins/clientroll/TFClientRoll.h"
#include "tests/customers/CustomerSeed.h"
#include "tests/support/HeldLock.h"
#include "tests/support/ModalBoxes.h"
#include "tests/support/ModuleHost.h"
#include "tests/support/Shots.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TimeScale.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QCloseEvent>
#include <QSpontaneKeyEvent>
#include <QSplitter>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include "tests/support/QtPrinters.h"
#include <gtest/gtest.h>
#include <memory>

using namespace mt::customers;
using namespace mt::test;
using namespace mt::test::customers;

namespace {

// Drives TFClientRoll through its public calls against a seeded PostgreSQL database and checks
// both what the widget shows and what it writes back. ListTest seeds dictionaries and one fully
// filled customer before each test; each test then shows a roll, loads a group with GetDate or
// GetCurrData, and acts on it. The threading tests use LockUntilWaited, which holds a table lock
// while a statement waits on it and runs a callback from the event loop meanwhile, so a callback
// that runs at all proves the load did not block the main thread. Now is the fixed instant handed
// to SetClock wherever the widget reads today.
const QDateTime Now(QDate(2026, 5, 10), QTime(14, 0, 0));

// Fixture shared by the database tests; the CustomerOrder test uses no fixture because
// MoveSortValues works on plain vectors.
struct ListTest : CustomerTest
{
    void SetUp() override
    {
        CustomerTest::SetUp();
        // When the base setup has already failed, the seeding below would run against no usable
        // database, so the test body is left to report that failure.
        if (HasFatalFailure())
            return;
        // The dictionary rows are grouped by dtype, and the summary test relies on them. Type 0
        // fills the label combo, giving 所有 plus two entries. Type 1 holds the stages, with did 4
        // at index 2. Type 3 holds the ways, with 电话 at index 1 and 拜访 at index 2. Customer 12
        // gets grade 5 and source 1, so one row has every joined column filled.
        db->exec("INSERT INTO custfrom (custfromid, custfromname) VALUES (1, '展会');"
                 "INSERT INTO dictionaries (did, dname, dtype) VALUES (1, '重点', 0), (2, '普通', 0), (3, '报价', 1), (4, '成交', 1),"
                 " (5, '优质', 2), (6, '电话', 3), (7, '拜访', 3);"
                 "UPDATE clientcard SET \"CustGrade\" = 5, \"CustFrom\" = 1, \"Country\" = '中国', \"TelNo\" = '010-1234' WHERE \"CustID\" = 12");
        ModuleHost({});
    }
    void TearDown() override
    {
        FreeLiveForms();
        CustomerTest::TearDown();
    }

    // Reads the model row by row, so the comparisons check the display order as well as which
    // customers appear.
    static QStringList Names(const TFClientRoll &roll)
    {
        QStringList out;
        for (int i = 0; i < roll.Model()->rowCount(); ++i)
            out << roll.Model()->List().row(i).custName;
        return out;
    }
};

TEST_F(ListTest, GroupFilterShowsTheGroupInCustsortidOrder)
{
    TFClientRoll roll;
    roll.resize(1100, 640);
    roll.show();
    // Each expected list is in display order. Group 0 lists every customer, while group 3 matches
    // none and must leave the list empty rather than keep the previous group's rows.
    const struct
    {
        qint64 group;
        QStringList names;
    } cases[] = {
        // Every customer, also the inactive one and the one of an inactive type.
        {0, {"北方钢铁", "Apex 实业", "华新贸易", "停用客户", "O'Neil 100% Ltd", "旧类型客户", "无类型"}},
        {-1, {"华新贸易", "停用客户", "旧类型客户"}},
        {1, {"北方钢铁", "华新贸易", "停用客户"}},
        {3, {}},
    };
    for (const auto &c : cases) {
        // Each call reloads the model for that group, so one widget goes through all four cases in
        // turn.
        roll.GetDate(c.group);
        EXPECT_EQ(Names(roll), c.names) << c.group;
    }
    // The tree's node gives the group; the first customer's follow-ups show below.
    db->exec("INSERT INTO custtrack (custid, trackmemo, tracksituation, trackstatus, reminddate) VALUES "
             "(13, '钢材', '电话沟通', 3, '2026-05-09 10:00:00')");
    // A node built the way the tree's would be; GetCurrData takes the group from CustGroupID.
    ClientGrove node;
    node.CustID = QStringLiteral("1");
    node.CustGroupID = 1;
    node.CustType = QStringLiteral("LIST");
    roll.GetCurrData(&node);
    EXPECT_EQ(roll.CustGroupID(), 1);
    ASSERT_EQ(roll.Panel()->Model()->rowCount(), 1);
    EXPECT_EQ(roll.Panel()->Model()->Row(0)->memo, QStringLiteral("钢材"));
    // Row 1's customer has no follow-ups, so the panel empties. This proves the panel follows the
    // focused row and not the group.
    roll.FocusCustomer(1);
    EXPECT_EQ(roll.Panel()->Model()->rowCount(), 0);
    roll.FocusCustomer(0);
    // The panel's clock is fixed so that anything it derives from today looks the same in the shot
    // on every run.
    roll.Panel()->SetClock([] { return Now; });
    roll.GetDate(0);
    shoot(&roll, QStringLiteral("customer_list"));
}

TEST_F(ListTest, RefreshKeepsTheFocusedCustomerAndReadsItsFollowUpsOffTheMainThread)
{
    TFClientRoll roll;
    roll.resize(1100, 640);
    roll.show();
    db->exec("INSERT INTO custtrack (custid, trackmemo, tracksituation, trackstatus, reminddate) VALUES "
             "(14, '样品', '邮件', 3, '2026-05-09 10:00:00')");
    roll.GetDate(0);
    // ASSERT_GT and not ASSERT_GE: Apex must not be row 0. Otherwise the focus kept after the
    // refresh could come from the default first-row focus rather than from the refresh keeping it.
    const int apex = roll.Model()->RowOfCustomer(14);
    ASSERT_GT(apex, 0);
    roll.Grid()->setCurrentIndex(roll.Model()->index(apex, 0));
    ASSERT_EQ(roll.Panel()->Model()->rowCount(), 1);
    // The memo changes after the first read, so the panel only shows 报价 if the refresh actually
    // re-reads the follow-ups.
    db->exec("UPDATE custtrack SET trackmemo = '报价' WHERE custid = 14");
    // The follow-ups' statement waits on a lock the test holds. Should they be read on the
    // main thread, nothing below gets to run until the server ends the locking session.
    bool freeWhileReading = false;
    // The callback returns true on its first call. According to the other tests in this file, the
    // lock stays held until the callback returns true, so here it is released as soon as the event
    // loop has shown it can run.
    mt::test::LockUntilWaited lock(QStringLiteral("custtrack"), [&] { return freeWhileReading = true; });
    roll.RefreshList();
    EXPECT_TRUE(freeWhileReading) << "the rows and the focused customer's follow-ups are read off the main thread";
    // The grid's current row has to map back to customer 14 after the model is rebuilt; a row
    // index that merely stayed the same would not pass if the rows had shifted.
    EXPECT_EQ(roll.Model()->List().custId(roll.Grid()->currentIndex().row()), 14) << "the focused customer stays focused";
    ASSERT_EQ(roll.Panel()->Customer(), 14);
    ASSERT_EQ(roll.Panel()->Model()->rowCount(), 1);
    EXPECT_EQ(roll.Panel()->Model()->Row(0)->memo, QStringLiteral("报价"));
}

TEST_F(ListTest, QuitDuringARefreshWaitsForTheLoadAndShowsItsRows)
{
    TFClientRoll roll;
    roll.resize(1100, 640);
    roll.show();
    roll.GetDate(1);
    db->exec("UPDATE clientcard SET \"CustName\" = '北方钢铁集团' WHERE \"CustID\" = 13");
    // Quit while the rows' statement waits: the refresh must not come back before its job
    // has ended, nor may the job write into what the refresh has freed meanwhile.
    QStringList shown;
    // Names is read inside the callback, so the rows it sees are the ones present when RefreshList
    // returned during the quit, not after later event processing.
    QuitWhileWaitingOn(QStringLiteral("clientcard"), [&] {
        roll.RefreshList();
        shown = Names(roll);
    });
    // Group 1 with customer 13 under its new name. This proves the refresh that was interrupted by
    // the quit still finished its load and filled the model.
    EXPECT_EQ(shown, (QStringList{"北方钢铁集团", "华新贸易", "停用客户"}));
}

// The user closes the main window while a load waits on the server and its busy dialog is
// up: the close is not lost, and it is done once the load has ended (a window that went
// away under a load would leave the rows half shown).
TEST_F(ListTest, AMainWindowClosedDuringALoadClosesOnceTheLoadHasEnded)
{
    QMainWindow main;
    // The main window takes ownership of its central widget, so the roll is created with new and
    // never deleted here.
    auto *roll = new TFClientRoll;
    main.setCentralWidget(roll);
    main.resize(1100, 640);
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    roll->GetDate(1);
    db->exec("UPDATE clientcard SET \"CustName\" = '北方钢铁集团' WHERE \"CustID\" = 13");
    // The busy dialog is found by object name among the visible top-level windows, because the
    // test holds no pointer to it.
    const auto busyShown = [] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("BusyDialog") && w->isVisible())
                return true;
        return false;
    };
    // The user's keys are held back meanwhile, a window's shortcuts too.
    bool reloaded = false;
    // An application-wide shortcut fires even when focus is elsewhere. If reloaded stays false,
    // the held-back input covered shortcuts too.
    QAction *reload = main.addAction(QStringLiteral("刷新"));
    reload->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    reload->setShortcutContext(Qt::ApplicationShortcut);
    QObject::connect(reload, &QAction::triggered, [&] { reloaded = true; });
    bool closeAsked = false, openWhileWaiting = false, refreshed = false;
    QStringList shown;
    // The callback returns false until the busy dialog is visible, which keeps the lock held. The
    // key press and close below therefore reach the window exactly while the dialog is up.
    mt::test::LockUntilWaited lock(QStringLiteral("clientcard"), [&] {
        if (!busyShown())
            return false;
        QTest::keyClick(&main, Qt::Key_R, Qt::ControlModifier);
        // The user's click on the close box, as Qt hands it to the window: a spontaneous
        // close event, the window hidden when it is accepted. (Qt drops it while a modal
        // window blocks this one; the Host's test on X shows that path.)
        QCloseEvent close;
        // Marked spontaneous, the event looks as if it came from the window system, which is how
        // the roll can tell the user's close from a close the program asks for itself.
        QSpontaneKeyEvent::setSpontaneous(&close);
        qApp->notify(&main, &close);  // sendEvent would make it the program's own
        // An accepted close hides the window, as Qt does. openWhileWaiting stays true only if the
        // close was refused or deferred for the duration of the load.
        if (close.isAccepted())
            main.hide();
        closeAsked = true;
        openWhileWaiting = main.isVisible();
        return true;
    });
    // RefreshList is started from the event loop, as a user's action would be, so that pumpUntil
    // below drives the loop that the lock callback runs in.
    QTimer::singleShot(0, roll, [&] {
        roll->RefreshList();
        shown = Names(*roll);
        refreshed = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return refreshed; }, 60000)) << "the busy dialog never showed";
    ASSERT_TRUE(closeAsked);
    EXPECT_TRUE(openWhileWaiting) << "the window went away under the load";
    EXPECT_FALSE(reloaded) << "a shortcut fired while the load held the input";
    EXPECT_EQ(shown, (QStringList{"北方钢铁集团", "华新贸易", "停用客户"}));
    // Once the load has ended, the deferred close must take effect by itself; nothing in the test
    // closes the window again.
    EXPECT_TRUE(pumpUntil([&] { return !main.isVisible(); }, 10000)) << "the close asked for during the load was dropped";
}

TEST_F(ListTest, AGroupFocusedWhileAnotherStillLoadsIsTheOneShown)
{
    TFClientRoll roll;
    roll.resize(1100, 640);
    roll.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&roll));
    // all (CustID "0") is the every-customer group, and steel is group 1. Both are typed LIST,
    // which GetCurrData treats as a group node.
    ClientGrove all, steel;
    all.CustID = QStringLiteral("0");
    all.CustType = steel.CustType = QStringLiteral("LIST");
    steel.CustID = QStringLiteral("1");
    steel.CustGroupID = 1;
    // Every group's rows wait on the lock. Once the first load waits, the second group is
    // focused; the lock goes once that one is under way too, and the first load ends last.
    bool secondStarted = false, secondShown = false;
    // The first call, made while the load for all waits, only schedules the focus on steel and
    // keeps the lock held. The lock goes once steel's GetCurrData has started, so the load for all
    // finishes after steel's load has begun, and its rows must not overwrite steel's.
    mt::test::LockUntilWaited lock(QStringLiteral("clientcard"), [&] {
        if (!secondStarted)
            QTimer::singleShot(0, &roll, [&] {
                secondStarted = true;
                roll.GetCurrData(&steel);
                secondShown = true;
            });
        return secondStarted;
    });
    // Returns only after the nested GetCurrData for steel has run inside it, which the next
    // assertion checks.
    roll.GetCurrData(&all);
    ASSERT_TRUE(secondShown);
    EXPECT_FALSE(lock.held());
    EXPECT_EQ(roll.CustGroupID(), 1);
    EXPECT_EQ(Names(roll), (QStringList{"北方钢铁", "华新贸易", "停用客户"}));
    // The count label has to agree with the group shown last, not with the load for all that
    // finished last.
    EXPECT_EQ(roll.findChild<QLabel *>("GroupCount")->text(), "共计 3");
    // The panel follows the first row of the group that is shown.
    EXPECT_EQ(roll.Panel()->Customer(), roll.Model()->List().custId(0));
}

TEST_F(ListTest, DeleteIsRefusedWhileMailIsFiledAndOtherwiseKeepsFollowUpsAndFolder)
{
    // 30: its only mail is in the deleted box; 31: no mail, a contact, a follow-up and a folder.
    db->exec("INSERT INTO clientcard (\"CustID\",\"CustNo\",\"CustName\",\"GroupType\",custsortid) VALUES "
             "(30, 'C030', '只有删除邮件', 2, 30), (31, 'C031', '可删客户', 2, 31);"
             "INSERT INTO custlinker (\"CustID\",\"LinkNAME\",\"LinkEMAIL\",\"SortID\") VALUES (30, '甲', 'a@30.example', 1), (31, '乙', 'b@31.example', 1);"
             "INSERT INTO maction0 (\"MailID\",\"MRead\",\"MStatus\",\"MPopID\",\"CustID\",\"CustLinkID\") VALUES (300, 1, 50, 7, 30, 0);"
             "INSERT INTO custtrack (custid, trackmemo, tracksituation, trackstatus) VALUES (31, '留下', '留下', 3)");
    // The folder is made under the program directory so the test can check that deleting the
    // customer leaves it on disk.
    const QString folder = programDir.path() + QStringLiteral("/Storage/CustFile/31");
    ASSERT_TRUE(QDir().mkpath(folder));
    TFClientRoll roll;
    roll.show();
    roll.GetDate(2);
    // Focuses by customer id because rows shift as customers are deleted.
    const auto focus = [&](qint64 id) { roll.Grid()->setCurrentIndex(roll.Model()->index(roll.Model()->RowOfCustomer(id), 0)); };

    // Answers every message box with Ok and records each one as title|text in boxes.seen.
    ModalBoxes boxes(QMessageBox::Ok);
    focus(30);
    // The confirmation was answered with Ok, yet the delete is refused, because customer 30 still
    // has mail filed under it. The second recorded box is that refusal.
    EXPECT_FALSE(roll.DeleteCustomer());
    EXPECT_EQ(boxes.seen, (QStringList{"删除|你真的要删除【编号:C030】的客户？", "删除失败|编号:C030 客户目录下存在邮件无法删除"}));
    EXPECT_EQ(db->scalar("SELECT count(*) FROM clientcard WHERE \"CustID\" = 30"), "1");
    EXPECT_EQ(db->scalar("SELECT count(*) FROM custlinker WHERE \"CustID\" = 30"), "1");

    // Cancel deletes nothing.
    boxes.seen.clear();
    boxes.answerWith(QMessageBox::Cancel);
    focus(31);
    EXPECT_FALSE(roll.DeleteCustomer());
    EXPECT_EQ(db->scalar("SELECT count(*) FROM clientcard WHERE \"CustID\" = 31"), "1");

    boxes.answerWith(QMessageBox::Ok);
    focus(31);
    EXPECT_TRUE(roll.DeleteCustomer());
    EXPECT_EQ(db->scalar("SELECT count(*) FROM clientcard WHERE \"CustID\" = 31"), "0");
    EXPECT_EQ(db->scalar("SELECT count(*) FROM custlinker WHERE \"CustID\" = 31"), "0");
    // The follow-up stays even though its customer is gone; only clientcard and custlinker rows
    // are removed.
    EXPECT_EQ(db->scalar("SELECT count(*) FROM custtrack WHERE custid = 31"), "1");
    EXPECT_TRUE(QDir(folder).exists());
    // The model drops the deleted customer at once, while the customer whose delete was refused is
    // still listed.
    EXPECT_EQ(roll.Model()->RowOfCustomer(31), -1);
    EXPECT_NE(roll.Model()->RowOfCustomer(30), -1);
}

TEST(CustomerOrder, BlockMovesAndScatteredSelections)
{
    const std::vector<qint64> seven = {1, 2, 3, 4, 5, 6, 7};
    const struct
    {
        const char *what;
        std::vector<qint64> values;
        std::vector<int> selected;
        int target;
        std::vector<qint64> expected;
    } cases[] = {
        {"5 and 6 onto 2", seven, {4, 5}, 1, {1, 4, 5, 6, 2, 3, 7}},
        {"2 and 3 onto 6", seven, {1, 2}, 5, {1, 5, 6, 2, 3, 4, 7}},
        {"one row up", seven, {6}, 0, {2, 3, 4, 5, 6, 7, 1}},
        {"selection order decides", seven, {5, 4}, 1, {1, 4, 5, 6, 3, 2, 7}},
        {"gaps: 30 onto 10", {10, 20, 30}, {2}, 0, {11, 21, 10}},
        {"scattered 2 and 5 onto 7", seven, {1, 4}, 6, {1, 6, 2, 3, 7, 4, 5}},
        {"scattered 3 and 6 onto 1", seven, {2, 5}, 0, {3, 4, 1, 5, 6, 2, 7}},
        {"scattered around the target", seven, {1, 5}, 3, {1, 4, 2, 3, 6, 5, 7}},
        {"dropped on a selected row", seven, {1, 2}, 2, seven},
        {"nothing selected", seven, {}, 2, seven},
    };
    for (const auto &c : cases) {
        // Each result holds the new sort value of each input row, indexed as the input. Take {5,
        // 4} onto row 1 of seven: the selected rows take the target's values 2 and 3 in selection
        // order, and rows 1 to 3 shift up by two to 4, 5, 6. When the move goes down the list, the
        // moved rows land after the target instead. With gaps, the shifted rows go up by only one,
        // for example 10→11 and 20→21.
        const std::vector<qint64> got = MoveSortValues(c.values, c.selected, c.target);
        EXPECT_EQ(got, c.expected) << c.what;
        // Beyond the expected order, no move may leave two rows with the same value, because
        // custsortid alone decides the list's order.
        std::vector<qint64> sorted = got;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << c.what << ": two rows share a value";
    }
}

TEST_F(ListTest, ReorderStoresTheNewOrderAtOnce)
{
    // A clean table of seven customers (CustID 41 to 47) with custsortid 1 to 7, so every case
    // below can be traced on its own numbers.
    db->exec("DELETE FROM clientcard; INSERT INTO clientcard (\"CustID\",\"CustNo\",\"CustName\",\"GroupType\",custsortid) "
             "SELECT 40 + g, 'N' || g, '客户' || g, 2, g FROM generate_series(1, 7) g");
    TFClientRoll roll;
    roll.show();
    roll.GetDate(2);
    const auto order = [&] { return db->column("SELECT \"CustName\" FROM clientcard ORDER BY custsortid").join(QLatin1Char(' ')); };
    const struct
    {
        const char *what;
        std::vector<int> rows;
        int target;
        const char *stored;
        const char *values;
    } cases[] = {
        {"5 and 6 onto 2", {4, 5}, 1, "客户1 客户5 客户6 客户2 客户3 客户4 客户7", "1,4,5,6,2,3,7"},
        // From the order the first case left: rows 2 and 3 (客户6, 客户2) onto row 6 (客户4).
        {"2 and 3 onto 6", {2, 3}, 5, "客户1 客户5 客户3 客户4 客户6 客户2 客户7", "1,6,3,4,2,5,7"},
        {"scattered rows 1 and 4 onto 6", {1, 4}, 6, "客户1 客户3 客户4 客户2 客户7 客户5 客户6", "1,4,2,3,6,7,5"},
    };
    for (const auto &c : cases) {
        // Row indexes refer to the order the previous case left, not to the seeded order. Each
        // case builds on the one before it.
        EXPECT_TRUE(roll.MoveCustomers(c.rows, c.target)) << c.what;
        EXPECT_EQ(order(), QString::fromUtf8(c.stored)) << c.what;
        // Read in CustID order, this is the per-customer value MoveSortValues would return for the
        // current rows.
        EXPECT_EQ(db->column("SELECT custsortid FROM clientcard ORDER BY \"CustID\"").join(QLatin1Char(',')), QString::fromUtf8(c.values))
            << c.what;
        QStringList shown;
        // The model has to show the new order straight away, without a reload.
        for (int i = 0; i < roll.Model()->rowCount(); ++i)
            shown << roll.Model()->List().text(i, CustomerList::CustName);
        EXPECT_EQ(shown.join(QLatin1Char(' ')), QString::fromUtf8(c.stored)) << c.what;
    }
    // After all three moves, the seven customers still hold seven distinct values.
    EXPECT_EQ(db->scalar("SELECT count(DISTINCT custsortid) FROM clientcard"), "7");
}

TEST_F(ListTest, PanelHeightSurvivesRecreation)
{
    int stored = 0;
    {
        TFClientRoll roll;
        roll.resize(900, 700);
        roll.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&roll, mt::test::scaledMs(5000)));
        QTest::qWait(20);
        QSplitter *s = roll.Splitter();
        const int total = s->sizes()[0] + s->sizes()[1];
        // setSizes does not emit splitterMoved, so the signal is emitted by hand below, the way
        // dragging the handle would report the move.
        s->setSizes({total - 310, 310});
        // As a drag of the handle reports it.
        emit s->splitterMoved(total - 310, 1);
        stored = roll.PanelHeight();
        EXPECT_EQ(stored, s->sizes()[1]);
    }
    // The roll has gone out of scope, so by now the height has been written to layout.ini under
    // the TFClientRoll section.
    EXPECT_EQ(ReadIniFile(GetOptionDir() + "layout.ini", "TFClientRoll", "Panel1.Height"), QString::number(stored));
    TFClientRoll again;
    again.resize(900, 700);
    again.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&again, mt::test::scaledMs(5000)));
    // The stored size may be applied only after the first show, so the test waits for it instead
    // of reading the splitter once.
    ASSERT_TRUE(mt::test::qWaitFor([&] { return again.Splitter()->sizes().value(1) == stored; }, 2000))
        << again.Splitter()->sizes().value(1) << " != " << stored;
    EXPECT_FALSE(again.Splitter()->childrenCollapsible());
}

TEST_F(ListTest, SummaryFilters)
{
    db->exec("INSERT INTO custtrack (trackid, custid, tracklinkerid, tracklinkertools, tracklabel, trackstage, trackmemo, tracksituation, "
             "trackstatus, reminddate, createdate) VALUES "
             "(1, 12, 101, 6, 1, 3, '钢板报价', '电话询价', 3, '2026-05-09 10:00:00', '2026-05-01 09:00:00'),"
             "(2, 12, 102, 7, 2, 4, 'Pump 订单', '拜访 C++ 部门', 2, '2026-05-11 00:00:00', '2026-05-02 00:00:00'),"
             "(3, 14, NULL, 6, 1, 4, '阀门', '邮件跟进', 3, '2026-05-12 00:00:00', '2026-05-03 12:00:00'),"
             "(4, 13, NULL, NULL, NULL, NULL, NULL, '无商机', 3, '2026-05-10 08:00:00', '2026-05-03 12:00:00'),"
             "(5, 17, NULL, NULL, NULL, NULL, '无内容', NULL, 3, '2026-05-10 08:00:00', '2026-05-03 12:00:00')");
    TFClientRoll roll;
    // The clock is set before the tabs are built, because the date edits below take their default
    // from it.
    roll.SetClock([] { return Now; });
    roll.resize(1200, 600);
    roll.show();
    // Index 1 is the summary tab, which holds the filter widgets looked up by object name.
    roll.Tabs()->setCurrentIndex(1);
    ModalBoxes boxes;
    auto *byRemind = roll.findChild<QCheckBox *>("ChkRemind");
    auto *byCreate = roll.findChild<QCheckBox *>("ChkCreate");
    auto *remindFrom = roll.findChild<QDateEdit *>("RemindFrom");
    auto *remindTo = roll.findChild<QDateEdit *>("RemindTo");
    auto *createFrom = roll.findChild<QDateEdit *>("CreateFrom");
    auto *createTo = roll.findChild<QDateEdit *>("CreateTo");
    auto *status = roll.findChild<QComboBox *>("CbStatus");
    auto *label = roll.findChild<QComboBox *>("CbLabel");
    auto *stage = roll.findChild<QComboBox *>("CbStage");
    auto *way = roll.findChild<QComboBox *>("CbWay");
    auto *memo = roll.findChild<QLineEdit *>("EdMemo");
    auto *situation = roll.findChild<QLineEdit *>("EdSituation");
    EXPECT_EQ(remindFrom->date(), Now.date());
    EXPECT_EQ(createTo->date(), Now.date());
    // The label combo offers 所有 plus the two type-0 dictionary entries.
    EXPECT_EQ(label->count(), 3);
    EXPECT_EQ(label->itemText(0), QStringLiteral("所有"));
    EXPECT_EQ(way->itemText(2), QStringLiteral("拜访"));
    const auto ids = [&] {
        QStringList out;
        for (const SummaryRow &r : roll.SummaryRows()->Summary())
            out << QString::number(r.track.trackId);
        return out.join(QLatin1Char(','));
    };
    // Each case starts from the defaults, so it changes only the filters it names and the expected
    // ids depend on nothing else.
    const auto reset = [&] {
        byRemind->setChecked(false);
        byCreate->setChecked(false);
        remindFrom->setDate(Now.date());
        remindTo->setDate(Now.date());
        createFrom->setDate(Now.date());
        createTo->setDate(Now.date());
        for (QComboBox *b : {status, label, stage, way})
            b->setCurrentIndex(0);
        memo->clear();
        situation->clear();
    };
    const struct
    {
        const char *what;
        std::function<void()> set;
        const char *ids;
    } cases[] = {
        // Null memo or situation never matches; by next follow-up date.
        {"no filter", [] {}, "1,2,3"},
        {"remind 05-09 to 05-10: whole days, not the next midnight", [&] {
             // The range covers whole days up to the end date. Track 2, reminded at the end date's
             // next midnight, is outside it, and track 4 is dropped only because its memo is null.
             byRemind->setChecked(true);
             remindFrom->setDate(QDate(2026, 5, 9));
         }, "1"},
        {"remind up to 05-11 takes its midnight", [&] {
             byRemind->setChecked(true);
             remindFrom->setDate(QDate(2026, 5, 9));
             remindTo->setDate(QDate(2026, 5, 11));
         }, "1,2"},
        {"created 05-02 to 05-03", [&] {
             byCreate->setChecked(true);
             createFrom->setDate(QDate(2026, 5, 2));
             createTo->setDate(QDate(2026, 5, 3));
         }, "2,3"},
        {"in progress", [&] { status->setCurrentIndex(1); }, "1,3"},
        {"done", [&] { status->setCurrentIndex(2); }, "2"},
        {"label 重点", [&] { label->setCurrentIndex(1); }, "1,3"},
        {"stage 成交", [&] { stage->setCurrentIndex(2); }, "2,3"},
        {"way 电话", [&] { way->setCurrentIndex(1); }, "1,3"},
        {"memo pattern without case", [&] { memo->setText(QStringLiteral("  pump ")); }, "2"},
        {"situation pattern", [&] { situation->setText(QStringLiteral("电话|邮件")); }, "1,3"},
        {"a quote is only text", [&] { memo->setText(QStringLiteral("' OR 1=1 --")); }, ""},
    };
    for (const auto &c : cases) {
        reset();
        c.set();
        // RunSummary returns true when the filters are accepted and the query has run.
        EXPECT_TRUE(roll.RunSummary()) << c.what;
        EXPECT_EQ(ids(), QString::fromUtf8(c.ids)) << c.what;
    }
    EXPECT_TRUE(boxes.seen.isEmpty()) << boxes.seen.join(QLatin1Char('\n')).toStdString();

    // Refused: the previous rows stay.
    reset();
    ASSERT_TRUE(roll.RunSummary());
    byRemind->setChecked(true);
    // A start date after the end date, which still defaults to today, is refused.
    remindFrom->setDate(QDate(2026, 5, 11));
    EXPECT_FALSE(roll.RunSummary());
    byRemind->setChecked(false);
    byCreate->setChecked(true);
    createFrom->setDate(QDate(2026, 5, 11));
    EXPECT_FALSE(roll.RunSummary());
    reset();
    // The expected message names both the situation field and the memo field, so the pattern check
    // covers both.
    situation->setText(QStringLiteral("C++"));
    EXPECT_FALSE(roll.RunSummary());
    ASSERT_EQ(boxes.seen.size(), 3);
    EXPECT_EQ(boxes.seen[0], QStringLiteral("查询终止|提醒时间填写有误？"));
    EXPECT_EQ(boxes.seen[1], QStringLiteral("查询终止|创建时间填写有误？"));
    EXPECT_TRUE(boxes.seen[2].startsWith(QStringLiteral("查询终止|“商机”或“跟进内容”不是有效的正则表达式"))) << boxes.seen[2].toStdString();
    EXPECT_EQ(ids(), QStringLiteral("1,2,3"));
    // Row 0 is track 1, which belongs to customer 12. Column 9 shows its status as text, and the
    // whole row gets the background colour checked next.
    EXPECT_EQ(roll.SummaryRows()->data(roll.SummaryRows()->index(0, 0)).toString(), QStringLiteral("华新贸易"));
    EXPECT_EQ(roll.SummaryRows()->data(roll.SummaryRows()->index(0, 9)).toString(), QStringLiteral("正在跟进"));
    EXPECT_EQ(roll.SummaryRows()->data(roll.SummaryRows()->index(0, 0), Qt::BackgroundRole).value<QColor>(), QColor(242, 80, 45));
    EXPECT_EQ(roll.SummaryRows()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("客户名称"));
    shoot(&roll, QStringLiteral("customer_summary"));
}

} // namespace
