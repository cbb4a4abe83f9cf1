#pragma once
// The reception controller: one run over the active accounts (or one account) in a worker,
// with the enterprise-mailbox check, the POP3 branch and its queue of message jobs (four
// at most per account), the free-space stop and the Receive.ini stamps. Status texts,
// alerts and the address-book download reach the host through a ReceptionSink, always in
// the main thread. Usable without widgets (the Intake form and the ReceiveMail driver sit
// on top of it).
#include "Public/reception/PopReception.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

struct MailServer;

namespace mt::reception {

// Texts of section "2005" of the language file.
struct ReceiveTexts
{
    QString s错误, s文件夹创建失败, s文件夹删除失败, s文件夹修改失败, s准备接收邮件, s准备接收, s正在接收,
        s新邮件, s没有新邮件, s有新邮件, s封, s文件夹, s文件夹没有新邮件, s文件夹有新邮件, s接收完成,
        s接收失败, s详见日志, s数据库出错;
    static ReceiveTexts load();
};

// What the controller needs from the host. Every call comes in the main thread.
class ReceptionSink
{
public:
    virtual ~ReceptionSink() = default;
    virtual void ShowStatusMsg(const QString &text) = 0;
    virtual void ShowAlert(const QString &caption, const QString &text, int imageIndex) = 0;
    // Starts the enterprise address-book download; the password arrives whole.
    virtual void GetTarvoEa(const QString &address, const QString &password) = 0;
    // The account's server folders were mirrored: the folder tree reloads them.
    virtual void GetImapBox(const QString &popId) { Q_UNUSED(popId); }
};

// Hooks for tests and for the parts of reception that live elsewhere.
struct ReceptionSeams
{
    // Free space of the program folder's drive in MB (default: DiskFreeMB).
    std::function<qint64()> diskFreeMB;
    // Runs in the run's worker between listing an account's messages and fetching them.
    std::function<void(qint64 userid)> afterListing;
    // Runs in a message job after its client is connected, before it fetches.
    std::function<void(const PopJobData &)> beforeFetch;
    // Runs in the run's worker once the IMAP branch has read the server's folder list.
    std::function<void(qint64 userid)> afterFolderList;
    // The IMAP branch of one account (IMAP reception plugs in here).
    std::function<void(qint64 userid)> imapBranch;
    // Benchmarks only: queue message jobs as fast as the four slots free up, without the
    // queue loop's 50 ms poll and 100 ms pause, to show what the engine itself can do.
    bool unpaced = false;
};

// Counts of the last run, for the driver's exit status and for tests.
struct ReceptionFigures
{
    int accounts = 0;      // accounts processed
    int queued = 0;        // message jobs queued
    int stored = 0;        // messages written for the decoder
    int vanished = 0;      // messages gone from the server, recorded as taken
    int skipped = 0;       // messages not taken on purpose (above the size cap, odd UID)
    int failed = 0;        // messages not fetched (retried next run)
    int recorded = 0;      // IMAP sent mail already stored: UID recorded, nothing fetched
    int errors = 0;        // accounts that could not be reached or failed
    int maxPendingJobs = 0; // most message jobs of one account alive at once
    int timeLimited = 0;   // accounts stopped at the account time limit (errors too)
    int held = 0;          // accounts skipped: another reception (this or another program) had them
    int deleted = 0;       // accounts deleted during their reception: stopped, their messages
                           // not counted as stored (the deletion takes them away)
    QString runError;      // why the run could not go through its accounts ("" when it did)
};

// Settings in Option/Mail.ini [Reception]: Resolvers (up to five "ip[:port]", separated by
// commas or blanks; none = the system's resolvers) and MxBrand (default "Tarvo").
QStringList MxResolvers();
QString MxBrand();
// The longest one account's part of a run may take, in ms (Option/Mail.ini [Reception]
// AccountLimitSeconds, default 1800): past it the account stops, keeping what arrived
// whole, and the next account starts.
int AccountTimeLimitMs();
// True when the account's row is gone or marked deleted (Status not 0). False also when the
// database cannot say: a reception is not stopped for a database that is briefly away.
bool AccountDeletedNow(qint64 userid);

class ReceptionController
{
public:
    explicit ReceptionController(ReceptionSink *sink);
    ~ReceptionController();
    ReceptionController(const ReceptionController &) = delete;
    ReceptionController &operator=(const ReceptionController &) = delete;

    void setSeams(const ReceptionSeams &seams);
    const ReceiveTexts &texts() const { return m_texts; }

    // Starts a run for the account with that Userid, or for all active accounts when empty;
    // a run still going is stopped first.
    void RecMail(const QString &UserID);
    // Stops any run and waits for it (main-thread hand-overs keep being served meanwhile),
    // at most kStopWaitMs; a run that outlasts that is logged and left to end by itself.
    // A run started meanwhile (a RecMail served during the wait) is stopped as well.
    void Stoppop();
    // 0 when no run is active, 100 while one is.
    int GetRecWorkCount() const;
    // True while the active run works on that account.
    bool IsReceiving(qint64 userid) const;
    // Waits for the current run to end while serving the main-thread hand-overs; false on
    // time-out (-1 = no limit).
    bool waitForRun(int timeoutMs = -1);
    ReceptionFigures lastFigures() const;

    // Folder commands of the folder tree (op 1 create, 2 rename oldName to name, 0 delete;
    // display-form names). The server work runs in a worker while the calling thread keeps
    // serving events; a refusal is shown as an alert, and the tree reloads the account.
    // False only when the account is not an active one.
    bool GetUserImapFolder(const QString &UserID, const QString &FolderName, quint8 Op, const QString &OldName);

    // The number of pending message jobs at most per account.
    static constexpr int kMaxJobs = 4;
    // The most messages one IMAP job fetches with one command.
    static constexpr int kImapBatch = 50;
    // The queue stops at this free space (MB) or less.
    static constexpr qint64 kMinFreeMB = 500;
    // The longest a stop waits for the runs it cancelled.
    static constexpr int kStopWaitMs = 5000;
    // How often a running reception asks whether its account was deleted meanwhile.
    static constexpr int kDeletionPollMs = 500;

    struct Run;
    struct SinkRef;

private:
    // Cancels every run not yet ended and waits for them; false when it gave up.
    bool stopRuns(const QString &logPrefix);

    std::shared_ptr<SinkRef> m_sink;
    ReceiveTexts m_texts;
    ReceptionSeams m_seams;
    std::shared_ptr<Run> m_run;
    // Runs started and not yet seen ended (a run given up by a stop stays here).
    std::vector<std::shared_ptr<Run>> m_runs;
    bool m_closing = false;
};

} // namespace mt::reception
