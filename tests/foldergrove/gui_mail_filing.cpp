// Filing mails from the real mail list into the real folder trees over the seeded mailbox:
// drops onto folders, boxes of other accounts, labels, contacts and customer folders with
// the rows they leave in maction, mulid and imapworklist; which nodes take a drop; a
// failure in the middle that leaves everything as it was; mark all read and empty per
// node; the context menus; the move dialog's call; the contact pickers.
#include "Public/core/Globals.h"
#include "Public/gui/HostServices.h"
#include "Public/gui/MailDrag.h"
#include "Public/gui/TPlaceholderForm.h"
#include "Public/frame/uHotIntf.h"
#include "Public/core/uQvunit.h"
#include "plugins/letterroll/TFLetterRoll.h"
#include "tests/support/ComposeRecorder.h"
#include "tests/support/BoxTree.h"
#include "tests/support/HeldLock.h"
#include "tests/support/MailSeed.h"
#include "tests/support/Modal.h"
#include "tests/support/ModalBoxes.h"
#include "tests/support/ModuleHost.h"
#include "tests/support/TestFiles.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTreeView>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <functional>
#include <memory>

using namespace mt::test;
using namespace mt::test::seed;

// Reception stands in for the account that the tree asks to receive.
class RecReceive : public TPlaceholderForm, public IPReceive
{
    Q_OBJECT
    Q_INTERFACES(IPReceive)
public:
    Q_INVOKABLE explicit RecReceive(QWidget *p = nullptr) : TPlaceholderForm(p) {}
    void Stoppop() override {}
    void RecMail(const QString &account) override { record("RecMail", {account}); }
    int GetRecWorkCount() override { return 0; }
    bool GetUserImapFolder(const QString &, const QString &, quint8, const QString &) override { return true; }
};

namespace {

THostServices *Host()
{
    static THostServices *host = [] {
        THostServices *h = ModuleHost({QStringLiteral("FolderGrove")});
        h->RegisterForm(QStringLiteral("LetterRoll"), &TFLetterRoll::staticMetaObject);
        h->RegisterForm(QStringLiteral("MailClientRoll"), &TFLetterRoll::staticMetaObject);
        h->RegisterForm(QStringLiteral("newmail"), &TComposeRecorder::staticMetaObject);
        h->RegisterForm(QStringLiteral("popreceive"), &RecReceive::staticMetaObject);
        return h;
    }();
    return host;
}

bool Invoke(QObject *form, const char *method)
{
    bool out = false;
    EXPECT_TRUE(QMetaObject::invokeMethod(form, method, Q_RETURN_ARG(bool, out))) << method;
    return out;
}

// Every mail's filing columns, "id:read:status:pop:cust:folder:link:label" in id order.
QString MailState(const TestDb &db)
{
    return db.column(QStringLiteral("SELECT concat_ws(':', \"MailID\", \"MRead\", \"MStatus\", \"MPopID\", \"CustID\", \"CustFolderID\", "
                                    "\"CustLinkID\", \"MLabID\") FROM vmaction ORDER BY \"MailID\""))
        .join(QLatin1Char(' '));
}

QString MailRow(const TestDb &db, int id)
{
    return db.scalar(QStringLiteral("SELECT concat_ws(':', \"MStatus\", \"MPopID\", \"CustID\", \"CustFolderID\", \"CustLinkID\", \"MLabID\") "
                                    "FROM vmaction WHERE \"MailID\" = %1")
                         .arg(id));
}

QString LogText()
{
    QFile f(MonthlyLogPath());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

struct FilingTest : MailboxTest
{
    std::unique_ptr<QWidget> panel;
    QObject *tree = nullptr;
    TFLetterRoll *list = nullptr;

    void SetUp() override
    {
        MailboxTest::SetUp();
        if (HasFatalFailure())
            return;
        PlaceSeededMails(*db);
        Host();
        isBoxTree_Draft_sent = 0;
        ListIsQuery = false;
        MailPageIndex = 0;
        panel = std::make_unique<QWidget>();
        panel->resize(1100, 900);
        panel->show();
    }
    void TearDown() override
    {
        panel.reset();
        FreeLiveForms();
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("TFLetterPad"))
                delete w;
        MailboxTest::TearDown();
    }

    // The main tree beside the mail list, as the mail view docks them.
    void OpenMainView()
    {
        list = qobject_cast<TFLetterRoll *>(Host()->EmbedForm(QStringLiteral("LetterRoll"), panel.get(), QString()));
        tree = Host()->EmbedForm(QStringLiteral("FolderGrove"), panel.get(), QString());
        ASSERT_TRUE(list && tree);
        ASSERT_TRUE(pumpUntil([&] { return TreeLoaded(tree); }, 10000));
    }
    // The customer mailbox tree of customer 500 with its list, as the customer view does.
    void OpenCustomerView()
    {
        list = qobject_cast<TFLetterRoll *>(Host()->EmbedForm(QStringLiteral("MailClientRoll"), panel.get(), QStringLiteral("1")));
        tree = Host()->EmbedForm(QStringLiteral("MailBoxClientGrove"), panel.get(), QStringLiteral("1"));
        ASSERT_TRUE(list && tree);
        vCurrList = list;
        MailPageIndex = 1;
        qobject_cast<IBoxTree *>(tree)->GetClientGrove(QString::number(Customer));
        ASSERT_TRUE(pumpUntil([&] { return TreeLoaded(tree); }, 10000));
    }

    // Focuses a node; the list loads its mails.
    void Focus(const QStringList &path)
    {
        const QModelIndex i = FindNode(tree, path);
        ASSERT_TRUE(i.isValid()) << path.join('/').toStdString() << "\n" << DumpTree(tree).toStdString();
        if (BoxTreeOf(tree)->currentIndex() == i)
            return; // shown already
        QSignalSpy loaded(list, &TFLetterRoll::loadFinished);
        BoxTreeOf(tree)->setCurrentIndex(i);
        ASSERT_TRUE(pumpUntil([&] { return loaded.count() > 0; }, 10000)) << path.join('/').toStdString();
    }
    QList<int> ListIds() const
    {
        QList<int> ids;
        for (int g = 0; g < letterroll::GroupCount; ++g)
            for (const EMailDisp &m : list->model()->groupRows(g))
                ids << m.MailID;
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    // Selects these mails (and the date group of the first one, when asked).
    void Select(const QList<int> &ids, bool withGroupRow = false)
    {
        QItemSelectionModel *sel = list->view()->selectionModel();
        sel->clearSelection();
        for (int id : ids) {
            const QModelIndex i = list->model()->indexOfMail(id);
            ASSERT_TRUE(i.isValid()) << id;
            sel->select(i, QItemSelectionModel::Select | QItemSelectionModel::Rows);
            if (withGroupRow && id == ids.front())
                sel->select(i.parent(), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
    // What a drag of the selected rows carries, made by the list's own model.
    std::unique_ptr<QMimeData> Payload() const
    {
        return std::unique_ptr<QMimeData>(list->model()->mimeData(list->view()->selectionModel()->selectedIndexes()));
    }
    // Drags the payload over a node: whether the tree takes it there.
    bool DragOver(const QStringList &path, const QMimeData *mime)
    {
        QTreeView *v = BoxTreeOf(tree);
        const QModelIndex target = FindNode(tree, path);
        EXPECT_TRUE(target.isValid()) << path.join('/').toStdString();
        v->scrollTo(target);
        const QPoint p = v->visualRect(target).center();
        QDragEnterEvent enter(p, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(v->viewport(), &enter);
        QDragMoveEvent move(p, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        move.setAccepted(false);
        QApplication::sendEvent(v->viewport(), &move);
        return enter.isAccepted() && move.isAccepted();
    }
    // Runs act while table is locked and tells the application to quit, as a main window
    // closed meanwhile does, once a statement like waitingLike waits on that lock.
    struct QuitOutcome
    {
        bool answered = false, said = false, lockHeld = false;
    };
    QuitOutcome QuitWhileWaiting(const QString &table, const QString &waitingLike, const std::function<bool()> &act)
    {
        mt::test::LockUntilWaited lock(table, [&] {
            if (db->scalar(mt::test::WaitingSessionsSql + QStringLiteral(" AND query LIKE '%1'").arg(waitingLike)) == QLatin1String("0"))
                return false;
            QCoreApplication::exit(0);
            return true;
        });
        QuitOutcome out;
        QTimer::singleShot(0, qApp, [&] {
            out.said = act();
            out.answered = true;
            QCoreApplication::exit(0);
        });
        QCoreApplication::exec();
        mt::WorkerPool::instance().waitIdle(nullptr, scaledMs(30000));
        out.lockHeld = lock.held();
        return out;
    }
    // Drops the selected rows onto a node and answers the move question; true when filed.
    bool DropSelected(const QStringList &path)
    {
        const auto mime = Payload();
        if (!mime || !DragOver(path, mime.get()))
            return false;
        QTreeView *v = BoxTreeOf(tree);
        const QPoint p = v->visualRect(FindNode(tree, path)).center();
        QSignalSpy done(tree, SIGNAL(filingDone(bool)));
        QDropEvent drop(QPointF(p), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(v->viewport(), &drop);
        EXPECT_TRUE(drop.isAccepted());
        EXPECT_TRUE(pumpUntil([&] { return done.count() > 0; }, 15000));
        return !done.isEmpty() && done.first().first().toBool();
    }
};

// ---- Filing by drop: the rows each target leaves ---------------------------------------------

TEST_F(FilingTest, DropsFileIntoEveryKindOfMainTreeTarget)
{
    OpenMainView();
    struct Case
    {
        const char *name;
        QStringList from;
        QList<int> mails;
        QStringList to;
        QStringList mactions; // "status:pop:cust:folder:link:label" per mail
        QStringList mulids;
        QStringList work;     // imapworklist rows written
        bool rowsLeave;
    };
    const QStringList popInbox{"POP 邮箱", "收件箱"};
    const QStringList imapInbox{"IMAP 邮箱", "收件箱"};
    const std::vector<Case> cases = {
        // POP3 to a POP3 folder: no server involved, no work-list row.
        {"pop inbox -> pop folder", popInbox, {101, 102}, {"POP 邮箱", "Alpha"}, {"0:7:0:1001:0:0", "0:7:0:1001:0:0"}, {"7:1001", "7:1001"}, {}, true},
        // Into another account's box: the new account, its status, no customer filing.
        {"pop inbox -> imap inbox", popInbox, {109}, imapInbox, {"0:8:0:0:0:0"}, {"8:-5"}, {"109:7:1:8:0:-5:-5:0"}, true},
        {"imap inbox -> pop sent", imapInbox, {122}, {"POP 邮箱", "已发送邮件"}, {"20:7:0:0:0:0"}, {"7:-7"}, {"122:8:0:7:1:-5:-7:0"}, true},
        // IMAP to an IMAP folder of the same account: the server moves it too.
        {"imap inbox -> imap folder", imapInbox, {109}, {"IMAP 邮箱", "Archive"}, {"0:8:0:1101:0:0"}, {"8:1101"}, {"109:8:0:8:0:-5:1101:0"}, true},
        // A label only labels: box, account and list rows stay.
        {"pop inbox -> label", popInbox, {110, 112}, {"我关注的", "标签邮件", "待办"}, {"0:7:0:0:0:20", "0:7:0:0:0:20"}, {"7:-5", "7:-5"}, {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        db->exec(QStringLiteral("DELETE FROM imapworklist"));
        Focus(c.from);
        Select(c.mails, true);
        const QList<int> before = ListIds();
        ModalBoxes boxes(QMessageBox::Ok);
        ASSERT_TRUE(DropSelected(c.to));
        ASSERT_EQ(boxes.seen.size(), 1);
        EXPECT_EQ(boxes.seen.first(), QStringLiteral("邮件拖动|选中的邮件拖入【 %1】里？").arg(FindNode(tree, c.to).data(Qt::ToolTipRole).toString()));
        for (int i = 0; i < c.mails.size(); ++i) {
            EXPECT_EQ(MailRow(*db, c.mails[i]), c.mactions[i]) << c.mails[i];
            EXPECT_EQ(Mulid(*db, c.mails[i]), c.mulids[i]) << c.mails[i];
        }
        EXPECT_EQ(WorkRows(*db), c.work);
        // Built up, not emptied by removals: Qt 6.4 compares an emptied list (which keeps
        // its storage) with a never-filled one through memcmp with a null pointer.
        QList<int> expected;
        for (int id : before)
            if (!c.rowsLeave || !c.mails.contains(id))
                expected << id;
        EXPECT_EQ(ListIds(), expected);
    }
}

TEST_F(FilingTest, CancelledQuestionFilesNothing)
{
    OpenMainView();
    Focus({"POP 邮箱", "收件箱"});
    Select({101});
    const QString state = MailState(*db);
    ModalBoxes boxes(QMessageBox::Cancel);
    EXPECT_FALSE(DropSelected({"POP 邮箱", "Zeta"}));
    EXPECT_EQ(boxes.seen.size(), 1);
    EXPECT_EQ(MailState(*db), state);
    EXPECT_TRUE(ListIds().contains(101));
}

TEST_F(FilingTest, DropsFileUnderContactsAndCustomerFolders)
{
    OpenCustomerView();
    Focus({"联系人", "张三"});
    ASSERT_EQ(ListIds(), (QList<int>{115}));
    Select({115});
    ModalBoxes boxes(QMessageBox::Ok);
    ASSERT_TRUE(DropSelected({"联系人", "李四"}));
    EXPECT_EQ(MailRow(*db, 115), QStringLiteral("0:7:500:0:3002:0"));
    EXPECT_TRUE(ListIds().isEmpty());

    // The customer folder files a mail under the folder's id; a filed mail leaves its user folder.
    db->exec(QStringLiteral("UPDATE maction7 SET \"CustFolderID\" = 1001 WHERE \"MailID\" = 127"));
    Focus({"联系人", "李四"});
    ASSERT_EQ(ListIds(), (QList<int>{115, 127}));
    Select({115, 127});
    ASSERT_TRUE(DropSelected({"客户箱", "合同"}));
    EXPECT_EQ(MailRow(*db, 115), QStringLiteral("0:7:500:0:3101:0"));
    EXPECT_EQ(MailRow(*db, 127), QStringLiteral("0:8:500:0:3101:0"));
    EXPECT_TRUE(WorkRows(*db).isEmpty());
    EXPECT_TRUE(ListIds().isEmpty());
}

// ---- Which nodes take a drop -------------------------------------------------------------------

TEST_F(FilingTest, MainTreeTakesDropsByNodeKind)
{
    OpenMainView();
    struct Case
    {
        QStringList from;
        QStringList to;
        bool accepted;
    };
    const QStringList drafts{"POP 邮箱", "草稿箱"}, inbox{"POP 邮箱", "收件箱"}, group{"POP 邮箱", "群发邮件"};
    const std::vector<Case> cases = {
        {drafts, {"POP 邮箱", "收件箱"}, false},
        {drafts, {"POP 邮箱", "已删除邮件"}, true},
        {drafts, {"IMAP 邮箱", "已删除邮件"}, true},
        {drafts, {"我关注的", "标签邮件", "重要"}, false},
        {group, {"POP 邮箱", "已删除邮件"}, true},
        {group, {"POP 邮箱", "Alpha"}, false},
        {inbox, inbox, false},                                  // onto itself
        {inbox, {"POP 邮箱"}, false},                           // an account node
        {inbox, {"我关注的"}, false},                           // the top node
        {inbox, {"我关注的", "未读邮件"}, false},               // a global view
        {inbox, {"POP 邮箱", "草稿箱"}, false},
        {inbox, {"IMAP 邮箱", "群发邮件"}, false},
        {inbox, {"POP 邮箱", "垃圾邮件"}, true},
        {inbox, {"POP 邮箱", "工作", "报告"}, true},
        {inbox, {"IMAP 邮箱", "Archive"}, true},
        {inbox, {"IMAP 邮箱", "Projects"}, false},              // \Noselect on the server
        {inbox, {"IMAP 邮箱", "Projects", "R&D"}, true},
        // Label ids 10 and 100 are no box codes: a label takes mail whatever its id.
        {inbox, {"我关注的", "标签邮件", "重要"}, true},
        {inbox, {"我关注的", "标签邮件", "财务"}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.from.join('/') + " -> " + c.to.join('/')).toStdString());
        Focus(c.from);
        Select({ListIds().front()});
        const auto mime = Payload();
        ASSERT_TRUE(mime);
        EXPECT_EQ(DragOver(c.to, mime.get()), c.accepted);
    }
    // Only our own payload is taken.
    Focus(inbox);
    QMimeData text;
    text.setText(QStringLiteral("101"));
    EXPECT_FALSE(DragOver({"POP 邮箱", "Alpha"}, &text));
}

TEST_F(FilingTest, CustomerTreeTakesDropsOnContactsAndFolders)
{
    OpenCustomerView();
    Focus({"联系人", "张三"});
    Select({115});
    const auto mime = Payload();
    ASSERT_TRUE(mime);
    EXPECT_FALSE(DragOver({"联系人"}, mime.get()));
    EXPECT_FALSE(DragOver({"客户箱"}, mime.get()));
    EXPECT_FALSE(DragOver({"联系人", "张三"}, mime.get()));
    EXPECT_TRUE(DragOver({"联系人", "李四"}, mime.get()));
    EXPECT_TRUE(DragOver({"客户箱", "合同"}, mime.get()));
    EXPECT_TRUE(DragOver({"客户箱", "合同", "2026"}, mime.get()));
}

// ---- A failure in the middle leaves everything as it was -----------------------------------------

TEST_F(FilingTest, FailureInTheMiddleRollsEverythingBack)
{
    OpenMainView();
    struct Case
    {
        const char *name;
        const char *body; // the trigger's body on the last shard the move writes
    };
    const std::vector<Case> cases = {
        {"statement refused", "RAISE EXCEPTION 'refused by test'; "},
        {"connection dropped", "PERFORM pg_terminate_backend(pg_backend_pid()); PERFORM pg_sleep(1); "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        db->exec(QStringLiteral("CREATE OR REPLACE FUNCTION fail_move() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN %1RETURN NEW; END $$; "
                                "DROP TRIGGER IF EXISTS fail_move ON maction9; "
                                "CREATE TRIGGER fail_move BEFORE UPDATE ON maction9 FOR EACH ROW EXECUTE FUNCTION fail_move()")
                     .arg(QLatin1String(c.body)));
        Focus({"POP 邮箱", "收件箱"});
        // Shards 0, 1, 2 and 8 are written before shard 9 fails; the work-list rows before them.
        const QList<int> mails{101, 102, 109, 110, 111, 112, 118};
        ASSERT_EQ(ListIds(), mails);
        Select(mails);
        const QString state = MailState(*db);
        const QString mulid = db->column(QStringLiteral("SELECT \"MailID\" || ':' || popid || ':' || folderid FROM mulid ORDER BY 1")).join(' ');
        ModalBoxes boxes(QMessageBox::Ok);
        EXPECT_FALSE(DropSelected({"IMAP 邮箱", "收件箱"}));
        ASSERT_EQ(boxes.seen.size(), 2);
        EXPECT_TRUE(boxes.seen[1].startsWith(QStringLiteral("警告|邮件移动失败，没有移动任何邮件。"))) << boxes.seen[1].toStdString();
        EXPECT_EQ(MailState(*db), state);
        EXPECT_EQ(db->column(QStringLiteral("SELECT \"MailID\" || ':' || popid || ':' || folderid FROM mulid ORDER BY 1")).join(' '), mulid);
        EXPECT_TRUE(WorkRows(*db).isEmpty());
        EXPECT_EQ(ListIds(), mails);
        EXPECT_TRUE(pumpUntil([] { return LogText().contains(QStringLiteral("TFFolderGrove.SetMoveLetterRoll --")); }, 5000));
    }
    // Once the fault is gone the same drop files all of them.
    db->exec(QStringLiteral("DROP TRIGGER fail_move ON maction9"));
    ModalBoxes boxes(QMessageBox::Ok);
    ASSERT_TRUE(DropSelected({"IMAP 邮箱", "收件箱"}));
    EXPECT_EQ(WorkRows(*db).size(), 7);
    EXPECT_TRUE(ListIds().isEmpty());
}

// Filing under a contact writes the shards in one transaction too: a failure on the last
// shard leaves the earlier ones as they were.
TEST_F(FilingTest, CustomerFilingFailureInTheMiddleRollsEverythingBack)
{
    // Mails of 张三 in shards 0, 1, 5, 8 and 9.
    db->exec(QStringLiteral("UPDATE maction1 SET \"CustID\" = 500, \"CustLinkID\" = 3001 WHERE \"MailID\" = 101;"
                            "UPDATE maction9 SET \"CustID\" = 500, \"CustLinkID\" = 3001 WHERE \"MailID\" = 109;"
                            "UPDATE maction0 SET \"CustID\" = 500, \"CustLinkID\" = 3001 WHERE \"MailID\" = 110;"
                            "UPDATE maction8 SET \"CustID\" = 500, \"CustLinkID\" = 3001 WHERE \"MailID\" = 118;"
                            "CREATE FUNCTION fail_filing() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                            "RAISE EXCEPTION 'refused by test'; END $$;"
                            "CREATE TRIGGER fail_filing BEFORE UPDATE ON maction9 FOR EACH ROW EXECUTE FUNCTION fail_filing()"));
    OpenCustomerView();
    Focus({"联系人", "张三"});
    const QList<int> mails{101, 109, 110, 115, 118};
    ASSERT_EQ(ListIds(), mails);
    Select(mails);
    const QString state = MailState(*db);
    {
        ModalBoxes boxes(QMessageBox::Ok);
        EXPECT_FALSE(DropSelected({"联系人", "李四"}));
        ASSERT_EQ(boxes.seen.size(), 2);
        EXPECT_TRUE(boxes.seen[1].startsWith(QStringLiteral("警告|邮件移动失败，没有移动任何邮件。"))) << boxes.seen[1].toStdString();
    }
    EXPECT_EQ(MailState(*db), state);
    EXPECT_EQ(ListIds(), mails);

    // Once the fault is gone the same drop files all of them.
    db->exec(QStringLiteral("DROP TRIGGER fail_filing ON maction9"));
    ModalBoxes boxes(QMessageBox::Ok);
    ASSERT_TRUE(DropSelected({"联系人", "李四"}));
    for (int id : mails)
        EXPECT_EQ(MailRow(*db, id).section(':', 2, 4), QStringLiteral("500:0:3002")) << id;
    EXPECT_TRUE(ListIds().isEmpty());
}

// ---- The move dialog's call ---------------------------------------------------------------------

TEST_F(FilingTest, MoveDialogFilesIntoTheChosenNodeOnly)
{
    OpenMainView();
    Focus({"POP 邮箱", "收件箱"});
    QObject *chooser = Host()->EmbedForm(QStringLiteral("FolderGroveMoveBox"), panel.get(), QStringLiteral("20"));
    ASSERT_TRUE(chooser);
    ASSERT_TRUE(pumpUntil([&] { return !DumpTree(chooser).isEmpty(); }, 10000));
    auto *move = qobject_cast<IBoxTree *>(chooser);
    ModalBoxes boxes(QMessageBox::Ok);

    // An account node is no target: a warning, nothing filed.
    BoxTreeOf(chooser)->setCurrentIndex(FindNode(chooser, {"POP 邮箱"}));
    Select({101, 102});
    const QString state = MailState(*db);
    EXPECT_FALSE(move->SetMoveLetterRoll());
    EXPECT_EQ(boxes.seen.value(0), QStringLiteral("警告|选择了无效的文件夹，请重新选择"));
    EXPECT_EQ(MailState(*db), state);

    // A selection holding a date-group row files the mail rows.
    BoxTreeOf(chooser)->setCurrentIndex(FindNode(chooser, {"POP 邮箱", "Zeta"}));
    Select({101, 102}, true);
    EXPECT_TRUE(move->SetMoveLetterRoll());
    EXPECT_EQ(MailRow(*db, 101), QStringLiteral("0:7:0:1005:0:0"));
    EXPECT_EQ(MailRow(*db, 102), QStringLiteral("0:7:0:1005:0:0"));
    EXPECT_FALSE(ListIds().contains(101) || ListIds().contains(102));
}

// ---- Mark all read and empty per node ----------------------------------------------------------

TEST_F(FilingTest, MarkAllReadAndEmptyActOnTheNodeOnly)
{
    // More junk: another account's, and one filed to a customer; both must stay.
    db->exec(QStringLiteral("INSERT INTO maction1 (\"MailID\",\"MRead\",\"MStatus\",\"MPopID\") VALUES (131, 0, 40, 8);"
                            "INSERT INTO maction2 (\"MailID\",\"MRead\",\"MStatus\",\"MPopID\",\"CustID\") VALUES (132, 0, 40, 7, 500);"
                            "INSERT INTO maction3 (\"MailID\",\"MRead\",\"MStatus\",\"MPopID\",\"CustFolderID\") VALUES (133, 0, 40, 7, 1001)"));
    OpenMainView();
    struct Case
    {
        QStringList node;
        const char *command;
        bool acts;
        QList<int> changed; // mails whose row changes
    };
    const std::vector<Case> cases = {
        {{"POP 邮箱", "工作"}, "MarkAllReadCommand", true, {113}},
        {{"我关注的", "标签邮件", "重要"}, "MarkAllReadCommand", true, {110}}, // 126 (label 10) is read already
        {{"我关注的", "未读邮件"}, "MarkAllReadCommand", true, {101, 103, 104, 106, 109, 112, 114, 115, 117, 118, 122, 123, 127, 131, 132, 133}},
        // Nodes without a bulk clause: nothing runs.
        {{"我关注的", "追踪邮件"}, "MarkAllReadCommand", false, {}},
        {{"POP 邮箱"}, "MarkAllReadCommand", false, {}},
        {{"我关注的"}, "EmptyCommand", false, {}},
        // The junk box of one account: its mail in no folder and filed to no customer.
        {{"POP 邮箱", "垃圾邮件"}, "EmptyCommand", true, {106}},
        {{"POP 邮箱", "已删除邮件"}, "EmptyCommand", true, {107, 116, 119}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.node.join('/') + " " + c.command).toStdString());
        const QModelIndex i = FindNode(tree, c.node);
        ASSERT_TRUE(i.isValid());
        BoxTreeOf(tree)->setCurrentIndex(i);
        pumpUntil([&] { return !list->loading(); }, 5000);
        const QStringList before = db->column(QStringLiteral("SELECT \"MailID\" || ':' || \"MRead\" || ':' || \"MStatus\" FROM vmaction ORDER BY \"MailID\""));
        const int shownBefore = list->model()->mailCount();
        ModalBoxes boxes(QMessageBox::Ok);
        EXPECT_EQ(Invoke(tree, c.command), c.acts);
        const QStringList after = db->column(QStringLiteral("SELECT \"MailID\" || ':' || \"MRead\" || ':' || \"MStatus\" FROM vmaction ORDER BY \"MailID\""));
        QList<int> changed;
        for (int r = 0; r < before.size(); ++r)
            if (before[r] != after[r]) {
                changed << before[r].section(':', 0, 0).toInt();
                // Emptying purges; marking read reads.
                EXPECT_EQ(after[r].section(':', QLatin1String(c.command) == QLatin1String("EmptyCommand") ? 2 : 1, -1),
                          QLatin1String(c.command) == QLatin1String("EmptyCommand") ? QStringLiteral("200") : QStringLiteral("1:") + before[r].section(':', 2))
                    << after[r].toStdString();
            }
        EXPECT_EQ(changed, c.changed);
        if (!c.acts) {
            EXPECT_TRUE(boxes.seen.isEmpty());
            EXPECT_EQ(list->model()->mailCount(), shownBefore);
        } else if (QLatin1String(c.command) == QLatin1String("EmptyCommand")) {
            EXPECT_EQ(boxes.seen, QStringList{QStringLiteral("确认|您要永久删除这些邮件？")});
            EXPECT_EQ(list->model()->mailCount(), 0);
        } else {
            // Every row of the list shows read.
            for (int g = 0; g < letterroll::GroupCount; ++g)
                for (const EMailDisp &m : list->model()->groupRows(g))
                    EXPECT_EQ(m.hasRead, 1) << m.MailID;
        }
    }
    // Empty answered with Cancel purges nothing.
    BoxTreeOf(tree)->setCurrentIndex(FindNode(tree, {"IMAP 邮箱", "垃圾邮件"}));
    const QString state = MailState(*db);
    ModalBoxes cancel(QMessageBox::Cancel);
    EXPECT_FALSE(Invoke(tree, "EmptyCommand"));
    EXPECT_EQ(MailState(*db), state);
}

TEST_F(FilingTest, CustomerTreeMarksAndEmptiesContactsAndFolders)
{
    OpenCustomerView();
    ModalBoxes boxes(QMessageBox::Ok);
    Focus({"客户箱", "合同"});
    EXPECT_TRUE(Invoke(tree, "MarkAllReadCommand"));
    EXPECT_EQ(db->scalar("SELECT \"MRead\" FROM maction7 WHERE \"MailID\" = 117"), "1");
    EXPECT_EQ(db->scalar("SELECT count(*) FROM vmaction WHERE \"MRead\" = 1"), "9"); // eight read before

    // Emptying a contact purges every mail filed under it, not the other contact's.
    Focus({"联系人", "张三"});
    EXPECT_TRUE(Invoke(tree, "EmptyCommand"));
    EXPECT_EQ(db->column("SELECT \"MailID\" || ':' || \"MStatus\" FROM vmaction WHERE \"CustID\" = 500 ORDER BY 1"),
              (QStringList{"115:200", "116:50", "117:0", "127:0"}));
    // The customer box root has no clause of its own: nothing happens.
    BoxTreeOf(tree)->setCurrentIndex(FindNode(tree, {"客户箱"}));
    const QString state = MailState(*db);
    EXPECT_FALSE(Invoke(tree, "EmptyCommand"));
    EXPECT_EQ(MailState(*db), state);
}

// The main window closed while a command's statement waits on a lock: the application is told
// to quit, which ends every event loop. The command still answers for what its statement
// did, and the statement's job writes into nothing that went away.
TEST_F(FilingTest, QuitWhileATreeCommandWaitsOnALockAnswersForWhatItDid)
{
    OpenMainView();
    const struct
    {
        QStringList node;
        const char *command;
        int mail;
        const char *column, *before, *after;
    } cases[] = {
        {{"POP 邮箱", "工作"}, "MarkAllReadCommand", 113, "MRead", "0", "1"},
        {{"POP 邮箱", "垃圾邮件"}, "EmptyCommand", 106, "MStatus", "40", "200"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        Focus(c.node);
        const QString value = QStringLiteral("SELECT \"%1\" FROM vmaction WHERE \"MailID\" = %2").arg(QLatin1String(c.column)).arg(c.mail);
        ASSERT_EQ(db->scalar(value), c.before);
        ModalBoxes boxes(QMessageBox::Ok);
        // Every bulk statement begins with the first shard. Other statements of the forms
        // (counts, the list) may wait on it too: the quit comes once the command's does.
        const QuitOutcome run = QuitWhileWaiting(QStringLiteral("maction0"), QStringLiteral("UPDATE maction0 %"),
                                                 [&] { return Invoke(tree, c.command); });
        ASSERT_TRUE(run.answered);
        EXPECT_FALSE(run.lockHeld);
        EXPECT_EQ(db->scalar(value), c.after);
        EXPECT_TRUE(run.said) << "the command says it failed, yet its statement ran";
    }

    // Filing by drop: the mail moved is the mail the list lets go.
    Focus({"POP 邮箱", "收件箱"});
    Select({101});
    const QString before = MailRow(*db, 101);
    ModalBoxes boxes(QMessageBox::Ok);
    const QuitOutcome run = QuitWhileWaiting(QStringLiteral("mulid"), QStringLiteral("%FROM mulid m %"),
                                             [&] { return DropSelected({"IMAP 邮箱", "收件箱"}); });
    ASSERT_TRUE(run.answered);
    EXPECT_FALSE(run.lockHeld);
    EXPECT_NE(MailRow(*db, 101), before);
    EXPECT_TRUE(run.said);
    EXPECT_FALSE(ListIds().contains(101)) << "the mail was moved, yet the list still shows it";
}

// ---- Context menus -----------------------------------------------------------------------------

TEST_F(FilingTest, ContextMenusFollowTheNodeKind)
{
    OpenMainView();
    const QString readAll = "全部标为已读", labels = "标签设置", newFolder = "文件夹/新建文件夹";
    struct Case
    {
        QStringList node;
        QStringList items;
    };
    const std::vector<Case> cases = {
        {{"我关注的"}, {}},
        {{"我关注的", "未读邮件"}, {readAll}},
        {{"我关注的", "追踪邮件"}, {}},
        {{"我关注的", "标签邮件"}, {readAll, labels}},
        {{"我关注的", "标签邮件", "重要"}, {readAll, labels}},
        {{"POP 邮箱"}, {"收取", newFolder}},
        {{"POP 邮箱", "收件箱"}, {readAll, newFolder}},
        {{"POP 邮箱", "群发邮件"}, {}},
        {{"POP 邮箱", "垃圾邮件"}, {readAll, "清空 \"垃圾邮件\"", newFolder}},
        {{"POP 邮箱", "已删除邮件"}, {readAll, "清空 \"已删除邮件\"", newFolder}},
        {{"POP 邮箱", "Alpha"}, {readAll, newFolder, "文件夹/重命名文件夹", "文件夹/删除文件夹"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.node.join('/').toStdString());
        BoxTreeOf(tree)->setCurrentIndex(FindNode(tree, c.node));
        QStringList items;
        QMetaObject::invokeMethod(tree, "MenuItems", Q_RETURN_ARG(QStringList, items));
        EXPECT_EQ(items, c.items);
    }
    // Receive asks reception, through the host, for the focused account.
    QObject *reception = Host()->EmbedForm(QStringLiteral("popreceive"), panel.get(), QString());
    BoxTreeOf(tree)->setCurrentIndex(FindNode(tree, {"IMAP 邮箱"}));
    QMetaObject::invokeMethod(tree, "ReceiveCommand");
    EXPECT_EQ(reception->property("Calls").toStringList(), QStringList{"RecMail(8)"});
}

TEST_F(FilingTest, CustomerTreeMenuShowsFolderCommandsOnFoldersOnly)
{
    OpenCustomerView();
    const QStringList common{"全部标为已读", "清空", "标签设置", "文件夹/新建文件夹"};
    struct Case
    {
        QStringList node;
        QStringList items;
    };
    const std::vector<Case> cases = {
        {{"联系人"}, common},
        {{"联系人", "张三"}, common},
        {{"客户箱"}, {"清空", "标签设置", "文件夹/新建文件夹"}},
        {{"客户箱", "合同"}, common + QStringList{"文件夹/重命名文件夹", "文件夹/删除文件夹"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.node.join('/').toStdString());
        BoxTreeOf(tree)->setCurrentIndex(FindNode(tree, c.node));
        QStringList items;
        QMetaObject::invokeMethod(tree, "MenuItems", Q_RETURN_ARG(QStringList, items));
        EXPECT_EQ(items, c.items);
    }
}

// ---- Contact pickers ---------------------------------------------------------------------------

TEST_F(FilingTest, AddressPickerAddressesTheNewMail)
{
    db->exec(QStringLiteral("UPDATE custlinker SET \"LinkEMAIL\" = 'zhang@client.example, \"Z\" <z2@client.example>' WHERE \"LinkID\" = 3001;"
                            "UPDATE custlinker SET \"LinkNAME\" = '李\"四' WHERE \"LinkID\" = 3002;"
                            "INSERT INTO clientcard (\"CustID\",\"CustName\") VALUES (600, '无联系人')"));
    OpenCustomerView();
    auto *boxTree = qobject_cast<IBoxTree *>(tree);
    struct Case
    {
        const char *name;
        QList<int> tick;  // rows to tick; empty with cancel = press Cancel
        bool cancel;
        QString to;       // SetToMail argument, empty = not called
    };
    const std::vector<Case> cases = {
        {"two ticked", {0, 2}, false, QStringLiteral("\"李\\\"四\"<li@client.example>;\"张三\"<z2@client.example>")},
        {"none ticked", {}, false, QString()},
        {"cancel", {1}, true, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList rows;
        auto watch = OnNextModal([&](QWidget *w) {
            auto *picker = w->findChild<QTreeWidget *>(QStringLiteral("LinkList"));
            if (!picker)
                return;
            for (int r = 0; r < picker->topLevelItemCount(); ++r)
                rows << picker->topLevelItem(r)->text(1) + '|' + picker->topLevelItem(r)->text(2);
            for (int r : c.tick)
                picker->topLevelItem(r)->setCheckState(0, Qt::Checked);
            if (QString(c.name) == QLatin1String("two ticked"))
                w->grab().save(QStringLiteral("/tmp/fil-picker.png"));
            w->findChild<QPushButton *>(c.cancel ? QStringLiteral("Cancel") : QStringLiteral("OK"))->click();
        });
        boxTree->GetSendCustMail();
        delete watch.data();
        // One row per address, the contact's name on each; the contact who left is not offered.
        EXPECT_EQ(rows, (QStringList{"李\"四|li@client.example", "张三|zhang@client.example", "张三|z2@client.example"}));
        QWidget *compose = ShownWindow(QStringLiteral("TFLetterPad"));
        ASSERT_TRUE(compose);
        QStringList expected{"setMailMode(0,-1,null)"};
        if (!c.to.isEmpty())
            expected << "SetToMail(" + c.to + ")";
        EXPECT_EQ(compose->property("Calls").toStringList(), expected);
        delete compose;
    }
    // A customer without contacts: the compose window opens at once, without the picker.
    boxTree->GetClientGrove(QStringLiteral("600"));
    ASSERT_TRUE(pumpUntil([&] { return !tree->property("LoadTreeOK").toBool(); }, 10000));
    boxTree->GetSendCustMail();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    ASSERT_TRUE(ShownWindow(QStringLiteral("TFLetterPad")));
    EXPECT_EQ(ShownWindow(QStringLiteral("TFLetterPad"))->property("Calls").toStringList(), QStringList{"setMailMode(0,-1,null)"});
}

TEST_F(FilingTest, ContactListDialogFilesUnderTheChosenContact)
{
    OpenMainView();
    Focus({"POP 邮箱", "收件箱"});
    ClientGroveTag10CustId = QString::number(Customer);
    QPointer<QWidget> dlg = Host()->ShowForm(QStringLiteral("MailBoxClientGroveEx"), ShowFormWindow);
    ASSERT_TRUE(dlg);
    EXPECT_TRUE(ClientGroveTag10CustId.isEmpty());
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("客户联系人列表"));
    ASSERT_TRUE(pumpUntil([&] { return !DumpTree(dlg).isEmpty(); }, 10000));
    QObject *saved = tree;
    tree = dlg;
    ModalBoxes boxes(QMessageBox::Ok);

    // OK on the contacts root warns and keeps the dialog open.
    BoxTreeOf(dlg)->setCurrentIndex(FindNode(dlg, {"联系人"}));
    dlg->findChild<QPushButton *>(QStringLiteral("OK"))->click();
    EXPECT_EQ(boxes.seen, QStringList{QStringLiteral("警告|选择了无效的文件夹，请重新选择")});
    ASSERT_TRUE(dlg && dlg->isVisible());

    // A mail in a user folder keeps its folder: only customer and contact are set.
    db->exec(QStringLiteral("UPDATE maction2 SET \"CustFolderID\" = 1001 WHERE \"MailID\" = 102"));
    BoxTreeOf(dlg)->setCurrentIndex(FindNode(dlg, {"联系人", "李四"}));
    Select({101, 102});
    dlg->grab().save(QStringLiteral("/tmp/fil-contact-list.png"));
    dlg->findChild<QPushButton *>(QStringLiteral("OK"))->click();
    EXPECT_EQ(boxes.seen.size(), 2);
    EXPECT_EQ(MailRow(*db, 101), QStringLiteral("0:7:500:0:3002:0"));
    EXPECT_EQ(MailRow(*db, 102), QStringLiteral("0:7:500:1001:3002:0"));
    EXPECT_FALSE(ListIds().contains(101) || ListIds().contains(102));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(!dlg || !dlg->isVisible());
    tree = saved;
}

} // namespace

#include "gui_mail_filing.moc"
