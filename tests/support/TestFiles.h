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

// Asks cond, runs between, asks again, until it holds or ms have passed; the last answer counts.
inline bool pollUntil(const std::function<bool()> &cond, int ms, const std::function<void()> &between)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        if (cond())
            return true;
        between();
    }
    return cond();
}

// Polls cond every 50 ms until it holds or ms have passed.
inline bool waitFor(const std::function<bool()> &cond, int ms)
{
    return pollUntil(cond, ms, [] { QThread::msleep(50); });
}

// The same, serving the main thread's events (and the worker pool's hand-overs to it) meanwhile.
inline bool pumpUntil(const std::function<bool()> &cond, int ms)
{
    return pollUntil(cond, ms, [] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    });
}

} // namespace mt::test
