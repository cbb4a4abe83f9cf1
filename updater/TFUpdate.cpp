/*
 * Shows the update's log, a progress bar and a status line, and runs an UpdateFlow on a worker
 * thread. The constructor builds the widgets, reads the package key and wires up the flow's
 * signals. Log lines and progress arrive queued. The close-the-client question and the message
 * boxes block the flow's thread until the window has answered. start() checks the program folder
 * after a short delay and then starts the thread. When run() returns, flowEnded() is queued back
 * onto the window's thread to record the outcome and emit finished. closeEvent() asks before
 * ending a running flow and stops it through quit().
 */
#include "updater/TFUpdate.h"

#include "Public/gui/TFBasefrom.h"
#include "Public/accounts/PackageKey.h"
#include "Public/core/uQvunit.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdlib>

namespace upkeep {

TFUpdate::TFUpdate(const UpkeepConfig &config, const Options &options, QWidget *parent)
    : QWidget(parent), m_config(config), m_options(options)
{
    setObjectName(QStringLiteral("TFUpdate"));
    setWindowTitle(QApplication::applicationName() + QStringLiteral("在线升级"));
    setWindowFlag(Qt::WindowStaysOnTopHint);
    setFont(TFBasefrom::FormFont());
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(12, 12, 12, 12);
    root->setSpacing(8);
    m_status = new QLabel(QStringLiteral("正在检查并安装新版本，请不要关闭本窗口。"), this);
    m_status->setObjectName(QStringLiteral("LblStatus"));
    root->addWidget(m_status);
    m_log = new QPlainTextEdit(this);
    m_log->setObjectName(QStringLiteral("MLog"));
    m_log->setReadOnly(true);
    m_log->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    root->addWidget(m_log, 1);
    m_gauge = new QProgressBar(this);
    m_gauge->setObjectName(QStringLiteral("Gauge1"));
    m_gauge->setRange(0, 100);
    m_gauge->setValue(0);
    root->addWidget(m_gauge);
    resize(620, 400);
    if (QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    const QString ownName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    QString keyError;
    const QByteArray key = ReadPackageKey(m_config.programDir, &keyError);
    // The key is not checked here. An empty key reaches the flow with its reason in keyError, and
    // each extraction then fails with that text.
    m_flow = std::make_unique<UpdateFlow>(m_config, m_options.verXml, key, keyError, ownName);
    connect(m_flow.get(), &UpdateFlow::logLine, this, &TFUpdate::AddLog, Qt::QueuedConnection);
    connect(m_flow.get(), &UpdateFlow::progress, this, &TFUpdate::onProgress, Qt::QueuedConnection);
    // The flow's thread waits until the slot has written *yes. That bool lives on the flow
    // thread's stack, so the blocking connection is what keeps the pointer valid while the window
    // answers.
    connect(m_flow.get(), &UpdateFlow::askCloseHost, this, &TFUpdate::onAskCloseHost, Qt::BlockingQueuedConnection);
    connect(m_flow.get(), &UpdateFlow::showBox, this, &TFUpdate::onShowBox, Qt::BlockingQueuedConnection);

    // wLog writes to the log file and AddLog shows the line in the window, so the version is
    // recorded in both places.
    if (!m_options.localVersion.isEmpty()) {
        wLog(QStringLiteral("本地版本: ") + m_options.localVersion);
        AddLog(QStringLiteral("本地版本: ") + m_options.localVersion);
    }
}

// Quits the flow and waits up to ten seconds for run() to return before the flow and thread
// objects go away.
TFUpdate::~TFUpdate()
{
    if (m_thread && m_thread->isRunning()) {
        m_flow->quit();
        m_thread->wait(10000);
    }
}

void TFUpdate::start()
{
    // Timer2: the folder check once the window is up.
    QTimer::singleShot(100, this, [this] {
        // The mark of a program folder is its client beside the updater.
        QString text;
        // The path is built by plain concatenation, so programDir has to end with a separator.
        // UpdateFlow relies on the same thing when it builds "Update/".
        if (!QFileInfo(m_config.programDir + m_config.hostName).isFile())
            text = QStringLiteral("请把升级程序放置在主程序目录下运行！");
        else if (!m_config.error.isEmpty())
            text = m_config.error;
        if (!text.isEmpty()) {
            // No flow will run, so closing the window must not ask "really quit".
            m_OKClose = true;
            m_status->setText(text);
            m_outcome = UpdateFlow::Failed;
            wLog(text);
            AddLog(text);
            // In unattended mode the message goes to stderr in the local 8-bit encoding and no box
            // is shown.
            if (m_options.unattended) {
                std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
                emit finished(m_outcome);
                return;
            }
            QMessageBox box(QMessageBox::Warning, QStringLiteral("提示"), text, QMessageBox::Ok, this);
            box.exec();
            emit finished(m_outcome);
            return;
        }
        // The result is not sent back by signal. The lambda queues flowEnded() onto the window's
        // thread as its last step, so flowEnded() runs on the GUI thread after run() has returned.
        m_thread.reset(QThread::create([this] {
            const int o = m_flow->run();
            QMetaObject::invokeMethod(this, [this, o] { flowEnded(o); }, Qt::QueuedConnection);
        }));
        m_thread->start();
    });
}

void TFUpdate::AddLog(const QString &text)
{
    m_log->appendPlainText(text);
    // Keeps the newest line in view after each append.
    m_log->verticalScrollBar()->setValue(m_log->verticalScrollBar()->maximum());
    // "成功下载" starts the line UpdateFlow logs for each downloaded package. Clearing the path
    // afterwards means only the first one triggers a screenshot. A failed save is only logged.
    if (!m_options.screenshot.isEmpty() && text.startsWith(QStringLiteral("成功下载"))) {
        if (!grab().save(m_options.screenshot))
            wLog(QStringLiteral("TFUpdate.AddLog -- 截图保存失败: ") + m_options.screenshot);
        m_options.screenshot.clear();
    }
}

// Example: position 3e9 and maximum 6e9 give 3e12 / 6e9 = 500, a half-full bar. The flow's percent
// signals (50, 100) also map to 500. Range 0..0 shows a busy indicator when the size is unknown.
void TFUpdate::onProgress(qint64 position, qint64 maximum)
{
    // The bar counts in thousandths: package sizes do not fit its int range.
    if (maximum <= 0) {
        m_gauge->setRange(0, 0);
        return;
    }
    m_gauge->setRange(0, 1000);
    m_gauge->setValue(int(qBound(qint64(0), position * 1000 / maximum, qint64(1000))));
}

void TFUpdate::onAskCloseHost(bool *yes)
{
    // Unattended means the client is always closed without asking.
    if (m_options.unattended) {
        *yes = true;
        return;
    }
    // The question is brought to the front so it is seen. Cancel is the default, so pressing Enter
    // keeps the client running.
    showNormal();
    raise();
    activateWindow();
    QMessageBox box(QMessageBox::Question, QStringLiteral("提示"), QStringLiteral("更新需要关闭主程序，是否关闭？"),
                    QMessageBox::Ok | QMessageBox::Cancel, this);
    box.setDefaultButton(QMessageBox::Cancel);
    *yes = box.exec() == QMessageBox::Ok;
}

void TFUpdate::onShowBox(int icon, const QString &caption, const QString &text)
{
    if (m_options.unattended) {
        // Nobody to read a box: its text goes to the log.
        wLog(caption + QStringLiteral(": ") + text);
        AddLog(text);
        return;
    }
    // The flow sends the icon as an int, for example int(QMessageBox::Critical), and it is cast
    // back here.
    QMessageBox box(QMessageBox::Icon(icon), caption, text, QMessageBox::Ok, this);
    box.exec();
}

void TFUpdate::flowEnded(int outcome)
{
    // The thread's function has already returned, since the queued call was its last step, so this
    // wait returns promptly and the thread is finished before the outcome is used.
    m_thread->wait();
    m_outcome = outcome;
    // The flow has stopped: there is nothing left to quit, closing asks no more.
    m_OKClose = true;
    switch (outcome) {
    case UpdateFlow::Updated:
        m_status->setText(QStringLiteral("升级成功"));
        break;
    case UpdateFlow::Refused:
        m_status->setText(QStringLiteral("您取消了更新，下次打开时可重新更新！"));
        break;
    default:
        m_status->setText(QStringLiteral("升级未完成，请关闭后重新打开升级程序。"));
        break;
    }
    emit finished(outcome);
    // A failed or refused run keeps the window open so its status text can be read.
    if (outcome == UpdateFlow::Updated || outcome == UpdateFlow::Quit)
        close();
}

void TFUpdate::closeEvent(QCloseEvent *event)
{
    // Closes without asking when the flow has not started, has ended, or a quit was already
    // confirmed.
    if (m_OKClose || !m_thread || !m_thread->isRunning()) {
        event->accept();
        return;
    }
    QMessageBox box(QMessageBox::Question, QStringLiteral("退出更新"), QStringLiteral("你真的要退出更新？"),
                    QMessageBox::Ok | QMessageBox::Cancel, this);
    box.setDefaultButton(QMessageBox::Cancel);
    if (box.exec() != QMessageBox::Ok) {
        event->ignore();
        return;
    }
    // Every installed file is old or new at any moment, so ending now is safe: the
    // transfer and the extraction under way are stopped, the flow ends at its next step.
    m_OKClose = true;
    m_flow->quit();
    // If the flow does not stop within five seconds, the process ends at once with Quit's value as
    // its exit code, without running destructors.
    if (!m_thread->wait(5000))
        std::_Exit(UpdateFlow::Quit);
    m_outcome = UpdateFlow::Quit;
    event->accept();
}

} // namespace upkeep
