#pragma once
// An offscreen picture of a window for looking at by eye, written when MT_SHOT_DIR names a
// folder for it (tests do not depend on it otherwise).
#include <QDir>
#include <QTest>
#include <QWidget>

namespace mt::test {

inline bool shoot(QWidget *w, const QString &name)
{
    const QString dir = qEnvironmentVariable("MT_SHOT_DIR");
    if (dir.isEmpty())
        return true;
    QDir().mkpath(dir);
    QTest::qWait(50);
    return w->grab().save(QDir(dir).filePath(name + QStringLiteral(".png")));
}

} // namespace mt::test
