#pragma once
// The updater's window: its log, a progress bar, and the questions of the flow. The flow
// itself runs on a thread of its own (UpdateFlow).
#include "updater/UpdateFlow.h"

#include <QThread>
#include <QWidget>

class QPlainTextEdit;
class QProgressBar;
class QLabel;

namespace upkeep {

class TFUpdate : public QWidget
{
    Q_OBJECT
public:
    struct Options
    {
        QString verXml;
        QString localVersion;
        // No questions: the client is closed without asking, messages only go to the log,
        // and the program ends with the flow (for updates run by scripts).
        bool unattended = false;
        // A picture of the window once the first package has arrived (for checks by eye).
        QString screenshot;
    };

    TFUpdate(const UpkeepConfig &config, const Options &options, QWidget *parent = nullptr);
    ~TFUpdate() override;

    // Timer2: the folder check, then the flow. Call once the window is shown.
    void start();

    // The flow's result once it has ended (-1 while it runs or before it started).
    int outcome() const { return m_outcome; }
    QPlainTextEdit *MLog() const { return m_log; }
    QProgressBar *Gauge1() const { return m_gauge; }
    UpdateFlow *flow() const { return m_flow.get(); }

signals:
    void finished(int outcome);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void AddLog(const QString &text);
    void onAskCloseHost(bool *yes);
    void onShowBox(int icon, const QString &caption, const QString &text);
    void onProgress(qint64 position, qint64 maximum);
    void flowEnded(int outcome);

    UpkeepConfig m_config;
    Options m_options;
    QPlainTextEdit *m_log = nullptr;
    QProgressBar *m_gauge = nullptr;
    QLabel *m_status = nullptr;
    std::unique_ptr<UpdateFlow> m_flow;
    std::unique_ptr<QThread> m_thread;
    int m_outcome = -1;
    bool m_OKClose = false;
};

} // namespace upkeep
