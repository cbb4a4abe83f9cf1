#pragma once
// What the compose window's source files share: its caption texts, the handlers' error
// guard and its message boxes.
#include "Public/core/LogGuard.h"
#include "plugins/letterpad/ComposeFill.h"

#include <QMessageBox>
#include <utility>

namespace letterpad {

inline QString T(int key, const char *def) { return mt::compose::LetterPadText(key, QString::fromUtf8(def)); }

template <class Fn>
void guarded(const char *method, Fn &&fn)
{
    LogGuarded("TFLetterPad", method, std::forward<Fn>(fn));
}

inline int messageBox(QWidget *parent, QMessageBox::Icon icon, const QString &caption, const QString &text,
                      QMessageBox::StandardButtons buttons, QMessageBox::StandardButton def)
{
    QMessageBox box(icon, caption, text, buttons, parent);
    box.setDefaultButton(def);
    return box.exec();
}

} // namespace letterpad
