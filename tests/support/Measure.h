#pragma once
// A child program run to its end, with the CPU time the kernel counted for it and its peak memory.
#include <QByteArray>
#include <QElapsedTimer>
#include <QTimer>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace mt::test {

// AddressSanitizer keeps freed memory in a quarantine and every sanitizer adds shadow
// memory, so peak figures of a sanitizer build say nothing about the program's own use:
// growth is measurable except under AddressSanitizer, absolute peaks only without any.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kMemoryGrowthMeasurable = false;
#else
inline constexpr bool kMemoryGrowthMeasurable = true;
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kMemoryPeakMeasurable = false;
#else
inline constexpr bool kMemoryPeakMeasurable = true;
#endif

struct MeasuredRun
{
    bool finished = false;  // ended by itself within the time limit
    int exitCode = -1;      // -1 when it did not exit normally
    double wallMs = 0;
    double cpuMs = 0;       // user + system
    long maxRssKB = 0;      // peak resident memory (VmHWM, sampled every 20 ms)
    QByteArray output;      // standard output and error
};

// A "kB" field of /proc/<pid>/status (pid 0: this process), e.g. "VmHWM", the kernel's
// peak resident memory; -1 when it cannot be read.
long statusFieldKB(long pid, const QByteArray &field);

// Runs program with args (the environment inherited); tick, when given, is called about
// every 20 ms while it runs. A child still running after timeoutMs is killed.
MeasuredRun runMeasured(const QString &program, const QStringList &args, int timeoutMs,
                        const std::function<void()> &tick = {});

// Argument index of a benchmark's command line as a number, def when absent.
int benchArg(int argc, char **argv, int index, int def);
// True when the test cluster answers; otherwise says so on standard error.
bool benchServerReady();
// Prints the first (cold) run and min/median/max of the warm runs, in milliseconds, with
// the sum of the counts the runs computed.
void printRunTimes(const std::vector<double> &ms, long long countSum);

// The longest the main thread went without getting to run, from start() on: a 1 ms timer
// notes every gap between its turns. Call mark() right after work done in the caller's own
// turn (it counts as a gap too).
class StallProbe
{
public:
    StallProbe();
    void start();
    void mark();
    // Stops watching; the longest gap in milliseconds.
    double stop();

private:
    QTimer m_timer;
    QElapsedTimer m_tick;
    double m_max = 0;
};

} // namespace mt::test
