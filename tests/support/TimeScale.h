#pragma once
// One factor for every test-side wait and time-out, so a loaded machine stretches them all
// alike: MT_TEST_TIME_SCALE (default 1; ./run test raises it when the machine is busy).
// The product's own time-outs are never scaled.
#include <QByteArray>
#include <cstdlib>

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

} // namespace mt::test
