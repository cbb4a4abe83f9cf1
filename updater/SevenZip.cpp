/*
 * Installs an update package into a folder by means of the external 7zz tool. stage lists the
 * archive and rejects it if it is empty or has unnamed, absolute, parent-relative or link entries.
 * It then extracts into a new hidden staging folder inside the target, checks what landed on disk
 * and syncs each file. commit renames each staged file over its target, keeping a hard link to any
 * old file under "old" so that rollback can put it back. install calls stage, commit and discard
 * in that order, and m_live lists this object's live staging folders so that a later stage removes
 * only leftovers.
 */
#include "updater/SevenZip.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace upkeep {

namespace {

// Gives the path in the file system's byte encoding, for the POSIX calls below.
QByteArray enc(const QString &p) { return QFile::encodeName(p); }

// Fsyncs a file, or a directory when dir is set, so that data or renames in it are durable. It
// returns false if the path cannot be opened or the sync fails.
bool syncPath(const QString &path, bool dir)
{
    const int fd = ::open(enc(path).constData(), (dir ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// The unix part of 7-Zip's attribute text ("A lrwxrwxrwx" -> "lrwxrwxrwx").
QString unixMode(const QString &attributes)
{
    const int blank = attributes.indexOf(QLatin1Char(' '));
    return blank < 0 ? QString() : attributes.mid(blank + 1).trimmed();
}

} // namespace

bool ArchiveEntry::isLink() const { return unixMode(attributes).startsWith(QLatin1Char('l')); }

// When a unix mode is present its first letter decides. Otherwise the attribute letters before the
// first blank are searched for D, so "D" alone counts as a folder and "A" does not.
bool ArchiveEntry::isDir() const
{
    const QString mode = unixMode(attributes);
    if (!mode.isEmpty())
        return mode.startsWith(QLatin1Char('d'));
    return attributes.section(QLatin1Char(' '), 0, 0).contains(QLatin1Char('D'));
}

// With -slt each entry's fields come as "Key = value" lines. A Path line starts a new entry, and
// the lines after it apply to the last entry.
QList<ArchiveEntry> ParseListing(const QByteArray &text)
{
    QList<ArchiveEntry> out;
    for (const QByteArray &raw : text.split('\n')) {
        const QString line = QString::fromUtf8(raw).remove(QLatin1Char('\r'));
        if (line.startsWith(QLatin1String("Path = "))) {
            out.append({line.mid(7), {}});
        } else if (!out.isEmpty() && line.startsWith(QLatin1String("Attributes = "))) {
            out.last().attributes = line.mid(13);
        } else if (!out.isEmpty() && (line.startsWith(QLatin1String("Symbolic Link = ")) || line.startsWith(QLatin1String("Hard Link = ")))
                   && !line.section(QLatin1String(" = "), 1).isEmpty()) {
            // Any link line with a non-empty target gives the entry a unix mode that starts with
            // l, so isLink reports it whatever its attributes said.
            out.last().attributes = QStringLiteral("A l");
        }
    }
    return out;
}

// Returns an empty string when every entry passes, otherwise the reason for the first entry that
// fails. Backslashes count as separators, so "a\..\b" is caught as a parent path.
QString CheckEntries(const QList<ArchiveEntry> &entries)
{
    if (entries.isEmpty())
        return QStringLiteral("升级包是空的");
    for (const ArchiveEntry &e : entries) {
        QString p = e.path;
        p.replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (p.isEmpty())
            return QStringLiteral("升级包含有无名条目");
        // A colon as the second character catches drive paths such as "C:x" as well as "C:/x".
        if (p.startsWith(QLatin1Char('/')) || (p.size() >= 2 && p[1] == QLatin1Char(':')))
            return QStringLiteral("升级包含有绝对路径: ") + e.path;
        if (p.split(QLatin1Char('/')).contains(QStringLiteral("..")))
            return QStringLiteral("升级包含有上级目录路径: ") + e.path;
        if (e.isLink())
            return QStringLiteral("升级包含有链接: ") + e.path;
    }
    return {};
}

QString SevenZip::Staged::unpacked(const QString &rel) const
{
    return QDir(QDir(staging).filePath(QStringLiteral("new"))).filePath(rel);
}

// A 7zz next to the program is preferred over one on PATH. If neither exists the result is empty,
// and stage reports that.
QString SevenZip::findTool(const QString &programDir)
{
    const QString beside = QDir(programDir).filePath(QStringLiteral("7zz"));
    if (QFileInfo(beside).isExecutable())
        return beside;
    return QStandardPaths::findExecutable(QStringLiteral("7zz"));
}

bool SevenZip::run(const QStringList &args, const QByteArray &key, QByteArray *out, QString *error,
                   const std::function<void(int)> &progress)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The C.UTF-8 locale keeps the listing's paths in UTF-8, which is how ParseListing decodes
    // them.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    p.setProcessEnvironment(env);
    p.setProgram(m_tool);
    p.setArguments(args);
    p.start();
    if (!p.waitForStarted(10000)) {
        *error = QStringLiteral("无法启动7zz: ") + p.errorString();
        return false;
    }
    // Asked for only when the package is encrypted; an unread line does no harm.
    p.write(key + '\n');
    p.closeWriteChannel();
    QByteArray stdoutText;
    // With -bsp1 the percentages go to stdout. Only the last one in each chunk is reported, capped
    // at 100, so a chunk "12% 40%" gives 40.
    static const QRegularExpression percent(QStringLiteral("(\\d{1,3})%"));
    while (p.state() != QProcess::NotRunning) {
        // The abort is checked on each pass, and the pass waits at most 100 ms for output, so a
        // kill follows an abort quickly.
        if (m_abort) {
            p.kill();
            p.waitForFinished(5000);
            *error = QStringLiteral("已取消");
            return false;
        }
        p.waitForReadyRead(100);
        const QByteArray chunk = p.readAllStandardOutput();
        stdoutText += chunk;
        if (progress && !chunk.isEmpty()) {
            auto it = percent.globalMatch(QString::fromLatin1(chunk));
            int last = -1;
            while (it.hasNext())
                last = it.next().captured(1).toInt();
            if (last >= 0)
                progress(qMin(last, 100));
        }
    }
    stdoutText += p.readAllStandardOutput();
    const QByteArray err = p.readAllStandardError();
    if (out)
        *out = stdoutText;
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        // 7zz's own words, e.g. "Wrong password?"; it never repeats the password.
        QString why;
        // The first line that matches a known failure phrase is used, with stderr searched before
        // stdout. If none matches, only the exit code is given.
        for (const QByteArray &line : (err + '\n' + stdoutText).split('\n')) {
            const QString l = QString::fromUtf8(line).trimmed();
            if (l.startsWith(QLatin1String("ERROR")) || l.contains(QLatin1String("Wrong password"))
                || l.startsWith(QLatin1String("Can not open")) || l.contains(QLatin1String("Unexpected end"))) {
                why = l;
                break;
            }
        }
        *error = QStringLiteral("7zz退出码 %1%2").arg(p.exitCode()).arg(why.isEmpty() ? QString() : QStringLiteral(": ") + why);
        return false;
    }
    return true;
}

bool SevenZip::stage(const QString &package, const QByteArray &key, const QString &targetDir, Staged *staged, QString *error,
                     const std::function<void(int)> &progress)
{
    if (m_tool.isEmpty()) {
        *error = QStringLiteral("找不到7zz");
        return false;
    }
    if (!QFileInfo(package).isFile()) {
        *error = QStringLiteral("升级包不存在: ") + package;
        return false;
    }
    QByteArray listing;
    // The package is listed before anything is extracted, so a bad entry is refused before a file
    // is written. The "--" stops a package name that starts with "-" from being read as a switch.
    if (!run({QStringLiteral("l"), QStringLiteral("-t7z"), QStringLiteral("-slt"), QStringLiteral("-ba"), QStringLiteral("--"), package},
             key, &listing, error, {}))
        return false;
    const QList<ArchiveEntry> entries = ParseListing(listing);
    if (const QString why = CheckEntries(entries); !why.isEmpty()) {
        *error = why;
        return false;
    }

    if (!QDir().mkpath(targetDir)) {
        *error = QStringLiteral("无法创建目录: ") + targetDir;
        return false;
    }
    // Left over from an earlier run that ended mid-way (not those of this run's packages).
    for (const QFileInfo &old : QDir(targetDir).entryInfoList({QStringLiteral(".upkeep-staging-*")}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot))
        if (!m_live.contains(old.absoluteFilePath()))
            QDir(old.absoluteFilePath()).removeRecursively();
    // mkdtemp replaces the XXXXXX and creates the folder in one step, so two runs never share a
    // staging folder. The folder sits inside the target, so later renames stay within one folder
    // tree.
    QByteArray templ = enc(QDir(targetDir).filePath(QStringLiteral(".upkeep-staging-XXXXXX")));
    if (!::mkdtemp(templ.data())) {
        *error = QStringLiteral("无法创建临时目录: ") + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    Staged s;
    s.staging = QFileInfo(QFile::decodeName(templ)).absoluteFilePath();
    s.targetDir = targetDir;
    m_live << s.staging;
    // Until it is handed over, a failure removes it.
    struct Cleanup
    {
        SevenZip *zip;
        Staged *s;
        ~Cleanup()
        {
            if (s)
                zip->discard(*s);
        }
    } cleanup{this, &s};
    const QString files = QDir(s.staging).filePath(QStringLiteral("new"));

    if (!run({QStringLiteral("x"), QStringLiteral("-t7z"), QStringLiteral("-y"), QStringLiteral("-bsp1"), QStringLiteral("-o") + files,
              QStringLiteral("--"), package},
             key, nullptr, error, progress))
        return false;

    // What landed: only plain files and folders, each checked again on disk.
    QDirIterator it(files, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st;
        // lstat does not follow links, so a symlink or special file that the listing did not show
        // still fails here.
        if (::lstat(enc(path).constData(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
            *error = QStringLiteral("升级包含有非普通文件: ") + QDir(files).relativeFilePath(path);
            return false;
        }
        // Each item is stored as a path relative to the unpacked tree, together with whether it is
        // a folder; commit and rollback walk this list.
        s.items.append({QDir(files).relativeFilePath(path), S_ISDIR(st.st_mode)});
    }
    // A file must not land where a folder stands, nor a folder where a file does.
    for (const auto &[rel, dir] : s.items) {
        const QFileInfo target(QDir(targetDir).filePath(rel));
        // A file cannot replace a folder, or a folder a file, so such a clash stops the update
        // before anything in the target is changed.
        if (target.exists() && target.isDir() != dir) {
            *error = QStringLiteral("目标类型不符: ") + target.filePath();
            return false;
        }
        // Each unpacked file is synced before commit renames it into place.
        if (!dir && !syncPath(QDir(files).filePath(rel), false)) {
            *error = QStringLiteral("无法写入: ") + rel;
            return false;
        }
    }
    *staged = s;
    cleanup.s = nullptr;
    return true;
}

bool SevenZip::commit(Staged &s, QString *error)
{
    // "new" holds the unpacked files and "old" receives hard links to the files they replace.
    const QDir files(QDir(s.staging).filePath(QStringLiteral("new")));
    const QDir kept(QDir(s.staging).filePath(QStringLiteral("old")));
    // The target folder is always synced, and each parent folder of a replaced file is added to
    // the list once.
    QStringList touchedDirs{s.targetDir};
    for (const auto &[rel, dir] : s.items) {
        const QString target = QDir(s.targetDir).filePath(rel);
        // Folders are only created, never replaced, so rollback leaves them as they are.
        if (dir) {
            if (!QDir().mkpath(target)) {
                *error = QStringLiteral("无法创建目录: ") + target;
                rollback(s);
                return false;
            }
            continue;
        }
        QDir().mkpath(QFileInfo(target).absolutePath());
        // The old file stays reachable (a second name in the staging folder) until the
        // whole update is in place.
        if (QFileInfo(target).isFile()) {
            QDir().mkpath(QFileInfo(kept.filePath(rel)).absolutePath());
            // The hard link keeps the old contents reachable after rename replaces the target
            // name. This works because the staging folder lies inside the target folder.
            if (::link(enc(target).constData(), enc(kept.filePath(rel)).constData()) != 0) {
                *error = QStringLiteral("无法保留 %1: %2").arg(target, QString::fromLocal8Bit(std::strerror(errno)));
                rollback(s);
                return false;
            }
        }
        // rename swaps the target in one step. On failure, the files already moved are put back by
        // rollback.
        if (::rename(enc(files.filePath(rel)).constData(), enc(target).constData()) != 0) {
            *error = QStringLiteral("无法替换 %1: %2").arg(target, QString::fromLocal8Bit(std::strerror(errno)));
            rollback(s);
            return false;
        }
        const QString parent = QFileInfo(target).absolutePath();
        if (!touchedDirs.contains(parent))
            touchedDirs << parent;
    }
    // Syncing the parent folders makes the renames durable.
    for (const QString &d : touchedDirs)
        syncPath(d, true);
    return true;
}

// Undoes commit for the files whose staged copy is gone, meaning those already renamed. A kept old
// file is renamed back; a file that had no old version is removed.
void SevenZip::rollback(Staged &s)
{
    const QDir files(QDir(s.staging).filePath(QStringLiteral("new")));
    const QDir kept(QDir(s.staging).filePath(QStringLiteral("old")));
    for (const auto &[rel, dir] : s.items) {
        if (dir || QFileInfo::exists(files.filePath(rel)))
            continue;  // not renamed yet
        const QString target = QDir(s.targetDir).filePath(rel);
        if (QFileInfo::exists(kept.filePath(rel)))
            ::rename(enc(kept.filePath(rel)).constData(), enc(target).constData());
        else
            QFile::remove(target);  // it was not there before
    }
    // Syncs only the top target folder; renames back into subfolders are not synced separately.
    syncPath(s.targetDir, true);
}

// Removes the staging folder, with its new and old trees, and drops it from m_live. Because the
// path is cleared, a second call does nothing.
void SevenZip::discard(Staged &s)
{
    if (s.staging.isEmpty())
        return;
    QDir(s.staging).removeRecursively();
    m_live.removeAll(s.staging);
    s.staging.clear();
}

bool SevenZip::install(const QString &package, const QByteArray &key, const QString &targetDir, QString *error,
                       const std::function<void(int)> &progress)
{
    Staged s;
    if (!stage(package, key, targetDir, &s, error, progress))
        return false;
    const bool ok = commit(s, error);
    // After commit, whether it succeeded or not, the staging folder and the old copies in it are
    // removed.
    discard(s);
    return ok;
}

} // namespace upkeep
