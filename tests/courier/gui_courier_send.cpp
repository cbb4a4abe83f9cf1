// The sending window against the aiosmtpd peer and a real database: what goes over the
// wire, how the mail is filed afterwards, and that failures leave a draft.
#include "Public/compose/GroupSendQueue.h"
#include "plugins/courier/CourierSend.h"
#include "plugins/courier/TFCourier.h"
#include "tests/courier/CourierFixture.h"
#include "Public/gui/HostServices.h"
#include "platform/plexor/Plexor.h"

#include <QCloseEvent>
#include <QSpontaneKeyEvent>
#include <QApplication>
#include <QDir>
#include <functional>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>

using namespace mt::test;
using namespace mt::test::courier;

namespace {

// Opens the window for a send as the host does; the test keeps it (not freed on close).
std::unique_ptr<TFCourier> startSend(const QString &id, int group)
{
    // Returned as a unique_ptr so the window outlives its own close: a finished send hides the
    // window, and the test still reads its log rows and result afterwards. SetSend takes the mail
    // id as text and the group flag (0 for a single mail, 1 for a group in these tests) before the
    // window is shown; the tests then pump events until the send ends.
    auto w = std::make_unique<TFCourier>();
    w->SetSend(id, group);
    w->show();
    return w;
}

// An exact match against whole log rows, not a substring search: rows read "label|detail", so
// callers pass the detail exactly as the window writes it, or an empty detail after the bar.
bool logHas(const TFCourier &w, const QString &row)
{
    return w.logRows().contains(row);
}

// An empty subclass that gives the window tests their own suite name. Each test gets CourierEnv's
// fresh temporary program folder and database from SetUp.
class CourierSend : public CourierEnv
{
};

} // namespace

// Needs no window or peer. WithoutBcc must drop the whole folded Bcc field and nothing else, while
// EnvelopeRecipients still lists the Bcc addresses. The hidden recipients therefore get the mail
// without appearing in the copy the others receive.
TEST(CourierMessage, BccLeavesTheHeaderOnlyAndTheEnvelopeHasEveryRecipient)
{
    const QByteArray stored = draftFile();
    QByteArray expected = stored;
    // The tab-indented continuation line belongs to the field, so both lines go. The later "Bcc:"
    // line in the body stays, because only the header block is touched.
    expected.replace("Bcc: hidden@example.test,\r\n\tsecond-hidden@example.test\r\n", "");
    EXPECT_EQ(mt::courier::WithoutBcc(stored), expected);
    // Order follows the header (To, Cc, then both Bcc addresses). The comma inside the quoted name
    // "Li, Si" does not split off a false address.
    EXPECT_EQ(mt::courier::EnvelopeRecipients(stored),
              (QStringList{"to@example.test", "cc@example.test", "hidden@example.test", "second-hidden@example.test"}));

    // Edge cases: a lower-case field name with LF-only lines and a space-folded Bcc as the last
    // header; a Bcc line after the blank line; names that only contain or start with Bcc; and a
    // header with no blank line, where the field still goes.
    const struct { const char *name; QByteArray in, out; } table[] = {
        {"lower-case name, LF lines, last header", "to: a@x.test\nbcc: b@x.test\n c@x.test\n\nbody\n",
         "to: a@x.test\n\nbody\n"},
        {"Bcc in a body part stays", "To: a@x.test\r\n\r\nBcc: b@x.test\r\n", "To: a@x.test\r\n\r\nBcc: b@x.test\r\n"},
        {"a field that only starts with Bcc stays", "X-Bcc-Note: 1\r\nBccx: 2\r\n\r\n", "X-Bcc-Note: 1\r\nBccx: 2\r\n\r\n"},
        {"no body", "To: a@x.test\r\nBcc: b@x.test\r\n", "To: a@x.test\r\n"},
    };
    for (const auto &row : table)
        EXPECT_EQ(mt::courier::WithoutBcc(row.in), row.out) << row.name;
    EXPECT_EQ(mt::courier::EnvelopeRecipients("To: =?UTF-8?B?5byg5LiJ?= <Zs@x.test>, zs@X.test; \"a;b\" <q@x.test>\r\n"
                                              "CC: undisclosed-recipients:;\r\n\r\n"),
              (QStringList{"Zs@x.test", "q@x.test"}))
        << "encoded names, duplicates in another case, quoted separators, empty groups";
}

TEST_F(CourierSend, SingleSendDeliversTheFileWithoutBccAndFilesTheMailAsSent)
{
    // One peer serves both rows and keeps every message, so its message count grows across the
    // loop.
    SmtpPeer peer(withLogin());
    ASSERT_TRUE(peer.ok()) << peer.error().toStdString();
    // Row 21 is a reply (MReid 31) on the POP3 account 7. Row 22 is on IMAP account 8, with SendGB
    // 1 and server UIDL 55. These are the settings under which a worklist row and a contact match
    // are expected below.
    const struct { const char *name; AccountSpec account; int id; QString uidl; int imapRows; } table[] = {
        {"POP3 account, a reply", {.id = PopAccount}, 21, {}, 0},
        {"IMAP account with a drafts copy, contact match", {.id = ImapAccount, .imap = true, .sendGB = 1}, 22, "55", 1},
    };
    // The mail 21 answers, and the contact its To address belongs to.
    db().exec("INSERT INTO maction1 (\"MailID\", \"MStatus\", \"MPopID\") VALUES (31, 0, 7)");
    // Contact link 3001 of customer 500 holds the To address; the expectations below show that
    // only the SendGB row picks it up.
    db().exec("INSERT INTO custlinker (\"LinkID\", \"CustID\", \"LinkEMAIL\") VALUES (3001, 500, 'to@example.test')");
    // Grows by "21\r\n" and then "22\r\n": SendMail.Bin is expected to gain one id line per sent
    // mail.
    QByteArray expectedBin;
    int messages = 0;
    for (const auto &row : table) {
        SCOPED_TRACE(row.name);
        // Both account rows (ids 7 and 8) point at the same peer port.
        addAccount(row.account, peer);
        const QByteArray stored = draftFile();
        // Only mail 21 gets MReid 31, the answered mail inserted above.
        addDraft(row.id, row.account.id, stored, "to@example.test", row.uidl, row.id == 21 ? 31 : 0);
        auto w = startSend(QString::number(row.id), 0);
        // A successful single send hides the window by itself. On time-out the log rows are
        // printed to show where the send stopped.
        ASSERT_TRUE(pumpUntil([&] { return !w->isVisible(); }, 20000)) << w->logRows().join('\n').toStdString();
        EXPECT_EQ(w->lastResult(), "OK");
        // ++messages waits for a total of 1 and then 2, because the peer still holds the first
        // row's message.
        ASSERT_TRUE(peer.waitForMessages(++messages));
        const SmtpPeer::Message m = peer.messages().last();
        QByteArray expected = stored;
        expected.replace("Bcc: hidden@example.test,\r\n\tsecond-hidden@example.test\r\n", "");
        // The DATA is the stored file minus the Bcc field, byte for byte. For the ".a line" body
        // line to arrive unchanged, the client must dot-stuff it and the server must undo that.
        EXPECT_EQ(m.data, expected);
        EXPECT_EQ(m.mailFrom, "sender@example.test");
        EXPECT_EQ(m.rcptTos, (QStringList{"to@example.test", "cc@example.test", "hidden@example.test",
                                          "second-hidden@example.test"}));
        // The peer records the login name used in AUTH, which is the account's address.
        EXPECT_EQ(m.authLogin, "sender@example.test");
        // The label reads "done/total"; equal halves mean the progress reached the full size.
        const QStringList sizes = w->LabelFileSize->text().split('/');
        ASSERT_EQ(sizes.size(), 2);
        EXPECT_EQ(sizes[0], sizes[1]) << "progress reached the total";
        // %1 becomes the mail id, so the sending row reads e.g. "Subject 21", matching the
        // MSubject that addDraft wrote.
        for (const char *r : {"正在准备连接服务器|", "服务器连接成功|", "正在发送|Subject %1", "邮件发送|OK"})
            EXPECT_TRUE(logHas(*w, QString::fromUtf8(r).replace("%1", QString::number(row.id)))) << r;

        // Filed as sent: MStatus goes from 10 to 20, isSend from 0 to 1, and the folder from -6
        // (drafts) to -7.
        EXPECT_EQ(state(row.id), "20|1|-7");
        expectedBin += QByteArray::number(row.id) + "\r\n";
        EXPECT_EQ(sendMailBin(), expectedBin);
        // Expected count is 0 for the POP3 row and 1 for the IMAP row.
        EXPECT_EQ(db().scalar(QString("SELECT count(*) FROM imapworklist WHERE mailid = %1").arg(row.id)),
                  QString::number(row.imapRows));
    }
    // The one worklist row: mail 22, old account 8, oldpoptype 0, old box -6, listtype 3, uidl 55.
    EXPECT_EQ(db().scalar("SELECT mailid || ',' || oldpop || ',' || oldpoptype || ',' || oldboxid || ',' || listtype || ','"
                          " || uidl FROM imapworklist"),
              "22,8,0,-6,3,55");
    EXPECT_EQ(db().scalar("SELECT \"UIDL\" FROM mulid WHERE \"MailID\" = 22"), "55") << "the server id stays";
    // The answered mail 31 now has MRe 21, the id of the reply that pointed at it through MReid.
    EXPECT_EQ(db().scalar("SELECT \"MRe\" FROM maction1 WHERE \"MailID\" = 31"), "21");
    // maction2 because 22 % 10 = 2. Customer 500 and link 3001 come from the custlinker row
    // matching the To address.
    EXPECT_EQ(db().scalar("SELECT \"CustID\" || ',' || \"CustLinkID\" FROM maction2 WHERE \"MailID\" = 22"), "500,3001");
    // 21 % 10 = 1. CustID 0 shows no contact match even though the To address matches link 3001.
    EXPECT_EQ(db().scalar("SELECT \"CustID\" FROM maction1 WHERE \"MailID\" = 21"), "0") << "SendGB off";
}

TEST_F(CourierSend, FailuresRetryOnceThenShowTheErrorAndLeaveADraft)
{
    const struct {
        const char *name;
        SmtpPeer::Options peer;
        AccountSpec account;
        bool trustCa;
        const char *shown;   // in the box and the log row
        bool retried;        // a refusal no other try changes is tried once
    } table[] = {
        {"connection dropped after MAIL", {.dropAfterMail = true}, {}, false, "连接中断", true},
        {"RCPT rejected", {.rejectRcpt = {"hidden@example.test"}}, {}, false, "Recipient address rejected", true},
        {"5xx after DATA", {.dataReply = "554 5.7.1 Message refused by policy"}, {}, false,
         "554 5.7.1 Message refused by policy", true},
        {"unknown certificate", {.mode = SmtpPeer::Mode::StartTls}, {.smtpssl = 1, .plainAuth = false}, false, "证书", false},
        {"STARTTLS required but not offered", {}, {.smtpssl = 1, .plainAuth = false}, true, "STARTTLS", false},
    };
    // Incremented before use, so the ids are 51 to 55 and each row's draft lands in a different
    // table suffix (1 to 5).
    int id = 50;
    for (const auto &row : table) {
        SCOPED_TRACE(row.name);
        // A new peer per row, so its messages and AUTH commands start empty.
        SmtpPeer peer(withLogin(row.peer));
        ASSERT_TRUE(peer.ok()) << peer.error().toStdString();
        // Only the STARTTLS-not-offered row trusts the peer's CA, so a certificate cannot be why
        // it fails. TearDown clears the setting again.
        mt::mail::setExtraCaFile(row.trustCa ? peer.caFile() : QString());
        // Clearing every account keeps exactly one account 7 row, pointing at this row's peer
        // port.
        db().exec("DELETE FROM emailuser");
        addAccount(row.account, peer);
        ++id;
        addDraft(id, PopAccount, draftFile());
        auto w = startSend(QString::number(id), 0);
        // Failure is awaited as the error box appearing, since the window stays open instead of
        // hiding.
        ASSERT_TRUE(pumpUntil([&] { return w->errorBox() != nullptr; }, 30000)) << w->logRows().join('\n').toStdString();
        const QString shown = QString::fromUtf8(row.shown);
        EXPECT_TRUE(w->errorBox()->text().contains(shown)) << w->errorBox()->text().toStdString();
        EXPECT_EQ(w->errorBox()->windowTitle(), "发送错误");
        const QStringList rows = w->logRows();
        // The first log row carries the overall result.
        EXPECT_EQ(rows.first(), "邮件发送|Error");
        EXPECT_EQ(rows.contains("发送重试|"), row.retried) << rows.join('\n').toStdString();
        // Exactly one error row carries the message, also for rows that were retried.
        EXPECT_TRUE(rows.filter(QRegularExpression("^发送错误\\|.*" + QRegularExpression::escape(shown))).size() == 1)
            << rows.join('\n').toStdString();
        EXPECT_TRUE(w->isVisible()) << "the window stays with its log";
        // Still a draft: status 10, not sent, drafts folder -6.
        EXPECT_EQ(state(id), "10|0|-6");
        EXPECT_TRUE(peer.messages().isEmpty());
        EXPECT_TRUE(sendMailBin().isEmpty());
        // For the two rows with plainAuth false, the peer must have seen no AUTH command at all.
        EXPECT_TRUE(peer.authCommands().isEmpty() || row.account.plainAuth) << "no password without TLS";
        // The box and the window are closed before the next row. The unique_ptr frees the window
        // when the iteration ends.
        w->errorBox()->close();
        w->close();
    }
}

TEST_F(CourierSend, GroupSendPacesTheServerAndMarksOnlyAcceptedRows)
{
    SmtpPeer::Options o;
    o.rejectRcpt = {QStringLiteral("refused@example.test")};
    SmtpPeer peer(withLogin(o));
    ASSERT_TRUE(peer.ok()) << peer.error().toStdString();
    addAccount({}, peer);
    // The group mail (its id is the send id) and one personalised mail per row.
    addDraft(40, PopAccount, draftFile());
    // Row 3's address is the one the peer refuses at RCPT.
    const char *recipients[] = {"a@example.test", "b@example.test", "refused@example.test"};
    for (int i = 0; i < 3; ++i) {
        // Mails 41 to 43, each to its row's recipient with subject "Row 1" to "Row 3" and UIDL U0
        // to U2.
        addDraft(41 + i, PopAccount, draftFile(recipients[i], QByteArray("Row ") + QByteArray::number(i + 1)), recipients[i],
                 "U" + QString::number(i));
        // gkey 1 to 3 under send id 40; linker_mail repeats the recipient.
        db().exec(QString("INSERT INTO groupsendlink (gkey, sendid, mailid, linker_mail) VALUES (%1, 40, %2, '%3')")
                      .arg(i + 1)
                      .arg(41 + i)
                      .arg(recipients[i]));
    }
    // Group flag 1: id 40 names the group, whose rows are sent instead of mail 40 itself.
    auto w = startSend("40", 1);
    // Waits for the pacing row logged for the first row.
    ASSERT_TRUE(pumpUntil([&] { return logHas(*w, "群发邮件等待2秒|准备发送第(1封)"); }, 20000));
    // A mid-send screenshot; only the success of the save is checked.
    QDir().mkpath("/tmp/s20");
    EXPECT_TRUE(w->grab().save("/tmp/s20/courier_midsend.png"));
    EXPECT_EQ(w->windowTitle(), "群发邮件");
    // lastResult stays empty until the whole group has ended.
    ASSERT_TRUE(pumpUntil([&] { return !w->lastResult().isEmpty(); }, 30000)) << w->logRows().join('\n').toStdString();

    const QList<SmtpPeer::Message> got = peer.messages();
    // Two messages: the third row's RCPT is refused, so no DATA goes for it.
    ASSERT_EQ(got.size(), 2);
    // Row 1's envelope also holds the Cc and Bcc addresses of its file.
    EXPECT_EQ(got[0].rcptTos, (QStringList{"a@example.test", "cc@example.test", "hidden@example.test",
                                           "second-hidden@example.test"}));
    // Peer times are in seconds, so 2.0 is the two-second pause.
    EXPECT_GE(got[1].time - got[0].time, 2.0) << "two seconds between messages";
    const QStringList rows = w->logRows();
    for (const char *r : {"群发邮件|3封", "群发邮件等待2秒|准备发送第(1封)", "群发邮件等待2秒|准备发送第(2封)", "正在发送|Subject 43"})
        EXPECT_TRUE(rows.contains(QString::fromUtf8(r))) << r << "\n" << rows.join('\n').toStdString();
    EXPECT_EQ(rows.filter(QRegularExpression("^发送错误\\|.*Recipient address rejected")).size(), 1);
    EXPECT_EQ(rows.first(), "邮件发送|Error") << "a refused row is not reported as sent";
    EXPECT_TRUE(w->isVisible());

    // Rows 1 and 2 are accepted with sendok 1 and account 7 as sendpopid; the refused row stays
    // 0,0.
    EXPECT_EQ(db().column("SELECT sendok || ',' || sendpopid FROM groupsendlink ORDER BY gkey"),
              (QStringList{"1,7", "1,7", "0,0"}));
    EXPECT_EQ(state(41), "20|1|-7");
    EXPECT_EQ(state(42), "20|1|-7");
    EXPECT_EQ(state(43), "10|0|-6");
    // "null" would show only an SQL NULL. Sent mail 41 has its U0 replaced by an empty string,
    // while refused 43 keeps U2; the empty string sorts first.
    EXPECT_EQ(db().column("SELECT coalesce(\"UIDL\", 'null') FROM mulid WHERE \"MailID\" IN (41, 43) ORDER BY 1"),
              (QStringList{"", "U2"}));
    // Only the two accepted ids, in send order.
    EXPECT_EQ(sendMailBin(), "41\r\n42\r\n");
    EXPECT_EQ(state(40), "10|0|-6") << "the group mail itself is not sent";
    EXPECT_EQ(db().scalar("SELECT count(*) FROM imapworklist"), "0");
}

TEST_F(CourierSend, CancelOrTheCloseBoxDuringTheGroupPauseStopsBeforeTheNextRowAndFreesTheWindowAfterTheSend)
{
    SmtpPeer peer(withLogin());
    ASSERT_TRUE(peer.ok()) << peer.error().toStdString();
    addAccount({}, peer);
    // Both ways of stopping run on the same peer and account, with groups 60 and 80.
    const struct
    {
        const char *name;
        int group;
        std::function<void(TFCourier *)> stop;
    } stops[] = {
        {"Cancel", 60, [](TFCourier *w) { w->Button1->click(); }},
        {"close box", 80, [](TFCourier *w) {
             // The window system's close event, spontaneous as it comes from there.
             QCloseEvent closeBox;
             // Marking it spontaneous makes the window see the close as coming from the window
             // system, not from code.
             QSpontaneKeyEvent::setSpontaneous(&closeBox);
             qApp->notify(w, &closeBox);  // sendEvent would clear the flag
         }},
    };
    for (const auto &c : stops) {
        SCOPED_TRACE(c.name);
        // Group 60 gets rows 61 and 62; group 80 gets rows 81 and 82.
        addDraft(c.group, PopAccount, draftFile());
        for (int i = 1; i <= 2; ++i) {
            addDraft(c.group + i, PopAccount, draftFile());
            db().exec(QString("INSERT INTO groupsendlink (gkey, sendid, mailid) VALUES (%1, %2, %3)")
                          .arg(c.group + i).arg(c.group).arg(c.group + i));
        }
        // Set as pending first, so the check at the end shows that a stop by the user clears it.
        mt::compose::MarkGroupPending(c.group);
        // The peer is shared by both cases, so the new message is counted from here.
        const qsizetype before = peer.messages().size();
        // A plain new with WA_DeleteOnClose: the window must delete itself, and the QPointer turns
        // null once it has.
        QPointer<TFCourier> w = new TFCourier;
        w->setAttribute(Qt::WA_DeleteOnClose);
        w->SetSend(QString::number(c.group), 1);
        w->show();
        // The w check guards against a window that has already deleted itself.
        ASSERT_TRUE(pumpUntil([&] { return w && logHas(*w, "群发邮件等待2秒|准备发送第(1封)"); }, 20000));
        // Stopped at the first pacing row. The checks below show the first row still goes and the
        // second does not.
        c.stop(w.data());
        ASSERT_TRUE(pumpUntil([&] { return w.isNull(); }, 20000)) << "freed once the send has ended";
        // Exactly one message more for this group.
        EXPECT_EQ(peer.messages().size(), before + 1);
        EXPECT_EQ(db().column(QString("SELECT sendok FROM groupsendlink WHERE sendid = %1 ORDER BY gkey").arg(c.group)),
                  (QStringList{"1", "0"}));
        EXPECT_FALSE(mt::compose::IsGroupPending(c.group)) << "stopped by the user: nothing goes on at the next start";
    }
}

TEST_F(CourierSend, NothingToSendLeavesALogRowAndNoConnection)
{
    SmtpPeer peer(withLogin());
    ASSERT_TRUE(peer.ok()) << peer.error().toStdString();
    addAccount({}, peer);
    // The row for 71 stays in the database while its file is removed.
    const QString file = addDraft(71, PopAccount, draftFile());
    QFile::remove(file);
    addDraft(72, 99, draftFile());  // its account does not exist
    // "70 OR 1=1" must match no mail at all, just like the unknown id 70.
    const struct { const char *name; QString id; const char *row; } table[] = {
        {"unknown mail", "70", "发送错误|(没有发现可发送的邮件文件)"},
        {"not a mail id", "70 OR 1=1", "发送错误|(没有发现可发送的邮件文件)"},
        {"file missing", "71", "发送错误|没有发现可发送的邮件文件"},
        {"account missing", "72", "服务器连接失败|"},
    };
    for (const auto &row : table) {
        auto w = startSend(row.id, 0);
        // The result row with an empty detail marks the end.
        ASSERT_TRUE(pumpUntil([&] { return logHas(*w, "邮件发送|"); }, 10000)) << row.name;
        // Exactly two rows: the result row and the reason, with no connection steps.
        EXPECT_EQ(w->logRows(), (QStringList{"邮件发送|", QString::fromUtf8(row.row)})) << row.name;
        EXPECT_TRUE(w->isVisible()) << row.name;
        w->close();
    }
    // None of the four cases opened a session with the peer.
    EXPECT_EQ(peer.sessions(), 0);
}

TEST_F(CourierSend, AMarkingFailureAfterTheServerAcceptedIsShownAndNeverSendsAgain)
{
    SmtpPeer peer(withLogin());
    ASSERT_TRUE(peer.ok()) << peer.error().toStdString();
    addAccount({}, peer);
    addDraft(83, PopAccount, draftFile());
    // The database refuses the sent mark of this mail only.
    db().exec("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS "
              "$$ BEGIN RAISE EXCEPTION 'disk full'; END $$");
    // The trigger sits on mail3 because 83 % 10 = 3, so only the update of mail 83's row raises.
    db().exec("CREATE TRIGGER refuse BEFORE UPDATE ON mail3 FOR EACH ROW EXECUTE FUNCTION refuse()");
    auto w = startSend("83", 0);
    // The server has already accepted by the time the database refuses, yet an error box is still
    // shown.
    ASSERT_TRUE(pumpUntil([&] { return w->errorBox() != nullptr; }, 20000)) << w->logRows().join('\n').toStdString();
    EXPECT_TRUE(w->errorBox()->text().contains("disk full")) << w->errorBox()->text().toStdString();
    // A failure after acceptance is not retried, since retrying would send the mail twice.
    EXPECT_FALSE(w->logRows().contains("发送重试|"));
    // 300 ms lets any late second send show up before counting.
    pumpFor(300);
    EXPECT_EQ(peer.messages().size(), 1) << "accepted once, not sent again";
    // maction3 and mulid are not guarded by the trigger, so their unchanged values show that all
    // the updates of the mail succeed or fail as one.
    EXPECT_EQ(state(83), "10|0|-6") << "the marks of one mail go together";
    EXPECT_TRUE(sendMailBin().isEmpty());
}

TEST_F(CourierSend, GroupReconnectsWhenTheConnectionCheckFails)
{
    SmtpPeer::Options o;
    // Every NOOP is answered 500, so each connection check fails.
    o.noopText = QStringLiteral("500 5.5.1 not now");
    SmtpPeer peer(withLogin(o));
    ASSERT_TRUE(peer.ok()) << peer.error().toStdString();
    addAccount({}, peer);
    // Group 90 with rows 91 and 92.
    addDraft(90, PopAccount, draftFile());
    for (int i = 1; i <= 2; ++i) {
        addDraft(90 + i, PopAccount, draftFile());
        db().exec(QString("INSERT INTO groupsendlink (gkey, sendid, mailid) VALUES (%1, 90, %2)").arg(i).arg(90 + i));
    }
    auto w = startSend("90", 1);
    ASSERT_TRUE(pumpUntil([&] { return !w->isVisible(); }, 20000)) << w->logRows().join('\n').toStdString();
    EXPECT_EQ(w->lastResult(), "OK");
    EXPECT_EQ(peer.messages().size(), 2);
    // Two messages over three sessions: a reconnect follows every refused check.
    EXPECT_EQ(peer.sessions(), 3) << "the first connection, then a new one after each refused check";
    EXPECT_EQ(db().column("SELECT sendok FROM groupsendlink ORDER BY gkey"), (QStringList{"1", "1"}));
}

TEST_F(CourierSend, TheWindowOpensWholeOnTheScreenAndASendLeavesSentInTheStatusBar)
{
    SmtpPeer peer(withLogin());
    ASSERT_TRUE(peer.ok()) << peer.error().toStdString();
    // A host that records the status bar text; the scope guard detaches it even when an assertion
    // returns early.
    THostServices host;
    SysService()->SetHost(&host);
    const auto unset = qScopeGuard([] { SysService()->SetHost(nullptr); });
    // The main window pushed to the screen's bottom right corner: a window centred on it
    // would hang over the edge.
    QWidget main;
    // Named TFrmMain, so it stands for the program's main window.
    main.setObjectName(QStringLiteral("TFrmMain"));
    main.resize(400, 300);
    const QRect avail = main.screen()->availableGeometry();
    // The top-left corner sits 150 px left of and 100 px above the bottom-right corner, so this
    // 400×300 window runs off the screen.
    main.move(avail.right() - 150, avail.bottom() - 100);
    main.show();

    addAccount({.id = PopAccount}, peer);
    addDraft(21, PopAccount, draftFile(), "to@example.test", {}, 0);
    auto w = startSend(QStringLiteral("21"), 0);
    // The whole frame, title bar included, must lie inside the available area.
    EXPECT_TRUE(avail.contains(w->frameGeometry())) << "frame " << w->frameGeometry().x() << "," << w->frameGeometry().y();
    // Button1's bottom-right corner, mapped to screen coordinates, must be reachable.
    EXPECT_TRUE(avail.contains(w->mapToGlobal(w->Button1->geometry().bottomRight())));
    QDir().mkpath(QStringLiteral(MT_BUILD_DIR) + QStringLiteral("/tests/artifacts"));
    EXPECT_TRUE(w->grab().save(QStringLiteral(MT_BUILD_DIR) + QStringLiteral("/tests/artifacts/courier_window.png")));
    ASSERT_TRUE(pumpUntil([&] { return !w->isVisible(); }, 20000)) << w->logRows().join('\n').toStdString();
    EXPECT_EQ(w->lastResult(), "OK");
    // Status slot 1 gets the sent text with the subject "Subject 21".
    EXPECT_EQ(host.StatusText(1), QStringLiteral("已发送 Subject 21"));
}

TEST_F(CourierSend, AMessageTheServerAnsweredWith2xxIsSentOnceWhateverTheServerSaysNext)
{
    // The first line of the answer to the final dot is 2xx: accepted, so filed as sent and
    // never retried, whatever follows it.
    const struct { const char *scenario; qint64 id; } table[] = {
        {"smtp-accept-then-421", 95},            // "250", then "421"
        {"smtp-accept-then-421:multiline", 96},  // "250-", "250-", then "421"
        {"smtp-accept-then-421:garbage", 97},    // "250-", then a line that is no reply
        {"smtp-accept-then-421:badsep", 99},     // "250-", then "250+x": its code fits, its separator not
        {"smtp-accept-then-421:drop", 98},       // "250-", then the connection closes
    };
    // Ids in send order. The table order 95, 96, 97, 99, 98 is kept, so the file must follow it
    // too.
    QStringList sent;
    for (const auto &row : table) {
        // A scripted server per scenario, given an account of its own through the DELETE below.
        HostileServer server(QString::fromLatin1(row.scenario));
        ASSERT_TRUE(server.ok()) << server.error().toStdString();
        db().exec(QStringLiteral("DELETE FROM emailuser"));
        addAccount({}, server.port());
        addDraft(row.id, PopAccount, draftFile());
        auto w = startSend(QString::number(row.id), 0);
        ASSERT_TRUE(pumpUntil([&] { return !w->isVisible(); }, 20000)) << row.scenario << w->logRows().join('\n').toStdString();
        EXPECT_EQ(w->lastResult(), "OK") << row.scenario;
        EXPECT_FALSE(w->logRows().contains("发送重试|")) << row.scenario;
        pumpFor(500);
        // The end-of-data marker appears once. The dot-stuffed body line reads "\r\n..a", so it
        // cannot match.
        EXPECT_EQ(server.received().count("\r\n.\r\n"), 1) << row.scenario << ": one DATA, no second send";
        // One MAIL FROM means no second transaction was begun on the same connection.
        EXPECT_EQ(server.received().count("MAIL FROM:"), 1) << row.scenario;
        EXPECT_EQ(state(row.id), "20|1|-7") << row.scenario;
        sent << QString::number(row.id);
        // e.g. after 95 and 96 it must read "95\r\n96\r\n".
        EXPECT_EQ(sendMailBin(), sent.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")) << row.scenario;
    }
}

TEST_F(CourierSend, AMailSentByARuleThatTheServerRefusesGoesToTheLogAndTheStatusBarNotIntoABox)
{
    SmtpPeer::Options o;
    // Every send of this mail is refused at RCPT.
    o.rejectRcpt = {QStringLiteral("to@example.test")};
    SmtpPeer peer(withLogin(o));
    ASSERT_TRUE(peer.ok()) << peer.error().toStdString();
    THostServices host;
    SysService()->SetHost(&host);
    const auto unset = qScopeGuard([] { SysService()->SetHost(nullptr); });
    addAccount({}, peer);
    addDraft(26, PopAccount, draftFile());
    auto w = std::make_unique<TFCourier>();
    // The unattended start stands for a send made by a rule: errors must not wait for a user.
    w->SetSendUnattended(QStringLiteral("26"));
    w->show();
    // Tried twice (the retry), then the window goes by itself: nobody is there to press OK.
    ASSERT_TRUE(pumpUntil([&] { return !w->isVisible(); }, 30000)) << w->logRows().join('\n').toStdString();
    EXPECT_EQ(w->lastResult(), "Error");
    // No error box was made, and none of the program's top-level boxes is visible either.
    EXPECT_EQ(w->errorBox(), nullptr);
    for (QWidget *top : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<QMessageBox *>(top) && top->isVisible()) << "a box: " << top->windowTitle().toStdString();
    // The status text starts with the subject and is followed by the reason.
    EXPECT_TRUE(host.StatusText(1).startsWith(QStringLiteral("发送错误 Subject 26: "))) << host.StatusText(1).toStdString();
    QString log;
    // Every .log file under the program folder's log directory is read together, whatever the file
    // names.
    for (const QString &name : QDir(programDir() + "log").entryList({"*.log"}, QDir::Files))
        log += QString::fromUtf8(readFile(programDir() + "log/" + name));
    EXPECT_TRUE(log.contains(QStringLiteral("TFCourier.SendMail --26 -- sent by a rule, not sent"))) << log.toStdString();
    EXPECT_EQ(state(26), "10|0|-6") << "still a draft";
    EXPECT_TRUE(peer.messages().isEmpty());
}

namespace {

// The exact text expected in the box, the log and the status bar when acceptance cannot be known.
const QString kOutcomeUnknown = QStringLiteral("发送结果不明，请在已发送邮件中核对，必要时手动重新发送");

// The server keeps the first message but its answer to the final dot never reaches the
// client: the connection closes at once, or the answer comes after the account's time-out.
struct LostAnswer
{
    const char *name;
    // false: the peer hangs up after the dot. true: it answers only after the time-out.
    bool late;
};
const LostAnswer kLostAnswers[] = {{"hang-up after the dot", false}, {"answer after the time-out", true}};

// Account time-out (seconds) for the late answer: long enough for every other command.
int lostAnswerTimeoutSeconds()
{
    // Integer division truncates: e.g. 3500 ms gives 3 seconds, and the max keeps at least 2.
    return std::max(2, mt::test::scaledMs(2000) / 1000);
}

SmtpPeer::Options lostAnswerPeer(const LostAnswer &c)
{
    SmtpPeer::Options o;
    // Delay = time-out + scaledMs(3000), e.g. 2 s × 1000 + 3000 = 5000 ms, three seconds past the
    // time-out.
    if (c.late)
        o.lateFirstAnswerMs = lostAnswerTimeoutSeconds() * 1000 + mt::test::scaledMs(3000);
    else
        o.dropAfterFirstDot = true;
    return withLogin(o);
}

} // namespace

TEST_F(CourierSend, AMailWhoseAnswerAfterTheDataIsLostIsNotSentAgainUntilTheUserSendsIt)
{
    THostServices host;
    SysService()->SetHost(&host);
    const auto unset = qScopeGuard([] { SysService()->SetHost(nullptr); });
    int id = 110;
    for (const LostAnswer &c : kLostAnswers) {
        for (const bool byRule : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (byRule ? ", sent by a rule" : ", sent by the user"));
            SmtpPeer peer(lostAnswerPeer(c));
            ASSERT_TRUE(peer.ok()) << peer.error().toStdString();
            db().exec("DELETE FROM emailuser");
            addAccount({}, peer);
            // Set after addAccount, which writes a Timeout of 20.
            db().exec(QString("UPDATE emailuser SET \"Timeout\" = %1").arg(lostAnswerTimeoutSeconds()));
            ++id;
            addDraft(id, PopAccount, draftFile());
            auto w = std::make_unique<TFCourier>();
            if (byRule)
                w->SetSendUnattended(QString::number(id));
            else
                w->SetSend(QString::number(id), 0);
            w->show();
            if (byRule) {
                ASSERT_TRUE(pumpUntil([&] { return !w->isVisible(); }, 30000)) << w->logRows().join('\n').toStdString();
                // For a rule the status bar gets the subject followed by the unknown-outcome text.
                EXPECT_EQ(host.StatusText(1), QStringLiteral("发送错误 Subject %1: ").arg(id) + kOutcomeUnknown);
                QString log;
                for (const QString &name : QDir(programDir() + "log").entryList({"*.log"}, QDir::Files))
                    log += QString::fromUtf8(readFile(programDir() + "log/" + name));
                EXPECT_TRUE(log.contains(QStringLiteral("TFCourier.SendMail --%1 -- sent by a rule, outcome unknown").arg(id)))
                    << log.toStdString();
            } else {
                // A send tried again by itself ends "OK" and closes the window.
                ASSERT_TRUE(pumpUntil([&] { return w->errorBox() != nullptr || !w->isVisible(); }, 30000))
                    << w->logRows().join('\n').toStdString();
                // A user's send keeps the window open with the box.
                EXPECT_TRUE(w->isVisible());
                EXPECT_EQ(w->errorBox() ? w->errorBox()->text() : QString(), kOutcomeUnknown);
            }
            const QStringList rows = w->logRows();
            // No retry: the server may already hold the mail.
            EXPECT_FALSE(rows.contains("发送重试|")) << rows.join('\n').toStdString();
            EXPECT_EQ(rows.first(), "邮件发送|Error");
            EXPECT_TRUE(rows.contains("发送错误|" + kOutcomeUnknown)) << rows.join('\n').toStdString();
            pumpFor(500);
            EXPECT_EQ(peer.messages().size(), 1) << "one copy at the server";
            // isSend 2 sets this apart from 0 (not sent) and 1 (sent); MStatus and folder still
            // say draft.
            EXPECT_EQ(state(id), "10|2|-6") << "a draft marked as handed over, outcome unknown";
            // Nothing is added to SendMail.Bin while the outcome is unknown.
            EXPECT_TRUE(sendMailBin().isEmpty());
            if (w->errorBox())
                w->errorBox()->close();
            w->close();

            // The user sends it again (the compose window hands the saved mail on like this).
            auto again = startSend(QString::number(id), 0);
            // The user's own send goes even though isSend is 2.
            ASSERT_TRUE(pumpUntil([&] { return !again->isVisible(); }, 20000)) << again->logRows().join('\n').toStdString();
            EXPECT_EQ(again->lastResult(), "OK");
            EXPECT_EQ(peer.messages().size(), 2);
            EXPECT_EQ(state(id), "20|1|-7");
            // Only this id, because the file was removed at the end of the previous iteration.
            EXPECT_EQ(sendMailBin(), QByteArray::number(id) + "\r\n");
            // Removed so the next iteration's expectation holds just its own id.
            QFile::remove(programDir() + "Option/SendMail.Bin");
        }
    }
}

TEST_F(CourierSend, AGroupRowWhoseAnswerAfterTheDataIsLostStaysMarkedAndGoesAgainOnlyAsTheUsersOwnSend)
{
    int group = 120;
    for (const LostAnswer &c : kLostAnswers) {
        SCOPED_TRACE(c.name);
        SmtpPeer peer(lostAnswerPeer(c));
        ASSERT_TRUE(peer.ok()) << peer.error().toStdString();
        db().exec("DELETE FROM emailuser");
        addAccount({}, peer);
        db().exec(QString("UPDATE emailuser SET \"Timeout\" = %1").arg(lostAnswerTimeoutSeconds()));
        // Groups 130 and 140, each with rows +1 to +3.
        group += 10;
        addDraft(group, PopAccount, draftFile());
        const char *recipients[] = {"a@example.test", "b@example.test", "c@example.test"};
        for (int i = 0; i < 3; ++i) {
            addDraft(group + 1 + i, PopAccount, draftFile(recipients[i]), recipients[i]);
            db().exec(QString("INSERT INTO groupsendlink (gkey, sendid, mailid, linker_mail) VALUES (%1, %2, %3, '%4')")
                          .arg(group + 1 + i)
                          .arg(group)
                          .arg(group + 1 + i)
                          .arg(recipients[i]));
        }
        // Set as pending, so the check below shows it cleared after every row was tried.
        mt::compose::MarkGroupPending(group);
        const QString rowsOk = QString("SELECT sendok FROM groupsendlink WHERE sendid = %1 ORDER BY gkey").arg(group);
        // Exact row naming row 1, its recipient and the unknown-outcome text.
        const QString said = "群发邮件|第(1)行 a@example.test 的邮件" + kOutcomeUnknown;
        // The first envelope address of each message, which is the row's recipient.
        auto recipientsGot = [&] {
            QStringList out;
            for (const SmtpPeer::Message &m : peer.messages())
                out << m.rcptTos.first();
            return out;
        };

        auto w = startSend(QString::number(group), 1);
        // 60 seconds, because the late answer waits out the time-out.
        ASSERT_TRUE(pumpUntil([&] { return !w->lastResult().isEmpty(); }, 60000)) << w->logRows().join('\n').toStdString();
        EXPECT_TRUE(w->logRows().contains(said)) << w->logRows().join('\n').toStdString();
        EXPECT_EQ(w->lastResult(), "Error");
        EXPECT_TRUE(w->isVisible());
        pumpFor(500);
        // Row 1 also reached the server: one copy each.
        EXPECT_EQ(recipientsGot(), (QStringList{"a@example.test", "b@example.test", "c@example.test"})) << "one copy each";
        // sendok 2 keeps row 1 under way, while rows 2 and 3 are 1.
        EXPECT_EQ(db().column(rowsOk), (QStringList{"2", "1", "1"})) << "the row stays under way";
        EXPECT_EQ(state(group + 1), "10|0|-6");
        EXPECT_FALSE(mt::compose::IsGroupPending(group)) << "every row was tried: nothing goes on by itself";
        w->close();

        // Sending the group again sends none of its rows: the unknown one is named again.
        auto again = startSend(QString::number(group), 1);
        // The group send again names row 1 instead of sending anything.
        ASSERT_TRUE(pumpUntil([&] { return !again->lastResult().isEmpty(); }, 30000)) << again->logRows().join('\n').toStdString();
        EXPECT_TRUE(again->logRows().contains(said)) << again->logRows().join('\n').toStdString();
        pumpFor(500);
        // Still three messages, so no row went again.
        EXPECT_EQ(peer.messages().size(), 3);
        EXPECT_EQ(db().column(rowsOk), (QStringList{"2", "1", "1"}));
        again->close();

        // The user sends the row's mail by itself: it goes, and the row counts as sent.
        auto own = startSend(QString::number(group + 1), 0);
        ASSERT_TRUE(pumpUntil([&] { return !own->isVisible(); }, 20000)) << own->logRows().join('\n').toStdString();
        EXPECT_EQ(own->lastResult(), "OK");
        // Row 1's recipient now has two copies: the lost-answer one and the user's own.
        EXPECT_EQ(recipientsGot().count("a@example.test"), 2);
        // The single send also sets the group row to 1.
        EXPECT_EQ(db().column(rowsOk), (QStringList{"1", "1", "1"}));
        EXPECT_EQ(state(group + 1), "20|1|-7");
        QFile::remove(programDir() + "Option/SendMail.Bin");
    }
}

TEST_F(CourierSend, CancelWhileTheServerHoldsItsAnswerLeavesTheRowUnderWay)
{
    // Cancel ends the wait for the answer to the final dot: the server may still take the
    // mail, so the row is no more unsent than after a hang-up.
    SmtpPeer::Options o;
    // The peer holds its answer to the first DATA until the end.
    o.holdFirstData = true;
    SmtpPeer peer(withLogin(o));
    ASSERT_TRUE(peer.ok()) << peer.error().toStdString();
    addAccount({}, peer);
    addDraft(140, PopAccount, draftFile());
    for (int i = 1; i <= 2; ++i) {
        const QByteArray to = "r" + QByteArray::number(i) + "@example.test";
        addDraft(140 + i, PopAccount, draftFile(to), QString::fromLatin1(to));
        // %1 is used twice, so gkey and mailid are both 141 or 142.
        db().exec(QString("INSERT INTO groupsendlink (gkey, sendid, mailid, linker_mail) VALUES (%1, 140, %1, 'r%2@example.test')")
                      .arg(140 + i)
                      .arg(i));
    }
    auto w = startSend("140", 1);
    // Waits until the peer holds the first row's answer.
    ASSERT_TRUE(pumpUntil([&] { return peer.holding(); }, 20000)) << w->logRows().join('\n').toStdString();
    w->Button1->click();
    ASSERT_TRUE(pumpUntil([&] { return !w->lastResult().isEmpty(); }, 20000));
    // Row 141 is under way (2); row 142 was never tried after the cancel (0).
    EXPECT_EQ(db().column("SELECT sendok FROM groupsendlink ORDER BY gkey"), (QStringList{"2", "0"}));

    auto again = startSend("140", 1);
    ASSERT_TRUE(pumpUntil([&] { return !again->lastResult().isEmpty(); }, 30000)) << again->logRows().join('\n').toStdString();
    // The second send names the held row instead of sending it.
    EXPECT_TRUE(again->logRows().contains("群发邮件|第(1)行 r1@example.test 的邮件" + kOutcomeUnknown))
        << again->logRows().join('\n').toStdString();
    pumpFor(500);
    QStringList got;
    for (const SmtpPeer::Message &m : peer.messages())
        got << m.rcptTos.first();
    // The held answer is never let go here: only the other row can arrive.
    EXPECT_EQ(got, QStringList{"r2@example.test"}) << "the held row is not sent again";
    // Only row 142 has gone, and it is now marked 1.
    EXPECT_EQ(db().column("SELECT sendok FROM groupsendlink ORDER BY gkey"), (QStringList{"2", "1"}));
}

// Logins counted at the server: a refused password costs one AUTH whatever is sent (a mail,
// a group of five, a rule's answer); a server that cannot take the login just now is tried
// again and the mail goes.
TEST_F(CourierSend, ARefusedLoginIsTriedOnceAPassingRefusalAgain)
{
    enum Kind { Single, Group, Rule };
    const struct
    {
        const char *name;
        Kind kind;
        const char *scenario;  // a test server's, else the SMTP peer refusing a wrong password
        // The defaults make most rows a wrong password refused once by the SMTP peer.
        const char *password = "wrong";
        const char *says = "服务器拒绝了登录";
        // The line-break row expects 0 AUTH commands: it is refused before any login reaches the
        // server.
        int logins = 1;
    } table[] = {
        {"single mail", Single, nullptr},
        {"group of five", Group, nullptr},
        {"a rule's answer", Rule, nullptr},
        {"single mail, 454 first", Single, "smtp-login:454"},
        // Refused before anything is sent, in words the user can act on.
        {"a line break in the password", Single, nullptr, "wrong\r\nRSET", "含有不能发送的字符", 0},
    };
    THostServices host;
    SysService()->SetHost(&host);
    const auto unset = qScopeGuard([] { SysService()->SetHost(nullptr); });
    int id = 100;
    for (const auto &row : table) {
        SCOPED_TRACE(row.name);
        // Each row has either a scripted server or the peer, never both.
        std::unique_ptr<SmtpPeer> peer;
        std::unique_ptr<HostileServer> busy;
        db().exec("DELETE FROM emailuser");
        if (row.scenario) {
            // The 454 scenario refuses the first login as passing, so the account keeps its right
            // password.
            busy = std::make_unique<HostileServer>(QString::fromLatin1(row.scenario));
            ASSERT_TRUE(busy->ok()) << busy->error().toStdString();
            addAccount({}, busy->port());
        } else {
            peer = std::make_unique<SmtpPeer>(withLogin());
            ASSERT_TRUE(peer->ok()) << peer->error().toStdString();
            addAccount({}, *peer);
            // Overwrites the password addAccount wrote with the row's, encrypted the same way.
            db().exec(QStringLiteral("UPDATE emailuser SET \"PassWord\" = '%1'").arg(EncryptStr(QString::fromLatin1(row.password))));
        }
        id += 10;
        addDraft(id, PopAccount, draftFile());
        // Five group rows under the send id, all on the same account.
        if (row.kind == Group) {
            for (int i = 1; i <= 5; ++i) {
                addDraft(id + i, PopAccount, draftFile());
                db().exec(QString("INSERT INTO groupsendlink (gkey, sendid, mailid) VALUES (%1, %2, %3)").arg(id + i).arg(id).arg(id + i));
            }
        }
        std::unique_ptr<TFCourier> w;
        if (row.kind == Rule) {
            w = std::make_unique<TFCourier>();
            w->SetSendUnattended(QString::number(id));
            w->show();
        } else {
            w = startSend(QString::number(id), row.kind == Group ? 1 : 0);
        }
        // Only the 454 row ends OK, after its retry; every refused password ends Error.
        const QString expected = row.scenario ? QStringLiteral("OK") : QStringLiteral("Error");
        ASSERT_TRUE(pumpUntil([&] { return w->lastResult() == expected; }, 30000)) << w->logRows().join('\n').toStdString();
        if (busy) {
            // Two logins: the refused one and the retry that sends the mail.
            EXPECT_EQ(busy->logins(), 2) << busy->received().toStdString();
            EXPECT_TRUE(logHas(*w, "发送重试|")) << w->logRows().join('\n').toStdString();
            EXPECT_EQ(state(id), "20|1|-7");
        } else {
            // One AUTH per send, even for a group of five, and none for the line-break password.
            EXPECT_EQ(peer->authCommands().size(), row.logins) << w->logRows().join('\n').toStdString();
            EXPECT_FALSE(logHas(*w, "发送重试|")) << w->logRows().join('\n').toStdString();
            EXPECT_TRUE(peer->messages().isEmpty());
            // A rule's send reports on the status bar; the others are checked in the log rows.
            const QString shown = row.kind == Rule ? host.StatusText(1) : w->logRows().join('\n');
            EXPECT_TRUE(shown.contains(QString::fromUtf8(row.says))) << shown.toStdString();
            if (w->errorBox())
                w->errorBox()->close();
        }
        w->close();
    }
}
