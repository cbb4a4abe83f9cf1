// The FolderGrove module's tree forms against the seeded mailbox: what each variant shows,
// the list scope every node hands to the list, the node key and the chooser's JSON, unread
// counts, and the folder commands (local ones in emaildir, IMAP ones handed to reception).
// The list, the reading pane, the workspace and reception are recorders registered here.
#include "Public/core/Globals.h"
#include "Public/reception/ImapUtf7.h"
#include "Public/gui/HostServices.h"
#include "Public/gui/TPlaceholderForm.h"
#include "Public/frame/uHotIntf.h"
#include "Public/core/uQvunit.h"
#include "Public/tree/MailTree.h"
#include "platform/plexor/ModuleLoader.h"
#include "platform/plexor/Plexor.h"
#include "platform/win/IniFile.h"
#include "platform/win/WorkerPool.h"
#include "tests/support/BoxTree.h"
#include "tests/support/MailSeed.h"
#include "tests/support/Modal.h"
#include "tests/support/ModuleHost.h"
#include "tests/support/Paths.h"
#include "tests/support/TestFiles.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QCryptographicHash>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <gtest/gtest.h>
#include <memory>

using namespace mt::test;
using namespace mt::test::seed;

// ---- Recorders standing in for the modules the tree calls ------------------------------------
class RecList : public TPlaceholderForm, public IGetLetterRoll
{
    Q_OBJECT
    Q_INTERFACES(IGetLetterRoll)
public:
    Q_INVOKABLE explicit RecList(QWidget *p = nullptr) : TPlaceholderForm(p) {}
    void GetList(const QString &w, const QString &m) override { record("GetList", {w, m}); }
    void HelmQuery(const QString &t) override { record("HelmQuery", {t}); }
    void SetReceiveData(const QString &) override {}
    int GetSelectCount() override { return 0; }
    void ShowListHeader() override {}
    void ShowListPopMenu() override {}
    void SetListClear() override { record("SetListClear", {}); }
    void SaveListLayout() override {}
    void Deldraft(const QString &) override {}
    void MailPrint() override {}
    void AttaToSend() override {}
};

class RecReceive : public TPlaceholderForm, public IPReceive
{
    Q_OBJECT
    Q_INTERFACES(IPReceive)
public:
    Q_INVOKABLE explicit RecReceive(QWidget *p = nullptr) : TPlaceholderForm(p) {}
    void Stoppop() override {}
    void RecMail(const QString &) override {}
    int GetRecWorkCount() override { return 0; }
    bool GetUserImapFolder(const QString &u, const QString &f, quint8 op, const QString &old) override
    {
        record("GetUserImapFolder", {u, f, QString::number(op), old});
        return true;
    }
};

namespace {

THostServices *Host()
{
    static THostServices *host = [] {
        auto *h = new THostServices();
        SysService()->SetHost(h);
        static TModuleManager modules;
        EXPECT_TRUE(modules.LoadOne(QStringLiteral("FolderGrove.so"), QDir(builtProgramDir()).filePath("FolderGrove.so")));
        modules.NotifyAll(NotifyRegisterForms, h, 0);
        h->RegisterForm("LetterRoll", &RecList::staticMetaObject);
        h->RegisterForm("MailClientRoll", &RecList::staticMetaObject);
        h->RegisterForm("popreceive", &RecReceive::staticMetaObject);
        return h;
    }();
    return host;
}

QObject *Open(const QString &name)
{
    const int i = Host()->GetFormIndex(name);
    delete FCurrFrom[size_t(i)].data();
    QWidget *form = Host()->CreateForm(i, nullptr);
    FCurrFrom[size_t(i)] = form;
    return form;
}

QStringList CallsOf(const QString &name)
{
    const int i = Host()->GetFormIndex(name);
    QObject *o = i < 0 ? nullptr : FCurrFrom[size_t(i)].data();
    return o ? o->property("Calls").toStringList() : QStringList();
}

void ClearCallsOf(const QString &name)
{
    const int i = Host()->GetFormIndex(name);
    if (QObject *o = FCurrFrom[size_t(i)].data())
        QMetaObject::invokeMethod(o, "ClearCalls");
}

bool WaitFor(const std::function<bool()> &cond, int ms = 10000)
{
    return pumpUntil(cond, ms);
}

// Every load and count handed to the pool has run and its result reached the tree (a
// result may start the next step, hence a few rounds).
bool Settled()
{
    for (int round = 0; round < 3; ++round) {
        if (!mt::WorkerPool::instance().waitIdle(nullptr, 30000))
            return false;
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    return true;
}

// Types into the folder dialog and presses OK.
void TypeName(QWidget *dlg, const QString &name)
{
    dlg->findChild<QLineEdit *>("FolderName")->setText(name);
    dlg->findChild<QPushButton *>("OK")->click();
}

QString MessageOf(QWidget *w)
{
    auto *box = qobject_cast<QMessageBox *>(w);
    return box ? box->text() : QStringLiteral("<not a message box: %1>").arg(w->metaObject()->className());
}

struct FolderTreeTest : MailboxTest
{
    std::unique_ptr<QWidget> panel;

    void SetUp() override
    {
        MailboxTest::SetUp();
        if (HasFatalFailure())
            return;
        Host();
        for (const char *n : {"LetterRoll", "MailClientRoll", "popreceive"})
            Open(n);
        isBoxTree_Draft_sent = 0;
        ListIsQuery = false;
        panel = std::make_unique<QWidget>();
        panel->resize(300, 700);
        panel->show();
    }
    void TearDown() override
    {
        panel.reset();
        FreeLiveForms();
        MailboxTest::TearDown();
    }

    QObject *Embed(const char *name, const char *tag)
    {
        QObject *form = Host()->EmbedForm(name, panel.get(), tag);
        EXPECT_TRUE(form);
        return form;
    }
    static MailTree *Focus(QObject *form, const QStringList &path)
    {
        const QModelIndex i = FindNode(form, path);
        EXPECT_TRUE(i.isValid()) << path.join("/").toStdString();
        BoxTreeOf(form)->setCurrentIndex(i);
        return qobject_cast<IBoxTree *>(form)->GetNode();
    }
    // The WHERE text of the list's last GetList call, or "<none>".
    static QString LastWhere(const QString &list = "LetterRoll")
    {
        const QStringList calls = CallsOf(list);
        for (auto it = calls.rbegin(); it != calls.rend(); ++it)
            if (it->startsWith("GetList("))
                return it->mid(8, it->size() - 8 - QString(",List)").size());
        return QStringLiteral("<none>");
    }
};

const QString kPop = QStringLiteral("POP 邮箱"), kImap = QStringLiteral("IMAP 邮箱"), kTop = QStringLiteral("我关注的");

QString MainTreeExpected(bool chooser)
{
    const auto c = [chooser](const char *count) { return chooser ? QString() : QString::fromUtf8(count); };
    QStringList l;
    if (!chooser)
        l << "我关注的 | top | -1 | 0 |  | 0 | 0 |  | "
          << "  未读邮件 | view | 100 | 0 |  | 8 | 1 | (15) | "
          << "  追踪邮件 | view | 101 | 0 |  | 9 | 1 |  | "
          << "  星标邮件 | view | 110 | 0 |  | 10 | 1 | (1) | "
          << "  标签邮件 | view | 120 | 0 |  | 11 | 1 | (2) | "
          << "    重要 | label | 10 | 0 |  | 18 | 1 | (1) | "
          << "    待办 | label | 20 | 0 |  | 18 | 1 |  | "
          << "    财务 | label | 100 | 0 |  | 18 | 1 | (1) | "
          << "    个人 | label | 120 | 0 |  | 18 | 1 |  | "
          << "  跟进邮件 | view | 130 | 0 |  | 12 | 1 | (1) | ";
    l << "POP 邮箱 | account | -1 | 0 |  | 20 | 0 |  | "
      << "  收件箱 | box | 0 | -5 |  | 1 | 1 | " + c("(5)") + " | "
      << "    客户甲 | folder | 2 | 1006 | -5 | 0 | 1 | " + c("(1)") + " | ";
    if (!chooser)
        l << "  草稿箱 | box | 10 | -6 |  | 2 | 1 | (1) | ";
    l << "  已发送邮件 | box | 20 | -7 |  | 3 | 1 |  | "
      << "    已归档发送 | folder | 2 | 1007 | -7 | 0 | 1 |  | ";
    if (!chooser)
        l << "  群发邮件 | box | 30 | -8 |  | 5 | 1 |  | ";
    l << "  垃圾邮件 | box | 40 | -9 |  | 6 | 1 | " + c("(1)") + " | "
      << "  已删除邮件 | box | 50 | -10 |  | 7 | 1 | " + c("(2)") + " | "
      // ASCII before Chinese, Chinese by pinyin; the grandchild made before its parent is there.
      << "  Alpha | folder | 2 | 1001 | 0 | 0 | 1 |  | "
      << "  Zeta | folder | 2 | 1005 | 0 | 0 | 1 |  | "
      << "  阿里 | folder | 2 | 1004 | 0 | 0 | 1 |  | "
      << "  工作 | folder | 2 | 1002 | 0 | 0 | 1 | " + c("(1)") + " | "
      << "    报告 | folder | 2 | 1003 | 1002 | 0 | 1 |  | "
      << "    归档 | folder | 2 | 950 | 1002 | 0 | 1 |  | "
      << "      二零二五 | folder | 2 | 960 | 950 | 0 | 1 | " + c("(1)") + " | "
      << "IMAP 邮箱 | account | -1 | 0 |  | 0 | 0 |  | "
      << "  收件箱 | box | 0 | -5 |  | 1 | 1 | " + c("(1)") + " | INBOX-5";
    if (!chooser)
        l << "  草稿箱 | box | 10 | -6 |  | 2 | 1 |  | ";
    l << "  已发送邮件 | box | 20 | -7 |  | 3 | 1 |  | ";
    if (!chooser)
        l << "  群发邮件 | box | 30 | -8 |  | 5 | 1 |  | ";
    l << "  垃圾邮件 | box | 40 | -9 |  | 6 | 1 |  | "
      << "  已删除邮件 | box | 50 | -10 |  | 7 | 1 |  | "
      << "  Archive | folder | 2 | 1101 | 0 | 4 | 1 |  | Archive1101"
      << "    客户资料 | folder | 2 | 1102 | 1101 | 4 | 1 | " + c("(1)") + " | "
             + TclImapUtf7Encoder::Encode("Archive/客户资料") + "1102"
      << "  Projects | folder | 2 | 1103 | 0 | 4 | 1 |  | Projects1103"
      << "    R&D | folder | 2 | 1104 | 1103 | 4 | 1 |  | Projects/R&-D1104";
    return l.join('\n');
}

const char *kCustomerExpected = "联系人 | contacts | -2 | -1 | 0 | 0 | 0 |  | \n"
                                "  李四 | contact | -2 | 3002 | 0 | 17 | 1 | (1) | \n"
                                "  张三 | contact | -2 | 3001 | 0 | 17 | 1 | (1) | \n"
                                "客户箱 | custbox | -3 | -2 | 0 | 0 | 0 |  | \n"
                                "  合同 | custfolder | -3 | 3101 | -2 | 0 | 1 | (1) | \n"
                                "    2026 | custfolder | -3 | 3102 | 3101 | 0 | 1 |  | ";

} // namespace

TEST_F(FolderTreeTest, EachVariantShowsTheSeededNodesWithSettledCounts)
{
    QObject *main = Embed("FolderGrove", "");
    ASSERT_TRUE(WaitFor([&] { return DumpTree(main) == MainTreeExpected(false); })) << DumpTree(main).toStdString();

    // The chooser: no top node, no drafts or group-mail boxes, never a count.
    QObject *chooser = Embed("FolderGroveMoveBox", "20");
    ASSERT_TRUE(WaitFor([&] { return TreeLoaded(chooser); }));
    ASSERT_TRUE(Settled());
    EXPECT_EQ(DumpTree(chooser), MainTreeExpected(true));

    QObject *cust = Embed("MailBoxClientGrove", "1");
    EXPECT_TRUE(DumpTree(cust).isEmpty()) << "empty until a customer is named";
    qobject_cast<IBoxTree *>(cust)->GetClientGrove("500");
    ASSERT_TRUE(WaitFor([&] { return DumpTree(cust) == QString::fromUtf8(kCustomerExpected); })) << DumpTree(cust).toStdString();
    EXPECT_EQ(CurrCustCount.load(), 2);
    // A customer id that is no number shows nothing and runs no SQL with it.
    qobject_cast<IBoxTree *>(cust)->GetClientGrove("500 OR 1=1");
    ASSERT_TRUE(WaitFor([&] { return !cust->property("LoadTreeOK").toBool(); }));
    EXPECT_EQ(DumpTree(cust), "");

    // The contact list dialog's tree: the customer handed over, without counts.
    ClientGroveTag10CustId = "500";
    QObject *ex = Host()->ShowForm("MailBoxClientGroveEx", ShowFormWindow);
    ASSERT_TRUE(ex);
    ASSERT_TRUE(WaitFor([&] { return TreeLoaded(ex); }));
    EXPECT_TRUE(ClientGroveTag10CustId.isEmpty());
    EXPECT_EQ(DumpTree(ex), QString::fromUtf8(kCustomerExpected).remove("(1)"));

    // Labels edited elsewhere: only the label nodes are read again.
    db->exec("INSERT INTO emaillabel (\"LID\",\"LabName\",\"SortID\") VALUES (140, '新标签', 0)");
    qobject_cast<IBoxTree *>(main)->GetLabUpdate();
    ASSERT_TRUE(WaitFor([&] { return FindNode(main, {kTop, "标签邮件", "新标签"}).isValid(); }));
    EXPECT_EQ(FindNode(main, {kTop, "标签邮件", "新标签"}).row(), 0);

    // No usable account: an empty main tree, without the top node.
    db->exec("UPDATE emailuser SET \"IsUse\" = 2");
    qobject_cast<IBoxTree *>(main)->GetList();
    ASSERT_TRUE(WaitFor([&] { return !main->property("LoadTreeOK").toBool(); }));
    EXPECT_EQ(DumpTree(main), "");
}

TEST_F(FolderTreeTest, EveryNodeScopesTheListToExactlyItsMail)
{
    QObject *main = Embed("FolderGrove", "");
    ASSERT_TRUE(WaitFor([&] { return TreeLoaded(main); }));
    struct Case
    {
        QStringList path;
        std::set<int> ids;
    } cases[] = {
        {{kTop}, {}}, // no scope: the list is only cleared
        {{kTop, "未读邮件"}, {101, 103, 104, 106, 109, 110, 112, 113, 114, 115, 117, 118, 122, 123, 127}},
        {{kTop, "追踪邮件"}, {105}},
        {{kTop, "星标邮件"}, {109}},
        {{kTop, "标签邮件"}, {110, 111, 118}},
        {{kTop, "标签邮件", "重要"}, {110}}, // 126 belongs to an account not in use
        {{kTop, "标签邮件", "待办"}, {111}},
        {{kTop, "标签邮件", "财务"}, {118}},
        {{kTop, "标签邮件", "个人"}, {}}, // its only mail is deleted
        {{kTop, "跟进邮件"}, {112}},
        {{kPop, "收件箱"}, {101, 102, 109, 110, 111, 112, 118}},
        {{kPop, "草稿箱"}, {104}},
        {{kPop, "已发送邮件"}, {105}},
        {{kPop, "群发邮件"}, {120}},
        {{kPop, "垃圾邮件"}, {106}},
        {{kPop, "已删除邮件"}, {107, 116, 119}}, // deleted mail filed to a customer too
        {{kPop, "收件箱", "客户甲"}, {103}},
        {{kPop, "工作"}, {113}},
        {{kPop, "工作", "归档", "二零二五"}, {114}},
        {{kPop, "已发送邮件", "已归档发送"}, {121}},
        {{kImap, "收件箱"}, {122}},
        {{kImap, "Archive", "客户资料"}, {123}},
        {{kImap, "Projects", "R&D"}, {125}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.join("/").toStdString());
        // The view makes its first node current by itself once it gets the focus (late on a
        // loaded machine): cleared first, choosing a node is a change, as a click is.
        BoxTreeOf(main)->selectionModel()->clearCurrentIndex();
        ClearCallsOf("LetterRoll");
        Focus(main, c.path);
        const QStringList calls = CallsOf("LetterRoll");
        ASSERT_FALSE(calls.isEmpty());
        EXPECT_EQ(calls.first(), "SetListClear()");
        if (c.path.size() == 1) {
            EXPECT_EQ(calls.size(), 1);
            continue;
        }
        const QString where = LastWhere();
        EXPECT_EQ(ListIds(*db, where), c.ids) << where.toStdString();
    }

    // The account node only sets the scope of the next search: all of its mail that is
    // neither purged nor filed to a customer.
    Focus(main, {kPop});
    const QString scope = LastWhere();
    EXPECT_TRUE(scope.startsWith("/*QUERY*/")) << scope.toStdString();
    EXPECT_EQ(ListIds(*db, scope), (std::set<int>{101, 102, 103, 104, 105, 106, 107, 109, 110, 111, 112, 113, 114, 118,
                                                  119, 120, 121}));
    EXPECT_EQ(CurrMailBoxPoPID.load(), PopAccount);

    // Drafts, sent and group-mail boxes, and folders below them, switch the list's column to
    // recipients; a label whose id is a box code does not.
    const struct { QStringList path; int draftSent; } boxes[] = {
        {{kPop, "已发送邮件", "已归档发送"}, 1}, {{kPop, "草稿箱"}, 1}, {{kPop, "群发邮件"}, 1}, {{kTop, "标签邮件", "重要"}, 0},
        {{kTop, "标签邮件", "待办"}, 0}, {{kPop, "收件箱"}, 0}};
    for (const auto &b : boxes) {
        Focus(main, b.path);
        EXPECT_EQ(isBoxTree_Draft_sent.load(), b.draftSent) << b.path.join("/").toStdString();
    }

    // After a search, a click on the focused node shows its mail again.
    Focus(main, {kPop, "工作"});
    ClearCallsOf("LetterRoll");
    ListIsQuery = true;
    QTreeView *view = BoxTreeOf(main);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(view->currentIndex()).center());
    EXPECT_FALSE(ListIsQuery.load());
    EXPECT_EQ(ListIds(*db, LastWhere()), std::set<int>{113});

    // A choice made while the tree is loading does nothing.
    qobject_cast<IBoxTree *>(main)->GetList();
    ClearCallsOf("LetterRoll");
    view->setCurrentIndex(FindNode(main, {kPop, "收件箱"}));
    EXPECT_TRUE(CallsOf("LetterRoll").isEmpty());
    ASSERT_TRUE(WaitFor([&] { return TreeLoaded(main); }));

    // The customer tree hands its scopes to the customer view's list.
    QObject *cust = Embed("MailBoxClientGrove", "1");
    qobject_cast<IBoxTree *>(cust)->GetClientGrove("500");
    ASSERT_TRUE(WaitFor([&] { return TreeLoaded(cust); }));
    const struct { QStringList path; std::set<int> ids; } custCases[] = {
        {{"联系人"}, {115, 117, 127}},
        {{"联系人", "张三"}, {115}},
        {{"联系人", "李四"}, {127}},
        {{"客户箱", "合同"}, {117}},
        {{"客户箱", "合同", "2026"}, {}},
    };
    for (const auto &c : custCases) {
        SCOPED_TRACE(c.path.join("/").toStdString());
        ClearCallsOf("MailClientRoll");
        Focus(cust, c.path);
        EXPECT_EQ(ListIds(*db, LastWhere("MailClientRoll")), c.ids);
    }
    ClearCallsOf("MailClientRoll");
    Focus(cust, {"客户箱"});
    EXPECT_EQ(CallsOf("MailClientRoll"), QStringList{"SetListClear()"});
}

TEST_F(FolderTreeTest, ChoiceIsRememberedByNodeKeyAndTheChooserGivesItsPath)
{
    QObject *main = Embed("FolderGrove", "");
    ASSERT_TRUE(WaitFor([&] { return TreeLoaded(main); }));
    Focus(main, {kPop, "收件箱"});
    const QString ini = programDir.path() + "/Option/SetNode.ini";
    // POPID, BoxType, BoxID, image, FolderID, then three empty fields.
    const QByteArray expectedKey = QCryptographicHash::hash("7" "1" "0" "1" "-5", QCryptographicHash::Md5).toHex();
    EXPECT_EQ(ReadIniFile(ini, "Node", "SELECT"), QString::fromLatin1(expectedKey));
    Focus(main, {kTop, "标签邮件", "重要"});
    EXPECT_NE(ReadIniFile(ini, "Node", "SELECT"), QString::fromLatin1(expectedKey));

    QObject *chooser = Embed("FolderGroveMoveBox", "20");
    ASSERT_TRUE(WaitFor([&] { return TreeLoaded(chooser); }));
    QString json;
    qobject_cast<IBoxTree *>(chooser)->GetSelectFolder(json);
    EXPECT_EQ(json, "");
    ClearCallsOf("LetterRoll");
    const int draftSent = isBoxTree_Draft_sent;
    Focus(chooser, {kPop, "工作", "归档", "二零二五"});
    qobject_cast<IBoxTree *>(chooser)->GetSelectFolder(json);
    for (QChar ch : json)
        EXPECT_LT(ch.unicode(), 0x80) << "non-ASCII written as \\u escapes";
    EXPECT_TRUE(json.contains('\n'));
    const QJsonObject o = QJsonDocument::fromJson(json.toUtf8()).object();
    EXPECT_EQ(o.value("popid").toString(), "7");
    EXPECT_EQ(o.value("folderid").toString(), "960");
    EXPECT_EQ(o.value("text").toString(), "pop@example.com\\工作\\归档\\二零二五");
    EXPECT_LT(json.indexOf("\"popid\""), json.indexOf("\"folderid\""));
    EXPECT_LT(json.indexOf("\"folderid\""), json.indexOf("\"text\""));
    EXPECT_TRUE(CallsOf("LetterRoll").isEmpty()) << "the chooser loads no list";
    EXPECT_EQ(isBoxTree_Draft_sent.load(), draftSent);
    Focus(chooser, {kImap, "收件箱"});
    qobject_cast<IBoxTree *>(chooser)->GetSelectFolder(json);
    EXPECT_EQ(QJsonDocument::fromJson(json.toUtf8()).object().value("text").toString(), "imap@example.com\\收件箱");

    // Rule targets: a box or folder that mail can be filed into; an account node or a view
    // is refused with a warning.
    auto *tree = qobject_cast<IBoxTree *>(main);
    MailTree *node = nullptr;
    Focus(main, {kPop, "垃圾邮件"});
    EXPECT_TRUE(tree->GetGuizeMovFolder(node));
    ASSERT_TRUE(node);
    EXPECT_EQ(node->BoxID, "40");
    for (const QStringList &refused : {QStringList{kPop}, QStringList{kTop, "标签邮件"}}) {
        Focus(main, refused);
        QString warning;
        OnNextModal([&](QWidget *w) { warning = MessageOf(w); static_cast<QDialog *>(w)->reject(); });
        EXPECT_FALSE(tree->GetGuizeMovFolder(node));
        EXPECT_EQ(warning, "选择了无效的文件夹，请重新选择");
    }
}

TEST_F(FolderTreeTest, CountsFollowReadStateAndARecountOfTheFocusedLabel)
{
    QObject *main = Embed("FolderGrove", "");
    auto *tree = qobject_cast<IBoxTree *>(main);
    ASSERT_TRUE(WaitFor([&] { return DumpTree(main) == MainTreeExpected(false); }));
    auto line = [&](const QString &start) {
        for (const QString &l : DumpTree(main).split('\n'))
            if (l.trimmed().startsWith(start))
                return l.trimmed();
        return QString();
    };
    QString all;
    tree->GetAllReadCount(all);
    EXPECT_EQ(all, "(15)");

    // Label 10's only unread mail and an inbox mail are read elsewhere; a recount of the
    // focused label touches the label, the unread view and the labelled view only.
    db->exec("UPDATE maction0 SET \"MRead\" = 1 WHERE \"MailID\" IN (110)");
    db->exec("UPDATE maction1 SET \"MRead\" = 1 WHERE \"MailID\" IN (101)");
    Focus(main, {kTop, "标签邮件", "重要"});
    tree->GetTreeCount(1);
    ASSERT_TRUE(WaitFor([&] { return line("未读邮件").contains("(13)"); }));
    EXPECT_EQ(line("重要"), "重要 | label | 10 | 0 |  | 18 | 1 |  |") << "a count of 0 clears the text";
    EXPECT_TRUE(line("标签邮件 |").contains("(1)"));
    ASSERT_TRUE(Settled());
    EXPECT_TRUE(line("收件箱 | box | 0 | -5").contains("(5)")) << "not recounted yet";

    // A reload while counts are on their way: the old counts land nowhere. The focused
    // label stays focused and its list is read again (closing the account settings reloads).
    ClearCallsOf("LetterRoll");
    tree->GetTreeCount(0);
    tree->GetList();
    EXPECT_TRUE(CallsOf("LetterRoll").isEmpty()) << "the list stays while the tree reloads";
    ASSERT_TRUE(WaitFor([&] { return line("收件箱 | box | 0 | -5").contains("(3)"); })) << DumpTree(main).toStdString();
    EXPECT_TRUE(line("未读邮件").contains("(13)"));
    ASSERT_TRUE(tree->GetNode());
    EXPECT_EQ(tree->GetNode()->SName, "重要");
    EXPECT_EQ(ListIds(*db, LastWhere()), std::set<int>{110});

    // A focused node that is gone after the reload takes its list with it.
    db->exec("DELETE FROM emaillabel WHERE \"LID\" = 10");
    ClearCallsOf("LetterRoll");
    tree->GetList();
    ASSERT_TRUE(WaitFor([&] { return !CallsOf("LetterRoll").isEmpty(); })) << DumpTree(main).toStdString();
    EXPECT_EQ(CallsOf("LetterRoll"), QStringList{"SetListClear()"});
    EXPECT_EQ(tree->GetNode(), nullptr);

    // The customer tree counts by contact and customer folder.
    QObject *cust = Embed("MailBoxClientGrove", "1");
    qobject_cast<IBoxTree *>(cust)->GetClientGrove("500");
    ASSERT_TRUE(WaitFor([&] { return DumpTree(cust) == QString::fromUtf8(kCustomerExpected); }));
    QString none = "unchanged";
    qobject_cast<IBoxTree *>(cust)->GetAllReadCount(none);
    EXPECT_EQ(none, "unchanged");
    db->exec("UPDATE maction7 SET \"MRead\" = 1 WHERE \"MailID\" = 117");
    qobject_cast<IBoxTree *>(cust)->GetTreeCount(0);
    ASSERT_TRUE(WaitFor([&] { return DumpTree(cust).contains("合同 | custfolder | -3 | 3101 | -2 | 0 | 1 |  |"); }));
}

TEST_F(FolderTreeTest, LocalFolderCommandsChangeEmaildirAndTheTree)
{
    QObject *main = Embed("FolderGrove", "");
    ASSERT_TRUE(WaitFor([&] { return TreeLoaded(main); }));

    // The dialog refuses empty names and the listed characters, naming the first of the
    // list that the name holds ("/" before ":"), and stays open.
    Focus(main, {kPop});
    QStringList said;
    const QStringList typed{"", "   ", "a:b/c", "x|y"};
    std::function<void(int)> next = [&](int i) {
        OnNextModal([&, i](QWidget *dlg) {
            if (i == typed.size()) {
                static_cast<QDialog *>(dlg)->reject();
                return;
            }
            OnNextModal([&, i, dlg](QWidget *box) {
                said << MessageOf(box);
                static_cast<QDialog *>(box)->accept();
                next(i + 1);
                Q_UNUSED(dlg);
            });
            TypeName(dlg, typed[i]);
        });
    };
    next(0);
    QMetaObject::invokeMethod(main, "FolderCommand", Q_ARG(int, 1));
    EXPECT_EQ(said, (QStringList{"名称内容不能为空", "名称内容不能为空", "有非法字符 - /", "有非法字符 - |"}));
    EXPECT_EQ(db->scalar("SELECT count(*) FROM emaildir"), "19");

    // Create under the account: ParentID 0, the name trimmed, the id from the shared sequence.
    OnNextModal([](QWidget *dlg) {
        dlg->grab().save(QDir::temp().filePath("foldergrove_dialog.png")); // looked at by eye once
        TypeName(dlg, "  新目录 ");
    });
    QMetaObject::invokeMethod(main, "FolderCommand", Q_ARG(int, 1));
    EXPECT_EQ(db->scalar("SELECT concat_ws(',', \"DirID\", \"ParentID\", \"DirName\", popid, typeid, \"Status\") FROM emaildir "
                         "WHERE \"DirName\" LIKE '%新目录%'"),
              "5001,0,新目录,7,1,0");
    EXPECT_TRUE(FindNode(main, {kPop, "新目录"}).isValid());

    OnNextModal([](QWidget *dlg) { TypeName(dlg, "改名后"); });
    Focus(main, {kPop, "新目录"});
    QMetaObject::invokeMethod(main, "FolderCommand", Q_ARG(int, 2));
    EXPECT_EQ(db->scalar("SELECT \"DirName\" FROM emaildir WHERE \"DirID\" = 5001"), "改名后");
    EXPECT_TRUE(FindNode(main, {kPop, "改名后"}).isValid());

    // Delete: refused with subfolders, refused with mail (judged by the database, whatever
    // the list shows), cancelled on "Cancel", done otherwise.
    const struct { QStringList path; bool confirm; QString warning; bool gone; } deletes[] = {
        {{kPop, "工作", "归档"}, true, "请先删除子目录", false},
        {{kPop, "收件箱", "客户甲"}, true, "请在删除文件夹前先删除此文件夹中的所有邮件", false},
        {{kPop, "改名后"}, false, "", false},
        {{kPop, "改名后"}, true, "", true},
    };
    for (const auto &d : deletes) {
        SCOPED_TRACE(d.path.join("/").toStdString());
        Focus(main, d.path);
        const QString id = qobject_cast<IBoxTree *>(main)->GetNode()->FolderID;
        QString question, warning;
        OnNextModal([&](QWidget *box) {
            question = MessageOf(box);
            if (!d.warning.isEmpty())
                OnNextModal([&](QWidget *w) { warning = MessageOf(w); static_cast<QDialog *>(w)->accept(); });
            static_cast<QMessageBox *>(box)->button(d.confirm ? QMessageBox::Ok : QMessageBox::Cancel)->click();
        });
        QMetaObject::invokeMethod(main, "FolderCommand", Q_ARG(int, 3));
        EXPECT_EQ(question, "是否删除文件夹【" + d.path.last() + "】？");
        EXPECT_EQ(warning, d.warning);
        EXPECT_EQ(db->scalar("SELECT count(*) FROM emaildir WHERE \"DirID\" = " + id), d.gone ? "0" : "1");
        EXPECT_EQ(FindNode(main, d.path).isValid(), !d.gone);
    }
    // A new folder hangs under the account after a reload too.
    OnNextModal([](QWidget *dlg) { TypeName(dlg, "再建"); });
    Focus(main, {kPop});
    QMetaObject::invokeMethod(main, "FolderCommand", Q_ARG(int, 1));
    qobject_cast<IBoxTree *>(main)->GetList();
    ASSERT_TRUE(WaitFor([&] { return TreeLoaded(main) && FindNode(main, {kPop, "再建"}).isValid(); }));
    EXPECT_TRUE(CallsOf("popreceive").isEmpty());

    // Customer folders: popid 0, typeid 0, the customer's id; subfolders block a delete.
    QObject *cust = Embed("MailBoxClientGrove", "1");
    qobject_cast<IBoxTree *>(cust)->GetClientGrove("500");
    ASSERT_TRUE(WaitFor([&] { return TreeLoaded(cust); }));
    Focus(cust, {"客户箱", "合同", "2026"});
    OnNextModal([](QWidget *dlg) { TypeName(dlg, "报价"); });
    QMetaObject::invokeMethod(cust, "FolderCommand", Q_ARG(int, 1));
    EXPECT_EQ(db->scalar("SELECT concat_ws(',', \"ParentID\", popid, typeid, \"CustID\") FROM emaildir WHERE \"DirName\" = '报价'"),
              "3102,0,0,500");
    ASSERT_TRUE(FindNode(cust, {"客户箱", "合同", "2026", "报价"}).isValid());
    QString warning;
    Focus(cust, {"客户箱", "合同", "2026"});
    OnNextModal([&](QWidget *box) {
        OnNextModal([&](QWidget *w) { warning = MessageOf(w); static_cast<QDialog *>(w)->accept(); });
        static_cast<QMessageBox *>(box)->button(QMessageBox::Ok)->click();
    });
    QMetaObject::invokeMethod(cust, "FolderCommand", Q_ARG(int, 3));
    EXPECT_EQ(warning, "请先删除子目录");
    EXPECT_EQ(db->scalar("SELECT count(*) FROM emaildir WHERE \"DirID\" = 3102"), "1");
}

TEST_F(FolderTreeTest, ImapFolderCommandsGoToReceptionWithDecodedPaths)
{
    QObject *main = Embed("FolderGrove", "");
    ASSERT_TRUE(WaitFor([&] { return TreeLoaded(main); }));
    const QString before = db->scalar("SELECT string_agg(concat_ws(',', \"DirID\", \"DirName\"), ';' ORDER BY \"DirID\") FROM emaildir");
    auto run = [&](const QStringList &path, int tag, const QString &name) {
        Focus(main, path);
        if (tag == 3)
            OnNextModal([](QWidget *box) { static_cast<QMessageBox *>(box)->button(QMessageBox::Ok)->click(); });
        else
            OnNextModal([name](QWidget *dlg) { TypeName(dlg, name); });
        ClearCallsOf("popreceive");
        QMetaObject::invokeMethod(main, "FolderCommand", Q_ARG(int, tag));
        return CallsOf("popreceive");
    };
    EXPECT_EQ(run({kImap, "收件箱"}, 1, "新建"), QStringList{"GetUserImapFolder(8,INBOX/新建,1,)"});
    EXPECT_EQ(run({kImap}, 1, "顶层"), QStringList{"GetUserImapFolder(8,顶层,1,)"});
    // The parent's server name is decoded alone: the typed "&" stays an "&".
    EXPECT_EQ(run({kImap, "Archive", "客户资料"}, 1, "R&D 报告"), QStringList{"GetUserImapFolder(8,Archive/客户资料/R&D 报告,1,)"});
    EXPECT_EQ(run({kImap, "Projects", "R&D"}, 2, "研发&测试"),
              QStringList{"GetUserImapFolder(8,Projects/研发&测试,2,Projects/R&D)"});
    // Deleted on the server even with subfolders; never while it holds mail.
    EXPECT_EQ(run({kImap, "Projects"}, 3, ""), QStringList{"GetUserImapFolder(8,Projects,0,)"});
    QString warning;
    Focus(main, {kImap, "Archive", "客户资料"});
    OnNextModal([&](QWidget *box) {
        OnNextModal([&](QWidget *w) { warning = MessageOf(w); static_cast<QDialog *>(w)->accept(); });
        static_cast<QMessageBox *>(box)->button(QMessageBox::Ok)->click();
    });
    ClearCallsOf("popreceive");
    QMetaObject::invokeMethod(main, "FolderCommand", Q_ARG(int, 3));
    EXPECT_EQ(warning, "请在删除文件夹前先删除此文件夹中的所有邮件");
    EXPECT_TRUE(CallsOf("popreceive").isEmpty());
    EXPECT_EQ(db->scalar("SELECT string_agg(concat_ws(',', \"DirID\", \"DirName\"), ';' ORDER BY \"DirID\") FROM emaildir"), before)
        << "IMAP folders change only when reception mirrors them back";

    // The mirror changed: only that account is rebuilt and the focus stays on its folder.
    Focus(main, {kImap, "Archive", "客户资料"});
    qobject_cast<IBoxTree *>(main)->GetChkImapFolder("7"); // no mirror rows: nothing happens
    db->exec("INSERT INTO emaildir (\"DirID\",\"ParentID\",\"DirName\",popid,typeid) VALUES (1105, 0, 'Neu', 8, 1);"
             "INSERT INTO emaildirimap (dirpopid, sdirname, sdirver, dirid) VALUES (8, 'Neu', 17, 1105)");
    ClearCallsOf("LetterRoll");
    qobject_cast<IBoxTree *>(main)->GetChkImapFolder("8");
    ASSERT_TRUE(WaitFor([&] { return FindNode(main, {kImap, "Neu"}).isValid(); }));
    EXPECT_EQ(qobject_cast<IBoxTree *>(main)->GetNode()->FolderID, "1102");
    EXPECT_TRUE(CallsOf("LetterRoll").isEmpty());
}

TEST_F(FolderTreeTest, TreeDockedBesideTheListLooksRight)
{
    QSplitter split;
    split.resize(900, 640);
    auto *treePanel = new QWidget(&split);
    auto *listPanel = new QLabel("LetterRoll", &split);
    listPanel->setAlignment(Qt::AlignCenter);
    split.setSizes({260, 640});
    split.show();
    QObject *main = Host()->EmbedForm("FolderGrove", treePanel, "");
    ASSERT_TRUE(WaitFor([&] { return DumpTree(main) == MainTreeExpected(false); }));
    Focus(main, {kPop, "收件箱"});
    QTest::qWait(100);
    const QString shot = QDir::temp().filePath("foldergrove_tree.png");
    EXPECT_TRUE(split.grab().save(shot));
}

#include "gui_folder_tree.moc"
