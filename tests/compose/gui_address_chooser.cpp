// The address chooser and the contacts window over real PostgreSQL: the contact tree,
// what each node lists, the search (pinyin, literal text), adding with the duplicate
// rule, group mode, the saved enterprise address book, the import menu and the layout.
#include "plugins/letterpad/TFMailAdds.h"

#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"
#include "tests/compose/ComposeFixture.h"
#include "tests/support/Shot.h"
#include "tests/compose/EaBookFixture.h"
#include "tests/customers/CustomerSeed.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <functional>
#include <memory>

using namespace mt::compose;
using namespace mt::test;
using namespace mt::test::compose;

namespace {

// Beside the customers of CustomerSeed: an inactive contact, contacts of an inactive
// customer and of a customer whose type is inactive, one with a position, and personal
// contacts (one with two addresses).
const char *kChooserSeed = R"SQL(
INSERT INTO custlinker ("LinkID","CustID","LinkNAME","LinkEMAIL","HeadShip","SortID","Status") VALUES
  (105, 12, '停用联系人', 'off@hx.example', NULL, 3, 1),
  (106, 15, '停用客户联系人', 'c15@x.com', NULL, 1, 0),
  (107, 16, '旧类型联系人', 'c16@x.com', NULL, 1, 0),
  (108, 14, '王五', 'wangwu@apex.example', '经理', 1, 0);
INSERT INTO plinker (plinkid, pname, pemail) VALUES
  (1, '赵六', 'zhao6@home.example'), (2, 'Pal', 'pal@home.example; pal2@home.example');
)SQL";

// Renders the tree depth first as one string, one node per line with two spaces of indent per
// level, so a whole hierarchy is compared in a single EXPECT_EQ; a node two levels down gets four
// leading spaces.
QString dumpTree(QTreeWidget *tree)
{
    QString out;
    // The lambda captures itself by reference through the std::function so it can recurse into
    // each child; a plain auto lambda could not name itself.
    std::function<void(QTreeWidgetItem *, int)> walk = [&](QTreeWidgetItem *item, int depth) {
        out += QString(depth * 2, u' ') + item->text(0) + QLatin1Char('\n');
        for (int i = 0; i < item->childCount(); ++i)
            walk(item->child(i), depth + 1);
    };
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        walk(tree->topLevelItem(i), 0);
    return out;
}

// Reads only top-level rows, which is enough because the contact and target lists are flat; column
// 0 holds the address, so by default this returns the addresses in display order.
QStringList column(QTreeWidget *list, int col = 0)
{
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        out << list->topLevelItem(i)->text(col);
    return out;
}

// Exact, recursive match that returns the first hit or null. A customer listed under two nodes (a
// frequent one and its type) gets whichever match comes first, and the tests use it only where
// either node lists the same rows.
QTreeWidgetItem *node(QTreeWidget *tree, const char *text)
{
    const auto found = tree->findItems(QString::fromUtf8(text), Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.first();
}

// Selects the rows with these addresses, nothing else.
void selectRows(QTreeWidget *list, const QStringList &emails)
{
    // Clears any earlier selection first, so an add that follows sends exactly these rows and
    // nothing left over from a previous step.
    list->clearSelection();
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (emails.contains(list->topLevelItem(i)->text(0)))
            list->topLevelItem(i)->setSelected(true);
}

// Keeps only the display text of each entry and drops its optional record, so lists can be
// compared as plain strings.
QStringList texts(const QList<ChosenAddress> &entries)
{
    QStringList out;
    for (const ChosenAddress &e : entries)
        out << e.text;
    return out;
}

using mt::test::shoot;

// Each test gets its own program directory and a fresh database seeded with the shared customers
// plus kChooserSeed.
struct ChooserTest : ::testing::Test
{
    TempProgram program;
    std::unique_ptr<TestDb> db;

    void SetUp() override
    {
        ASSERT_TRUE(serverAvailable());
        // Pooled connections are closed before the new database is created and again in TearDown,
        // so no connection from an earlier test is carried into this one.
        mt::db::closeAllPooled();
        db = std::make_unique<TestDb>();
        customers::SeedCustomers(*db);
        // Must run after SeedCustomers: the extra contacts point at customer ids 12, 14, 15 and 16
        // from that seed.
        db->exec(QString::fromUtf8(kChooserSeed));
    }
    void TearDown() override
    {
        // Pooled connections are dropped before the test database object is released.
        mt::db::closeAllPooled();
        db.reset();
    }

    // Mode and starting lists are set before the dialog is shown. The caller owns the dialog, and
    // it is destroyed when the pointer goes out of scope, which the layout test uses to close one
    // dialog before opening the next.
    std::unique_ptr<TFMailAdds> open(bool group = false, const ChooserLists &lists = {})
    {
        auto d = std::make_unique<TFMailAdds>();
        d->setGroupMode(group);
        d->setLists(lists);
        d->show();
        return d;
    }
};

} // namespace

TEST_F(ChooserTest, TreeAndWhatEachNodeLists)
{
    auto d = open();
    // Frequent customers (also one whose type is inactive), types in their order with
    // active customers only (the empty and the inactive type have no node), then the
    // personal contacts.
    EXPECT_EQ(dumpTree(d->contactTree()), QString::fromUtf8("客户列表\n"
                                                            "  常用\n"
                                                            "    华新贸易\n"
                                                            "    旧类型客户\n"
                                                            "  内贸客户\n"
                                                            "    Apex 实业\n"
                                                            "    O'Neil 100% Ltd\n"
                                                            "  外贸客户\n"
                                                            "    北方钢铁\n"
                                                            "    华新贸易\n"
                                                            "通讯录\n"
                                                            "  赵六\n"
                                                            "  Pal\n"));
    // On opening, the customer root is the current node, so the list starts with every active
    // customer contact.
    EXPECT_EQ(d->contactTree()->currentItem()->text(0), QString::fromUtf8("客户列表"));
    EXPECT_EQ(d->contactList()->headerItem()->text(0), QString::fromUtf8("联系人EMail"));

    // Active contacts of active customers of active types only, one row per address,
    // sorted by address.
    const struct
    {
        const char *node;
        QStringList emails;
    } cases[] = {
        {"客户列表", {"dup@x.com", "li@hx.example", "other@x.com", "wangwu@apex.example", "zhang@hx.example"}},
        {"常用", {"li@hx.example", "zhang@hx.example"}},
        {"内贸客户", {"dup@x.com", "other@x.com", "wangwu@apex.example"}},
        {"华新贸易", {"li@hx.example", "zhang@hx.example"}},
        {"旧类型客户", {}},
        {"通讯录", {"pal2@home.example", "pal@home.example", "zhao6@home.example"}},
        {"赵六", {"zhao6@home.example"}},
    };
    // Each case selects a node and compares the whole list, order included, so the expected lists
    // also check the sort by address; the empty list for the inactive-type customer shows that its
    // node stays but lists nothing.
    for (const auto &c : cases) {
        QTreeWidgetItem *item = node(d->contactTree(), c.node);
        ASSERT_TRUE(item) << c.node;
        d->contactTree()->setCurrentItem(item);
        EXPECT_EQ(column(d->contactList()), c.emails) << c.node;
    }
    d->contactTree()->setCurrentItem(node(d->contactTree(), "内贸客户"));
    // The row is looked up by address because its position depends on the sort; columns 1, 2 and 3
    // then hold name, position and the customer's name.
    const int row = int(column(d->contactList()).indexOf("wangwu@apex.example"));
    EXPECT_EQ(d->contactList()->topLevelItem(row)->text(1), QString::fromUtf8("王五"));
    EXPECT_EQ(d->contactList()->topLevelItem(row)->text(2), QString::fromUtf8("经理"));
    EXPECT_EQ(d->contactList()->topLevelItem(row)->text(3), QString::fromUtf8("Apex 实业"));
}

// Every setText refilters at once, and the search covers customer and personal contacts whatever
// node is current: the empty text gives 8 rows, the 5 customer rows of the root plus 3 personal
// ones.
TEST_F(ChooserTest, SearchByPinyinAndLiteralText)
{
    auto d = open();
    // The quote and percent cases check that the text is matched literally: "li%" finds nothing
    // although an address starts with "li", and "_" and a backslash match nothing because no row
    // contains them.
    const struct
    {
        const char *text;
        QStringList emails;
    } cases[] = {
        {"zs", {"zhang@hx.example"}},             // initials of 张三
        {"ZS", {"zhang@hx.example"}},
        {"zhangsan", {"zhang@hx.example"}},       // full spelling
        {"zl", {"zhao6@home.example"}},           // a personal contact
        {"经理", {"wangwu@apex.example"}},        // position
        {"hx", {"li@hx.example", "zhang@hx.example"}},
        {"'Neil 100%", {"dup@x.com", "other@x.com"}},
        {"%", {"dup@x.com", "other@x.com"}},      // no wildcard: only text with a '%'
        {"li%", {}},
        {"_", {}},
        {"\\", {}},
        {"", {"dup@x.com", "li@hx.example", "other@x.com", "pal2@home.example", "pal@home.example",
              "wangwu@apex.example", "zhang@hx.example", "zhao6@home.example"}},
    };
    // All cases run on one dialog, each text replacing the one before.
    for (const auto &c : cases) {
        d->contactSearch()->setText(QString::fromUtf8(c.text));
        EXPECT_EQ(column(d->contactList()), c.emails) << c.text;
    }
}

TEST_F(ChooserTest, AddingRefusesADuplicateWithinOneList)
{
    ChooserLists start;
    // The To entry has the address in capitals with a space before the closing bracket, so the
    // first add shows that the duplicate check ignores case and that space.
    start.to = {{"Zhang <ZHANG@hx.example >", std::nullopt}};
    auto d = open(false, start);
    QTreeWidget *list = d->contactList();
    // This customer node lists two rows, both of which are selected next.
    d->contactTree()->setCurrentItem(node(d->contactTree(), "华新贸易"));

    selectRows(list, {"zhang@hx.example", "li@hx.example"});
    // GetAddMails returns how many entries it added: of the two selected rows, one is already in
    // To.
    EXPECT_EQ(d->GetAddMails(TFMailAdds::ToList), 1) << "zhang is in To already";
    // The same selection again adds nothing, because both addresses are now in To.
    EXPECT_EQ(d->GetAddMails(TFMailAdds::ToList), 0);
    EXPECT_EQ(d->GetAddMails(TFMailAdds::CcList), 2) << "the same addresses may go to Cc";
    // An existing entry keeps its text as given, new ones are written as a quoted name and an
    // angle-bracketed address, and new entries are appended in list order, not selection order.
    EXPECT_EQ(texts(d->lists().to), (QStringList{"Zhang <ZHANG@hx.example >", "\"李四\" <li@hx.example>"}));
    EXPECT_EQ(texts(d->lists().cc), (QStringList{"\"李四\" <li@hx.example>", "\"张三\" <zhang@hx.example>"}));
    // The Cc target widget shows the Cc list row for row.
    EXPECT_EQ(column(d->targetList(TFMailAdds::CcList)), texts(d->lists().cc));
    EXPECT_FALSE(d->lists().to.at(1).record.has_value()) << "records only in group mode";

    // Removing, then the keyboard: Ctrl+A selects the list, Enter and a double click add to To.
    d->targetList(TFMailAdds::ToList)->selectAll();
    // GetDelMails removes the selected rows of that target list, here all of them.
    d->GetDelMails(TFMailAdds::ToList);
    EXPECT_TRUE(d->lists().to.isEmpty());
    list->setFocus();
    // Ctrl+A in the contact list selects both rows of the current node, and Return then adds both
    // to the emptied To list.
    QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(list->selectedItems().size(), 2);
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_EQ(d->lists().to.size(), 2);
    d->targetList(TFMailAdds::ToList)->selectAll();
    d->GetDelMails(TFMailAdds::ToList);
    // The single click first makes the top row the only selection, so the double click adds just
    // that row; To ends with one entry, the first address in sort order.
    const QRect r = list->visualItemRect(list->topLevelItem(0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, r.center());
    EXPECT_EQ(texts(d->lists().to), QStringList{"\"李四\" <li@hx.example>"});
}

// Group mode shows only the To box, refuses other lists and attaches a record to each added entry.
TEST_F(ChooserTest, GroupModeKeepsRecords)
{
    auto d = open(true);
    EXPECT_TRUE(d->findChild<QGroupBox *>("BoxTo")->isVisible());
    EXPECT_FALSE(d->findChild<QGroupBox *>("BoxCc")->isVisible());
    EXPECT_FALSE(d->findChild<QGroupBox *>("BoxBcc")->isVisible());
    d->contactTree()->setCurrentItem(node(d->contactTree(), "内贸客户"));
    selectRows(d->contactList(), {"wangwu@apex.example", "dup@x.com"});
    EXPECT_EQ(d->GetAddMails(TFMailAdds::CcList), 0) << "group mode has only To";
    // ASSERT so that the two at() calls below are in range.
    ASSERT_EQ(d->GetAddMails(TFMailAdds::ToList), 2);
    const QList<ChosenAddress> to = d->lists().to;
    ASSERT_TRUE(to.at(0).record && to.at(1).record);
    // Records come in list order, sorted by address, so the row selected second comes first here.
    const MailGroupAdds &dup = *to.at(0).record;
    const MailGroupAdds &wang = *to.at(1).record;
    EXPECT_EQ(dup.LinkerName, "Dup");
    EXPECT_EQ(dup.LinkerMail, "dup@x.com");
    EXPECT_EQ(wang.LinkerName, QString::fromUtf8("王五"));
    EXPECT_EQ(wang.HeadShip, QString::fromUtf8("经理"));
    // For a customer contact, shortName and GSName both carry the customer's name and SendOK
    // starts at "0".
    EXPECT_EQ(wang.shortName, QString::fromUtf8("Apex 实业"));
    EXPECT_EQ(wang.GSName, QString::fromUtf8("Apex 实业"));
    EXPECT_EQ(wang.SendOK, "0");
    // KGuid must be 32 uppercase hex digits and differ between records, so each added entry gets
    // its own id.
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{32}$").match(wang.KGuid).hasMatch()) << wang.KGuid.toStdString();
    EXPECT_NE(wang.KGuid, dup.KGuid);
}

TEST_F(ChooserTest, EnterpriseTabReadsASavedAddressBook)
{
    {
        // The first dialog is destroyed at the end of the block, before the address book is
        // written, and it must not show the tab.
        auto none = open();
        EXPECT_FALSE(none->enterpriseTabShown()) << "no saved address book";
    }
    // The address book is written into the program directory; only a dialog opened after this
    // shows the enterprise tab.
    ASSERT_TRUE(WriteCorpBook(program.root));
    auto d = open(true);
    ASSERT_TRUE(d->enterpriseTabShown());
    EXPECT_EQ(d->tabs()->tabText(1), QString::fromUtf8("Tarvo企业邮箱通讯录"));
    // A person can appear under several nodes, departments nest, and mailing lists sit under their
    // own node below the domain root.
    EXPECT_EQ(dumpTree(d->eaTree()), QString::fromUtf8("corp.example\n"
                                                       "  总部\n"
                                                       "    销售部\n"
                                                       "      王鑫\n"
                                                       "      赵?\n"
                                                       "    李明\n"
                                                       "  项目组\n"
                                                       "    王鑫\n"
                                                       "  【邮件列表】\n"
                                                       "    全体员工\n"));
    d->tabs()->setCurrentIndex(1);
    d->eaTree()->setCurrentItem(node(d->eaTree(), "销售部"));
    EXPECT_EQ(column(d->eaList()), (QStringList{"wang.xin@corp.example", "zhao@corp.example"}));
    EXPECT_EQ(column(d->eaList(), 1), (QStringList{"王鑫", "赵?"})) << "the repaired line";

    // Pinyin initials work in this tab too; one address shows twice, once as the person and once
    // as a member of the mailing list.
    d->eaSearch()->setText("wx");
    EXPECT_EQ(column(d->eaList()), (QStringList{"wang.xin@corp.example", "wang.xin@corp.example"}));
    d->eaList()->selectAll();
    // Selecting both rows adds one entry, so the duplicate rule also applies within a single add.
    EXPECT_EQ(d->GetAddMails(TFMailAdds::ToList), 1) << "the person and the group member are one address";
    const ChosenAddress added = d->lists().to.value(0);
    EXPECT_EQ(added.text, "\"王鑫\" <wang.xin@corp.example>");
    ASSERT_TRUE(added.record.has_value());
    EXPECT_EQ(added.record->LinkerName, QString::fromUtf8("王鑫"));
    EXPECT_EQ(added.record->LinkerMail, "wang.xin@corp.example");
    // A record from the address book carries name and address only: customer name, KGuid and
    // SendOK stay empty, unlike a customer record whose SendOK is "0".
    EXPECT_TRUE(added.record->GSName.isEmpty() && added.record->KGuid.isEmpty() && added.record->SendOK.isEmpty());
}

TEST_F(ChooserTest, ImportMenuOnlyOnThePersonalContactsRoot)
{
    auto d = open();
    QTreeWidget *tree = d->contactTree();
    for (const char *text : {"客户列表", "常用", "华新贸易", "赵六"}) {
        // Emitting the signal directly at the node's centre runs the context-menu handler without
        // a real right click.
        emit tree->customContextMenuRequested(tree->visualItemRect(node(tree, text)).center());
        // Before the menu is first wanted it may not exist, so a null menu counts as not shown.
        EXPECT_TRUE(!d->importMenu() || !d->importMenu()->isVisible()) << text;
    }
    emit tree->customContextMenuRequested(tree->visualItemRect(node(tree, "通讯录")).center());
    ASSERT_TRUE(d->importMenu());
    EXPECT_TRUE(d->importMenu()->isVisible());
    const QList<QAction *> items = d->importMenu()->actions();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0]->text(), QString::fromUtf8("FoxMail通讯录(.csv)"));
    EXPECT_EQ(items[1]->text(), QString::fromUtf8("outlook通讯录(.csv)"));
    for (QAction *a : items)
        EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
    // Hidden so that no pop-up is left open when the dialog is destroyed.
    d->importMenu()->hide();
}

TEST_F(ChooserTest, ColumnWidthsAndPanelsAreKept)
{
    {
        auto d = open();
        // Widths are changed, then the dialog is hidden and destroyed at the end of the block, and
        // that saves them.
        d->contactList()->setColumnWidth(0, 333);
        d->contactList()->setColumnWidth(1, 111);
        d->hide();
    }
    EXPECT_EQ(ReadIniFile(GetOptionDir() + "layout.ini", "FMailAdds", "ListLinkerWidths").section(',', 0, 0), "333");
    // A new dialog reads the saved widths back for both columns.
    auto d = open();
    EXPECT_EQ(d->contactList()->columnWidth(0), 333);
    EXPECT_EQ(d->contactList()->columnWidth(1), 111);
}

// TFMailAddsTow is the stand-alone contacts window: a top-level window without target lists, OK
// button or list pop-up menu, whose import button carries the same import menu.
TEST_F(ChooserTest, ContactsWindow)
{
    ASSERT_TRUE(WriteCorpBook(program.root));
    TFMailAddsTow w;
    w.show();
    EXPECT_EQ(w.windowTitle(), QString::fromUtf8("企业通讯录"));
    EXPECT_EQ(w.parentWidget(), nullptr);
    EXPECT_FALSE(w.findChild<QWidget *>("PanelTargets"));
    EXPECT_FALSE(w.findChild<QPushButton *>("BtnOK"));
    EXPECT_NE(w.contactList()->contextMenuPolicy(), Qt::CustomContextMenu) << "no pop-up menu";
    EXPECT_TRUE(w.enterpriseTabShown());
    auto *import = w.findChild<QToolButton *>("BtnImport");
    ASSERT_TRUE(import);
    EXPECT_EQ(import->text(), QString::fromUtf8("通讯录导入"));
    EXPECT_EQ(import->menu(), w.importMenu());
    w.contactSearch()->setText("zs");
    EXPECT_EQ(column(w.contactList()), QStringList{"zhang@hx.example"});
    w.contactList()->selectAll();
    // With no target lists, adding a selection adds nothing and returns 0.
    EXPECT_EQ(w.GetAddMails(TFMailAdds::ToList), 0);
    // Saves a screenshot named mailaddstow through the support helper.
    shoot(&w, "mailaddstow");
}

TEST_F(ChooserTest, Screenshot)
{
    // Runs only when MT_SHOT_DIR is set, and fills To and Cc first so that both tabs are captured
    // with content.
    if (qEnvironmentVariable("MT_SHOT_DIR").isEmpty())
        GTEST_SKIP() << "MT_SHOT_DIR not set";
    ASSERT_TRUE(WriteCorpBook(program.root));
    ChooserLists start;
    start.to = {{"Old <old@x.example>", std::nullopt}};
    auto d = open(false, start);
    d->contactTree()->setCurrentItem(node(d->contactTree(), "华新贸易"));
    d->contactList()->selectAll();
    d->GetAddMails(TFMailAdds::ToList);
    d->contactTree()->setCurrentItem(node(d->contactTree(), "客户列表"));
    selectRows(d->contactList(), {"wangwu@apex.example"});
    d->GetAddMails(TFMailAdds::CcList);
    shoot(d.get(), "mailadds");
    d->tabs()->setCurrentIndex(1);
    d->eaTree()->setCurrentItem(node(d->eaTree(), "销售部"));
    shoot(d.get(), "mailadds_ea");
}

namespace {

// Members are destroyed in reverse order, so db and program go before the cluster they depend on.
struct ChooserFaultTest : ::testing::Test
{
    // Made first: the test's database lives in this cluster.
    PrivateCluster cluster;
    TempProgram program;
    std::unique_ptr<TestDb> db;

    void SetUp() override
    {
        ASSERT_TRUE(cluster.ok());
        mt::db::closeAllPooled();
        db = std::make_unique<TestDb>();
        // Only the shared customers are seeded here, without kChooserSeed.
        customers::SeedCustomers(*db);
    }
    void TearDown() override
    {
        mt::db::closeAllPooled();
        db.reset();
    }
};

} // namespace

// The dialog keeps its connection while it is open: a server restart in between costs no
// listing, and while the server is away the list stays as it was.
TEST_F(ChooserFaultTest, ServerRestartWhileOpen)
{
    // Opened directly in the default mode; its first listing is the customer root.
    TFMailAdds d;
    d.show();
    // Four rows, not the five of the other fixture, because the contact with a position comes from
    // kChooserSeed.
    ASSERT_EQ(column(d.contactList()).size(), 4);
    // The server is stopped and resumed before the next query, so the dialog has to get through a
    // restart.
    ASSERT_TRUE(cluster.stop());
    ASSERT_TRUE(cluster.resume());
    d.contactTree()->setCurrentItem(node(d.contactTree(), "华新贸易"));
    EXPECT_EQ(column(d.contactList()), (QStringList{"li@hx.example", "zhang@hx.example"}));

    // While the server is down, selecting another node leaves the previous rows in the list and
    // writes a line to the monthly log.
    ASSERT_TRUE(cluster.stop());
    d.contactTree()->setCurrentItem(node(d.contactTree(), "内贸客户"));
    EXPECT_EQ(column(d.contactList()), (QStringList{"li@hx.example", "zhang@hx.example"}));
    EXPECT_TRUE(QString::fromUtf8(readFile(MonthlyLogPath())).contains("TFMailAdds.GetLinkerData --"));
    ASSERT_TRUE(cluster.resume());
    // Once resumed, listing works again: the domestic-trade node then shows its two contacts
    // without the one from kChooserSeed.
    d.contactTree()->setCurrentItem(node(d.contactTree(), "外贸客户"));
    EXPECT_EQ(column(d.contactList()), (QStringList{"li@hx.example", "zhang@hx.example"}));
    d.contactTree()->setCurrentItem(node(d.contactTree(), "内贸客户"));
    EXPECT_EQ(column(d.contactList()), (QStringList{"dup@x.com", "other@x.com"}));
}
