#pragma once
// Offscreen pictures of windows for looking at by eye, written when MT_SHOT_DIR names a
// folder for them (tests do not depend on them otherwise).
#include <QDir>
#include <QTest>
#include <QWidget>

namespace mt::test {

// <MT_SHOT_DIR>/<name>.png with its folder made, or "" when no folder is named.
inline QString shotFile(const QString &name)
{
    const QString dir = qEnvironmentVariable("MT_SHOT_DIR");
    if (dir.isEmpty())
        return {};
    QDir().mkpath(dir);
    return QDir(dir).filePath(name + QStringLiteral(".png"));
}

// After the layout settled; false when the picture could not be written.
inline bool shoot(QWidget *w, const QString &name)
{
    const QString file = shotFile(name);
    if (file.isEmpty())
        return true;
    QTest::qWait(50);
    return w->grab().save(file);
}

// As the window stands, for a window that may not be there.
inline void SaveShot(QWidget *w, const QString &name)
{
    const QString file = shotFile(name);
    if (!file.isEmpty() && w)
        w->grab().save(file);
}

} // namespace mt::test
