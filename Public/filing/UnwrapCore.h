#pragma once
// The in-host filing service and decoder-notice consumer, without widgets: it files single
// messages for other modules through the same store step as the decoder program, and turns
// the decoder program's node files and Receive.ini flags into calls on the workspace and
// the trees. What it calls on other modules comes in through HostCalls, so this part stays
// free of the module framework; the Unwrap form supplies them (Public/filing/FilingCalls.h).
#include "Public/store/StoreMail.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QTimer;

namespace mt::filing {

struct HostCalls
{
    // The workspace's new-mail handler; main thread. Errors inside it are logged.
    std::function<void(const QString &json)> mailRcvToNode;
    // Recounts the folder and customer trees; main thread.
    std::function<void()> recountAllTrees;
    // Rebuilds the address lists; called in a worker thread.
    std::function<void()> refreshMailInputList;
    // The host's status text (type 1 = filing); main thread.
    std::function<void(int type, const QString &text)> showStatusMsg;
};

class UnwrapCore : public QObject
{
    Q_OBJECT
public:
    static constexpr int TreeRecountDelayMs = 4000;
    static constexpr int PollIntervalMs = 1000;

    explicit UnwrapCore(HostCalls calls, QObject *parent = nullptr);
    ~UnwrapCore() override;

    // Decodes one message file of the store and files it, synchronously in the caller's
    // thread (see Iunwrap). MailID in: the mail this file replaces ("", "0", "-1" = new);
    // out: the id stored under.
    // False when it was not filed: the file is then left where it is (never moved or
    // deleted) and a log line says why.
    bool UnwrapDec(const QString &UidlID, const QString &FilePath, Mailrecv &Recv, QString &MailID,
                   const QString &SDate, const QString &Uid, const QString &FGuid);
    // Stops queue decoding (this service never starts it) and drops its queued jobs.
    void StopMime();
    // Stops the polls and waits for this service's running jobs (main thread).
    void Shutdown();

    // Form state, read under the monitor lock.
    int CountMime() const;
    bool EUnwrapOK() const;
    int CountNode() const;
    bool ChkNodeOK() const;
    bool SendMailAdds() const;

    QTimer *TimerStartMime() const { return m_timerStartMime; }
    QTimer *Timer1() const { return m_timer1; }
    QTimer *TimerMailInputAdd() const { return m_timerMailInputAdd; }
    QTimer *TimerChkNode() const { return m_timerChkNode; }
    QTimer *TimerCheckIni() const { return m_timerCheckIni; }

    // The owner tag of this service's jobs in the worker pool.
    const void *JobOwner() const;

public slots:
    // Flag check of Temp/RecJson/Receive.ini (TimerCheckIni).
    void CheckIniTimer();
    // Message 0xA3AA: posts the node job unless one is pending or running.
    void ChkNodeMessage();
    // Message 0x8398: posts the address-list job unless one is pending or running.
    void SendMailAddsMessage();
    // Timer1: the trees are recounted some seconds after the last filed mail.
    void Timer1Timer();

private:
    void afterStore(const StoredMail &mail);

    struct State;
    std::shared_ptr<State> m_state;
    QTimer *m_timerStartMime = nullptr;
    QTimer *m_timer1 = nullptr;
    QTimer *m_timerMailInputAdd = nullptr;
    QTimer *m_timerChkNode = nullptr;
    QTimer *m_timerCheckIni = nullptr;
};

} // namespace mt::filing
