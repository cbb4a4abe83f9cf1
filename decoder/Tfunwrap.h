#pragma once
// The decoder program's engine: every 3 s, and as soon as reception drops a job file into a
// watched queue, it takes the reception job files of the active accounts, stores each
// message through the store step, and tells the host what it did (node files, Receive.ini
// flags, status texts). Lives in the main thread; one pass at a time runs on the worker pool.
#include "Public/reception/ReceptionFiles.h"
#include "Public/store/StoreMail.h"
#include "platform/win/HostChannel.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class Tfunwrap : public QObject
{
    Q_OBJECT
public:
    explicit Tfunwrap(QObject *parent = nullptr);
    ~Tfunwrap() override;

    // Begins the timers (the host watch included).
    void start();
    void StopMime();

    // The two checks of the queue job.
    static bool GetMailOK(bool isPop, const QString &uidl, const QString &dirId, const QString &popId);
    static void DelUid(const QString &uidPath, const QString &uidl);

    // Status text: shown nowhere (no window) but sent to the host with code 300.
    void DspMsg(const QString &text);
    // Asks the host to send a filed draft; a draft the host does not take stays in the drafts box.
    void SendToSending(qint64 mailId);
    QString lastStatus() const { return m_edit1; }

    // Job files of the active accounts in the order they are worked on; queues gets the
    // queue folders that exist.
    static QStringList CollectJobFiles(QStringList *queues = nullptr);

    // The files a job may touch, resolved (symbolic links followed).
    struct JobFiles
    {
        qint64 account = 0;
        QString raw;      // inside Storage/<account>/Mails/
        QString uidList;  // inside Storage/<account>/Uidl/, or "" when the job names none
    };
    // A job is honoured only when its account id is a number (the account whose queue
    // holds it) and its message and UID list lie inside that account's store; otherwise
    // why says what is wrong.
    static std::optional<JobFiles> CheckJob(const mt::reception::ReceiveJob &job, qint64 queueAccount,
                                            QString *why);

signals:
    void passFinished();

private:
    void TimerStartMimeTimer();
    void Timer1Timer();
    void TimerMailInputAddTimer();
    void Timer2Timer();
    void GetChkMime();
    void DoUnwrap();
    // Main thread, after a pass: the queues to watch, and whether the next pass starts now.
    void passEnded(const QStringList &queues, bool again, bool dbDown);
    void queueChanged();
    void DoSendMailAdds();
    // From the pass's thread: fn runs later in the main thread while this object lives.
    void toMainThread(std::function<void()> fn);
    // A job file read, checked and (unless left for its turn) decoded ahead of its store,
    // with no effect yet on the job, its message or its UID list.
    struct PreparedJob
    {
        QString jobPath;
        bool present = false;  // the job file was there when it was read
        QString readError;
        QByteArray text;
        std::optional<mt::reception::ReceiveJob> job;
        qint64 queueAccount = 0;
        std::optional<JobFiles> files;
        QString why;  // why the job is refused
        Mailrecv recv;
        std::optional<StoreMail::Decoded> decoded;  // absent: decoded at its turn
        bool sharedRaw = false;  // an earlier job of the pass names the same message
        std::shared_ptr<void> aheadBytes;  // its message's share of what may be decoded ahead, while held
    };
    class DecodeAhead;
    static PreparedJob prepareJob(const QString &jobPath);
    // What became of a job that went to the store.
    struct JobOutcome
    {
        QString jobPath;
        std::vector<StoredMail> notices;   // mails committed: the job's, then drafts its rules filed
        bool done = false;                 // its stored row is there: the job file may go once durable
        QList<qint64> sends;               // drafts its rules filed (forward, answer), for sending once durable
        QString outage;                    // the database is away: the job stays for a later pass
    };
    // The pass's own part of a job: true when it goes to the store; otherwise it was missing,
    // unreadable, no JSON object yet, or refused, and dealt with here.
    bool ScreenJob(PreparedJob &job);
    // The store's part, on a thread of its own beside other jobs': touches nothing of the
    // pass but the job's own files.
    static void StoreJob(StoreMail &store, PreparedJob &job, JobOutcome &out);
    void afterStored(const StoredMail &mail);
    // Mails are committed without waiting for the disk; their notices and the removal of
    // their job files wait until a flush has made them durable (durable: a commit that
    // waited for the disk already did). False when the flush failed: the job files stay (a
    // later pass finds the mails that did survive).
    bool flushStored(bool durable = false);
    // The database is away / answers again: one log line each per outage, not per job.
    void noteOutage(const QString &error);
    void noteDatabaseBack();

    QTimer m_timerStartMime;   // 3000 ms: start a pass
    QTimer m_timer1;           // 4000 ms, single: TREECOUNT flag
    QTimer m_timerMailInputAdd; // 15000 ms: address-list check
    QTimer m_timer2;           // 500 ms: host watch
    QTimer m_timerSoon;        // 20 ms, single: a pass soon after a queue changed
    QFileSystemWatcher m_queues;

    std::mutex m_lock;
    int m_countMime = 0;
    bool m_unwrapOk = false;
    bool m_sendMailAdds = false;
    bool m_stopping = false;
    bool m_wokenInPass = false;  // a queue changed while a pass ran
    bool m_dbDown = false;  // worker side only: passes never overlap
    QString m_edit1;
    // The status texts: a host busy elsewhere takes them when it can, never holding up the
    // notices or the next pass.
    mt::HostChannelClient m_host;
    std::atomic<qint64> m_noticeNs{0};
    // Worker side only: stored mails not yet known to be on disk.
    std::vector<StoredMail> m_unflushedNotices;
    QStringList m_unflushedJobs;
    // Worker side only: drafts the rules filed (forwards, answers) to hand to sending once
    // they are on disk.
    QList<qint64> m_unflushedSends;
    qint64 m_unflushedSinceMs = -1;
    // Job files already logged as no JSON object (path, time, size); used by the pass only.
    QSet<QString> m_reportedJobs;
};
