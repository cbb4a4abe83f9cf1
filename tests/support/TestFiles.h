#pragma once
// Small file and waiting helpers shared by the tests.
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QThread>
#include <functional>
#include <source_location>

#include "TimeScale.h"

namespace mt::test {

// The whole file, or empty when it cannot be read.
inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Writes (replaces) the file, creating missing folders; false when it cannot be written whole.
inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Asks cond, runs between, asks again, until it holds or ms (scaled) have passed; the last
// answer counts. A wait that runs out says so on stderr, naming what (or where) it waited for.
inline bool pollUntil(const std::function<bool()> &cond, int ms, const std::function<void()> &between,
                      const char *what = nullptr, const std::source_location where = std::source_location::current())
{
    const int scaled = scaledMs(ms);
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < scaled) {
        if (cond())
            return true;
        between();
    }
    if (cond())
        return true;
    reportTimeOut(scaled, what, where);
    return false;
}

// Polls cond every 50 ms until it holds or ms (scaled) have passed.
inline bool waitFor(const std::function<bool()> &cond, int ms, const char *what = nullptr,
                    const std::source_location where = std::source_location::current())
{
    return pollUntil(cond, ms, [] { QThread::msleep(50); }, what, where);
}

// The same, serving the main thread's events (and the worker pool's hand-overs to it) meanwhile.
inline bool pumpUntil(const std::function<bool()> &cond, int ms, const char *what = nullptr,
                      const std::source_location where = std::source_location::current())
{
    return pollUntil(cond, ms, [] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }, what, where);
}

// Serves the main thread's events for ms milliseconds, not scaled: a pause that lets the
// program's own timers run for a given time, where a longer one would change what is seen.
inline void pumpFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

} // namespace mt::test
