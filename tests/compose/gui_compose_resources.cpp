// What the compose window takes from the options and the address lists, through the real
// modules (LetterPad, Prefs, Workbench, Unwrap, Courier) under the host-services stand-in:
// the account's default signatures of a new mail and of a reply from the signature service,
// a new mail started from a stored template, both with their pictures carried into the saved
// mail, and the completion that knows an address right after a mail to it was sent.
#include "Public/reception/DecoderNotices.h"
#include "Public/core/Globals.h"
#include "Public/compose/MimeResource.h"
#include "Public/gui/HostServices.h"
#include "Public/htmledit/HtmlEdit.h"
#include "Public/reading/DisplayCache.h"
#include "Public/frame/uIntFunct.h"
#include "tests/compose/ComposeFixture.h"
#include "tests/reading/ReadingFixture.h"
#include "tests/support/ModalBoxes.h"
#include "tests/support/ModuleHost.h"
#include "tests/support/Peers.h"
#include "tests/support/SendingAccount.h"
#include "tests/support/TimeScale.h"

#include <QAction>
#include <QApplication>
#include <QJsonArray>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QToolButton>
#include <QWebEngineView>

using mt::test::ModalBoxes;
using mt::test::readFile;
using mt::test::SmtpPeer;
using mt::test::store::Env;

namespace {

THostServices *Host()
{
    return mt::test::ModuleHost({QStringLiteral("LetterPad"), QStringLiteral("Courier"), QStringLiteral("Unwrap"),
                                 QStringLiteral("Workbench"), QStringLiteral("Prefs")});
}

// The filing service as the host keeps it: a hidden live form.
void startFiling()
{
    THostServices *host = Host();
    // Looks up the filing form by name and creates it only if its slot is empty, so running SetUp
    // again does not make a second one.
    const int i = host->GetFormIndex(QStringLiteral("unwrap"));
    ASSERT_GE(i, 0);
    if (!FCurrFrom[size_t(i)])
        FCurrFrom[size_t(i)] = host->CreateForm(i, nullptr);
}

void closeAll()
{
    // Windows are gathered as QPointers first; if deleting one also deletes another, its pointer
    // turns null and the delete does nothing.
    QList<QPointer<QWidget>> windows;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("TFLetterPad"))
            windows << w;
    for (const QPointer<QWidget> &w : windows)
        delete w.data();
    // Live forms and the current mail globals are cleared so the next test starts with none.
    mt::test::FreeLiveForms();
    CurrHtml.clear();
    CurrMailID.clear();
}

// A compose window opened as the workspace opens one, once its editor holds the body.
QWidget *openCompose(quint8 mode, const QString &mailId)
{
    // Top-level widgets are recorded first so that the new compose window is the TFLetterPad not
    // in this list.
    QList<QWidget *> before;
    for (QWidget *w : QApplication::topLevelWidgets())
        before << w;
    OpenNewMail(mode, mailId, nullptr);
    QWidget *window = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("TFLetterPad") && !before.contains(w))
            window = w;
    if (!window)
        return nullptr;
    auto *edit = window->findChild<TFrameHtmlEdit *>();
    // Waits up to 20 s until the editor is ready and its source has a body; on timeout it returns
    // null, which the caller's ASSERT reports.
    if (!mt::test::qWaitFor([&] { return edit->isReady() && edit->sourceSync().contains(QStringLiteral("<body")); }, 20000))
        return nullptr;
    QTest::qWait(200);
    return window;
}

QString body(QWidget *w) { return w->findChild<TFrameHtmlEdit *>()->sourceSync(); }

// Mails live in table mail plus the last digit of the id (id 123 is in mail3); the path is built
// from that row's account, date and file columns.
QString draftFile(Env &env, qint64 id)
{
    return env.prog() + QStringLiteral("Storage/")
        + env.db().scalar(QStringLiteral("SELECT \"RecpopID\" || '/Mails/' || \"FileDate\" || '/' || \"FileGuid\" FROM mail%1 "
                                         "WHERE \"MailID\" = %2")
                              .arg(id % 10)
                              .arg(id));
}

// Saves the window's mail as a draft; its id.
qint64 saveDraft(Env &env, QWidget *w)
{
    // Every message box raised while saving is recorded, and saving must raise none.
    ModalBoxes boxes;
    w->findChild<QAction *>(QStringLiteral("barSaveMail"))->trigger();
    EXPECT_TRUE(boxes.seen.isEmpty()) << boxes.seen.join('\n').toStdString();
    // The draft's id is taken as the highest id among rows with MStatus 10.
    return env.db().scalar(QStringLiteral("SELECT max(\"MailID\") FROM vmaction WHERE \"MStatus\" = 10")).toLongLong();
}

QStringList imageTypes(const QJsonObject &msg)
{
    QStringList out;
    for (const auto &p : msg.value("parts").toArray())
        if (p.toObject().value("type").toString().startsWith("image/"))
            out << p.toObject().value("type").toString();
    return out;
}

// Returns the html of the first text/html part, or an empty string if there is none.
QString htmlOf(const QJsonObject &msg)
{
    for (const auto &p : msg.value("parts").toArray())
        if (p.toObject().value("type").toString() == "text/html")
            return p.toObject().value("html").toString();
    return {};
}

// A stored resource (signature or template) with a picture made by the program.
void storeResource(const QString &path, const QString &html, const QString &pictureName)
{
    // The picture is written to the temp Img folder and linked by its absolute path; after
    // storing, the temp copy is removed, so a picture that shows up later can only come from the
    // stored resource.
    QString withPicture = html;
    if (!pictureName.isEmpty()) {
        const QString pic = GetTempDir() + QStringLiteral("Img/") + pictureName;
        ASSERT_TRUE(mt::test::writeFile(pic, mt::test::compose::pngBytes(12, 8)));
        withPicture += QStringLiteral("<img src=\"") + pic + QStringLiteral("\">");
    }
    QString error;
    ASSERT_TRUE(mt::compose::WriteHtmlResource(path, withPicture, &error)) << error.toStdString();
    if (!pictureName.isEmpty())
        QFile::remove(GetTempDir() + QStringLiteral("Img/") + pictureName);   // only the stored copy is left
}

struct ComposeResources : ::testing::Test
{
    Env env;
    // File ids of the two signatures, referenced by the rows inserted in SetUp.
    const QString sigNew = QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa1");
    const QString sigRe = QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa2");

    void SetUp() override
    {
        Host();
        startFiling();
        // Account 1 gets a sender name, two signatures, and settings that choose signature 1 for
        // new mails and 2 for replies, both switched on.
        env.db().exec(QStringLiteral(
            "UPDATE emailuser SET \"Sendname\" = '我' WHERE \"Userid\" = 1;"
            "INSERT INTO mailsigend (sid, popid, name, fileguid) VALUES (1, 1, '新邮件', '%1'), (2, 1, '回复', '%2');"
            "INSERT INTO mailsetsigend (popid, new, re, chknew, chkre) VALUES (1, 1, 2, 1, 1);")
                          .arg(sigNew, sigRe));
        // Only the new-mail signature has a picture; the reply signature is text only.
        storeResource(mt::compose::SignatureFilePath(QStringLiteral("1"), sigNew), QStringLiteral("<div>新邮件签名内容</div>"),
                      QStringLiteral("sig.png"));
        storeResource(mt::compose::SignatureFilePath(QStringLiteral("1"), sigRe), QStringLiteral("<div>回复签名内容</div>"), {});
    }
    void TearDown() override { closeAll(); }
};

} // namespace

TEST_F(ComposeResources, DefaultSignatureOfANewMailAndOfAReplyWithItsPicture)
{
    // Mode 0 with id "-1" is a new mail.
    QWidget *w = openCompose(0, QStringLiteral("-1"));
    ASSERT_TRUE(w);
    QString text = body(w);
    EXPECT_TRUE(text.contains(QStringLiteral("新邮件签名内容"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("回复签名内容")));
    EXPECT_TRUE(text.contains(QStringLiteral("hSigSeperator")));
    // The picture is shown from Temp/display under the signature's id, not from where it was
    // stored.
    EXPECT_TRUE(text.contains(QStringLiteral("Temp/display/") + sigNew + QStringLiteral("/Img/"))) << text.toStdString();

    // Saved: the signature's picture travels inside the mail.
    const qint64 draft = saveDraft(env, w);
    ASSERT_GT(draft, 0);
    const QJsonObject saved = mt::test::compose::reparse(readFile(draftFile(env, draft)));
    EXPECT_EQ(imageTypes(saved), QStringList({"image/png"}));
    EXPECT_TRUE(htmlOf(saved).contains(QStringLiteral("新邮件签名内容")));
    // In the saved mail the picture is referenced by cid, with the image carried as a part.
    EXPECT_TRUE(htmlOf(saved).contains(QStringLiteral("src=\"cid:")));
    delete w;

    // A reply gets the reply signature.
    mt::test::reading::MailParts received;
    received.html = mt::test::reading::defaultHtml();
    const qint64 id = mt::test::reading::storeMail(env, mt::test::reading::composeMail(received));
    mt::test::reading::showInPane(id);
    if (HasFatalFailure())
        return;
    QWidget *reply = openCompose(1, QString::number(id));
    ASSERT_TRUE(reply);
    text = body(reply);
    EXPECT_TRUE(text.contains(QStringLiteral("回复签名内容"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("新邮件签名内容")));
    // The reply signature is placed above the quoted header of the original mail.
    EXPECT_LT(text.indexOf(QStringLiteral("回复签名内容")), text.indexOf(QStringLiteral("<b>From:</b>")));
}

TEST_F(ComposeResources, ANewMailFromATemplateCarriesItsBodyAndPicture)
{
    const QString guid = GuidNoBraces();
    env.db().exec(QStringLiteral("INSERT INTO mailtemplate (mtname, mtguid) VALUES ('报价', '%1')").arg(guid));
    storeResource(mt::compose::TemplateFilePath(guid), QStringLiteral("<p>尊敬的客户：模板正文</p>"), QStringLiteral("tpl.png"));

    QWidget *w = openCompose(0, QStringLiteral("-1"));
    ASSERT_TRUE(w);
    auto *button = w->findChild<QToolButton *>(QStringLiteral("BtnTemplate"));
    ASSERT_TRUE(button);
    QMenu *menu = button->menu();
    // Emitting aboutToShow fills the menu with the stored templates; one row was inserted, so
    // there is one action.
    emit menu->aboutToShow();
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions().first()->text(), QStringLiteral("报价"));
    menu->actions().first()->trigger();
    // Triggering the action loads the template into the editor asynchronously, hence the wait.
    ASSERT_TRUE(mt::test::qWaitFor([&] { return body(w).contains(QStringLiteral("模板正文")); }, 10000));
    EXPECT_TRUE(body(w).contains(QStringLiteral("Temp/display/") + guid + QStringLiteral("/Img/")));

    const qint64 draft = saveDraft(env, w);
    ASSERT_GT(draft, 0);
    const QJsonObject saved = mt::test::compose::reparse(readFile(draftFile(env, draft)));
    // Two pictures: the template's and that of the new-mail default signature, which is also
    // added.
    EXPECT_EQ(imageTypes(saved), QStringList({"image/png", "image/png"})) << "the template's picture and the signature's";
    EXPECT_TRUE(htmlOf(saved).contains(QStringLiteral("尊敬的客户：模板正文")));
    EXPECT_FALSE(htmlOf(saved).contains(GetTempDir())) << "no local path left in the mail";
}

TEST_F(ComposeResources, CompletionKnowsAnAddressRightAfterAMailToItWasSent)
{
    SmtpPeer peer(mt::test::LoginPeerOptions(QStringLiteral("pw")));
    ASSERT_TRUE(peer.ok()) << peer.error().toStdString();
    // Account 1 is set up to send through this local SMTP peer.
    mt::test::SendThroughPeer(env.db(), peer, QStringLiteral("pw"));

    QWidget *w = openCompose(0, QStringLiteral("-1"));
    ASSERT_TRUE(w);
    w->findChild<QLineEdit *>(QStringLiteral("EdtTo"))->setText(QStringLiteral("新朋友 <newfriend@example.test>;"));
    w->findChild<QLineEdit *>(QStringLiteral("EdtSubject"))->setText(QStringLiteral("你好"));
    ModalBoxes boxes;
    w->findChild<QAction *>(QStringLiteral("BarMailSend"))->trigger();
    ASSERT_TRUE(mt::test::qWaitFor([&] { return !peer.messages().isEmpty(); }, 30000)) << boxes.seen.join('\n').toStdString();
    const QString sendList = GetOptionDir() + QStringLiteral("SendMail.Bin");
    // Sending leaves a sent-mail list in the option directory, which the next step consumes.
    ASSERT_TRUE(mt::test::qWaitFor([&] { return QFileInfo::exists(sendList); }, 20000));

    // The decoder program sees the list and raises the flag; the filing form in the host
    // hands it to the address-list service.
    ASSERT_TRUE(mt::notices::SetReceiveFlag(QString::fromLatin1(mt::notices::kAddListKey),
                                            QString::fromLatin1(mt::notices::kAddListValue)));
    const QString list = GetOptionDir() + QStringLiteral("LetterRoll.Bin");
    ASSERT_TRUE(mt::test::qWaitFor([&] { return readFile(list).contains("newfriend@example.test"); }, 20000));
    // The address list is written with a UTF-8 byte order mark.
    EXPECT_TRUE(readFile(list).startsWith("\xEF\xBB\xBF"));
    EXPECT_FALSE(QFileInfo::exists(sendList)) << "the sent-mail list was taken";

    // A new compose window offers the address.
    QWidget *next = openCompose(0, QStringLiteral("-1"));
    ASSERT_TRUE(next);
    QTest::qWait(1100);   // past the start-up focus on the subject
    // The window is activated so that focus and the typed keys reach the To field.
    QApplication::setActiveWindow(next);
    auto *to = next->findChild<QLineEdit *>(QStringLiteral("EdtTo"));
    to->setFocus();
    // Typing a prefix of the address opens the completion list, which must hold just the new entry
    // with its name.
    QTest::keyClicks(to, QStringLiteral("newfr"));
    auto *popup = next->findChild<QListWidget *>(QStringLiteral("ListEmail"));
    ASSERT_TRUE(popup && popup->isVisible());
    ASSERT_EQ(popup->count(), 1);
    EXPECT_EQ(popup->item(0)->text(), QStringLiteral("新朋友 <newfriend@example.test>"));
}
