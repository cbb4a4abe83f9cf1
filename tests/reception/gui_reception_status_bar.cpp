// What the user reads of a reception in the host: the Intake module's reception form as the
// host creates it, its status lines and alerts through the host services (the status bar's
// source), against the test mail server.
#include "tests/frame/FrameTestUtil.h"
#include "Public/accounts/uDesStr.h"
#include "Public/core/Globals.h"
#include "Public/core/uQvunit.h"
#include "Public/frame/uHotIntf.h"
#include "Public/gui/HostServices.h"
#include "platform/db/Db.h"
#include "platform/plexor/IniRegistry.h"
#include "platform/plexor/ModuleLoader.h"
#include "platform/plexor/Plexor.h"
#include "tests/support/Peers.h"
#include "tests/support/ProgramFolder.h"
#include "tests/support/TestDb.h"
#include "tests/support/TestFiles.h"

#include <QApplication>
#include <gtest/gtest.h>
#include <memory>

using namespace frametest;

namespace {

struct StatusBar : ::testing::Test
{
    mt::test::TestDb db;
    mt::test::ProgramFolder pf;
    QTemporaryDir regDir;
    std::unique_ptr<TIniRegistry> reg;
    THostServices host;
    std::unique_ptr<TModuleManager> modules;
    std::unique_ptr<QObject> form;
    IPReceive *receive = nullptr;
    QStringList shown;  // every text the status bar's first section was given, in order

    void SetUp() override
    {
        SetExePathForTesting(pf.path());
        reg = std::make_unique<TIniRegistry>(TIniRegistry::DefaultPath(regDir.path()));
        ASSERT_TRUE(InstallModuleFile(BuiltModule("Intake"), *reg));
        SysService()->SetHost(&host);
        modules = std::make_unique<TModuleManager>();
        modules->LoadAll(*reg);
        modules->NotifyAll(NotifyRegisterForms, &host, 0);
        const int index = host.GetFormIndex("popreceive");
        ASSERT_GE(index, 0);
        form.reset(obj[size_t(index)].formClass->newInstance());
        receive = qobject_cast<IPReceive *>(form.get());
        ASSERT_TRUE(receive);
        QObject::connect(&host, &THostServices::statusChanged, &host, [this](int slot, const QString &text) {
            if (slot == 0)
                shown << text;
        });
    }
    void TearDown() override
    {
        form.reset();
        SysService()->SetHost(nullptr);
        SetExePathForTesting(QString());
    }

    // A POP3 account on the test server (which speaks plain text only).
    void addAccount(int id, quint16 port, const QString &address, const QString &password, int sort)
    {
        mt::db::execSql(QStringLiteral(R"(INSERT INTO emailuser ("Userid", "SortID", "EmailAddr", "PassWord", "Ispop",
                   "IsUse", "Status", "Popadd", "Popssl", "popPort", "Imapadd", "Imapssl", "ImapPort", "RecGB", "isTarvo",
                   "Timeout", "PlainAuth") VALUES ($1, $2, $3, $4, 1, 0, 0, '127.0.0.1', 0, $5, '127.0.0.1', 0, $5, 0, 2, 10, 1))"),
                        {id, sort, address, EncryptStr(password), port});
    }
    // Receives every account, as the receive button does; true once the run ended.
    bool receiveAll()
    {
        shown.clear();
        receive->RecMail(QString());
        return mt::test::waitFor([&] {
            QCoreApplication::processEvents();
            return receive->GetRecWorkCount() == 0 && !shown.isEmpty() && shown.last().startsWith(QStringLiteral("接收完成"));
        }, 60000);
    }
};

} // namespace

// The run's last line stays in the status bar: it says that an account failed, which and why.
TEST_F(StatusBar, TheLastLineOfARunNamesTheAccountsThatFailed)
{
    mt::test::HostileServer server(QStringLiteral("pop-login:auth"));
    ASSERT_TRUE(server.ok()) << server.error().toStdString();
    addAccount(1, server.port(), QStringLiteral("good@example.com"), QStringLiteral("userpw"), 1);
    addAccount(2, server.port(), QStringLiteral("refused@example.com"), QStringLiteral("wrong"), 2);
    ASSERT_TRUE(receiveAll()) << shown.join('\n').toStdString();
    EXPECT_EQ(host.StatusText(0).toStdString(), "接收完成，1 个账号接收失败：refused@example.com 密码被拒绝")
        << shown.join('\n').toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("接收失败 refused@example.com：密码被拒绝"))) << shown.join('\n').toStdString();

    // All well: the run's last word is as before.
    mt::db::execSql(QStringLiteral(R"(UPDATE emailuser SET "PassWord" = $1 WHERE "Userid" = 2)"), {EncryptStr(QStringLiteral("userpw"))});
    ASSERT_TRUE(receiveAll()) << shown.join('\n').toStdString();
    EXPECT_EQ(host.StatusText(0), QStringLiteral("接收完成"));
}

// An account value the protocol cannot carry is refused before anything is sent: the user
// reads that in Chinese, in the status bar and the alert, and no line break of a stored
// address reaches a status line.
TEST_F(StatusBar, AnAccountValueThatCannotBeSentIsNamedInChinese)
{
    struct Case
    {
        const char *name;
        QString address;   // also the login name
        QString password;
        QString shownAddress;  // as the status line shows it
    };
    const Case cases[] = {
        {"blank in the user name", QStringLiteral("a b@example.com"), QStringLiteral("userpw"), QStringLiteral("a b@example.com")},
        {"tab in the user name", QStringLiteral("a\tb@example.com"), QStringLiteral("userpw"), QStringLiteral("a\\tb@example.com")},
        {"control character", QStringLiteral("a\x01" "b@example.com"), QStringLiteral("userpw"), QStringLiteral("a\\x01b@example.com")},
        {"CR LF in the address", QStringLiteral("a@example.com\r\n接收完成"), QStringLiteral("userpw"),
         QStringLiteral("a@example.com\\r\\n接收完成")},
        {"line break in the password", QStringLiteral("p@example.com"), QStringLiteral("user\r\npw"), QStringLiteral("p@example.com")},
        {"NUL in the password", QStringLiteral("n@example.com"), QStringLiteral("user") + QChar(0) + QStringLiteral("pw"),
         QStringLiteral("n@example.com")},
    };
    mt::test::HostileServer server(QStringLiteral("pop-login:auth"));
    ASSERT_TRUE(server.ok()) << server.error().toStdString();
    int id = 10;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ++id;
        mt::db::execSql(QStringLiteral(R"(UPDATE emailuser SET "IsUse" = 1)"));
        addAccount(id, server.port(), c.address, c.password, id);
        const int alertsBefore = host.Alerts().size();
        ASSERT_TRUE(receiveAll()) << shown.join('\n').toStdString();
        const QString expected = QStringLiteral("接收失败 ") + c.shownAddress + QStringLiteral("：账号或密码含有不能发送的字符");
        EXPECT_TRUE(shown.contains(expected)) << shown.join('\n').toStdString();
        for (const QString &line : std::as_const(shown))
            EXPECT_FALSE(line.contains(QLatin1Char('\r')) || line.contains(QLatin1Char('\n'))) << line.toStdString();
        ASSERT_GT(host.Alerts().size(), alertsBefore);
        const THostServices::Alert a = host.Alerts().last();
        EXPECT_TRUE(a.subject.startsWith(QStringLiteral("邮箱账号或密码含有不能发送的字符"))) << a.subject.toStdString();
        EXPECT_FALSE(a.caption.contains(QLatin1Char('\r')) || a.caption.contains(QLatin1Char('\n'))) << a.caption.toStdString();
        EXPECT_EQ(server.logins(), 0) << server.received().toStdString();
    }
}
