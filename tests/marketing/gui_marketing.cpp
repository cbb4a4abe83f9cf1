// The marketing console against a local HTTPS server with a test CA, in the real browser:
// the sign-in request as the builder makes it (also for an address with "+" and "&"), the
// account chooser on first use, the page's "cust=" data opening one customer window
// filled from it, other page dialogs swallowed, pop-ups opened outside for web addresses
// only, the page requested again every 8 s while it does not load, and nothing sent to a
// site root that is not https.
#include "Public/gui/HostServices.h"
#include "Public/core/uQvunit.h"
#include "platform/mail/TlsPolicy.h"
#include "plugins/clientcard/CustomerCard.h"
#include "plugins/clientcard/TFClientCard.h"
#include "plugins/marketing/MarketingLogin.h"
#include "plugins/marketing/TFMarketing.h"
#include "plugins/marketing/TFSelectUser.h"
#include "tests/support/DesktopRecorder.h"
#include "tests/support/HttpStub.h"
#include "tests/support/Modal.h"
#include "tests/support/ModuleHost.h"
#include "tests/support/Paths.h"
#include "tests/support/Peers.h"
#include "tests/support/Shots.h"
#include "tests/support/ProgramDb.h"
#include "tests/support/TestDb.h"
#include "tests/support/TestFiles.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QUrlQuery>
#include <QWebEngineProfile>
#include <gtest/gtest.h>
#include <memory>

using namespace mt::marketing;
using namespace mt::test;

namespace {

TEST(MarketingSignIn, BuilderTable)
{
    const QDateTime utc(QDate(2024, 1, 1), QTime(19, 4, 5), Qt::UTC);
    EXPECT_EQ(SignDate(utc), QStringLiteral("20240102030405"));
    EXPECT_EQ(SignOf(QStringLiteral("sales.team@example.com"), QStringLiteral("20240102030405")),
              QStringLiteral("ab5c93ae46a7c52da8ba900537aff171"));
    const QUrl root(QStringLiteral("https://m.example"));
    EXPECT_EQ(SignInUrl(root, 0, QStringLiteral("Sales.Team@Example.COM"), utc).toEncoded(),
              "https://m.example/?uid=sales.team@example.com&sign=ab5c93ae46a7c52da8ba900537aff171&date=20240102030405&ver=1001");
    EXPECT_EQ(SignInUrl(root, 1, QStringLiteral("Sales.Team@Example.COM"), utc).toEncoded(),
              "https://m.example/?language=en&uid=sales.team@example.com&sign=ab5c93ae46a7c52da8ba900537aff171&date=20240102030405&ver=1001");
    // Any other language value: the Chinese page.
    EXPECT_EQ(SignInUrl(QUrl(QStringLiteral("https://m.example/")), 7, QStringLiteral("a@b.c"), utc).toEncoded(),
              SignInUrl(root, 0, QStringLiteral("a@b.c"), utc).toEncoded());
    // "+" and "&" travel encoded; the sign is over the plain lower-cased address.
    const QUrl odd = SignInUrl(root, 0, QStringLiteral("Sales+Team&Co@Example.com"), utc);
    EXPECT_TRUE(odd.toEncoded().contains("uid=sales%2Bteam%26co@example.com&")) << odd.toEncoded().toStdString();
    const QUrlQuery q(odd);
    EXPECT_EQ(q.queryItemValue(QStringLiteral("uid"), QUrl::FullyDecoded), QStringLiteral("sales+team&co@example.com"));
    EXPECT_EQ(q.queryItemValue(QStringLiteral("sign")), SignOf(QStringLiteral("sales+team&co@example.com"), QStringLiteral("20240102030405")));
    // Summer time where the clock runs: the date is still UTC+8.
    const QDateTime berlinJuly(QDate(2024, 7, 1), QTime(12, 0, 0), QTimeZone("Europe/Berlin"));
    EXPECT_EQ(SignDate(berlinJuly), QStringLiteral("20240701180000"));
    // A non-ASCII address is hashed over its GBK bytes, as the site checks it.
    EXPECT_EQ(SignOf(QStringLiteral("销售@例子.com"), QStringLiteral("20240102030405")), QStringLiteral("0f9a5f16a3a7d269cc4d8e834a8f2db7"));
}

TEST(MarketingPopups, OnlyTheLinkUnderTheMouseLeavesTheProgram)
{
    using R = TFMarketing::PopupRoute;
    const struct
    {
        const char *target, *mouse;
        R route;
    } cases[] = {
        {"https://offer.example/deal?id=1", "https://offer.example/deal?id=1", R::Desktop},
        {"http://offer.example/", "http://offer.example/", R::Desktop},
        {"https://ads.example/x", "https://offer.example/deal?id=1", R::Inside},
        {"https://offer.example/deal?id=1", "", R::Inside},
        {"mailto:someone@example.com", "mailto:someone@example.com", R::Nothing},
        {"https://x.example/?to=MAILTO:a@b.c", "https://x.example/?to=MAILTO:a@b.c", R::Nothing},
        {"file:///etc/passwd", "file:///etc/passwd", R::Nothing},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TFMarketing::RouteOf(QUrl(QString::fromUtf8(c.target)), QString::fromUtf8(c.mouse)), c.route) << c.target;
}

const QDateTime FixedUtc(QDate(2026, 5, 10), QTime(6, 30, 0), Qt::UTC);

const char *const TestPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>营销</title></head>
<body><h1>搜索AI推荐买家</h1><p>测试页面</p><a id="offer" href="https://offer.example/deal?id=1">报价</a>
<script>
window.addEventListener('load', function () {
  alert('hello');
  alert('cust=' + JSON.stringify({url: 'www.buyer.example', company: '买家公司', tel: '+86 10 1234', allnum: 1,
                                   '0': {email: 'Buyer@Buyer.example', name: '买手', position: '采购'}}));
  alert('cust={"company":"没有网址"}');
  alert('cust={broken');
  var c = confirm('删除吗？');
  var p = prompt('名字？', '默认');
  window.open('mailto:someone@example.com');
  window.open('file:///etc/passwd');
  window.open('tarvo-test:payload');
  window.open('https://ads.example/x');
  setTimeout(function () { window.open('https://offer.example/deal?id=1'); document.title = 'done:' + c + ':' + p; }, 300);
});
</script></body></html>)";

struct MarketingTest : ProgramDbTest
{
    QTemporaryDir ca;
    HttpStub server;

    void SetUp() override
    {
        ProgramDbTest::SetUp();
        if (HasFatalFailure())
            return;
        db->exec("INSERT INTO emailuser (\"Userid\",\"SortID\",\"EmailAddr\",\"Dispname\",\"IsUse\",\"Status\",\"Ispop\",\"PassWord\") VALUES "
                 "(7, 1, 'Sales+Team&Co@Example.COM', '销售', 0, 0, 1, 'secret7'), (8, 2, 'me@example.com', '我', 0, 0, 1, 'secret8'),"
                 "(9, 3, 'off@example.com', '停用', 1, 0, 1, 'secret9')");
        THostServices *host = ModuleHost({});
        host->RegisterForm(QStringLiteral("ClientCardEx"), &TFClientCardEx::staticMetaObject);
        const TestCa testCa(ca.path());
        ASSERT_TRUE(testCa.ok());
        QFile certFile(testCa.certFile()), keyFile(testCa.keyFile());
        ASSERT_TRUE(certFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly));
        server.cert = QSslCertificate(certFile.readAll());
        server.key = QSslKey(keyFile.readAll(), QSsl::Ec);
        server.contentType = "text/html; charset=utf-8";
        server.answer = TestPage;
        ASSERT_TRUE(server.start());
        mt::mail::setExtraCaFile(testCa.caFile());
        SetSite(QStringLiteral("https://localhost:%1").arg(server.serverPort()));
    }
    void TearDown() override
    {
        mt::mail::setExtraCaFile({});
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<TFClientCard *>(w))
                delete w;
        FreeLiveForms();
        ProgramDbTest::TearDown();
    }

    static void SetSite(const QString &root)
    {
        WriteIniFile(GetOptionDir() + QStringLiteral("Listlayout.ini"), QStringLiteral("OthSet"), QStringLiteral("MarketingSite"), root);
    }
    QList<QByteArray> SignIns() const
    {
        QList<QByteArray> out;
        for (const HttpStub::Request &r : server.requests)
            if (r.path.startsWith("/?"))
                out << r.path;
        return out;
    }
    static QList<TFClientCard *> CardWindows()
    {
        QList<TFClientCard *> out;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *c = qobject_cast<TFClientCard *>(w); c && c->isVisible())
                out << c;
        return out;
    }
};

TEST_F(MarketingTest, ChooserFirstThenSignedInPageHandsOverOneCustomer)
{
    DesktopRecorder desktop;
    TFMarketing console;
    console.SetClock([] { return FixedUtc; });
    console.resize(1000, 680);
    console.show();
    // The user points at the offer link, as the browser reports it.
    emit console.View()->page()->linkHovered(QStringLiteral("https://offer.example/deal?id=1"));

    // No web account: the chooser comes first; the passwords stay in the database.
    bool chose = false;
    const QPointer<QTimer> watch = OnNextModal([&](QWidget *w) {
        auto *chooser = qobject_cast<TFSelectUser *>(w);
        if (!chooser) {
            w->close();
            return;
        }
        QTableWidget *grid = chooser->Grid();
        EXPECT_EQ(grid->rowCount(), 2);
        EXPECT_EQ(grid->item(0, 0)->text(), QStringLiteral("Sales+Team&Co@Example.COM"));
        shoot(chooser, QStringLiteral("marketing_chooser"));
        grid->setCurrentCell(0, 0);
        chooser->findChild<QPushButton *>("BtnOk")->click();
        chose = true;
    });
    console.GetClientCard(nullptr);
    EXPECT_TRUE(chose);
    EXPECT_TRUE(console.IsLoad());
    EXPECT_EQ(db->column("SELECT \"Userid\" FROM emailuser WHERE isweb = 1"), QStringList{"7"});

    // The request the server got is the builder's, the address intact.
    ASSERT_TRUE(pumpUntil([&] { return !SignIns().isEmpty(); }, 30000));
    const QUrl expected = SignInUrl(QUrl(QStringLiteral("https://localhost:%1").arg(server.serverPort())), 0,
                                    QStringLiteral("Sales+Team&Co@Example.COM"), FixedUtc);
    EXPECT_EQ(SignIns().first(), expected.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority));
    const QUrlQuery got(QString::fromLatin1(SignIns().first().mid(2)));
    EXPECT_EQ(got.queryItemValue(QStringLiteral("uid"), QUrl::FullyDecoded), QStringLiteral("sales+team&co@example.com"));
    EXPECT_EQ(got.queryItemValue(QStringLiteral("sign")), SignOf(QStringLiteral("sales+team&co@example.com"), SignDate(FixedUtc)));

    // The page's "cust=" data: one customer window, filled from the page; the pop-up of the
    // link under the mouse (opened last) reaches the desktop, the script's own https pop-up
    // opens in a window of the program, the others nothing.
    // Confirm and prompt answer cancel.
    ASSERT_TRUE(pumpUntil([&] { return console.View()->title().startsWith(QLatin1String("done")); }, 30000));
    EXPECT_EQ(console.View()->title(), QStringLiteral("done:false:null"));
    ASSERT_TRUE(pumpUntil([&] { return !desktop.urls.isEmpty(); }, 30000));
    ASSERT_TRUE(pumpUntil([&] { return !CardWindows().isEmpty(); }, 10000));
    QTest::qWait(300);
    EXPECT_EQ(desktop.urls, QList<QUrl>{QUrl(QStringLiteral("https://offer.example/deal?id=1"))});
    QList<QUrl> inside;
    for (auto *w : console.findChildren<QWebEngineView *>(QStringLiteral("MarketingPopup")))
        inside << w->url();
    EXPECT_EQ(inside, QList<QUrl>{QUrl(QStringLiteral("https://ads.example/x"))});
    const QList<TFClientCard *> cards = CardWindows();
    ASSERT_EQ(cards.size(), 1);
    const mt::customers::CardData card = cards.first()->CurrentCard();
    EXPECT_EQ(card.cust.custName, QStringLiteral("买家公司"));
    EXPECT_EQ(card.cust.urlkey, QStringLiteral("www.buyer.example"));
    ASSERT_EQ(card.contacts.size(), 1u);
    EXPECT_EQ(card.contacts[0].email, QStringLiteral("buyer@buyer.example"));
    EXPECT_EQ(card.contacts[0].name, QStringLiteral("买手"));
    // Plain dialogs are swallowed: nothing modal waits for the user.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_FALSE(console.LoadingPanel()->isVisible());
    cards.first()->hide();
    shoot(&console, QStringLiteral("marketing_console"));
}

TEST_F(MarketingTest, APageThatNeverLoadsIsRequestedAgainEvery8Seconds)
{
    db->exec("UPDATE emailuser SET isweb = 1 WHERE \"Userid\" = 8");
    server.mode = HttpStub::Mode::Silent;
    TFMarketing console;
    console.resize(800, 600);
    console.show();
    QList<qint64> at;
    QElapsedTimer clock;
    clock.start();
    console.GetClientCard(nullptr);
    ASSERT_TRUE(pumpUntil([&] {
        while (at.size() < SignIns().size())
            at << clock.elapsed();
        return at.size() >= 3;
    }, 45000)) << at.size();
    EXPECT_TRUE(console.LoadingPanel()->isVisible());
    shoot(&console, QStringLiteral("marketing_loading"));
    // Each timer starts when its request's address is built, before the request goes out:
    // a request held up on its way may reach the server close to the next one, so the gap
    // between two arrivals proves nothing. The schedule still puts request i at least i
    // periods after the start (a coarse timer may fire up to 5% early).
    for (int i = 1; i < 3; ++i)
        EXPECT_GE(at[i], i * TFMarketing::ReloadMs * 95 / 100) << i;
}

TEST_F(MarketingTest, APlainHttpRootSendsNothing)
{
    db->exec("UPDATE emailuser SET isweb = 1 WHERE \"Userid\" = 8");
    HttpStub plain;
    plain.contentType = "text/html";
    plain.answer = TestPage;
    ASSERT_TRUE(plain.start());
    SetSite(QStringLiteral("http://127.0.0.1:%1").arg(plain.serverPort()));
    TFMarketing console;
    console.resize(800, 600);
    console.show();
    QSignalSpy loaded(console.View(), &QWebEngineView::loadFinished);
    console.GetClientCard(nullptr);
    ASSERT_TRUE(loaded.wait(mt::test::scaledMs(20000)) || loaded.size() > 0);
    EXPECT_EQ(console.View()->url(), QUrl(QStringLiteral("about:blank")));
    EXPECT_TRUE(console.Notice()->isVisible());
    EXPECT_TRUE(console.Notice()->text().contains(QStringLiteral("不是 https://")));
    EXPECT_EQ(plain.connections, 0);
    EXPECT_TRUE(plain.requests.isEmpty());
    EXPECT_FALSE(console.LoadingPanel()->isVisible());
    shoot(&console, QStringLiteral("marketing_http_refused"));
}

} // namespace
