// The group compose window of the LetterPad module, opened as the workspace opens it:
// recipients typed into the grid, macros put into subject and body, then saved, checked,
// re-opened and sent. The Courier module's sending window delivers one personalised mail
// per recipient to the SMTP peer. Real modules (LetterPad, Courier, Unwrap) under the
// host-services stand-in, a real database and program folder, offscreen windows.
#include "Public/core/Globals.h"
#include "Public/compose/GroupSendQueue.h"
#include "Public/gui/HostServices.h"
#include "Public/frame/uIntFunct.h"
#include "plugins/courier/CourierSend.h"
#include "tests/compose/ComposeFixture.h"
#include "tests/compose/ImportFixtures.h"
#include "tests/support/Modal.h"
#include "tests/store/StoreFixture.h"
#include "tests/support/ModalBoxes.h"
#include "tests/support/ModuleHost.h"
#include "tests/support/Peers.h"
#include "tests/support/SendingAccount.h"
#include "tests/support/TimeScale.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QJsonArray>
#include <QLineEdit>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QWebEngineView>
#include <gtest/gtest.h>

using mt::test::LoginPeerOptions;
using mt::test::ModalBoxes;
using mt::test::SendingHost;
using mt::test::SendThroughPeer;
using mt::test::ShownWindow;
using mt::test::SmtpPeer;
using mt::test::store::Env;

namespace {

// Env is held by pointer so TearDown can destroy it last, after windows are closed and the global
// form state is cleared.
struct GroupWindow : ::testing::Test
{
    std::unique_ptr<Env> env;
    void SetUp() override
    {
        env = std::make_unique<Env>();
        // Starts the live forms on the sending host services with the unwrap module, so a group
        // that is sent is also filed through the real module.
        ASSERT_TRUE(mt::test::StartLiveForm(SendingHost(), QStringLiteral("unwrap")));
        // Globals shared with the forms start empty. Cases that need a registration id, current
        // HTML or current mail id set them themselves.
        regGuid.clear();
        CurrHtml.clear();
        CurrMailID.clear();
    }
    void TearDown() override
    {
        // Windows left with changes ask whether to save: no.
        ModalBoxes no(QMessageBox::No);
        // Every top-level window is closed. Any question about unsaved changes is answered No by
        // the ModalBoxes guard above.
        for (QWidget *x : QApplication::topLevelWidgets())
            x->close();
        // Gives close events time to run before the forms' globals are freed.
        QTest::qWait(100);
        // Each remaining FCurrFrom entry is deleted and then cleared, so the next case starts with
        // none.
        for (auto &f : FCurrFrom) {
            delete f.data();
            f.clear();
        }
        regGuid.clear();
        CurrHtml.clear();
        // The environment goes last, after every window that might still use it has closed.
        env.reset();
    }
    mt::test::TestDb &db() { return env->db(); }

    // The account sending through a peer that wants its login.
    void sendThrough(const SmtpPeer &peer)
    {
        SendThroughPeer(db(), peer, QStringLiteral("s3cret pw"), QStringLiteral("\"Sendname\" = '我'"));
    }

    // Opens a group window in mode (as the workspace and the list do) and waits for its editor.
    QWidget *open(quint8 mode = 0, const QString &id = QStringLiteral("-1"))
    {
        // Mode 0 with id "-1" opens a new, empty group. The reopen case passes modes 3 and 5 with
        // the master copy's id.
        NewFormIntf<INewMail>(QStringLiteral("newmailgroup"))->setMailMode(mode, id, nullptr);
        QWidget *w = ShownWindow(QStringLiteral("TFLetterPadGroup"));
        EXPECT_TRUE(w);
        if (!w)
            return nullptr;
        auto *view = w->findChild<QWebEngineView *>();
        // The editor is ready once it shows a local file and has stopped loading; up to 20 s are
        // allowed. The short pause after it lets the page settle before input.
        EXPECT_TRUE(mt::test::qWaitFor([&] { return view->url().isLocalFile() && !view->page()->isLoading(); }, 20000));
        QTest::qWait(300);
        // The window is made active so actions and typed keys reach this window's controls.
        QApplication::setActiveWindow(w);
        return w;
    }
    static QTableWidget *grid(QWidget *w) { return w->findChild<QTableWidget *>(QStringLiteral("MailAddsList")); }
    // A failed ASSERT inside this void helper only returns from the helper. The calling case goes
    // on and reports the failure.
    static void act(QWidget *w, const char *name)
    {
        QAction *a = w->findChild<QAction *>(QString::fromLatin1(name));
        ASSERT_TRUE(a) << name;
        a->trigger();
    }
    // Cells by data index: name, address, short name, position, company.
    static void fill(QWidget *w, const QList<QStringList> &rows)
    {
        for (const QStringList &cells : rows) {
            act(w, "BtnListAdd");
            QTableWidget *g = grid(w);
            for (int c = 0; c < cells.size(); ++c)
                g->item(g->rowCount() - 1, c)->setText(cells[c]);
        }
    }
    static void typeIntoBody(QWidget *w, const QString &text)
    {
        auto *view = w->findChild<QWebEngineView *>();
        view->setFocus();
        // The click at (40, 12) on the editor's focus proxy places the caret inside the body
        // before typing.
        QTest::mouseClick(view->focusProxy(), Qt::LeftButton, {}, QPoint(40, 12));
        QTest::qWait(200);
        QTest::keyClicks(view->focusProxy(), text);
        QTest::qWait(200);
    }
};

} // namespace

TEST_F(GroupWindow, LooksLikeTheComposeWindowWithAGridAndMacrosGoToTheCaret)
{
    QWidget *w = open();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("未命名 - 写群发邮件"));
    // The group window has no To, Cc or Bcc fields; recipients come only from the grid.
    EXPECT_FALSE(w->findChild<QLineEdit *>(QStringLiteral("EdtTo"))->isVisible());
    EXPECT_FALSE(w->findChild<QLineEdit *>(QStringLiteral("EdtCc"))->isVisible());
    EXPECT_FALSE(w->findChild<QLineEdit *>(QStringLiteral("EdtBcc"))->isVisible());
    auto *tabs = w->findChild<QTabWidget *>(QStringLiteral("PageMail"));
    ASSERT_TRUE(tabs);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("邮件正文"));
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("群发联系人"));
    EXPECT_EQ(tabs->currentIndex(), 0);
    QTableWidget *g = grid(w);
    // Headers are collected in on-screen order, skipping hidden columns. Data column 2, the short
    // name, is hidden, and the position column is shown before the address even though its data
    // index is 3.
    QStringList shown;
    for (int v = 0; v < g->columnCount(); ++v) {
        const int logical = g->horizontalHeader()->logicalIndex(v);
        if (!g->isColumnHidden(logical))
            shown << g->horizontalHeaderItem(logical)->text();
    }
    EXPECT_EQ(shown, (QStringList{QStringLiteral("联系人名称"), QStringLiteral("职务"), QStringLiteral("邮件地址"), QStringLiteral("公司名称")}));

    // The subject takes the macro at its caret; the hidden short-name item is still there.
    auto *subject = w->findChild<QLineEdit *>(QStringLiteral("EdtSubject"));
    subject->setText(QStringLiteral("致: 报价"));
    subject->setFocus();
    // With the caret after the three characters "致: ", the ten-character macro goes in there. The
    // caret ends at 3 + 10 = 13 and the window title follows the new subject.
    subject->setCursorPosition(3);
    act(w, "BtnHong1");
    EXPECT_EQ(subject->text(), QStringLiteral("致: [%ToName%]报价"));
    EXPECT_EQ(subject->cursorPosition(), 13);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("致: [%ToName%]报价 - 写群发邮件"));
    // The short-name macro action exists but is not shown, matching the hidden short-name column.
    QAction *hidden = w->findChild<QAction *>(QStringLiteral("BtnHong5"));
    ASSERT_TRUE(hidden);
    EXPECT_FALSE(hidden->isVisible());
    EXPECT_EQ(hidden->text(), QStringLiteral("[%CompanyshortName%]公司简称"));

    // A blank address is marked on its row.
    fill(w, {{QStringLiteral("张三"), QStringLiteral("zs@example.test"), {}, QStringLiteral("经理"), QStringLiteral("华星科技有限公司")},
             {QStringLiteral("无地址"), QString(), {}, QStringLiteral("助理"), QStringLiteral("华星科技有限公司")},
             {QStringLiteral("李四"), QStringLiteral("ls@example.test"), {}, QStringLiteral("总监"), QStringLiteral("月光贸易")}});
    // Rows are numbered from 1. The vertical header may have no item of its own, in which case the
    // model's header data is read instead.
    EXPECT_EQ(g->verticalHeaderItem(0) ? g->verticalHeaderItem(0)->text() : g->model()->headerData(0, Qt::Vertical).toString(),
              QStringLiteral("1"));
    // Only the blank address in row 1 gets a tooltip on its address cell; the valid address in row
    // 0 gets none.
    EXPECT_FALSE(g->item(1, 1)->toolTip().isEmpty());
    EXPECT_TRUE(g->item(0, 1)->toolTip().isEmpty());

    typeIntoBody(w, QStringLiteral("Hello "));
    act(w, "BtnHong1");
    QTest::qWait(300);
    tabs->setCurrentIndex(1);
    QTest::qWait(100);
    // Only the saves are checked. The grid and body pictures are left in /tmp for looking at.
    const QString shot = QStringLiteral("/tmp/grp-group-grid.png");
    ASSERT_TRUE(w->grab().save(shot));
    tabs->setCurrentIndex(0);
    QTest::qWait(300);
    ASSERT_TRUE(w->grab().save(QStringLiteral("/tmp/grp-group-body.png")));
}

TEST_F(GroupWindow, SendRefusesAnEmptyGridAndNamesTheFirstBadRow)
{
    QWidget *w = open();
    ASSERT_TRUE(w);
    ModalBoxes boxes;
    // The first send, with an empty grid, gives the no-recipient message.
    act(w, "BarMailSend");
    fill(w, {{QStringLiteral("A"), QStringLiteral("a@example.test")},
             {QStringLiteral("B"), QString()},
             {QStringLiteral("C"), QStringLiteral("Zhang <c@example.test>")}});
    // Row 2 has a blank address and is not named. The first bad row is row 3, numbered from 1,
    // whose address has a display name around it.
    act(w, "BarMailSend");
    EXPECT_EQ(boxes.seen, (QStringList{QStringLiteral("提示|不能发送一封没有收件人的邮件！"),
                                       QStringLiteral("群发地址有误|第(3)行 Zhang <c@example.test> EMail地址有误请核对")}));
    // Neither refusal saves any recipient row, and the window stays open.
    EXPECT_EQ(db().scalar(QStringLiteral("SELECT count(*) FROM groupsendlink")), QStringLiteral("0")) << "nothing saved";
    EXPECT_TRUE(ShownWindow(QStringLiteral("TFLetterPadGroup")));
}

TEST_F(GroupWindow, SavedRowsComeBackWhenTheMasterCopyIsReopened)
{
    QWidget *w = open();
    ASSERT_TRUE(w);
    w->findChild<QLineEdit *>(QStringLiteral("EdtSubject"))->setText(QStringLiteral("季度通知"));
    fill(w, {{QStringLiteral("张三"), QStringLiteral("zs@example.test"), QStringLiteral("华星"), QStringLiteral("经理"), QStringLiteral("华星科技")},
             {QStringLiteral("无地址"), QString()}});
    ModalBoxes boxes;
    // Saving files the master copy with MStatus 30 in folder -8 and writes the grid rows under its
    // MailID as sendid.
    act(w, "barSaveMail");
    const QString master = db().scalar(QStringLiteral("SELECT \"MailID\" FROM vmaction WHERE \"MStatus\" = 30"));
    ASSERT_FALSE(master.isEmpty()) << boxes.seen.join('\n').toStdString();
    EXPECT_EQ(db().scalar(QStringLiteral("SELECT folderid FROM mulid WHERE \"MailID\" = %1").arg(master)), QStringLiteral("-8"));
    // The third grid column is stored as shortname and the fourth as head_ship. The row without an
    // address keeps only its name.
    EXPECT_EQ(db().column(QStringLiteral("SELECT concat_ws('|', linker_name, linker_mail, shortname, head_ship, custname) FROM "
                                         "groupsendlink WHERE sendid = %1 ORDER BY gkey").arg(master)),
              (QStringList{QStringLiteral("张三|zs@example.test|华星|经理|华星科技"), QStringLiteral("无地址||||")}));
    w->close();
    QTest::qWait(100);

    // Re-opened from the group-mail box, as the list opens a draft (mode 3), and edited
    // again from the row menu (mode 5): both start from the saved recipients.
    for (const quint8 mode : {quint8(3), quint8(5)}) {
        SCOPED_TRACE(mode);
        // The list sets the current HTML and mail id before opening a saved draft, so they are set
        // here the same way.
        CurrHtml = QStringLiteral("<html><body><p>x</p></body></html>");
        CurrMailID = master;
        QWidget *again = open(mode, master);
        ASSERT_TRUE(again);
        QTableWidget *g = grid(again);
        // Up to 5 s are allowed for both saved rows to appear in the grid.
        ASSERT_TRUE(mt::test::qWaitFor([&] { return g->rowCount() == 2; }, 5000));
        EXPECT_EQ(g->item(0, 0)->text(), QStringLiteral("张三"));
        EXPECT_EQ(g->item(0, 1)->text(), QStringLiteral("zs@example.test"));
        EXPECT_EQ(g->item(0, 2)->text(), QStringLiteral("华星"));
        EXPECT_EQ(g->item(0, 4)->text(), QStringLiteral("华星科技"));
        EXPECT_EQ(g->item(1, 0)->text(), QStringLiteral("无地址"));
        EXPECT_EQ(again->findChild<QLineEdit *>(QStringLiteral("EdtSubject"))->text(), QStringLiteral("季度通知"));
        EXPECT_TRUE(boxes.seen.isEmpty()) << boxes.seen.join('\n').toStdString();
        delete again; // without the question whether to save
        QTest::qWait(50);
    }
}

TEST_F(GroupWindow, SendDeliversOnePersonalisedMailPerRecipientPacedAndTracked)
{
    SmtpPeer peer(LoginPeerOptions());
    ASSERT_TRUE(peer.ok()) << peer.error().toStdString();
    sendThrough(peer);
    // With a registration id set, tracked mails get a tracking image whose URL carries cid=REG-7.
    regGuid = QStringLiteral("REG-7");

    QWidget *w = open();
    ASSERT_TRUE(w);
    auto *subject = w->findChild<QLineEdit *>(QStringLiteral("EdtSubject"));
    subject->setText(QStringLiteral("致[%ToName%]（[%CompanyName%]）"));
    // The first row's name and company contain markup and an ampersand, and the third row's name
    // contains a comma. The subject must keep them as typed, while the HTML body must escape them.
    fill(w, {{QStringLiteral("张<script>&"), QStringLiteral("r1@example.test"), {}, QStringLiteral("经理"), QStringLiteral("A&B <b>公司</b>")},
             {QStringLiteral("无地址"), QString(), {}, QStringLiteral("助理"), QStringLiteral("华星")},
             {QStringLiteral("Li, Si"), QStringLiteral("r2@example.test"), {}, QStringLiteral("总监"), QStringLiteral("华星")}});
    typeIntoBody(w, QStringLiteral("Dear "));
    // BtnHong1 inserts the name macro and BtnHong4 the company macro at the caret. The body
    // becomes "Dear [name] of [company]", as the expected text below shows.
    act(w, "BtnHong1");
    QTest::qWait(200);
    QTest::keyClicks(w->findChild<QWebEngineView *>()->focusProxy(), QStringLiteral(" of "));
    QTest::qWait(400);
    act(w, "BtnHong4");
    QTest::qWait(300);
    // Turns tracking on, so each recipient's mail gets its own tracking GUID together with the
    // list GUID.
    act(w, "ActTracking");

    ModalBoxes boxes;
    act(w, "BarMailSend");
    // Up to 40 s are allowed for the first recipient's mail to reach the peer.
    ASSERT_TRUE(mt::test::qWaitFor([&] { return peer.messages().size() >= 1; }, 40000)) << boxes.seen.join('\n').toStdString();
    // In the pause before the second recipient: marked by the window, so a program that
    // ends now goes on with the group at its next start.
    EXPECT_TRUE(mt::compose::IsGroupPending(db().scalar(QStringLiteral("SELECT DISTINCT sendid FROM groupsendlink")).toLongLong()));
    ASSERT_TRUE(mt::test::qWaitFor([&] { return peer.messages().size() >= 2; }, 40000)) << boxes.seen.join('\n').toStdString();
    ASSERT_TRUE(mt::test::qWaitFor([&] {
        // Both addressed rows must be marked sent (sendok 1). The blank row never is.
        return db().scalar(QStringLiteral("SELECT count(*) FROM groupsendlink WHERE sendok = 1")) == QStringLiteral("2");
    }, 20000));
    // The mark goes when the pass has ended: whatever it would say or send came before.
    ASSERT_TRUE(mt::test::qWaitFor([&] {
        return !mt::compose::IsGroupPending(db().scalar(QStringLiteral("SELECT DISTINCT sendid FROM groupsendlink")).toLongLong());
    }, 20000));
    EXPECT_TRUE(boxes.seen.isEmpty()) << boxes.seen.join('\n').toStdString();
    // Handing the group on closes the group window.
    EXPECT_FALSE(ShownWindow(QStringLiteral("TFLetterPadGroup"))) << "the group window closed after handing the group on";

    // The rows: the blank one saved but never generated or sent.
    const QString master = db().scalar(QStringLiteral("SELECT DISTINCT sendid FROM groupsendlink"));
    // The master copy stays a draft-like group copy, with MStatus 30 in folder -8, while the
    // recipients' mails move on.
    EXPECT_EQ(db().scalar(QStringLiteral("SELECT a.\"MStatus\" || '|' || u.folderid FROM vmaction a JOIN mulid u USING (\"MailID\") "
                                         "WHERE \"MailID\" = %1").arg(master)),
              QStringLiteral("30|-8"));
    // The list GUID is stored as the master copy's imageguid, in the table chosen by its id modulo
    // 10.
    const QString listGuid =
        db().scalar(QStringLiteral("SELECT imageguid FROM mail%1 WHERE \"MailID\" = %2").arg(master.toLongLong() % 10).arg(master));
    EXPECT_EQ(listGuid.size(), 36);
    // Each row is read as address | generated (mailid > 0) | sent mark | sending account |
    // tracking GUID. The blank row reads "|0|0|0|".
    const QStringList rows = db().column(QStringLiteral("SELECT concat_ws('|', linker_mail, (mailid > 0)::int, sendok, sendpopid, "
                                                        "coalesce(imgguid, '')) FROM groupsendlink ORDER BY gkey"));
    ASSERT_EQ(rows.size(), 3);
    EXPECT_TRUE(rows[0].startsWith(QStringLiteral("r1@example.test|1|1|1|"))) << rows[0].toStdString();
    EXPECT_EQ(rows[1], QStringLiteral("|0|0|0|"));
    EXPECT_TRUE(rows[2].startsWith(QStringLiteral("r2@example.test|1|1|1|"))) << rows[2].toStdString();
    EXPECT_FALSE(QDir(GetTempDir() + QStringLiteral("groupsend/") + master).exists()) << "the working folder is removed";
    EXPECT_FALSE(mt::compose::IsGroupPending(master.toLongLong())) << "a finished group is not resumed";
    // Each recipient's mail went to the Sent box.
    for (const QString &id : db().column(QStringLiteral("SELECT mailid FROM groupsendlink WHERE mailid > 0")))
        EXPECT_EQ(db().scalar(QStringLiteral("SELECT \"MStatus\" FROM vmaction WHERE \"MailID\" = %1").arg(id)), QStringLiteral("20"));

    // What the peer got: two mails, each naming only its recipient, at least the pause apart.
    const QList<SmtpPeer::Message> got = peer.messages();
    ASSERT_EQ(got.size(), 2);
    // Message times are in seconds. The second mail must come at least the group pause after the
    // first, allowing 10 ms of slack.
    EXPECT_GE(got[1].time - got[0].time, mt::courier::MailCourier::kGroupPauseMs / 1000.0 - 0.01);
    // The subject keeps the recipient's text as typed, while the body carries it HTML-escaped:
    // "A&B" becomes "A&amp;B".
    const struct
    {
        QString address, name, subject, bodyName, bodyCompany;
    } expected[] = {
        {QStringLiteral("r1@example.test"), QStringLiteral("张<script>&"), QStringLiteral("致张<script>&（A&B <b>公司</b>）"),
         QStringLiteral("张&lt;script&gt;&amp;"), QStringLiteral("A&amp;B &lt;b&gt;公司&lt;/b&gt;")},
        {QStringLiteral("r2@example.test"), QStringLiteral("Li, Si"), QStringLiteral("致Li, Si（华星）"), QStringLiteral("Li, Si"),
         QStringLiteral("华星")},
    };
    for (int i = 0; i < 2; ++i) {
        const auto &e = expected[i];
        SCOPED_TRACE(e.address.toStdString());
        // Each mail's envelope names only its own recipient.
        EXPECT_EQ(got[i].rcptTos, QStringList{e.address});
        const QJsonObject parsed = mt::test::compose::reparse(got[i].data);
        const QJsonArray to = parsed[QStringLiteral("to")].toArray();
        ASSERT_EQ(to.size(), 1);
        // Each "to" entry is a pair of display name and address.
        EXPECT_EQ(to[0][0].toString(), e.name);
        EXPECT_EQ(to[0][1].toString(), e.address);
        EXPECT_TRUE(parsed[QStringLiteral("cc")].isNull());
        EXPECT_TRUE(parsed[QStringLiteral("bcc")].isNull());
        EXPECT_TRUE(parsed[QStringLiteral("references")].isNull());
        EXPECT_EQ(parsed[QStringLiteral("subject")].toString(), e.subject);
        QString html;
        for (const auto &p : parsed[QStringLiteral("parts")].toArray())
            if (p[QStringLiteral("type")].toString() == QLatin1String("text/html"))
                html = p[QStringLiteral("html")].toString();
        // The editor keeps typed blanks as non-breaking ones.
        html.replace(QStringLiteral("&nbsp;"), QStringLiteral(" ")).replace(QChar(0xA0), u' ');
        EXPECT_TRUE(html.contains(QStringLiteral("Dear ") + e.bodyName + QStringLiteral(" of ") + e.bodyCompany)) << html.toStdString();
        EXPECT_FALSE(html.contains(QStringLiteral("<script>")));
        EXPECT_FALSE(html.contains(QStringLiteral("[%")));
        // The fifth field of the row, after four bars, is that row's tracking GUID.
        const QString imgGuid = rows[i == 0 ? 0 : 2].section(QLatin1Char('|'), 4);
        EXPECT_EQ(imgGuid.size(), 36);
        // The tracking URL carries the registration id, the row's GUID and the list GUID, and ends
        // at the closing quote of the attribute.
        EXPECT_TRUE(html.contains(QStringLiteral("cid=REG-7&guid=") + imgGuid + QStringLiteral("&list=") + listGuid + u'"'))
            << html.toStdString();
        // Nobody sees the other recipient.
        const QString other = expected[1 - i].address;
        // The other recipient's address appears nowhere in the raw message, headers included.
        EXPECT_FALSE(got[i].data.contains(other.toUtf8()));
    }
}

TEST_F(GroupWindow, ExcelImportFillsTheGridAndTheGroupReachesThePeer)
{
    SmtpPeer peer(LoginPeerOptions());
    ASSERT_TRUE(peer.ok()) << peer.error().toStdString();
    sendThrough(peer);
    QTemporaryDir files;
    const QString xlsx = files.path() + QStringLiteral("/联系人.xlsx");
    ASSERT_TRUE(mt::test::compose::writeContactsXlsx(xlsx, true));

    QWidget *w = open();
    ASSERT_TRUE(w);
    fill(w, {{QStringLiteral("手填"), QStringLiteral("typed@example.test")}});
    // The handler runs when the import dialog opens modally. It loads the sheet and triggers the
    // import, and act below returns after the dialog closes.
    auto watch = mt::test::OnNextModal([&](QWidget *m) {
        // The plug-in's own copy of the dialog class: reached by its meta-object.
        ASSERT_STREQ(m->metaObject()->className(), "TFGroupLinkerImpExcel");
        bool opened = false;
        // openFile is reached by name through the meta-object and must report that the sheet
        // opened.
        ASSERT_TRUE(QMetaObject::invokeMethod(m, "openFile", Q_RETURN_ARG(bool, opened), Q_ARG(QString, xlsx)));
        ASSERT_TRUE(opened);
        m->findChild<QAction *>(QStringLiteral("BtnImport"))->trigger();
    });
    act(w, "BtnImpexcel");
    QTableWidget *g = grid(w);
    // The typed row stays; rows 2..6 of the sheet follow it, empty ones included.
    ASSERT_EQ(g->rowCount(), 6);
    const QStringList expected[] = {
        {QStringLiteral("手填"), QStringLiteral("typed@example.test"), {}, {}, {}},
        {QStringLiteral("张三"), QStringLiteral("zs@example.cn"), QStringLiteral("华星"), QStringLiteral("经理"), QStringLiteral("华星科技有限公司")},
        {QStringLiteral("Li, Si"), QStringLiteral("ls@example.cn"), {}, {}, QStringLiteral("华星科技有限公司")},
        {{}, {}, {}, {}, {}},
        {{}, {}, {}, {}, {}},
        {QStringLiteral("王五"), QStringLiteral("ww@example.cn"), {}, {}, {}},
    };
    // A cell with no item counts as empty text, so the two blank sheet rows compare as five empty
    // strings.
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 5; ++c)
            EXPECT_EQ(g->item(r, c) ? g->item(r, c)->text() : QString(), expected[r][c]) << r << "," << c;

    w->findChild<QLineEdit *>(QStringLiteral("EdtSubject"))->setText(QStringLiteral("致[%ToName%]"));
    ModalBoxes boxes;
    act(w, "BarMailSend");
    // Four of the six rows have an address, so four mails are expected. Up to 60 s are allowed for
    // all of them.
    ASSERT_TRUE(mt::test::qWaitFor([&] { return peer.messages().size() >= 4; }, 60000)) << boxes.seen.join('\n').toStdString();
    ASSERT_TRUE(mt::test::qWaitFor([&] {
        // Waiting for the pending mark to go ensures no further mail can arrive after the count
        // below.
        return !mt::compose::IsGroupPending(db().scalar(QStringLiteral("SELECT DISTINCT sendid FROM groupsendlink")).toLongLong());
    }, 20000)) << "the pass ended: nothing more comes";
    QStringList to;
    for (const SmtpPeer::Message &m : peer.messages())
        to << m.rcptTos;
    // Mails go out in grid order: the typed row first, then the imported rows. Empty rows are
    // skipped.
    EXPECT_EQ(to, (QStringList{QStringLiteral("typed@example.test"), QStringLiteral("zs@example.cn"), QStringLiteral("ls@example.cn"),
                               QStringLiteral("ww@example.cn")}));
    EXPECT_TRUE(boxes.seen.isEmpty()) << boxes.seen.join('\n').toStdString();
}
