// The stand-alone reading window: prior and next over the list with marking read, one
// window per mail, and message files opened from attachments.
#include "Public/reading/ReadingWindow.h"
#include "tests/reading/ReadingGui.h"
#include "tests/support/TimeScale.h"

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QListWidget>
#include <QToolBar>
#include <gtest/gtest.h>

using namespace mt::reading;
using namespace mt::test::reading;

namespace {

// Fixture for reading windows opened by each test; MailPageIndex is reset so a test that switches
// to the customer view leaves no trace.
class ReadingWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        GuiHost();
        m_env = std::make_unique<Env>();
        MailPageIndex = 0;
    }
    void TearDown() override
    {
        // Every reading window goes before the test's files do, also a message-file window
        // whose page still loads (deleting its owner only queued its deletion), and so does
        // what their pages left for deferred deletion.
        QList<QPointer<QWidget>> windows;
        for (QWidget *w : readingWindows())
            windows << w;
        for (const QPointer<QWidget> &w : std::as_const(windows))
            delete w.data();
        // Runs the queued deleteLater requests now, so pages still loading are gone before the
        // environment is reset.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(readingWindows().isEmpty());
        CloseComposeWindows();
        m_env.reset();
    }
    // Finds top-level widgets named TFGlanceEx; message-file windows match too, which the eml test
    // relies on.
    static QList<QWidget *> readingWindows()
    {
        QList<QWidget *> out;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("TFGlanceEx"))
                out << w;
        return out;
    }
    qint64 mail(const QString &subject, const QByteArray &attachments = {})
    {
        MailParts p{QStringLiteral("<h1>%1</h1><img src=\"cid:img1@x\">").arg(subject), {}, attachments};
        p.subject = subject;
        p.unusedInline = false;
        return storeMail(*m_env, composeMail(p));
    }
    // Reads MRead as text from the table picked by the id's last digit, so an id of 123 reads
    // maction3; checks compare against "0" and "1".
    QString mread(qint64 id)
    {
        return m_env->db().scalar(QStringLiteral("SELECT \"MRead\" FROM maction%1 WHERE \"MailID\" = %2").arg(id % 10).arg(id));
    }

    std::unique_ptr<Env> m_env;
};

QString shown(QWidget *w) { return w->property("dispMailId").toString(); }

// If the call by name fails, moved stays false, so a missing method looks the same as "did not
// move".
bool invoke(QWidget *w, const char *method)
{
    bool moved = false;
    QMetaObject::invokeMethod(w, method, Q_RETURN_ARG(bool, moved));
    return moved;
}

} // namespace

TEST_F(ReadingWindowTest, PriorAndNextWalkTheListMarkingReadAndRecounting)
{
    const qint64 a = mail(QStringLiteral("甲")), b = mail(QStringLiteral("乙")), c = mail(QStringLiteral("丙"));
    m_env->db().exec(QStringLiteral("UPDATE maction%1 SET \"MRead\" = 1 WHERE \"MailID\" = %2").arg(a % 10).arg(a));
    // The HasRead flags 1, 0, 0 mirror the MRead update made for a.
    ListStandIn list({a, b, c}, {1, 0, 0});
    QWidget *tree = OpenForm(QStringLiteral("FolderGrove"));
    QWidget *w = OpenReadingWindow(a, list.row(0));
    ASSERT_TRUE(w);
    EXPECT_EQ(shown(w), QString::number(a));

    // On the first mail there is no prior one; the group row before it does not count.
    EXPECT_FALSE(invoke(w, "ShowPrior"));
    EXPECT_EQ(shown(w), QString::number(a));

    QMetaObject::invokeMethod(tree, "ClearCalls");
    // Stepping onto an unread mail marks its row and database record read and asks the folder tree
    // for one recount; c stays unread until it is shown.
    EXPECT_TRUE(invoke(w, "ShowNext"));
    EXPECT_EQ(shown(w), QString::number(b));
    EXPECT_EQ(list.row(1).data(HasReadRole).toInt(), 1);
    EXPECT_EQ(mread(b), "1");
    EXPECT_EQ(mread(c), "0");
    EXPECT_EQ(tree->property("Calls").toStringList(), QStringList({"GetTreeCount(1)"}));
    EXPECT_EQ(w->findChild<QLabel *>(QStringLiteral("Subject"))->text(), QStringLiteral("乙"));

    EXPECT_TRUE(invoke(w, "ShowNext"));
    EXPECT_EQ(shown(w), QString::number(c));
    EXPECT_EQ(mread(c), "1");
    // At the last row ShowNext returns false and the window stays on c.
    EXPECT_FALSE(invoke(w, "ShowNext"));
    EXPECT_EQ(shown(w), QString::number(c));

    // Back to a mail already read: shown, no second recount.
    QMetaObject::invokeMethod(tree, "ClearCalls");
    EXPECT_TRUE(invoke(w, "ShowPrior"));
    EXPECT_EQ(shown(w), QString::number(b));
    EXPECT_TRUE(tree->property("Calls").toStringList().isEmpty());

    // In the customer view its own trees are recounted, not the folder tree.
    QWidget *custTree = OpenForm(QStringLiteral("MailBoxClientGrove"));
    // With MailPageIndex 1 the customer view is current; row 0 is made unread again so stepping
    // onto it causes a recount, this time in custTree.
    MailPageIndex = 1;
    list.view()->model()->setData(list.row(0), 0, HasReadRole);
    EXPECT_TRUE(invoke(w, "ShowPrior"));
    EXPECT_EQ(shown(w), QString::number(a));
    EXPECT_TRUE(tree->property("Calls").toStringList().isEmpty());
    EXPECT_EQ(custTree->property("Calls").toStringList(), QStringList({"GetTreeCount(1)"}));
    MailPageIndex = 0;
    delete custTree;
    delete tree;
}

// A step goes to the neighbouring row: a long list is not indexed row by row on each click.
TEST_F(ReadingWindowTest, PriorAndNextFindTheNeighbourWithoutIndexingTheWholeList)
{
    const qint64 a = mail(QStringLiteral("甲")), b = mail(QStringLiteral("乙")), c = mail(QStringLiteral("丙"));
    QList<qint64> ids;
    // Of 400 rows only positions 199 to 201 hold stored mails, c, a and b in that order, so the
    // row before a is c.
    for (int i = 0; i < 400; ++i)
        ids << 900000 + i; // rows of mails not stored here: only their ids are read
    ids[199] = c;
    ids[200] = a;
    ids[201] = b;
    ListStandIn list(ids);
    QWidget *w = OpenReadingWindow(a, list.row(200));
    ASSERT_TRUE(w);
    // The counter is reset after the window opens, so only the three steps are measured; a value
    // under 10 rules out indexing all 400 rows.
    list.model().resetMostPersistent();
    EXPECT_TRUE(invoke(w, "ShowNext"));
    EXPECT_EQ(shown(w), QString::number(b));
    EXPECT_TRUE(invoke(w, "ShowPrior"));
    EXPECT_EQ(shown(w), QString::number(a));
    EXPECT_TRUE(invoke(w, "ShowPrior"));
    EXPECT_EQ(shown(w), QString::number(c));
    EXPECT_LT(list.model().mostPersistent(), 10);
}

TEST_F(ReadingWindowTest, ListDoubleClickOpensOneWindowPerMailAndADraftInTheComposeWindow)
{
    const qint64 a = mail(QStringLiteral("甲"));
    MailParts p{QStringLiteral("<p>draft body</p>"), {}, {}};
    p.subject = QStringLiteral("草稿");
    const qint64 draft = storeMail(*m_env, composeMail(p), 10);
    QWidget *list = OpenForm(QStringLiteral("LetterRoll"));
    ASSERT_TRUE(list);
    list->resize(1000, 400);
    list->show();
    // The list is the current list for the whole test and is set back to null at the end.
    vCurrList = list;
    qobject_cast<IGetLetterRoll *>(list)->GetList(QStringLiteral("where aa.\"MPopID\"=1"), QStringLiteral("List"));
    QAbstractItemView *view = ListView(list);
    const auto mails = [&] {
        int n = 0;
        for (const QPersistentModelIndex &r : ListRowsInOrder(view->model()))
            n += RowMailId(r) > 0;
        return n;
    };
    // The list loads asynchronously; rows with an id of 0 or less are not counted as mails.
    ASSERT_TRUE(mt::test::qWaitFor([&] { return mails() == 2; }, 20000));
    // A person double-clicks the subject of the row.
    const auto doubleClick = [&](qint64 id) {
        for (const QPersistentModelIndex &r : ListRowsInOrder(view->model()))
            if (RowMailId(r) == id) {
                // Column 3 is used because the comment above has the person double-click the
                // subject.
                const QModelIndex cell = QModelIndex(r).siblingAtColumn(3);
                view->scrollTo(cell);
                // As the mouse makes it: press and release, then the second press (the
                // double click) and its release.
                const QPoint at = view->visualRect(cell).center();
                QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
                QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
                QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, at);
                return true;
            }
        return false;
    };

    ASSERT_TRUE(doubleClick(a));
    ASSERT_EQ(readingWindows().size(), 1);
    QWidget *w = readingWindows().first();
    EXPECT_EQ(shown(w), QString::number(a));
    EXPECT_EQ(w->windowTitle(), QStringLiteral("甲"));
    // Again: the open window comes forward, no second one.
    ASSERT_TRUE(doubleClick(a));
    EXPECT_EQ(readingWindows().size(), 1);

    // Reply all from the window: one compose window for the mail, the reading window steps aside.
    w->findChild<QAction *>(QStringLiteral("ReplyAll"))->trigger();
    // Reply all asks for mode 2 with the mail id and a pointer, and the reading window hides.
    EXPECT_EQ(ComposeCalls(), QStringList({QStringLiteral("setMailMode(2,%1,ptr)").arg(a)}));
    EXPECT_FALSE(w->isVisible());

    // A draft opens in the compose window (mode 3), once.
    CloseComposeWindows();
    ASSERT_TRUE(doubleClick(draft));
    // Two double-clicks on the draft still give one mode-3 call, and the only reading window is
    // the earlier one for a.
    ASSERT_TRUE(doubleClick(draft));
    EXPECT_EQ(ComposeCalls(), QStringList({QStringLiteral("setMailMode(3,%1,null)").arg(draft)}));
    EXPECT_EQ(readingWindows().size(), 1) << "no reading window for a draft";
    CloseComposeWindows();
    delete list;
    vCurrList = nullptr;
}

TEST_F(ReadingWindowTest, QuickReplyInTheWindowHandsTheTextToAHiddenComposeWindowOrToTheFullEditor)
{
    const qint64 a = mail(QStringLiteral("甲"));
    ListStandIn list({a});
    QWidget *w = OpenReadingWindow(a, list.row(0));
    ASSERT_TRUE(w);
    auto *panel = w->findChild<QWidget *>(QStringLiteral("QuickReply"));
    auto *text = w->findChild<QPlainTextEdit *>(QStringLiteral("QuickReplyText"));
    EXPECT_FALSE(panel->isVisible());
    w->findChild<QAbstractButton *>(QStringLiteral("QuickReplyIcon"))->click();
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(w->findChild<QLabel *>(QStringLiteral("QuickReplyTo"))->text().startsWith(QStringLiteral("发送给:")));

    text->setPlainText(QStringLiteral("收到"));
    w->findChild<QAbstractButton *>(QStringLiteral("QuickReplySend"))->click();
    // A quick send hands the text with flag 1 and then mode 1; the compose window stays hidden,
    // the panel closes, its text is cleared and the reading window stays visible.
    EXPECT_EQ(ComposeCalls(), QStringList({QStringLiteral("GetFastSend(收到,1)"), QStringLiteral("setMailMode(1,%1,null)").arg(a)}));
    ASSERT_EQ(ComposeWindows().size(), 1);
    EXPECT_FALSE(ComposeWindows().first()->isVisible()) << "a quick send works unseen";
    EXPECT_FALSE(panel->isVisible());
    EXPECT_TRUE(text->toPlainText().isEmpty());
    EXPECT_TRUE(w->isVisible());
    CloseComposeWindows();

    // The full editor: the same hand-over to a window that shows.
    w->findChild<QAbstractButton *>(QStringLiteral("QuickReplyIcon"))->click();
    text->setPlainText(QStringLiteral("再想想"));
    QAbstractButton *full = nullptr;
    for (QAbstractButton *b : panel->findChildren<QAbstractButton *>())
        if (b->text() == QStringLiteral("全屏模式编辑"))
            full = b;
    ASSERT_TRUE(full);
    full->click();
    // The full editor hands the text over with flag 0, and its compose window shows.
    EXPECT_EQ(ComposeCalls(), QStringList({QStringLiteral("GetFastSend(再想想,0)"), QStringLiteral("setMailMode(1,%1,null)").arg(a)}));
    ASSERT_EQ(ComposeWindows().size(), 1);
    EXPECT_TRUE(ComposeWindows().first()->isVisible());
}

TEST_F(ReadingWindowTest, AnEmlAttachmentOpensInAMessageFileWindowEachTime)
{
    // The inner subject is RFC 2047 base64-encoded UTF-8, so the title checks below need it
    // decoded.
    const QByteArray inner = "From: inner@example.com\r\nTo: me@example.com\r\nSubject: =?utf-8?B?"
        + QStringLiteral("内层邮件").toUtf8().toBase64() + "?=\r\nDate: Tue, 8 Dec 2026 09:00:00 +0800\r\n"
        "MIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>inner body</p>\r\n";
    const qint64 a = mail(QStringLiteral("带附件"), attachmentPart("forwarded.eml", "message/rfc822", inner));
    ListStandIn list({a});
    QWidget *w = OpenReadingWindow(a, list.row(0));
    ASSERT_TRUE(w);
    auto *atta = w->findChild<QListWidget *>(QStringLiteral("Attachments"));
    ASSERT_EQ(atta->count(), 1);
    // The attachment id is kept at UserRole + 2; its first '-' section is the owning mail's id.
    const QString id = atta->item(0)->data(Qt::UserRole + 2).toString();
    EXPECT_EQ(id.section(QLatin1Char('-'), 0, 0), QString::number(a));

    // Opening twice checks that each opening makes a new window rather than raising the earlier
    // one.
    QMetaObject::invokeMethod(w, "OpenAttachment", Q_ARG(QString, id));
    QMetaObject::invokeMethod(w, "OpenAttachment", Q_ARG(QString, id));
    QList<QWidget *> files;
    for (QWidget *x : readingWindows())
        if (x != w)
            files << x;
    ASSERT_EQ(files.size(), 2);
    for (QWidget *f : files) {
        EXPECT_EQ(f->windowTitle(), QStringLiteral("内层邮件"));
        EXPECT_EQ(f->findChild<QLabel *>(QStringLiteral("Subject"))->text(), QStringLiteral("内层邮件"));
        EXPECT_FALSE(f->findChild<QToolBar *>(QStringLiteral("MainCust"))->isVisible());
        // Each opening writes its page under a Temp/display path of its own, hence the two
        // different URLs.
        EXPECT_TRUE(BrowserOf(f)->url().toLocalFile().contains(QStringLiteral("/Temp/display/")));
    }
    EXPECT_NE(BrowserOf(files[0])->url(), BrowserOf(files[1])->url());
    // Only the first window's load is awaited; TearDown deals with the one whose page may still be
    // loading.
    EXPECT_TRUE(WaitForPage(files[0], BrowserOf(files[0])->url(), QStringLiteral("inner body")));
}
