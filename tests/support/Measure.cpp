/*
 * Runs a child program through posix_spawn and polls it every 20 ms until it ends or the timeout
 * passes. Along the way it records wall time, the CPU time wait4 reports, peak resident memory
 * read from /proc, and the combined output. Also holds small benchmark helpers and StallProbe,
 * which measures the longest gap between firings of a 1 ms timer on the event loop of the thread
 * that owns it.
 */
#include "tests/support/Measure.h"
#include "tests/support/TestDb.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryFile>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

// Handed to posix_spawn, so the child inherits this process's environment.
extern char **environ;

namespace mt::test {

namespace {

// The kernel's own peak of the child's memory. Not ru_maxrss: that also counts the memory
// the spawning process had when the child started (it shares that until exec).
long peakKB(pid_t pid)
{
    // An unreadable status file yields -1, which becomes 0 here and so never lowers the running
    // maximum.
    return std::max(0L, statusFieldKB(pid, "VmHWM"));
}

} // namespace

// A pid of 0 reads /proc/self. The first line starting with "<field>:" gives its first number, so
// "VmHWM:   12345 kB" returns 12345. The result is -1 when the file cannot be opened or the field
// is absent.
long statusFieldKB(long pid, const QByteArray &field)
{
    QFile f(pid == 0 ? QStringLiteral("/proc/self/status") : QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLong();
    return -1;
}

MeasuredRun runMeasured(const QString &program, const QStringList &args, int timeoutMs,
                        const std::function<void()> &tick)
{
    MeasuredRun out;
    // Output goes to a file, so a talkative child never blocks on a full pipe.
    QTemporaryFile log;
    if (!log.open())
        return out;
    // The temporary file already exists, which is why the spawn action below opens it without
    // O_CREAT.
    const QByteArray logPath = QFile::encodeName(log.fileName());

    // argBytes owns the bytes and argv only points into them, so argBytes must stay unchanged
    // until posix_spawn returns.
    std::vector<QByteArray> argBytes{QFile::encodeName(program)};
    for (const QString &a : args)
        argBytes.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &a : argBytes)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output is opened on the log with truncation, and then descriptor 2 is made a copy
    // of 1. This order sends both streams into the same file.
    posix_spawn_file_actions_addopen(&actions, 1, logPath.constData(), O_WRONLY | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    QElapsedTimer clock;
    clock.start();
    // posix_spawn does not search PATH, so program must be a path to the executable.
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return out;

    int status = 0;
    rusage usage{};
    for (;;) {
        // WNOHANG makes this a poll. usage is only filled once the child is reaped.
        const pid_t got = wait4(pid, &status, WNOHANG, &usage);
        if (got == pid) {
            out.finished = true;
            break;
        }
        // On a wait4 error the result is returned with finished still false and no times filled
        // in.
        if (got < 0)
            return out;
        // Memory is sampled only between polls, so a peak shorter than about 20 ms can be missed.
        out.maxRssKB = std::max(out.maxRssKB, peakKB(pid));
        // After SIGKILL, the blocking wait4 reaps the child and fills usage. finished stays false.
        if (clock.elapsed() > timeoutMs) {
            ::kill(pid, SIGKILL);
            wait4(pid, &status, 0, &usage);
            break;
        }
        if (tick)
            tick();
        QThread::msleep(20);
    }
    out.wallMs = double(clock.nsecsElapsed()) / 1e6;
    // Adds user and system time. For example, 1 s 200000 µs of user time and 300000 µs of system
    // time give 1000 + 500 = 1500 ms.
    out.cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
                + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    // A child ended by a signal, including the timeout kill, reports -1.
    out.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    QFile f(log.fileName());
    if (f.open(QIODevice::ReadOnly))
        out.output = f.readAll();
    return out;
}

int benchArg(int argc, char **argv, int index, int def)
{
    // atoi yields 0 for text that is not a number.
    return argc > index ? std::atoi(argv[index]) : def;
}

bool benchServerReady()
{
    if (serverAvailable())
        return true;
    std::fprintf(stderr, "no PostgreSQL on the test cluster (PGHOST, port 5433)\n");
    return false;
}

void printRunTimes(const std::vector<double> &ms, long long countSum)
{
    if (ms.empty())
        return;
    std::printf("first run: %.1f ms\n", ms.front());
    // With one run, that run is also the warm set. Otherwise the first run is left out.
    std::vector<double> warm(ms.begin() + (ms.size() > 1 ? 1 : 0), ms.end());
    std::sort(warm.begin(), warm.end());
    // For an even count the median is the upper middle value; with 4 warm runs it is index 2.
    std::printf("warm: min %.1f ms, median %.1f ms, max %.1f ms over %zu runs (sum of node counts %lld)\n", warm.front(),
                warm[warm.size() / 2], warm.back(), warm.size(), countSum);
}

StallProbe::StallProbe()
{
    m_timer.setInterval(1);
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { mark(); });
}

void StallProbe::start()
{
    m_max = 0;
    m_tick.start();
    m_timer.start();
}

void StallProbe::mark()
{
    // A blocked event loop delays the next timeout, so the interval since the previous mark grows
    // by the length of the block.
    m_max = std::max(m_max, m_tick.nsecsElapsed() / 1e6);
    m_tick.restart();
}

double StallProbe::stop()
{
    // A final mark makes the gap up to stop() count as well.
    mark();
    m_timer.stop();
    return m_max;
}

} // namespace mt::test
