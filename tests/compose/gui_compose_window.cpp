// The compose window over a real database, program folder and editor: filling by mode,
// sender accounts and signatures, attachments, the free-space guard, address completion
// and the check before sending.
#include "tests/compose/ComposeWindowFixture.h"
#include "Public/gui/Fonts.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TimeScale.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QLabel>

#include <QMenu>
#include <QToolBar>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <QToolButton>
#include <memory>

using namespace mt::test::compose;
using mt::test::ModalBoxes;
using mt::test::reading::MailParts;

namespace {

QString sourceOf(TFLetterPad *w) { return w->editor()->sourceSync(); }

QStringList names(const QStringList &paths)
{
    QStringList out;
    for (const QString &p : paths)
        out << QFileInfo(p).fileName();
    return out;
}

} // namespace

TEST_F(ComposeTest, EachModeFillsFieldsSenderSignatureAndBody)
{
    // A received mail (Chinese subject, two attachments and an inline picture its body never
    // shows, which the reading cache turns into an attachment; the account's own address in Cc),
    // one that already carries a reply prefix and a Reply-To, one the user sent, and a draft.
    MailParts received;
    received.cc = "me@pop.example, c@x.example";
    received.attachments = mt::test::reading::twoAttachments();
    const qint64 a = receive(received);

    MailParts prefixed;
    prefixed.subject = QStringLiteral("回复: 合同");
    const qint64 b = receive(prefixed, 0, "Reply-To: desk@example.com\r\n");

    MailParts sent;
    sent.subject = QStringLiteral("Re:报价");
    sent.to = "=?gb2312?B?" + mt::test::reading::gb(QStringLiteral("王五")).toBase64() + "?= <w@x.example>, ME@pop.example";
    const qint64 c = receive(sent, 20, {}, "me@pop.example");

    MailParts draft;
    draft.subject = QStringLiteral("草稿主题");
    draft.attachments = mt::test::reading::attachmentPart("plan.txt", "text/plain", "plan\n");
    const qint64 d = receive(draft, 10, "Bcc: hidden@x.example\r\n");

    const QString me = QStringLiteral("我<me@pop.example>");
    const QString zhang = QStringLiteral("张三 <sender@example.com>;");
    const QString recipients = QStringLiteral("a@x.example, 李四 <b@x.example>;");
    const QString subj = mt::test::reading::kSubject;
    const QString boss = QStringLiteral("boss@x.example;");
    const struct Case
    {
        const char *name;
        quint8 mode;
        qint64 mail;
        QString to, cc, subject;
        const char *signature;   // text of the default signature, nullptr for none
        bool quoted;             // the quote header and the pane's page follow the signature
        QStringList attachments;
    } cases[] = {
        {"new", 0, 0, {}, boss, {}, "签名-新邮件", false, {}},
        {"reply", 1, a, zhang, boss, QStringLiteral("Re:") + subj, "签名-回复", true, {}},
        {"reply with prefix and Reply-To", 1, b, QStringLiteral("desk@example.com;"), boss, QStringLiteral("Re:回复: 合同"), "签名-回复", true, {}},
        {"reply all", 2, a, zhang + QStringLiteral("a@x.example;李四 <b@x.example>;"), QStringLiteral("c@x.example;") + boss, QStringLiteral("Re:") + subj, "签名-回复", true, {}},
        {"reply to own sent mail", 1, c, QStringLiteral("me@pop.example;"), boss, QStringLiteral("Re:Re:报价"), "签名-回复", true, {}},
        {"reply all to own sent mail", 2, c, QStringLiteral("王五 <w@x.example>;"), boss, QStringLiteral("Re:Re:报价"), "签名-回复", true, {}},
        {"draft", 3, d, recipients, {}, QStringLiteral("草稿主题"), nullptr, false, {QStringLiteral("logo.gif"), QStringLiteral("plan.txt")}},
        {"forward", 4, a, {}, boss, QStringLiteral("Fw:") + subj, "签名-转发", true, {QStringLiteral("logo.gif"), QStringLiteral("notes.txt"), QStringLiteral("report.pdf")}},
        {"edit as new", 5, a, recipients, QStringLiteral("me@pop.example, c@x.example;"), subj, nullptr, false,
         {QStringLiteral("logo.gif"), QStringLiteral("notes.txt"), QStringLiteral("report.pdf")}},
    };
    for (const Case &t : cases) {
        SCOPED_TRACE(t.name);
        if (t.mail > 0)
            showInPane(t.mail);
        QWidget requester;
        requester.show();
        TFLetterPad *w = open(t.mode, t.mail > 0 ? QString::number(t.mail) : QStringLiteral("-1"), &requester);
        EXPECT_EQ(field(w, "EdtTo")->text(), t.to);
        EXPECT_EQ(field(w, "EdtCc")->text(), t.cc);
        EXPECT_EQ(field(w, "EdtBcc")->text(), QString()) << "Bcc is never restored";
        EXPECT_EQ(field(w, "EdtSubject")->text(), t.subject);
        EXPECT_EQ(w->windowTitle(), (t.subject.isEmpty() ? QStringLiteral("未命名") : t.subject) + QStringLiteral(" - 写邮件"));
        EXPECT_EQ(w->senderCaption(), me);
        EXPECT_EQ(w->senderTag(), 1);
        EXPECT_EQ(FormHint(w), t.mail > 0 ? QString::number(t.mail) : QStringLiteral("-1"));
        EXPECT_EQ(names(w->attachments()), t.attachments);

        const QString body = sourceOf(w);
        const int sig = t.signature ? body.indexOf(QString::fromUtf8(t.signature)) : -1;
        EXPECT_EQ(body.contains(QStringLiteral("签名")), t.signature != nullptr);
        EXPECT_EQ(body.contains(QStringLiteral("hSigSeperator")), t.signature != nullptr);
        if (t.signature) {
            EXPECT_GT(sig, 0);
        }
        const int quote = body.indexOf(QStringLiteral("<b>From:</b>"));
        EXPECT_EQ(quote >= 0, t.quoted);
        if (t.mode == 0) {
            EXPECT_TRUE(body.contains(QStringLiteral("font-size: 12pt; font-family: 宋体; color: rgb(255, 0, 0)"))
                        || body.contains(QStringLiteral("FONT-SIZE: 12pt; FONT-FAMILY: 宋体; COLOR: #ff0000")))
                << body.left(400).toStdString();
        } else {
            // The pane's page: its text and its inline picture from the mail's own cache.
            EXPECT_TRUE(body.contains(QStringLiteral("中文邮件正文")));
            EXPECT_TRUE(body.contains(QStringLiteral("/Temp/display/"))) << "the cached picture keeps its path";
        }
        if (t.quoted) {
            EXPECT_LT(sig, quote);
            EXPECT_LT(quote, body.indexOf(QStringLiteral("中文邮件正文")));
        }
        // Reply, reply all and forward close the window that asked for them.
        EXPECT_EQ(requester.isVisible(), t.mode == 0 || t.mode == 3 || t.mode == 5) << int(t.mode);
        delete w;
    }
}

TEST_F(ComposeTest, AChineseReplyLooksRight)
{
    MailParts received;
    received.attachments = mt::test::reading::twoAttachments();
    const qint64 a = receive(received);
    showInPane(a);
    TFLetterPad *w = open(1, QString::number(a));
    w->resize(960, 680);
    QTest::qWait(1500);   // the page paints and the window leaves stay-on-top
    const QString png = QStringLiteral("/tmp/compose_reply.png");
    ASSERT_TRUE(w->grab().save(png));
    // The picture of the quoted mail shows in the editor, from the mail's own cache.
    // The answer may come after a wait that gave up: it must not write into this frame.
    struct Answer
    {
        QVariant width;
        bool done = false;
    };
    const auto answer = std::make_shared<Answer>();
    w->editor()->view()->page()->runJavaScript(QStringLiteral("(function(){var i=document.images;for(var k=0;k<i.length;k++)"
                                                              "if(i[k].src.indexOf('/Temp/display/')>=0)return i[k].naturalWidth;return -1;})()"),
                                               QWebEngineScript::ApplicationWorld, [answer](const QVariant &v) {
                                                   answer->width = v;
                                                   answer->done = true;
                                               });
    ASSERT_TRUE(mt::test::qWaitFor([&] { return answer->done; }, 5000));
    EXPECT_EQ(answer->width.toInt(), 1);
}

TEST_F(ComposeTest, PickingAnotherSenderChangesSignaturesAndDefaultsOnly)
{
    TFLetterPad *w = open(0, QStringLiteral("-1"));
    auto *signMenu = w->findChild<QToolButton *>(QStringLiteral("BtnSigned"))->menu();
    const auto menuTexts = [&] {
        QStringList out;
        for (QAction *a : signMenu->actions())
            out << a->text();
        return out;
    };
    EXPECT_EQ(menuTexts(), QStringList({QStringLiteral("新邮件签名"), QStringLiteral("回复签名"), QStringLiteral("转发签名")}));
    field(w, "EdtTo")->setText(QStringLiteral("x@y.example;"));
    w->GetSendSelectBox(2);
    EXPECT_EQ(w->senderTag(), 2);
    EXPECT_EQ(w->senderCaption(), QStringLiteral("me@imap.example"));
    EXPECT_EQ(menuTexts(), QStringList({QStringLiteral("另一个签名")}));
    EXPECT_EQ(w->defaultCc(), QStringLiteral("team@imap.example"));
    EXPECT_EQ(w->defaultBcc(), QStringLiteral("audit@imap.example"));
    // The filled fields stay as they were.
    EXPECT_EQ(field(w, "EdtCc")->text(), QStringLiteral("boss@x.example;"));
    EXPECT_EQ(field(w, "EdtBcc")->text(), QString());
    EXPECT_EQ(field(w, "EdtTo")->text(), QStringLiteral("x@y.example;"));

    // A signature picked from the menu goes in at the caret behind the separator.
    w->GetSendSelectBox(1);
    signMenu->actions().at(2)->trigger();
    ASSERT_TRUE(mt::test::qWaitFor([&] { return sourceOf(w).count(QStringLiteral("hSigSeperator")) == 2; }, 5000));
    EXPECT_TRUE(sourceOf(w).contains(QStringLiteral("签名-转发")));
}

TEST_F(ComposeTest, NoAccountShowsTheMissingSenderText)
{
    db().exec(QStringLiteral("UPDATE emailuser SET \"IsUse\" = 1"));
    TFLetterPad *w = open(0, QStringLiteral("-1"));
    EXPECT_EQ(w->senderCaption(), QStringLiteral("未设置邮箱"));
    EXPECT_EQ(w->senderTag(), -1);
    EXPECT_FALSE(sourceOf(w).contains(QStringLiteral("签名")));
}

TEST_F(ComposeTest, AttachmentListRules)
{
    QTemporaryDir dir;
    QStringList files;
    for (const char *n : {"季度报告.v2.pdf", "b.txt", "c.png"}) {
        files << dir.filePath(QString::fromUtf8(n));
        writeFile(files.last(), "x");
    }
    // Files handed over for the next new mail are attached once, and the hand-over empties.
    MailForwardToAttaPath = files;
    TFLetterPad *w = open(0, QStringLiteral("-1"));
    EXPECT_EQ(w->attachments(), files);
    EXPECT_TRUE(MailForwardToAttaPath.isEmpty());
    EXPECT_EQ(field(w, "EdtSubject")->text(), QStringLiteral("季度报告.v2")) << "blank subject takes the first file's name";
    EXPECT_TRUE(w->findChild<QListWidget *>(QStringLiteral("ListAtta"))->isVisible());

    // The same file name from another folder is ignored; a missing file is refused with a box.
    QTemporaryDir other;
    writeFile(other.filePath(QStringLiteral("b.txt")), "y");
    ModalBoxes boxes;
    EXPECT_FALSE(w->Addatta(other.filePath(QStringLiteral("b.txt"))));
    const QString missing = dir.filePath(QStringLiteral("gone.doc"));
    EXPECT_FALSE(w->Addatta(missing));
    EXPECT_EQ(boxes.seen, QStringList({QStringLiteral("添加失败|") + missing + QStringLiteral(" 文件不存在")}));
    EXPECT_EQ(w->attachments().size(), 3);
    EXPECT_TRUE(w->isEmailEdit() == false) << "refused files change nothing";
}

TEST_F(ComposeTest, FreeSpaceGuardAtFiveHundredMegabytes)
{
    for (const auto &[free, hidden] : {std::pair{qint64(500), true}, {qint64(501), false}}) {
        SCOPED_TRACE(free);
        auto *w = new TFLetterPad;
        int asked = 0;
        w->freeSpaceMB = [free = free, &asked] { ++asked; return free; };
        w->show();
        w->setMailMode(0, QStringLiteral("-1"), nullptr);
        // The guard runs from a timer; once it has asked, its box (or none) is there.
        ASSERT_TRUE(mt::test::pumpUntil([&] { return asked > 0; }, 30000));
        auto *bar = w->findChild<QToolBar *>(QStringLiteral("BarMain"));
        EXPECT_EQ(bar->isVisible(), !hidden);
        auto *box = w->findChild<QMessageBox *>(QStringLiteral("FreeSpaceBox"));
        ASSERT_EQ(box != nullptr, hidden);
        if (box) {
            EXPECT_EQ(box->windowTitle(), QStringLiteral("错误"));
            EXPECT_TRUE(box->text().endsWith(QStringLiteral("盘下可用空间不足请整理\n无法发送新邮件！"))) << box->text().toStdString();
        }
        delete w;
    }
}

// The window's start-up steps (the editor's page loading, the stay-on-top flag dropped a
// second in) leave the focus in a field the user entered before they finished.
TEST_F(ComposeTest, AFieldEnteredWhileTheWindowStillLoadsKeepsTheFocus)
{
    for (const bool body : {false, true}) {
        SCOPED_TRACE(body ? "body" : "To");
        TFLetterPad *w = open(0, QStringLiteral("-1"), nullptr, false);
        QApplication::setActiveWindow(w);
        EXPECT_EQ(QApplication::focusWidget(), field(w, "EdtSubject")) << "the focus placed at open";
        QWidget *entered = body ? static_cast<QWidget *>(w->editor()->view()) : field(w, "EdtTo");
        entered->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(QTest::qWaitFor([w] { return w->filled() && w->editor()->isReady() && !(w->windowFlags() & Qt::WindowStaysOnTopHint); },
                                    mt::test::scaledMs(20000)));
        QApplication::setActiveWindow(w);
        QWidget *now = w->focusWidget();
        EXPECT_TRUE(now == entered || entered->isAncestorOf(now)) << (now ? now->metaObject()->className() : "no focus");
        if (!body) {
            QTest::keyClicks(now, QStringLiteral("a@x.example"));
            EXPECT_EQ(field(w, "EdtTo")->text(), QStringLiteral("a@x.example"));
            EXPECT_EQ(field(w, "EdtSubject")->text(), QString());
        }
        delete w;
    }
}

TEST_F(ComposeTest, TypingCompletesFromTheAddressListAndBadAddressesStopASend)
{
    writeFile(GetOptionDir() + QStringLiteral("LetterRoll.Bin"),
              "\xEF\xBB\xBF" + QStringLiteral("\"李四\" <lisi@example.com>\r\n\"张三\" <zhangsan@example.com>\r\nzsh@example.com\r\n").toUtf8());
    TFLetterPad *w = open(0, QStringLiteral("-1"));
    QTest::qWait(1100);   // past the start-up focus on the subject
    QApplication::setActiveWindow(w);
    QLineEdit *to = field(w, "EdtTo");
    to->setFocus();
    QTest::keyClicks(to, QStringLiteral("zs"));
    auto *popup = w->findChild<QListWidget *>(QStringLiteral("ListEmail"));
    ASSERT_TRUE(popup->isVisible());
    QStringList shown;
    for (int i = 0; i < popup->count(); ++i)
        shown << popup->item(i)->text();
    EXPECT_EQ(shown, QStringList({QStringLiteral("\"张三\" <zhangsan@example.com>"), QStringLiteral("zsh@example.com")}));
    QTest::keyClick(to, Qt::Key_Return);
    EXPECT_EQ(to->text(), QStringLiteral("\"张三\" <zhangsan@example.com>;"));
    EXPECT_FALSE(popup->isVisible());

    // After a separator the next fragment completes on its own; Down moves into the list.
    QTest::keyClicks(to, QStringLiteral(" li"));
    ASSERT_TRUE(popup->isVisible());
    QTest::keyClick(to, Qt::Key_Down);
    QTest::keyClick(popup, Qt::Key_Return);
    EXPECT_EQ(to->text(), QStringLiteral("\"张三\" <zhangsan@example.com>; \"李四\" <lisi@example.com>;"));

    // A bad To address shows its box and stops the send before Cc is looked at; nothing is filed.
    to->setText(QStringLiteral("zhangsan@example.com;abc;"));
    field(w, "EdtCc")->setText(QStringLiteral("worse;"));
    ModalBoxes boxes;
    w->BarMailSendClick();
    EXPECT_EQ(boxes.seen, QStringList({QStringLiteral("Email地址错误发送失败|收件人内: abc 地址有误请核对")}));
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(db().scalar(QStringLiteral("SELECT count(*) FROM vmaction WHERE \"MStatus\" = 10")), QStringLiteral("0"));

    // No recipient at all: the information box, nothing filed.
    boxes.seen.clear();
    to->clear();
    field(w, "EdtCc")->clear();
    w->BarMailSendClick();
    EXPECT_EQ(boxes.seen, QStringList({QStringLiteral("提示|不能发送一封收件人为空的邮件！")}));
    EXPECT_EQ(db().scalar(QStringLiteral("SELECT count(*) FROM vmaction WHERE \"MStatus\" = 10")), QStringLiteral("0"));
}

TEST_F(ComposeTest, AnInstalledChineseFontAFittedAttachmentStripAndAnHonestTrackingStrip)
{
    // Without a font of the account's own the default is an office font this machine
    // lacks: the window names a font it has, one that writes Chinese, in the body and in
    // the font box.
    db().exec(QStringLiteral("DELETE FROM mailsetsigend"));
    QTemporaryDir dir;
    QStringList files;
    for (const char *n : {"报价单.pdf", "合同草案.docx", "照片.png"}) {
        files << dir.filePath(QString::fromUtf8(n));
        writeFile(files.last(), "x");
    }
    MailForwardToAttaPath = files;
    TFLetterPad *w = open(0, QStringLiteral("-1"));
    w->resize(900, 640);
    QTest::qWait(50);
    const QString font = w->editor()->fontNameBox()->currentText();
    EXPECT_FALSE(font.contains(QLatin1Char('['))) << font.toStdString();
    EXPECT_TRUE(FontFamilies().contains(font)) << font.toStdString();
    EXPECT_EQ(font, InstalledFontFamily(QStringLiteral("Comic Sans MS")));
    if (font != QLatin1String("Comic Sans MS")) {
        EXPECT_TRUE(QFontDatabase::families(QFontDatabase::SimplifiedChinese).join('|').contains(font)) << font.toStdString();
    }
    EXPECT_TRUE(sourceOf(w).contains(QStringLiteral("FONT-FAMILY: ") + font)) << sourceOf(w).toStdString();

    // The strip of three attachments takes one row, the editor the rest.
    auto *strip = w->findChild<QListWidget *>(QStringLiteral("ListAtta"));
    ASSERT_TRUE(strip->isVisible());
    EXPECT_LT(strip->height(), 70) << strip->height();
    EXPECT_GT(w->editor()->height(), w->height() / 2);

    // Tracking asked for: the strip says whether a service records it.
    auto *tracking = w->findChild<QAction *>(QStringLiteral("ActTracking"));
    auto *header = w->findChild<QLabel *>(QStringLiteral("HeaderStrip"));
    regGuid.clear();
    tracking->trigger();
    EXPECT_EQ(header->text(), QStringLiteral("未配置邮件跟踪服务，本邮件不会被跟踪"));
    tracking->trigger();
    regGuid = QStringLiteral("REG-7");
    tracking->trigger();
    EXPECT_EQ(header->text(), QStringLiteral("已加入邮件跟踪"));
    QDir().mkpath(QStringLiteral(MT_BUILD_DIR) + QStringLiteral("/tests/artifacts"));
    EXPECT_TRUE(w->grab().save(QStringLiteral(MT_BUILD_DIR) + QStringLiteral("/tests/artifacts/compose_window.png")));
    regGuid.clear();
}
