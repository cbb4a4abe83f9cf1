#include "Public/gui/Prompts.h"

#include "platform/win/WorkerPool.h"

#include <QApplication>
#include <QDialog>
#include <QDropEvent>
#include <QEvent>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QEventLoop>
#include <QWindow>
#include <QTimer>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>
#include <atomic>
#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>

namespace mt::gui {

QString DocumentsFolder()
{
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!docs.isEmpty() && QFileInfo(docs).isDir())
        return docs;
    return QDir::homePath();
}

QString InDocuments(const QString &fileName) { return QDir(DocumentsFolder()).filePath(fileName); }

bool AskOkCancel(QWidget *parent, const QString &caption, const QString &text, QMessageBox::Icon icon)
{
    QMessageBox ask(icon, caption, text, QMessageBox::Ok | QMessageBox::Cancel, parent);
    ask.setDefaultButton(QMessageBox::Cancel);
    return ask.exec() == QMessageBox::Ok;
}

void ShowMessage(QWidget *parent, QMessageBox::Icon icon, const QString &caption, const QString &text)
{
    QMessageBox(icon, caption, text, QMessageBox::Ok, parent).exec();
}

namespace {

// A busy dialog that the user cannot close while the work runs.
class BusyDialog : public QDialog
{
public:
    BusyDialog(QWidget *parent, const QString &text) : QDialog(parent)
    {
        setObjectName(QStringLiteral("BusyDialog"));
        setWindowTitle(text);
        setWindowFlag(Qt::WindowCloseButtonHint, false);
        // Not modal: the hold below keeps the input from the other windows, and a modal
        // dialog would also make Qt drop a close the window system asks of them.
        auto *lay = new QVBoxLayout(this);
        auto *label = new QLabel(text, this);
        label->setObjectName(QStringLiteral("BusyText"));
        lay->addWidget(label);
        bar = new QProgressBar(this);
        bar->setObjectName(QStringLiteral("BusyProgress"));
        bar->setRange(0, 0);
        bar->setMinimumWidth(360);
        lay->addWidget(bar);
    }
    void reject() override {}
    QProgressBar *bar = nullptr;
};

// While it lives, drops the user's input to every window but the busy dialog, as a modal
// dialog would, and keeps the closes the window system asks of windows (the user's click
// on a close box): they are done once the last hold has ended, so a window neither goes
// away under the work nor stays open after it.
class InputHold : public QObject
{
public:
    InputHold()
    {
        ++s_depth;
        qApp->installEventFilter(this);
    }
    ~InputHold() override
    {
        qApp->removeEventFilter(this);
        if (--s_depth > 0)
            return;
        // From the event loop: the caller shows what the work brought first.
        for (const QPointer<QWidget> &w : std::exchange(s_closes, {}))
            if (w)
                QMetaObject::invokeMethod(w, &QWidget::close, Qt::QueuedConnection);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The busy dialog itself still gets its own events.
        QWidget *widget = watched->isWidgetType() ? static_cast<QWidget *>(watched) : nullptr;
        if (widget && widget->window()->objectName() == QLatin1String("BusyDialog"))
            return false;
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::InputMethod:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
            if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove)
                static_cast<QDropEvent *>(event)->setDropAction(Qt::IgnoreAction);
            event->ignore();
            return true;
        case QEvent::ShortcutOverride:
            // Taken as the focus widget's own key, so no shortcut of a window fires (with no
            // modal dialog up, the window keeps being the active one).
            event->accept();
            return true;
        case QEvent::Shortcut:
            return true;
        case QEvent::Close:
            // The program's own close() comes unspontaneous and goes through.
            if (!widget || !widget->isWindow() || !event->spontaneous())
                return false;
            if (!s_closes.contains(widget))
                s_closes.append(widget);
            event->ignore();
            return true;
        default:
            return false;
        }
    }

private:
    static inline int s_depth = 0;
    static inline QList<QPointer<QWidget>> s_closes;
};

void RunJob(QWidget *parent, const QString &text, const std::function<void(const JobProgress &)> &job, int showAfterMs);

} // namespace

void RunWithProgress(QWidget *parent, const QString &text, const std::function<void(const JobProgress &)> &job)
{
    RunJob(parent, text, job, 0);
}

void LoadOffMainThread(QWidget *parent, const QString &text, const std::function<void()> &job, int showAfterMs)
{
    // While its window is not on screen yet (a form's construction, or its first show from
    // inside the window's show) nobody waits on it, and a loop run then would also carry out
    // deletions queued meanwhile, under the feet of the widgets being shown.
    const QWindow *shown = parent ? parent->window()->windowHandle() : nullptr;
    if (!shown || !shown->isVisible()) {
        job();
        return;
    }
    RunJob(parent, text, [job](const JobProgress &) { job(); }, showAfterMs);
}

namespace {

void RunJob(QWidget *parent, const QString &text, const std::function<void(const JobProgress &)> &job, int showAfterMs)
{
    const InputHold hold;
    BusyDialog busy(parent, text);
    QPointer<BusyDialog> guard(&busy);
    QEventLoop loop;
    auto failure = std::make_shared<std::exception_ptr>();
    auto ended = std::make_shared<std::atomic_bool>(false);
    const JobProgress report = [guard](int done, int total) {
        QMetaObject::invokeMethod(
            guard.data(),
            [guard, done, total] {
                if (guard && total > 0) {
                    guard->bar->setRange(0, total);
                    guard->bar->setValue(done);
                }
            },
            Qt::QueuedConnection);
    };
    QPointer<QEventLoop> loopGuard(&loop);
    const auto finished = [ended, loopGuard] {
        ended->store(true);
        mt::WorkerPool::instance().postToMainThread([loopGuard] {
            if (loopGuard)
                loopGuard->quit();
        });
    };
    // Tags this call's job alone, for the wait below.
    const char owner = 0;
    mt::WorkerPool::instance().post(
        [job, report, failure, finished] {
            try {
                job(report);
            } catch (...) {
                *failure = std::current_exception();
            }
            finished();
        },
        &owner, [failure, finished] {
            *failure = std::make_exception_ptr(std::runtime_error("the work was cancelled before it started"));
            finished();
        });
    QTimer showLater;
    showLater.setSingleShot(true);
    QObject::connect(&showLater, &QTimer::timeout, &busy, [&busy] { busy.show(); });
    if (showAfterMs <= 0)
        busy.show();
    else
        showLater.start(showAfterMs);
    if (!ended->load())
        loop.exec(QEventLoop::DialogExec);
    // A quit of the application (the main window closing) ends every event loop, this one
    // too, and any loop started later returns at once; the job still writes into what the
    // caller owns. So the call waits for it, serving the hand-overs a job may make to the
    // main thread.
    while (!ended->load())
        mt::WorkerPool::instance().waitIdle(&owner, 100);
    showLater.stop();
    busy.hide();
    if (*failure)
        std::rethrow_exception(*failure);
}

} // namespace

} // namespace mt::gui
