// The mail workspace against real PostgreSQL, with recording stand-ins for the tree, list
// and pane: delete and purge, the purge question, the quick search, the receive menu,
// the pane layout and its file, the customer switch, and new-mail notices turned into
// list rows and alerts.
#include "tests/store/StoreFixture.h"

#include "Public/core/Globals.h"
#include "Public/core/JsonFields.h"
#include "Public/frame/MailRecords.h"
#include "Public/gui/HostServices.h"
#include "Public/gui/MailListCtl.h"
#include "platform/plexor/Plexor.h"
#include "platform/win/IniFile.h"
#include "tests/support/ModuleHost.h"
#include "tests/support/TestFiles.h"
#include "tests/support/Shots.h"
#include "tests/support/TimeScale.h"
#include "tests/support/XServer.h"
#include <QLayout>
#include "tests/support/WorkspaceRecorders.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

using mt::test::store::Env;

namespace {

// The reception as the workspace asks it: receiving the account named in account.
class TestReceive : public QWidget, public IPReceive
{
    Q_OBJECT
    Q_INTERFACES(IPReceive)
public:
    // Q_INVOKABLE lets the module host build this class from the staticMetaObject that Host()
    // registers under popreceive. Tests that need it assign an instance to the FCurrFrom slot
    // themselves.
    Q_INVOKABLE explicit TestReceive(QWidget *parent = nullptr) : QWidget(parent) {}
    QString account;
    void Stoppop() override {}
    void RecMail(const QString &) override {}
    // Reports 100 pending jobs while account is set and none when it is empty. The workspace
    // therefore sees reception work only while a test has named an account.
    int GetRecWorkCount() override { return account.isEmpty() ? 0 : 100; }
    bool GetUserImapFolder(const QString &, const QString &, quint8, const QString &) override { return false; }
    // Matches only the exact account in account, and never when it is empty. NoticeTest releases a
    // held alert by clearing account, and shows that another account's reception holds nothing by
    // setting account to "2".
    bool IsReceiving(const QString &UserID) override { return !account.isEmpty() && UserID == account; }
};

// Builds the module host on the first call and returns that same instance to every later test in
// the process. Registrations and the alert history therefore outlive each fixture, which is why
// NoticeTest counts alerts from an offset.
THostServices *Host()
{
    static THostServices *host = [] {
        auto *h = mt::test::ModuleHost({QStringLiteral("Helm")});
        // The tree, list and pane record what the workspace hands them.
        h->RegisterForm(QStringLiteral("FolderGrove"), &mt::test::TTreeRecorder::staticMetaObject);
        // The folder tree and the customer tree share one recorder class. Each instance records
        // only its own calls, and the two are told apart by their form index in FCurrFrom.
        h->RegisterForm(QStringLiteral("MailBoxClientGrove"), &mt::test::TTreeRecorder::staticMetaObject);
        h->RegisterForm(QStringLiteral("LetterRoll"), &mt::test::TListRecorder::staticMetaObject);
        h->RegisterForm(QStringLiteral("MailClientRoll"), &mt::test::TListRecorder::staticMetaObject);
        h->RegisterForm(QStringLiteral("Glance"), &mt::test::TPaneRecorder::staticMetaObject);
        // The receive form is registered so that Index("popreceive") resolves. The fixture never
        // opens it, and only the reception tests put an instance into its slot.
        h->RegisterForm(QStringLiteral("popreceive"), &TestReceive::staticMetaObject);
        return h;
    }();
    return host;
}

// Returns the host's index for a registered form name. A negative value means the name is unknown,
// and Live and Open both check for that.
int Index(const char *name)
{
    return Host()->GetFormIndex(QString::fromLatin1(name));
}

QObject *Live(const char *name)
{
    const int i = Index(name);
    // Yields null for an unknown name, and otherwise whatever the global form table holds in that
    // slot, which after TearDown or an explicit clear is empty.
    return i < 0 ? nullptr : FCurrFrom[size_t(i)].data();
}

QStringList Calls(const char *name)
{
    QObject *o = Live(name);
    return o ? o->property("Calls").toStringList() : QStringList{QStringLiteral("<none>")};
}

// A mail list as the list module offers it to the workspace: rows, selection, focus.
class TestList : public QWidget, public IMailListCtl
{
    Q_OBJECT
    Q_INTERFACES(IMailListCtl)
public:
    // Rows in display order. A MailID of 0 marks a group row, which AllMailIDs and NextMailID
    // skip, and which the delete test keeps selected to check that it survives.
    QList<EMailDisp> rows;
    // Holds IDs, not positions. A selected ID that has no row is never returned by SelectedRows.
    QList<qint64> selected;
    // 0 means nothing is focused. FocusedRow therefore refuses to match even a group row whose
    // MailID is 0.
    qint64 focused = 0;

    // Filters in row order, not selection order, so selected rows reach the workspace in the order
    // the list shows them.
    QList<EMailDisp> SelectedRows() const override
    {
        QList<EMailDisp> out;
        for (const EMailDisp &r : rows)
            if (selected.contains(r.MailID))
                out << r;
        return out;
    }
    QList<qint64> AllMailIDs() const override
    {
        QList<qint64> out;
        for (const EMailDisp &r : rows)
            if (r.MailID > 0)
                out << r.MailID;
        return out;
    }
    // With withRead false every row reports hasRead as 0, whatever the row holds.
    QList<MailRowBrief> AllRows(bool withRead) const override
    {
        QList<MailRowBrief> out;
        for (const EMailDisp &r : rows)
            out << MailRowBrief{r.MailID, withRead ? r.hasRead : 0};
        return out;
    }
    bool FocusedRow(EMailDisp &row) const override
    {
        for (const EMailDisp &r : rows)
            if (r.MailID == focused && focused != 0) {
                row = r;
                return true;
            }
        return false;
    }
    // Finds MailID and returns the first later row with a positive ID, skipping group rows. It
    // returns 0 when the ID is absent or has no later real row. With the delete test's rows
    // 0,13,27,33,48,59,70, NextMailID(59) gives 70.
    qint64 NextMailID(qint64 MailID) const override
    {
        for (int i = 0; i < rows.size(); ++i)
            if (rows[i].MailID == MailID)
                for (int j = i + 1; j < rows.size(); ++j)
                    if (rows[j].MailID > 0)
                        return rows[j].MailID;
        return 0;
    }
    // Drops every row with this ID and takes it out of the selection. Focus is left unchanged.
    void RemoveMail(qint64 MailID) override
    {
        rows.removeIf([MailID](const EMailDisp &r) { return r.MailID == MailID; });
        selected.removeAll(MailID);
    }
    void RemoveMails(const QList<qint64> &MailIDs) override
    {
        for (qint64 id : MailIDs)
            RemoveMail(id);
    }
    // Marks every row read, group rows included.
    void SetAllRead() override
    {
        for (EMailDisp &r : rows)
            r.hasRead = 1;
    }
    // Replaces the whole selection with this one ID and focuses it. This is how the delete test
    // ends with selected == {70}.
    void SelectMail(qint64 MailID) override
    {
        selected = {MailID};
        focused = MailID;
    }
    // A test-only helper outside IMailListCtl. It lists every ID, group rows included, for
    // comparing list contents after a delete.
    QList<qint64> ids() const
    {
        QList<qint64> out;
        for (const EMailDisp &r : rows)
            out << r.MailID;
        return out;
    }
};

// The main folder tree with a focused node the test chooses.
class TestTree : public QWidget, public IBoxTree
{
    Q_OBJECT
    Q_INTERFACES(IBoxTree)
public:
    // The node the workspace reads as the focused folder. UseTestTree fills its POPID and
    // FolderID.
    MailTree node;
    // Set this to false to make GetNode report that no folder is focused.
    bool hasNode = true;
    MailTree *GetNode() override { return hasNode ? &node : nullptr; }
    void GetClientGrove(const QString &) override {}
    void GetTreeCount(int) override {}
    void GetList() override {}
    // Every request except GetNode does nothing or answers false, so only the focused node shapes
    // what the workspace does.
    bool SetMoveLetterRoll() override { return false; }
    void GetSendCustMail() override {}
    void GetChkImapFolder(const QString &) override {}
    void GetLabUpdate() override {}
    void GetSelectFolder(QString &) override {}
    void GetAllReadCount(QString &) override {}
    bool GetGuizeMovFolder(MailTree *&) override { return false; }
};

// A bare display row with an ID, a status and a subject made from the ID; for example, Row(27, 0)
// has the subject "mail 27".
EMailDisp Row(qint64 id, int status)
{
    EMailDisp r;
    r.MailID = id;
    r.MStatus = status;
    r.Subject = QStringLiteral("mail %1").arg(id);
    return r;
}

struct HelmTest : ::testing::Test
{
    // Owns the database for one test. It is reset last in TearDown, after the forms have been
    // destroyed.
    std::unique_ptr<Env> env;
    QWidget *helm = nullptr;
    IHelm *ihelm = nullptr;
    // card is the same workspace object as ihelm, seen through the customer-card interface.
    IModulesGetCustInof *card = nullptr;
    // These lists are owned by the fixture, not by the host. SetUp points the global list pointers
    // at them so that the workspace's row and selection queries reach them.
    TestList mailList, custList;
    TestTree tree;

    void SetUp() override
    {
        env = std::make_unique<Env>();
        // These globals live for the whole process. Earlier tests set them (search mode,
        // letter-roll loading, current account, contact count), so each test starts from known
        // values.
        ListIsQuery = false;
        loadLetterRoll = false;
        CurrMailBoxPoPID = 0;
        CurrCustCount = 0;
        // Helm is opened first so that both interface casts can be asserted before the other forms
        // exist.
        helm = Open("Helm");
        ihelm = qobject_cast<IHelm *>(helm);
        card = qobject_cast<IModulesGetCustInof *>(helm);
        ASSERT_TRUE(ihelm && card);
        // Each call stores a recorder in its FCurrFrom slot, where the workspace looks for that
        // form.
        for (const char *n : {"FolderGrove", "MailBoxClientGrove", "LetterRoll", "MailClientRoll", "Glance"})
            Open(n);
        // These are assigned after the forms are opened, and vCurrList starts on the mail list, so
        // the workspace is in the plain mail view.
        vMList = &mailList;
        vCList = &custList;
        vCurrList = &mailList;
    }
    void TearDown() override
    {
        // Emptying the table first means no later lookup can return a form from this test.
        for (auto &f : FCurrFrom)
            f.clear();
        // Deletes parentless top-level widgets except the three fixture members. Those are
        // destroyed with the fixture itself, so deleting them here as well would destroy them
        // twice.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (!w->parentWidget() && w != &mailList && w != &custList && w != &tree)
                w->deleteLater();
        // deleteLater only posts an event. Flushing DeferredDelete destroys the widgets now,
        // before the store is reset on the next line.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        env.reset();
    }

    // Creates the form through the host and stores it in the same FCurrFrom slot the workspace
    // reads. This overwrites whatever the slot held, including an earlier Helm.
    static QWidget *Open(const char *name)
    {
        const int i = Index(name);
        EXPECT_GE(i, 0) << name;
        QWidget *form = Host()->CreateForm(i, nullptr);
        FCurrFrom[size_t(i)] = form;
        return form;
    }
    // Swaps the folder recorder for the fixture's TestTree. The recorder is deleted only on the
    // first swap, because later calls find tree already in the slot.
    void UseTestTree(const QString &pop, const QString &folder)
    {
        if (Live("FolderGrove") != &tree)
            delete Live("FolderGrove");
        tree.node.POPID = pop;
        tree.node.FolderID = folder;
        FCurrFrom[size_t(Index("FolderGrove"))] = &tree;
    }
    // Resets only the forms whose meta-object has ClearCalls(). The TestTree and empty slots are
    // skipped.
    static void ClearCalls()
    {
        for (const char *n : {"FolderGrove", "MailBoxClientGrove", "LetterRoll", "MailClientRoll", "Glance"})
            if (QObject *o = Live(n); o && o->metaObject()->indexOfMethod("ClearCalls()") >= 0)
                QMetaObject::invokeMethod(o, "ClearCalls");
    }
    template <class T>
    T *Child(const char *name) const
    {
        return helm->findChild<T *>(QString::fromLatin1(name));
    }
    // One mail in its shards: maction (customer filing set), mulid when pop is given.
    void SeedMail(qint64 id, int status, int pop, int folder)
    {
        // The shard is the last decimal digit of the ID, so 27 goes to maction7 and 13 to
        // maction3.
        const int d = int(id % 10);
        // CustID 9, CustFolderID 8 and CustLinkID 7 are values that a delete must zero. Action
        // reads an untouched row back as "<status>,9,8,7".
        env->db().exec(QStringLiteral("INSERT INTO maction%1 (\"MailID\",\"MStatus\",\"MPopID\",\"CustID\",\"CustFolderID\",\"CustLinkID\") "
                                      "VALUES (%2,%3,%4,9,8,7)").arg(d).arg(id).arg(status).arg(pop));
        // With pop 0 no mulid row is written, so Folder returns an empty string, as case 59
        // expects.
        if (pop > 0)
            env->db().exec(QStringLiteral("INSERT INTO mulid (\"MailID\",\"UIDL\",popid,folderid) VALUES (%1,'u%1',%2,%3)")
                               .arg(id).arg(pop).arg(folder));
    }
    QString Action(qint64 id) const
    {
        // Gives the maction row as "MStatus,CustID,CustFolderID,CustLinkID". For example, a mail
        // moved to the deleted box reads "50,0,0,0".
        return env->db().scalar(QStringLiteral("SELECT concat_ws(',',\"MStatus\",\"CustID\",\"CustFolderID\",\"CustLinkID\") "
                                               "FROM maction%1 WHERE \"MailID\"=%2").arg(id % 10).arg(id));
    }
    QStringList Work() const
    {
        // The IMAP work list in insertion order: mailid, oldpop, oldpoptype, newpop, newpoptype,
        // oldboxid, newboxid and listtype, joined by commas. Case 27 expects
        // "27,2,0,2,0,22,-10,0".
        return env->db().column(QStringLiteral(
            "SELECT concat_ws(',',mailid,oldpop,oldpoptype,newpop,newpoptype,oldboxid,newboxid,listtype) FROM imapworklist ORDER BY ilistid"));
    }
    QString Folder(qint64 id) const
    {
        // An empty string when the mail has no mulid row.
        return env->db().scalar(QStringLiteral("SELECT folderid FROM mulid WHERE \"MailID\"=%1").arg(id));
    }
};

// ---- delete and purge ---------------------------------------------------------------------------

TEST_F(HelmTest, DeleteMovesToTheDeletedBoxOrPurgesAndQueuesImapMoves)
{
    // Accounts of the store seed: 1 POP, 2 IMAP.
    struct Case
    {
        qint64 id;
        int status, pop, folder;
        // action is the expected maction row after the delete, folder_after is the mulid folder,
        // and work holds the work-list rows the case adds.
        QString action, folder_after;
        QStringList work;
    } cases[] = {
        {13, 0, 1, -5, "50,0,0,0", "-5", {}},                                    // POP keeps its mulid row
        {27, 0, 2, 22, "50,0,0,0", "-10", {"27,2,0,2,0,22,-10,0"}},               // IMAP: to the deleted box
        {33, 50, 2, -10, "200,0,0,0", "-11", {"33,2,0,2,0,-10,-11,0"}},           // IMAP, already deleted: purged
        {48, 50, 1, -10, "200,0,0,0", "-10", {}},                                 // POP purged
        {59, 0, 0, 0, "50,0,0,0", "", {}},                                        // no mulid row at all
    };
    // ID 0 has no maction row. Selecting it checks that a group row is neither written to nor
    // removed from the list.
    mailList.rows << Row(0, 0); // a group row, selected too
    for (const Case &c : cases) {
        SeedMail(c.id, c.status, c.pop, c.folder);
        mailList.rows << Row(c.id, c.status);
    }
    // Row 70 stays unselected and comes after 59, the last selected row, so after the delete the
    // selection is expected to move to it.
    mailList.rows << Row(70, 0); // follows the last selected row
    for (const EMailDisp &r : mailList.rows)
        if (r.MailID != 70)
            mailList.selected << r.MailID;
    // Drops the calls made while the forms were opening, so the expectations below see only the
    // delete's calls.
    ClearCalls();

    ihelm->DeleteMail();

    // The expected work list is built in case order, which is also the selection order. Work sorts
    // by ilistid, so this expects one insert per row in list order.
    QStringList work;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(Action(c.id), c.action);
        EXPECT_EQ(Folder(c.id), c.folder_after);
        work += c.work;
    }
    EXPECT_EQ(Work(), work);
    EXPECT_EQ(mailList.ids(), QList<qint64>({0, 70})) << "group rows stay, deleted rows go";
    EXPECT_EQ(mailList.selected, QList<qint64>{70});
    // Only the folder tree is recounted, because the customer tree recorder must stay silent in
    // the mail view.
    EXPECT_EQ(Calls("FolderGrove"), QStringList{"GetTreeCount(0)"});
    EXPECT_EQ(Calls("LetterRoll"), QStringList{"ShowListHeader()"});
    EXPECT_EQ(Calls("Glance"), QStringList{"WebNull()"});
    EXPECT_EQ(Calls("MailBoxClientGrove"), QStringList{});
}

TEST_F(HelmTest, DeleteInTheCustomerViewRecountsBothTreesAndAFailedRowStopsButRefreshes)
{
    ClientGrove cust;
    cust.CustType = QStringLiteral("CUST");
    cust.CustID = QStringLiteral("5");
    // A CUST node switches the workspace to the customer view. From then on DeleteMail acts on
    // custList, as the assertion below confirms.
    card->GetClientCard(&cust);
    ASSERT_EQ(vCurrList.data(), &custList);
    SeedMail(21, 0, 2, 22);
    SeedMail(31, 0, 2, 22);
    SeedMail(41, 0, 1, -5);
    custList.rows << Row(21, 0) << Row(31, 0) << Row(41, 0);
    custList.selected = {21, 31, 41};
    // The second row's work-list insert fails inside its transaction.
    env->db().exec("CREATE FUNCTION test_refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                   "IF NEW.mailid = 31 THEN RAISE EXCEPTION 'refused'; END IF; RETURN NEW; END $$");
    env->db().exec("CREATE TRIGGER test_refuse BEFORE INSERT ON imapworklist FOR EACH ROW EXECUTE FUNCTION test_refuse()");
    ClearCalls();

    ihelm->DeleteMail();

    // Row 21 completed, row 31's maction and mulid changes were undone with its failed insert, and
    // row 41 was never touched.
    EXPECT_EQ(Action(21), "50,0,0,0");
    EXPECT_EQ(Action(31), "0,9,8,7") << "the failed row's maction update was rolled back";
    EXPECT_EQ(Folder(31), "22");
    EXPECT_EQ(Action(41), "0,9,8,7") << "rows after the failure are left alone";
    // Only 21 is removed from the list, yet both trees and the customer list are still refreshed
    // after the stop.
    EXPECT_EQ(custList.ids(), QList<qint64>({31, 41}));
    EXPECT_EQ(Calls("MailBoxClientGrove"), QStringList{"GetTreeCount(0)"});
    EXPECT_EQ(Calls("FolderGrove"), QStringList{"GetTreeCount(0)"});
    EXPECT_EQ(Calls("MailClientRoll"), QStringList{"ShowListHeader()"});
    EXPECT_EQ(Calls("LetterRoll"), QStringList{});
    EXPECT_EQ(Calls("Glance"), QStringList{"WebNull()"});
}

TEST_F(HelmTest, OnlyTheDeletedBoxAsksBeforePurgingAndCancelChangesNothing)
{
    // Status 50 in folder -10 is a mail that already sits in account 2's deleted box, so deleting
    // it again means a purge.
    SeedMail(17, 50, 2, -10);
    mailList.rows << Row(17, 50);
    // The toolbar's delete button, driven by a click rather than through IHelm.
    auto *del = Child<QToolButton>("dxBarLargeButton7");
    ASSERT_TRUE(del);
    struct Case
    {
        QString folder;
        QMessageBox::StandardButton answer;
        bool asked;
        QString action;
    } cases[] = {
        {"-10", QMessageBox::Cancel, true, "50,9,8,7"},
        {"-10", QMessageBox::Ok, true, "200,0,0,0"},
    };
    for (const Case &c : cases) {
        // Focuses account 2's deleted box, the only folder where the workspace is expected to ask.
        UseTestTree("2", c.folder);
        // Re-selected in each round, so the row is selected whatever the previous round did.
        mailList.selected = {17};
        QString asked;
        // The message box is modal and blocks click(), so a timer answers it from inside the box's
        // own event loop. asked stays empty if no box appears.
        QTimer::singleShot(50, [&] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                asked = box->windowTitle() + "|" + box->text();
                // Cancel must be the default button, so pressing Enter on the question does not
                // purge.
                EXPECT_EQ(static_cast<QAbstractButton *>(box->defaultButton()), box->button(QMessageBox::Cancel));
                box->button(c.answer)->click();
            }
        });
        del->click();
        EXPECT_EQ(asked, c.asked ? "警告|是否彻底删除选中邮件？" : "");
        // Cancel leaves the row as seeded, with customer fields 9,8,7. Ok purges it to status 200
        // with the customer fields zeroed.
        EXPECT_EQ(Action(17), c.action);
    }

    // Any other folder deletes at once, without a question.
    SeedMail(18, 0, 1, -5);
    mailList.rows = {Row(18, 0)};
    mailList.selected = {18};
    UseTestTree("1", "-5");
    bool asked = false;
    // Any modal that does appear is closed, so a wrong question fails the expectation below
    // instead of hanging the test.
    QTimer::singleShot(50, [&] {
        if (auto *w = QApplication::activeModalWidget()) {
            asked = true;
            w->close();
        }
    });
    del->click();
    // Waits past the 50 ms timer, so the absence of a question is actually observed.
    QTest::qWait(100);
    EXPECT_FALSE(asked);
    EXPECT_EQ(Action(18), "50,0,0,0");
}

// ---- quick search ----------------------------------------------------------------------------

TEST_F(HelmTest, QuickSearchSendsTheValuesAsIndentedAsciiJson)
{
    auto *input = Child<QLineEdit>("QueryInput");
    auto *suggestions = Child<QTreeWidget>("QueryLists");
    ASSERT_TRUE(input && suggestions);
    // The workspace is shown so that focus and typed keys reach the input.
    helm->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(helm, mt::test::scaledMs(5000)));
    // Takes the newest HelmQuery call and strips its 10-character "HelmQuery(" prefix and the
    // closing parenthesis, which leaves the JSON argument.
    const auto lastQuery = [] {
        const QStringList calls = Calls("LetterRoll");
        for (int i = calls.size() - 1; i >= 0; --i)
            if (calls[i].startsWith("HelmQuery("))
                return calls[i].mid(10, calls[i].size() - 11);
        return QString();
    };
    const auto choose = [&](const QString &typed, int line) {
        input->setFocus();
        QTest::keyClicks(input, typed);
        ASSERT_EQ(suggestions->topLevelItemCount(), 6);
        QTreeWidgetItem *item = suggestions->topLevelItem(line);
        EXPECT_EQ(item->text(1), typed);
        emit suggestions->itemClicked(item, 0);
    };
    ClearCalls();

    // The values are lower-cased when chosen, so "ABC" is sent as "abc" and "x.PDF" as "x.pdf".
    // Each search sends all the values chosen so far.
    choose("ABC", 0);
    EXPECT_EQ(suggestions->topLevelItem(0), nullptr) << "the list is emptied once a line is chosen";
    choose("x.PDF", 5);
    const QString json = lastQuery();
    EXPECT_EQ(nlohmann::json::parse(json.toStdString()),
              nlohmann::json::parse(R"({"QueryList":[{"ITAG":1,"QueryStr":"abc"},{"ITAG":6,"QueryStr":"x.pdf"}]})"));
    EXPECT_TRUE(json.contains('\n')) << "indented";
    EXPECT_TRUE(ListIsQuery);
    // Two searches have been made so far, and each one first cleared the pane.
    EXPECT_EQ(Calls("Glance").count("WebNull()"), 2) << "the pane is cleared before each search";

    // Typed and committed with Enter, no suggestion chosen: a full-text value; non-ASCII escaped.
    input->setFocus();
    // Typed as one composed input, the way an input method commits it.
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QStringLiteral("报价单"));
    // A key press with key code 0 and a three-character text inserts all three characters at once,
    // the way an input method commits.
    QApplication::sendEvent(input, &press);
    // Enter with no line chosen adds an ITAG 5 value. It is appended as the third entry, after the
    // two chosen earlier.
    QTest::keyClick(input, Qt::Key_Return);
    const QString withText = lastQuery();
    EXPECT_TRUE(std::all_of(withText.begin(), withText.end(), [](QChar c) { return c.unicode() < 128; })) << withText.toStdString();
    EXPECT_TRUE(withText.contains("\\u62a5\\u4ef7\\u5355")) << withText.toStdString();
    EXPECT_EQ(nlohmann::json::parse(withText.toStdString())["QueryList"][2],
              nlohmann::json::parse(R"({"ITAG":5,"QueryStr":"报价单"})"));

    // The clear button empties the values and searches with an empty array: the box again,
    // no search result any more.
    EXPECT_TRUE(ListIsQuery);
    Child<QToolButton>("btnClear")->click();
    EXPECT_EQ(nlohmann::json::parse(lastQuery().toStdString()), nlohmann::json::parse(R"({"QueryList":[]})"));
    // Clearing with an empty array takes the list out of search mode.
    EXPECT_FALSE(ListIsQuery);

    // KillQueryText only empties the values: no search.
    choose("q", 3);
    const int searches = Calls("LetterRoll").filter("HelmQuery(").size();
    ihelm->KillQueryText();
    EXPECT_EQ(Calls("LetterRoll").filter("HelmQuery(").size(), searches);
    Child<QToolButton>("btnClear")->click();
    // The clear that follows still searches, and the array it sends is empty.
    EXPECT_EQ(nlohmann::json::parse(lastQuery().toStdString())["QueryList"].size(), 0u);
    helm->hide();
}

TEST_F(HelmTest, TheMenuButtonShowsInEveryToolbarModeAndMergeOnlyInTheOne)
{
    helm->show();
    for (const bool show : {false, true}) {
        // Passing true hides the merge button and false shows it, while the menu button stays
        // visible in both modes.
        ihelm->SetGuiBingBtn(show);
        // Lets the visibility changes take effect before they are read.
        QCoreApplication::processEvents();
        EXPECT_TRUE(Child<QToolButton>("BtnMenu")->isVisible()) << show;
        EXPECT_EQ(Child<QToolButton>("BtnGuiBing")->isVisible(), !show);
    }
    EXPECT_FALSE(Child<QToolButton>("BtnMenu")->text().isEmpty());
    helm->hide();
}

// ---- receive menu ------------------------------------------------------------------------------

TEST_F(HelmTest, ReceiveMenuListsUsableAccountsBySortOrderUnderTheTwoFixedItems)
{
    auto *rcv = Child<QToolButton>("BarMailRcv");
    ASSERT_TRUE(rcv && rcv->menu());
    const auto captions = [&] {
        QStringList out;
        for (QAction *a : rcv->menu()->actions())
            out << a->text();
        return out;
    };
    // Rebuilds the receive menu from the account table. The two fixed items come first, then the
    // usable accounts by SortID.
    ihelm->GetPopBtn();
    // Store seed: 1 me@pop.example (SortID 1), 2 me@imap.example, 3 other@imap.example, 4 inactive.
    EXPECT_EQ(captions(), QStringList({"收取所有账号", "取消所有接收", "me@pop.example", "me@imap.example", "other@imap.example"}));

    // A SortID of 9 moves account 1 last. Its padded Sendname is trimmed and shown as
    // "name<address>", while accounts without a Sendname show the bare address.
    env->db().exec("UPDATE emailuser SET \"SortID\" = 9, \"Sendname\" = ' 销售部 ' WHERE \"Userid\" = 1");
    // Status 3 drops account 3 from the menu.
    env->db().exec("UPDATE emailuser SET \"Status\" = 3 WHERE \"Userid\" = 3");
    ihelm->GetPopBtn();
    EXPECT_EQ(captions(), QStringList({"收取所有账号", "取消所有接收", "me@imap.example", "销售部<me@pop.example>"}));
    // Index 3 is the first account after the two fixed items. Its data holds the account ID as
    // text.
    EXPECT_EQ(rcv->menu()->actions().at(3)->data().toString(), "1");

    // With no usable account the menu is left empty: not even the two fixed items are added.
    env->db().exec("UPDATE emailuser SET \"IsUse\" = 1");
    ihelm->GetPopBtn();
    EXPECT_EQ(captions(), QStringList{}) << "no usable account: neither fixed item";
}

// ---- layout ---------------------------------------------------------------------------------

TEST_F(HelmTest, PanePositionFollowsTheStyleAndTheRatiosAreKeptInTheLayoutFile)
{
    // The layout file sits in the store's program folder. WriteIniFile writes the bottom ratio
    // into it, and the workspace reads it back when the page style is applied.
    const QString layout = env->prog() + "Option/layout.ini";
    helm->resize(1126, 719);
    helm->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(helm, mt::test::scaledMs(5000)));
    auto *control = Child<QWidget>("PanelControl");
    auto *pane = Child<QWidget>("PanelDisplay");
    auto *split = Child<QSplitter>("cxSplitter1");
    ASSERT_TRUE(control && pane && split);

    struct Case
    {
        const char *stored; // salBottom as the file holds it
        double used;
    } cases[] = {{nullptr, 0.65}, {"0.5", 0.5}, {"abc", 0.65}, {"0", 0.05}, {"7", 0.95}, {"nan", 0.65}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "missing");
        if (c.stored)
            WriteIniFile(layout, "Helm", "salBottom", c.stored);
        // Style 0 puts the pane below the list, so the splitter is vertical.
        ihelm->SetPageStyle(0);
        EXPECT_EQ(split->orientation(), Qt::Vertical);
        EXPECT_TRUE(pane->isVisible());
        const int h = control->height();
        // The pane takes the stored ratio of the panel's height, held at least 60 pixels away from
        // each edge. If h were 600 with a 5-pixel handle, 0.95 would give 570 and be clamped to
        // 535.
        EXPECT_NEAR(pane->height(), std::clamp(int(c.used * h), 60, h - split->handleWidth() - 60), 2);
        EXPECT_GE(split->sizes().at(0), 60);
    }

    WriteIniFile(layout, "Helm", "salLeft", "0.4");
    // Style 1 puts the pane on the right, and the first splitter size follows salLeft times the
    // panel's width.
    ihelm->SetPageStyle(1);
    EXPECT_EQ(split->orientation(), Qt::Horizontal);
    EXPECT_NEAR(split->sizes().at(0), int(0.4 * control->width()), 2);

    // Moving the splitter keeps the ratio of the side the pane is on.
    split->setSizes({300, control->width() - 300 - split->handleWidth()});
    // Moving the splitter writes the new left share to the file: 300 divided by the panel width.
    emit split->splitterMoved(300, 1);
    EXPECT_NEAR(mt::IniFile(layout).readString("Helm", "salLeft").toDouble(), 300.0 / control->width(), 0.01);

    // Style 2 hides the pane, and style 1 shows it again.
    ihelm->SetPageStyle(2);
    EXPECT_FALSE(pane->isVisible());
    ihelm->SetPageStyle(1);
    EXPECT_TRUE(pane->isVisible());

    // Kept across restarts: a new workspace comes back with the pane at the right.
    Child<QSplitter>("MainSplitter")->setSizes({230, 800});
    // The main splitter's position is saved only when splitterMoved fires, so the signal is
    // emitted by hand after setSizes.
    emit Child<QSplitter>("MainSplitter")->splitterMoved(230, 1);
    // Deleting and reopening Helm makes a fresh workspace read the layout file, as it does on a
    // restart. Open also replaces Helm's slot in the form table.
    delete helm;
    helm = Open("Helm");
    helm->resize(1126, 719);
    helm->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(helm, mt::test::scaledMs(5000)));
    EXPECT_EQ(Child<QSplitter>("cxSplitter1")->orientation(), Qt::Horizontal);
    EXPECT_NEAR(Child<QSplitter>("MainSplitter")->sizes().at(0), 230, 2);
    EXPECT_TRUE(Child<QWidget>("PanelDisplay")->isVisible());
    delete helm;

    // A damaged file gives the default layout, never a pane of no size.
    {
        QFile f(layout);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Holds a bad width, non-UTF-8 bytes, a section header with no closing bracket, a number
        // that overflows a double, and control bytes.
        const char damaged[] = "[TFHelm]\nBoxPageControl.Width=0\nPanelDisplay.Align=\xff\xfe\n[Helm\nsalBottom=-1e309\n\x00\x01";
        // sizeof minus one drops only the literal's final terminator, so the embedded zero byte is
        // written too.
        f.write(damaged, sizeof damaged - 1);
    }
    helm = Open("Helm");
    helm->resize(1126, 719);
    helm->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(helm, mt::test::scaledMs(5000)));
    EXPECT_EQ(Child<QSplitter>("cxSplitter1")->orientation(), Qt::Vertical);
    // 177 is the main splitter's default first size that the workspace falls back to.
    EXPECT_NEAR(Child<QSplitter>("MainSplitter")->sizes().at(0), 177, 2);
    for (int s : Child<QSplitter>("cxSplitter1")->sizes())
        EXPECT_GE(s, 60);
    EXPECT_GE(Child<QWidget>("PanelDisplay")->height(), 60);
}

// ---- showing -----------------------------------------------------------------------------------

TEST_F(HelmTest, ShowingDocksTreesAndListsAtOnceAndThePaneHalfASecondLater)
{
    // Deleting the forms and emptying their slots leaves the workspace to create and dock them
    // itself when it is shown.
    for (const char *n : {"FolderGrove", "MailBoxClientGrove", "LetterRoll", "MailClientRoll", "Glance"}) {
        delete Live(n);
        FCurrFrom[size_t(Index(n))].clear();
    }
    helm->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(helm, mt::test::scaledMs(5000)));
    struct Case
    {
        const char *form, *panel;
        int tag;
    } cases[] = {{"FolderGrove", "PanelBoxTree", 0},
                 {"MailBoxClientGrove", "PanelClientGrove", 1},
                 {"LetterRoll", "PanelBoxList", 0},
                 {"MailClientRoll", "PanelClientRoll", 1}};
    for (const Case &c : cases) {
        auto *w = qobject_cast<QWidget *>(Live(c.form));
        ASSERT_TRUE(w) << c.form;
        EXPECT_EQ(w->parentWidget()->objectName(), c.panel);
        // Tag 0 marks the mail side and tag 1 the customer side.
        EXPECT_EQ(FormTag(w), c.tag);
    }
    // The pane does not exist right after showing. It is waited for with a generous timeout for
    // slow machines.
    EXPECT_EQ(Live("Glance"), nullptr);
    ASSERT_TRUE(mt::test::pumpUntil([&] { return Live("Glance") != nullptr; }, 30000));
    EXPECT_EQ(qobject_cast<QWidget *>(Live("Glance"))->parentWidget()->objectName(), "PanelDisplay");
    helm->grab().save("/tmp/helm-workspace.png");
}

TEST_F(HelmTest, ToolbarCommandsWithoutTheirWindowSaySoInTheStatusBar)
{
    // No compose, address-book or classification module is loaded here.
    struct Case
    {
        const char *button;
        const char *says;
    } cases[] = {{"dxBarLargeButton1", "写邮件"}, {"BtnEntLinker", "企业通讯录"}, {"BtnGuiBing", "归并"}};
    for (const Case &c : cases) {
        // The status text is emptied first, so startsWith checks only this click's message.
        Host()->ShowStatusMsg(0, QString());
        Child<QToolButton>(c.button)->click();
        EXPECT_TRUE(Host()->StatusText(0).startsWith(QString::fromUtf8(c.says))) << Host()->StatusText(0).toStdString();
    }
}

// ---- the toolbar's overflow -------------------------------------------------------------------

TEST_F(HelmTest, TheSearchBoxStaysInViewAndTheOverflowOffersEveryCommandThatDidNotFit)
{
    // The nine command buttons that must each be on the bar or reachable through "»".
    const char *const buttons[] = {"BarMailRcv",         "dxBarLargeButton1", "dxBarLargeButton2",
                                   "dxBarLargeButton3",  "dxBarLargeButton6", "dxBarLargeButton7",
                                   "BtnGuiBing",         "BtnPrint",          "BtnEntLinker"};
    auto *search = Child<QWidget>("PanelQueryTools");
    ASSERT_TRUE(search);
    // The main window's default width, and a narrow one.
    for (const int width : {1180, 1000, 640}) {
        SCOPED_TRACE(width);
        helm->resize(width, 700);
        helm->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(helm, mt::test::scaledMs(5000)));
        QCoreApplication::processEvents();
        EXPECT_TRUE(search->isVisible());
        // The search box lies wholly inside the window at every width.
        EXPECT_TRUE(helm->rect().contains(QRect(search->mapTo(helm, QPoint(0, 0)), search->size())));
        mt::test::shoot(helm, QStringLiteral("helm-toolbar-%1").arg(width));

        // Every command is on the bar or, when it did not fit, in the overflow.
        auto *bar = Child<QToolBar>("MailMenu");
        QStringList hidden;
        for (const char *name : buttons) {
            auto *b = Child<QToolButton>(name);
            ASSERT_TRUE(b) << name;
            // A visible button must lie wholly inside the bar. A hidden one is collected, by its
            // text, for comparison with the overflow menu.
            if (!b->isVisible())
                hidden << b->text();
            else
                EXPECT_TRUE(bar->rect().contains(b->geometry())) << name;
        }
        // The bar never overflows on its own: its extension button would be a dead one.
        auto *ext = bar->findChild<QToolButton *>(QStringLiteral("qt_toolbar_ext_button"));
        // QToolBar's own extension button must stay hidden. The workspace hides commands itself
        // and offers them through BtnMore.
        EXPECT_FALSE(ext && ext->isVisible());
        auto *more = Child<QToolButton>("BtnMore");
        ASSERT_TRUE(more);
        // "»" shows exactly when at least one command did not fit.
        EXPECT_EQ(more->isVisible(), !hidden.isEmpty());
        if (hidden.isEmpty())
            continue;
        EXPECT_TRUE(helm->rect().contains(QRect(more->mapTo(helm, QPoint(0, 0)), more->size())));
        // Clicking "»" opens a menu of exactly the commands that did not fit.
        QTest::mouseClick(more, Qt::LeftButton);
        QMenu *popup = nullptr;
        ASSERT_TRUE(mt::test::qWaitFor([&] { return (popup = qobject_cast<QMenu *>(QApplication::activePopupWidget())) != nullptr; }, 5000));
        QStringList offered;
        for (QAction *a : popup->actions())
            offered << a->text();
        popup->close();
        // The menu lists the hidden commands in the same order as the buttons array.
        EXPECT_EQ(offered, hidden);
    }

    // At the narrow width a command from the overflow does what its button does, and a
    // button's menu comes along as a submenu.
    auto *menu = helm->findChild<QMenu *>(QStringLiteral("PopMoreMenu"));
    ASSERT_TRUE(menu);
    // Emitting aboutToShow fills the menu for the last width, 640, without opening it.
    emit menu->aboutToShow();
    QAction *book = nullptr, *merge = nullptr;
    for (QAction *a : menu->actions()) {
        if (a->text() == QStringLiteral("企业通讯录"))
            book = a;
        if (a->text() == QStringLiteral("归并"))
            merge = a;
    }
    ASSERT_TRUE(book && merge);
    Host()->ShowStatusMsg(0, QString());
    // Triggering the overflow entry runs the command, whose status message shows that the address
    // book is not loaded.
    book->trigger();
    EXPECT_TRUE(Host()->StatusText(0).startsWith(QStringLiteral("企业通讯录"))) << Host()->StatusText(0).toStdString();
    // The merge entry carries the merge button's menu as a submenu, with its six modes.
    ASSERT_TRUE(merge->menu());
    QStringList modes;
    for (QAction *a : merge->menu()->actions())
        if (!a->isSeparator())
            modes << a->text();
    EXPECT_EQ(modes, (QStringList{"归并", "归并(选中的)", "归并(全部)", "归并已读邮件(全部)", "按收件人地址归并(选中的)",
                                  "按回复地址归并(选中的)"}));
    helm->hide();
}

// Just too narrow for the first k commands and "»": the k-th goes to "»" as well, rather than
// being left on a bar that has no room for it beside "»".
TEST_F(HelmTest, AtAWidthWhereTheLastCommandFitsOnlyWithoutTheOverflowItGoesToTheOverflow)
{
    auto *top = Child<QWidget>("PanelTop");
    auto *bar = Child<QToolBar>("MailMenu");
    auto *search = Child<QWidget>("PanelQueryTools");
    auto *more = Child<QToolButton>("BtnMore");
    auto *menu = helm->findChild<QMenu *>(QStringLiteral("PopMoreMenu"));
    ASSERT_TRUE(top && bar && search && more && menu);
    // At 3000 pixels every command fits, so each one's right edge can be measured with none
    // hidden.
    helm->resize(3000, 700);
    helm->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(helm, mt::test::scaledMs(5000)));
    QCoreApplication::processEvents();
    ASSERT_FALSE(more->isVisible());
    QList<QToolButton *> commands;
    QList<int> ends;  // where each command ends on the bar with every one shown
    for (QAction *a : bar->actions())
        if (auto *b = qobject_cast<QToolButton *>(bar->widgetForAction(a)); b && b->isVisible()) {
            commands << b;
            // One past the right edge, in bar coordinates.
            ends << b->geometry().right() + 1;
        }
    ASSERT_GE(commands.size(), 9);
    // The width the window spends outside the top panel, plus the search box's preferred width.
    const int besides = helm->width() - top->width() + search->sizeHint().width();
    const int margin = bar->layout()->contentsMargins().right();
    int tried = 0;
    for (int k = 2; k < commands.size(); ++k) {
        SCOPED_TRACE(k);
        // A few pixels more than the first k commands take, far less than they and "»" take.
        const int want = ends[k - 1] + margin + 4 + besides;
        helm->resize(want, 700);
        QCoreApplication::processEvents();
        // The window refused a width below its minimum, so this k is not tried.
        if (helm->width() != want)
            continue;  // below the window's least width
        ++tried;
        auto *ext = bar->findChild<QToolButton *>(QStringLiteral("qt_toolbar_ext_button"));
        EXPECT_FALSE(ext && ext->isVisible()) << "the bar overflowed on its own";
        ASSERT_TRUE(more->isVisible());
        const int moreLeft = more->mapTo(top, QPoint(0, 0)).x();
        QStringList hidden;
        for (QToolButton *b : commands) {
            if (!b->isVisible()) {
                hidden << b->text();
                continue;
            }
            EXPECT_TRUE(bar->rect().contains(b->geometry())) << b->objectName().toStdString();
            // Each visible command must end at or left of the "»" button's left edge.
            EXPECT_LE(b->mapTo(top, QPoint(b->width(), 0)).x(), moreLeft) << b->objectName().toStdString();
        }
        EXPECT_FALSE(commands[k - 1]->isVisible()) << "no room for it beside \"»\"";
        emit menu->aboutToShow();
        QStringList offered;
        for (QAction *a : menu->actions())
            offered << a->text();
        EXPECT_EQ(offered, hidden);
    }
    // At least three widths must have been actually tried, so the test cannot pass by skipping
    // every k.
    EXPECT_GE(tried, 3);
    helm->hide();
}

// On a real X server, driven by real pointer events: at the main window's default size and
// at a small one, with the form font's default size and a larger one a user may choose, every
// command is on the bar inside the window, or runs from "»". The test runs itself again as a
// child on the X server, one case per run.
TEST_F(HelmTest, OnARealXServerEveryToolbarCommandIsOnTheBarOrRunsFromTheOverflow)
{
    // Empty means this is the parent run. A value such as "1024x700@14" selects one case in a
    // child run.
    const QString size = qEnvironmentVariable("MT_HELM_X_SIZE");
    if (size.isEmpty()) {
        mt::test::XServer x;
        MT_REQUIRE_XSERVER(x);
        for (const char *s : {"1180x780@9", "1024x700@9", "1180x780@14", "1024x700@14"}) {
            SCOPED_TRACE(s);
            QProcess child;
            QProcessEnvironment e = x.environment();
            e.insert(QStringLiteral("MT_HELM_X_SIZE"), QString::fromLatin1(s));
            child.setProcessEnvironment(e);
            child.setProcessChannelMode(QProcess::MergedChannels);
            // The child is this same binary, limited to this one test, with the case passed
            // through the environment.
            child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--gtest_filter=HelmTest.OnARealXServerEveryToolbarCommandIsOnTheBarOrRunsFromTheOverflow")});
            ASSERT_TRUE(child.waitForFinished(mt::test::scaledMs(180000)));
            const QByteArray out = child.readAll();
            EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
            // gtest's pass line is checked as well as the exit code, because a filter that matched
            // nothing would also exit 0.
            EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
        }
        return;
    }
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    // "1024x700@14" gives a width of 1024, a height of 700 and a font of 14 points.
    const QStringList wh = size.section(QLatin1Char('@'), 0, 0).split(QLatin1Char('x'));
    const QSize want(wh.value(0).toInt(), wh.value(1).toInt());
    const int points = size.section(QLatin1Char('@'), 1).toInt();
    QFont font = helm->font();
    font.setPointSize(points);
    helm->setFont(font);
    helm->resize(want);
    helm->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(helm, mt::test::scaledMs(20000)));
    // The window manager may resize the window after it is shown, so the checks wait for the exact
    // requested size.
    ASSERT_TRUE(QTest::qWaitFor([&] { return helm->size() == want; }, mt::test::scaledMs(10000))) << helm->width();

    // A real click: the pointer moved and pressed on the X server, not an event handed to Qt.
    const auto click = [](const QPoint &global) {
        // xdotool moves the real pointer and presses button 1 on the X server.
        QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(global.x()),
                                                      QString::number(global.y()), QStringLiteral("click"), QStringLiteral("1")});
    };
    // Waits for a visible active popup other than not_, so the submenu is not mistaken for the
    // menu that opened it.
    const auto popupBut = [](QWidget *not_) {
        QMenu *m = nullptr;
        const bool up = QTest::qWaitFor([&] {
            m = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            return m && m != not_ && m->isVisible();
        }, mt::test::scaledMs(10000));
        return up ? m : nullptr;
    };
    auto *bar = Child<QToolBar>("MailMenu");
    auto *more = Child<QToolButton>("BtnMore");
    const QRect inWindow = helm->rect();
    int fromMenu = 0;
    for (const char *name : {"BarMailRcv", "dxBarLargeButton1", "dxBarLargeButton2", "dxBarLargeButton3", "dxBarLargeButton6",
                             "dxBarLargeButton7", "BtnGuiBing", "BtnPrint", "BtnEntLinker"}) {
        SCOPED_TRACE(name);
        auto *b = Child<QToolButton>(name);
        ASSERT_TRUE(b);
        if (b->isVisible()) {
            EXPECT_TRUE(bar->rect().contains(b->geometry()));
            EXPECT_TRUE(inWindow.contains(QRect(b->mapTo(helm, QPoint(0, 0)), b->size())));
            continue;
        }
        // Not on the bar: "»" is there and its menu runs the command.
        ++fromMenu;
        ASSERT_TRUE(more->isVisible());
        ASSERT_TRUE(more->isEnabled());
        ASSERT_TRUE(inWindow.contains(QRect(more->mapTo(helm, QPoint(0, 0)), more->size())));
        int ran = 0;
        // Each overflow entry must end up as a click on the hidden button. The click is counted
        // and must happen exactly once.
        const auto counted = QObject::connect(b, &QToolButton::clicked, [&ran] { ++ran; });
        click(more->mapToGlobal(more->rect().center()));
        QMenu *menu = popupBut(nullptr);
        ASSERT_TRUE(menu);
        // A screenshot is taken only at the wide size on the first overflow use, and only when a
        // shot file name is configured.
        if (want.width() == 1180 && fromMenu == 1) {
            if (const QString f = mt::test::shotFile(QStringLiteral("helm-overflow-x11-") + size); !f.isEmpty()) {
                EXPECT_TRUE(QTest::qWaitForWindowExposed(menu, mt::test::scaledMs(10000)));
                QCoreApplication::processEvents();
                helm->screen()->grabWindow(0).save(f);
            }
        }
        QAction *item = nullptr;
        for (QAction *a : menu->actions())
            if (a->text() == b->text())
                item = a;
        ASSERT_TRUE(item);
        click(menu->mapToGlobal(menu->actionGeometry(item).center()));
        if (item->menu()) {
            // A command with a menu of its own: the command is the first entry of its submenu.
            QMenu *sub = popupBut(menu);
            ASSERT_TRUE(sub);
            ASSERT_EQ(sub, item->menu());
            // The command is the submenu's first entry.
            click(sub->mapToGlobal(sub->actionGeometry(sub->actions().first()).center()));
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return ran == 1; }, mt::test::scaledMs(10000)));
        QObject::disconnect(counted);
        // Closes whatever popup is left, so the next command starts with no menu open.
        if (QWidget *p = QApplication::activePopupWidget())
            p->close();
    }
    if (points > 9) {
        // Only the larger font is expected to push commands into the overflow.
        EXPECT_GT(fromMenu, 0); // too narrow for all: the overflow was tried
    }
    helm->hide();
}

// ---- the customer switch ---------------------------------------------------------------------

TEST_F(HelmTest, CustomerSwitchReloadsOnlyForAnotherCustomerOrAChangedContactCount)
{
    // Customer 5 gets two contacts and customer 6 one. The switch compares the count of 5's
    // contacts with CurrCustCount.
    env->db().exec("INSERT INTO custlinker (\"CustID\",\"LinkNAME\") VALUES (5,'a'),(5,'b'),(6,'c')");
    auto *boxPages = Child<QStackedWidget>("BoxPageControl");
    auto *listPages = Child<QStackedWidget>("PageControl");
    ClientGrove cust;
    cust.CustType = QStringLiteral("CUST");
    cust.CustID = QStringLiteral("5");

    ClearCalls();
    // The first switch to customer 5 turns both page stacks and the current list to the customer
    // side, loads the customer tree and empties the customer list.
    card->GetClientCard(&cust);
    EXPECT_EQ(boxPages->currentIndex(), 1);
    EXPECT_EQ(listPages->currentIndex(), 1);
    EXPECT_EQ(MailPageIndex, 1);
    EXPECT_EQ(vCurrList.data(), &custList);
    EXPECT_EQ(Calls("MailBoxClientGrove"), QStringList{"GetClientGrove(5)"});
    EXPECT_EQ(Calls("MailClientRoll"), QStringList{"SetListClear()"});

    // Same customer, the tree reported its two contacts: only the pane is refreshed.
    CurrCustCount = 2;
    ClearCalls();
    card->GetClientCard(&cust);
    EXPECT_EQ(Calls("MailBoxClientGrove"), QStringList{});
    EXPECT_EQ(Calls("MailClientRoll"), QStringList{"GetSelectCount()"});
    EXPECT_EQ(Calls("Glance"), QStringList{"WebNull()"});

    // A contact was added meanwhile: reloaded.
    env->db().exec("INSERT INTO custlinker (\"CustID\",\"LinkNAME\") VALUES (5,'d')");
    ClearCalls();
    card->GetClientCard(&cust);
    EXPECT_EQ(Calls("MailBoxClientGrove"), QStringList{"GetClientGrove(5)"});

    // Not a customer (a group node, or none): back to the mail view.
    ClientGrove group;
    group.CustType = QStringLiteral("LIST");
    for (ClientGrove *node : {&group, static_cast<ClientGrove *>(nullptr)}) {
        // vCurrList is set to the customer list each time, so the return to mailList is seen for
        // both inputs.
        vCurrList = &custList;
        ClearCalls();
        card->GetClientCard(node);
        EXPECT_EQ(boxPages->currentIndex(), 0);
        EXPECT_EQ(listPages->currentIndex(), 0);
        EXPECT_EQ(vCurrList.data(), &mailList);
        EXPECT_EQ(Calls("LetterRoll"), QStringList{"GetSelectCount()"});
        EXPECT_EQ(Calls("MailBoxClientGrove"), QStringList{});
    }
}

// ---- new-mail notices ------------------------------------------------------------------------

QString Notice(const QString &pop, const QString &dir, int n, const QString &issave = QStringLiteral("0"),
               const QString &status = QString(), const QString &filedUnder = QString())
{
    // The MailID is 100 plus n. Status and MPopID are added only when given, and the result is
    // passed through mt::json::dumpAscii.
    nlohmann::ordered_json j{{"MailID", std::to_string(100 + n)}, {"FromMail", "sender" + std::to_string(n) + "@x.example"},
                             {"Subject", "主题 " + std::to_string(n)}, {"RecpopID", pop.toStdString()},
                             {"dirid", dir.toStdString()}, {"issave", issave.toStdString()}};
    if (!status.isEmpty())
        j["Status"] = status.toStdString();
    if (!filedUnder.isEmpty())
        j["MPopID"] = filedUnder.toStdString();
    return QString::fromUtf8(mt::json::dumpAscii(j));
}

struct NoticeTest : HelmTest
{
    int before = 0;
    void SetUp() override
    {
        HelmTest::SetUp();
        // Focuses account 1's folder -5, the folder that the notices' dirid values are compared
        // against.
        UseTestTree("1", "-5");
        // A shorter quiet time than the 3 s the user gets; the grouping is the same.
        Child<QTimer>("TimerShowMsg")->setInterval(300);
        // Alerts pile up in the process-wide host, so only those raised after this index count.
        before = Host()->Alerts().size();
        ClearCalls();
    }
    QList<THostServices::Alert> Alerts() { return Host()->Alerts().mid(before); }
    QStringList AlertTexts()
    {
        QStringList out;
        for (const auto &a : Alerts())
            out << a.caption + "|" + a.subject;
        return out;
    }
    // Twice the shortened 300 ms quiet time, long enough for a pending group to be shown.
    void Quiet() { QTest::qWait(600); }
};

TEST_F(NoticeTest, FiveNoticesOfOneFolderGiveOneAlertWithTheirCount)
{
    for (int i = 0; i < 5; ++i) {
        ihelm->MailRcvToNode(Notice("1", "-5", i));
        // The notices arrive 100 ms apart, each inside the 300 ms quiet time, so no alert fires
        // until after the last one.
        QTest::qWait(100); // each notice restarts the quiet time
    }
    EXPECT_TRUE(Alerts().isEmpty());
    Quiet();
    ASSERT_EQ(Alerts().size(), 1);
    const THostServices::Alert a = Alerts().first();
    EXPECT_EQ(a.caption, "me@pop.example");
    EXPECT_EQ(a.subject, "您收到新邮件 5 封");
    // A grouped alert carries image index 4, tag 0 and no hints.
    EXPECT_EQ(a.imgIndex, 4);
    EXPECT_EQ(a.tg, 0);
    EXPECT_EQ(a.hints, "");
    EXPECT_EQ(Calls("LetterRoll").size(), 5) << "each row went to the list showing that folder";

    // One notice: the sender and the subject.
    ihelm->MailRcvToNode(Notice("2", "22", 7));
    Quiet();
    EXPECT_EQ(AlertTexts().mid(1), QStringList{"sender7@x.example|主题 7"});
}

TEST_F(NoticeTest, AChangeOfFolderShowsThePendingGroupAtOnce)
{
    ihelm->MailRcvToNode(Notice("1", "-5", 1));
    // Notice 2 names another folder, so the pending one-notice group of notice 1 is shown at once.
    ihelm->MailRcvToNode(Notice("1", "12", 2));
    EXPECT_EQ(AlertTexts(), QStringList{"sender1@x.example|主题 1"});
    // Returning to -5 flushes notice 2's group in the same way. Notice 3 then waits for the quiet
    // time.
    ihelm->MailRcvToNode(Notice("1", "-5", 3));
    EXPECT_EQ(AlertTexts().size(), 2);
    Quiet();
    EXPECT_EQ(AlertTexts(), QStringList({"sender1@x.example|主题 1", "sender2@x.example|主题 2", "sender3@x.example|主题 3"}));
    // Only the focused folder's notices reach the list.
    const QStringList inserted = Calls("LetterRoll");
    // Notices 1 and 3 name the focused folder -5 and are inserted, while notice 2 (folder 12) is
    // not.
    ASSERT_EQ(inserted.size(), 2);
    EXPECT_TRUE(inserted[0].contains("\"MailID\":\"101\""));
    EXPECT_TRUE(inserted[1].contains("\"MailID\":\"103\""));
}

TEST_F(NoticeTest, SavedNoticesNeitherCountNorAlertAndSearchResultsDropEverything)
{
    ihelm->MailRcvToNode(Notice("1", "-5", 1));
    ihelm->MailRcvToNode(Notice("1", "-5", 2, "1"));
    ihelm->MailRcvToNode(Notice("1", "12", 3, "1")); // another folder, saved: the group stays
    ihelm->MailRcvToNode(Notice("1", "-5", 4));
    Quiet();
    // Notices 1 and 4 count. The saved notices neither count nor, even from another folder, end
    // the pending group.
    EXPECT_EQ(AlertTexts(), QStringList{"me@pop.example|您收到新邮件 2 封"});
    EXPECT_EQ(Calls("LetterRoll").size(), 3) << "the saved notice of the focused folder is inserted too";

    ClearCalls();
    // In search mode the notice still raises its alert, but nothing is inserted into the list.
    ListIsQuery = true;
    ihelm->MailRcvToNode(Notice("1", "-5", 5));
    Quiet();
    EXPECT_EQ(AlertTexts().size(), 1);
    EXPECT_EQ(Calls("LetterRoll"), QStringList{});

    // A notice whose account is not a number gets no caption looked up, and nothing breaks.
    ListIsQuery = false;
    // An account ID that is not a number leaves the caption empty, and the two notices are still
    // grouped and counted.
    ihelm->MailRcvToNode(Notice("1 OR 1=1", "-5", 6));
    ihelm->MailRcvToNode(Notice("1 OR 1=1", "-5", 7));
    Quiet();
    EXPECT_EQ(AlertTexts().last(), "|您收到新邮件 2 封");
}

TEST_F(NoticeTest, PutAwayMailIsNoNewsAndPurgedOrElsewhereFiledMailIsNotInTheInboxList)
{
    // As the store sends them: a rule purged one (its folder still the inbox's), the
    // blacklist put one into the deleted box, a rule filed one under account 2's inbox.
    ihelm->MailRcvToNode(Notice("1", "-5", 1, "0", "200"));
    ihelm->MailRcvToNode(Notice("1", "-10", 2, "0", "50"));
    ihelm->MailRcvToNode(Notice("1", "-5", 3, "0", "0", "2"));
    ASSERT_TRUE(mt::test::pumpUntil([&] { return !Alerts().isEmpty(); }, 5000));
    EXPECT_EQ(AlertTexts(), QStringList{"sender3@x.example|主题 3"}) << "only the mail filed under account 2 is news";
    EXPECT_EQ(Calls("LetterRoll"), QStringList{}) << "account 1's inbox lists none of them";

    // A purged mail is not listed even where its notice names the focused box; a plain
    // mail still is (the marker that the notices were taken).
    ihelm->MailRcvToNode(Notice("1", "-5", 4, "1", "200"));
    // Notice 4 is purged and not listed even though it names the focused box. Notice 5 is filed
    // under account 1 and is listed.
    ihelm->MailRcvToNode(Notice("1", "-5", 5, "1", "0", "1"));
    const QStringList inserted = Calls("LetterRoll");
    ASSERT_EQ(inserted.size(), 1);
    EXPECT_TRUE(inserted[0].contains("\"MailID\":\"105\""));
}

TEST_F(NoticeTest, AGroupWaitsWhileItsAccountIsReceivedThenOneQuietTimeMore)
{
    TestReceive receive;
    // The test's receiver goes straight into the form slot, so the workspace's IsReceiving
    // question reaches it.
    FCurrFrom[size_t(Index("popreceive"))] = &receive;
    receive.account = QStringLiteral("1");
    for (int i = 0; i < 3; ++i)
        ihelm->MailRcvToNode(Notice("1", "-5", i));
    // One second is more than three 300 ms quiet times, and the group is still held while account
    // 1 is being received.
    QTest::qWait(1000); // three quiet times, the account still being received
    EXPECT_TRUE(Alerts().isEmpty());

    // The reception ended; the decoder's last pass stores one more within the quiet time.
    receive.account.clear();
    QTest::qWait(150);
    // This notice arrives within the quiet time after the reception ended. It joins the held
    // group, making four.
    ihelm->MailRcvToNode(Notice("1", "-5", 3));
    ASSERT_TRUE(mt::test::pumpUntil([&] { return Alerts().size() == 1; }, 30000));
    Quiet();
    EXPECT_EQ(AlertTexts(), QStringList{"me@pop.example|您收到新邮件 4 封"});

    // Another account's reception holds nothing of this one.
    receive.account = QStringLiteral("2");
    // Account 2's reception does not hold account 1's notice, which is shown alone after the quiet
    // time.
    ihelm->MailRcvToNode(Notice("1", "-5", 4));
    Quiet();
    EXPECT_EQ(AlertTexts().mid(1), QStringList{"sender4@x.example|主题 4"});
}

TEST_F(NoticeTest, AfterTheReceptionTheGroupWaitsForTheDecodersLastJobsOfItsAccount)
{
    // The decoder lags the reception (a busy machine): a job file of the account is still
    // waiting in its In folder when the reception ends.
    const QString in = env->prog() + QStringLiteral("Storage/1/In/");
    ASSERT_TRUE(QDir().mkpath(in));
    ASSERT_TRUE(mt::test::writeFile(in + QStringLiteral("20261215120000-1.json"), "{}"));
    for (int i = 0; i < 3; ++i)
        ihelm->MailRcvToNode(Notice("1", "-5", i));
    // 1500 ms is five quiet times, and the job file is still present.
    mt::test::pumpFor(1500); // five quiet times, the decoder's job still there
    EXPECT_TRUE(Alerts().isEmpty());

    // Its last mail is stored and the job goes: one alert for the whole reception.
    ihelm->MailRcvToNode(Notice("1", "-5", 3));
    // Removing the job releases the group. The notice that came first joins it, so it counts four.
    ASSERT_TRUE(QFile::remove(in + QStringLiteral("20261215120000-1.json")));
    ASSERT_TRUE(mt::test::pumpUntil([&] { return Alerts().size() == 1; }, 30000));
    Quiet();
    EXPECT_EQ(AlertTexts(), QStringList{"me@pop.example|您收到新邮件 4 封"});

    // A job the decoder never takes holds the alert back for a bounded time only.
    ASSERT_TRUE(mt::test::writeFile(in + QStringLiteral("20261215120001-1.json"), "{}"));
    ihelm->MailRcvToNode(Notice("1", "-5", 4));
    // This job file is never removed, yet the alert still comes, within the 30 s the wait allows.
    ASSERT_TRUE(mt::test::pumpUntil([&] { return Alerts().size() == 2; }, 30000));
    EXPECT_EQ(AlertTexts().mid(1), QStringList{"sender4@x.example|主题 4"});
}

TEST_F(NoticeTest, AStoredMailIsHandedToTheListFromTheDatabase)
{
    // MailID 64 belongs in the mail4 shard, by the same last-digit rule as maction.
    env->db().exec("INSERT INTO mail4 (\"MailID\",\"MSubject\",\"DispFromMail\",\"DispToMail\",\"SendDate\",\"MSize\",\"Atta\",\"Pri\","
                   "\"FileGuid\",\"FileNGuid\",\"FileDate\",\"RecpopID\",\"isSend\") VALUES "
                   "(64,'季度报告','我 <me@pop.example>','客户 <c@x.example>','2026-12-13 00:00:00',2048,1,3,'G','N','202612',1,1)");
    // Status 3, account 1 and folder -3, which matches the tree's focus set below.
    SeedMail(64, 3, 1, -3);
    UseTestTree("1", "-3");
    ClearCalls();

    ihelm->SetMailtoList("64");
    ASSERT_EQ(Calls("LetterRoll").size(), 1);
    const QString call = Calls("LetterRoll").first();
    // Strips the recorder's 15-character call prefix and the closing parenthesis, which leaves the
    // JSON row.
    const QString json = call.mid(15, call.size() - 16);
    EXPECT_TRUE(std::all_of(json.begin(), json.end(), [](QChar c) { return c.unicode() < 128; }));
    // Every value is sent as a string. dirid and MPopID come from the mulid row, and the row is
    // sent with issave set to "1".
    EXPECT_EQ(nlohmann::json::parse(json.toStdString()),
              nlohmann::json::parse(R"({"MailID":"64","FromMail":"我 <me@pop.example>","ToMail":"客户 <c@x.example>",
                "SendDate":"2026-12-13 00:00:00","Subject":"季度报告","Mailsize":"2048","hasAtta":"1","Pri":"3","MailTop":"0",
                "FileGuid":"G","FileNGuid":"N","FileDate":"202612","RecpopID":"1","isSend":"1","Status":"3","MPopID":"1",
                "hasRead":"0","dirid":"-3","issave":"1"})"));
    Quiet();
    // A mail handed over from the database raises no new-mail alert.
    EXPECT_TRUE(Alerts().isEmpty());

    ClearCalls();
    // With loadLetterRoll set, nothing is handed to the list. An argument with text after the ID
    // is also refused, and the check below covers both calls.
    loadLetterRoll = true;
    ihelm->SetMailtoList("64");
    loadLetterRoll = false;
    ihelm->SetMailtoList("64; DROP TABLE mail4");
    EXPECT_EQ(Calls("LetterRoll"), QStringList{});
}

} // namespace

#include "gui_helm_workspace.moc"
