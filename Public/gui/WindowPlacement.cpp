#include "Public/gui/WindowPlacement.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>

namespace {

QWidget *MainWindow(const QWidget *except)
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w != except && w->isVisible() && w->objectName() == QLatin1String("TFrmMain"))
            return w;
    return nullptr;
}

// Whether the modal dialog keeps input from the window w (not from its own windows).
bool Blocks(const QWidget *modal, const QWidget *w)
{
    for (const QWidget *up = w; up; up = up->parentWidget())
        if (up == modal)
            return false;
    if (modal->windowModality() == Qt::ApplicationModal)
        return true;
    for (const QWidget *owner = modal->parentWidget(); owner; owner = owner->parentWidget())
        if (owner->window() == w)
            return true;
    return false;
}

class ModalActivation : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() != QEvent::WindowActivate || !o->isWidgetType())
            return false;
        auto *w = static_cast<QWidget *>(o);
        QWidget *modal = QApplication::activeModalWidget();
        if (!w->isWindow() || !modal || modal == w || !modal->isVisible() || !Blocks(modal, w))
            return false;
        // After this activation has been delivered: activating from inside it is undone by it.
        QTimer::singleShot(0, modal, [modal = QPointer<QWidget>(modal)] {
            if (modal && modal->isVisible() && QApplication::activeModalWidget() == modal.data()) {
                modal->raise();
                modal->activateWindow();
            }
        });
        return false;
    }
};

} // namespace

void HandActivationToModalDialogs()
{
    static ModalActivation *filter = nullptr;
    if (filter || !qApp)
        return;
    filter = new ModalActivation(qApp);
    qApp->installEventFilter(filter);
}

void PlaceOnScreen(QWidget *w)
{
    if (!w)
        return;
    const QWidget *main = MainWindow(w);
    QScreen *screen = main ? main->screen() : w->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect avail = screen->availableGeometry();
    // Before the window manager framed the window its frame is not known: allow for a
    // title bar and borders of the usual size.
    const QRect frame = w->frameGeometry();
    const int left = w->geometry().x() - frame.x() > 0 ? w->geometry().x() - frame.x() : 4;
    const int top = w->geometry().y() - frame.y() > 0 ? w->geometry().y() - frame.y() : 32;
    const QSize outer(w->width() + 2 * left, w->height() + top + left);
    const QPoint centre = main ? main->frameGeometry().center() : avail.center();
    QPoint at(centre.x() - outer.width() / 2, centre.y() - outer.height() / 2);
    at.setX(qBound(avail.left(), at.x(), qMax(avail.left(), avail.right() + 1 - outer.width())));
    at.setY(qBound(avail.top(), at.y(), qMax(avail.top(), avail.bottom() + 1 - outer.height())));
    // move() places the frame's top left corner.
    w->move(at);
}
