// clipshot OUTPUT.png [--grab-rect x,y,w,h] [--test-screen]
// Grabs the primary screen and lets the user drag a rectangle over it (Esc or the right
// button cancels); the rectangle is written as a PNG to OUTPUT.png.
// --grab-rect writes the given rectangle of the screen without asking; --test-screen first
// covers the screen with a known pattern (for platforms whose screen holds only our windows).
// Exit codes: 0 the file was written, 1 cancelled (nothing written), 2 no screen can be
// grabbed here, 3 bad arguments or the file cannot be written.
#include "Public/gui/QtTranslations.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QWidget>
#include <QWindow>
#include <cstdio>
#include <memory>
#include <utility>

namespace {

// These values are both main's return codes and the codes passed to QApplication::exit, which
// app.exec() then returns.
enum Exit { Written = 0, Cancelled = 1, NoScreen = 2, Failed = 3 };

// Returns false for a null pixmap as well as for a failed save; callers map both cases to Failed.
bool WritePng(const QPixmap &shot, const QString &path)
{
    return !shot.isNull() && shot.save(path, "PNG");
}

// Four coloured quarters with a line of text: what the offscreen screen shows in tests.
class TestScreen : public QWidget
{
protected:
    // The right and bottom quarters take width() - w and height() - h, so odd sizes still cover
    // every pixel. A width of 101, for example, gives 50 pixels to the left and 51 to the right.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const int w = width() / 2, h = height() / 2;
        p.fillRect(0, 0, w, h, QColor(255, 0, 0));
        p.fillRect(w, 0, width() - w, h, QColor(0, 255, 0));
        p.fillRect(0, h, w, height() - h, QColor(0, 0, 255));
        p.fillRect(w, h, width() - w, height() - h, QColor(255, 255, 255));
    }
};

// The selection window: the frozen screen, dimmed outside the dragged rectangle.
class Selector : public QWidget
{
public:
    // Holds the grabbed pixmap for the whole selection. Mouse tracking delivers move events even
    // when no button is held, but moves only count while m_dragging is set.
    Selector(const QPixmap &shot, QString out) : m_shot(shot), m_out(std::move(out))
    {
        setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
        setCursor(Qt::CrossCursor);
        setMouseTracking(true);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // The pixmap is drawn scaled to the widget's rect, so it may have a different pixel size
        // from the widget; mouseReleaseEvent corrects for this.
        p.drawPixmap(rect(), m_shot);
        const QRect sel = selection();
        // Dimming is clipped to the window minus the selection, so the selected area shows the
        // screen at full brightness.
        QRegion dim(rect());
        if (!sel.isEmpty())
            dim -= QRegion(sel);
        p.setClipRegion(dim);
        p.fillRect(rect(), QColor(0, 0, 0, 110));
        p.setClipping(false);
        if (!sel.isEmpty()) {
            p.setPen(QPen(QColor(0, 120, 215), 1));
            // Shrinking by one pixel keeps the one-pixel outline inside the selection.
            p.drawRect(sel.adjusted(0, 0, -1, -1));
            p.setPen(Qt::white);
            p.drawText(sel.topLeft() + QPoint(4, -4), QStringLiteral("%1 × %2").arg(sel.width()).arg(sel.height()));
        }
    }
    void mousePressEvent(QMouseEvent *e) override
    {
        // The right button cancels at any time, even in the middle of a drag.
        if (e->button() == Qt::RightButton) {
            QApplication::exit(Cancelled);
            return;
        }
        if (e->button() == Qt::LeftButton) {
            // A left press starts a new selection of zero size, discarding any earlier one.
            m_from = m_to = e->position().toPoint();
            m_dragging = true;
            update();
        }
    }
    void mouseMoveEvent(QMouseEvent *e) override
    {
        if (m_dragging) {
            m_to = e->position().toPoint();
            update();
        }
    }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        if (e->button() != Qt::LeftButton || !m_dragging)
            return;
        m_dragging = false;
        m_to = e->position().toPoint();
        const QRect sel = selection();
        // A drag under 2 pixels in either direction is taken as a click and leaves the window
        // open.
        if (sel.width() < 2 || sel.height() < 2) {
            update();
            return;   // a click is no selection: drag again
        }
        const qreal dpr = m_shot.devicePixelRatio();
        // These scale factors convert widget coordinates to pixmap pixels. With dpr 2, a widget
        // 1920 wide and a shot 3840 wide, sx is 1, so selection x 100 becomes source x 200.
        const qreal sx = m_shot.width() / (width() * dpr), sy = m_shot.height() / (height() * dpr);
        const QRect source(qRound(sel.x() * dpr * sx), qRound(sel.y() * dpr * sy), qRound(sel.width() * dpr * sx),
                           qRound(sel.height() * dpr * sy));
        // The window is hidden before the file is written and the loop exits.
        hide();
        QApplication::exit(WritePng(m_shot.copy(source), m_out) ? Written : Failed);
    }
    void keyPressEvent(QKeyEvent *e) override
    {
        if (e->key() == Qt::Key_Escape)
            QApplication::exit(Cancelled);
    }

private:
    // normalized() lets the user drag up or left. Intersecting with rect() clips a drag that
    // leaves the window.
    QRect selection() const { return QRect(m_from, m_to).normalized() & rect(); }

    QPixmap m_shot;
    QString m_out;
    QPoint m_from, m_to;
    bool m_dragging = false;
};

QPixmap GrabScreen(QScreen *screen)
{
    const QRect g = screen->geometry();
    // Window 0 grabs the desktop, with the size taken from the screen's geometry.
    return screen->grabWindow(0, 0, 0, g.width(), g.height());
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    mt::gui::LoadQtTranslations(&app);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("output"), QStringLiteral("PNG file to write"));
    const QCommandLineOption rectOption(QStringLiteral("grab-rect"),
                                        QStringLiteral("Write this rectangle of the screen without asking."),
                                        QStringLiteral("x,y,w,h"));
    const QCommandLineOption testScreenOption(QStringLiteral("test-screen"),
                                              QStringLiteral("Cover the screen with a test pattern first."));
    parser.addOption(rectOption);
    parser.addOption(testScreenOption);
    parser.process(app);
    const QStringList args = parser.positionalArguments();
    // Exactly one non-empty positional argument is accepted; anything else exits with Failed.
    if (args.size() != 1 || args[0].isEmpty()) {
        std::fprintf(stderr, "clipshot: one output file expected\n");
        return Failed;
    }
    // A relative output path is resolved against the current directory.
    const QString out = QFileInfo(args[0]).absoluteFilePath();

    QRect wanted;
    if (parser.isSet(rectOption)) {
        const QStringList parts = parser.value(rectOption).split(u',');
        QList<int> v;
        for (const QString &s : parts) {
            bool ok = false;
            v << s.trimmed().toInt(&ok);
            if (!ok)
                v.clear();
        }
        // Only the width and height must be positive here. Whether x and y lie on the screen is
        // checked after the grab.
        if (v.size() != 4 || v[2] <= 0 || v[3] <= 0) {
            std::fprintf(stderr, "clipshot: --grab-rect needs x,y,w,h with a positive size\n");
            return Failed;
        }
        wanted = QRect(v[0], v[1], v[2], v[3]);
    }

    QScreen *screen = QGuiApplication::primaryScreen();
    const QString platform = QGuiApplication::platformName();
    // Platforms whose screen is not the user's (or that let no program read it) have
    // nothing to capture, unless a test pattern stands in for the screen.
    const bool fakeScreen = platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
    // Exits with NoScreen before any window is shown. The offscreen and minimal platforms are
    // allowed through only with --test-screen.
    if (!screen || (fakeScreen && !parser.isSet(testScreenOption))) {
        std::fprintf(stderr, "clipshot: no screen to capture on platform %s\n", qPrintable(platform));
        return NoScreen;
    }

    std::unique_ptr<TestScreen> pattern;
    if (parser.isSet(testScreenOption)) {
        pattern = std::make_unique<TestScreen>();
        pattern->setGeometry(screen->geometry());
        pattern->showFullScreen();
        QElapsedTimer t;
        t.start();
        // Waits up to 3000 ms for the pattern window to be exposed, checking about every 10 ms.
        // The repaint that follows puts the pattern on screen before the grab.
        while (!pattern->windowHandle()->isExposed() && t.elapsed() < 3000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            QThread::msleep(10);
        }
        pattern->repaint();
        QCoreApplication::processEvents();
    }

    QPixmap shot = GrabScreen(screen);
    // The pattern is destroyed right after the grab, so it cannot cover the selection window.
    pattern.reset();
    if (shot.isNull()) {
        std::fprintf(stderr, "clipshot: the screen cannot be grabbed on platform %s\n", qPrintable(platform));
        return NoScreen;
    }

    // wanted stays an invalid default QRect unless --grab-rect was given. The rectangle must fit
    // entirely within the screen's logical size. It is then scaled by dpr: with dpr 1.5,
    // 10,10,100,50 becomes 15,15,150,75.
    if (wanted.isValid()) {
        const QRect inside = wanted & QRect(QPoint(0, 0), shot.deviceIndependentSize().toSize());
        if (inside != wanted) {
            std::fprintf(stderr, "clipshot: the rectangle is not inside the screen\n");
            return Failed;
        }
        const qreal dpr = shot.devicePixelRatio();
        const QRect source(qRound(wanted.x() * dpr), qRound(wanted.y() * dpr), qRound(wanted.width() * dpr),
                           qRound(wanted.height() * dpr));
        return WritePng(shot.copy(source), out) ? Written : Failed;
    }

    // The selector covers the screen's geometry. app.exec() returns the code the selector passes
    // to QApplication::exit.
    Selector selector(shot, out);
    selector.setGeometry(screen->geometry());
    selector.showFullScreen();
    selector.activateWindow();
    selector.setFocus();
    return app.exec();
}
