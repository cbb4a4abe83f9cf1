#pragma once
// A real X display for tests that must see what a desktop sees (window titles, sizes, message
// boxes, the sandbox of the browser engine): Xvfb on a display number it picks itself, with a
// window manager (openbox) so that windows are framed, placed and activated as on a desktop.
// Both start in the constructor and stop in the destructor. Children started with
// environment() run on that display under the real xcb platform.
//
//   mt::test::XServer x;
//   MT_REQUIRE_XSERVER(x);                       // skips without Xvfb, fails if it did not start
//   proc.setProcessEnvironment(x.environment());
//   ASSERT_TRUE(x.waitForWindow("^TarvoVelmora$", 60000));
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace mt::test {

class XServer
{
public:
    struct Options
    {
        int width = 1280;
        int height = 800;
        bool windowManager = true;  // openbox; false: a bare X server (no frames, no placement)
    };
    XServer() : XServer(Options()) {}
    explicit XServer(const Options &options);
    ~XServer();
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;

    // Whether Xvfb is installed at all (a test without it is skipped, not failed).
    static bool available();

    bool ok() const { return m_ok; }
    QString error() const { return m_error; }
    QString display() const { return m_display; }   // ":N"

    // base with DISPLAY set to this server, the offscreen platform and any Wayland session
    // taken out, so that Qt programs come up under xcb here.
    QProcessEnvironment environment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment()) const;

    // Ids of the mapped (viewable) top-level windows whose title matches the regular
    // expression (xdotool search --onlyvisible --name).
    QList<qulonglong> windows(const QString &titleRegex) const;
    // Ids of the mapped windows of one process.
    QList<qulonglong> windowsOfProcess(qint64 pid) const;
    // Waits until such a window exists; the first one found.
    bool waitForWindow(const QString &titleRegex, int ms, qulonglong *id = nullptr) const;
    QString windowTitle(qulonglong id) const;
    // The window's process (_NET_WM_PID), 0 when it does not say.
    qint64 windowPid(qulonglong id) const;
    // The whole screen as a PNG file.
    bool screenshot(const QString &pngFile) const;

    // Runs an X client on this display (xdotool, xprop, ...); its stdout, or empty with ok false.
    QByteArray run(const QString &program, const QStringList &arguments, bool *ok = nullptr, int ms = 20000,
                   QByteArray *errors = nullptr) const;

private:
    QList<qulonglong> search(const QStringList &criteria) const;
    bool startWindowManager();

    QTemporaryDir m_dir;
    QProcess m_xvfb;
    QProcess m_wm;
    QString m_display;
    bool m_ok = false;
    QString m_error;
};

} // namespace mt::test

// In a test body: skip when Xvfb is not installed, fail when the server did not come up.
#define MT_REQUIRE_XSERVER(x)                                                                    \
    do {                                                                                         \
        if (!::mt::test::XServer::available())                                                   \
            GTEST_SKIP() << "Xvfb is not installed (./run installs the package xvfb)";          \
        ASSERT_TRUE((x).ok()) << (x).error().toStdString();                                      \
    } while (0)
