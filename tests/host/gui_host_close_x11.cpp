// The real Host on a real X display (Xvfb with a window manager): the user closes the main
// window with its close box while a customer list load waits on the database and its busy
// dialog is up. The close is not lost: the window closes, and the program ends, once the
// load has ended.
#include "platform/db/Db.h"
#include "tests/customers/CustomerSeed.h"
#include "tests/support/HeldLock.h"
#include "tests/support/HostRun.h"
#include "tests/support/ProgramFolder.h"
#include "tests/support/TestDb.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TimeScale.h"
#include "tests/support/XServer.h"

#include <QJsonArray>
#include <QJsonObject>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

using namespace mt::test;

namespace {

// Asks a window to close as a window manager does when its close box is clicked
// (WM_DELETE_WINDOW); true once the X server has taken the request.
bool AskToClose(const QString &display, qulonglong window)
{
    xcb_connection_t *c = xcb_connect(display.toLatin1().constData(), nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
    }
    const auto atom = [c](const char *name) {
        xcb_intern_atom_reply_t *r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(r);
        return a;
    };
    xcb_client_message_event_t ev = {};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = xcb_window_t(window);
    ev.type = atom("WM_PROTOCOLS");
    ev.data.data32[0] = atom("WM_DELETE_WINDOW");
    ev.data.data32[1] = XCB_CURRENT_TIME;
    xcb_generic_error_t *error = xcb_request_check(
        c, xcb_send_event_checked(c, 0, ev.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&ev)));
    const bool ok = ev.type != XCB_ATOM_NONE && ev.data.data32[0] != XCB_ATOM_NONE && !error;
    std::free(error);
    xcb_disconnect(c);
    return ok;
}

} // namespace

TEST(HostCloseOnX, TheMainWindowClosedWhileACustomerLoadWaitsClosesOnceTheLoadHasEnded)
{
    XServer x;
    MT_REQUIRE_XSERVER(x);
    ASSERT_TRUE(serverAvailable());
    TestDb db;
    customers::SeedCustomers(db);
    ProgramFolder pf;
    HostRun host{pf};
    ASSERT_TRUE(host.install());
    host.process().setProcessEnvironment(x.environment(host.process().processEnvironment()));
    ASSERT_TRUE(host.start({QStringLiteral("--no-decoder")}));
    const QString huaxin = QStringLiteral("华新贸易");
    ASSERT_TRUE(host.waitState([&](const QJsonObject &s) { return CustomerNode(s, huaxin) > 0; }, 60000)) << host.dump();
    host.tell(QStringLiteral("trigger ActPage_clienthelm"));
    ASSERT_TRUE(host.waitState([](const QJsonObject &s) { return s[QStringLiteral("commandsDone")].toInt() == 1; }, 20000)) << host.dump();

    // The customers' table held: the list of every customer waits on it.
    mt::db::Connection locker;
    locker.exec(QStringLiteral("SET idle_in_transaction_session_timeout = %1").arg(scaledMs(60000)));
    locker.begin();
    locker.exec(QStringLiteral("LOCK TABLE clientcard IN ACCESS EXCLUSIVE MODE"));
    const qint64 pid = host.process().processId();
    const auto shown = [&] {
        return x.windowsOfProcess(pid).size();
    };
    const qsizetype before = shown();
    host.tell(QStringLiteral("click-customer %1").arg(CustomerNode(host.last(), QStringLiteral("内贸客户"))));
    ASSERT_TRUE(waitFor([&] { return db.scalar(WaitingSessionsSql) != QLatin1String("0"); }, 30000)) << host.dump();
    // The busy dialog shows once the load has taken a second.
    ASSERT_TRUE(waitFor([&] { return shown() > before; }, 30000)) << host.dump();
    qulonglong main = 0;
    ASSERT_TRUE(x.waitForWindow(QStringLiteral("^TarvoVelmora$"), 20000, &main));
    ASSERT_TRUE(AskToClose(x.display(), main));
    EXPECT_EQ(host.process().state(), QProcess::Running);
    locker.rollback();
    EXPECT_TRUE(host.process().waitForFinished(scaledMs(30000))) << "the close asked for during the load was dropped";
}
