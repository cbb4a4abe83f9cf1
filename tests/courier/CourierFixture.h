#pragma once
// Accounts and stored mails for the sending tests: a fresh database, a program folder of
// the test's own, account rows pointing at an SMTP peer, draft rows with their files.
#include "Public/accounts/uDesStr.h"
#include "Public/core/uQvunit.h"
#include "platform/mail/TlsPolicy.h"
#include "tests/support/Peers.h"
#include "tests/support/TestDb.h"
#include "tests/support/TestFiles.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace mt::test::courier {

constexpr int PopAccount = 7, ImapAccount = 8;

struct AccountSpec
{
    int id = PopAccount;
    bool imap = false;
    int smtpssl = 0;          // 1: TLS on SmtpsslPort (STARTTLS unless it is 465)
    bool plainAuth = true;    // the password may go without TLS
    bool login = true;        // the account has a password (the peers require AUTH)
    int sendGB = 0;
};

class CourierEnv : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        SetExePathForTesting(m_dir.path() + QStringLiteral("/"));
        m_db = std::make_unique<TestDb>();
    }
    void TearDown() override
    {
        m_db.reset();
        mt::mail::setExtraCaFile(QString());
        SetExePathForTesting(QString());
    }

    const TestDb &db() const { return *m_db; }
    QString programDir() const { return m_dir.path() + QStringLiteral("/"); }

    void addAccount(const AccountSpec &a, const SmtpPeer &peer) const { addAccount(a, peer.port()); }
    void addAccount(const AccountSpec &a, quint16 port) const
    {
        db().exec(QStringLiteral("INSERT INTO emailuser (\"Userid\", \"EmailAddr\", \"PassWord\", \"Dispname\", \"IsUse\", "
                                 "\"Ispop\", \"Smtpadd\", \"Smtpssl\", \"SmtpPort\", \"SmtpsslPort\", \"SendGB\", \"PlainAuth\", "
                                 "\"Timeout\") VALUES (%1, 'sender@example.test', '%2', 'Sender', 1, %3, 'localhost', %4, "
                                 "%5, %5, %6, %7, 20)")
                      .arg(a.id)
                      .arg(a.login ? EncryptStr(QStringLiteral("s3cret pw")) : QString())
                      .arg(a.imap ? 0 : 1)
                      .arg(a.smtpssl)
                      .arg(port)
                      .arg(a.sendGB)
                      .arg(a.plainAuth ? 1 : 0));
    }

    // A draft as the compose window files it: rows in the drafts box (MStatus 10, folder
    // -6) and the message file under Storage/<account>/Mails/<FileDate>/.
    QString addDraft(int id, int account, const QByteArray &file, const QString &toMail = QStringLiteral("to@example.test"),
                     const QString &uidl = QString(), int mreid = 0) const
    {
        const int d = id % 10;
        const QString guid = QStringLiteral("F%1").arg(id);
        const QString path = programDir() + QStringLiteral("Storage/%1/Mails/20261214/%2").arg(account).arg(guid);
        EXPECT_TRUE(writeFile(path, file));
        db().exec(QStringLiteral("INSERT INTO mail%1 (\"MailID\", \"MSubject\", \"FileGuid\", \"FileDate\", \"isSend\") "
                                 "VALUES (%2, 'Subject %2', '%3', '20261214', 0)").arg(d).arg(id).arg(guid));
        db().exec(QStringLiteral("INSERT INTO maction%1 (\"MailID\", \"MStatus\", \"MRead\", \"MPopID\", \"MReid\") "
                                 "VALUES (%2, 10, 1, %3, %4)").arg(d).arg(id).arg(account).arg(mreid));
        db().exec(QStringLiteral("INSERT INTO mfrom%1 (\"MailID\", \"ToMail\") VALUES (%2, '%3')").arg(d).arg(id).arg(toMail));
        db().exec(QStringLiteral("INSERT INTO mulid (\"MailID\", \"UIDL\", popid, folderid) VALUES (%1, %2, %3, -6)")
                      .arg(id)
                      .arg(uidl.isEmpty() ? QStringLiteral("NULL") : QLatin1Char('\'') + uidl + QLatin1Char('\''))
                      .arg(account));
        return path;
    }

    // Where the draft of id stands: "MStatus|isSend|folderid".
    QString state(int id) const
    {
        const int d = id % 10;
        return db().scalar(QStringLiteral("SELECT a.\"MStatus\" || '|' || m.\"isSend\" || '|' || u.folderid FROM maction%1 a "
                                          "JOIN mail%1 m USING (\"MailID\") JOIN mulid u USING (\"MailID\") "
                                          "WHERE \"MailID\" = %2").arg(d).arg(id));
    }

    QByteArray sendMailBin() const { return readFile(programDir() + QStringLiteral("Option/SendMail.Bin")); }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<TestDb> m_db;
};

// Every peer of these tests requires the account's login.
inline SmtpPeer::Options withLogin(SmtpPeer::Options o = {})
{
    o.auth = {QStringLiteral("sender@example.test:s3cret pw")};
    return o;
}

// A stored message with a folded Bcc field, a body line starting with "." and CRLF lines.
inline QByteArray draftFile(const QByteArray &to = "Zhang <to@example.test>", const QByteArray &subject = "Q3 report")
{
    return "From: Sender <sender@example.test>\r\n"
           "To: " + to + "\r\n"
           "Cc: \"Li, Si\" <cc@example.test>\r\n"
           "Bcc: hidden@example.test,\r\n"
           "\tsecond-hidden@example.test\r\n"
           "Subject: " + subject + "\r\n"
           "Message-ID: <m1@example.test>\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n"
           "\r\n"
           "Hello,\r\n"
           ".a line with a leading dot\r\n"
           "Bcc: in the body stays\r\n";
}

} // namespace mt::test::courier
