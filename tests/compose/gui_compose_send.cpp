// The whole road of a written mail: the compose window of the LetterPad module, opened as
// the workspace opens it, is typed into, saved and sent; the host hands the draft to the
// Courier module's sending window, which delivers it to the SMTP peer and files it in Sent.
// Real modules (LetterPad, Courier, Unwrap) under the host-services stand-in, a real
// database and program folder, offscreen windows.
#include "Public/Globals.h"
#include "Public/gui/HostServices.h"
#include "Public/uDesStr.h"
#include "Public/uIntFunct.h"
#include "tests/store/StoreFixture.h"
#include "tests/support/ModalBoxes.h"
#include "tests/support/ModuleHost.h"
#include "tests/support/Peers.h"

#include <QAction>
#include <QApplication>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTest>
#include <QWebEngineView>
#include <gtest/gtest.h>

using mt::test::ModalBoxes;
using mt::test::SmtpPeer;
using mt::test::store::Env;

namespace {

THostServices *Host()
{
    return mt::test::ModuleHost({QStringLiteral("LetterPad"), QStringLiteral("Courier"), QStringLiteral("Unwrap")});
}

QWidget *composeWindow()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("TFLetterPad") && w->isVisible())
            return w;
    return nullptr;
}

QString draftState(mt::test::TestDb &db)
{
    return db.scalar(QStringLiteral("SELECT string_agg(a.\"MStatus\" || '|' || u.folderid || '|' || a.\"MailID\", ',') "
                                    "FROM vmaction a JOIN mulid u USING (\"MailID\") WHERE a.\"MPopID\" = 1"));
}

} // namespace

TEST(ComposeSend, TypedSavedAndSentTheMailReachesThePeerAndSitsInSent)
{
    Env env;
    SmtpPeer::Options options;
    options.auth = {QStringLiteral("me@pop.example:s3cret pw")};
    SmtpPeer peer(options);
    ASSERT_TRUE(peer.ok()) << peer.error().toStdString();
    env.db().exec(QStringLiteral("UPDATE emailuser SET \"Sendname\" = '我', \"PassWord\" = '%1', \"Smtpadd\" = 'localhost', "
                                 "\"Smtpssl\" = 0, \"SmtpPort\" = %2, \"PlainAuth\" = 1, \"Timeout\" = 20 WHERE \"Userid\" = 1")
                      .arg(EncryptStr(QStringLiteral("s3cret pw")))
                      .arg(peer.port()));

    // The host keeps the filing service as a hidden live form.
    THostServices *host = Host();
    const int unwrapIndex = host->GetFormIndex(QStringLiteral("unwrap"));
    ASSERT_GE(unwrapIndex, 0);
    FCurrFrom[size_t(unwrapIndex)] = host->CreateForm(unwrapIndex, nullptr);

    OpenNewMail(0, QStringLiteral("-1"), nullptr);
    QWidget *w = composeWindow();
    ASSERT_TRUE(w);
    auto *view = w->findChild<QWebEngineView *>();
    ASSERT_TRUE(view);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->url().isLocalFile() && !view->page()->isLoading(); }, 20000));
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return !peer.messages().isEmpty(); }, 30000)) << boxes.seen.join('\n').toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return draftState(env.db()) == QStringLiteral("20|-7|") + mailId; }, 20000))
        << draftState(env.db()).toStdString();
    EXPECT_FALSE(composeWindow()) << "the compose window closed after handing the mail on";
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
