#pragma once
// Pictures of the dialogs for a person to look at: written only when MT_SHOTS names a folder.
#include <QDir>
#include <QWidget>

namespace mt::test {

inline void SaveShot(QWidget *w, const QString &name)
{
    const QString dir = qEnvironmentVariable("MT_SHOTS");
    if (dir.isEmpty() || !w)
        return;
    QDir().mkpath(dir);
    w->grab().save(QDir(dir).filePath(name + QStringLiteral(".png")));
}

} // namespace mt::test
