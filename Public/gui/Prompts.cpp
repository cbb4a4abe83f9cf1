#include "Public/gui/Prompts.h"

#include "platform/win/WorkerPool.h"

#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QEventLoop>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>
#include <atomic>
#include <exception>
#include <memory>
#include <stdexcept>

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
        setModal(true);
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

} // namespace

void RunWithProgress(QWidget *parent, const QString &text, const std::function<void(const JobProgress &)> &job)
{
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
    mt::WorkerPool::instance().post(
        [job, report, failure, finished] {
            try {
                job(report);
            } catch (...) {
                *failure = std::current_exception();
            }
            finished();
        },
        nullptr, [failure, finished] {
            *failure = std::make_exception_ptr(std::runtime_error("the work was cancelled before it started"));
            finished();
        });
    busy.show();
    if (!ended->load())
        loop.exec(QEventLoop::DialogExec);
    busy.hide();
    if (*failure)
        std::rethrow_exception(*failure);
}

} // namespace mt::gui
