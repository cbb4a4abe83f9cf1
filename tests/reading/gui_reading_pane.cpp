// The reading pane with the real browser offscreen: a list selection shows the mail's
// cached page; links, refreshes and schemes never move the pane.
#include "tests/reading/ReadingGui.h"
#include "tests/support/HttpStub.h"
#include "tests/support/Modal.h"
#include "tests/support/TestFiles.h"
#include "platform/plexor/Plexor.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <gtest/gtest.h>

using namespace mt::reading;
using namespace mt::test::reading;

namespace {

// Fixture that opens the "Glance" form as the pane under test and reaches the same object both as
// a widget and through its IGlance interface; each test stores its own mails through m_env.
class ReadingPaneTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        GuiHost();
        m_env = std::make_unique<Env>();
        m_pane = OpenForm(QStringLiteral("Glance"));
        // ASSERT in SetUp stops the test body from running with a null pane; the qobject_cast then
        // checks that the form really implements IGlance.
        ASSERT_TRUE(m_pane);
        m_glance = qobject_cast<IGlance *>(m_pane);
        ASSERT_TRUE(m_glance);
        // The pane is sized and shown before any test so the offscreen page is laid out and can
        // take clicks; clickAt's x of 60 must fall inside the 400px-wide link blocks.
        m_pane->resize(900, 700);
        m_pane->show();
    }
    void TearDown() override
    {
        // Compose windows opened by link or menu clicks are closed first, then the pane is
        // deleted, and only then the environment goes, so nothing the pane still uses is removed
        // beneath it.
        CloseComposeWindows();
        delete m_pane;
        m_env.reset();
    }

    // A mail whose page shows its subject as a heading, then the given HTML.
    qint64 mail(const QString &subject, const QString &html, const QByteArray &attachments = {})
    {
        // Every stored page carries the subject as an h1 ahead of the given HTML, so a test can
        // wait on the subject or on a marker text; the trailing image refers to an inline part by
        // content id.
        MailParts p{QStringLiteral("<html><body><h1>%1</h1>%2<img src=\"cid:img1@x\"></body></html>").arg(subject, html), {}, attachments};
        p.subject = subject;
        p.unusedInline = false;
        // storeMail returns the new mail's id; tests pick the per-mail tables with id % 10, so id
        // 1234 lives in mail4 and maction4.
        return storeMail(*m_env, composeMail(p));
    }
    // The expected page address comes from the database, not from the pane: the display request
    // gives a FileGuid, and the cached page is IEMailHtml.htm inside that GUID's cache folder.
    // EXPECT is used because gtest's ASSERT only works in functions returning void.
    QUrl pageUrl(qint64 id)
    {
        DisplayRequest r;
        EXPECT_TRUE(RequestFromDb(id, r));
        return QUrl::fromLocalFile(CacheFolder(r.FileGuid) + QStringLiteral("IEMailHtml.htm"));
    }
    // A missing label would be dereferenced as null, so the names passed in must match the form's
    // object names exactly.
    QString label(const char *name) { return m_pane->findChild<QLabel *>(QString::fromLatin1(name))->text(); }
    // Clicks the page at a point inside the link block given by its top.
    void clickAt(int y)
    {
        // Input for the web view goes to its focus proxy, so clicks and keys are sent there rather
        // than to the view itself.
        QWidget *target = BrowserOf(m_pane)->focusProxy();
        ASSERT_TRUE(target);
        QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(60, y));
    }

    // m_env owns the environment; m_pane is a raw pointer deleted in TearDown; m_glance is the
    // same object seen through IGlance and is never deleted on its own.
    std::unique_ptr<Env> m_env;
    QWidget *m_pane = nullptr;
    IGlance *m_glance = nullptr;
};

} // namespace

TEST_F(ReadingPaneTest, RowSelectionShowsThatMailsCachedPageAndItsHtmlAtOnce)
{
    const qint64 first = mail(QStringLiteral("第一封 季度报告"), QStringLiteral("<p>marker-one</p>"), twoAttachments());
    const qint64 second = mail(QStringLiteral("第二封 合同"), QStringLiteral("<p>marker-two</p>"));
    // The per-mail tables are split by the id's last digit, so an id of 57 updates maction7 and
    // mail7; these two updates give the second mail a read-receipt request.
    m_env->db().exec(QStringLiteral("UPDATE maction%1 SET mrepi = 1 WHERE \"MailID\" = %2").arg(second % 10).arg(second));
    m_env->db().exec(QStringLiteral("UPDATE mail%1 SET \"ReadReceiptTo\" = 'back@example.com' WHERE \"MailID\" = %2").arg(second % 10).arg(second));
    ListStandIn list({first, second});
    // The list hands every new current row to the pane.
    QObject::connect(list.view()->selectionModel(), &QItemSelectionModel::currentChanged,
                     [this](const QModelIndex &cur) { m_glance->GetDispMail(cur); });

    // CurrHtml is cleared right after the selection, so the check after GetDisplayHtml sees only
    // what that call produced, before any page load is awaited.
    list.view()->setCurrentIndex(list.row(0));
    CurrHtml.clear();
    m_glance->GetDisplayHtml();
    EXPECT_TRUE(CurrHtml.contains(QStringLiteral("marker-one")));
    // WaitForPage blocks until the browser shows that URL with that text; the checks on URL, page
    // HTML and header below rely on the load having finished.
    ASSERT_TRUE(WaitForPage(m_pane, pageUrl(first), QStringLiteral("marker-one")));
    EXPECT_EQ(BrowserOf(m_pane)->url(), pageUrl(first));
    EXPECT_TRUE(PageHtml(m_pane).contains(QStringLiteral("第一封 季度报告")));
    EXPECT_EQ(label("Subject"), QStringLiteral("第一封 季度报告"));
    // The count of 2 matches twoAttachments() given to the first mail; its receipt bar stays
    // hidden because only the second mail got the mrepi and ReadReceiptTo updates.
    EXPECT_EQ(m_pane->findChild<QListWidget *>(QStringLiteral("Attachments"))->count(), 2);
    EXPECT_FALSE(m_pane->findChild<QWidget *>(QStringLiteral("ReadReceiptBar"))->isVisible());
    EXPECT_EQ(CurrMailID, QString::number(first));

    // Straight on to the next row: the page source asked for at once is that mail's,
    // and the header and page end up on the same mail.
    list.view()->setCurrentIndex(list.row(1));
    CurrHtml.clear();
    m_glance->GetDisplayHtml();
    EXPECT_TRUE(CurrHtml.contains(QStringLiteral("marker-two")));
    // Checking that marker-one is absent shows CurrHtml was rebuilt for the second mail rather
    // than added to.
    EXPECT_FALSE(CurrHtml.contains(QStringLiteral("marker-one")));
    ASSERT_TRUE(WaitForPage(m_pane, pageUrl(second), QStringLiteral("marker-two")));
    EXPECT_EQ(label("Subject"), QStringLiteral("第二封 合同"));
    EXPECT_TRUE(PageHtml(m_pane).contains(QStringLiteral("marker-two")));
    // The bar shows here only because of the two updates made to the second mail at the start.
    EXPECT_TRUE(m_pane->findChild<QWidget *>(QStringLiteral("ReadReceiptBar"))->isVisible());

    // Cleared: nothing of the mail stays.
    m_glance->WebNull();
    EXPECT_FALSE(m_pane->findChild<QWidget *>(QStringLiteral("Header"))->isVisible());
    // A sentinel value lets the wait below tell when GetDisplayHtml has answered; after WebNull
    // the answer may come later, so the test polls for up to 20 s instead of checking at once.
    CurrHtml = QStringLiteral("stale");
    m_glance->GetDisplayHtml();
    ASSERT_TRUE(mt::test::qWaitFor([] { return CurrHtml != QLatin1String("stale"); }, 20000));
    EXPECT_FALSE(CurrHtml.contains(QStringLiteral("marker-two")));
}

TEST_F(ReadingPaneTest, LinksGoToTheDesktopOrComposeAndNeverMoveThePane)
{
    // DesktopRecorder collects every URL the pane hands to the desktop, so the test can check
    // which links left the pane.
    DesktopRecorder desktop;
    // Each link is a 400x60 block with no margin under the 40px-high h1, so block k spans y =
    // 40+60k to 100+60k; clicking at 40+30 hits the web link, 40+90 the mailto, 40+150 the file
    // link and 40+210 the smb link.
    const QString block = QStringLiteral("<a href=\"%1\" style=\"display:block;width:400px;height:60px;margin:0\">%2</a>");
    const QString html = QStringLiteral("<style>body{margin:0} h1{height:40px;margin:0;font-size:20px}</style>")
        + block.arg(QStringLiteral("http://example.invalid/page?x=1"), QStringLiteral("web"))
        + block.arg(QStringLiteral("mailto:someone%40example.com?subject=hi"), QStringLiteral("mail"))
        + block.arg(QStringLiteral("file:///etc/passwd"), QStringLiteral("file"))
        + block.arg(QStringLiteral("smb://host/share"), QStringLiteral("smb"));
    const qint64 id = mail(QStringLiteral("链接"), html);
    // The mail is shown by its id here rather than through a list row.
    m_glance->GetDispMail(int(id), true);
    const QUrl url = pageUrl(id);
    ASSERT_TRUE(WaitForPage(m_pane, url));

    clickAt(40 + 30);
    ASSERT_TRUE(mt::test::qWaitFor([&] { return !desktop.urls.isEmpty(); }, 10000));
    // The web link goes out exactly once, with its query intact, and nothing else reaches the
    // desktop.
    EXPECT_EQ(desktop.urls, QList<QUrl>({QUrl(QStringLiteral("http://example.invalid/page?x=1"))}));

    clickAt(40 + 90);
    ASSERT_TRUE(mt::test::qWaitFor([] { return ComposeCalls().size() >= 2; }, 10000));
    // The mailto address arrives percent-decoded, %40 becoming @, as the To of a new compose
    // window.
    EXPECT_EQ(ComposeCalls(), QStringList({"setMailMode(0,-1,null)", "SetToMail(someone@example.com)"}));

    // The file and smb links go nowhere; the web link clicked after them is the marker that
    // the page has handled them.
    clickAt(40 + 150);
    clickAt(40 + 210);
    // Clicks are handled in order, so once the second web URL shows up, the file and smb clicks
    // before it have been dealt with; exactly two identical web URLs and one compose window then
    // prove they produced nothing.
    clickAt(40 + 30);
    ASSERT_TRUE(mt::test::qWaitFor([&] { return desktop.urls.size() >= 2; }, 10000));
    EXPECT_EQ(desktop.urls, QList<QUrl>(2, QUrl(QStringLiteral("http://example.invalid/page?x=1"))));
    EXPECT_EQ(ComposeWindows().size(), 1);
    EXPECT_EQ(BrowserOf(m_pane)->url(), url);
    EXPECT_TRUE(PageHtml(m_pane).contains(QStringLiteral("链接")));

    // Backspace goes nowhere either.
    QTest::keyClick(BrowserOf(m_pane)->focusProxy(), Qt::Key_Backspace);
    // A web-link click after the key, once its URL is seen, marks that the Backspace has been
    // handled.
    clickAt(40 + 30);
    ASSERT_TRUE(mt::test::qWaitFor([&] { return desktop.urls.size() >= 3; }, 10000));
    // A refused link click may show as loading for a moment; once that settles, the pane is
    // still on the mail's page.
    EXPECT_TRUE(mt::test::qWaitFor([&] { return !BrowserOf(m_pane)->page()->isLoading(); }, 30000));
    EXPECT_EQ(BrowserOf(m_pane)->url(), url);
    EXPECT_TRUE(PageHtml(m_pane).contains(QStringLiteral("链接")));
}

TEST_F(ReadingPaneTest, AMetaRefreshToALoopbackServerMakesNoRequest)
{
    // A local server stands in as the refresh target and counts every connection; it answers with
    // a small HTML page, so a request that got through would be both counted and loadable.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    int connections = 0;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        while (QTcpSocket *s = server.nextPendingConnection()) {
            ++connections;
            s->write("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<h1>moved</h1>");
            s->disconnectFromHost();
        }
    });
    const QString target = QStringLiteral("http://127.0.0.1:%1/refresh").arg(server.serverPort());
    // A zero-delay meta refresh and a POST form both point at the same target.
    const QString html = QStringLiteral("<meta http-equiv=\"refresh\" content=\"0; url=%1\">"
                                        "<form action=\"%1\" method=\"post\"><input name=a value=b></form>")
                             .arg(target);
    // The refresh is asked for and refused: that ends a load of the target that did not succeed.
    bool refused = false;
    // A loadingChanged report for the target whose status is neither started nor succeeded marks
    // the refusal; the server is the context object, so the connection ends with it.
    QObject::connect(BrowserOf(m_pane)->page(), &QWebEnginePage::loadingChanged, &server, [&](const QWebEngineLoadingInfo &info) {
        if (info.url() == QUrl(target) && info.status() != QWebEngineLoadingInfo::LoadStartedStatus
            && info.status() != QWebEngineLoadingInfo::LoadSucceededStatus)
            refused = true;
    });
    const qint64 id = mail(QStringLiteral("刷新"), html);
    m_glance->GetDispMail(int(id), true);
    const QUrl url = pageUrl(id);
    ASSERT_TRUE(WaitForPage(m_pane, url));
    // The wait ends on whichever comes first, a refusal or a connection, so a request that gets
    // through fails the test at once instead of running into the timeout.
    ASSERT_TRUE(mt::test::qWaitFor([&] { return refused || connections > 0; }, 20000));
    EXPECT_TRUE(refused);
    EXPECT_EQ(connections, 0);
    EXPECT_EQ(BrowserOf(m_pane)->url(), url);
    EXPECT_TRUE(PageHtml(m_pane).contains(QStringLiteral("刷新")));
}

TEST_F(ReadingPaneTest, TrackingButtonOpensTheViewOfTheMailKind)
{
    const qint64 id = mail(QStringLiteral("新品 发布"), QStringLiteral("<p>tracked</p>"));
    // d is the table suffix for this mail, the id's last digit.
    const int d = int(id % 10);
    // Each pass sets a tracking guid and the group flag, then shows the mail again so the pane
    // reads both afresh before the button is checked.
    for (const int group : {0, 1}) {
        SCOPED_TRACE(group);
        m_env->db().exec(QStringLiteral("UPDATE mail%1 SET imageguid = 'g-pane' WHERE \"MailID\" = %2").arg(d).arg(id));
        m_env->db().exec(QStringLiteral("UPDATE maction%1 SET \"MGroup\" = %2 WHERE \"MailID\" = %3").arg(d).arg(group).arg(id));
        m_glance->GetDispMail(int(id), true);
        ASSERT_TRUE(WaitForPage(m_pane, pageUrl(id)));
        auto *button = m_pane->findChild<QAbstractButton *>(QStringLiteral("TrackButton"));
        ASSERT_TRUE(button && button->isVisible());
        QString name, caption;
        // The handler catches the next modal dialog, records its object name and caption and
        // closes it, so the test can go on after button->click().
        mt::test::OnNextModal([&](QWidget *w) {
            name = w->objectName();
            caption = w->windowTitle();
            w->close();
        });
        button->click();
        // MGroup 0 opens FShowOneMailTrack and 1 opens FShowGroupMailTrack; the caption is a fixed
        // prefix followed by the subject.
        EXPECT_EQ(name, group ? QStringLiteral("FShowGroupMailTrack") : QStringLiteral("FShowOneMailTrack"));
        EXPECT_EQ(caption, QStringLiteral("邮件跟踪 - 新品 发布"));
    }
}

TEST_F(ReadingPaneTest, AddressMenuFollowsTheContactLookup)
{
    // The stored contact address is mixed case while the first case uses lower case inside a "name
    // <address>" value, so the lookup is expected to ignore case and take the address out of that
    // form.
    m_env->db().exec(QStringLiteral("INSERT INTO custlinker (\"CustID\", \"LinkNAME\", \"LinkEMAIL\") VALUES (7, 'Zhang', 'Sender@Example.com')"));
    const struct
    {
        QString value;
        bool known;
    } cases[] = {{QStringLiteral("张三 <sender@example.com>"), true}, {QStringLiteral("stranger@example.com"), false}};
    for (const auto &c : cases) {
        QMenu *menu = nullptr;
        // ShowAddressMenu is called by name through the meta-object system, so it must stay
        // invokable with (QString, QPoint) and return QMenu*; a failed invocation fails the test.
        ASSERT_TRUE(QMetaObject::invokeMethod(m_pane, "ShowAddressMenu", Q_RETURN_ARG(QMenu *, menu), Q_ARG(QString, c.value),
                                              Q_ARG(QPoint, QPoint(10, 10))));
        ASSERT_TRUE(menu);
        const auto visible = [&](const char *name) { return menu->findChild<QAction *>(QString::fromLatin1(name))->isVisible(); };
        // A known sender shows only ShowCustomer; an unknown one shows AddContact and AddCustomer
        // instead.
        EXPECT_EQ(visible("ShowCustomer"), c.known) << c.value.toStdString();
        EXPECT_EQ(visible("AddContact"), !c.known);
        EXPECT_EQ(visible("AddCustomer"), !c.known);
        EXPECT_TRUE(menu->findChild<QAction *>(QStringLiteral("NewMail"))->text().endsWith(c.value));
        // Triggering NewMail for each case leaves one SetToMail call carrying the full value as
        // given.
        menu->findChild<QAction *>(QStringLiteral("NewMail"))->trigger();
        menu->close();
    }
    QStringList to = ComposeCalls().filter(QStringLiteral("SetToMail"));
    // Sorting makes the check independent of the order the calls were recorded in.
    to.sort();
    EXPECT_EQ(to, QStringList({"SetToMail(stranger@example.com)", "SetToMail(张三 <sender@example.com>)"}));
}

TEST_F(ReadingPaneTest, ScreenshotOfAChineseMailWithTwoAttachments)
{
    const qint64 id = mail(QStringLiteral("关于第四季度销售报告的说明"),
                           QStringLiteral("<p style=\"font-size:15px\">各位同事：</p><p>附件是第四季度的销售报告和会议纪要，请在周五之前阅读并回复意见。</p>"
                                          "<table border=1 style=\"border-collapse:collapse\"><tr><th>地区</th><th>销售额</th></tr>"
                                          "<tr><td>华东</td><td>1,200 万</td></tr><tr><td>华南</td><td>980 万</td></tr></table><p>谢谢！</p>"),
                           attachmentPart("销售报告.pdf", "application/pdf", QByteArray(3000, 'p'))
                               + attachmentPart("会议纪要.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", QByteArray(1500, 'w')));
    // A CC address is added in the mdfrom table so the header has a copy recipient to render.
    m_env->db().exec(QStringLiteral("UPDATE mdfrom%1 SET \"CC\" = 'wang@example.com' WHERE \"MailID\" = %2").arg(id % 10).arg(id));
    m_glance->GetDispMail(int(id), true);
    ASSERT_TRUE(WaitForPage(m_pane, pageUrl(id)));
    // The fixed 800 ms after the load gives rendering time before the grab; the test only checks
    // that a non-empty PNG was written.
    QTest::qWait(800);
    const QString path = QStringLiteral("/tmp/reading_pane.png");
    EXPECT_TRUE(m_pane->grab().save(path));
    EXPECT_TRUE(QFileInfo(path).size() > 0);
}

namespace {

// The read-receipt service as the pane reaches it: answers as told and notes what the
// pane's button showed while the receipt went out.
class ReceiptService : public QObject, public IReadReceiptTo
{
    Q_OBJECT
    Q_INTERFACES(IReadReceiptTo)
public:
    // The value each call returns; being static, the test can change it while the factory creates
    // the instances.
    static inline bool answer = true;
    static inline QStringList seen;      // "caption|enabled" during each call
    // Each JSON payload the pane sent, in call order.
    static inline QStringList requests;
    // A QPointer reads as null once the button is deleted, and the call then skips sampling it.
    static inline QPointer<QAbstractButton> button;
    // Records the payload, samples the button's caption and enabled state at the moment of the
    // call, then returns answer; the sample shows what the user sees while the send is under way.
    bool SendReadReceiptTo(const QString &Json) override
    {
        requests << Json;
        if (button)
            seen << button->text() + (button->isEnabled() ? QStringLiteral("|enabled") : QStringLiteral("|disabled"));
        return answer;
    }
};

} // namespace

TEST_F(ReadingPaneTest, ReadReceiptButtonSaysSendingWhileItSendsAndTheBarGoesOnlyAfterASend)
{
    const qint64 id = mail(QStringLiteral("请回执"), QStringLiteral("<p>receipt</p>"));
    m_env->db().exec(QStringLiteral("UPDATE maction%1 SET mrepi = 1 WHERE \"MailID\" = %2").arg(id % 10).arg(id));
    m_env->db().exec(QStringLiteral("UPDATE mail%1 SET \"ReadReceiptTo\" = 'back@example.com' WHERE \"MailID\" = %2").arg(id % 10).arg(id));
    // The factory registers a constructor for the IReadReceiptTo interface id, so the pane's
    // lookup gets a new ReceiptService.
    TIntfFactory factory(QString::fromLatin1(IReadReceiptTo_iid), [] { return new ReceiptService; });
    ListStandIn list({id});
    m_glance->GetDispMail(list.row(0));
    auto *bar = m_pane->findChild<QWidget *>(QStringLiteral("ReadReceiptBar"));
    auto *send = m_pane->findChild<QAbstractButton *>(QStringLiteral("ReadReceiptSend"));
    ASSERT_TRUE(bar->isVisible());
    ASSERT_EQ(send->text(), QStringLiteral("发送"));
    // The static state is set and cleared only after the bar shows, as statics keep their values
    // from one test to the next.
    ReceiptService::button = send;
    ReceiptService::seen.clear();
    ReceiptService::requests.clear();

    // Refused: the bar stays, the button is usable again.
    ReceiptService::answer = false;
    send->click();
    // A single sample with the sending caption and a disabled button means both changed before the
    // call went out.
    EXPECT_EQ(ReceiptService::seen, QStringList{QStringLiteral("正在发送|disabled")});
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(send->text(), QStringLiteral("发送"));
    EXPECT_TRUE(send->isEnabled());
    ASSERT_EQ(ReceiptService::requests.size(), 1);
    // The payload carries the receipt address stored for the mail.
    EXPECT_TRUE(ReceiptService::requests[0].contains(QStringLiteral("back@example.com")));

    // Sent: the bar goes.
    ReceiptService::answer = true;
    send->click();
    // The second click adds a second sample; the bar goes away only after a send that succeeds.
    EXPECT_EQ(ReceiptService::seen.size(), 2);
    EXPECT_EQ(ReceiptService::seen.last(), QStringLiteral("正在发送|disabled"));
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(send->text(), QStringLiteral("发送"));
    EXPECT_TRUE(send->isEnabled());
}

TEST_F(ReadingPaneTest, MemoIsShownAndKeptInTheMailsCacheFolder)
{
    const qint64 a = mail(QStringLiteral("备注甲"), QStringLiteral("<p>a</p>"));
    const qint64 b = mail(QStringLiteral("备注乙"), QStringLiteral("<p>b</p>"));
    ListStandIn list({a, b});
    m_glance->GetDispMail(list.row(0));
    // CurrWebPath is the shown mail's cache folder; the memo is kept as Memo.txt inside it.
    const QString folder = m_pane->property("CurrWebPath").toString();
    ASSERT_FALSE(folder.isEmpty());
    const QString memoFile = QDir(folder).filePath(QStringLiteral("Memo.txt"));
    auto *row = m_pane->findChild<QWidget *>(QStringLiteral("MemoRow"));
    EXPECT_FALSE(row->isVisible());

    m_glance->SetMemo(QStringLiteral("周五前回电话"));
    EXPECT_TRUE(row->isVisible());
    EXPECT_EQ(label("Memo"), QStringLiteral("周五前回电话"));
    // The file holds the memo as UTF-8 text.
    EXPECT_EQ(QString::fromUtf8(mt::test::readFile(memoFile)), QStringLiteral("周五前回电话"));

    // Another mail has none; back on the first, the memo comes from its file.
    m_glance->GetDispMail(list.row(1));
    // The second mail's folder has no memo file, so the row hides; back on the first mail, the
    // text is read again from its file.
    EXPECT_FALSE(row->isVisible());
    m_glance->GetDispMail(list.row(0));
    EXPECT_TRUE(row->isVisible());
    EXPECT_EQ(label("Memo"), QStringLiteral("周五前回电话"));

    // An empty memo hides the row and removes the file.
    m_glance->SetMemo(QString());
    EXPECT_FALSE(row->isVisible());
    EXPECT_FALSE(QFileInfo::exists(memoFile));
}

// "查看图片" on a remote picture: fetched into the program's Temp folder and opened from
// there; a picture announcing more than the cap is not fetched at all.
TEST_F(ReadingPaneTest, RemotePictureIsFetchedWithinItsCap)
{
    // The stub serves answer with contentType and records each request it gets.
    mt::test::HttpStub server;
    ASSERT_TRUE(server.start());
    server.contentType = "image/png";
    mt::test::DesktopRecorder desktop;
    QWebEngineView *browser = BrowserOf(m_pane);
    const QUrl picture(QStringLiteral("http://127.0.0.1:%1/pics/logo.png").arg(server.serverPort()));

    // The body is the 8-byte PNG signature followed by 100 filler bytes; the saved file must equal
    // it byte for byte.
    server.answer = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(100, 'p');
    // pictureCommand is called by name on the browser; pumpUntil waits until the fetched file is
    // handed to the desktop.
    QMetaObject::invokeMethod(browser, "pictureCommand", Q_ARG(int, 1), Q_ARG(QUrl, picture));
    ASSERT_TRUE(mt::test::pumpUntil([&] { return !desktop.urls.isEmpty(); }, 10000));
    const QString local = desktop.urls.first().toLocalFile();
    // The file lands under GetTempDir() and keeps the name from the URL path.
    EXPECT_TRUE(local.startsWith(GetTempDir())) << local.toStdString();
    EXPECT_TRUE(local.endsWith(QStringLiteral("/logo.png"))) << local.toStdString();
    EXPECT_EQ(mt::test::readFile(local), server.answer);

    desktop.urls.clear();
    // An announced length of 2^31 bytes (2147483648) is over the cap; the stub still sees one
    // request, since the size is only known from the answer.
    server.announcedLength = 1LL << 31;
    const int before = server.requests.size();
    QMetaObject::invokeMethod(browser, "pictureCommand", Q_ARG(int, 1), Q_ARG(QUrl, picture));
    // Nothing reaches the desktop to wait for, so the refusal is seen through its line in the
    // monthly log.
    ASSERT_TRUE(mt::test::pumpUntil([&] { return QString::fromUtf8(mt::test::readFile(MonthlyLogPath()))
                                                      .contains(QStringLiteral("TFGlance.webImageTools.GetUrlFileDowload -- answer too large")); },
                                    10000));
    EXPECT_EQ(server.requests.size(), before + 1);
    EXPECT_TRUE(desktop.urls.isEmpty());
}

#include "gui_reading_pane.moc"
