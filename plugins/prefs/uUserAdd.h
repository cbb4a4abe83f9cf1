#pragma once
// The add-mailbox wizard TFUserAdd. Page 1: address and password; "确定" finds the
// servers (ServerDetect), "手动设置" skips that. Page 2: type, account, password and both
// servers for a check; "确定" logs in to them (AccountCheck) and closes with Accepted. The
// caller then reads page 2's controls (EdtUser ... chkSmtpSSL) and stores the account.
// Detection and the login check run in the worker pool; the wizard stays usable, shows a
// busy indicator, and closing it (or "取消") ends the work.
#include "plugins/prefs/AccountCheck.h"
#include "plugins/prefs/ServerDetect.h"

#include <QDialog>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTimer;

class TFUserAdd : public QDialog
{
    Q_OBJECT
public:
    explicit TFUserAdd(QWidget *parent = nullptr);
    ~TFUserAdd() override;

    // Tag 1 keeps the wizard above other windows.
    void setTag(int tag);
    int tag() const { return m_tag; }
    // The detection the wizard runs (default: the program folder's local.db and the
    // resolvers of the settings).
    void setDetector(std::shared_ptr<const ServerDetector> detector) { m_detector = std::move(detector); }
    // Heard with the time-out of each login try as it starts (in the worker thread).
    void setTryObserver(std::function<void(int)> observer) { m_tryObserver = std::move(observer); }
    bool isBusy() const { return m_busy; }

    // Receiving-type values of the type box's items.
    static constexpr int TypePop = 1;
    static constexpr int TypeImap = 0;
    // The value of the selected type (1 POP3, 0 IMAP).
    int EmailType() const;

    // Page 1.
    QLineEdit *EdtEmail = nullptr;
    QLineEdit *EdtPassword = nullptr;
    QPushButton *BtnOK = nullptr;
    QPushButton *BtnCancel = nullptr;
    QPushButton *BtnManual = nullptr;
    QProgressBar *BusyDetect = nullptr;
    QLabel *LabDetect = nullptr;
    // Page 2: what the caller reads after OK.
    QComboBox *EmailTypeBox = nullptr;
    QLineEdit *EdtUser = nullptr;
    QLineEdit *EdtPwd = nullptr;
    QLabel *LabPOP = nullptr;
    QLineEdit *EdtPOP = nullptr;
    QCheckBox *chkPopSSL = nullptr;
    QLineEdit *EdtpopPort = nullptr;
    QLineEdit *EdtSmtp = nullptr;
    QCheckBox *chkSmtpSSL = nullptr;
    QLineEdit *EdtSmtpPort = nullptr;
    // "允许不加密发送密码" (off): the account's PlainAuth.
    QCheckBox *chkPlainAuth = nullptr;
    QPushButton *Button2 = nullptr;
    QPushButton *BtnCancel2 = nullptr;
    QPushButton *BtnBack = nullptr;
    QWidget *PanelCheck = nullptr;
    QProgressBar *BusyCheck = nullptr;
    QLabel *LabCheck = nullptr;
    QLabel *LabError = nullptr;

    // The current detection result and the text of the last failed check.
    EMailServerList sl;
    QString ChkEMailString;

signals:
    // Detection filled page 2 (or failed); the login check ended (ok: the wizard closes).
    void detectionFinished();
    void checkFinished(bool ok);

public slots:
    void done(int r) override;

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildPage1(QWidget *page);
    void buildPage2(QWidget *page);
    static QString Text(int key, const char *def);
    void showPage(int page);
    void setBusy(bool busy);

    void BtnOKClick();
    void BtnManualClick();
    void BtnBackClick();
    void Button2Click();
    void LabErrorClick();
    void EmailTypeBoxChange();
    void chkPopSSLClick();
    void chkSmtpSSLClick();
    void TimerBlinkTimer();

    void FillPage2();
    bool IsDuplicate(const QString &address);
    void StartCheck();
    void CheckDone(const CheckResult &r);
    void FailCheck(const CheckResult &r);
    void CancelWork();

    QStackedWidget *m_pages = nullptr;
    QTimer *m_blink = nullptr;
    bool m_blinkRed = false;
    int m_tag = 0;
    bool m_busy = false;
    std::shared_ptr<const ServerDetector> m_detector;
    std::function<void(int)> m_tryObserver;
    // The running job's cancel switches (also reached by the job after the wizard is gone).
    std::shared_ptr<std::atomic<bool>> m_detectCancel;
    std::shared_ptr<AccountCheck> m_check;
};
