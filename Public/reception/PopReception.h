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
};

// How one job ended, for the caller's figures.
enum class PopJobResult { Stored, Vanished, TooShort, Failed, NoClient };

// Fetches one message (POP3 job). Always releases its pool client.
PopJobResult DoRecpop(const PopJobContext &ctx, const PopJobData &data);

} // namespace mt::reception
