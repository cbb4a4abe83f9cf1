#include "Public/gui/WindowPlacement.h"

#include <QApplication>
#include <QEvent>
#include <QMargins>
#include <QRect>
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

QRect PlacedGeometry(const QRect &available, const QRect &owner, QSize size, const QMargins &frame)
{
    // A window larger than the area shrinks to fit it, frame included.
    size = size.boundedTo(QSize(available.width() - frame.left() - frame.right(), available.height() - frame.top() - frame.bottom()));
    const QSize outer(size.width() + frame.left() + frame.right(), size.height() + frame.top() + frame.bottom());
    const QPoint centre = owner.isValid() ? owner.center() : available.center();
    QPoint at(centre.x() - outer.width() / 2, centre.y() - outer.height() / 2);
    at.setX(qBound(available.left(), at.x(), qMax(available.left(), available.right() + 1 - outer.width())));
    at.setY(qBound(available.top(), at.y(), qMax(available.top(), available.bottom() + 1 - outer.height())));
    return QRect(at + QPoint(frame.left(), frame.top()), size);
}

void PlaceOnScreen(QWidget *w)
{
    if (!w)
        return;
    // The owner is the window it was opened from, else the main window.
    const QWidget *owner = w->parentWidget() ? w->parentWidget()->window() : nullptr;
    if (!owner || !owner->isVisible())
        owner = MainWindow(w);
    QScreen *screen = owner ? owner->screen() : w->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // Before the window manager framed the window its frame is not known: allow for a
    // title bar and borders of the usual size.
    const QRect frame = w->frameGeometry();
    const int left = w->geometry().x() - frame.x() > 0 ? w->geometry().x() - frame.x() : 4;
    const int top = w->geometry().y() - frame.y() > 0 ? w->geometry().y() - frame.y() : 32;
    const QRect placed = PlacedGeometry(screen->availableGeometry(), owner ? owner->frameGeometry() : QRect(), w->size(),
                                        QMargins(left, top, left, left));
    if (placed.size() != w->size())
        w->resize(placed.size());
    // move() places the frame's top left corner.
    w->move(placed.topLeft() - QPoint(left, top));
}

namespace {

class NewWindowPlacement : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() != QEvent::Show || !o->isWidgetType())
            return false;
        auto *w = static_cast<QWidget *>(o);
        if (!w->isWindow() || w->property("mtPlaced").toBool())
            return false;
        w->setProperty("mtPlaced", true);
        // Framed windows and dialogs only: menus, tips, toasts and the main window keep their place.
        const Qt::WindowType type = w->windowType();
        if ((type != Qt::Window && type != Qt::Dialog) || (w->windowFlags() & Qt::FramelessWindowHint)
            || w->objectName() == QLatin1String("TFrmMain") || (w->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
            return false;
        PlaceOnScreen(w);
        return false;
    }
};

} // namespace

void PlaceNewWindows()
{
    static NewWindowPlacement *filter = nullptr;
    if (filter || !qApp)
        return;
    filter = new NewWindowPlacement(qApp);
    qApp->installEventFilter(filter);
}
