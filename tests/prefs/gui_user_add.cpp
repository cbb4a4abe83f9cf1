// The add-mailbox wizard as a user meets it, offscreen: detection filling page 2, the type
// and TLS rules of the port boxes, the entry checks, the duplicate question, the login
// check against Dovecot and the SMTP peer with its busy state, failure link and error
// list, the certificate question, closing while it works, and the account row it makes.
#include "Public/accounts/uDesStr.h"
#include "Public/accounts/MailServers.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"
#include "platform/mail/TlsPolicy.h"
#include "platform/win/WorkerPool.h"
#include "plugins/prefs/NewAccount.h"
#include "plugins/prefs/uMailServerErrorList.h"
#include "plugins/prefs/uUserAdd.h"
#include "tests/prefs/PrefsTestUtil.h"
#include "tests/support/ModalBoxes.h"
#include "tests/support/Modal.h"
#include "tests/support/Peers.h"
#include "tests/support/TestDb.h"
#include "tests/support/TimeScale.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QUrlQuery>
#include <gtest/gtest.h>
#include <memory>

using mt::test::DovecotPeer;
using mt::test::SmtpPeer;

namespace {

// One password shared by the SMTP peer's AUTH entry, the Dovecot user alice and the wizard's
// password boxes, so a login check passes only when all three agree.
const QString Password = QStringLiteral("pw 20");

// Builds a path under tests/artifacts in the build tree and creates the directory first; mkpath
// also succeeds when it already exists. Screenshots with the same name overwrite the earlier file.
QString Artefact(const QString &name)
{
    const QString dir = QStringLiteral(MT_BUILD_DIR) + QStringLiteral("/tests/artifacts");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name;
}

// Pending events are processed before the grab, so the visibility and text changes from the
// preceding clicks are painted into the image. A failed save is a non-fatal expectation, not an
// abort.
void Shot(QWidget *w, const QString &name)
{
    QApplication::processEvents();
    EXPECT_TRUE(w->grab().save(Artefact(name)));
}

// Clears first, then types key by key, so the box's input filtering and text-changed handlers see
// what a user would type. setText would skip that filtering, which the port-box check relies on:
// "1a2-3" ends as "123".
void Type(QLineEdit *e, const QString &text)
{
    e->clear();
    QTest::keyClicks(e, text);
}

// STARTTLS mode with one user:password credential. The peer records how each AUTH arrived, which
// ChecksTheLoginsThenCloses reads back as "tls".
SmtpPeer::Options SmtpWithAuth()
{
    SmtpPeer::Options o;
    o.mode = SmtpPeer::Mode::StartTls;
    o.auth = {QStringLiteral("alice@example.test:") + Password};
    return o;
}

// Each test gets its own database, a temporary program directory set as the executable path, a
// local known-server list, and three UDP sockets used as resolvers that never answer. Detection
// for a domain missing from both lists can therefore end only by waiting out its time or by a
// cancel.
struct Wizard : ::testing::Test
{
    mt::test::TestDb db;
    QTemporaryDir program;
    QString localDb;
    // The sockets stay open for the whole test, so their ports stay bound and queries sent to them
    // queue up unread. ClosingEndsTheWork counts those queued datagrams.
    std::vector<std::unique_ptr<QUdpSocket>> silent;
    QStringList quietResolvers;

    void SetUp() override
    {
        SetExePathForTesting(program.path());
        // No CA is trusted at first. StartServers rewrites the list with both peers' CAs; the
        // certificate test trusts only the SMTP peer's.
        prefstest::TrustOnly(program.path(), {});
        localDb = program.filePath(QStringLiteral("local.db"));
        // One local entry for known.test. Its IMAP, SMTP and POP hosts each come with two ports.
        // The first test shows IMAP with TLS off taking 0 and with TLS on taking 993, and SMTP
        // switching between 25 and 465.
        prefstest::MakeLocalDb(localDb,
            "@known.test,imap.known.test,0,993,smtp.known.test,25,465,pop.known.test,0,995\n");
        for (int i = 0; i < 3; ++i) {
            silent.push_back(std::make_unique<QUdpSocket>());
            ASSERT_TRUE(silent.back()->bind(QHostAddress::LocalHost, 0));
            quietResolvers << QStringLiteral("127.0.0.1:%1").arg(silent.back()->localPort());
        }
    }
    // Waits up to 20 s for the worker pool to go idle before clearing the executable path, so no
    // detection or check job started by this test is still running afterwards.
    void TearDown() override
    {
        mt::WorkerPool::instance().waitIdle(nullptr, 20000);
        SetExePathForTesting({});
    }

    // The detector combines the local list with the built-in KnownServers list and the silent
    // resolvers, so no test depends on real DNS. The wizard is shown and events are processed, so
    // focus and visibility checks hold from the first line.
    std::unique_ptr<TFUserAdd> NewWizard()
    {
        auto w = std::make_unique<TFUserAdd>();
        DetectSettings s;
        s.resolvers = quietResolvers;
        w->setDetector(std::make_shared<const ServerDetector>(KnownServerList(localDb, prefstest::Built(QStringLiteral("KnownServers"))), s));
        w->show();
        QApplication::processEvents();
        return w;
    }

    // Dovecot with alice and the SMTP peer taking her login, both trusted.
    struct Servers
    {
        DovecotPeer dovecot;
        SmtpPeer smtp{SmtpWithAuth()};
    };
    // The peer checks are non-fatal EXPECTs, so callers follow this with
    // ASSERT_FALSE(HasFailure()). alice is added on Dovecot, and the trust list is rewritten to
    // exactly the two peers' CAs.
    std::unique_ptr<Servers> StartServers()
    {
        auto s = std::make_unique<Servers>();
        EXPECT_TRUE(s->dovecot.ok()) << s->dovecot.error().toStdString();
        EXPECT_TRUE(s->smtp.ok()) << s->smtp.error().toStdString();
        s->dovecot.addUser(QStringLiteral("alice"), Password);
        prefstest::TrustOnly(program.path(), {s->dovecot.caFile(), s->smtp.caFile()});
        return s;
    }

    // Page 2 by hand, for the given servers.
    static void FillPage2(TFUserAdd &w, bool imap, const QString &host, quint16 port, bool tls, const SmtpPeer &smtp,
                          const QString &password = Password)
    {
        // Manual set-up skips detection, so every page-2 box is filled here. For IMAP the index is
        // set and activated is also emitted, because setCurrentIndex alone does not emit
        // activated.
        w.BtnManual->click();
        if (imap) {
            w.EmailTypeBox->setCurrentIndex(1);
            emit w.EmailTypeBox->activated(1);
        }
        Type(w.EdtUser, QStringLiteral("alice@example.test"));
        w.EdtPwd->setText(password);
        Type(w.EdtPOP, host);
        // TLS is set before the port is typed, because toggling TLS rewrites the port box (993
        // against 0 in the first test). Typing afterwards keeps the peer's port.
        w.chkPopSSL->setChecked(tls);
        Type(w.EdtpopPort, QString::number(port));
        Type(w.EdtSmtp, smtp.host());
        // SMTP TLS is always on here to match the peer's STARTTLS mode. The port is typed last for
        // the same reason, since checking SMTP TLS changes 25 to 465.
        w.chkSmtpSSL->setChecked(true);
        Type(w.EdtSmtpPort, QString::number(smtp.port()));
    }
};

} // namespace

TEST_F(Wizard, DetectionFillsPageTwoAndTheBoxesFollowTypeAndTls)
{
    auto w = NewWizard();
    EXPECT_EQ(w->windowTitle(), QStringLiteral("新增邮箱账号"));
    EXPECT_EQ(w->BtnManual->text(), QStringLiteral("手动设置"));
    // Focus starts in the address box, so a user can type at once.
    EXPECT_TRUE(w->EdtEmail->hasFocus());
    // Enter moves from the address to the password box.
    Type(w->EdtEmail, QStringLiteral("u@slow.test"));
    QTest::keyClick(w->EdtEmail, Qt::Key_Return);
    EXPECT_TRUE(w->EdtPassword->hasFocus());
    Type(w->EdtPassword, Password);
    Shot(w.get(), QStringLiteral("useradd_page1.png"));

    // Enter in the password box detects; no resolver answers, so it takes a while, with
    // the indicator moving and the button off, while the wizard stays usable.
    QSignalSpy detected(w.get(), &TFUserAdd::detectionFinished);
    QTest::keyClick(w->EdtPassword, Qt::Key_Return);
    EXPECT_TRUE(w->isBusy());
    EXPECT_TRUE(w->BusyDetect->isVisible());
    EXPECT_FALSE(w->BtnOK->isEnabled());
    Shot(w.get(), QStringLiteral("useradd_busy.png"));
    // scaledMs stretches the limit by the run's time scale. 15 s bounds a detection waiting on
    // resolvers that never answer.
    ASSERT_TRUE(detected.wait(mt::test::scaledMs(15000)));
    EXPECT_FALSE(w->isBusy());
    EXPECT_TRUE(w->EdtPOP->isVisible());
    // Nothing was found: the receiving host stays empty, and the ports show 110 without TLS and
    // SMTP 25.
    EXPECT_EQ(w->EdtPOP->text(), QString());
    EXPECT_EQ(w->EdtpopPort->text(), QStringLiteral("110"));
    EXPECT_FALSE(w->chkPopSSL->isChecked());
    EXPECT_EQ(w->EdtSmtpPort->text(), QStringLiteral("25"));

    // Back, another address: the known provider, with its TLS-only receiving port.
    w->BtnBack->click();
    // Going back keeps the address typed on page 1.
    EXPECT_EQ(w->EdtEmail->text(), QStringLiteral("u@slow.test"));
    Type(w->EdtEmail, QStringLiteral("u@known.test"));
    // BtnOK starts detection just as Enter in the password box does.
    w->BtnOK->click();
    ASSERT_TRUE(detected.wait(mt::test::scaledMs(15000)));
    EXPECT_EQ(w->EdtUser->text(), QStringLiteral("u@known.test"));
    EXPECT_EQ(w->EdtPwd->text(), Password);
    EXPECT_EQ(w->LabPOP->text(), QStringLiteral("POP收件服务器"));
    EXPECT_EQ(w->EdtPOP->text(), QStringLiteral("pop.known.test"));
    // The entry gives POP 0 and 995 and SMTP 25 and 465. The wizard shows POP with TLS on 995, and
    // SMTP without TLS on 25.
    EXPECT_TRUE(w->chkPopSSL->isChecked());
    EXPECT_EQ(w->EdtpopPort->text(), QStringLiteral("995"));
    EXPECT_EQ(w->EdtSmtp->text(), QStringLiteral("smtp.known.test"));
    EXPECT_FALSE(w->chkSmtpSSL->isChecked());
    EXPECT_EQ(w->EdtSmtpPort->text(), QStringLiteral("25"));
    Shot(w.get(), QStringLiteral("useradd_page2.png"));

    // The user's choices: type, receiving TLS, SMTP TLS; the port boxes take digits only.
    struct Step { std::function<void()> act; const char *label, *host, *port; bool tls; const char *smtpPort; };
    // Traced: Down switches to IMAP (imap.known.test, 993, TLS). Unchecking TLS shows the entry's
    // plain port 0, and checking it again restores 993. SMTP TLS toggles 25 to 465 and back.
    // Choosing POP again restores pop.known.test and 995.
    const Step steps[] = {
        {[&] { w->EmailTypeBox->setFocus(); QTest::keyClick(w->EmailTypeBox, Qt::Key_Down); },
         "IMAP收件服务器", "imap.known.test", "993", true, "25"},
        {[&] { QTest::mouseClick(w->chkPopSSL, Qt::LeftButton); }, "IMAP收件服务器", "imap.known.test", "0", false, "25"},
        {[&] { QTest::mouseClick(w->chkPopSSL, Qt::LeftButton); }, "IMAP收件服务器", "imap.known.test", "993", true, "25"},
        {[&] { QTest::mouseClick(w->chkSmtpSSL, Qt::LeftButton); }, "IMAP收件服务器", "imap.known.test", "993", true, "465"},
        {[&] { QTest::mouseClick(w->chkSmtpSSL, Qt::LeftButton); }, "IMAP收件服务器", "imap.known.test", "993", true, "25"},
        {[&] { w->EmailTypeBox->setCurrentIndex(0); emit w->EmailTypeBox->activated(0); },
         "POP收件服务器", "pop.known.test", "995", true, "25"},
    };
    for (const Step &s : steps) {
        s.act();
        // Queued handlers run before the boxes are read.
        QApplication::processEvents();
        EXPECT_EQ(w->LabPOP->text(), QString::fromUtf8(s.label));
        EXPECT_EQ(w->EdtPOP->text(), QString::fromLatin1(s.host));
        EXPECT_EQ(w->EdtpopPort->text(), QString::fromLatin1(s.port));
        EXPECT_EQ(w->chkPopSSL->isChecked(), s.tls);
        EXPECT_EQ(w->EdtSmtpPort->text(), QString::fromLatin1(s.smtpPort));
    }
    EXPECT_EQ(w->EmailType(), TFUserAdd::TypePop);
    // Non-digits are dropped as they are typed: "1a2-3" becomes "123".
    Type(w->EdtpopPort, QStringLiteral("1a2-3"));
    EXPECT_EQ(w->EdtpopPort->text(), QStringLiteral("123"));
    // Backspace still edits the filtered text: "123" becomes "12".
    QTest::keyClick(w->EdtpopPort, Qt::Key_Backspace);
    EXPECT_EQ(w->EdtpopPort->text(), QStringLiteral("12"));
}

TEST_F(Wizard, EntryChecksAndDuplicates)
{
    db.exec(QStringLiteral(R"(INSERT INTO emailuser ("Userid", "SortID", "EmailAddr", "Status", "IsUse") VALUES
        (1, 1, 'a@x.com', 0, 0), (2, 2, 'c@x.com', 1, 1), (3, 3, 'd@x.com', 3, 0))"));
    auto w = NewWizard();
    // Every message box is answered No and recorded as "title|text" in seen.
    mt::test::ModalBoxes boxes(QMessageBox::No);

    // Page 1: address, then password (blanks alone are none).
    w->BtnOK->click();
    Type(w->EdtEmail, QStringLiteral("A@X.COM"));
    Type(w->EdtPassword, QStringLiteral("  "));
    w->BtnOK->click();
    EXPECT_EQ(boxes.seen, QStringList({QStringLiteral("新增邮箱账号|帐号不能为空"), QStringLiteral("新增邮箱账号|密码不能为空")}));
    EXPECT_FALSE(w->isBusy());
    boxes.seen.clear();

    // Manual set-up: page 2, POP, address and password (untrimmed) copied, no detection.
    w->EdtPassword->setText(QStringLiteral(" p w "));
    w->BtnManual->click();
    EXPECT_EQ(w->EmailType(), TFUserAdd::TypePop);
    EXPECT_EQ(w->EdtUser->text(), QStringLiteral("A@X.COM"));
    EXPECT_EQ(w->EdtPwd->text(), QStringLiteral(" p w "));
    EXPECT_EQ(w->EdtPOP->text(), QString());

    // A stored address in other letters is a duplicate (question, No stops); a deleted
    // account's address is none; one being added is.
    w->Button2->click();
    EXPECT_EQ(boxes.seen, QStringList({QStringLiteral("帐号重复|A@X.COM 帐号已经存在是否继续添加")}));
    boxes.seen.clear();
    Type(w->EdtUser, QStringLiteral("c@x.com"));
    w->Button2->click();
    EXPECT_EQ(boxes.seen, QStringList({QStringLiteral("新增邮箱账号|收件服务器不能为空")}));
    boxes.seen.clear();
    Type(w->EdtUser, QStringLiteral("d@X.com"));
    w->Button2->click();
    EXPECT_EQ(boxes.seen.value(0), QStringLiteral("帐号重复|d@X.com 帐号已经存在是否继续添加"));
    EXPECT_EQ(boxes.seen.size(), 1);
    boxes.seen.clear();

    // The required boxes, in their order, each trimmed.
    Type(w->EdtUser, QStringLiteral("new@x.com"));
    struct Req { QLineEdit *edit; const char *value; const char *message; };
    const Req order[] = {
        {w->EdtUser, "new@x.com", "帐号不能为空"},         {w->EdtPwd, " p w ", "密码不能为空"},
        {w->EdtPOP, "pop.x.com", "收件服务器不能为空"},    {w->EdtSmtp, "smtp.x.com", "发件服务器不能为空"},
        {w->EdtpopPort, "110", "收件服务器端口不能为空"},  {w->EdtSmtpPort, "25", "发件服务器端口不能为空"}};
    // All six boxes are set to a single space. Each click then reports the first box still blank,
    // and the loop fills it. This proves both the order and that a lone space counts as empty, the
    // password included.
    for (const Req &r : order)
        r.edit->setText(QStringLiteral(" "));
    for (const Req &r : order) {
        w->Button2->click();
        EXPECT_EQ(boxes.seen.value(0), QStringLiteral("新增邮箱账号|") + QString::fromUtf8(r.message));
        boxes.seen.clear();
        r.edit->setText(QString::fromUtf8(r.value));
    }
    // None of the failed checks opened the check panel; the loop never clicks once all six boxes
    // are filled.
    EXPECT_FALSE(w->PanelCheck->isVisible());
}

TEST_F(Wizard, ChecksTheLoginsThenCloses)
{
    const auto servers = StartServers();
    ASSERT_FALSE(HasFailure());
    const DovecotPeer &dovecot = servers->dovecot;
    const SmtpPeer &smtp = servers->smtp;

    auto w = NewWizard();
    // IMAP with TLS on Dovecot's IMAP port, which the peer serves with STARTTLS.
    FillPage2(*w, true, dovecot.host(), dovecot.imapPort(), true, smtp);
    QSignalSpy checked(w.get(), &TFUserAdd::checkFinished);
    QSignalSpy accepted(w.get(), &QDialog::accepted);
    w->Button2->click();
    EXPECT_TRUE(w->PanelCheck->isVisible());
    EXPECT_EQ(w->LabCheck->text(), QStringLiteral("验证中........"));
    EXPECT_FALSE(w->LabError->isVisible());
    // While the check runs, the panel shows its progress text and the button stays off, so the
    // check cannot be started twice.
    EXPECT_FALSE(w->Button2->isEnabled());
    Shot(w.get(), QStringLiteral("useradd_checking.png"));
    ASSERT_TRUE(checked.wait(mt::test::scaledMs(30000)));
    // The first argument of checkFinished is the success flag.
    EXPECT_TRUE(checked.first().first().toBool());
    EXPECT_EQ(accepted.size(), 1);
    EXPECT_EQ(w->result(), QDialog::Accepted);
    // Exactly one SMTP AUTH was sent, and it was sent inside TLS.
    EXPECT_EQ(smtp.authCommands(), QStringList({QStringLiteral("tls")}));
}

TEST_F(Wizard, AccountRowFromPageTwo)
{
    // No detection is needed: rows are built from the page-2 boxes through WizardAccount and
    // inserted directly.
    auto w = NewWizard();
    struct Row
    {
        bool imap;
        bool tls;
        const char *port;
        bool smtpTls;
        const char *smtpPort;
        int status;
    };
    // Covered: POP plain, POP with TLS, IMAP with TLS and a plain SMTP on 587, and IMAP plain with
    // port "abc" and an empty SMTP port. Status is passed through as given.
    const Row rows[] = {
        {false, false, "110", false, "25", 3},
        {false, true, "995", true, "465", 3},
        {true, true, "993", false, "587", 0},
        {true, false, "abc", true, "", 3},
    };
    qint64 lastId = 0;
    for (const Row &r : rows) {
        w->EmailTypeBox->setCurrentIndex(r.imap ? 1 : 0);
        w->EdtUser->setText(QStringLiteral("  Sales@Example.COM.CN "));
        w->EdtPwd->setText(QStringLiteral(" p w "));
        w->EdtPOP->setText(QStringLiteral(" in.example.test "));
        w->chkPopSSL->setChecked(r.tls);
        w->EdtpopPort->setText(QString::fromLatin1(r.port));
        w->EdtSmtp->setText(QStringLiteral("out.example.test"));
        w->chkSmtpSSL->setChecked(r.smtpTls);
        w->EdtSmtpPort->setText(QString::fromLatin1(r.smtpPort));
        mt::db::Connection conn;
        // Ids must grow across the inserts, and each one also becomes the row's SortID.
        const qint64 id = mt::accounts::NextUserid(conn);
        ASSERT_GT(id, lastId);
        lastId = id;
        mt::accounts::InsertNewAccount(conn, id, WizardAccount(*w), r.status);
        // row_to_json returns the whole row as one JSON object, so every column keeps its SQL type
        // or null.
        const QJsonObject row = QJsonDocument::fromJson(
            db.scalar(QStringLiteral("SELECT row_to_json(e) FROM emailuser e WHERE \"Userid\" = %1").arg(id)).toUtf8()).object();
        // A column as text, "" for NULL.
        auto col = [&](const char *c) {
            const QJsonValue v = row.value(QLatin1String(c));
            // Integers come back as JSON numbers and are turned into text.
            return v.isNull() || v.isUndefined() ? QString() : v.isString() ? v.toString() : QString::number(v.toInteger());
        };
        // Tells a column present with NULL apart from one missing from the row.
        auto isNull = [&](const char *c) { return row.contains(QLatin1String(c)) && row.value(QLatin1String(c)).isNull(); };
        EXPECT_EQ(col("SortID"), QString::number(id));
        EXPECT_EQ(col("EmailAddr"), QStringLiteral("Sales@Example.COM.CN"));
        EXPECT_EQ(DecryptStr(col("PassWord")), QStringLiteral(" p w "));  // never trimmed
        EXPECT_EQ(col("Dispname"), QStringLiteral("Example(Sales)"));
        EXPECT_EQ(col("Ispop"), r.imap ? QStringLiteral("0") : QStringLiteral("1"));
        // toInt on "abc" gives 0, so the last row expects "0" in the IMAP plain port column. The
        // empty SMTP port likewise gives 0 in SmtpsslPort.
        const int port = QString::fromLatin1(r.port).toInt();
        const char *host = r.imap ? "Imapadd" : "Popadd";
        const char *other = r.imap ? "Popadd" : "Imapadd";
        const char *flag = r.imap ? "Imapssl" : "Popssl";
        const char *plainCol = r.imap ? "ImapPort" : "popPort";
        const char *tlsCol = r.imap ? "ImapsslPort" : "popsslPort";
        EXPECT_EQ(col(host), QStringLiteral("in.example.test"));
        EXPECT_EQ(col(other), QString());
        EXPECT_EQ(col(flag), r.tls ? QStringLiteral("1") : QStringLiteral("0"));
        // Only the port column that matches the TLS choice is filled; the other stays NULL, and
        // the other protocol's host column stays empty.
        EXPECT_EQ(col(r.tls ? tlsCol : plainCol), QString::number(port));
        EXPECT_TRUE(isNull(r.tls ? plainCol : tlsCol));
        EXPECT_EQ(col("Smtpadd"), QStringLiteral("out.example.test"));
        EXPECT_EQ(col("Smtpssl"), r.smtpTls ? QStringLiteral("1") : QStringLiteral("0"));
        EXPECT_EQ(col(r.smtpTls ? "SmtpsslPort" : "SmtpPort"), QString::number(QString::fromLatin1(r.smtpPort).toInt()));
        EXPECT_TRUE(isNull(r.smtpTls ? "SmtpPort" : "SmtpsslPort"));
        // Values every new row gets, whatever the page says.
        const std::pair<const char *, const char *> fixed[] = {{"RecGB", "0"}, {"SendGB", "0"}, {"IsRecauot", "1"},
                                                               {"RcvTime", "15"}, {"DelMailDay", "-1"}, {"IsUse", "0"},
                                                               {"Timeout", "60"}, {"Sendname", ""}, {"isTarvo", ""}};
        for (const auto &[c, v] : fixed)
            EXPECT_EQ(col(c), QString::fromLatin1(v)) << c;
        EXPECT_EQ(col("Status"), QString::number(r.status));
    }
}

TEST_F(Wizard, FailedCheckBlinksAndListsTheError)
{
    const auto servers = StartServers();
    ASSERT_FALSE(HasFailure());
    const DovecotPeer &dovecot = servers->dovecot;
    const SmtpPeer &smtp = servers->smtp;

    auto w = NewWizard();
    // POP without TLS and a wrong password.
    FillPage2(*w, false, dovecot.host(), dovecot.popPort(), false, smtp, QStringLiteral("wrong"));
    QList<int> tries;
    // The observer receives each try's time-out in ms, so the list length counts the tries.
    w->setTryObserver([&](int ms) { tries << ms; });
    QSignalSpy checked(w.get(), &TFUserAdd::checkFinished);
    w->Button2->click();
    ASSERT_TRUE(checked.wait(mt::test::scaledMs(60000)));
    EXPECT_FALSE(checked.first().first().toBool());
    EXPECT_EQ(tries, QList<int>({5000})) << "a refused password is not tried again";
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(w->LabError->isVisible());
    EXPECT_EQ(w->LabError->text(), QStringLiteral("请点击查看详情"));
    // What failed, not a guess at three causes: the password was refused by the server.
    EXPECT_TRUE(w->LabCheck->text().startsWith(QStringLiteral("POP错误 -- 服务器拒绝了登录"))) << w->LabCheck->text().toStdString();
    EXPECT_TRUE(w->ChkEMailString.startsWith(QStringLiteral("POP错误 -- "))) << w->ChkEMailString.toStdString();
    // Receiving failed first, so the SMTP peer never saw a connection.
    EXPECT_EQ(smtp.sessions(), 0);
    EXPECT_TRUE(w->Button2->isEnabled());
    // The link blinks between blue and red.
    QStringList colours;
    // Three samples 520 ms apart are expected to show exactly two distinct style sheets.
    for (int i = 0; i < 3; ++i) {
        QTest::qWait(520);
        colours << w->LabError->styleSheet();
    }
    colours.removeDuplicates();
    EXPECT_EQ(colours.size(), 2);
    Shot(w.get(), QStringLiteral("useradd_failed.png"));

    // A click on the link shows the error list with the check's text.
    QString memo;
    // The callback takes the next modal dialog, checks it is the error list, copies its text and
    // closes it with BtnOK.
    mt::test::OnNextModal([&](QWidget *m) {
        auto *list = qobject_cast<TFMailServerErrorList *>(m);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->windowTitle(), QStringLiteral("邮箱设置错误"));
        memo = list->Memo1->toPlainText();
        EXPECT_TRUE(list->Memo1->isReadOnly());
        list->resize(520, 260);
        Shot(list, QStringLiteral("useradd_errorlist.png"));
        list->BtnOK->click();
    });
    QTest::mouseClick(w->LabError, Qt::LeftButton);
    EXPECT_EQ(memo, w->ChkEMailString);

    // The web search drops the server labels, whatever their case, and encodes the rest.
    const std::pair<const char *, const char *> cases[] = {
        {"POP错误 -- 127.0.0.1:110: -ERR [AUTH] Authentication failed.", "127.0.0.1:110: -ERR [AUTH] Authentication failed."},
        {"imap错误 -- a & b", "a & b"},
        {"SMTP错误 -- 535 5.7.8 认证失败", "535 5.7.8 认证失败"},
    };
    for (const auto &[text, query] : cases) {
        // Traced: "imap错误 -- a & b" loses its label whatever its case. The & comes back from the
        // decoded wd item unchanged, so it was encoded rather than splitting the query.
        const QUrl url = TFMailServerErrorList::SearchUrl(QString::fromUtf8(text));
        EXPECT_EQ(url.path(), QStringLiteral("/s"));
        EXPECT_EQ(url.scheme(), QStringLiteral("https"));
        EXPECT_EQ(QUrlQuery(url).queryItemValue(QStringLiteral("wd"), QUrl::FullyDecoded), QString::fromUtf8(query)) << text;
    }
}

TEST_F(Wizard, UnverifiedCertificateAskedAboutNeverTakenSilently)
{
    DovecotPeer unknownCa;
    SmtpPeer smtp(SmtpWithAuth());
    ASSERT_TRUE(unknownCa.ok()) << unknownCa.error().toStdString();
    ASSERT_TRUE(smtp.ok()) << smtp.error().toStdString();
    unknownCa.addUser(QStringLiteral("alice"), Password);
    // Only the SMTP CA is trusted, so the POP peer's certificate cannot be verified.
    prefstest::TrustOnly(program.path(), {smtp.caFile()});
    // The fingerprint is computed the same way the question shows it, so the question text can be
    // matched.
    const QString fp = mt::mail::certificateFingerprint(QSslCertificate::fromPath(unknownCa.certFile()).value(0));

    auto w = NewWizard();
    FillPage2(*w, false, unknownCa.host(), unknownCa.popPort(), true, smtp);
    QSignalSpy checked(w.get(), &TFUserAdd::checkFinished);
    QString question;
    // The wizard itself is modal: wait for the question box over it.
    QTimer watch;
    QMessageBox::StandardButton reply = QMessageBox::No;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // The answered property stops the same box from being clicked again while it closes.
        if (!box || box->objectName() != QLatin1String("CertificateQuestion") || box->property("answered").toBool())
            return;
        box->setProperty("answered", true);
        question = box->text();
        Shot(box, QStringLiteral("useradd_certificate.png"));
        box->button(reply)->click();
    });
    watch.start(20);
    // Sets which button the next question gets.
    auto answer = [&](QMessageBox::StandardButton b) { reply = b; };
    // No: a failure like any other, nothing stored.
    answer(QMessageBox::No);
    w->Button2->click();
    ASSERT_TRUE(checked.wait(mt::test::scaledMs(30000)));
    // takeFirst empties the spy, so the next wait counts only the second run.
    EXPECT_FALSE(checked.takeFirst().first().toBool());
    EXPECT_TRUE(question.contains(fp)) << question.toStdString();
    EXPECT_TRUE(w->ChkEMailString.startsWith(QStringLiteral("POP错误 -- ")));
    // Answering No leaves nothing stored for this account and server.
    EXPECT_EQ(mt::mail::trustedFingerprint(QStringLiteral("alice@example.test"), unknownCa.host(), unknownCa.popPort()), QString());
    // Yes: that certificate, for this account and server, and the check passes.
    answer(QMessageBox::Yes);
    w->Button2->click();
    ASSERT_TRUE(checked.wait(mt::test::scaledMs(30000)));
    EXPECT_TRUE(checked.takeFirst().first().toBool());
    EXPECT_EQ(w->result(), QDialog::Accepted);
    // Yes stores exactly the shown fingerprint for this address, host and port.
    EXPECT_EQ(mt::mail::trustedFingerprint(QStringLiteral("alice@example.test"), unknownCa.host(), unknownCa.popPort()), fp);
}

TEST_F(Wizard, ClosingEndsTheWork)
{
    auto w = NewWizard();
    QSignalSpy detected(w.get(), &TFUserAdd::detectionFinished);
    Type(w->EdtEmail, QStringLiteral("u@slow.test"));
    Type(w->EdtPassword, Password);
    // slow.test keeps detection waiting on the silent resolvers.
    w->BtnOK->click();
    ASSERT_TRUE(w->isBusy());
    // Cancel once every resolver has had its first question.
    ASSERT_TRUE(mt::test::qWaitFor([&] {
        for (const auto &s : silent)
            if (!s->hasPendingDatagrams())
                return false;
        return true;
    }, 10000));
    w->BtnCancel->click();
    EXPECT_EQ(w->result(), QDialog::Rejected);
    EXPECT_FALSE(w->isVisible());
    // The wizard is destroyed before the pool is waited on, so the job has to end without its
    // owner, within 20 s.
    w.reset();
    EXPECT_TRUE(mt::WorkerPool::instance().waitIdle(nullptr, 20000));
    // The job stopped within its first round: no resolver was asked a second time.
    for (const auto &s : silent) {
        int asked = 0;
        while (s->hasPendingDatagrams()) {
            s->receiveDatagram();
            ++asked;
        }
        EXPECT_EQ(asked, 1);
    }
    // Any detectionFinished still queued would be delivered here; none may arrive.
    QApplication::processEvents();
    EXPECT_EQ(detected.size(), 0);
}
