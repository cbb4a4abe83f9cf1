#pragma once
// The captions of a menu's visible items as a user sees them, "sub menu/item" for the
// items of a sub-menu: what the forms' menus are checked by.
#include <QAction>
#include <QMenu>
#include <QStringList>

namespace mt::gui {

inline QStringList VisibleMenuItems(const QMenu &menu)
{
    QStringList out;
    for (QAction *a : menu.actions()) {
        if (!a->isVisible() || a->isSeparator())
            continue;
        if (QMenu *sub = a->menu()) {
            for (const QString &s : VisibleMenuItems(*sub))
                out << a->text() + QLatin1Char('/') + s;
        } else {
            out << a->text();
        }
    }
    return out;
}

} // namespace mt::gui
