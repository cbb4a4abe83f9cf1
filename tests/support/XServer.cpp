#include "tests/support/XServer.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TimeScale.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>

namespace mt::test {

namespace {

void stop(QProcess &p)
{
    if (p.state() == QProcess::NotRunning)
        return;
    p.terminate();
    if (!p.waitForFinished(scaledMs(5000))) {
        p.kill();
        p.waitForFinished(scaledMs(5000));
    }
}

} // namespace

bool XServer::available()
{
    return !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty();
}

XServer::XServer(const Options &options) : m_dir(QDir::tempPath() + QStringLiteral("/mt-xserver.XXXXXX"))
{
    if (!available()) {
        m_error = QStringLiteral("Xvfb is not installed");
        return;
    }
    // -displayfd: the server picks a free display number itself and writes it once it takes
    // connections, so two test programs never race for one number and nobody guesses a pause.
    m_xvfb.setProcessChannelMode(QProcess::SeparateChannels);
    m_xvfb.setStandardErrorFile(m_dir.filePath(QStringLiteral("xvfb.log")));
    m_xvfb.start(QStringLiteral("Xvfb"),
                 {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                  QStringLiteral("%1x%2x24").arg(options.width).arg(options.height), QStringLiteral("-nolisten"),
                  QStringLiteral("tcp"), QStringLiteral("-noreset")});
    if (!m_xvfb.waitForStarted(scaledMs(10000))) {
        m_error = QStringLiteral("Xvfb did not start: ") + m_xvfb.errorString();
        return;
    }
    QByteArray out;
    const bool numbered = waitFor([&] {
        m_xvfb.waitForReadyRead(50);
        out += m_xvfb.readAllStandardOutput();
        return out.contains('\n') || m_xvfb.state() == QProcess::NotRunning;
    }, 30000) && out.contains('\n');
    bool isNumber = false;
    const int n = out.trimmed().toInt(&isNumber);
    if (!numbered || !isNumber) {
        m_error = QStringLiteral("Xvfb gave no display number: ")
                  + QString::fromLocal8Bit(readFile(m_dir.filePath(QStringLiteral("xvfb.log"))));
        stop(m_xvfb);
        return;
    }
    m_display = QStringLiteral(":%1").arg(n);
    if (options.windowManager && !startWindowManager()) {
        stop(m_wm);
        stop(m_xvfb);
        return;
    }
    m_ok = true;
}

XServer::~XServer()
{
    stop(m_wm);
    stop(m_xvfb);
}

bool XServer::startWindowManager()
{
    if (QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty()) {
        m_error = QStringLiteral("openbox is not installed (./run installs it)");
        return false;
    }
    // The window manager reads its settings from a home of its own, never the user's.
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("HOME"), m_dir.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), m_dir.filePath(QStringLiteral("cache")));
    m_wm.setProcessEnvironment(env);
    m_wm.setStandardOutputFile(m_dir.filePath(QStringLiteral("wm.log")));
    m_wm.setStandardErrorFile(m_dir.filePath(QStringLiteral("wm.log")), QIODevice::Append);
    // The check window on the root appears before openbox has taken the windows already there:
    // a window mapped in between was left unmanaged and never shown. The startup command runs
    // once openbox has finished starting.
    const QString ready = m_dir.filePath(QStringLiteral("wm-ready"));
    m_wm.start(QStringLiteral("openbox"),
               {QStringLiteral("--sm-disable"), QStringLiteral("--startup"), QStringLiteral("touch ") + ready});
    if (!m_wm.waitForStarted(scaledMs(10000))) {
        m_error = QStringLiteral("openbox did not start: ") + m_wm.errorString();
        return false;
    }
    const bool managing = waitFor([&] { return m_wm.state() == QProcess::NotRunning || QFile::exists(ready); }, 30000);
    if (!managing || m_wm.state() == QProcess::NotRunning) {
        m_error = QStringLiteral("openbox did not take the display: ")
                  + QString::fromLocal8Bit(readFile(m_dir.filePath(QStringLiteral("wm.log"))));
        return false;
    }
    return true;
}

QProcessEnvironment XServer::environment(QProcessEnvironment base) const
{
    base.insert(QStringLiteral("DISPLAY"), m_display);
    base.remove(QStringLiteral("QT_QPA_PLATFORM"));
    base.remove(QStringLiteral("WAYLAND_DISPLAY"));
    base.remove(QStringLiteral("XAUTHORITY"));
    return base;
}

QByteArray XServer::run(const QString &program, const QStringList &arguments, bool *ok, int ms, QByteArray *errors) const
{
    QProcess p;
    QProcessEnvironment env = environment();
    // xprop prints UTF-8 titles as they are only under a UTF-8 locale.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    p.setProcessEnvironment(env);
    p.start(program, arguments);
    const bool done = p.waitForStarted(scaledMs(10000)) && p.waitForFinished(scaledMs(ms));
    if (!done) {
        p.kill();
        p.waitForFinished(scaledMs(5000));
    }
    if (ok)
        *ok = done && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (errors)
        *errors = p.readAllStandardError();
    return p.readAllStandardOutput();
}

QList<qulonglong> XServer::search(const QStringList &criteria) const
{
    QList<qulonglong> ids;
    // xdotool exits 1 when nothing matches: an empty list, not an error. It also exits 1,
    // having printed nothing or part of the list, when a window it looks at is destroyed
    // meanwhile (Xlib's BadWindow), as windows of a starting program are: that is read again.
    QByteArray out, errors;
    for (int tries = 0; tries < 50; ++tries) {
        out = run(QStringLiteral("xdotool"), QStringList{QStringLiteral("search"), QStringLiteral("--onlyvisible")} + criteria,
                  nullptr, 20000, &errors);
        if (!errors.contains("X Error"))
            break;
    }
    for (const QByteArray &line : out.split('\n')) {
        bool isNumber = false;
        const qulonglong id = line.trimmed().toULongLong(&isNumber);
        if (isNumber)
            ids << id;
    }
    return ids;
}

QList<qulonglong> XServer::windows(const QString &titleRegex) const
{
    return search({QStringLiteral("--name"), titleRegex});
}

QList<qulonglong> XServer::windowsOfProcess(qint64 pid) const
{
    return search({QStringLiteral("--pid"), QString::number(pid)});
}

bool XServer::waitForWindow(const QString &titleRegex, int ms, qulonglong *id) const
{
    QList<qulonglong> found;
    const bool seen = waitFor([&] {
        found = windows(titleRegex);
        return !found.isEmpty();
    }, ms);
    if (seen && id)
        *id = found.first();
    return seen;
}

QString XServer::windowTitle(qulonglong id) const
{
    // _NET_WM_NAME is UTF-8 (Qt sets it); WM_NAME may be in a legacy encoding.
    const QByteArray out = run(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(id), QStringLiteral("-notype"),
                                                         QStringLiteral("_NET_WM_NAME")});
    const qsizetype open = out.indexOf('"'), close = out.lastIndexOf('"');
    if (open >= 0 && close > open)
        return QString::fromUtf8(out.mid(open + 1, close - open - 1)).replace(QStringLiteral("\\\""), QStringLiteral("\""));
    return QString::fromUtf8(run(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), QString::number(id)})).trimmed();
}

qint64 XServer::windowPid(qulonglong id) const
{
    return run(QStringLiteral("xdotool"), {QStringLiteral("getwindowpid"), QString::number(id)}).trimmed().toLongLong();
}

bool XServer::screenshot(const QString &pngFile) const
{
    // A small Qt program of the tests grabs the screen: no image tools needed.
    bool ok = false;
    run(QStringLiteral(MT_BUILD_DIR "/tests/x_shot"), {pngFile}, &ok);
    return ok;
}

} // namespace mt::test
