#include "tests/support/TimeScale.h"
#include "platform/win/System.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace mt;

namespace {

// Exit code of a forked child that tries the lock: 0 = got it, 1 = refused.
int lockInChild(const QString &path)
{
    const pid_t pid = fork();
    if (pid == 0) {
        SingleInstance other(path);
        _exit(other.tryLock() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

mode_t modeOf(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

} // namespace

TEST(System, SingleInstanceAcrossProcesses)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("letterlens.lock");
    EXPECT_EQ(lockInChild(path), 0);
    {
        SingleInstance mine(path);
        ASSERT_TRUE(mine.tryLock());
        EXPECT_TRUE(mine.isLocked());
        EXPECT_EQ(lockInChild(path), 1);
        // The same process opening the file again is a second instance too.
        SingleInstance again(path);
        EXPECT_FALSE(again.tryLock());
        mine.release();
        EXPECT_FALSE(mine.isLocked());
        EXPECT_EQ(lockInChild(path), 0);
        ASSERT_TRUE(mine.tryLock());
    }
    EXPECT_EQ(lockInChild(path), 0);
}

TEST(System, FileLockSerialisesThreads)
{
    QTemporaryDir dir;
    const QString lock = dir.filePath("x.lock");
    std::atomic<int> inside{0}, maxInside{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                FileLock l(lock);
                ASSERT_TRUE(l.isLocked());
                const int n = ++inside;
                maxInside = std::max(maxInside.load(), n);
                QThread::usleep(200);
                --inside;
            }
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(maxInside.load(), 1);
    FileLock missing(dir.filePath("no/such/x.lock"));
    EXPECT_FALSE(missing.isLocked());
}

// A lock file is taken only as a plain file of its own: whatever else stands at its name is
// refused, and no other file is created, cut or written.
TEST(System, LockFilesTakeOnlyPlainFilesOfTheirOwn)
{
    QTemporaryDir dir;
    const QString victim = dir.filePath("victim.txt");
    const QByteArray precious = "precious data\n";
    struct Case
    {
        const char *name;
        std::function<void(const QString &lock)> make;
    };
    const std::vector<Case> refused = {
        {"link to a file", [&](const QString &l) { ASSERT_EQ(::symlink(victim.toUtf8().constData(), l.toUtf8().constData()), 0); }},
        {"dangling link",
         [&](const QString &l) { ASSERT_EQ(::symlink(dir.filePath("made-by-lock").toUtf8().constData(), l.toUtf8().constData()), 0); }},
        {"hard link to a file", [&](const QString &l) { ASSERT_EQ(::link(victim.toUtf8().constData(), l.toUtf8().constData()), 0); }},
        {"fifo", [&](const QString &l) { ASSERT_EQ(::mkfifo(l.toUtf8().constData(), 0600), 0); }},
        {"folder", [&](const QString &l) { ASSERT_TRUE(QDir().mkdir(l)); }},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.name);
        QFile::remove(victim);
        QFile v(victim);
        ASSERT_TRUE(v.open(QIODevice::WriteOnly));
        v.write(precious);
        v.close();
        const QString lock = dir.filePath(QStringLiteral("%1.lock").arg(QString::fromLatin1(c.name).replace(' ', '-')));
        c.make(lock);
        {
            SingleInstance single(lock);
            EXPECT_FALSE(single.tryLock());
            EXPECT_TRUE(single.refused());
            EXPECT_TRUE(single.error().contains(lock)) << single.error().toStdString();
        }
        // Taken only once the first is let go: a lock wrongly granted above would make this
        // one wait on it for ever instead of failing.
        {
            FileLock scoped(lock);
            EXPECT_FALSE(scoped.isLocked());
            EXPECT_FALSE(scoped.error().isEmpty());
        }
        QFile again(victim);
        ASSERT_TRUE(again.open(QIODevice::ReadOnly));
        EXPECT_EQ(again.readAll(), precious);
        EXPECT_FALSE(QFileInfo::exists(dir.filePath("made-by-lock")));
    }

    // A plain lock file of its own, left longer by an earlier holder: it holds our pid alone.
    const QString plain = dir.filePath("plain.lock");
    QFile p(plain);
    ASSERT_TRUE(p.open(QIODevice::WriteOnly));
    p.write("1234567890123\n");
    p.close();
    SingleInstance single(plain);
    ASSERT_TRUE(single.tryLock());
    EXPECT_FALSE(single.refused());
    ASSERT_TRUE(p.open(QIODevice::ReadOnly));
    EXPECT_EQ(p.readAll(), QByteArray::number(qint64(::getpid())) + '\n');
    p.close();
    // Held by another: not a refusal of the file.
    EXPECT_EQ(lockInChild(plain), 1);
    SingleInstance second(plain);
    EXPECT_FALSE(second.tryLock());
    EXPECT_FALSE(second.refused());
}

TEST(System, FindAndEndOwnProcess)
{
    QTemporaryDir dir;
    // A private copy, so that no other sleep on the machine matches.
    const QString exe = dir.filePath("mt-sleeper");
    ASSERT_TRUE(QFile::copy("/bin/sleep", exe));
    QProcess proc;
    proc.start(exe, {"30"});
    ASSERT_TRUE(proc.waitForStarted(mt::test::scaledMs(30000)));
    const qint64 pid = proc.processId();

    EXPECT_EQ(processExePath(pid), exe);
    EXPECT_EQ(findProcessesByExe(exe), QList<qint64>({pid}));
    EXPECT_TRUE(findProcessesByExe(dir.filePath("other")).isEmpty());
    EXPECT_TRUE(findProcessesByExe(QString()).isEmpty());

    // A binary replaced while running still counts as the same program.
    ASSERT_TRUE(QFile::remove(exe));
    ASSERT_TRUE(QFile::copy("/bin/sleep", exe));
    EXPECT_EQ(findProcessesByExe(exe), QList<qint64>({pid}));

    EXPECT_TRUE(endProcess(pid, 2000));
    EXPECT_TRUE(proc.waitForFinished(mt::test::scaledMs(5000)));
    EXPECT_TRUE(findProcessesByExe(exe).isEmpty());

    // Never the own process, never pid 1.
    EXPECT_FALSE(endProcess(::getpid()));
    EXPECT_FALSE(endProcess(1));
}

TEST(System, EndProcessEscalatesToKill)
{
    QProcess proc;
    // Ignores SIGTERM: only SIGKILL ends it.
    proc.start("/bin/sh", {"-c", "trap '' TERM; echo ready; while :; do sleep 0.05; done"});
    ASSERT_TRUE(proc.waitForStarted(mt::test::scaledMs(30000)));
    ASSERT_TRUE(proc.waitForReadyRead(mt::test::scaledMs(5000)));
    EXPECT_TRUE(endProcess(proc.processId(), 200));
    EXPECT_TRUE(proc.waitForFinished(mt::test::scaledMs(5000)));
    EXPECT_EQ(proc.exitStatus(), QProcess::CrashExit);
}

TEST(System, OwnerOnlyFolders)
{
    QTemporaryDir dir;
    const mode_t old = ::umask(0);
    const QString deep = dir.filePath("Storage/2026/12");
    QString error;
    const bool ok = makeOwnerOnlyDir(deep, &error);
    ::umask(old);
    ASSERT_TRUE(ok) << error.toStdString();
    EXPECT_EQ(modeOf(deep), 0700u);
    EXPECT_EQ(modeOf(dir.filePath("Storage")), 0700u);
    EXPECT_TRUE(makeOwnerOnlyDir(deep)); // already there

    QFile f(dir.filePath("file"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_FALSE(makeOwnerOnlyDir(dir.filePath("file/sub"), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(makeOwnerOnlyDir(QString()));
}

TEST(System, DiskFree)
{
    QTemporaryDir dir;
    EXPECT_GT(diskFreeBytes(dir.path()), 0);
    EXPECT_EQ(diskFreeBytes(dir.filePath("not/yet")), -1);
}

TEST(System, AtomicWriteNeverShowsPartialFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("node.json");
    const QByteArray a(1 << 20, 'a'), b(1 << 20, 'b');
    ASSERT_TRUE(writeFileAtomic(path, a));
    ::chmod(QFile::encodeName(path).constData(), 0640);

    std::atomic<bool> stop{false};
    std::atomic<int> torn{0}, reads{0};
    std::thread reader([&] {
        while (!stop) {
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly))
                continue;
            const QByteArray got = f.readAll();
            ++reads;
            if (got != a && got != b)
                ++torn;
            // A reader scanning for finished files never sees the temporary one.
            for (const QString &name : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden))
                if (name != "node.json" && name.contains(".json"))
                    ++torn;
        }
    });
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(writeFileAtomic(path, i % 2 ? a : b));
    stop = true;
    reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(modeOf(path), 0640u); // the file keeps its permissions
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"node.json"}));

    QString error;
    EXPECT_FALSE(writeFileAtomic(dir.filePath("missing/x.json"), "x", &error));
    EXPECT_FALSE(error.isEmpty());
}
