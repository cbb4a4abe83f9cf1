#pragma once
// Processes, single instance, folders and disk space: the small operating-system layer.
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace mt {

// Creates the folder and missing parents owner-only (0700). True when it exists afterwards.
bool makeOwnerOnlyDir(const QString &path, QString *error = nullptr);

// Bytes available to this user on the volume holding path; -1 when the query fails.
qint64 diskFreeBytes(const QString &path);

// Running processes of this user whose executable is exactly exePath (a " (deleted)"
// suffix of a replaced binary is ignored). Never other users' processes.
QList<qint64> findProcessesByExe(const QString &exePath);
// Ends one of our own processes: SIGTERM, then SIGKILL after graceMs. True when gone.
bool endProcess(qint64 pid, int graceMs = 2000);
// Executable path of a process ("" when it cannot be read).
QString processExePath(qint64 pid);

// Keeps the C library's allocator from holding on to freed memory (each setting unless
// its MALLOC_* variable is set): two arenas a core (at least eight) instead of eight a
// core, and blocks of 1 MB and more always mapped and unmapped. Worker threads filling
// arenas of their own, and large row arrays kept in them once freed, made a 100,000-mail
// list load peak near twice its live size; with only two arenas the ten shard jobs and the
// main thread queued on the arena locks, tripling the load's CPU time, and with one arena
// a core they still waited on each other's (a 200,000-mail list a tenth to a fifth slower,
// for about a sixth less peak memory). A fixed mmap threshold also fixes the trim threshold
// at 128 KB, so a loop that frees and takes a few hundred KB again (a result block, a line
// buffer) gave its pages back and faulted them in anew each time: rebuilding the address
// list of 10,000 sent mails took 15,000 page faults instead of 4,800, half again its time;
// freed memory up to 4 MB stays at the top of the heap. Call first thing in main, before
// any thread starts.
void tuneMalloc();

// One instance per lock file: an exclusive flock held while the object lives. A lock file
// is opened without following links and taken only as a plain file with no other name; the
// holder's pid goes into it. Nothing else is ever created, cut or written.
class SingleInstance
{
public:
    explicit SingleInstance(const QString &lockFilePath);
    ~SingleInstance();
    SingleInstance(const SingleInstance &) = delete;
    SingleInstance &operator=(const SingleInstance &) = delete;
    bool tryLock();
    bool isLocked() const { return m_fd >= 0; }
    // After a failed tryLock: true when the file itself was refused (cannot be created or
    // opened, a link, not a plain file), false when another holder has the lock.
    bool refused() const { return m_refused; }
    QString error() const { return m_error; }
    void release();

private:
    QString m_path;
    QString m_error;
    int m_fd = -1;
    bool m_refused = false;
};

// An exclusive (or shared) flock on a lock file for the duration of a scope, across
// processes and threads. Blocks until taken.
class FileLock
{
public:
    explicit FileLock(const QString &lockFilePath, bool exclusive = true);
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;
    bool isLocked() const { return m_fd >= 0; }
    // Why the lock file was refused (the same rules as SingleInstance's), when not locked.
    QString error() const { return m_error; }

private:
    QString m_error;
    int m_fd = -1;
};

// Writes data to path through a temporary file in the same folder (not matching the
// final name's extension) and a rename, so readers never see a half-written file.
// Synced: the data and the rename reach the disk before it returns (a crash keeps it).
// Volatile: still never partial, but may be lost in a crash (notices that are rebuilt anyway).
// Started: like Volatile, with the data's write-back already under way; the caller makes a
// group of such files durable with syncFiles (one journal commit for the group, where a
// sync per file would wait for one commit each).
enum class Durability { Synced, Volatile, Started };
bool writeFileAtomic(const QString &path, const QByteArray &data, QString *error = nullptr,
                     Durability durability = Durability::Synced);
// Waits until the data of every file (fdatasync) and then every folder holding one, and
// the folders given, are on disk (their entries: new names). False with the first failure.
bool syncFiles(const QStringList &files, QString *error = nullptr, const QStringList &folders = {});

} // namespace mt
