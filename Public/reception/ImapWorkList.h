#pragma once
// The IMAP work list: the one typed writer of imapworklist rows, and the replay that carries
// local moves, deletions and sent mail to the servers.
//
// Row kinds (listtype): 0 a stored mail moved or deleted (oldpop/oldboxid -> newpop/newboxid,
// newboxid -11 = purged); 1 delete the server copy "uidl" in oldpop's folder oldboxid;
// 2 upload the stored file into newpop's folder newboxid; 3 as 1, the outbox copy after
// sending. Folder ids are those of mulid.folderid; pending = isok NULL or 0.
#include <QMutex>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace mt::db {
class Connection;
}
namespace mt::mail {
class ImapClient;
}

namespace mt::reception {

struct ImapWork
{
    int listtype = 0;
    qint64 mailid = 0;
    std::optional<qint64> oldpop, oldpoptype, oldboxid;
    std::optional<qint64> newpop, newpoptype, newboxid;
    QString uidl;
};

// Writes one pending row with bound parameters; throws std::invalid_argument when the
// columns its kind needs are missing (an empty id never reaches the table). Returns ilistid.
qint64 queueImapWork(const ImapWork &work, mt::db::Connection *conn = nullptr);
// Writes many pending rows in one statement on conn (the caller's transaction); checks
// every row first, as queueImapWork does, so a bad row writes none. Returns the rows written.
int queueImapWorks(const std::vector<ImapWork> &works, mt::db::Connection &conn);

// Figures of one pass, for tests and logs.
struct ImapReplayFigures
{
    int rows = 0;     // rows read
    int marked = 0;   // rows finished (deleted at the end of the pass)
    int skippedAccounts = 0;  // accounts another pass held: their rows were left pending
    bool claimsLost = false;  // the pass stopped: its claims went with their connection
};

// One replay pass at a time over the pending rows, in ilistid order. Across processes and
// machines, a pass claims the accounts whose rows it replays (see DoSynMail). A UID is only ever
// used in the server folder (and UIDVALIDITY) it belongs to: mulid.uidiid, or the row's own
// uidiid. The rows of one mail replay in order, a later one waiting while an earlier one
// is pending, and moves of a mail not yet under way collapse into one from where its
// server copy is to where the mail ends up. Each server change is made in a safe order:
// the new copy first (COPY, or APPEND of the stored file), the old copy deleted only once
// the new one is named (by COPYUID/APPENDUID or a search by Message-ID), then with UID
// EXPUNGE where the server offers it. A COPY or APPEND is recorded in its row before it
// goes out; a row whose command went out before looks for its copy first, so a lost
// answer, a failed commit or a kill never makes a second copy. A row whose server or
// account is unavailable stays pending for the next pass.
//
// A pass logs in once per account and keeps that session for all the account's rows. A
// session that breaks under a row is opened again and the row read again from the table,
// so what its last command left (a COPY or APPEND made or not) is looked for before
// anything is redone; a row that breaks its session a second time waits for the next
// pass, and so does the rest of that account. A refused login is tried once: the
// account's rows wait for the next pass; a server that says it is for a moment
// unavailable ([UNAVAILABLE]) or cannot be reached is tried up to three times.
class ImapReplay
{
public:
    ImapReplay() = default;
    // Shared between a form and the passes it posts, which may outlive a stop that gave up.
    static std::shared_ptr<ImapReplay> create();
    ImapReplay(const ImapReplay &) = delete;
    ImapReplay &operator=(const ImapReplay &) = delete;

    // Runs one pass; nullopt when another pass is still running (it is not started twice).
    std::optional<ImapReplayFigures> DoSynMail();
    bool busy() const;
    // Ends the pass's current server call and the pass after its current row.
    void SynMailStop();

    // Test seams: before each row (before its claims are checked); right after a COPY or APPEND came back, before any of
    // its outcome is recorded.
    std::function<void(qint64 ilistid)> beforeRow;
    std::function<void(qint64 ilistid)> afterServerChange;

    struct Row;

private:
    // The pass's sessions, for SynMailStop; false once the pass is being stopped.
    bool adopt(mt::mail::ImapClient *client);
    void dropSessions();

    mutable QMutex m_lock;
    bool m_synWork = false;
    std::vector<mt::mail::ImapClient *> m_sessions;
    std::atomic<bool> m_cancel{false};
};

} // namespace mt::reception
