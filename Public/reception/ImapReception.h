#pragma once
// IMAP reception: the server-folder mirror (emaildirimap and the local folders of
// emaildir), the message job that fetches a batch of messages of one folder, the sent-box
// match, the queuing of sent mail that still needs a server copy, and the folder commands
// of the folder tree.
#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>

class MailClientPools;
struct MailServer;
namespace mt::mail {
class ImapClient;
}

namespace mt::reception {

// The classification of one listed server folder.
struct ImapFolderTag
{
    QString TagName;     // dirtype: "INBOX", "Draft", "Sent", "Junk", "Trash" or "" (user folder)
    QString FolderName;  // shown name: the standard name of a special folder, else the decoded name
    int TagIndex = -1;   // 0, 10, 20, 40, 50; -1 for a user folder
    QString FolderVer;   // UIDVALIDITY text
    QString FolderEncode;  // the server name as listed
    qint64 MESSAGES = 0;
    qint64 RECENT = 0;
};

// Every attribute of the LIST answer is tried on its own (a server lists "\HasNoChildren
// \Sent"), then the decoded name against the four name lists.
void ClassifyImapFolder(const QStringList &attributes, const QString &serverName, ImapFolderTag &tag,
                        const QString &uidValidity);

// One emaildirimap row as reception reads it.
struct ImapFolderRow
{
    qint64 iid = 0;
    QString sdirname;
    qint64 sdirver = -1;  // -1: a folder that only holds others (never selected)
    QString dispname;
    int dirindex = 0;
    qint64 dirid = 0;
};
QList<ImapFolderRow> ImapFolderRows(qint64 userid);

// Mirrors the account's server folders into emaildirimap (the client is connected).
// Folders that cannot be selected (\Noselect, \NonExistent) become structure rows; a folder
// whose SELECT fails is skipped and keeps its row. A folder whose UIDVALIDITY changed gets
// a row of its own (the old row goes as for a folder that vanished). False when the listing
// itself failed (nothing written).
bool GetImapFolder(qint64 userid, mt::mail::ImapClient &client);
// Maps emaildirimap rows to local folders (emaildir rows for user folders, the special
// boxes' ids for special folders) and copies display names into emaildir. False when the
// database failed (logged).
bool SetImapFolderAll(qint64 userid);
// Queues a server copy (work-list type 2) of every sent or outbox mail of the account
// marked as still needing one, and clears the mark: one statement, so each is queued once.
int GetImapAppendMail(qint64 userid);
// True when stored mail of the account's local folder folderId knows no server copy in
// the server folder iid (none at all, or one elsewhere): a new message there may be one.
bool HasUnlinkedMail(qint64 userid, qint64 folderId, qint64 iid);
// The stored mail of the account in folderId with that Message-ID and send date that knows
// no server copy in the server folder iid, when exactly one: its UIDL becomes uid (of the
// folder iid) and the result is true.
bool GetSentBox(qint64 userid, qint64 folderId, const QByteArray &header, const QString &uid, qint64 iid = 0);

// One message job: a batch of new messages of one folder, fetched with one UID FETCH.
struct ImapJobData
{
    QString imapfolder;   // sdirname
    qint64 imapfolderid = 0;  // iid
    qint64 uidValidity = 0;
    int dirindex = 0;
    qint64 dirid = 0;
    QList<QPair<QString, QString>> mails;  // (sequence number, UID)
    qint64 userid = 0;
    int imapindex = -1;
    int gb = 0;
};

struct ImapJobContext
{
    MailClientPools *pools = nullptr;
    const std::atomic<bool> *cancelled = nullptr;
    // Status texts for the host (any thread).
    std::function<void(const QString &)> status;
};

struct ImapJobCounts
{
    int stored = 0;
    int recorded = 0;  // sent mail already stored: UID recorded, nothing fetched
    int skipped = 0;   // above the size cap: UID recorded, left on the server
    int failed = 0;    // not fetched (comes again next run)
    bool databaseFailed = false;  // the batch ended on a database failure
};

// Fetches the batch without touching the server's flags (BODY.PEEK); every message leaves
// its raw file, job file and UID line. The sizes come first: a message above the cap is
// recorded as taken and never downloaded; a large one goes to its raw file as it arrives.
// Always releases its pool client.
ImapJobCounts DoRecImap(const ImapJobContext &ctx, const ImapJobData &data);

// Folder commands of the folder tree: op 1 create name, 2 rename oldName to name, 0 delete
// name (names in display form). Runs the command on a client of its own, then mirrors the
// folders again. error (optional) receives the alert text when the server refused.
// False only when the account is not an active one.
bool ImapFolderCommand(qint64 userid, const QString &name, int op, const QString &oldName, QString *error = nullptr);

// UID sets: "3,5:9" from a list of UIDs (any order).
QString UidSet(QList<quint32> uids);

} // namespace mt::reception
