#pragma once
// Offscreen pictures of the forms for a person to look at: written only when
// MT_SCREENSHOT_DIR names a folder.
#include <QDir>
#include <QPixmap>
#include <QWidget>

namespace mt::test {

inline void Shot(QWidget *w, const QString &name)
{
    const QString dir = qEnvironmentVariable("MT_SCREENSHOT_DIR");
    if (dir.isEmpty() || !w)
        return;
    QDir().mkpath(dir);
    w->grab().save(QDir(dir).filePath(name + QStringLiteral(".png")));
}

} // namespace mt::test
