// Rules from the editor to the servers: rules saved through the rule manager's windows,
// then mail received over POP3 from Dovecot and stored by the decoder program is filed,
// deleted or forwarded as they say; the forward reaches an SMTP server through sending.
#include "Public/core/Globals.h"
#include "Public/gui/HostServices.h"
#include "Public/reception/ReceptionController.h"
#include "Public/accounts/uDesStr.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"
#include "plugins/workbench/TFMailGuiZe.h"
#include "plugins/workbench/TFMailGuiZemx.h"
#include "tests/support/Modal.h"
#include "tests/support/ModalBoxes.h"
#include "tests/support/ModuleHost.h"
#include "tests/support/Peers.h"
#include "tests/support/ProgramFolder.h"
#include "tests/support/TestDb.h"
#include "tests/support/TestFiles.h"

#include <QDialog>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTreeView>
#include <gtest/gtest.h>
#include <memory>

using namespace mt::test;

namespace {

// The host with the two named modules is created on the first call only, and every later call
// returns that same pointer. The test makes its first call after the account rows are inserted.
THostServices *Host()
{
    static THostServices *host = ModuleHost({QStringLiteral("FolderGrove"), QStringLiteral("Courier")});
    return host;
}

// A reception sink that drops every status message, alert and GetTarvoEa call, so reception runs
// with nothing shown.
struct NoSink : mt::reception::ReceptionSink
{
    void ShowStatusMsg(const QString &) override {}
    void ShowAlert(const QString &, const QString &, int) override {}
    void GetTarvoEa(const QString &, const QString &) override {}
};

QByteArray Message(const QByteArray &from, const QByteArray &subject, const QByteArray &id)
{
    return "From: " + from + "\r\nTo: alice@example.com\r\nSubject: " + subject + "\r\nDate: Tue, 01 Dec 2026 10:00:00 +0800\r\n"
           "Message-ID: <" + id + "@example.com>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
           "Content-Transfer-Encoding: 8bit\r\n\r\n正文 " + id + "\r\n";
}

// An RFC 2047 encoded word in UTF-8 base64, so a non-ASCII subject arrives encoded and the subject
// rule can match it only after decoding.
QByteArray Words(const QString &text) { return "=?UTF-8?B?" + text.toUtf8().toBase64() + "?="; }

// Saves a rule through the manager's New button and the editor's widgets.
void SaveRule(TFMailGuiZe &manager, const std::function<void(TFMailGuiZemx &)> &fill)
{
    // ModalBoxes records the message boxes shown while the rule is saved. None are expected, and
    // any that appear are printed with the failure.
    ModalBoxes boxes;
    // The handler is registered before the click because the editor opens modally inside
    // BtnAppendClick, and the fill callback runs while it is open.
    OnNextModal([&](QWidget *w) { fill(*static_cast<TFMailGuiZemx *>(w)); });
    manager.BtnAppendClick();
    EXPECT_TRUE(boxes.seen.isEmpty()) << boxes.seen.join('\n').toStdString();
}

// Sets the rule name and the first condition (index 0) with the contains operator; the caller
// chooses the actions.
void Fill(TFMailGuiZemx &e, const QString &name, int field, const QString &value)
{
    e.findChild<QLineEdit *>("cxTextEdit1")->setText(name);
    e.SetCondition(0, field, mt::rules::OpContains, value);
}

} // namespace

TEST(RulesEndToEnd, EditorRulesFileDeleteAndForwardReceivedMail)
{
    ASSERT_TRUE(serverAvailable());
    TestDb db;
    DovecotPeer dovecot;
    ASSERT_TRUE(dovecot.ok()) << dovecot.error().toStdString();
    // The auth entry pairs the account address with the same password given to the POP3 user and
    // stored, encrypted, in the account row.
    SmtpPeer smtp(SmtpPeer::Options{.auth = {QStringLiteral("alice@example.com:pw 36")}});
    ASSERT_TRUE(smtp.ok()) << smtp.error().toStdString();
    dovecot.addUser(QStringLiteral("alice"), QStringLiteral("pw 36"));
    ProgramFolder pf;
    // The program path is pointed at a temporary folder and cleared again at the end of the test.
    SetExePathForTesting(pf.path());
    // The server offers STLS on its plain port, so reception takes it: its CA is trusted.
    WriteIniFile(GetOptionDir() + QStringLiteral("Mail.ini"), QStringLiteral("TLS"), QStringLiteral("CAFile"), dovecot.caFile());
    // Account 11 receives from the POP3 peer's port and sends through the SMTP peer's port, which
    // fills both SMTP port columns. Folder 2001 belongs to that account and is the first rule's
    // target.
    db.exec(QStringLiteral(R"(INSERT INTO emailuser ("Userid", "SortID", "EmailAddr", "PassWord", "Dispname", "Sendname", "Ispop",
               "IsUse", "Status", "Popadd", "Popssl", "popPort", "RecGB", "isTarvo", "Smtpadd", "Smtpssl", "SmtpPort",
               "SmtpsslPort", "PlainAuth", "Timeout")
               VALUES (11, 1, 'alice@example.com', '%1', 'Alice 邮箱', 'Alice', 1, 0, 0, '127.0.0.1', 0, %2, 0, 2, '127.0.0.1', 0,
                       %3, %3, 1, 20);
               INSERT INTO emaildir ("DirID", "ParentID", "DirName", "Status", popid, typeid) VALUES (2001, 0, '供应商', 0, 11, 1))")
                .arg(EncryptStr(QStringLiteral("pw 36")))
                .arg(dovecot.popPort())
                .arg(smtp.port()));
    Host();

    // Three rules, in this order: the boss (typed with capitals) to the folder, the
    // advertiser deleted, contracts forwarded.
    TFMailGuiZe manager;
    manager.show();
    // The rule's sender differs in letter case from the From header of the mail, so a filed mail
    // shows that sender matching ignores case.
    SaveRule(manager, [](TFMailGuiZemx &e) {
        Fill(e, QStringLiteral("老板来信"), mt::rules::FieldSender, QStringLiteral("Boss <BOSS@Vendor.Example>"));
        e.findChild<QAbstractButton *>("ChkMove")->click();
        // The folder picker is modal, so its handler is queued before BtnMoveTarget is clicked. It
        // waits up to 10 s for the tree to load, then selects the folder wherever it lies in the
        // tree.
        OnNextModal([](QWidget *picker) {
            QWidget *tree = picker->findChild<QWidget *>(QStringLiteral("TFFolderGrove"));
            ASSERT_TRUE(tree);
            auto *view = tree->findChild<QTreeView *>(QStringLiteral("BoxTree"));
            ASSERT_TRUE(pumpUntil([&] { return view->model()->rowCount() > 0; }, 10000));
            view->expandAll();
            const QModelIndexList hit = view->model()->match(view->model()->index(0, 0), Qt::DisplayRole, QStringLiteral("供应商"), 1,
                                                             Qt::MatchRecursive | Qt::MatchExactly);
            ASSERT_EQ(hit.size(), 1);
            view->setCurrentIndex(hit.first());
            picker->findChild<QPushButton *>(QStringLiteral("BtnOk"))->click();
        });
        e.findChild<QPushButton *>("BtnMoveTarget")->click();
        // The chosen folder is shown as the account address, a backslash, then the folder name.
        EXPECT_EQ(e.findChild<QLineEdit *>("EdtMoveTarget")->text(), "alice@example.com\\供应商");
        e.findChild<QPushButton *>("BtnOk")->click();
    });
    SaveRule(manager, [](TFMailGuiZemx &e) {
        Fill(e, QStringLiteral("广告"), mt::rules::FieldSender, QStringLiteral("ads@spam.example"));
        e.findChild<QRadioButton *>("RbDelete")->click();
        e.findChild<QPushButton *>("BtnOk")->click();
    });
    SaveRule(manager, [](TFMailGuiZemx &e) {
        Fill(e, QStringLiteral("合同转发"), mt::rules::FieldSubject, QStringLiteral("合同"));
        e.findChild<QAbstractButton *>("ChkForward")->click();
        e.findChild<QLineEdit *>("EdtForward")->setText(QStringLiteral("partner@far.example"));
        e.findChild<QPushButton *>("BtnOk")->click();
    });
    // Ordering by rulekey checks that three rules were saved and that they were saved in the order
    // created.
    ASSERT_EQ(db.scalar("SELECT string_agg(rulename, ',' ORDER BY rulekey) FROM emailrule"), "老板来信,广告,合同转发");

    // There are four messages: one for each rule and one that no rule matches.
    dovecot.addMessage("alice", Message("Boss <Boss@VENDOR.example>", "order", "boss"));
    dovecot.addMessage("alice", Message("ads@spam.example", "sale", "ads"));
    dovecot.addMessage("alice", Message("Wang <wang@client.example>", Words(QStringLiteral("合同 第二版")), "contract"));
    dovecot.addMessage("alice", Message("Li <li@client.example>", "hello", "plain"));

    NoSink sink;
    mt::reception::ReceptionController controller(&sink);
    // The account is named by its Userid as text, and the wait is bounded to a scaled 60 s.
    controller.RecMail(QStringLiteral("11"));
    ASSERT_TRUE(controller.waitForRun(mt::test::scaledMs(60000)));

    QProcess host, lens;
    // The installed host records the frames it receives in host-frames.txt, which the waits below
    // read.
    pf.install(ProgramFolder::toolPath("standin_host"), "Host");
    ASSERT_TRUE(pf.startHost(host));
    ASSERT_TRUE(pf.startLens(lens));
    // Four received, one forward filed as a draft and handed to sending.
    const auto frames = [&] { return QString::fromUtf8(readFile(pf.file("host-frames.txt"))); };
    // A send frame is a line with a number, the code 301 and the draft's MailID; capture 1 holds
    // that id.
    static const QRegularExpression sendFrame(QStringLiteral("^\\d+ 301 (\\d+)$"), QRegularExpression::MultilineOption);
    // Five mulid rows means the four received mails plus the forward draft. The send frame must
    // also appear before the checks run.
    ASSERT_TRUE(pumpUntil([&] { return db.scalar("SELECT count(*) FROM mulid") == "5" && sendFrame.match(frames()).hasMatch(); }, 60000))
        << db.scalar("SELECT count(*) FROM mulid").toStdString() << "\n" << frames().toStdString();

    // Each result is MStatus:MPopID:CustFolderID:folderid for the mail whose Message-ID contains
    // the given id followed by @.
    const auto row = [&](const char *messageId) {
        return db.scalar(QStringLiteral("SELECT concat_ws(':', a.\"MStatus\", a.\"MPopID\", a.\"CustFolderID\", u.folderid) FROM mulid u "
                                        "JOIN vmaction a USING (\"MailID\") WHERE u.\"MessageID\" LIKE '%%%1@%%'")
                             .arg(QLatin1String(messageId)));
    };
    EXPECT_EQ(row("boss"), "0:11:2001:2001") << "filed into the folder though the rule names the sender with capitals";
    EXPECT_EQ(row("ads"), "200:11:0:-5") << "a delete rule";
    // The forward rule does not move the mail, so the contract mail ends up where the unmatched
    // mail does.
    EXPECT_EQ(row("contract"), "0:11:0:-5") << "forwarded and kept";
    EXPECT_EQ(row("plain"), "0:11:0:-5");

    const qint64 forwardId = sendFrame.match(frames()).captured(1).toLongLong();
    // The forward's tables are picked by the last digit of its MailID, so id 1234 reads maction4
    // and mail4.
    const int d = int(forwardId % 10);
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT a.\"MStatus\" || '|' || m.\"MSubject\" FROM maction%1 a JOIN mail%1 m USING (\"MailID\") "
                                       "WHERE \"MailID\" = %2").arg(d).arg(forwardId)),
              "10|Fw:合同 第二版");

    // What the host does with the frame: the sending window sends the draft.
    Host()->SendSavedMail(QString::number(forwardId), 0);
    // The sending window works on this thread's event loop.
    ASSERT_TRUE(pumpUntil([&] { return !smtp.messages().isEmpty(); }, 30000));
    // The forward is expected to be the only mail the SMTP peer receives, so the first message is
    // that forward.
    const SmtpPeer::Message sent = smtp.messages().first();
    EXPECT_EQ(sent.rcptTos, QStringList{"partner@far.example"});
    EXPECT_EQ(sent.mailFrom, "alice@example.com");
    EXPECT_TRUE(sent.data.contains("Auto-Submitted: auto-forwarded"));
    EXPECT_TRUE(sent.data.contains("message/rfc822")) << "the received message goes along whole";
    EXPECT_TRUE(sent.data.contains("References: <contract@example.com>")) << sent.data.toStdString();
    // After the draft is sent, its MStatus is expected to change from 10 to 20 within 20 s.
    EXPECT_TRUE(pumpUntil([&] { return db.scalar(QStringLiteral("SELECT \"MStatus\" FROM maction%1 WHERE \"MailID\" = %2").arg(d).arg(forwardId)) == "20"; }, 20000));

    // The lens is stopped before the host. Each process gets a terminate, then a kill if it has
    // not finished within a scaled 5 s.
    for (QProcess *p : {&lens, &host}) {
        p->terminate();
        if (!p->waitForFinished(mt::test::scaledMs(5000))) {
            p->kill();
            p->waitForFinished(mt::test::scaledMs(3000));
        }
    }
    // Open forms and pooled connections are closed before TestDb goes out of scope, and then the
    // program path is reset.
    FreeLiveForms();
    mt::db::closeAllPooled();
    SetExePathForTesting(QString());
}
