// Sending, the add-mailbox wizard's check and the account's certificate check over a slow
// network (tests/peers/slow_link.py in front of the SMTP peer and Dovecot): a first SYN the
// server's full listen queue dropped, and 300 ms each way on every chunk, TLS included.
#include "Public/gui/DbRowModel.h"
#include "plugins/courier/TFCourier.h"
#include "plugins/prefs/AccountCheck.h"
#include "plugins/prefs/TFUserOption.h"
#include "tests/courier/CourierFixture.h"
#include "tests/prefs/PrefsTestUtil.h"
#include "tests/support/ModalBoxes.h"
#include "tests/support/SlowLink.h"

#include <QPushButton>
#include <QSslCertificate>
#include <QTest>

using namespace mt::test;
using namespace mt::test::courier;

namespace {

// A fixture of its own adds nothing to CourierEnv; it only gives these tests their own name in the
// results.
class SlowLinkSend : public CourierEnv
{
};

} // namespace

TEST_F(SlowLinkSend, ASingleMailAndAGroupOfFiveEachReachTheServerOnce)
{
    SmtpPeer::Options o = withLogin();
    o.mode = SmtpPeer::Mode::StartTls;
    SmtpPeer peer(o);
    ASSERT_TRUE(peer.ok()) << peer.error().toStdString();
    // Set once, before any TFCourier exists, so that every STARTTLS session in the loop, over
    // every link kind, has the peer's CA file.
    mt::mail::setExtraCaFile(peer.caFile());
    // id runs across both blocks and every link kind, so no two drafts share an id or a subject.
    // messages is the running total the shared peer should hold: 6 after the first kind, 12 after
    // the second.
    int id = 100, messages = 0;
    for (const LinkKind &kind : LinkKinds) {
        SCOPED_TRACE(kind.name);
        {
            SCOPED_TRACE("single");
            // The account gets the link's port, not the peer's, so every byte of the session
            // passes through the slow link.
            auto link = openLink(kind, peer.port());
            // Emptied first, so the account that addAccount writes is the only one and the send
            // can only use this link.
            db().exec("DELETE FROM emailuser");
            addAccount({}, link->port());
            ++id;
            addDraft(id, PopAccount, draftFile("Zhang <to@example.test>", "single " + QByteArray::number(id)));
            TFCourier w;
            // The second argument is 0 for one mail. The group block passes 1 together with the
            // group's id.
            w.SetSend(QString::number(id), 0);
            w.show();
            EXPECT_TRUE(pumpUntil([&] { return !w.isVisible(); }, 60000)) << w.logRows().join('\n').toStdString();
            EXPECT_EQ(w.lastResult(), "OK") << w.logRows().join('\n').toStdString();
            messages += 1;
            expectDropped(kind, *link);
        }
        {
            SCOPED_TRACE("group of five");
            auto link = openLink(kind, peer.port());
            db().exec("DELETE FROM emailuser");
            addAccount({}, link->port());
            // The group draft takes the next id and its members take the five after it. After the
            // single mail 101, the group is 102 and its members are 103 to 107.
            const int group = ++id;
            addDraft(group, PopAccount, draftFile());
            for (int row = 1; row <= 5; ++row) {
                const QString to = QStringLiteral("r%1@example.test").arg(row);
                ++id;
                addDraft(id, PopAccount, draftFile(to.toUtf8(), "group " + QByteArray::number(id)), to, "U" + QString::number(id));
                // %1 fills both gkey and mailid with the member's id, sendid is the group's id,
                // and linker_mail is the member's address.
                db().exec(QString("INSERT INTO groupsendlink (gkey, sendid, mailid, linker_mail) VALUES (%1, %2, %1, '%3')")
                              .arg(id)
                              .arg(group)
                              .arg(to));
            }
            TFCourier w;
            w.SetSend(QString::number(group), 1);
            w.show();
            // Waits for a result rather than for the window to hide, and allows 180 s because five
            // mails cross the slow link.
            EXPECT_TRUE(pumpUntil([&] { return !w.lastResult().isEmpty(); }, 180000)) << w.logRows().join('\n').toStdString();
            EXPECT_EQ(db().column(QString("SELECT sendok FROM groupsendlink WHERE sendid = %1").arg(group)), QStringList(5, "1"))
                << w.logRows().join('\n').toStdString();
            messages += 5;
            expectDropped(kind, *link);
        }
        // The peer lives across all link kinds, so it waits for the running total and not for this
        // kind's 6.
        EXPECT_TRUE(peer.waitForMessages(messages, 30000));
    }
    // Every mail once: no subject twice at the server.
    QStringList subjects;
    for (const SmtpPeer::Message &m : peer.messages())
        subjects << QString::fromUtf8(m.data).section("Subject: ", 1).section("\r\n", 0, 0);
    EXPECT_EQ(subjects.size(), messages);
    // A mail delivered twice would have the same subject twice: the list would be longer than
    // messages and the set would be smaller.
    EXPECT_EQ(QSet<QString>(subjects.begin(), subjects.end()).size(), messages) << subjects.join('\n').toStdString();
}

TEST_F(SlowLinkSend, TheWizardsCheckAndTheCertificateCheckGetThrough)
{
    const QString user = QStringLiteral("alice@example.test"), password = QStringLiteral("pw 20");
    DovecotPeer dovecot;
    ASSERT_TRUE(dovecot.ok()) << dovecot.error().toStdString();
    dovecot.addUser(QStringLiteral("alice"), password);
    SmtpPeer::Options o;
    o.mode = SmtpPeer::Mode::StartTls;
    // One login in "user:password" form. Dovecot instead knows the user as "alice" alone.
    o.auth = {user + QLatin1Char(':') + password};
    SmtpPeer smtp(o);
    ASSERT_TRUE(smtp.ok()) << smtp.error().toStdString();
    // value(0) takes the first certificate in Dovecot's file, the one the certificate check is
    // expected to show.
    const QString fingerprint = mt::mail::certificateFingerprint(QSslCertificate::fromPath(dovecot.certFile()).value(0));
    for (const LinkKind &kind : LinkKinds) {
        SCOPED_TRACE(kind.name);
        {
            SCOPED_TRACE("wizard's check, POP3 and SMTP with STARTTLS");
            // Trusts exactly the two test CAs, so the TLS handshakes in the wizard's check can
            // succeed.
            prefstest::TrustOnly(programDir(), {dovecot.caFile(), smtp.caFile()});
            // One link for each protocol the check uses, both of the same kind.
            auto recv = openLink(kind, dovecot.popPort());
            auto send = openLink(kind, smtp.port());
            AccountEntries e;
            e.user = user;
            e.password = password;
            e.recvHost = QStringLiteral("127.0.0.1");
            e.recvPort = QString::number(recv->port());
            e.recvTls = true;
            e.smtpHost = QStringLiteral("127.0.0.1");
            e.smtpPort = QString::number(send->port());
            e.smtpTls = true;
            AccountCheck check;
            QList<int> tries;
            // The callback is called once per try, with a millisecond value. Only the number of
            // calls is checked.
            const CheckResult r = check.Run(e, [&](int ms) { tries << ms; });
            EXPECT_TRUE(r.ok()) << r.text.toStdString();
            EXPECT_EQ(tries.size(), 1) << "passed at the first try";
            expectDropped(kind, *recv);
            expectDropped(kind, *send);
        }
        {
            SCOPED_TRACE("检查服务器证书 in the account's settings");
            // Nothing is trusted here, so the certificate check has to ask about Dovecot's
            // certificate.
            prefstest::TrustOnly(programDir(), {});
            LoadMailTlsSetting();
            auto link = openLink(kind, dovecot.imapsPort());
            db().exec("DELETE FROM emailuser");
            // Account 7 reaches IMAP over SSL through the link. The SMTP port is a free port,
            // which this block never uses.
            db().exec(QStringLiteral(R"(INSERT INTO emailuser ("Userid", "SortID", "EmailAddr", "PassWord", "Ispop", "IsUse",
                       "Status", "Imapadd", "Imapssl", "ImapsslPort", "Smtpadd", "Smtpssl", "SmtpPort", "RecGB", "isTarvo", "Timeout")
                       VALUES (7, 7, 'alice', '%1', 0, 0, 0, '127.0.0.1', 1, %2, '127.0.0.1', 0, %3, 0, 2, 10))")
                          .arg(EncryptStr(password))
                          .arg(link->port())
                          .arg(freeTcpPort()));
            TFUserOption form;
            form.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
            form.SetCurrentRow(form.Rows()->rowOfKey(7));
            // Answers each message box with Yes and records its text in seen.
            ModalBoxes boxes(QMessageBox::Yes);
            form.findChild<QPushButton *>(QStringLiteral("BtnServerCertificate"))->click();
            // Two boxes are expected: the question showing the fingerprint, then the confirmation
            // that the certificate is trusted.
            EXPECT_EQ(boxes.seen.size(), 2) << boxes.seen.join('\n').toStdString();
            EXPECT_TRUE(boxes.seen.value(0).contains(fingerprint)) << boxes.seen.join('\n').toStdString();
            EXPECT_TRUE(boxes.seen.value(1).contains(QStringLiteral("已信任该证书"))) << boxes.seen.join('\n').toStdString();
            // The stored trust is keyed by the link's port, the one the account uses, and not by
            // Dovecot's own port.
            EXPECT_EQ(mt::mail::trustedFingerprint(QStringLiteral("alice"), QStringLiteral("127.0.0.1"), link->port()), fingerprint);
            expectDropped(kind, *link);
        }
    }
}
