#include "Public/gui/WindowPlacement.h"

#include <QApplication>
#include <QEvent>
#include <QMargins>
#include <QOpenGLContext>
#include <QOpenGLWidget>
#include <QRect>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace {

// Before the window manager framed the window its frame is not known: allow for a title bar
// and borders of the usual size.
QMargins FrameOf(const QWidget *w)
{
    const QRect frame = w->frameGeometry();
    const int left = w->geometry().x() - frame.x() > 0 ? w->geometry().x() - frame.x() : 4;
    const int top = w->geometry().y() - frame.y() > 0 ? w->geometry().y() - frame.y() : 32;
    return QMargins(left, top, left, left);
}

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
        if (e->type() == QEvent::Hide && o->isWidgetType() && static_cast<QWidget *>(o)->isWindow()) {
            // A dialog closed over another one (a busy box over a wizard): the keyboard goes
            // back to the dialog still waiting, where no window manager hands it on.
            QTimer::singleShot(0, this, [] {
                QWidget *active = QApplication::activeWindow();
                QWidget *modal = QApplication::activeModalWidget();
                if (modal && modal->isVisible() && (!active || !active->isVisible())) {
                    modal->raise();
                    modal->activateWindow();
                }
            });
            return false;
        }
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
    const QMargins frame = FrameOf(w);
    const QRect placed = PlacedGeometry(screen->availableGeometry(), owner ? owner->frameGeometry() : QRect(), w->size(), frame);
    if (placed.size() != w->size())
        w->resize(placed.size());
    // move() places the frame's top left corner.
    w->move(placed.topLeft() - QPoint(frame.left(), frame.top()));
}

bool LiesOnAScreen(const QRect &geometry, const QMargins &frame)
{
    const QRect outer = geometry.marginsAdded(frame);
    for (const QScreen *screen : QGuiApplication::screens())
        if (screen->availableGeometry().contains(outer))
            return true;
    return false;
}

void FitOnScreen(QWidget *w)
{
    QScreen *screen = w ? w->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!w || !screen)
        return;
    const QRect area = screen->availableGeometry();
    const QSize outer = w->size().grownBy(FrameOf(w));
    if (outer.width() <= area.width() && outer.height() <= area.height())
        return;
    PlaceOnScreen(w);
}

void StayOnTopAtFirst(QWidget *w, int ms)
{
    class OnTop : public QObject
    {
    public:
        OnTop(QWidget *w, int ms) : QObject(w), m_ms(ms) { w->installEventFilter(this); }

    protected:
        bool eventFilter(QObject *o, QEvent *e) override
        {
            // The native window exists at the show event and is not mapped yet.
            if (e->type() != QEvent::Show)
                return false;
            auto *w = static_cast<QWidget *>(o);
            w->removeEventFilter(this);
            if (QWindow *h = w->windowHandle()) {
                h->setFlag(Qt::WindowStaysOnTopHint, true);
                QTimer::singleShot(m_ms, this, [h = QPointer<QWindow>(h)] {
                    if (h)
                        h->setFlag(Qt::WindowStaysOnTopHint, false);
                });
            }
            return false;
        }

    private:
        int m_ms;
    };
    if (w)
        new OnTop(w, ms);
}

void ReserveBrowserSurface(QWidget *view)
{
    // Where OpenGL cannot draw (the offscreen platform), the render widget draws in software
    // and asks for no surface of its own: nothing to reserve, and a GL widget would break the
    // window's drawing.
    static const bool openGl = [] {
        QOpenGLContext context;
        return context.create();
    }();
    if (!view || !openGl || view->findChild<QOpenGLWidget *>(QStringLiteral("mtBrowserSurface"), Qt::FindDirectChildrenOnly))
        return;
    // Never shown: its presence alone decides the surface the window is made with.
    auto *gl = new QOpenGLWidget(view);
    gl->setObjectName(QStringLiteral("mtBrowserSurface"));
    gl->hide();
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
        // A position the window's code chose (restored from the last session) stays while
        // it lies wholly on a screen.
        if (w->testAttribute(Qt::WA_Moved) && LiesOnAScreen(w->geometry(), FrameOf(w)))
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
