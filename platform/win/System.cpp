#include "platform/win/System.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <QRandomGenerator>

#include <algorithm>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

namespace mt {

namespace {

QByteArray enc(const QString &path)
{
    return QFile::encodeName(path);
}

QString errnoText(int err)
{
    return QString::fromLocal8Bit(strerror(err));
}

// A lock file is ours only as a plain file in its own right: a link (dangling or not) would
// make us create, lock and write some other file, and a FIFO or device would block or worse.
// *why says what refused it.
int openLockFile(const QString &path, QString *why)
{
    const QByteArray p = enc(path);
    int fd;
    do {
        fd = ::open(p.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    int err = errno;
    if (fd < 0 && (err == EACCES || err == EROFS || err == EPERM)) {
        // A read-only lock file still carries a shared or exclusive flock.
        do {
            fd = ::open(p.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        // No file at all: why it could not be made is the answer.
        if (fd < 0 && errno != ENOENT)
            err = errno;
    }
    if (fd < 0) {
        if (why)
            *why = err == ELOOP ? QStringLiteral("%1: 是符号链接，不是锁文件").arg(path)
                                : QStringLiteral("%1: %2").arg(path, errnoText(err));
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink > 1) {
        if (why)
            *why = QStringLiteral("%1: 不是普通文件（或有其他硬链接），不是锁文件").arg(path);
        ::close(fd);
        return -1;
    }
    return fd;
}

bool flockRetry(int fd, int op)
{
    int r;
    do {
        r = ::flock(fd, op);
    } while (r < 0 && errno == EINTR);
    return r == 0;
}

// Effective uid of a process, or -1 when it cannot be read.
qint64 processUid(qint64 pid)
{
    struct stat st;
    const QByteArray p = "/proc/" + QByteArray::number(pid);
    if (::stat(p.constData(), &st) != 0)
        return -1;
    return st.st_uid;
}

void sleepMs(int ms)
{
    struct timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
}

// True when the pid no longer names a live process (gone, or a zombie waiting to be reaped).
bool processGone(qint64 pid)
{
    if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
        return true;
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return true;
    const QByteArray s = f.readAll();
    const qsizetype close = s.lastIndexOf(')');
    return close > 0 && close + 2 < s.size() && (s.at(close + 2) == 'Z' || s.at(close + 2) == 'X');
}

} // namespace

bool makeOwnerOnlyDir(const QString &path, QString *error)
{
    if (path.isEmpty()) {
        if (error) *error = QStringLiteral("empty path");
        return false;
    }
    const QString abs = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // Mostly the folder is there already: one stat instead of a mkdir and stat per level.
    struct stat existing;
    if (::stat(enc(abs).constData(), &existing) == 0 && S_ISDIR(existing.st_mode))
        return true;
    const QStringList parts = abs.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString cur;
    for (const QString &part : parts) {
        cur += QLatin1Char('/') + part;
        const QByteArray c = enc(cur);
        if (::mkdir(c.constData(), 0700) == 0) {
            // The umask may have taken bits away; owner-only is what we want, exactly.
            ::chmod(c.constData(), 0700);
            continue;
        }
        const int err = errno;
        struct stat st;
        if (err == EEXIST && ::stat(c.constData(), &st) == 0 && S_ISDIR(st.st_mode))
            continue;
        if (err == EEXIST || ::stat(c.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            if (error) *error = cur + QStringLiteral(": ") + errnoText(err == EEXIST ? ENOTDIR : err);
            return false;
        }
    }
    return QFileInfo(abs).isDir();
}

qint64 diskFreeBytes(const QString &path)
{
    // A path that does not exist has no volume: a folder not created yet may end up on
    // another mount than its parent, so its parent's space would be a guess.
    const QString p = QFileInfo(path.isEmpty() ? QStringLiteral(".") : path).absoluteFilePath();
    struct statvfs sv;
    if (::statvfs(enc(p).constData(), &sv) != 0)
        return -1;
    return qint64(sv.f_bavail) * qint64(sv.f_frsize);
}

void tuneMalloc()
{
    if (!qEnvironmentVariableIsSet("MALLOC_ARENA_MAX"))
        mallopt(M_ARENA_MAX, std::max(8, 2 * QThread::idealThreadCount()));
    if (!qEnvironmentVariableIsSet("MALLOC_MMAP_THRESHOLD_"))
        mallopt(M_MMAP_THRESHOLD, 1 << 20);
    if (!qEnvironmentVariableIsSet("MALLOC_TRIM_THRESHOLD_"))
        mallopt(M_TRIM_THRESHOLD, 4 << 20);
}

QString processExePath(qint64 pid)
{
    if (pid <= 0)
        return {};
    char buf[4096];
    const QByteArray link = "/proc/" + QByteArray::number(pid) + "/exe";
    const ssize_t n = ::readlink(link.constData(), buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    QString exe = QFile::decodeName(QByteArray(buf, int(n)));
    static const QString deleted = QStringLiteral(" (deleted)");
    if (exe.endsWith(deleted))
        exe.chop(deleted.size());
    return exe;
}

QList<qint64> findProcessesByExe(const QString &exePath)
{
    QList<qint64> out;
    if (exePath.isEmpty())
        return out;
    const QFileInfo fi(exePath);
    const QString want = fi.exists() ? fi.canonicalFilePath() : QDir::cleanPath(fi.absoluteFilePath());
    const qint64 me = ::getuid();
    DIR *dir = ::opendir("/proc");
    if (!dir)
        return out;
    while (struct dirent *e = ::readdir(dir)) {
        char *end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || !end || *end)
            continue;
        if (processUid(pid) != me)
            continue;
        if (processExePath(pid) == want)
            out << pid;
    }
    ::closedir(dir);
    std::sort(out.begin(), out.end());
    return out;
}

bool endProcess(qint64 pid, int graceMs)
{
    if (pid <= 1 || pid == ::getpid())
        return false;
    // A pidfd pins the process: the uid check and the signals reach the same process even
    // if the pid is reused meanwhile.
    int pidfd = -1;
#ifdef SYS_pidfd_open
    pidfd = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
#endif
    if (pidfd < 0 && errno == ESRCH)
        return true;
    if (processUid(pid) != qint64(::getuid())) {
        if (pidfd >= 0)
            ::close(pidfd);
        return processGone(pid);
    }
    auto signal = [&](int sig) {
#ifdef SYS_pidfd_send_signal
        if (pidfd >= 0)
            return ::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0) == 0 || errno == ESRCH;
#endif
        return ::kill(pid_t(pid), sig) == 0 || errno == ESRCH;
    };
    auto waitGone = [&](int ms) {
        if (pidfd >= 0) {
            struct pollfd p{pidfd, POLLIN, 0};
            int r;
            do {
                r = ::poll(&p, 1, ms);
            } while (r < 0 && errno == EINTR);
            if (r > 0)
                return true;
        }
        for (int waited = 0; ; waited += 20) {
            if (processGone(pid))
                return true;
            if (waited >= ms)
                return false;
            sleepMs(20);
        }
    };
    bool gone = false;
    if (signal(SIGTERM))
        gone = waitGone(qMax(0, graceMs));
    if (!gone && signal(SIGKILL))
        gone = waitGone(2000);
    if (pidfd >= 0)
        ::close(pidfd);
    return gone;
}

// ---------------------------------------------------------------------------

SingleInstance::SingleInstance(const QString &lockFilePath) : m_path(lockFilePath) {}

SingleInstance::~SingleInstance()
{
    release();
}

bool SingleInstance::tryLock()
{
    if (m_fd >= 0)
        return true;
    m_error.clear();
    m_refused = false;
    const int fd = openLockFile(m_path, &m_error);
    if (fd < 0) {
        m_refused = true;
        return false;
    }
    if (!flockRetry(fd, LOCK_EX | LOCK_NB)) {
        ::close(fd);
        return false;
    }
    // The holder's pid, for people looking at the file; the lock itself is what counts.
    // Only this file, checked above to be a plain one of its own, is ever written.
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    const ssize_t written = ::pwrite(fd, pid.constData(), size_t(pid.size()), 0);
    if (written == ssize_t(pid.size()))
        (void)!::ftruncate(fd, off_t(written));
    m_fd = fd;
    return true;
}

void SingleInstance::release()
{
    if (m_fd < 0)
        return;
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
    m_fd = -1;
}

FileLock::FileLock(const QString &lockFilePath, bool exclusive)
{
    const int fd = openLockFile(lockFilePath, &m_error);
    if (fd < 0)
        return;
    if (!flockRetry(fd, exclusive ? LOCK_EX : LOCK_SH)) {
        ::close(fd);
        return;
    }
    m_fd = fd;
}

FileLock::~FileLock()
{
    if (m_fd >= 0) {
        ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
    }
}

// ---------------------------------------------------------------------------

bool writeFileAtomic(const QString &path, const QByteArray &data, QString *error, Durability durability)
{
    const bool sync = durability == Durability::Synced;
    const QFileInfo fi(path);
    const QString dir = fi.absolutePath();
    // Readers filter by extension (".json", ".xml", ".ini"...): the temporary name must not
    // look like a finished file, so it ends in ".tmp" (".part" when the final name does).
    const QString suffix = fi.suffix().compare(QLatin1String("tmp"), Qt::CaseInsensitive) == 0
        ? QStringLiteral(".part") : QStringLiteral(".tmp");
    struct stat target;
    const bool haveTarget = ::stat(enc(path).constData(), &target) == 0;

    QString tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        tmp = dir + QStringLiteral("/.mt-")
            + QString::number(QRandomGenerator::global()->generate64(), 16) + suffix;
        fd = ::open(enc(tmp).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST && errno != EINTR)
            break;
    }
    if (fd < 0) {
        if (error) *error = path + QStringLiteral(": ") + errnoText(errno);
        return false;
    }
    auto fail = [&](int err) {
        ::close(fd);
        ::unlink(enc(tmp).constData());
        if (error) *error = path + QStringLiteral(": ") + errnoText(err);
        return false;
    };
    if (haveTarget)
        ::fchmod(fd, target.st_mode & 07777);
    const char *p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t w = ::write(fd, p, size_t(left));
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        p += w;
        left -= w;
    }
    if (sync && ::fsync(fd) != 0)
        return fail(errno);
    if (durability == Durability::Started)
        ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(enc(tmp).constData());
        if (error) *error = path + QStringLiteral(": ") + errnoText(err);
        return false;
    }
    if (::rename(enc(tmp).constData(), enc(path).constData()) != 0) {
        const int err = errno;
        ::unlink(enc(tmp).constData());
        if (error) *error = path + QStringLiteral(": ") + errnoText(err);
        return false;
    }
    const int dfd = sync ? ::open(enc(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

bool syncFiles(const QStringList &files, QString *error, const QStringList &folders)
{
    QStringList dirs = folders;
    auto syncOne = [&](const QString &path, int flags, bool dataOnly) {
        const int fd = ::open(enc(path).constData(), flags | O_CLOEXEC);
        const bool ok = fd >= 0 && (dataOnly ? ::fdatasync(fd) : ::fsync(fd)) == 0;
        const int err = errno;
        if (fd >= 0)
            ::close(fd);
        if (!ok && error)
            *error = path + QStringLiteral(": ") + errnoText(err);
        return ok;
    };
    for (const QString &path : files) {
        if (!syncOne(path, O_RDONLY, true))
            return false;
        const QString dir = QFileInfo(path).absolutePath();
        if (!dirs.contains(dir))
            dirs << dir;
    }
    for (const QString &dir : dirs)
        if (!syncOne(dir, O_RDONLY | O_DIRECTORY, false))
            return false;
    return true;
}

} // namespace mt
