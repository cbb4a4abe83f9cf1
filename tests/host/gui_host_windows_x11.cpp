// The real Host on a real X display (Xvfb with openbox), started as root the way ./run starts
// it (no sandbox or platform setting): its windows are made once, so keys typed into a
// window that just appeared land where the user clicked and a dialog belongs to the window
// it was opened over; the main window fits a small screen; the compose window opens where
// it was left. Screens are shot into build/tests/artifacts for looking at.
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"
#include "tests/store/StoreFixture.h"
#include "tests/support/HostRun.h"
#include "tests/support/ProgramFolder.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/Shots.h"
#include "tests/support/TestDb.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TimeScale.h"
#include "tests/support/XServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QThread>
#include <QWidget>
#include <gtest/gtest.h>

using namespace mt::test;

namespace {

const QString MainTitle = QStringLiteral("^TarvoVelmora$");
const QString ComposeTitle = QStringLiteral(" - 写邮件$");

QString artifact(const QString &name)
{
    QString file = shotFile(name);
    if (file.isEmpty()) {
        QDir().mkpath(QStringLiteral(MT_BUILD_DIR "/tests/artifacts"));
        file = QStringLiteral(MT_BUILD_DIR "/tests/artifacts/") + name + QStringLiteral(".png");
    }
    return file;
}

struct HostOnX
{
    XServer x;
    TestDb db;
    ProgramFolder pf;
    HostRun host{pf};

    explicit HostOnX(XServer::Options options = {}) : x(options) {}

    // The Host as a desktop starts it: the display, nothing about the engine's sandbox.
    bool start(bool withAccounts)
    {
        if (withAccounts)
            db.exec(QString::fromUtf8(mt::test::store::kSeedSql));
        if (!host.install())
            return false;
        QProcessEnvironment env = x.environment(host.process().processEnvironment());
        env.remove(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"));
        env.remove(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"));
        host.process().setProcessEnvironment(env);
        return host.start({QStringLiteral("--no-decoder")});
    }

    // Shown windows of the Host whose title matches.
    QList<qulonglong> windowsOf(const QString &title)
    {
        QList<qulonglong> out;
        for (qulonglong w : x.windows(title))
            if (x.windowPid(w) == host.process().processId())
                out << w;
        return out;
    }

    qulonglong waitForNewWindow(const QString &title, const QList<qulonglong> &known, int ms)
    {
        qulonglong found = 0;
        waitFor([&] {
            for (qulonglong w : windowsOf(title))
                if (!known.contains(w))
                    found = w;
            return found != 0;
        }, ms);
        return found;
    }

    // The state file's entry for the dialog whose native window is id.
    static QJsonObject dialogOf(const QJsonObject &s, qulonglong id)
    {
        for (const QJsonValue &d : s[QStringLiteral("dialogs")].toArray())
            if (d[QStringLiteral("windowId")].toString() == QString::number(id))
                return d.toObject();
        return {};
    }

    void xdotool(const QStringList &args) const { x.run(QStringLiteral("xdotool"), args); }

    // The window's frame on the screen: its client area grown by the frame the window manager drew.
    QRect frameOf(qulonglong id) const
    {
        const QString info = QString::fromUtf8(x.run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(id)}));
        const auto number = [&](const char *label) {
            return QRegularExpression(QString::fromLatin1(label) + QStringLiteral(":\\s*(-?\\d+)")).match(info).captured(1).toInt();
        };
        const QRect client(number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"), number("Height"));
        const QList<QByteArray> extents = x.run(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(id), QStringLiteral("_NET_FRAME_EXTENTS")})
                                              .split('=')
                                              .value(1)
                                              .split(',');
        if (extents.size() != 4)
            return client;
        return client.adjusted(-extents[0].trimmed().toInt(), -extents[2].trimmed().toInt(), extents[1].trimmed().toInt(),
                               extents[3].trimmed().toInt());
    }

    QRect workArea() const
    {
        const QList<QByteArray> v = x.run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_WORKAREA")})
                                        .split('=')
                                        .value(1)
                                        .split(',');
        return v.size() >= 4 ? QRect(v[0].trimmed().toInt(), v[1].trimmed().toInt(), v[2].trimmed().toInt(), v[3].trimmed().toInt())
                             : QRect();
    }
};

} // namespace

namespace {

struct TypingCase
{
    const char *box;
    int delayMs;
    const char *text;
};

// Text typed into a compose window moments after it appeared lands in the box the user
// clicked: the window keeps its native window from its first show (it was made anew after
// a second, when it stopped staying on top, and the keys went to the subject or nowhere).
void TypeIntoNewComposeWindows(const QList<TypingCase> &cases)
{
    HostOnX h;
    MT_REQUIRE_XSERVER(h.x);
    ASSERT_TRUE(serverAvailable());
    ASSERT_TRUE(h.start(true));
    ASSERT_TRUE(h.host.waitWorkspace(60000)) << h.host.dump();

    // Where the boxes lie in a compose window, from one opened for that.
    QList<qulonglong> seen;
    h.host.tell(QStringLiteral("click-button dxBarLargeButton1"));
    const qulonglong survey = h.waitForNewWindow(ComposeTitle, seen, 30000);
    ASSERT_NE(survey, 0u);
    seen << survey;
    QJsonObject places;
    ASSERT_TRUE(h.host.waitState([&](const QJsonObject &s) {
        places = HostOnX::dialogOf(s, survey)[QStringLiteral("places")].toObject();
        return places.contains(QStringLiteral("FrameHtmlEdit")) && places.contains(QStringLiteral("EdtTo"));
    }, 30000)) << h.host.dump();
    const auto centre = [&](const QString &box) {
        const QJsonArray r = places[box].toArray();
        // The editor's own toolbar is at its top: the lower half is the page.
        return box == QLatin1String("FrameHtmlEdit") ? QPoint(r[0].toInt() + r[2].toInt() / 2, r[1].toInt() + r[3].toInt() * 3 / 4)
                                                     : QPoint(r[0].toInt() + r[2].toInt() / 2, r[1].toInt() + r[3].toInt() / 2);
    };

    for (const TypingCase &c : cases) {
        const QString box = QString::fromLatin1(c.box);
        SCOPED_TRACE(std::string(c.box) + " at " + std::to_string(c.delayMs) + " ms");
        h.host.tell(QStringLiteral("click-button dxBarLargeButton1"));
        const qulonglong id = h.waitForNewWindow(ComposeTitle, seen, 30000);
        ASSERT_NE(id, 0u);
        // The window is there: the user clicks into the box and types after the delay.
        QElapsedTimer since;
        since.start();
        seen << id;
        const QPoint at = centre(box);
        h.xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(id), QString::number(at.x()),
                   QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")});
        while (since.elapsed() < c.delayMs)
            QThread::msleep(5);
        const qint64 typedAt = since.elapsed();
        h.xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), QString::fromLatin1(c.text)});
        QJsonObject fields;
        const bool landed = h.host.waitState([&](const QJsonObject &s) {
            fields = HostOnX::dialogOf(s, id)[QStringLiteral("fields")].toObject();
            return fields[box].toString().trimmed() == QLatin1String(c.text);
        }, 20000);
        EXPECT_TRUE(landed) << "typed at " << typedAt << " ms; " << h.host.dump();
        if (!landed)
            h.x.screenshot(artifact(QStringLiteral("compose-not-landed-%1-%2ms").arg(box).arg(c.delayMs)));
        EXPECT_EQ(fields[QStringLiteral("EdtSubject")].toString(), QString());
        const QString other = box == QLatin1String("EdtTo") ? QStringLiteral("FrameHtmlEdit") : QStringLiteral("EdtTo");
        EXPECT_EQ(fields[other].toString().trimmed(), QString()) << h.host.dump();
        // The same native window as at its first show, still shown.
        EXPECT_TRUE(h.windowsOf(ComposeTitle).contains(id));
        if (c.delayMs == 300) {
            EXPECT_TRUE(h.x.screenshot(artifact(QStringLiteral("compose-typed-at-0.3s-x11-%1").arg(box))));
        }
    }
    h.host.tell(QStringLiteral("close"));
    h.host.process().waitForFinished(scaledMs(20000));
}

} // namespace

TEST(HostWindowsOnX, TextTypedIntoANewComposeWindowsAddressesLandsThere)
{
    TypeIntoNewComposeWindows({{"EdtTo", 100, "zqten"}, {"EdtTo", 300, "zqthirty"}, {"EdtTo", 1000, "zqhundred"}});
}

TEST(HostWindowsOnX, TextTypedIntoANewComposeWindowsBodyLandsThere)
{
    TypeIntoNewComposeWindows(
        {{"FrameHtmlEdit", 100, "bodyten"}, {"FrameHtmlEdit", 300, "bodythirty"}, {"FrameHtmlEdit", 1000, "bodyhundred"}});
}

// A first start: the wizard that adds the first mailbox belongs to the main window as it
// stands, which keeps its native window from its first show.
TEST(HostWindowsOnX, TheFirstStartWizardBelongsToTheMainWindow)
{
    HostOnX h;
    MT_REQUIRE_XSERVER(h.x);
    ASSERT_TRUE(serverAvailable());
    ASSERT_TRUE(h.start(false));
    const qulonglong main = h.waitForNewWindow(MainTitle, {}, 60000);
    ASSERT_NE(main, 0u);
    const qulonglong wizard = h.waitForNewWindow(QStringLiteral("^新增邮箱账号$"), {}, 60000);
    ASSERT_NE(wizard, 0u);
    // A window made without the browser's surface was made anew when the engine's render
    // widget arrived in it: once the pane's has, it keeps the native window it was first shown with.
    ASSERT_TRUE(h.host.waitState([](const QJsonObject &s) {
        return s[QStringLiteral("pane")][QStringLiteral("page")][QStringLiteral("drawn")].toBool();
    }, 60000)) << h.host.dump();
    const QList<qulonglong> mains = h.windowsOf(MainTitle);
    const auto describe = [&] {
        std::string out;
        for (qulonglong w : mains)
            out += std::to_string(w) + ": "
                + h.x.run(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(w), QStringLiteral("WM_CLASS"),
                                                     QStringLiteral("_NET_WM_WINDOW_TYPE"), QStringLiteral("WM_TRANSIENT_FOR")})
                      .toStdString();
        return out;
    };
    EXPECT_EQ(mains, QList<qulonglong>{main}) << "first shown " << main << "; " << describe();
    // The wizard is kept over the main window as it stands: it names it as its owner.
    const QByteArray transient =
        h.x.run(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(wizard), QStringLiteral("WM_TRANSIENT_FOR")});
    bool ok = false;
    const qulonglong owner = QString::fromLatin1(transient.mid(transient.lastIndexOf('#') + 1).trimmed()).toULongLong(&ok, 16);
    EXPECT_TRUE(ok) << transient.toStdString();
    EXPECT_EQ(owner, mains.value(0)) << transient.toStdString();
}

// On a 1366x768 screen the main window, frame included, lies inside the work area.
TEST(HostWindowsOnX, OnASmallScreenTheMainWindowLiesInsideTheWorkArea)
{
    XServer::Options small;
    small.width = 1366;
    small.height = 768;
    HostOnX h(small);
    MT_REQUIRE_XSERVER(h.x);
    ASSERT_TRUE(serverAvailable());
    ASSERT_TRUE(h.start(true));
    ASSERT_TRUE(h.host.waitWorkspace(60000)) << h.host.dump();
    const qulonglong main = h.waitForNewWindow(MainTitle, {}, 20000);
    ASSERT_NE(main, 0u);
    const QRect area = h.workArea();
    ASSERT_TRUE(area.isValid());
    QRect frame;
    // Once the window manager framed it.
    EXPECT_TRUE(waitFor([&] {
        frame = h.frameOf(main);
        return area.contains(frame);
    }, 10000)) << "frame " << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height() << " work area "
               << area.width() << "x" << area.height();
    EXPECT_TRUE(h.x.screenshot(artifact(QStringLiteral("main-window-1366x768-x11"))));
    h.host.tell(QStringLiteral("close"));
    h.host.process().waitForFinished(scaledMs(20000));
}

// A compose window moved and closed opens again where it was left; one whose saved place
// lies off the screen opens on it.
TEST(HostWindowsOnX, AComposeWindowOpensWhereItWasLeft)
{
    HostOnX h;
    MT_REQUIRE_XSERVER(h.x);
    ASSERT_TRUE(serverAvailable());
    ASSERT_TRUE(h.start(true));
    ASSERT_TRUE(h.host.waitWorkspace(60000)) << h.host.dump();
    const auto openCompose = [&] {
        h.host.tell(QStringLiteral("click-button dxBarLargeButton1"));
        const qulonglong id = h.waitForNewWindow(ComposeTitle, {}, 30000);
        // Framed and settled: the state has seen it.
        h.host.waitState([&](const QJsonObject &s) { return !HostOnX::dialogOf(s, id).isEmpty(); }, 20000);
        return id;
    };
    const auto closeCompose = [&] {
        h.host.tell(QStringLiteral("close-window TFLetterPad"));
        EXPECT_TRUE(waitFor([&] { return h.windowsOf(ComposeTitle).isEmpty(); }, 20000));
    };

    qulonglong id = openCompose();
    ASSERT_NE(id, 0u);
    h.xdotool({QStringLiteral("windowmove"), QString::number(id), QStringLiteral("30"), QStringLiteral("40")});
    QRect left;
    ASSERT_TRUE(waitFor([&] {
        left = h.frameOf(id);
        return left.topLeft() != QPoint() && left.x() < 100 && left.y() < 100;
    }, 10000));
    // Its own window manager's word on where it is reaches the window before the close.
    ASSERT_TRUE(h.host.waitState([&](const QJsonObject &s) {
        for (const QJsonValue &w : s[QStringLiteral("windows")].toArray())
            if (w[QStringLiteral("name")].toString() == QLatin1String("TFLetterPad") && w[QStringLiteral("visible")].toBool())
                return w[QStringLiteral("frame")].toArray()[0].toInt() < 100;
        return false;
    }, 10000)) << h.host.dump();
    closeCompose();

    id = openCompose();
    ASSERT_NE(id, 0u);
    QRect again;
    EXPECT_TRUE(waitFor([&] {
        again = h.frameOf(id);
        return again == left;
    }, 5000)) << "left at " << left.x() << "," << left.y() << " " << left.width() << "x" << left.height() << ", opened at "
              << again.x() << "," << again.y() << " " << again.width() << "x" << again.height();
    closeCompose();

    // Saved where no screen is.
    {
        QWidget far;
        far.setGeometry(5000, 3000, 900, 640);
        WriteIniFile(h.pf.file(QStringLiteral("Option/layout.ini")), QStringLiteral("FLetterPad"), QStringLiteral("Geometry"),
                     QString::fromLatin1(far.saveGeometry().toBase64()));
    }
    id = openCompose();
    ASSERT_NE(id, 0u);
    QRect shown;
    EXPECT_TRUE(waitFor([&] {
        shown = h.frameOf(id);
        return h.workArea().contains(shown);
    }, 5000)) << "opened at " << shown.x() << "," << shown.y() << " " << shown.width() << "x" << shown.height();
    h.host.tell(QStringLiteral("close"));
    h.host.process().waitForFinished(scaledMs(20000));
}
// Offscreen, as the end-to-end tests run it: on a first start the customer tree's load, slow
// on a loaded machine, shows its busy box over the wizard; once it ends, the wizard has the
// keyboard again (no window manager hands it back here, and it waited unanswerable).
TEST(HostFirstStart, TheWizardHasTheKeyboardAgainAfterASlowCustomerLoad)
{
    ASSERT_TRUE(serverAvailable());
    TestDb db;
    ProgramFolder pf;
    HostRun host{pf};
    ASSERT_TRUE(host.install());
    mt::db::Connection locker;
    locker.begin();
    locker.exec(QStringLiteral("LOCK TABLE clientcard IN ACCESS EXCLUSIVE MODE"));
    ASSERT_TRUE(host.start({QStringLiteral("--no-decoder")}));
    const auto dialog = [](const QJsonObject &s, const char *name) {
        for (const QJsonValue &d : s[QStringLiteral("dialogs")].toArray())
            if (d[QStringLiteral("name")].toString() == QLatin1String(name))
                return d.toObject();
        return QJsonObject();
    };
    const bool busy = host.waitState([&](const QJsonObject &s) {
        return !dialog(s, "BusyDialog").isEmpty() && !dialog(s, "TFUserAdd").isEmpty();
    }, 30000);
    locker.commit();
    ASSERT_TRUE(busy) << host.dump();
    EXPECT_TRUE(host.waitState([&](const QJsonObject &s) {
        return dialog(s, "BusyDialog").isEmpty() && dialog(s, "TFUserAdd")[QStringLiteral("active")].toBool();
    }, 20000)) << host.dump();
}
