#pragma once
// The sending window ("courier"): one window per send, a log of what happens, the bytes
// sent of the total, and Cancel. The send itself runs in a worker thread; the window is
// only freed once that thread has ended.
#include "Public/gui/TFBasefrom.h"
#include "Public/frame/uHotIntf.h"
#include "plugins/courier/CourierSend.h"

#include <QMessageBox>
#include <QPointer>
#include <memory>

class QLabel;

class QProgressBar;
class QPushButton;
class QThread;
class QTimer;
class QTreeWidget;

class TFCourier : public TFBasefrom, public IMailSend
{
    Q_OBJECT
    Q_INTERFACES(IMailSend)
    // What SetSend stored: the mail id (or group send id) and "0" for a single mail.
    Q_PROPERTY(QString SendMessageID READ sendMessageId)
    Q_PROPERTY(QString GroupMails READ groupMails)
public:
    Q_INVOKABLE explicit TFCourier(QWidget *parent = nullptr);
    ~TFCourier() override;

    void SetSend(const QString &MailID, int GroupMails) override;
    // A single mail the program sends by itself (a rule's forward or answer): nobody waits
    // at the window, so a failure goes to the log and the status bar, never into a box.
    Q_INVOKABLE void SetSendUnattended(const QString &MailID);
    QString sendMessageId() const { return SendMessageID; }
    QString groupMails() const { return GroupMails; }

    // For the tests and the state file: the log rows as "task|state", newest first.
    QStringList logRows() const;
    // The warning box of a failed send while it is shown.
    QMessageBox *errorBox() const { return m_box; }
    // Result text of the last run ("OK", "发送重试", "Error" or "").
    QString lastResult() const { return m_lastResult; }

    QTreeWidget *LetterRollLog = nullptr;
    QProgressBar *Gauge1 = nullptr;
    QLabel *LabelFileSize = nullptr;
    QPushButton *Button1 = nullptr;
    QTimer *TimerSend = nullptr;

protected:
    void FormCreate() override;
    void closeEvent(QCloseEvent *event) override;
    void FormShow() override;

private:
    class Sink;
    void Display(const QString &task, const QString &state);
    void TimerSendTimer();
    void sendDone();
    void Button1Click();
    void clSmtpProgress(qint64 done, qint64 total);

    mt::courier::CourierTexts m_t;
    std::unique_ptr<Sink> m_sink;
    std::unique_ptr<mt::courier::MailCourier> m_courier;
    QThread *m_thread = nullptr;
    mt::courier::SendOutcome m_outcome;
    int SendTryCount = 0;
    bool CloseSend = false;
    bool m_closeWhenDone = false;
    bool m_unattended = false;
    QString SendMessageID;
    QString GroupMails = QStringLiteral("0");
    QString m_lastResult;
    QPointer<QMessageBox> m_box;
};
