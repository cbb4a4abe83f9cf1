#pragma once
// One factor for every test-side wait and time-out, so a loaded machine stretches them all
// alike: MT_TEST_TIME_SCALE (default 1; ./run test raises it when the machine is busy).
// The product's own time-outs are never scaled.
// The waiting helpers of tests/support (waitFor, pumpUntil, waitForPort, waitForMessages,
// startHost, ...) scale the milliseconds they are given themselves; scaledMs is for the
// waits a test makes directly (QProcess, QSignalSpy, sockets, a client's time-out against
// the test's own server).
#include <QByteArray>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <source_location>

namespace mt::test {

inline double timeScale()
{
    static const double scale = [] {
        const QByteArray v = qgetenv("MT_TEST_TIME_SCALE");
        bool ok = false;
        const double f = v.toDouble(&ok);
        return ok && f >= 1.0 ? f : 1.0;
    }();
    return scale;
}

// A test-side wait of ms milliseconds, stretched by the scale factor.
inline int scaledMs(int ms)
{
    const double v = ms * timeScale();
    return v > 2.0e9 ? 2000000000 : static_cast<int>(v);
}

// Says which wait ran out, so a time-out in a loaded run can be told from a wrong result.
inline void reportTimeOut(int ms, const char *what, const std::source_location &where)
{
    std::fprintf(stderr, "timed out after %d ms (scale %g) waiting for: %s (%s:%u)\n", ms, timeScale(),
                 what && *what ? what : "the condition", where.file_name(), unsigned(where.line()));
}

// QTest::qWaitFor with the time stretched and a note when it runs out.
template <typename Pred>
bool qWaitFor(Pred pred, int ms = 5000, const char *what = nullptr,
              const std::source_location where = std::source_location::current())
{
    const int scaled = scaledMs(ms);
    if (QTest::qWaitFor(pred, scaled))
        return true;
    reportTimeOut(scaled, what, where);
    return false;
}

} // namespace mt::test
