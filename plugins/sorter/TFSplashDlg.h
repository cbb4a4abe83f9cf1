#pragma once
// The progress window of a merge run: what is being done, a progress bar and "取消". It is
// closed by the run once the walk has ended; pressing "取消", Escape or closing it only asks
// the walk to stop (the run then reports the cancel).
#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;

class TFSplashDlg : public QDialog
{
    Q_OBJECT
public:
    explicit TFSplashDlg(QWidget *parent = nullptr);

    void setMaximum(int n);
    void setProgress(int done);
    int progress() const;
    // The walk failed: says so; "取消" now only closes the window.
    void showFailure(const QString &text);
    // Closes the window for good.
    void finish();
    bool stopRequested() const { return BGStop; }

signals:
    // "取消" or a close while the walk runs.
    void stopRequestedSignal();
    // "取消" after a failure.
    void dismissed();

protected:
    void closeEvent(QCloseEvent *event) override;
    void reject() override;

private:
    void requestStop();

    QLabel *l1 = nullptr;
    QLabel *m_wait = nullptr;
    QProgressBar *m_bar = nullptr;
    QPushButton *m_cancel = nullptr;
    bool BGStop = false;
    bool m_failed = false;
    bool m_closing = false;
};
