#include "plugins/prefs/PrefsUi.h"

#include "Public/uQvunit.h"
#include "platform/win/WorkerPool.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>
#include <atomic>
#include <exception>
#include <memory>

namespace mt::prefs {

QString Text(int key, const QString &def)
{
    return LangText(QStringLiteral("3003"), QString::number(key), def);
}

QPushButton *AddButton(QWidget *owner, QBoxLayout *row, int key, const char *def, const char *name)
{
    auto *b = new QPushButton(Text(key, QString::fromUtf8(def)), owner);
    b->setObjectName(QLatin1String(name));
    b->setAutoDefault(false);
    row->addWidget(b);
    return b;
}

void AddCloseRow(QDialog *dialog, QBoxLayout *lay)
{
    auto *bottom = new QHBoxLayout;
    bottom->addStretch(1);
    auto *close = new QPushButton(QStringLiteral("关闭"), dialog);
    close->setObjectName(QStringLiteral("BtnClose"));
    close->setAutoDefault(false);
    bottom->addWidget(close);
    lay->addLayout(bottom);
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
}

bool AskOkCancel(QWidget *parent, const QString &caption, const QString &text, bool warning)
{
    QMessageBox ask(warning ? QMessageBox::Warning : QMessageBox::Question, caption, text,
                    QMessageBox::Ok | QMessageBox::Cancel, parent);
    ask.setDefaultButton(QMessageBox::Cancel);
    return ask.exec() == QMessageBox::Ok;
}

void Warn(QWidget *parent, const QString &caption, const QString &text)
{
    QMessageBox(QMessageBox::Warning, caption, text, QMessageBox::Ok, parent).exec();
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
    mt::WorkerPool::instance().post(
        [job, report, failure, ended, loopGuard] {
            try {
                job(report);
            } catch (...) {
                *failure = std::current_exception();
            }
            ended->store(true);
            mt::WorkerPool::instance().postToMainThread([loopGuard] {
                if (loopGuard)
                    loopGuard->quit();
            });
        },
        nullptr, [failure, ended, loopGuard] {
            *failure = std::make_exception_ptr(std::runtime_error("the work was cancelled before it started"));
            ended->store(true);
            mt::WorkerPool::instance().postToMainThread([loopGuard] {
                if (loopGuard)
                    loopGuard->quit();
            });
        });
    busy.show();
    if (!ended->load())
        loop.exec(QEventLoop::DialogExec);
    busy.hide();
    if (*failure)
        std::rethrow_exception(*failure);
}

} // namespace mt::prefs
