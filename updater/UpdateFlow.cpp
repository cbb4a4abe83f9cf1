/*
 * Updates the program folder from a server list. It fetches the update list, finds the files whose
 * MD5 differs, downloads their 7z packages into Update/, and extracts each one into staging beside
 * its target. Only then does it close the client and rename every staged file into place. run()
 * repeats runOnce() after a half-second pause, and counters kept across runs allow one retry after
 * a failed download or extraction and one after an exception. quit() comes from the window's
 * thread: it sets m_quit and aborts a transfer or 7zz under way, and the flow checks m_quit
 * between steps. A client closed for an update that does not complete is started again. On
 * success, UpdateFB() moves the new local.db in and starts the client.
 */
#include "updater/UpdateFlow.h"

#include "Public/core/uQvunit.h"
#include "platform/win/System.h"
#include "updater/Fetcher.h"
#include "updater/SevenZip.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QThread>
#include <QUrl>

#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace upkeep {

namespace {

QUrl joinUrl(const QString &base, const QString &path, const QString &query = {})
{
    QUrl u(base.endsWith(QLatin1Char('/')) ? base.chopped(1) : base);
    u.setPath(u.path() + path);
    if (!query.isNull())
        u.setQuery(query);
    return u;
}

// Fsync on the directory makes a rename inside it durable. A directory that cannot be opened is
// skipped silently.
void syncDir(const QString &dir)
{
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

UpdateFlow::UpdateFlow(const UpkeepConfig &config, const QString &verXml, const QByteArray &key, const QString &keyError,
                       const QString &ownFileName)
    : m_config(config), m_verXml(verXml), m_key(key), m_keyError(keyError), m_ownFileName(ownFileName),
      m_updateDir(config.programDir + QStringLiteral("Update/"))
{
    // With no leading slash, "v.xml" would join as "/updatev.xml". Prepending one gives
    // ".../update/v.xml".
    if (m_verXml.isEmpty())
        m_verXml = QStringLiteral("/updatelist.xml");
    if (!m_verXml.startsWith(QLatin1Char('/')))
        m_verXml.prepend(QLatin1Char('/'));
    m_fetcher = std::make_unique<Fetcher>(config.caFile);
    m_zip = std::make_unique<SevenZip>(SevenZip::findTool(config.programDir));
}

UpdateFlow::~UpdateFlow() = default;

void UpdateFlow::quit()
{
    m_quit = true;
    m_fetcher->abort();
    m_zip->abort();
}

void UpdateFlow::AddLog(const QString &text)
{
    wLog(text);
    emit logLine(text);
}

// Polls every 20 ms, so a quit ends the pause within about that long.
void UpdateFlow::sleepMs(int ms)
{
    QElapsedTimer t;
    t.start();
    while (!m_quit && t.elapsed() < ms)
        QThread::msleep(20);
}

// runOnce() increments m_erroCount at its start, including runs that end in an exception. Example:
// a first run that fails a download counts 1 and is retried; the second counts 2 and ends Failed.
// An exception followed by a failed download also reaches 2. A second Unexpected result ends with
// a box.
UpdateFlow::Outcome UpdateFlow::run()
{
    for (;;) {
        // The flow's timer: half a second before each run, also the retry.
        sleepMs(500);
        if (m_quit)
            return Quit;
        const RunResult r = runOnce();
        emit progress(0, 100);
        switch (r) {
        case RunResult::Done:
            // The files are in place, but a failed local.db move or client start still reports
            // Failed.
            return m_fbFailed ? Failed : Updated;
        case RunResult::Refused:
            return Refused;
        case RunResult::Quit:
            return Quit;
        case RunResult::Error:
            if (m_erroCount >= 2) {
                AddLog(QStringLiteral("更新失败 请关闭后请重新打开，重新更新！"));
                return Failed;
            }
            AddLog(QStringLiteral("升级失败重新  自动尝试升级"));
            continue;
        case RunResult::Unexpected:
            if (m_quit)
                return Quit;
            if (m_TryUpdateSum) {
                emit showBox(int(QMessageBox::Critical), QStringLiteral("错误"), QStringLiteral("升级失败请重新运行升级程序重试！"));
                return Failed;
            }
            m_TryUpdateSum = true;
            continue;
        }
    }
}

// Counts as success when a body arrived or no error was reported, so an empty body without an
// error is accepted. The download base is chosen to match the base the list came from. Returns
// false only after a quit, and throws when every source failed or no HTTP base is configured.
bool UpdateFlow::fetchList(QByteArray *packet)
{
    QString error;
    const QUrl https = joinUrl(m_config.updateUrl, QStringLiteral("/update") + m_verXml);
    *packet = m_fetcher->get(https, &error);
    if (!packet->isEmpty() || error.isEmpty()) {
        m_httpstring = m_config.downloadUrl;
        return true;
    }
    if (m_quit)
        return false;
    // Plain HTTP only where the configuration names such a base itself.
    if (m_config.httpUpdateUrl.isEmpty())
        throw std::runtime_error(QStringLiteral("无法连接升级服务器: %1").arg(error).toStdString());
    QString second;
    *packet = m_fetcher->get(joinUrl(m_config.httpUpdateUrl, QStringLiteral("/update") + m_verXml), &second);
    if (packet->isEmpty() && !second.isEmpty())
        throw std::runtime_error(QStringLiteral("无法连接升级服务器: %1; %2").arg(error, second).toStdString());
    m_httpstring = m_config.httpDownloadUrl.isEmpty() ? m_config.downloadUrl : m_config.httpDownloadUrl;
    return true;
}

UpdateFlow::RunResult UpdateFlow::runOnce()
{
    // Every run is counted before any step can throw, so run() sees exceptions too.
    ++m_erroCount;
    m_DownIndex = 0;
    QString errorText;
    try {
        // 1
        if (!QDir().mkpath(m_updateDir))
            throw std::runtime_error(QStringLiteral("无法创建目录 %1").arg(m_updateDir).toStdString());
        AddLog(QStringLiteral("正在准备升级链接升级服务器....."));
        // 2
        QByteArray packet;
        if (!fetchList(&packet) || m_quit)
            return RunResult::Quit;
        // An exception from any step reaches the catch at the end: it is logged, the client is
        // restarted if it was closed, and Unexpected is returned.
        std::vector<UpdateRow> rows = ReadUpdateList(packet);
        CheckRows(rows, m_config.programDir);
        AddLog(QStringLiteral("升级服务器链接成功....."));
        // 3
        for (const UpdateRow &r : rows) {
            if (m_quit)
                return RunResult::Quit;
            // Folder rows are created before any file is checked or staged into them.
            if (r.FType.compare(QLatin1String("Folder"), Qt::CaseInsensitive) == 0 && !QFileInfo(r.localPath).isDir()
                && !QDir().mkpath(r.localPath))
                throw std::runtime_error(QStringLiteral("无法创建目录 %1").arg(r.localPath).toStdString());
        }
        // 4
        AddLog(QStringLiteral("正在核对本地文件....."));
        std::vector<UpdateRow *> files;
        for (UpdateRow &r : rows) {
            if (m_quit)
                return RunResult::Quit;
            if (r.FType.compare(QLatin1String("File"), Qt::CaseInsensitive) != 0)
                continue;
            const bool exists = QFileInfo::exists(r.localPath);
            // The installed file's MD5, the row's own values and the MD5 of a package already
            // cached in Update/ (named after FileMD5) together decide the mode. An empty mode
            // means the row needs nothing.
            QString localMd5 = FileMd5(r.localPath);
            // The updater's own new file waits in Update/ (it cannot replace itself): once
            // it is there, that row is done.
            if (r.FileName.compare(m_ownFileName, Qt::CaseInsensitive) == 0
                && FileMd5(m_updateDir + m_ownFileName).compare(r.FileMD5, Qt::CaseInsensitive) == 0)
                localMd5 = r.FileMD5;
            const QString packageMd5 = FileMd5(m_updateDir + r.FileMD5 + QStringLiteral(".7z"));
            const QString mode = PlanRow(r, exists, localMd5, packageMd5);
            if (mode.isEmpty())
                continue;
            AddLog(QStringLiteral("发现文件: ") + r.localPath + QStringLiteral(" 需要升级"));
            r.upMode = mode;
            files.push_back(&r);
        }
        // 5
        int count = 0;
        for (const UpdateRow *r : files)
            count += r->upMode == QLatin1String("1");
        AddLog(QStringLiteral("共发现[%1]个文件需要更新").arg(count));
        if (count == 0)
            AddLog(QStringLiteral("更新文件上次已下载....."));
        for (UpdateRow *r : files) {
            if (r->upMode != QLatin1String("1"))
                continue;
            if (m_quit)
                return RunResult::Quit;
            ++m_DownIndex;
            const QString nth = QStringLiteral(" 第[%1/%2]个文件").arg(m_DownIndex).arg(count);
            AddLog(QStringLiteral("正在下载: ") + r->FileName + nth);
            const QString package = m_updateDir + r->FileMD5 + QStringLiteral(".7z");
            const QString part = package + QStringLiteral(".part");
            const QUrl url = joinUrl(m_httpstring, QLatin1Char('/') + r->FileMD5 + QStringLiteral(".7z"), QStringLiteral("attname="));
            QString md5, why;
            bool ok = false;
            // Up to three attempts write into the .part file, with byte progress forwarded to the
            // bar.
            for (int attempt = 0; attempt < 3 && !ok && !m_quit; ++attempt)
                ok = m_fetcher->download(url, part, &md5, &why, [this](qint64 got, qint64 total) { emit progress(got, total); });
            if (m_quit)
                return RunResult::Quit;
            // Only a package that is whole and right takes its name: an earlier good one
            // is never replaced by a broken one.
            if (ok && md5.compare(r->MD5FileMD5, Qt::CaseInsensitive) == 0) {
                // Only the package's MD5 (MD5FileMD5) is checked here. The file inside is compared
                // with FileMD5 after extraction.
                QFile::remove(package);
                if (::rename(QFile::encodeName(part).constData(), QFile::encodeName(package).constData()) != 0)
                    ok = false;
            } else {
                ok = false;
            }
            // After a successful rename the .part file is already gone. On failure it is removed,
            // so a broken download never stays behind.
            QFile::remove(part);
            if (!ok) {
                AddLog(QStringLiteral("下载文件失败:") + package + QStringLiteral("  第[%1/%2]个文件").arg(m_DownIndex).arg(count));
                errorText = QStringLiteral("error");
            } else {
                AddLog(QStringLiteral("成功下载: ") + r->FileName + nth);
            }
            // The mode is set to "2" even after a failure, but errorText ends this run at step 6
            // before any extraction.
            r->upMode = QStringLiteral("2");
        }
        emit progress(0, 100);
        // 6
        if (!errorText.isEmpty()) {
            AddLog(QStringLiteral("有文件下载失败，请关闭后重新打开，重新更新！"));
            // The box appears only on the second failing run, when run() will give up instead of
            // retrying.
            if (m_erroCount >= 2)
                emit showBox(int(QMessageBox::Critical), QStringLiteral("错误"), QStringLiteral("有文件下载失败，请关闭后请重新打开，重新更新！"));
            return RunResult::Error;
        }
        // 7 and 8: every package is checked and extracted beside its target while the client
        // still runs; the client is closed only when all of them are ready, and the files are
        // renamed into place only then. A bad package leaves every file old.
        AddLog(QStringLiteral("正在准备更新本地文件....."));
        std::vector<SevenZip::Staged> staged;
        // The guard removes every staging folder on any way out: return, break or exception. After
        // a commit, discard() also removes the old files it kept.
        struct Discard
        {
            SevenZip *zip;
            std::vector<SevenZip::Staged> *staged;
            ~Discard()
            {
                for (SevenZip::Staged &s : *staged)
                    zip->discard(s);
            }
        } discard{m_zip.get(), &staged};
        for (const UpdateRow *r : files) {
            if (m_quit)
                return RunResult::Quit;
            const QString package = m_updateDir + r->FileMD5 + QStringLiteral(".7z");
            if (!QFileInfo(package).isFile()) {
                errorText = QStringLiteral("更新文件不存在:") + package;
                AddLog(errorText);
                emit showBox(int(QMessageBox::Warning), QStringLiteral("错误"), errorText);
                break;
            }
            // Packages are extracted beside the row's file so each rename stays inside one folder.
            QString target = QFileInfo(r->localPath).absolutePath() + QLatin1Char('/');
            AddLog(QStringLiteral("正在升级: ") + target + r->FileName);
            // The updater cannot replace its own running file, and local.db is moved only by
            // UpdateFB() after every commit has succeeded, so both wait in Update/.
            if (r->FileName.compare(m_ownFileName, Qt::CaseInsensitive) == 0
                || r->FileName.compare(QLatin1String("local.db"), Qt::CaseInsensitive) == 0)
                target = m_updateDir;
            SevenZip::Staged one;
            // The specific reason from rarToFile() is kept only in the log. errorText is replaced
            // by a generic message that names the file.
            if (!rarToFile(package, target, *r, &one, &errorText)) {
                errorText = QStringLiteral("本地文件更新失败：") + r->localPath;
                AddLog(errorText);
                emit showBox(int(QMessageBox::Warning), QStringLiteral("错误"), errorText);
                break;
            }
            staged.push_back(one);
        }
        // A quit during staging leaves every target file untouched, and the guard discards what
        // was staged.
        if (m_quit)
            return RunResult::Quit;
        if (!errorText.isEmpty()) {
            AddLog(QStringLiteral("升级包未能全部解压，本地文件均未改动"));
            return RunResult::Error;
        }
        // The client is closed only when something is staged. If closeHost() throws, the catch
        // restarts whatever it already ended.
        if (!staged.empty()) {
            if (!closeHost()) {
                AddLog(QStringLiteral("您取消了更新，下次打开时可重新更新！"));
                return RunResult::Refused;
            }
            // The client was closed while the question was answered, so it is started again before
            // quitting.
            if (m_quit) {
                restartHost();
                return RunResult::Quit;
            }
            waitForDecoder();
        }
        // A failed commit restores its own files first. Example: with three staged and the third
        // failing, the second and then the first are rolled back.
        for (size_t i = 0; i < staged.size(); ++i) {
            QString why;
            if (!m_zip->commit(staged[i], &why)) {
                // Those already in place go back too, last first: where two packages wrote
                // one file, the later one kept what the earlier one put there.
                for (size_t j = i; j-- > 0;)
                    m_zip->rollback(staged[j]);
                errorText = QStringLiteral("本地文件更新失败：") + staged[i].targetDir + QStringLiteral(" (") + why + QLatin1Char(')');
                AddLog(errorText);
                emit showBox(int(QMessageBox::Warning), QStringLiteral("错误"), errorText);
                break;
            }
        }
        // 9
        emit progress(0, 100);
        // A quit after the renames skips UpdateFB(), so the client is only restarted.
        if (m_quit) {
            restartHost();
            return RunResult::Quit;
        }
        if (!errorText.isEmpty()) {
            restartHost();
            return RunResult::Error;
        }
        UpdateFB();
        return RunResult::Done;
    } catch (const std::exception &e) {
        // 10
        AddLog(QStringLiteral("Update Main -- ") + QString::fromUtf8(e.what()));
        restartHost();
        return m_quit ? RunResult::Quit : RunResult::Unexpected;
    }
}

// Returns false with the reason in *errorText and in the log. An empty key fails at once with the
// reason read alongside it.
bool UpdateFlow::rarToFile(const QString &package, const QString &targetDir, const UpdateRow &row, SevenZip::Staged *staged,
                           QString *errorText)
{
    try {
        if (m_key.isEmpty())
            throw std::runtime_error(m_keyError.toStdString());
        QString why;
        if (!m_zip->stage(package, m_key, targetDir, staged, &why, [this](int percent) { emit progress(percent, 100); }))
            throw std::runtime_error(why.toStdString());
        // The package's MD5 says it came whole, not that it holds the file the list names:
        // any other file would be installed, then fetched again on every run.
        if (FileMd5(staged->unpacked(row.FileName)).compare(row.FileMD5, Qt::CaseInsensitive) != 0) {
            // This staging is not yet in the caller's list, so its guard would not remove it.
            m_zip->discard(*staged);
            throw std::runtime_error(QStringLiteral("升级包内文件与列表MD5不符: %1").arg(row.FileName).toStdString());
        }
        return true;
    } catch (const std::exception &e) {
        *errorText = QString::fromUtf8(e.what());
        wLog(QStringLiteral("TFUpdate.rarToFile ") + *errorText);
        return false;
    }
}

// Returns true without asking when no client runs. False means the user declined, and an exception
// means a client could not be ended.
bool UpdateFlow::closeHost()
{
    const QString host = m_config.programDir + m_config.hostName;
    const QList<qint64> pids = mt::findProcessesByExe(host);
    if (pids.isEmpty())
        return true;
    bool yes = false;
    emit askCloseHost(&yes);
    if (!yes)
        return false;
    // Set before any client is ended, so a throw part-way still leads restartHost() to start the
    // client again.
    m_hostClosed = true;
    // KillInDir: every one of this folder; each is given time to save before it is ended.
    for (qint64 pid : mt::findProcessesByExe(host))
        if (!mt::endProcess(pid, 10000))
            throw std::runtime_error(QStringLiteral("无法关闭主程序 (%1)").arg(pid).toStdString());
    return true;
}

// The flag is cleared first, so the client is started at most once per close. A client already
// running again is left alone, and a failed start is only logged.
void UpdateFlow::restartHost()
{
    // The client closed for an update that did not happen runs again, as the user left it.
    if (!m_hostClosed)
        return;
    m_hostClosed = false;
    const QString host = m_config.programDir + m_config.hostName;
    if (mt::findProcessesByExe(host).isEmpty() && !QProcess::startDetached(host, {}, m_config.programDir))
        AddLog(QStringLiteral("无法启动 %1").arg(host));
}

// Waits up to ten seconds, in 50 ms steps, or until a quit. Whatever is still running after that
// gets three seconds each to end.
void UpdateFlow::waitForDecoder()
{
    // The decoder ends by itself within half a second of its host; its files are replaced
    // only once it is gone.
    const QString decoder = m_config.programDir + m_config.decoderName;
    QElapsedTimer t;
    t.start();
    while (!mt::findProcessesByExe(decoder).isEmpty() && t.elapsed() < 10000 && !m_quit)
        QThread::msleep(50);
    for (qint64 pid : mt::findProcessesByExe(decoder))
        mt::endProcess(pid, 3000);
}

// Returns at once after a quit. Failures only set m_fbFailed, which makes run() report Failed.
void UpdateFlow::UpdateFB()
{
    if (m_quit)
        return;
    try {
        const QString staged = m_updateDir + QStringLiteral("local.db");
        const QString local = m_config.programDir + QStringLiteral("local.db");
        if (QFileInfo(staged).isFile()) {
            // One rename: the old list or the new one is there, never neither.
            if (::rename(QFile::encodeName(staged).constData(), QFile::encodeName(local).constData()) != 0)
                throw std::runtime_error(QStringLiteral("无法替换 %1").arg(local).toStdString());
            // Makes the local.db rename durable before the client is started.
            syncDir(m_config.programDir);
        }
        const QString host = m_config.programDir + m_config.hostName;
        // Cleared before the start so a later restartHost() cannot start a second copy.
        m_hostClosed = false;
        if (mt::findProcessesByExe(host).isEmpty() && !QProcess::startDetached(host, {}, m_config.programDir))
            throw std::runtime_error(QStringLiteral("无法启动 %1").arg(host).toStdString());
        AddLog(QStringLiteral("升级成功"));
    } catch (const std::exception &e) {
        m_fbFailed = true;
        const QString msg = QString::fromUtf8(e.what());
        wLog(QStringLiteral("TFUpdate.UpdateFB --") + msg);
        // The text is sent to the window directly because wLog has already written it with its
        // prefix, and AddLog would log it a second time.
        emit logLine(msg);
        emit logLine(QStringLiteral("升级失败，请重新打开升级程序重新升级"));
    }
}

} // namespace upkeep
