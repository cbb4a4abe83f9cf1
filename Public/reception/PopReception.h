#pragma once
// POP3 reception: the comparison of a server's UID list with the account's UID list file,
// and the message job that fetches one message and leaves the raw file, the job file and
// the UID line for the decoder program.
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>

class MailClientPools;

namespace mt::reception {

// Compares serverList (UIDs in server order, message 1 first) with Uidl/pop.uid (folderIid 0)
// or Uidl/<folderIid>.uid. newLines gets "n#UID" for every unknown UID (n 1-based), expired
// the same for known UIDs taken keepDays or more whole days ago (only when keepDays > 0).
// False only when an error was caught (logged).
bool RcvMailUID(qint64 userid, qint64 folderIid, QStringList &expired, QStringList &newLines,
                const QStringList &serverList, int keepDays);
// The new lines newest first, as they are queued.
QStringList GetUidList(const QStringList &newLines);
// Splits "n#UID" at the first "#".
void GetIndexUid(const QString &line, QString &index, QString &uid);

// The data of one POP3 message job.
struct PopJobData
{
    QString mailindex;  // message number from the control connection's listing
    QString mailuid;    // its UIDL
    qint64 userid = 0;
    int popindex = -1;  // pool client reserved for the job
    int gb = 0;         // the account's RecGB
};

// What a message job shares with its run.
struct PopJobContext
{
    MailClientPools *pools = nullptr;
    const std::atomic<bool> *cancelled = nullptr;
    // Test seam: runs in the job after its client is connected, before the message is fetched.
    std::function<void(const PopJobData &)> beforeFetch;
    // Shows a status text (a message that is skipped); may be empty.
    std::function<void(const QString &)> status;
};

// How one job ended, for the caller's figures.
// Skipped: not taken on purpose (its UID is not a valid one, or it is above the size cap;
// the second is recorded as taken so it is not fetched again every run).
enum class PopJobResult { Stored, Vanished, TooShort, Failed, NoClient, Skipped };

// Fetches one message (POP3 job), streaming it into the raw file, which appears only
// when complete. Always releases its pool client.
PopJobResult DoRecpop(const PopJobContext &ctx, const PopJobData &data);

} // namespace mt::reception
