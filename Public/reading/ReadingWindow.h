#pragma once
// Opening a stored mail in the stand-alone reading window, as the mail list and the
// attachment manager do: an open window for the mail is brought forward, else a new one
// shows it.
#include "Public/core/Globals.h"
#include "Public/frame/uIntFunct.h"

#include <QModelIndex>
#include <QWidget>

namespace mt::reading {

// The new window; null when one for the mail was open already (it is brought forward)
// or none can be made (no host, no window module).
// With a valid list row the window walks that list; else it shows the mail alone
// without prior and next.
inline QWidget *OpenReadingWindow(qint64 mailId, const QModelIndex &row = {})
{
    try {
        IClsRegister *reg = HostRegister();
        const QString id = QString::number(mailId);
        if (reg->FindOpenForm(id, OpenFormReading))
            return nullptr;
        QWidget *w = reg->ShowForm(QStringLiteral("GlanceEx"), ShowFormWindow, -1);
        auto *g = qobject_cast<IGlance *>(w);
        if (!g)
            return nullptr;
        SetFormHint(w, id);
        if (row.isValid()) {
            g->GetDispMail(row);
        } else {
            g->GetDispMail(int(mailId), false);
            g->ShowDispExMenu(1);
        }
        return w;
    } catch (const std::exception &) {
        return nullptr;
    }
}

} // namespace mt::reading
