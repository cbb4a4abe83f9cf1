// The enterprise-mailbox check of a reception run: MX answers from dnsmasq on loopback,
// behind a resolver that never answers.
#include "Public/reception/MxLookup.h"
#include "Public/reception/ReceptionController.h"
#include "Public/accounts/uDesStr.h"
#include "Public/core/uQvunit.h"
#include "tests/support/Peers.h"
#include "tests/support/ProgramFolder.h"
#include "tests/support/TestDb.h"
#include "tests/support/TimeScale.h"

#include <QCoreApplication>
#include <QUdpSocket>
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using mt::reception::ReceptionController;

namespace {

// Stands in for the user interface: it keeps every status line and every address-book request so
// that the tests can compare them after a run, and it drops alerts.
struct Sink : mt::reception::ReceptionSink
{
    QStringList statuses;
    QList<QPair<QString, QString>> addressBooks;
    void ShowStatusMsg(const QString &text) override { statuses << text; }
    void ShowAlert(const QString &, const QString &, int) override {}
    // Each pair holds the address and the password as handed over; the enterprise test expects the
    // decrypted password unchanged, "b+ob pw" with its plus sign and space.
    void GetTarvoEa(const QString &address, const QString &password) override { addressBooks << qMakePair(address, password); }
};

// Each entry reads domain, MX host, preference. The DnsPeer knows only these two domains, so a
// lookup of any other name is refused.
const QStringList kMx{QStringLiteral("corp-a.test,mx1.tarvo-mail.test,10"), QStringLiteral("corp-b.test,mx.other.test,10")};

} // namespace

TEST(GetDoMainMx, AnswersOfOneResolver)
{
    mt::test::DnsPeer dns(kMx);
    ASSERT_TRUE(dns.ok()) << dns.error().toStdString();
    // A bound UDP socket that nobody reads takes queries but never replies, so a lookup sent there
    // can only end when its wait runs out.
    QUdpSocket silent;
    ASSERT_TRUE(silent.bind(QHostAddress::LocalHost, 0));
    const QString quiet = QStringLiteral("127.0.0.1:%1").arg(silent.localPort());
    struct Case { const char *address; QString resolver; int expected; };
    const Case cases[] = {
        {"bob@corp-a.test", dns.resolver(), 1},     // brand found without regard to case
        {"bob@CORP-B.test", dns.resolver(), 2},
        {"bob@unknown.test", dns.resolver(), 0},    // refused
        {"no-domain", dns.resolver(), 0},
        {"bob@corp-a.test", quiet, 0},              // silence: time-out
    };
    // The brand is "Tarvo" and the wait is 1500 ms. 1 is expected when the MX host carries the
    // brand, 2 when the answer names another host, and 0 for a refused lookup, an address without
    // a domain, or silence.
    for (const Case &c : cases)
        EXPECT_EQ(mt::reception::GetDoMainMx(QString::fromLatin1(c.address), c.resolver, QStringLiteral("Tarvo"), 1500),
                  c.expected)
            << c.address << " " << c.resolver.toStdString();
}

// A busy program has descriptors above 1023, beyond what an fd_set holds: the lookup's
// socket lands there and the answer still comes.
TEST(GetDoMainMx, AnswersWhenItsSocketIsAboveDescriptor1023)
{
    mt::test::DnsPeer dns(kMx);
    ASSERT_TRUE(dns.ok()) << dns.error().toStdString();
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    // An unlimited hard limit, or one of 1200 or more, lets the soft limit go past 1100
    // descriptors; a lower hard limit skips the test instead of failing it.
    if (old.rlim_max != RLIM_INFINITY && old.rlim_max < 1200)
        GTEST_SKIP() << "the hard limit of open files is " << old.rlim_max;
    rlimit raised = old;
    raised.rlim_cur = std::max<rlim_t>(old.rlim_cur, 1200);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
    std::vector<int> held;
    // Each open takes the lowest free descriptor, so holding them all up to 1100 pushes the
    // lookup's socket above 1023. If open fails earlier, the loop stops with whatever it holds.
    for (int fd = ::open("/dev/null", O_RDONLY); fd >= 0; fd = ::open("/dev/null", O_RDONLY)) {
        held.push_back(fd);
        if (fd >= 1100)
            break;
    }
    ASSERT_FALSE(held.empty());
    // A run that never got past 1023 would prove nothing, so it stops here.
    ASSERT_GE(held.back(), 1023);
    EXPECT_EQ(mt::reception::GetDoMainMx(QStringLiteral("bob@corp-a.test"), dns.resolver(), QStringLiteral("Tarvo"), 1500), 1);
    EXPECT_EQ(mt::reception::GetDoMainMx(QStringLiteral("bob@corp-b.test"), dns.resolver(), QStringLiteral("Tarvo"), 1500), 2);
    for (int fd : held)
        ::close(fd);
    // The original limit is restored only after the held descriptors are closed.
    setrlimit(RLIMIT_NOFILE, &old);
}

TEST(ReceptionMx, EnterpriseFlagStoredAndAddressBookAskedWithTheWholePassword)
{
    mt::test::TestDb db;
    mt::test::DnsPeer dns(kMx);
    ASSERT_TRUE(dns.ok()) << dns.error().toStdString();
    QUdpSocket silent;
    ASSERT_TRUE(silent.bind(QHostAddress::LocalHost, 0));
    mt::test::ProgramFolder pf;
    SetExePathForTesting(pf.path());
    // The first resolver never answers, the second does.
    WriteIniFile(GetOptionDir() + "Mail.ini", "Reception", "Resolvers",
                 QStringLiteral("127.0.0.1:%1, %2").arg(silent.localPort()).arg(dns.resolver()));
    const QString pw = EncryptStr(QStringLiteral("b+ob pw"));
    db.exec(QStringLiteral(R"(INSERT INTO emailuser ("Userid", "SortID", "EmailAddr", "PassWord", "Ispop", "IsUse", "Status", "isTarvo") VALUES
        (21, 1, 'bob@corp-a.test', '%1', 0, 0, 0, NULL),
        (22, 2, 'carol@corp-b.test', '%1', 0, 0, 0, 0),
        (23, 3, 'dave@unknown.test', '%1', 0, 0, 0, NULL),
        (24, 4, 'erin@corp-a.test', '%1', 0, 0, 0, 2),
        (25, 5, 'frank@corp-b.test', '%1', 0, 0, 0, 1),
        (26, 6, 'gina@corp-a.test', '%1', 0, 1, 0, NULL))").arg(pw));
    Sink sink;
    QList<qint64> imapAccounts;
    {
        ReceptionController controller(&sink);
        {
        mt::reception::ReceptionSeams seams;
        // This records which accounts reach the IMAP branch, so the test can check that only the
        // five active ones (21 to 25) are received.
        seams.imapBranch = [&](qint64 id) { imapAccounts << id; };
        controller.setSeams(seams);
    }
        controller.RecMail(QString());
        ASSERT_TRUE(controller.waitForRun(mt::test::scaledMs(30000)));
        EXPECT_EQ(controller.GetRecWorkCount(), 0);
        // The address-book hand-overs are posted events, so they reach the sink only once the
        // event loop runs.
        QCoreApplication::processEvents();  // the posted address-book hand-overs
    }
    // coalesce turns NULL into the text 'null', so one string list checks every row. Carol's 0
    // became 2, and dave stays null because his domain was refused.
    EXPECT_EQ(db.column(R"(SELECT coalesce("isTarvo"::text, 'null') FROM emailuser ORDER BY "Userid")"),
              (QStringList{"1", "2", "null", "2", "1", "null"}));
    // Only the enterprise mailboxes ask for their address book, the password whole.
    EXPECT_EQ(sink.addressBooks, (QList<QPair<QString, QString>>{{"bob@corp-a.test", "b+ob pw"}, {"frank@corp-b.test", "b+ob pw"}}));
    EXPECT_TRUE(sink.statuses.contains(QStringLiteral("接收 bob@corp-a.test 判断是否Tarvo企业邮箱")));
    EXPECT_TRUE(sink.statuses.contains(QStringLiteral("接收 bob@corp-a.test EA企业通讯录")));
    for (const QString &known : {QStringLiteral("erin@corp-a.test"), QStringLiteral("frank@corp-b.test")})
        EXPECT_FALSE(sink.statuses.contains(QStringLiteral("接收 ") + known + QStringLiteral(" 判断是否Tarvo企业邮箱")));
    EXPECT_EQ(imapAccounts, (QList<qint64>{21, 22, 23, 24, 25}));
    // Frank's account leaves its entry under REC in Receive.ini; inactive gina leaves none.
    EXPECT_FALSE(ReadIniFile(pf.path() + "Option/Receive.ini", "REC", "P25").isEmpty());
    EXPECT_TRUE(ReadIniFile(pf.path() + "Option/Receive.ini", "REC", "P26").isEmpty());

    // An account still unknown is looked up again at the next run; the others are not.
    sink.statuses.clear();
    {
        ReceptionController controller(&sink);
        {
        mt::reception::ReceptionSeams seams;
        seams.imapBranch = [](qint64) {};
        controller.setSeams(seams);
    }
        controller.RecMail(QString());
        ASSERT_TRUE(controller.waitForRun(mt::test::scaledMs(30000)));
    }
    // In the second run only dave, whose flag is still null, is looked up again.
    EXPECT_EQ(sink.statuses.filter(QStringLiteral("判断是否Tarvo企业邮箱")),
              (QStringList{QStringLiteral("接收 dave@unknown.test 判断是否Tarvo企业邮箱")}));
    SetExePathForTesting(QString());
}

TEST(ReceptionController, InactiveAccountGivesOnlyTheStartAndEndStatuses)
{
    mt::test::TestDb db;
    mt::test::ProgramFolder pf;
    SetExePathForTesting(pf.path());
    // IsUse 1 marks account 31 inactive, and Status 1 keeps account 32 from being received.
    db.exec(R"(INSERT INTO emailuser ("Userid", "SortID", "EmailAddr", "Ispop", "IsUse", "Status", "isTarvo") VALUES
        (31, 1, 'off@example.com', 1, 1, 0, 2), (32, 2, 'gone@example.com', 1, 0, 1, 2))");
    Sink sink;
    ReceptionController controller(&sink);
    EXPECT_EQ(controller.GetRecWorkCount(), 0);
    // The last id is shaped like SQL; the row count checked afterwards proves it was never run as
    // a statement.
    for (const QString &id : {QStringLiteral("31"), QStringLiteral("32"), QStringLiteral("x'; DROP TABLE emailuser; --")}) {
        sink.statuses.clear();
        controller.RecMail(id);
        ASSERT_TRUE(controller.waitForRun(mt::test::scaledMs(10000)));
        // An account that is not received gives only the start and end statuses, with no
        // per-account line.
        EXPECT_EQ(sink.statuses, (QStringList{QStringLiteral("准备接收邮件"), QStringLiteral("接收完成")})) << id.toStdString();
    }
    EXPECT_EQ(db.scalar("SELECT count(*) FROM emailuser"), "2");
    // The program folder override is cleared so that later tests see the default path.
    SetExePathForTesting(QString());
}
