#pragma once
// Shared by the IMAP reception and replay tests: Dovecot with IMAP accounts in emailuser,
// a temporary program folder, a reception controller with a recording sink, and the
// server side seen through Python's imaplib.
#include "Public/reception/ReceptionFiles.h"
#include "Public/reception/ReceptionController.h"
#include "Public/accounts/uDesStr.h"
#include "Public/core/uQvunit.h"
#include "platform/mail/TlsPolicy.h"
#include "tests/support/Peers.h"
#include "tests/support/ProgramFolder.h"
#include "tests/support/TestDb.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QDirIterator>
#include <gtest/gtest.h>
#include <memory>

namespace imaptest {

// A message of n lines of body, CRLF, with a Message-ID and Date of its own.
inline QByteArray message(const QString &tag, const QString &date = QStringLiteral("Tue, 01 Dec 2026 10:00:00 +0800"))
{
    return QStringLiteral("From: \"Sender\" <sender@example.com>\r\n"
                          "To: alice@example.com\r\n"
                          "Subject: %1\r\n"
                          "Date: %2\r\n"
                          "Message-ID: <%1@example.com>\r\n"
                          "MIME-Version: 1.0\r\n"
                          "Content-Type: text/plain; charset=utf-8\r\n"
                          "\r\n"
                          "正文 %1\r\n"
                          "second line\r\n")
        .arg(tag, date)
        .toUtf8();
}

struct RecordingSink : mt::reception::ReceptionSink
{
    QStringList statuses, alerts, boxes;
    void ShowStatusMsg(const QString &text) override { statuses << text; }
    void ShowAlert(const QString &caption, const QString &text, int) override { alerts << caption + " | " + text; }
    void GetTarvoEa(const QString &, const QString &) override {}
    void GetImapBox(const QString &popId) override { boxes << popId; }
};

struct ImapFixture : ::testing::Test
{
    mt::test::TestDb db;
    // One server for the whole program, emptied before every test: a start and stop per test
    // cost more than most tests themselves on a loaded machine.
    inline static std::unique_ptr<mt::test::DovecotPeer> s_dovecot;
    mt::test::DovecotPeer *dovecot = nullptr;
    std::unique_ptr<mt::test::ProgramFolder> pf;
    RecordingSink sink;
    std::unique_ptr<mt::reception::ReceptionController> controller;

    static void TearDownTestSuite() { s_dovecot.reset(); }
    void SetUp() override
    {
        dovecot = mt::test::DovecotPeer::shared(s_dovecot);
        ASSERT_TRUE(dovecot->ok()) << dovecot->error().toStdString();
        dovecot->addUser("alice", "alicepw");
        dovecot->addUser("bob", "bobpw");
        pf = std::make_unique<mt::test::ProgramFolder>();
        SetExePathForTesting(pf->path());
        mt::mail::setExtraCaFile(dovecot->caFile());
        // Dovecot offers STARTTLS, so reception takes it; programs started from the folder
        // trust its CA too.
        WriteIniFile(GetOptionDir() + QStringLiteral("Mail.ini"), QStringLiteral("TLS"), QStringLiteral("CAFile"), dovecot->caFile());
        addAccount(21, "alice", "alicepw");
        controller = std::make_unique<mt::reception::ReceptionController>(&sink);
    }
    void TearDown() override
    {
        controller.reset();
        SetExePathForTesting(QString());
    }
    // port: another server in front of Dovecot (a proxy, which cannot carry TLS), reached
    // in plain text with the password allowed there.
    void addAccount(int id, const QString &user, const QString &password, quint16 port = 0)
    {
        db.exec(QStringLiteral(R"(INSERT INTO emailuser ("Userid", "SortID", "EmailAddr", "PassWord", "Ispop", "IsUse",
                   "Status", "Imapadd", "Imapssl", "ImapPort", "RecGB", "isTarvo", "PlainAuth")
                   VALUES (%1, %1, '%2', '%3', 0, 0, 0, '127.0.0.1', 0, %4, 0, 2, %5))")
                    .arg(id)
                    .arg(user, EncryptStr(password))
                    .arg(port ? port : dovecot->imapPort())
                    .arg(port && port != dovecot->imapPort() ? 1 : 0));
    }
    mt::reception::ReceptionFigures receive(const QString &account = QStringLiteral("21"))
    {
        controller->RecMail(account);
        EXPECT_TRUE(controller->waitForRun(mt::test::scaledMs(60000)));
        return controller->lastFigures();
    }
    QString store(int account = 21) const { return pf->path() + QStringLiteral("Storage/%1/").arg(account); }
    QStringList jobFiles(int account = 21) const
    {
        return QDir(store(account) + "In").entryList({"*.json"}, QDir::Files, QDir::Name);
    }
    QList<mt::reception::ReceiveJob> jobs(int account = 21) const
    {
        QList<mt::reception::ReceiveJob> out;
        for (const QString &name : jobFiles(account))
            out << *mt::reception::ReceiveJob::parse(mt::test::readFile(store(account) + "In/" + name));
        return out;
    }
    QStringList uidLines(qint64 iid, int account = 21) const
    {
        return QString::fromUtf8(mt::test::readFile(store(account) + QStringLiteral("Uidl/%1.uid").arg(iid)))
            .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    }
    // Everything the program folder's log holds.
    QString logText() const
    {
        QString out;
        for (const QString &name : QDir(pf->path() + "log").entryList({"*.log"}, QDir::Files, QDir::Name))
            out += QString::fromUtf8(mt::test::readFile(pf->path() + "log/" + name));
        return out;
    }
    qint64 iidOf(const QString &sdirname, int account = 21) const
    {
        return db.scalar(QStringLiteral("SELECT iid FROM emaildirimap WHERE dirpopid = %1 AND sdirname = '%2'")
                             .arg(account)
                             .arg(sdirname))
            .toLongLong();
    }
    // Runs Python with an imaplib session "m" logged in as user on port (default: Dovecot's).
    QString server(const QString &code, const QString &user = QStringLiteral("alice"), quint16 port = 0)
    {
        int rc = -1;
        QString err;
        const QByteArray out = mt::test::runPython(
            QStringLiteral("import imaplib,sys\nm=imaplib.IMAP4('127.0.0.1',int(sys.argv[1]))\n"
                           "m.login(sys.argv[2],sys.argv[3])\n")
                + code,
            {QString::number(port ? port : dovecot->imapPort()), user, user + QStringLiteral("pw")}, &rc, &err);
        EXPECT_EQ(rc, 0) << err.toStdString();
        return QString::fromUtf8(out).trimmed();
    }
    // "UID:FLAGS|Subject" of every message of a folder, in UID order.
    QStringList serverMessages(const QString &folder, const QString &user = QStringLiteral("alice"))
    {
        const QString out = server(QStringLiteral(R"(
m.select('"%1"', readonly=True)
t, d = m.uid('FETCH', '1:*', '(UID FLAGS BODY.PEEK[HEADER.FIELDS (SUBJECT)])')
import re
for item in d:
    if isinstance(item, tuple):
        uid = re.search(rb'UID (\d+)', item[0]).group(1).decode()
        flags = re.search(rb'FLAGS \(([^)]*)\)', item[0]).group(1).decode()
        subj = item[1].decode().strip().split(': ', 1)[-1]
        print(uid + ':' + flags + '|' + subj)
)").arg(folder), user);
        return out.isEmpty() ? QStringList() : out.split('\n');
    }
};

} // namespace imaptest
