// Always moving a sender's mail and the move dialog, over the seeded mailbox with the real
// folder trees and mail list: what each target leaves in maction, mulid and imapworklist,
// the rows leaving the list, the rule saved and applied to the sender's next mail, and the
// targets refused without a change.
#include "Public/core/Globals.h"
#include "Public/gui/HostServices.h"
#include "Public/rules/MailRule.h"
#include "Public/store/StoreMail.h"
#include "Public/tree/MailFiling.h"
#include "Public/frame/uHotIntf.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"
#include "plugins/letterroll/TFLetterRoll.h"
#include "plugins/workbench/TFGuizeMoveFolder.h"
#include "plugins/workbench/TFMoveMailBox.h"
#include "tests/support/BoxTree.h"
#include "tests/support/MailSeed.h"
#include "tests/support/Modal.h"
#include "tests/support/ModalBoxes.h"
#include "tests/support/ModuleHost.h"
#include "tests/support/TestFiles.h"
#include "tests/support/Shots.h"

#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTreeView>
#include <gtest/gtest.h>
#include <memory>

using namespace mt::test;
using namespace mt::test::seed;

namespace {

THostServices *Host()
{
    static THostServices *host = [] {
        THostServices *h = ModuleHost({QStringLiteral("FolderGrove"), QStringLiteral("ClientGrove")});
        h->RegisterForm(QStringLiteral("LetterRoll"), &TFLetterRoll::staticMetaObject);
        h->RegisterForm(QStringLiteral("MailClientRoll"), &TFLetterRoll::staticMetaObject);
        h->RegisterForm(QStringLiteral("GuizeMoveFolder"), &TFGuizeMoveFolder::staticMetaObject);
        h->RegisterForm(QStringLiteral("movemailbox"), &TFMoveMailBox::staticMetaObject);
        return h;
    }();
    return host;
}

QString MailRow(const TestDb &db, int id)
{
    return db.scalar(QStringLiteral("SELECT concat_ws(':', \"MStatus\", \"MPopID\", \"CustID\", \"CustFolderID\", \"CustLinkID\") "
                                    "FROM vmaction WHERE \"MailID\" = %1")
                         .arg(id));
}

// Everything a refused target must leave alone.
QString State(const TestDb &db)
{
    return db.column("SELECT concat_ws(':', \"MailID\", \"MStatus\", \"MPopID\", \"CustFolderID\") FROM vmaction ORDER BY 1").join(' ')
        + "|" + db.column("SELECT \"MailID\" || ':' || popid || ':' || folderid FROM mulid ORDER BY 1").join(' ') + "|"
        + WorkRows(db).join(' ') + "|" + db.scalar("SELECT count(*) FROM emailrule");
}

struct AlwaysMoveTest : MailboxTest
{
    std::unique_ptr<QWidget> panel;
    QObject *tree = nullptr;
    TFLetterRoll *list = nullptr;
    QPointer<QTimer> progressShot;

    void SetUp() override
    {
        mt::db::closeAllPooled();
        MailboxTest::SetUp();
        if (HasFatalFailure())
            return;
        PlaceSeededMails(*db);
        // Senders as the store keeps them (lower case); 118's sender list names the boss second.
        db->exec(QStringLiteral(
            "INSERT INTO mfrom1 (\"MailID\", \"FromMail\") VALUES (101, 'boss <boss@vendor.example>'), (111, 'dave@d.example');"
            "INSERT INTO mfrom9 (\"MailID\", \"FromMail\") VALUES (109, 'boss@vendor.example');"
            "INSERT INTO mfrom2 (\"MailID\", \"FromMail\") VALUES (112, '\"老板\" <boss@vendor.example>'), (102, 'carol@c.example');"
            "INSERT INTO mfrom8 (\"MailID\", \"FromMail\") VALUES (118, 'other <other@x.example>, boss@vendor.example');"
            "INSERT INTO mfrom0 (\"MailID\", \"FromMail\") VALUES (110, 'Carol <CAROL@C.example>');"
            // A mail the store never placed: moved all the same, no server move.
            "DELETE FROM mulid WHERE \"MailID\" = 112"));
        Host();
        isBoxTree_Draft_sent = 0;
        ListIsQuery = false;
        MailPageIndex = 0;
        panel = std::make_unique<QWidget>();
        panel->resize(1100, 900);
        panel->show();
        list = qobject_cast<TFLetterRoll *>(Host()->EmbedForm(QStringLiteral("LetterRoll"), panel.get(), QString()));
        tree = Host()->EmbedForm(QStringLiteral("FolderGrove"), panel.get(), QString());
        ASSERT_TRUE(list && tree);
        vCurrList = list;
        ASSERT_TRUE(pumpUntil([&] { return TreeLoaded(tree); }, 10000));
    }
    void TearDown() override
    {
        panel.reset();
        FreeLiveForms();
        mt::db::closeAllPooled();
        MailboxTest::TearDown();
    }

    void Focus(const QStringList &path)
    {
        const QModelIndex i = FindNode(tree, path);
        ASSERT_TRUE(i.isValid()) << path.join('/').toStdString();
        if (BoxTreeOf(tree)->currentIndex() == i)
            return;
        QSignalSpy loaded(list, &TFLetterRoll::loadFinished);
        BoxTreeOf(tree)->setCurrentIndex(i);
        ASSERT_TRUE(pumpUntil([&] { return loaded.count() > 0; }, 10000)) << path.join('/').toStdString();
    }
    QList<qint64> ListIds() const
    {
        QList<qint64> ids = list->AllMailIDs();
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    // Opens the chooser as the row menu does, focuses the target in it and presses OK;
    // what message boxes said comes back.
    QStringList AlwaysMove(int focusedMail, const QStringList &target, const QString &shot = {})
    {
        list->SelectMail(focusedMail);
        ModalBoxes boxes;
        OnNextModal([&](QWidget *chooser) {
            QObject *box = chooser->findChild<QWidget *>(QStringLiteral("TFFolderGrove"));
            if (!box || !pumpUntil([&] { return !DumpTree(box).isEmpty(); }, 10000)) {
                ADD_FAILURE() << "the chooser shows no tree";
                chooser->close();
                return;
            }
            if (!shot.isEmpty())
                SaveShot(chooser, shot + "_chooser");
            BoxTreeOf(box)->setCurrentIndex(FindNode(box, target));
            if (!shot.isEmpty())
                progressShot = OnNextModal([name = shot + "_progress"](QWidget *worker) { SaveShot(worker, name); });
            chooser->findChild<QPushButton *>(QStringLiteral("BtnOk"))->click();
            if (chooser->isVisible())
                chooser->close();  // refused: the chooser stays until the user cancels
        });
        Host()->ShowForm(QStringLiteral("GuizeMoveFolder"), ShowFormModal, -1);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        delete progressShot.data();  // the worker may have come and gone before it looked
        return boxes.seen;
    }
};

} // namespace

TEST_F(AlwaysMoveTest, SenderMailLeavesForTheTargetAndTheRuleFilesTheNextOne)
{
    Focus({"POP 邮箱", "收件箱"});
    ASSERT_EQ(ListIds(), (QList<qint64>{101, 102, 109, 110, 111, 112, 118}));
    const int unreadBefore = db->scalar("SELECT count(*) FROM vmaction WHERE \"MPopID\" = 7 AND \"MStatus\" = 0 AND \"MRead\" = 0 "
                                        "AND \"CustFolderID\" = 0 AND \"CustID\" = 0").toInt();

    // POP account A to a folder of IMAP account B.
    EXPECT_TRUE(AlwaysMove(101, {"IMAP 邮箱", "Archive"}, "always_move").isEmpty());
    for (int id : {101, 109, 112})
        EXPECT_EQ(MailRow(*db, id), "0:8:0:1101:0") << id;
    EXPECT_EQ(MailRow(*db, 118), "0:7:0:0:0") << "the boss is only its second sender";
    EXPECT_EQ(Mulid(*db, 101), "8:1101");
    EXPECT_EQ(Mulid(*db, 109), "8:1101");
    EXPECT_EQ(Mulid(*db, 112), "") << "no place, no server move";
    QStringList work = WorkRows(*db);
    work.sort();
    EXPECT_EQ(work, (QStringList{"101:7:1:8:0:-5:1101:0", "109:7:1:8:0:-5:1101:0"}));
    EXPECT_EQ(ListIds(), (QList<qint64>{102, 110, 111, 118}));
    // The tree counts the box again: 101, 109 and 112 were unread.
    EXPECT_TRUE(pumpUntil([&] { return DumpTree(tree).contains(QStringLiteral("  收件箱 | box | 0 | -5 |  | 1 | 1 | (%1)").arg(unreadBefore - 3)); }, 10000))
        << DumpTree(tree).toStdString();

    // The rule, exactly as the tool writes it.
    ASSERT_EQ(db->scalar("SELECT count(*) FROM emailrule"), "1");
    EXPECT_EQ(db->scalar("SELECT concat_ws('|', popid, send, rec, rulename) FROM emailrule"), "7|0|1|发件人中 包含 \"boss@vendor.example\"");
    const QString json = db->scalar("SELECT rulejson FROM emailrule");
    EXPECT_EQ(json, mt::rules::AlwaysMoveRuleJson("boss@vendor.example", "imap@example.com\\Archive", "1101", "8"));
    const QJsonObject o = QJsonDocument::fromJson(json.toUtf8()).object();
    EXPECT_EQ(o.value("movepath").toString(), "imap@example.com\\Archive");
    EXPECT_EQ(db->scalar("SELECT rulememo FROM emailrule"),
              "触发时机: 接收 = 是 发送= 否\r\n执行条件: 满足所有条件\r\n条件(1): 发件人 [包含] = boss@vendor.example\r\n"
              "执行移动邮件 移动到: imap@example.com\\Archive");

    // POP to POP: nothing for a server. Capitals in the stored sender do not matter.
    EXPECT_TRUE(AlwaysMove(102, {"POP 邮箱", "Alpha"}).isEmpty());
    EXPECT_EQ(MailRow(*db, 102), "0:7:0:1001:0");
    EXPECT_EQ(MailRow(*db, 110), "0:7:0:1001:0");
    EXPECT_EQ(WorkRows(*db).size(), 2);
    // Into a box: its code, no folder.
    EXPECT_TRUE(AlwaysMove(111, {"POP 邮箱", "已删除邮件"}).isEmpty());
    EXPECT_EQ(MailRow(*db, 111), "50:7:0:0:0");
    EXPECT_EQ(Mulid(*db, 111), "7:-10");
    EXPECT_EQ(ListIds(), (QList<qint64>{118}));
    EXPECT_EQ(db->scalar("SELECT count(*) FROM emailrule"), "3");

    // The next mail from the boss, stored as the decoder stores it, goes to the folder.
    const QString dir = programDir.path() + "/Storage/7/Mails/1201";
    QDir().mkpath(dir);
    ASSERT_TRUE(writeFile(dir + "/NEXT", "From: Boss <Boss@Vendor.Example>\r\nTo: pop@example.com\r\nSubject: next\r\n"
                                         "Message-ID: <next@vendor.example>\r\n\r\nhello\r\n"));
    StoreMail store;
    Mailrecv rec;
    rec.PopType = "pop";
    rec.MStatus = "0";
    rec.ImapDirID = "-5";
    QString id;
    ASSERT_TRUE(store.UnwrapDec("UID-NEXT", dir + "/NEXT", rec, id, "1201", "7", "NEXT"));
    EXPECT_EQ(MailRow(*db, id.toInt()), "0:8:0:1101:0");
    EXPECT_EQ(Mulid(*db, id.toInt()), "7:1101");
}

TEST_F(AlwaysMoveTest, WithTheSendersMailsInTwoAccountsTheRuleGoesToTheLastListedOnesAccount)
{
    Focus({"POP 邮箱", "收件箱"});
    // Of the boss's mails that have a place, the last in the list's order is kept by the
    // other account.
    QList<qint64> placed;
    for (qint64 id : list->AllMailIDs())
        if (id == 101 || id == 109)
            placed << id;
    ASSERT_EQ(placed.size(), 2);
    db->exec(QStringLiteral("UPDATE mulid SET popid = 8 WHERE \"MailID\" = %1").arg(placed.last()));
    AlwaysMove(int(placed.first()), {"POP 邮箱", "Alpha"});
    EXPECT_EQ(db->column("SELECT popid FROM emailrule"), QStringList{"8"});
}

TEST_F(AlwaysMoveTest, RefusedTargetsChangeNothing)
{
    Focus({"POP 邮箱", "收件箱"});
    const QString before = State(*db);
    // In the chooser: an account node.
    const QStringList said = AlwaysMove(101, {"POP 邮箱"});
    EXPECT_EQ(said, QStringList{"警告|选择了无效的文件夹，请重新选择"});
    EXPECT_EQ(State(*db), before);

    // Nodes that only the main tree has: the top node, a view, a label, the drafts box.
    const std::vector<QStringList> targets = {{"我关注的"}, {"我关注的", "未读邮件"}, {"我关注的", "标签邮件", "重要"}, {"POP 邮箱", "草稿箱"}};
    for (const QStringList &t : targets) {
        SCOPED_TRACE(t.join('/').toStdString());
        const QModelIndex i = FindNode(tree, t);
        ASSERT_TRUE(i.isValid());
        BoxTreeOf(tree)->setCurrentIndex(i);
        const MailTree *node = qobject_cast<IBoxTree *>(tree)->GetNode();
        ASSERT_TRUE(node);
        EXPECT_FALSE(mt::tree::IsRuleTarget(*node));
        ModalBoxes boxes;
        TFGuizeMoveFolderTools worker(*node, QStringLiteral("{}"));
        worker.exec();
        EXPECT_EQ(boxes.seen, QStringList{"警告|选择了无效的文件夹，请重新选择"});
        EXPECT_EQ(State(*db), before);
    }
}

TEST_F(AlwaysMoveTest, MoveDialogClosesOnlyWhenTheTreeMovedTheMails)
{
    Focus({"POP 邮箱", "收件箱"});
    list->SelectMail(102);
    const auto open = [&](const std::function<void(TFMoveMailBox *)> &act) {
        OnNextModal([&](QWidget *w) {
            auto *dlg = static_cast<TFMoveMailBox *>(w);
            QObject *box = dlg->RightPanel()->findChild<QWidget *>(QStringLiteral("TFFolderGrove"));
            ASSERT_TRUE(box);
            ASSERT_TRUE(dlg->LeftPanel()->findChild<QWidget *>(QStringLiteral("TFClientGrove"))) << "the customer tree on the left";
            ASSERT_TRUE(pumpUntil([&] { return !DumpTree(box).isEmpty(); }, 10000));
            act(dlg);
            if (dlg->isVisible())
                dlg->close();
        });
        Host()->ShowForm(QStringLiteral("movemailbox"), ShowFormModal, -1);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    // An account node: refused, the dialog stays.
    open([&](TFMoveMailBox *dlg) {
        QObject *box = dlg->RightPanel()->findChild<QWidget *>(QStringLiteral("TFFolderGrove"));
        BoxTreeOf(box)->setCurrentIndex(FindNode(box, {"POP 邮箱"}));
        ModalBoxes boxes;
        EXPECT_FALSE(dlg->BtnOkClick());
        EXPECT_EQ(boxes.seen, QStringList{"警告|选择了无效的文件夹，请重新选择"});
        EXPECT_TRUE(dlg->isVisible());
        SaveShot(dlg, "move_dialog");
        // A folder: moved, closed.
        BoxTreeOf(box)->setCurrentIndex(FindNode(box, {"POP 邮箱", "Zeta"}));
        ModalBoxes yes(QMessageBox::Ok);
        EXPECT_TRUE(dlg->BtnOkClick());
        EXPECT_FALSE(dlg->isVisible());
    });
    EXPECT_EQ(MailRow(*db, 102), "0:7:0:1005:0");
    EXPECT_FALSE(ListIds().contains(102));

    // Mail listed from the drafts box goes only to the deleted box.
    Focus({"POP 邮箱", "草稿箱"});
    list->SelectMail(104);
    open([&](TFMoveMailBox *dlg) {
        QObject *box = dlg->RightPanel()->findChild<QWidget *>(QStringLiteral("TFFolderGrove"));
        BoxTreeOf(box)->setCurrentIndex(FindNode(box, {"POP 邮箱", "收件箱"}));
        ModalBoxes boxes;
        EXPECT_FALSE(dlg->BtnOkClick());
        EXPECT_EQ(boxes.seen, QStringList{"警告|选择了无效的文件夹，请重新选择"});
        EXPECT_EQ(MailRow(*db, 104), "10:7:0:0:0");
        // Without its folder tree the dialog logs and stays.
        delete box;
        EXPECT_FALSE(dlg->BtnOkClick());
        EXPECT_TRUE(dlg->isVisible());
        EXPECT_TRUE(QString::fromUtf8(readFile(MonthlyLogPath())).contains("TFMoveMailBox.BtnOkClick --"));
    });
}
