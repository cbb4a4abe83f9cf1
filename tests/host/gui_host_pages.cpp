// The Host's customer tree and module pages: a customer chosen in the tree drives the page
// shown (the mail page's customer view, the customer page's card), the root brings the
// mail view back, and the marketing page is docked when first asked for. The real Host runs
// offscreen over a fresh program folder, driven through its control file.
#include "tests/customers/CustomerSeed.h"
#include "tests/support/HostRun.h"
#include "tests/support/ProgramFolder.h"
#include "tests/support/TestDb.h"
#include "tests/support/TimeScale.h"

#include <QJsonArray>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace mt::test;

namespace {

bool Flag(const QJsonObject &s, const char *name)
{
    return s[QStringLiteral("workspace")][QLatin1String(name)].toBool();
}

} // namespace

TEST(HostPages, TheCustomerTreeDrivesTheMailAndCustomerPagesAndMarketingDocksWhenAsked)
{
    ASSERT_TRUE(serverAvailable());
    TestDb db;
    customers::SeedCustomers(db);
    ProgramFolder pf;
    HostRun host{pf};
    ASSERT_TRUE(host.install());
    ASSERT_TRUE(host.start({QStringLiteral("--no-decoder")}));
    const QString huaxin = QStringLiteral("华新贸易");
    ASSERT_TRUE(host.waitState(
        [&](const QJsonObject &s) { return Flag(s, "tree") && Flag(s, "customerTree") && CustomerNode(s, huaxin) > 0; }, 30000))
        << host.dump();
    EXPECT_FALSE(Flag(host.last(), "marketingPage"));
    EXPECT_FALSE(Flag(host.last(), "customerList"));

    // On the mail page a customer switches to that customer's mail, the root back.
    host.tell(QStringLiteral("click-customer %1").arg(CustomerNode(host.last(), huaxin)));
    ASSERT_TRUE(host.waitState([](const QJsonObject &s) { return Flag(s, "customerList") && !Flag(s, "tree"); }, 20000))
        << host.dump();
    host.tell(QStringLiteral("click-customer 0"));
    ASSERT_TRUE(host.waitState([](const QJsonObject &s) { return Flag(s, "tree") && Flag(s, "list") && !Flag(s, "customerList"); }, 20000))
        << host.dump();

    // On the customer page a customer opens its card, also one focused before the switch.
    host.tell(QStringLiteral("click-customer %1").arg(CustomerNode(host.last(), huaxin)));
    ASSERT_TRUE(host.waitState([](const QJsonObject &s) { return Flag(s, "customerList"); }, 20000)) << host.dump();
    host.tell(QStringLiteral("trigger ActPage_clienthelm"));
    ASSERT_TRUE(host.waitState(
        [&](const QJsonObject &s) { return s[QStringLiteral("workspace")][QStringLiteral("customerCard")].toString().contains(huaxin); },
        20000))
        << host.dump();

    EXPECT_FALSE(Flag(host.last(), "helm"));

    // The console loads when first shown; without a site it says so and sends nothing.
    host.tell(QStringLiteral("trigger ActPage_Marketing"));
    ASSERT_TRUE(host.waitState([](const QJsonObject &s) { return Flag(s, "marketingPage") && !Flag(s, "customerPage"); }, 30000))
        << host.dump();
    ASSERT_TRUE(host.waitState(
        [](const QJsonObject &s) { return s[QStringLiteral("workspace")][QStringLiteral("marketingNotice")].toString().contains(QStringLiteral("尚未设置")); },
        20000))
        << host.dump();
    host.tell(QStringLiteral("trigger ActPage_Helm"));
    ASSERT_TRUE(host.waitState([](const QJsonObject &s) { return Flag(s, "helm") && !Flag(s, "marketingPage"); }, 20000)) << host.dump();
    host.tell(QStringLiteral("close"));
    EXPECT_TRUE(host.process().waitForFinished(mt::test::scaledMs(20000)));
}
