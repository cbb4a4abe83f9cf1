#pragma once
// Acting on the next modal window (dialog or message box) a step under test opens: the
// action runs once it is shown; gives up after five (scaled) seconds. A step that may open none
// deletes the returned watch afterwards, so it cannot act on a later test's window.
#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include "tests/support/TimeScale.h"
#include <functional>
#include <memory>

namespace mt::test {

inline QPointer<QTimer> OnNextModal(std::function<void(QWidget *)> act)
{
    auto *timer = new QTimer;
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    QObject::connect(timer, &QTimer::timeout, [timer, act, started] {
        if (QWidget *m = QApplication::activeModalWidget()) {
            timer->stop();
            timer->deleteLater();
            act(m);
        } else if (started->elapsed() > scaledMs(5000)) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(20);
    return timer;
}

// "caption|text" of a message box, or a note naming what else the window is.
inline QString CaptionAndText(QWidget *w)
{
    auto *box = qobject_cast<QMessageBox *>(w);
    return box ? box->windowTitle() + QLatin1Char('|') + box->text()
               : QStringLiteral("<not a message box: %1>").arg(QLatin1String(w->metaObject()->className()));
}

// Accepts a file dialog with path typed into its name box, as a user would: the dialog's
// listing fills in later, so a selection made through it could still change before
// "accept" reads it. False when the dialog has no name box.
inline bool AcceptFileDialogWith(QFileDialog *dialog, const QString &path)
{
    const QFileInfo info(path);
    dialog->setDirectory(info.isDir() ? path : info.absolutePath());
    for (QAbstractItemView *v : dialog->findChildren<QAbstractItemView *>())
        if (v->selectionModel())
            v->clearSelection();
    auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    if (!name)
        return false;
    name->setText(path);
    QMetaObject::invokeMethod(dialog, "accept");
    return true;
}

} // namespace mt::test
