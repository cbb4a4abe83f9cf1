/*
 * Sets up a throwaway program folder inside a QTemporaryDir by copying every file of the built
 * program folder, with its permissions, and starts the folder's programs as child processes.
 * Construction must succeed first, because every path the other members return is m_path plus a
 * name. startHost removes any leftover host-ready marker, starts Host and polls until the marker
 * reappears, while startLens only waits for the process to start. Both scale their time-outs with
 * scaledMs.
 */
#include "tests/support/ProgramFolder.h"
#include "tests/support/Paths.h"
#include "tests/support/TimeScale.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>

namespace mt::test {

ProgramFolder::ProgramFolder(const QString &subPath)
{
    // Without a temporary folder every later path would point nowhere, so construction fails at
    // once.
    if (!m_dir.isValid())
        throw std::runtime_error("no temporary folder");
    // For example, the default subPath "MailTarvo" gives <tmp>/MailTarvo/, with the trailing slash
    // that path() promises.
    m_path = m_dir.path() + QLatin1Char('/') + subPath + QLatin1Char('/');
    QDir().mkpath(m_path);
    const QDir built(builtProgramDir());
    // Only plain files at the top level of the built folder are copied; its subfolders are not.
    for (const QFileInfo &fi : built.entryInfoList(QDir::Files)) {
        if (!QFile::copy(fi.absoluteFilePath(), m_path + fi.fileName()))
            throw std::runtime_error("cannot copy " + fi.absoluteFilePath().toStdString());
        // The copy's permissions are set from the source so that copied programs stay runnable.
        QFile::setPermissions(m_path + fi.fileName(), fi.permissions());
    }
}

void ProgramFolder::install(const QString &sourcePath, const QString &name) const
{
    // QFile::copy does not overwrite an existing file, so a program already under that name is
    // removed first.
    QFile::remove(m_path + name);
    if (!QFile::copy(sourcePath, m_path + name))
        throw std::runtime_error("cannot copy " + sourcePath.toStdString());
    QFile::setPermissions(m_path + name, QFileInfo(sourcePath).permissions());
}

QString ProgramFolder::toolPath(const QString &name)
{
    return QStringLiteral(MT_BUILD_DIR) + QStringLiteral("/tests/") + name;
}

bool ProgramFolder::startHost(QProcess &host, int timeoutMs) const
{
    // A host of before said so too.
    QFile::remove(file(QStringLiteral("host-ready")));
    host.start(file(QStringLiteral("Host")), {});
    // The same scaled budget is used twice, once for the process start and once for the readiness
    // wait.
    timeoutMs = scaledMs(timeoutMs);
    if (!host.waitForStarted(timeoutMs))
        return false;
    QElapsedTimer wait;
    wait.start();
    // This polls every 20 ms; with a scaled 5000 ms it makes about 250 checks before giving up.
    while (!QFile::exists(file(QStringLiteral("host-ready")))) {
        if (wait.elapsed() >= timeoutMs) {
            reportTimeOut(timeoutMs, "the Host to write host-ready", std::source_location::current());
            return false;
        }
        QThread::msleep(20);
    }
    return true;
}

bool ProgramFolder::startLens(QProcess &lens, int timeoutMs) const
{
    lens.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Its stderr goes to the test's own stderr, while stdout stays readable through the QProcess.
    lens.start(file(QStringLiteral("LetterLens")), {QStringLiteral("x")});
    return lens.waitForStarted(scaledMs(timeoutMs));
}

} // namespace mt::test
