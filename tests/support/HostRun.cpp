/*
 * Drives one Host process: the constructor fixes its environment, folder and program, install runs
 * it once with --install-all to the end, and start launches it with an emptied control file and no
 * state file. waitState then polls the state file, keeping the last non-empty object for last and
 * dump, while tell appends command lines to the control file.
 */
#include "tests/support/HostRun.h"
#include "tests/support/TestFiles.h"

#include <QFile>
#include <QJsonDocument>

namespace mt::test {

HostRun::HostRun(const ProgramFolder &pf, const QString &runtimeDir)
    : m_pf(pf), m_runtimeDir(runtimeDir.isEmpty() ? m_runtime.path() : runtimeDir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    env.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QStringLiteral("--disable-gpu"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtimeDir);
    m_host.setProcessEnvironment(env);
    // The Host's output goes straight to the test's own stdout and stderr.
    m_host.setProcessChannelMode(QProcess::ForwardedChannels);
    m_host.setWorkingDirectory(pf.path());
    m_host.setProgram(pf.file(QStringLiteral("Host")));
    m_state = pf.file(QStringLiteral("state.json"));
    m_control = pf.file(QStringLiteral("control.txt"));
}

HostRun::~HostRun()
{
    if (m_host.state() != QProcess::NotRunning) {
        m_host.kill();
        m_host.waitForFinished(scaledMs(5000));
    }
}

bool HostRun::install()
{
    m_host.setArguments({QStringLiteral("--install-all")});
    m_host.start();
    return m_host.waitForFinished(scaledMs(60000)) && m_host.exitStatus() == QProcess::NormalExit && m_host.exitCode() == 0;
}

bool HostRun::start(const QStringList &arguments)
{
    // Emptying the control file and removing the state file first keeps a previous run's commands
    // and state from being read as this run's.
    if (!writeFile(m_control, {}))
        return false;
    QFile::remove(m_state);
    m_host.setArguments(QStringList{QStringLiteral("--state-file"), m_state, QStringLiteral("--control-file"), m_control} + arguments);
    m_host.start();
    return m_host.waitForStarted(scaledMs(10000));
}

bool HostRun::waitState(const std::function<bool(const QJsonObject &)> &cond, int ms)
{
    return waitFor([&] {
        const QJsonObject s = QJsonDocument::fromJson(readFile(m_state)).object();
        // A missing, half-written or unparsable file yields an empty object, so m_last keeps its
        // previous value and the wait goes on.
        if (s.isEmpty())
            return false;
        m_last = s;
        return cond(s);
    }, ms, "the Host's state file to match");
}

bool HostRun::waitWorkspace(int ms)
{
    return waitState([](const QJsonObject &s) { return s[QStringLiteral("workspace")][QStringLiteral("tree")].toBool(); }, ms);
}

void HostRun::tell(const QString &line)
{
    QFile f(m_control);
    if (f.open(QIODevice::Append))
        f.write((line + QLatin1Char('\n')).toUtf8());
}

std::string HostRun::dump() const
{
    return QJsonDocument(m_last).toJson().toStdString();
}

} // namespace mt::test
