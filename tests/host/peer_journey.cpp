// From the first start to reading a mail, in the real Host: a fresh program folder and an
// empty database, a mailbox on a real Dovecot holding twenty mails and an SMTP server, a
// private resolver that knows the domain's MX host. The Host, offscreen with the decoder
// it starts, opens the add-mailbox wizard; detection finds the servers, the logins are
// checked, the account is stored and received. The test only reads the Host's state file
// and tells it, through its control file, what to type and where to click.
#include "tests/prefs/PrefsTestUtil.h"
#include "tests/support/HostRun.h"
#include "tests/support/Paths.h"
#include "tests/support/Peers.h"
#include "tests/support/ProgramFolder.h"
#include "tests/support/TestDb.h"
#include "tests/support/TestFiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>
#include <functional>
#include <gtest/gtest.h>

using mt::test::DnsPeer;
using mt::test::DovecotPeer;
using mt::test::HostRun;
using mt::test::ProgramFolder;
using mt::test::SmtpPeer;
using mt::test::TestDb;

namespace {

constexpr int Mails = 20;

QByteArray Words(const QString &text)
{
    return "=?UTF-8?B?" + text.toUtf8().toBase64() + "?=";
}

QString Subject(int n)
{
    return QStringLiteral("报价单确认 第%1号").arg(n);
}

QString BodyMarker(int n)
{
    return QStringLiteral("尊敬的客户，附件是第%1号报价单 body-%1").arg(n);
}

// Mail n was sent n-1 times 29 hours before a minute ago, so the twenty spread over the
// date groups and mail 1 is the newest. Every third carries an attachment with a Chinese name.
QByteArray Message(int n, const QDateTime &now)
{
    const QDateTime sent = now.addSecs(-60 - qint64(n - 1) * 29 * 3600).toOffsetFromUtc(8 * 3600);
    QByteArray head = "From: " + Words(QStringLiteral("王经理")) + " <wang@example.com>\r\n"
                      "To: alice@example.test\r\n"
                      "Subject: " + Words(Subject(n)) + "\r\n"
                      "Date: " + QLocale::c().toString(sent, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss")).toLatin1() + " +0800\r\n"
                      "Message-ID: <journey" + QByteArray::number(n) + "@example.com>\r\n"
                      "MIME-Version: 1.0\r\n";
    const QByteArray body = ("<html><body><p>" + BodyMarker(n) + "</p></body></html>").toUtf8().toBase64();
    if (n % 3 != 1)
        return head + "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" + body + "\r\n";
    QByteArray attachment(3000, 'x');
    for (int i = 0; i < attachment.size(); ++i)
        attachment[i] = char('A' + (i * 7 + n) % 26);
    return head + "Content-Type: multipart/mixed; boundary=\"b" + QByteArray::number(n) + "\"\r\n\r\n"
           "--b" + QByteArray::number(n) + "\r\n"
           "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" + body + "\r\n"
           "--b" + QByteArray::number(n) + "\r\n"
           "Content-Type: application/pdf; name=\"" + Words(QStringLiteral("合同%1.pdf").arg(n)) + "\"\r\n"
           "Content-Disposition: attachment; filename=\"" + Words(QStringLiteral("合同%1.pdf").arg(n)) + "\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n" + attachment.toBase64() + "\r\n"
           "--b" + QByteArray::number(n) + "--\r\n";
}

// Pids of the programs running from dir.
QList<qint64> ProgramsIn(const QString &dir, const QString &name)
{
    QList<qint64> out;
    for (const QString &e : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 pid = e.toLongLong(&ok);
        if (ok && QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)) == QDir(dir).filePath(name))
            out << pid;
    }
    return out;
}

const QString Address = QStringLiteral("alice@example.test");
const QString Password = QStringLiteral("pw 20");

SmtpPeer::Options SmtpWithAuth()
{
    SmtpPeer::Options o;
    o.mode = SmtpPeer::Mode::StartTls;
    o.auth = {Address + QLatin1Char(':') + Password};
    return o;
}

DnsPeer::Options Resolver()
{
    DnsPeer::Options o;
    o.address = QStringLiteral("127.0.0.6");
    o.mx = {QStringLiteral("example.test,mx.journey-mail.test,10")};
    o.logQueries = true;
    return o;
}

struct Journey : ::testing::Test
{
    TestDb db;
    DovecotPeer dovecot;
    SmtpPeer smtp{SmtpWithAuth()};
    DnsPeer dns{Resolver()};
    ProgramFolder pf;
    HostRun host{pf};
    QJsonObject last;

    void SetUp() override
    {
        ASSERT_TRUE(dovecot.ok()) << dovecot.error().toStdString();
        ASSERT_TRUE(smtp.ok()) << smtp.error().toStdString();
        ASSERT_TRUE(dns.ok()) << dns.error().toStdString();
        // The server takes the part before "@" of the login as the user.
        dovecot.addUser(QStringLiteral("alice"), Password);
        const QDateTime now = QDateTime::currentDateTime();
        for (int n = Mails; n >= 1; --n)
            dovecot.addMessage(QStringLiteral("alice"), Message(n, now));
        // No account at all: a first start.
        ASSERT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM emailuser")), QStringLiteral("0"));

        // The provider of the domain's MX host, as the shipped file would list it; the
        // resolver and the test CAs as the settings name them.
        prefstest::MakeLocalDb(pf.file(QStringLiteral("local.db")),
                               QStringLiteral("mx.journey-mail.test,,143,993,127.0.0.1,0,%1,127.0.0.1,%2,995\n")
                                   .arg(smtp.port())
                                   .arg(dovecot.popPort())
                                   .toUtf8());
        ASSERT_TRUE(mt::test::writeFile(pf.file(QStringLiteral("test-ca.pem")),
                                        mt::test::readFile(dovecot.caFile()) + mt::test::readFile(smtp.caFile())));
        ASSERT_TRUE(mt::test::writeFile(pf.file(QStringLiteral("Option/Mail.ini")),
                                        QStringLiteral("[AddMailbox]\r\nResolvers=%1\r\n[Reception]\r\nResolvers=%1\r\n"
                                                       "[TLS]\r\nCAFile=%2\r\n")
                                            .arg(dns.resolver(), pf.file(QStringLiteral("test-ca.pem")))
                                            .toUtf8()));

        ASSERT_TRUE(host.install());
    }
    void TearDown() override
    {
        if (host.process().state() != QProcess::NotRunning) {
            host.process().kill();
            host.process().waitForFinished(mt::test::scaledMs(5000));
        }
        for (qint64 pid : ProgramsIn(pf.path(), QStringLiteral("LetterLens")))
            QProcess::execute(QStringLiteral("kill"), {QString::number(pid)});
    }

    // Waits until the state file satisfies cond (the Host rewrites it every second).
    bool WaitState(const std::function<bool(const QJsonObject &)> &cond, int ms)
    {
        const bool ok = host.waitState(cond, ms);
        last = host.last();
        return ok;
    }
    void Tell(const QString &line) { host.tell(line); }
    int Done() const { return last[QStringLiteral("commandsDone")].toInt(); }
    std::string Dump() const { return QJsonDocument(last).toJson().toStdString(); }

    // Place of the node named caption below the account's node, -1 when not there.
    static int NodeOf(const QJsonObject &s, const QString &caption)
    {
        const QJsonArray nodes = s[QStringLiteral("tree")][QStringLiteral("nodes")].toArray();
        int accountDepth = -1;
        for (int i = 0; i < nodes.size(); ++i) {
            const QJsonObject n = nodes[i].toObject();
            const int depth = n[QStringLiteral("depth")].toInt();
            if (n[QStringLiteral("caption")].toString().contains(QStringLiteral("example(alice)")))
                accountDepth = depth;
            else if (accountDepth >= 0 && depth <= accountDepth)
                accountDepth = -1;
            else if (accountDepth >= 0 && n[QStringLiteral("caption")].toString() == caption)
                return i;
        }
        return -1;
    }
    static QString CountOf(const QJsonObject &s, int node)
    {
        return s[QStringLiteral("tree")][QStringLiteral("nodes")][node][QStringLiteral("count")].toString();
    }
    static int Rows(const QJsonObject &s) { return s[QStringLiteral("list")][QStringLiteral("rows")].toInt(); }
    // The open window of that name, empty when none.
    static QJsonObject Dialog(const QJsonObject &s, const QString &name)
    {
        for (const auto &d : s[QStringLiteral("dialogs")].toArray())
            if (d[QStringLiteral("name")].toString() == name)
                return d.toObject();
        return {};
    }
    static QString FirstSubject(const QJsonObject &s)
    {
        return s[QStringLiteral("list")][QStringLiteral("subjects")][0].toString();
    }
};

TEST_F(Journey, FirstStartAddsTheMailboxReceivesShowsReadsDeletesAndCloses)
{
    const QString artefacts = QStringLiteral(MT_BUILD_DIR) + QStringLiteral("/tests/artifacts");
    QDir().mkpath(artefacts);
    const QString shot = pf.file(QStringLiteral("host.png"));
    ASSERT_TRUE(host.start({QStringLiteral("--screenshot"), shot}));

    // No account: the add-mailbox wizard opens over the window.
    const QString wizard = QStringLiteral("TFUserAdd");
    ASSERT_TRUE(WaitState([&](const QJsonObject &s) { return Dialog(s, wizard)[QStringLiteral("modal")].toBool(); }, 30000))
        << Dump();
    EXPECT_EQ(Dialog(last, wizard)[QStringLiteral("title")].toString(), QStringLiteral("新增邮箱账号"));
    // The address and the password, as a user types them; detection finds the servers
    // through the resolver and the known-server file.
    Tell(QStringLiteral("type EdtEmail ") + Address);
    Tell(QStringLiteral("type EdtPassword ") + Password);
    Tell(QStringLiteral("press BtnOK"));
    ASSERT_TRUE(WaitState([&](const QJsonObject &s) {
        const QJsonObject fields = Dialog(s, wizard)[QStringLiteral("fields")].toObject();
        return fields[QStringLiteral("EdtPOP")].toString() == QStringLiteral("127.0.0.1");
    }, 30000)) << Dump();
    const QJsonObject page2 = Dialog(last, wizard);
    const QJsonObject fields = page2[QStringLiteral("fields")].toObject();
    EXPECT_EQ(fields[QStringLiteral("EdtUser")].toString(), Address);
    EXPECT_EQ(fields[QStringLiteral("EdtpopPort")].toString(), QString::number(dovecot.popPort()));
    EXPECT_EQ(fields[QStringLiteral("EdtSmtp")].toString(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(fields[QStringLiteral("EdtSmtpPort")].toString(), QString::number(smtp.port()));
    EXPECT_TRUE(fields[QStringLiteral("EdtPwd")].toBool());  // the state says only that it holds one
    EXPECT_FALSE(QString::fromUtf8(mt::test::readFile(host.stateFile())).contains(Password));
    EXPECT_FALSE(page2[QStringLiteral("checks")][QStringLiteral("chkPopSSL")].toBool());
    EXPECT_TRUE(page2[QStringLiteral("checks")][QStringLiteral("chkSmtpSSL")].toBool());
    EXPECT_EQ(page2[QStringLiteral("lists")][QStringLiteral("EmailTypeBox")].toString(), QStringLiteral("POP"));
    const QStringList asked = dns.queriesAsked();
    EXPECT_TRUE(asked.filter(QStringLiteral("query[MX] example.test")).size() >= 1) << asked.join('\n').toStdString();

    // The logins are checked, the wizard closes, the account is stored and received.
    Tell(QStringLiteral("press Button2"));
    ASSERT_TRUE(WaitState([&](const QJsonObject &s) { return Dialog(s, wizard).isEmpty(); }, 60000)) << Dump();
    EXPECT_EQ(smtp.authCommands(), QStringList({QStringLiteral("tls")}));
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM emailuser WHERE \"EmailAddr\" = '%1' AND \"Status\" = 0 AND \"Ispop\" = 1")
                            .arg(Address)),
              QStringLiteral("1"));

    // Loaded: every name registered once, the decoder started, the account's inbox in the tree.
    ASSERT_TRUE(WaitState([](const QJsonObject &s) { return NodeOf(s, QStringLiteral("收件箱")) >= 0; }, 30000)) << Dump();
    QStringList forms;
    for (const auto &v : last[QStringLiteral("forms")].toArray())
        forms << v.toString();
    EXPECT_EQ(forms.removeDuplicates(), 0);
    EXPECT_EQ(last[QStringLiteral("decoder")].toString(), QStringLiteral("started"));
    const int inbox = NodeOf(last, QStringLiteral("收件箱"));
    Tell(QStringLiteral("click-node %1").arg(inbox));

    // Received, stored and shown: the count, twenty rows under their date groups, one alert.
    ASSERT_TRUE(WaitState([&](const QJsonObject &s) {
        return CountOf(s, inbox) == QStringLiteral("(20)") && Rows(s) == Mails && !s[QStringLiteral("alerts")].toArray().isEmpty();
    }, 90000)) << Dump();
    EXPECT_EQ(FirstSubject(last), Subject(1));
    const QJsonArray groups = last[QStringLiteral("list")][QStringLiteral("groups")].toArray();
    EXPECT_GE(groups.size(), 4);
    int grouped = 0;
    static const QRegularExpression count(QStringLiteral("\\((\\d+) 封\\)$"));
    for (const auto &g : groups)
        grouped += count.match(g.toString()).captured(1).toInt();
    EXPECT_EQ(grouped, Mails) << Dump();
    // One reception, one alert for the account's inbox, however the decoder's passes fell;
    // waiting past one more quiet time shows that no second alert follows.
    QThread::msleep(mt::test::scaledMs(4000));
    WaitState([](const QJsonObject &) { return true; }, 2000);
    const QJsonArray alerts = last[QStringLiteral("alerts")].toArray();
    ASSERT_EQ(alerts.size(), 1) << Dump();
    EXPECT_EQ(alerts[0][QStringLiteral("subject")].toString(), QStringLiteral("您收到新邮件 20 封"));
    EXPECT_EQ(alerts[0][QStringLiteral("caption")].toString(), Address);

    // The newest row: its subject in the pane's header, its body in the page shown.
    Tell(QStringLiteral("click-row 0"));
    ASSERT_TRUE(WaitState([](const QJsonObject &s) {
        const QJsonObject pane = s[QStringLiteral("pane")].toObject();
        return pane[QStringLiteral("subject")].toString() == Subject(1) && !pane[QStringLiteral("page")][QStringLiteral("loading")].toBool()
               && pane[QStringLiteral("page")][QStringLiteral("url")].toString().startsWith(QStringLiteral("file:"));
    }, 30000)) << Dump();
    const QString mailId = last[QStringLiteral("pane")][QStringLiteral("mailId")].toString();
    const QString page = QUrl(last[QStringLiteral("pane")][QStringLiteral("page")][QStringLiteral("url")].toString()).toLocalFile();
    EXPECT_TRUE(QString::fromUtf8(mt::test::readFile(page)).contains(BodyMarker(1))) << page.toStdString();
    ASSERT_TRUE(WaitState([&](const QJsonObject &s) { return CountOf(s, inbox) == QStringLiteral("(19)"); }, 10000)) << Dump();
    QFile::remove(artefacts + QStringLiteral("/host_journey.png"));
    ASSERT_TRUE(QFile::copy(shot, artefacts + QStringLiteral("/host_journey.png")));

    // Deleted: gone from the inbox, in the deleted box; the next mail is selected (and so read).
    Tell(QStringLiteral("click-button dxBarLargeButton7"));
    ASSERT_TRUE(WaitState([&](const QJsonObject &s) {
        return Rows(s) == Mails - 1 && s[QStringLiteral("pane")][QStringLiteral("subject")].toString() == Subject(2)
               && CountOf(s, inbox) == QStringLiteral("(18)");
    }, 10000)) << Dump();
    EXPECT_EQ(FirstSubject(last), Subject(2));
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT \"MStatus\" FROM maction%1 WHERE \"MailID\" = %2").arg(mailId.toLongLong() % 10).arg(mailId)),
              QStringLiteral("50"));
    const int deleted = NodeOf(last, QStringLiteral("已删除邮件"));
    ASSERT_GE(deleted, 0);
    Tell(QStringLiteral("click-node %1").arg(deleted));
    ASSERT_TRUE(WaitState([](const QJsonObject &s) { return Rows(s) == 1; }, 10000)) << Dump();
    EXPECT_EQ(FirstSubject(last), Subject(1));
    EXPECT_EQ(CountOf(last, inbox), QStringLiteral("(18)"));

    // Closed: the Host exits 0 and the decoder it started follows within about a second.
    const QList<qint64> lens = ProgramsIn(pf.path(), QStringLiteral("LetterLens"));
    EXPECT_EQ(lens.size(), 1);
    Tell(QStringLiteral("close"));
    ASSERT_TRUE(host.process().waitForFinished(mt::test::scaledMs(20000)));
    EXPECT_EQ(host.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(host.process().exitCode(), 0);
    EXPECT_TRUE(mt::test::waitFor([&] { return ProgramsIn(pf.path(), QStringLiteral("LetterLens")).isEmpty(); }, 2000));
}

} // namespace
