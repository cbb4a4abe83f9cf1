// The whole road of a written mail: the compose window of the LetterPad module, opened as
// the workspace opens it, is typed into, saved and sent; the host hands the draft to the
// Courier module's sending window, which delivers it to the SMTP peer and files it in Sent.
// Real modules (LetterPad, Courier, Unwrap) under the host-services stand-in, a real
// database and program folder, offscreen windows.
#include "Public/core/Globals.h"
#include "Public/gui/HostServices.h"
#include "Public/frame/uIntFunct.h"
#include "tests/compose/ComposeWindowFixture.h"
#include "tests/store/StoreFixture.h"
#include "tests/support/ModalBoxes.h"
#include "tests/support/ModuleHost.h"
#include "tests/support/Peers.h"
#include "tests/support/SendingAccount.h"
#include "tests/support/TimeScale.h"

#include <QAction>
#include <QApplication>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QRegularExpression>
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

QString draftState(mt::test::TestDb &db)
{
    return db.scalar(QStringLiteral("SELECT string_agg(a.\"MStatus\" || '|' || u.folderid || '|' || a.\"MailID\", ',') "
                                    "FROM vmaction a JOIN mulid u USING (\"MailID\") WHERE a.\"MPopID\" = 1"));
}

} // namespace

TEST(ComposeSend, TypedSavedAndSentTheMailReachesThePeerAndSitsInSent)
{
    Env env;
    SmtpPeer peer(LoginPeerOptions());
    ASSERT_TRUE(peer.ok()) << peer.error().toStdString();
    SendThroughPeer(env.db(), peer, QStringLiteral("s3cret pw"), QStringLiteral("\"Sendname\" = '我'"));

    // The host keeps the filing service as a hidden live form.
    ASSERT_TRUE(mt::test::StartLiveForm(SendingHost(), QStringLiteral("unwrap")));

    OpenNewMail(0, QStringLiteral("-1"), nullptr);
    QWidget *w = ShownWindow(QStringLiteral("TFLetterPad"));
    ASSERT_TRUE(w);
    auto *view = w->findChild<QWebEngineView *>();
    ASSERT_TRUE(view);
    ASSERT_TRUE(mt::test::qWaitFor([&] { return view->url().isLocalFile() && !view->page()->isLoading(); }, 20000));
    QTest::qWait(300);

    QApplication::setActiveWindow(w);
    QTest::keyClicks(w->findChild<QLineEdit *>(QStringLiteral("EdtTo")), QStringLiteral("rcpt@example.test;"));
    w->findChild<QLineEdit *>(QStringLiteral("EdtBcc"))->setText(QStringLiteral("hidden@example.test;"));
    // Chinese comes in as an input method commits it.
    auto *subject = w->findChild<QLineEdit *>(QStringLiteral("EdtSubject"));
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("季度报告"));
    QApplication::sendEvent(subject, &commit);
    QTest::keyClicks(subject, QStringLiteral(" Q3"));
    view->setFocus();
    QTest::mouseClick(view->focusProxy(), Qt::LeftButton, {}, QPoint(40, 12));
    QTest::qWait(200);
    QTest::keyClicks(view->focusProxy(), QStringLiteral("HelloWorld"));
    QTest::qWait(300);

    ModalBoxes boxes;
    w->findChild<QAction *>(QStringLiteral("barSaveMail"))->trigger();
    const QString saved = draftState(env.db());
    ASSERT_TRUE(saved.startsWith(QStringLiteral("10|-6|"))) << saved.toStdString() << boxes.seen.join('\n').toStdString();
    const QString mailId = saved.section(QLatin1Char('|'), 2);

    w->findChild<QAction *>(QStringLiteral("BarMailSend"))->trigger();
    // The sending window works in a worker that reports to the main thread: keep it running.
    ASSERT_TRUE(mt::test::qWaitFor([&] { return !peer.messages().isEmpty(); }, 30000)) << boxes.seen.join('\n').toStdString();
    ASSERT_TRUE(mt::test::qWaitFor([&] { return draftState(env.db()) == QStringLiteral("20|-7|") + mailId; }, 20000))
        << draftState(env.db()).toStdString();
    EXPECT_FALSE(ShownWindow(QStringLiteral("TFLetterPad"))) << "the compose window closed after handing the mail on";
    EXPECT_TRUE(boxes.seen.isEmpty()) << boxes.seen.join('\n').toStdString();

    // What went over the wire is the stored file without its Bcc field; Bcc only in RCPT.
    const SmtpPeer::Message m = peer.messages().first();
    EXPECT_EQ(m.mailFrom, QStringLiteral("me@pop.example"));
    EXPECT_EQ(m.rcptTos, QStringList({QStringLiteral("rcpt@example.test"), QStringLiteral("hidden@example.test")}));
    const qint64 id = mailId.toLongLong();
    const QString file = env.db().scalar(
        QStringLiteral("SELECT \"RecpopID\" || '/Mails/' || \"FileDate\" || '/' || \"FileGuid\" FROM mail%1 WHERE \"MailID\" = %2")
            .arg(id % 10)
            .arg(id));
    QFile stored(env.prog() + QStringLiteral("Storage/") + file);
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly)) << stored.fileName().toStdString();
    QByteArray expected = stored.readAll();
    ASSERT_TRUE(expected.contains("\r\nBcc: "));
    expected = QString::fromLatin1(expected).remove(QRegularExpression(QStringLiteral("\r\nBcc: [^\r]*(\r\n[ \t][^\r]*)*"))).toLatin1();
    EXPECT_EQ(m.data, expected);
    EXPECT_TRUE(m.data.contains("rcpt@example.test"));
    EXPECT_EQ(env.db().scalar(QStringLiteral("SELECT \"MSubject\" FROM mail%1 WHERE \"MailID\" = %2").arg(id % 10).arg(id)),
              QStringLiteral("季度报告 Q3"));
    EXPECT_TRUE(env.db()
                    .scalar(QStringLiteral("SELECT \"HText\" FROM mtext%1 WHERE \"MailID\" = %2").arg(id % 10).arg(id))
                    .contains(QStringLiteral("helloworld")));

    for (QWidget *x : QApplication::topLevelWidgets())
        x->close();
    QTest::qWait(100);
    for (auto &f : FCurrFrom) {
        delete f.data();
        f.clear();
    }
}

// ---- The compose window's keys, close question, address check and quick reply ------------------

namespace {

// The compose window fixture with the filing service live and the account sending to the
// SMTP peer through the Courier module's sending window.
class ComposeSendTest : public mt::test::compose::ComposeTest
{
protected:
    void SetUp() override
    {
        ComposeTest::SetUp();
        m_peer = std::make_unique<SmtpPeer>(LoginPeerOptions());
        ASSERT_TRUE(m_peer->ok()) << m_peer->error().toStdString();
        SendThroughPeer(db(), *m_peer, QStringLiteral("s3cret pw"), QStringLiteral("cc = ''"));
        ASSERT_TRUE(mt::test::StartLiveForm(SendingHost(), QStringLiteral("unwrap")));
    }
    void TearDown() override
    {
        // Sending windows finish before the database goes.
        mt::test::WaitWindowsGone(QStringLiteral("FCourier"));
        mt::test::FreeLiveForms();
        ComposeTest::TearDown();
    }
    QString countOf(int status)
    {
        return db().scalar(QStringLiteral("SELECT count(*) FROM vmaction WHERE \"MStatus\" = %1").arg(status));
    }
    static void press(QWidget *w, int key, Qt::KeyboardModifiers mods = {})
    {
        QApplication::setActiveWindow(w);
        w->activateWindow();
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : w, Qt::Key(key), mods);
    }
    // The sending window starts from its timer: the event loop runs while waiting.
    bool delivered(int count, int ms)
    {
        return mt::test::qWaitFor([&] { return m_peer->messages().size() >= count; }, ms);
    }
    static bool alive(const QPointer<TFLetterPad> &w)
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return !w.isNull();
    }

    std::unique_ptr<SmtpPeer> m_peer;
};

} // namespace

TEST_F(ComposeSendTest, CloseQuestionSavesDropsOrKeepsAndAFailedSaveKeepsTheWindow)
{
    const struct
    {
        const char *name;
        bool edit;
        QMessageBox::StandardButton answer;
        bool saveFails;
        bool closed;
        QString drafts;
        QStringList boxes;
    } cases[] = {
        {"unchanged", false, QMessageBox::Yes, false, true, "0", {}},
        {"cancel", true, QMessageBox::Cancel, false, false, "0", {"邮件关闭提示|是否保存邮件？"}},
        {"no", true, QMessageBox::No, false, true, "0", {"邮件关闭提示|是否保存邮件？"}},
        {"yes", true, QMessageBox::Yes, false, true, "1", {"邮件关闭提示|是否保存邮件？"}},
        {"yes, save fails", true, QMessageBox::Yes, true, false, "0", {"邮件关闭提示|是否保存邮件？", "错误|邮件保存失败："}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        db().exec(QStringLiteral("DELETE FROM maction0; DELETE FROM maction1; DELETE FROM maction2; DELETE FROM maction3; "
                                 "DELETE FROM maction4; DELETE FROM maction5; DELETE FROM maction6; DELETE FROM maction7; "
                                 "DELETE FROM maction8; DELETE FROM maction9"));
        // A file where the message store's folder must be: the stored file cannot be written.
        const QString storage = env().prog() + QStringLiteral("Storage");
        QDir(storage).removeRecursively();
        QFile::remove(storage);
        if (c.saveFails)
            mt::test::compose::writeFile(storage, "not a folder");
        QPointer<TFLetterPad> w = open(0, QStringLiteral("-1"));
        if (c.edit)
            field(w, "EdtSubject")->setText(QStringLiteral("会议纪要"));
        ModalBoxes boxes(c.answer);
        w->close();
        QStringList seen;
        for (const QString &b : boxes.seen)
            seen << (b.startsWith(QStringLiteral("错误|邮件保存失败：")) ? QStringLiteral("错误|邮件保存失败：") : b);
        EXPECT_EQ(seen, c.boxes);
        EXPECT_EQ(!alive(w), c.closed);
        EXPECT_EQ(countOf(10), c.drafts);
        if (w) {
            // Kept: what was typed is still there.
            EXPECT_TRUE(w->isVisible());
            EXPECT_EQ(field(w, "EdtSubject")->text(), QStringLiteral("会议纪要"));
            boxes.answerWith(QMessageBox::No);
            w->close();
            EXPECT_FALSE(alive(w));
        }
        QFile::remove(storage);
    }
}

TEST_F(ComposeSendTest, CtrlSSavesEscClosesAndCtrlEnterSends)
{
    QPointer<TFLetterPad> w = open(0, QStringLiteral("-1"));
    QTest::qWait(1100);   // past the start-up focus on the subject
    field(w, "EdtTo")->setText(QStringLiteral("rcpt@example.test;"));
    field(w, "EdtSubject")->setText(QStringLiteral("快捷键"));
    ModalBoxes boxes(QMessageBox::Cancel);
    press(w, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(countOf(10), QStringLiteral("1"));
    EXPECT_TRUE(alive(w));

    // Saved: Esc closes without a question. Changed again: Esc asks, Cancel keeps it.
    field(w, "EdtSubject")->setText(QStringLiteral("快捷键 2"));
    press(w, Qt::Key_Escape);
    EXPECT_EQ(boxes.seen, QStringList{QStringLiteral("邮件关闭提示|是否保存邮件？")});
    ASSERT_TRUE(alive(w));
    press(w, Qt::Key_S, Qt::ControlModifier);
    press(w, Qt::Key_Escape);
    EXPECT_EQ(boxes.seen.size(), 1);
    EXPECT_FALSE(alive(w));

    // Ctrl+Enter sends: the peer has it, the draft became a sent mail, the window is gone.
    w = open(0, QStringLiteral("-1"));
    QTest::qWait(1100);
    field(w, "EdtTo")->setText(QStringLiteral("rcpt@example.test;"));
    field(w, "EdtSubject")->setText(QStringLiteral("快捷发送"));
    press(w, Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(delivered(1, 30000)) << boxes.seen.join('\n').toStdString();
    EXPECT_TRUE(mt::test::qWaitFor([&] { return countOf(20) == QLatin1String("1"); }, 20000));
    EXPECT_FALSE(alive(w));
    EXPECT_EQ(boxes.seen.size(), 1);
}

TEST_F(ComposeSendTest, EveryAddressFieldIsCheckedBeforeSending)
{
    const struct
    {
        const char *name;
        QString to, cc, bcc;
        QStringList boxes;
        QStringList rcpts;   // empty: nothing sent
    } cases[] = {
        {"bad Bcc behind a valid To", "ok@example.test;", "", "bcc-wrong;", {"Email地址错误发送失败|暗送人内: bcc-wrong 地址有误请核对"}, {}},
        {"Cc only, bad Bcc", "", "cc@example.test;", "张三 <zs@nowhere>;", {"Email地址错误发送失败|暗送人内: 张三 <zs@nowhere> 地址有误请核对"}, {}},
        {"bad Cc before a bad Bcc", "ok@example.test;", "cc-wrong;", "bcc-wrong;", {"Email地址错误发送失败|抄送人内: cc-wrong 地址有误请核对"}, {}},
        {"Cc only, all valid", "", "cc@example.test;", "hidden@example.test;", {}, {"cc@example.test", "hidden@example.test"}},
    };
    int sent = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QPointer<TFLetterPad> w = open(0, QStringLiteral("-1"));
        field(w, "EdtTo")->setText(c.to);
        field(w, "EdtCc")->setText(c.cc);
        field(w, "EdtBcc")->setText(c.bcc);
        field(w, "EdtSubject")->setText(QString::fromUtf8(c.name));
        ModalBoxes boxes;
        const QString before = countOf(10);
        w->BarMailSendClick();
        EXPECT_EQ(boxes.seen, c.boxes);
        if (c.rcpts.isEmpty()) {
            EXPECT_EQ(countOf(10), before) << "nothing filed";
            ASSERT_TRUE(alive(w));
            boxes.answerWith(QMessageBox::No);
            w->close();
            continue;
        }
        ++sent;
        ASSERT_TRUE(delivered(sent, 30000));
        EXPECT_EQ(m_peer->messages().last().rcptTos, c.rcpts);
        EXPECT_FALSE(alive(w));
    }
}

TEST_F(ComposeSendTest, AQuickReplyGoesOnceTheEditorIsReadyAndATextThatCannotGoIsShown)
{
    const qint64 good = receive({}, 0, {}, "=?UTF-8?B?" + QStringLiteral("王经理").toUtf8().toBase64() + "?= <wang@example.com>");
    const qint64 bad = receive({}, 0, {}, "no address here");
    // As the pane does it: a new window, hidden, told the text and then the mode.
    const auto quickReply = [this](qint64 id, const QString &text) {
        showInPane(id);
        QPointer<TFLetterPad> w = new TFLetterPad;
        w->freeSpaceMB = [] { return qint64(100000); };
        w->show();
        w->hide();
        w->GetFastSend(text, 1);
        w->setMailMode(1, QString::number(id), nullptr);
        return w;
    };

    ModalBoxes boxes;
    QPointer<TFLetterPad> w = quickReply(good, QStringLiteral("收到，谢谢 a<b"));
    ASSERT_TRUE(delivered(1, 30000)) << boxes.seen.join('\n').toStdString();
    EXPECT_TRUE(mt::test::qWaitFor([&] { return !alive(w); }, 10000)) << "no window is left behind";
    EXPECT_TRUE(boxes.seen.isEmpty()) << boxes.seen.join('\n').toStdString();
    const SmtpPeer::Message m = m_peer->messages().first();
    EXPECT_EQ(m.rcptTos, QStringList{QStringLiteral("wang@example.com")});
    EXPECT_TRUE(mt::test::qWaitFor([&] { return countOf(20) == QLatin1String("1"); }, 20000));

    // A reply that cannot go (the sender's address is no address) shows its window with
    // the typed text in it.
    w = quickReply(bad, QStringLiteral("这段文字不能丢"));
    ASSERT_TRUE(mt::test::qWaitFor([&] { return w && w->isVisible(); }, 30000));
    ASSERT_EQ(boxes.seen.size(), 1);
    EXPECT_TRUE(boxes.seen[0].startsWith(QStringLiteral("Email地址错误发送失败|收件人内: ")) || boxes.seen[0].startsWith(QStringLiteral("提示|")))
        << boxes.seen[0].toStdString();
    EXPECT_TRUE(w->editor()->sourceSync().contains(QStringLiteral("这段文字不能丢")));
    EXPECT_EQ(m_peer->messages().size(), 1);
    boxes.answerWith(QMessageBox::No);
    w->close();
}
