/*
 * Keeps a user's IMAP mailboxes in step with the emaildirimap rows and their local folders, and
 * receives one folder's new messages. GetImapFolder lists and selects every mailbox, classifies
 * each with ClassifyImapFolder, and matches them to existing rows in one transaction, updating,
 * inserting or removing rows. SetImapFolderAll then ties each row to a local folder in emaildir,
 * parents before children. DoRecImap handles one folder job: it checks UIDVALIDITY, skips messages
 * over the size cap, records those the store already holds through GetSentBox, and fetches the
 * rest into a ReceiptBatch committed in groups. ImapFolderCommand changes a mailbox on the server
 * and then reruns both mapping steps.
 */
#include "Public/reception/ImapReception.h"

#include "Public/reception/ImapUtf7.h"
#include "Public/accounts/MailServers.h"
#include "Public/reception/ReceptionFiles.h"
#include "Public/mime/MailMessage.h"
#include "Public/store/StoreMail.h"
#include "Public/reception/ReceptionController.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"
#include "platform/mail/ImapClient.h"
#include "platform/win/WorkerPool.h"

#include <QFile>
#include <QHash>
#include <QIODevice>
#include <QSet>
#include <QTime>
#include <algorithm>
#include <memory>
#include <stdexcept>

using mt::mail::ImapClient;
using mt::mail::ImapFetchItem;
using mt::mail::ImapMailbox;

namespace mt::reception {

namespace {

// tagName, shown and index become the tag's TagName, FolderName and TagIndex. The first kind whose
// list matches wins, so the order of kKinds decides between them.
struct FolderKind
{
    const char *tagName;
    const char *shown;
    int index;
    const char *names;
};

// Tested in this order; each name list is framed and separated by "|".
const FolderKind kKinds[] = {
    {"Draft", "草稿箱", 10, "|Draft|[Gmail]/草稿|草稿|草稿箱|草稿夹|Drafts|INBOX.草稿箱|INBOX.Drafts|"},
    {"Junk", "垃圾邮件", 40,
     "|Junk|[Gmail]/垃圾邮件|垃圾邮件|Bulk Mail|垃圾箱|Spam|INBOX.Junk|Junk E-mail|INBOX.垃圾箱|INBOX.Spam|"},
    {"Sent", "已发送邮件", 20,
     "|Sent|[Gmail]/已发邮件|已发送|已发送邮件|已发邮件|Sent Messages|发件箱|INBOX.Sent|Sent Items|INBOX.发件箱|"},
    {"Trash", "已删除邮件", 50, "|Deleted|[Gmail]/已删除邮件|已删除|已删除邮件|Deleted Messages|Trash|INBOX.Trash|Deleted Items|"},
};

// The inbox always gets index 0, the lowest key, so it sorts first.
void setInbox(ImapFolderTag &tag)
{
    tag.TagName = QStringLiteral("INBOX");
    tag.FolderName = QStringLiteral("收件箱");
    tag.TagIndex = 0;
}

void setKind(ImapFolderTag &tag, const FolderKind &k)
{
    tag.TagName = QString::fromUtf8(k.tagName);
    tag.FolderName = QString::fromUtf8(k.shown);
    tag.TagIndex = k.index;
}

QString errorText(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

// Without "/", lastIndexOf gives -1 and the whole name is returned.
QString lastComponent(const QString &name)
{
    return name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
}

// Folders that only hold others: a SELECT can never succeed.
bool isStructural(const ImapMailbox &mb)
{
    return mb.hasAttribute(QStringLiteral("\\Noselect")) || mb.hasAttribute(QStringLiteral("\\NonExistent"));
}

} // namespace

// The tag is reset first to an ordinary folder, index -1 with the decoded name. Each attribute,
// stripped of one leading backslash, is tested against "INBOX" and then each kind's list as a
// substring: "\Sent" becomes "Sent", found in the Sent list, giving index 20. Without a match, the
// decoded name is compared whole, in "|" framing, so "INBOX.Sent" is Sent but "Sent2" stays
// ordinary.
void ClassifyImapFolder(const QStringList &attributes, const QString &serverName, ImapFolderTag &tag,
                        const QString &uidValidity)
{
    tag.TagName.clear();
    tag.FolderName = TclImapUtf7Encoder::Decode(serverName);
    tag.TagIndex = -1;
    tag.FolderVer = uidValidity;
    tag.FolderEncode = serverName;
    for (QString a : attributes) {
        if (a.startsWith(QLatin1Char('\\')))
            a.remove(0, 1);
        if (a.isEmpty())
            continue;
        if (a.compare(QLatin1String("INBOX"), Qt::CaseInsensitive) == 0) {
            setInbox(tag);
            return;
        }
        for (const FolderKind &k : kKinds)
            if (QString::fromUtf8(k.names).contains(a)) {
                setKind(tag, k);
                return;
            }
    }
    const QString name = tag.FolderName;
    if (name.compare(QLatin1String("INBOX"), Qt::CaseInsensitive) == 0) {
        setInbox(tag);
        return;
    }
    const QString framed = QLatin1Char('|') + name + QLatin1Char('|');
    for (const FolderKind &k : kKinds)
        if (QString::fromUtf8(k.names).contains(framed)) {
            setKind(tag, k);
            return;
        }
}

// Ordered by dirindex, so the inbox and the special kinds come before ordinary folders (100 and
// up), and by iid among equals. A missing sdirver reads as -1.
QList<ImapFolderRow> ImapFolderRows(qint64 userid)
{
    QList<ImapFolderRow> out;
    const mt::db::Result r = mt::db::execSql(
        QStringLiteral("SELECT iid, sdirname, sdirver, dispname, dirindex, dirid FROM emaildirimap "
                       "WHERE dirpopid = $1 ORDER BY dirindex, iid"),
        {userid});
    for (int i = 0; i < r.rowCount(); ++i) {
        ImapFolderRow row;
        row.iid = r.toInt(i, QStringLiteral("iid"));
        row.sdirname = r.text(i, QStringLiteral("sdirname"));
        row.sdirver = r.toInt(i, QStringLiteral("sdirver"), -1);
        row.dispname = r.text(i, QStringLiteral("dispname"));
        row.dirindex = int(r.toInt(i, QStringLiteral("dirindex")));
        row.dirid = r.toInt(i, QStringLiteral("dirid"));
        out << row;
    }
    return out;
}

// Two phases. First every listed mailbox is selected for its UIDVALIDITY and counts. A SELECT the
// server refuses only sets that mailbox aside, while any other failure ends the call with false
// and no database change. Then one transaction matches the result to the stored rows.
bool GetImapFolder(qint64 userid, ImapClient &client)
{
    struct Listed
    {
        ImapFolderTag tag;
        qint64 ver = -1;
        int key = 0;
    };
    QList<Listed> folders;
    QSet<QString> unselectable;  // listed, but its SELECT failed this time: its row stays
    try {
        if (!client.isConnected())
            return false;
        const QList<ImapMailbox> boxes = client.list(QString(), QStringLiteral("*"));
        bool taken[5] = {};
        // Indices 0, 10, 20 and 40 get their own slot; every other index, so far only 50, goes to
        // slot 4.
        auto slot = [](int index) { return index == 0 ? 0 : index == 10 ? 1 : index == 20 ? 2 : index == 40 ? 3 : 4; };
        for (int i = 0; i < boxes.size(); ++i) {
            const ImapMailbox &mb = boxes.at(i);
            Listed f;
            const bool structural = isStructural(mb);
            if (!structural) {
                try {
                    const auto info = client.select(mb.name);
                    // Structural mailboxes are never selected, so their ver stays -1.
                    f.ver = info.uidValidity;
                    f.tag.MESSAGES = info.exists;
                    f.tag.RECENT = info.recent;
                } catch (const mt::mail::MailError &e) {
                    if (e.kind() != mt::mail::MailErrorKind::Server)
                        throw;
                    wLog(QStringLiteral("TMailReceive.GetImapFolder --") + errorText(e));
                    unselectable.insert(mb.name);
                    continue;
                }
            }
            ClassifyImapFolder(structural ? QStringList() : mb.attributes, mb.name, f.tag, QString::number(f.ver));
            // Only the first mailbox of each special kind keeps it; later ones of that kind, and
            // structural mailboxes, become ordinary folders.
            if (f.tag.TagIndex >= 0 && (structural || taken[slot(f.tag.TagIndex)])) {
                f.tag.TagName.clear();
                f.tag.FolderName = TclImapUtf7Encoder::Decode(mb.name);
                f.tag.TagIndex = -1;
            }
            if (f.tag.TagIndex >= 0)
                taken[slot(f.tag.TagIndex)] = true;
            // Ordinary folders get 100 plus their listing position, such as 103 for the fourth, so
            // they keep the server's order behind the special kinds. SetImapFolderAll treats 100
            // and up as folders that need their own local folder.
            f.key = f.tag.TagIndex >= 0 ? f.tag.TagIndex : 100 + i;
            folders << f;
        }
        // The loop leaves the last mailbox selected; clearing it makes the next user of the client
        // select its folder again.
        client.clearSelected();
        std::stable_sort(folders.begin(), folders.end(), [](const Listed &a, const Listed &b) { return a.key < b.key; });
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TMailReceive.GetImapFolder --") + errorText(e));
        return false;
    }

    try {
        mt::db::Connection conn;
        mt::db::Transaction tx(conn);
        struct Row
        {
            qint64 iid;
            QString name;
            qint64 ver;
            qint64 dirid;
        };
        QList<Row> rows;
        {
            const mt::db::Result r = conn.exec(
                QStringLiteral("SELECT iid, sdirname, sdirver, dirid FROM emaildirimap WHERE dirpopid = $1"), {userid});
            for (int i = 0; i < r.rowCount(); ++i)
                rows << Row{r.toInt(i, QStringLiteral("iid")), r.text(i, QStringLiteral("sdirname")),
                            r.toInt(i, QStringLiteral("sdirver"), -1), r.toInt(i, QStringLiteral("dirid"))};
        }
        // Set-aside names count as listed, so their rows cannot be taken for renamed folders.
        QSet<QString> listedNames = unselectable;
        for (const Listed &f : folders)
            listedNames.insert(f.tag.FolderEncode);
        QSet<qint64> kept;
        for (const Listed &f : folders) {
            const QString &name = f.tag.FolderEncode;
            // Returns a row only when exactly one row not yet claimed matches. No match or several
            // give -1, so an ambiguous case never merges two folders into one row.
            auto find = [&](const std::function<bool(const Row &)> &pred) {
                int found = -1, n = 0;
                for (int i = 0; i < rows.size(); ++i)
                    if (!kept.contains(rows[i].iid) && pred(rows[i])) {
                        found = i;
                        ++n;
                    }
                return n == 1 ? found : -1;
            };
            // Example: "Work" with UIDVALIDITY 7 renamed to "Job" fails the first two tries. The
            // third finds the row named "Work" with version 7, no longer listed, and updates it to
            // "Job", keeping its iid and local folder.
            int at = find([&](const Row &r) { return r.name == name && r.ver == f.ver; });
            if (at < 0)
                // A folder that only held others became one of its own, or the other way.
                at = find([&](const Row &r) { return r.name == name && (r.ver < 0 || f.ver < 0); });
            if (at < 0 && f.ver >= 0)
                // Renamed on the server (UIDVALIDITY kept): the old name is no longer listed.
                at = find([&](const Row &r) { return r.ver == f.ver && !listedNames.contains(r.name); });
            // Anything else is a folder of its own: one that came back under the same name
            // with a new UIDVALIDITY gets a new row (and local folder) while the old row goes
            // below, since its UIDs mean nothing any more.
            if (at >= 0) {
                const Row &row = rows[at];
                kept.insert(row.iid);
                // The row keeps its iid and dirid, so its UID list file and local folder stay
                // valid.
                conn.exec(QStringLiteral("UPDATE emaildirimap SET dirindex = $1, scount = $2, recentcount = $3, "
                                         "dispname = $4, sdirname = $5, sdirver = $6 WHERE iid = $7"),
                          {f.key, f.tag.MESSAGES, f.tag.RECENT, f.tag.FolderName, name, f.ver, row.iid});
            } else {
                // A new row has no local folder yet; SetImapFolderAll gives it one. Its iid is
                // claimed at once, so no later folder of this pass can match it.
                const mt::db::Result r = conn.exec(
                    QStringLiteral("INSERT INTO emaildirimap (dispname, sdirname, sdirver, scount, recentcount, dirtype, "
                                   "dirindex, dirpopid) VALUES ($1, $2, $3, $4, $5, $6, $7, $8) RETURNING iid"),
                    {f.tag.FolderName, name, f.ver, f.tag.MESSAGES, f.tag.RECENT, f.tag.TagName, f.key, userid});
                kept.insert(r.toInt(0, QStringLiteral("iid")));
            }
        }
        // Folders gone from the server (DelNotImap): their local folder is marked gone, the
        // row removed. Its UIDs name nothing any more; stored mail that carried one without
        // its folder is tied to the removed row, so no UID of it is used with a new folder
        // of the same name.
        QStringList goneUidFiles;
        // Left over are rows that no listed folder claimed and that were not set aside because
        // their SELECT failed.
        for (const Row &row : rows) {
            if (kept.contains(row.iid) || unselectable.contains(row.name))
                continue;
            // Only a positive dirid names a row in emaildir to mark; the mail update below runs
            // for any nonzero dirid.
            if (row.dirid > 0)
                conn.exec(QStringLiteral("UPDATE emaildir SET \"Status\" = 1 WHERE \"DirID\" = $1"), {row.dirid});
            if (row.dirid != 0)
                conn.exec(QStringLiteral("UPDATE mulid SET uidiid = $1 WHERE popid = $2 AND folderid = $3 AND uidiid IS NULL "
                                         "AND coalesce(\"UIDL\", '') <> ''"),
                          {row.iid, userid, row.dirid});
            conn.exec(QStringLiteral("DELETE FROM emaildirimap WHERE iid = $1"), {row.iid});
            wLog(QStringLiteral("TMailReceive.GetImapFolder -- ") + row.name + QStringLiteral(" (UIDVALIDITY ")
                 + QString::number(row.ver) + QStringLiteral(") is no longer on the server"));
            goneUidFiles << ImapUidPath(userid, row.iid);
        }
        // The UID files are removed only after the commit, so a rolled-back transaction leaves
        // them. Each removal runs while that file's UidListLock is held.
        tx.commit();
        for (const QString &path : std::as_const(goneUidFiles)) {
            UidListLock lock(path);
            QFile::remove(path);
        }
        return true;
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TMailReceive.GetImapFolderDB --") + errorText(e));
        return false;
    }
}

// Gives every row of the user a local folder id in one transaction. A row that already has a dirid
// only gets its display name refreshed. Ordinary rows get a new emaildir folder under their
// parent, and special kinds are looked up in emailtreebox. Last, emaildir names are copied from
// the mapping.
bool SetImapFolderAll(qint64 userid)
{
    try {
        mt::db::Connection conn;
        mt::db::Transaction tx(conn);
        struct Row
        {
            qint64 iid;
            QString name, disp;
            int dirindex;
            qint64 dirid;
        };
        QList<Row> rows;
        const mt::db::Result r = conn.exec(QStringLiteral("SELECT iid, sdirname, dispname, dirindex, dirid FROM emaildirimap "
                                                          "WHERE dirpopid = $1 ORDER BY dirindex"),
                                           {userid});
        for (int i = 0; i < r.rowCount(); ++i)
            rows << Row{r.toInt(i, QStringLiteral("iid")), r.text(i, QStringLiteral("sdirname")),
                        r.text(i, QStringLiteral("dispname")), int(r.toInt(i, QStringLiteral("dirindex"))),
                        r.toInt(i, QStringLiteral("dirid"))};
        // Parents before their children, whatever order the server listed them in.
        std::stable_sort(rows.begin(), rows.end(),
                         [](const Row &a, const Row &b) { return a.name.count(QLatin1Char('/')) < b.name.count(QLatin1Char('/')); });
        // The row is updated in the list as well, so a child handled later in this loop finds its
        // parent's new dirid.
        auto setMapping = [&](Row &row, qint64 dirid, const QString &shown) {
            row.dirid = dirid;
            conn.exec(QStringLiteral("UPDATE emaildirimap SET dirid = $1, dirdispname = $2 WHERE iid = $3"),
                      {dirid, shown, row.iid});
        };
        for (Row &row : rows) {
            if (row.dirid != 0) {
                // Nested folders show only the last part of their display name, so "A/B" shows as
                // "B" under "A".
                setMapping(row, row.dirid, row.name.contains(QLatin1Char('/')) ? lastComponent(row.disp) : row.disp);
            } else if (row.dirindex >= 100) {
                const qint64 id = conn.exec(QStringLiteral("SELECT nextval('\"custlinker_LinkID_seq\"') AS id"))
                                      .toInt(0, QStringLiteral("id"));
                qint64 parent = 0;
                QString shown = row.disp;
                const int slash = row.name.lastIndexOf(QLatin1Char('/'));
                // The parent is the row whose server name equals everything before the last "/".
                // With no such row, or several, the folder goes to the top level (parent 0).
                if (slash >= 0) {
                    const QString parentName = row.name.left(slash);
                    int n = 0;
                    for (const Row &p : rows)
                        if (p.name == parentName) {
                            parent = p.dirid;
                            ++n;
                        }
                    if (n != 1)
                        parent = 0;
                    shown = lastComponent(row.disp);
                }
                conn.exec(QStringLiteral("INSERT INTO emaildir (\"DirID\", \"ParentID\", \"DirName\", \"Status\", popid, typeid) "
                                         "VALUES ($1, $2, $3, 0, $4, 1)"),
                          {id, parent, shown, userid});
                setMapping(row, id, shown);
            } else {
                // A special kind maps to the box whose BoxID equals its dirindex; anything but
                // exactly one box gives dirid 0.
                const mt::db::Result b = conn.exec(
                    QStringLiteral("SELECT \"BoxTreeID\" FROM emailtreebox WHERE \"BoxID\" = $1 AND \"TypeID\" = 1"),
                    {row.dirindex});
                setMapping(row, b.rowCount() == 1 ? b.toInt(0, QStringLiteral("BoxTreeID")) : 0, row.disp);
            }
        }
        conn.exec(QStringLiteral("UPDATE emaildir d SET \"DirName\" = m.dirdispname FROM emaildirimap m "
                                 "WHERE m.dirpopid = $1 AND d.\"DirID\" = m.dirid AND coalesce(m.dirdispname, '') <> ''"),
                  {userid});
        tx.commit();
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TMailReceive.SetImapFolderAll --") + errorText(e));
        return false;
    }
    return true;
}

// A single statement clears the empty UIDL of the user's mail in folders -6 and -7 to NULL and
// puts each such mail on imapworklist with list type 2. The next run's test for an empty UIDL no
// longer matches those mails, so none is queued twice. It returns the number queued, and 0 on any
// error.
int GetImapAppendMail(qint64 userid)
{
    try {
        const mt::db::Result r = mt::db::execSql(
            QStringLiteral("WITH q AS (UPDATE mulid SET \"UIDL\" = NULL WHERE popid = $1 AND folderid IN (-6, -7) "
                           "AND \"UIDL\" = '' RETURNING \"MailID\", folderid) "
                           "INSERT INTO imapworklist (mailid, newpop, newpoptype, newboxid, listtype, uidl) "
                           "SELECT \"MailID\", $1, 0, folderid, 2, '' FROM q"),
            {userid});
        return r.affectedRows();
    } catch (const std::exception &e) {
        wLog(QStringLiteral("GetImapAppendMail --") + errorText(e));
        return 0;
    }
}

// Folder 0 answers false without a query. Otherwise it is true when any of the folder's mail has
// no UIDL, or is tied to another row or to none (IS DISTINCT FROM treats NULL as different).
bool HasUnlinkedMail(qint64 userid, qint64 folderId, qint64 iid)
{
    if (folderId == 0)
        return false;
    return mt::db::execSql(QStringLiteral("SELECT 1 FROM mulid WHERE popid = $1 AND folderid = $2 "
                                          "AND (coalesce(\"UIDL\", '') = '' OR uidiid IS DISTINCT FROM $3) LIMIT 1"),
                           {userid, folderId, iid})
               .rowCount()
        > 0;
}

// The Message-ID is cut from its first "<" to the next ">", so "x <a@b> y" gives "<a@b>"; without
// both the header is not matched. Exactly one matching mail must exist. None or several give
// false, and the message is then fetched normally.
bool GetSentBox(qint64 userid, qint64 folderId, const QByteArray &header, const QString &uid, qint64 iid)
{
    TclMailMessage m;
    if (!m.LoadFromBytes(header))
        return false;
    const QString id = m.MessageID();
    const int open = id.indexOf(QLatin1Char('<'));
    const int close = id.indexOf(QLatin1Char('>'), open + 1);
    if (open < 0 || close < 0)
        return false;
    // The send date as the store computes it, so both sides compare the same timestamp.
    const QDateTime sent = StoreMail::ChooseSendDate(m.Date(), m.GetRecDate(), QDateTime());
    if (!sent.isValid())
        return false;
    mt::db::Connection conn;
    // Only mail that knows no server copy in this folder: one that does is another message.
    const mt::db::Result r = conn.exec(QStringLiteral("SELECT \"MailID\" FROM mulid WHERE popid = $1 AND folderid = $2 "
                                                      "AND \"MessageID\" = $3 AND msenddate = $4 "
                                                      "AND (coalesce(\"UIDL\", '') = '' OR uidiid IS DISTINCT FROM $5)"),
                                       {userid, folderId, id.mid(open, close - open + 1), sent, iid});
    if (r.rowCount() != 1)
        return false;
    // An iid of 0 or less is stored as NULL, not as a number.
    conn.exec(QStringLiteral("UPDATE mulid SET \"UIDL\" = $1, uidiid = $2 WHERE \"MailID\" = $3"),
              {uid, iid > 0 ? QVariant(iid) : QVariant(QMetaType(QMetaType::LongLong)), r.toInt(0, QStringLiteral("MailID"))});
    return true;
}

// Sorts, then joins consecutive and repeated UIDs into ranges: [5, 3, 4, 9, 9] gives "3:5,9". An
// empty list gives "".
QString UidSet(QList<quint32> uids)
{
    std::sort(uids.begin(), uids.end());
    QString out;
    for (int i = 0; i < uids.size();) {
        int j = i;
        while (j + 1 < uids.size() && uids[j + 1] <= uids[j] + 1)
            ++j;
        if (!out.isEmpty())
            out += QLatin1Char(',');
        out += QString::number(uids[i]);
        if (uids[j] != uids[i])
            out += QLatin1Char(':') + QString::number(uids[j]);
        i = j + 1;
    }
    return out;
}

namespace {

// Received bytes made durable together at most: a bound on what a failed commit loses.
constexpr qint64 kGroupBytes = 32 * 1024 * 1024;
// Bodies this large go to their raw file as they arrive; smaller ones are written whole.
constexpr qint64 kStreamAbove = 1024 * 1024;

// A job stops for either its context's flag or the pool's cancellation of the running job.
bool jobCancelled(const ImapJobContext &ctx)
{
    return (ctx.cancelled && ctx.cancelled->load()) || WorkerPool::currentJobCancelled();
}

} // namespace

// pending maps each UID to its listed sequence number; entries whose UID is not a positive number
// are left out and end up counted as failed. Each step removes UIDs from pending: too large,
// already held, or fetched. The pooled client is released at the end on every path.
ImapJobCounts DoRecImap(const ImapJobContext &ctx, const ImapJobData &d)
{
    ImapJobCounts counts;
    ImapClient *client = ctx.pools ? ctx.pools->imapClient(d.imapindex) : nullptr;
    QHash<quint32, QString> pending;  // UID -> sequence number
    for (const auto &m : d.mails) {
        bool ok = false;
        const quint32 uid = m.second.trimmed().toUInt(&ok);
        if (ok && uid > 0)
            pending.insert(uid, m.first);
    }
    try {
        const QString uidPath = ImapUidPath(d.userid, d.imapfolderid);
        DirCreate(UidlDir(d.userid));
        DirCreate(InDir(d.userid));
        // With no client, a cancelled job or a failed login, nothing is fetched and every mail
        // counts as failed.
        if (client && !jobCancelled(ctx) && OpenImap(*client, 0)) {
            try {
                if (client->selected().mailbox != d.imapfolder)
                    client->select(d.imapfolder);
                // UIDs are only meaningful under the UIDVALIDITY they were listed with.
                if (d.uidValidity > 0 && client->selected().uidValidity != d.uidValidity)
                    throw std::runtime_error(QStringLiteral("UIDVALIDITY of %1 changed; left for the next run")
                                                 .arg(d.imapfolder).toStdString());
                // Sizes first: a message above the cap is never downloaded, and the answer
                // to the fetch may not be much larger than what the server announced.
                qint64 expected = 0;
                if (!pending.isEmpty()) {
                    const qint64 cap = client->settings().maxMessageBytes;
                    QStringList tooLarge;
                    // Answers for UIDs not pending, or without a size, are passed over; those UIDs
                    // stay pending and are fetched.
                    for (const ImapFetchItem &it : client->uidFetchSizes(UidSet(pending.keys()))) {
                        if (!pending.contains(it.uid) || it.size < 0)
                            continue;
                        if (it.size <= cap) {
                            expected += it.size;
                            continue;
                        }
                        tooLarge << QString::number(it.uid);
                        pending.remove(it.uid);
                    }
                    if (!tooLarge.isEmpty()) {
                        // Taken as read, as POP3 does: else it would be asked for on every run.
                        if (!AppendUidLines(uidPath, tooLarge))
                            throw std::runtime_error(("cannot append to " + uidPath).toStdString());
                        counts.skipped = int(tooLarge.size());
                        // Whole MiB by integer division: a cap of 25 MiB prints "25".
                        const QString mb = QString::number(cap / (1024 * 1024));
                        const QString folder = TclImapUtf7Encoder::Decode(d.imapfolder);
                        for (const QString &uid : std::as_const(tooLarge)) {
                            wLog(QStringLiteral("TMailReceive.DoRecImap -- ") + client->settings().user + QStringLiteral(" -- ")
                                 + folder + QStringLiteral(" -- UID ") + uid + QStringLiteral(" skipped: larger than ") + mb
                                 + QStringLiteral(" MB; left on the server"));
                            if (ctx.status)
                                ctx.status(client->settings().user + QStringLiteral(" -- ") + folder + QStringLiteral(" 邮件 UID ")
                                           + uid + QStringLiteral(" 大于 ") + mb + QStringLiteral(" MB，未接收"));
                        }
                    }
                }
                // A new message may be one the folder's stored mail already holds (sent mail,
                // a copy the work-list replay made, a folder whose UIDVALIDITY was reset):
                // such a message is recorded, not fetched.
                if (!pending.isEmpty() && HasUnlinkedMail(d.userid, d.dirid, d.imapfolderid)) {
                    QList<quint32> recorded;
                    try {
                        client->uidFetchEach(UidSet(pending.keys()), "BODY.PEEK[HEADER]", [&](const ImapFetchItem &it) {
                            if (it.hasBody && pending.contains(it.uid)
                                && GetSentBox(d.userid, d.dirid, it.body, QString::number(it.uid), d.imapfolderid)
                                && AppendUidLine(uidPath, QString::number(it.uid)))
                                recorded << it.uid;
                        });
                    } catch (const mt::db::DbError &) {
                        // Fetched now, a message the folder already holds would be stored twice.
                        throw;
                    } catch (const std::exception &e) {
                        wLog(QStringLiteral("MailReceive.DoRecImap is sent Box --") + errorText(e));
                    }
                    for (quint32 u : recorded)
                        pending.remove(u);
                    counts.recorded = int(recorded.size());
                }
                // Committed together at the end (or every kGroupBytes), also when the fetch
                // breaks off: what arrived whole is kept.
                ReceiptBatch batch(InDir(d.userid), uidPath);
                auto commit = [&] {
                    QString error;
                    counts.stored += batch.commit(&error);
                    if (!error.isEmpty())
                        throw std::runtime_error(error.toStdString());
                };
                // The large body being written as it arrives, and its file's name parts.
                std::unique_ptr<RawMessageStream> stream;
                QString streamDate, streamGuid;
                // The client calls this with each body's size before the body arrives. Below 1 MiB
                // it returns null and the body is kept in memory. Above that, the name parts are
                // fixed now, so the job below uses the same date and guid as the temporary file.
                // Any earlier stream not taken is dropped first.
                auto openBody = [&](qint64 size) -> QIODevice * {
                    stream.reset();
                    if (size < kStreamAbove)
                        return nullptr;
                    streamDate = FileDateOf(QTime::currentTime());
                    streamGuid = NewFileGuid();
                    // Into the receipt's temporary raw file: nothing of it is visible before the commit.
                    stream = std::make_unique<RawMessageStream>(ReceiptBatch::rawTempPath(InDir(d.userid), streamGuid));
                    QIODevice *dev = stream->device();
                    if (!dev)
                        throw std::runtime_error(("cannot write " + stream->error()).toStdString());
                    return dev;
                };
                try {
                    if (!pending.isEmpty() && !jobCancelled(ctx))
                        client->uidFetchEach(UidSet(pending.keys()), "BODY.PEEK[]", [&](const ImapFetchItem &it) {
                            // A streamed body not taken below goes with its stream.
                            std::unique_ptr<RawMessageStream> streamed = it.streamed ? std::move(stream) : nullptr;
                            if (!it.hasBody || !pending.contains(it.uid))
                                return;
                            const QString seq = pending.take(it.uid);
                            // Not a message: neither stored nor recorded, so asked for again next run.
                            if (it.streamed ? TooShortForMessage(it.streamedFirstLine, it.streamedLines)
                                            : TooShortForMessage(it.body)) {
                                wLog(QStringLiteral("TMailReceive.DoRecImap -- ") + client->settings().user
                                     + QStringLiteral(" -- ") + TclImapUtf7Encoder::Decode(d.imapfolder) + QStringLiteral(" -- UID ")
                                     + QString::number(it.uid) + QStringLiteral(" not stored: too short for a message (")
                                     + QString::number(it.streamed ? it.streamedBytes : it.body.size())
                                     + QStringLiteral(" bytes); left on the server"));
                                return;
                            }
                            const QString fileDate = it.streamed ? streamDate : FileDateOf(QTime::currentTime());
                            const QString fileGuid = it.streamed ? streamGuid : NewFileGuid();
                            ReceiveJob job;
                            job.poptype = QStringLiteral("imap");
                            job.uid = QString::number(d.userid);
                            job.path = RawMessagePath(d.userid, fileDate, fileGuid);
                            job.fguid = fileGuid;
                            job.udlid = QString::number(it.uid);
                            // The server's sequence number wins; the listed one is used when the
                            // answer carries none.
                            job.udlindex = it.seq > 0 ? QString::number(it.seq) : seq;
                            job.folderid = QString::number(d.imapfolderid);
                            job.status = QString::number(d.dirindex);
                            job.dirid = d.dirid;
                            job.sdate = fileDate;
                            job.gb = d.gb;
                            job.mread = it.flags.contains(QStringLiteral("\\Seen"), Qt::CaseInsensitive) ? 1 : 0;
                            job.uidpath = uidPath;
                            if (it.streamed) {
                                if (!streamed || !streamed->finish())
                                    throw std::runtime_error(("cannot write " + job.path).toStdString());
                                batch.adopt(job, it.streamedBytes);
                            } else if (!batch.add(job, it.body)) {
                                throw std::runtime_error(("cannot write " + job.path).toStdString());
                            }
                            // Committing every 32 MiB bounds what a later failure can lose.
                            if (batch.bytes() >= kGroupBytes)
                                commit();
                        }, openBody, expected);
                } catch (...) {
                    commit();
                    throw;
                }
                commit();
            } catch (const std::exception &e) {
                // A database error is marked for the caller; while the job is cancelled, the error
                // is not logged.
                counts.databaseFailed |= dynamic_cast<const mt::db::DbError *>(&e) != nullptr;
                if (!jobCancelled(ctx))
                    wLog(QStringLiteral("TMailReceive.DoRecImap 01 --") + errorText(e));
            }
        }
    } catch (const std::exception &e) {
        counts.databaseFailed |= dynamic_cast<const mt::db::DbError *>(&e) != nullptr;
        wLog(QStringLiteral("TMailReceive.DoRecImap 11 --") + errorText(e));
    }
    // What did not come back (gone from the server, or the batch broke off) stays new.
    counts.failed = int(d.mails.size()) - counts.stored - counts.recorded - counts.skipped;
    if (ctx.pools && d.imapindex >= 0)
        ctx.pools->releaseImap(d.imapindex);
    return counts;
}

// Returns false only when the user is not exactly one active row, the server settings cannot be
// read, or the database fails. Non-IMAP accounts and op values above 2 return true at once. op 1
// creates, 2 renames oldName to name, and any other value up to 2 deletes. A failed server command
// is reported only through error. The folder mapping is refreshed afterwards either way.
bool ImapFolderCommand(qint64 userid, const QString &name, int op, const QString &oldName, QString *error)
{
    const ReceiveTexts texts = ReceiveTexts::load();
    MailServer server;
    QString address;
    try {
        const mt::db::Result r = mt::db::execSql(
            QStringLiteral("SELECT * FROM emailuser WHERE \"Status\" = 0 AND \"IsUse\" = 0 AND \"Userid\" = $1"), {userid});
        if (r.rowCount() != 1)
            return false;
        if (r.toInt(0, QStringLiteral("Ispop"), -1) != 0)
            return true;
        if (!ReadMailServerById(userid, server))
            return false;
        address = server.EmailAddr;
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TMailReceive.GetUserImapFolder --") + errorText(e));
        return false;
    }
    if (op > 2)
        return true;
    ImapClient client;
    Setimap(client, server);
    client.clearSelected();
    // The ID command is sent when the login works; its failure is ignored.
    if (OpenImap(client, 0)) {
        try {
            client.id();
        } catch (...) {
        }
    }
    const char *step = op == 1 ? "FNew-- " : op == 2 ? "FEdit-- " : "FDel-- ";
    const QString failed = op == 1 ? texts.s文件夹创建失败 : op == 2 ? texts.s文件夹修改失败 : texts.s文件夹删除失败;
    try {
        // The name goes into the command line, so CR, LF and NUL are refused before anything is
        // sent; an empty name too.
        auto check = [](const QString &n) {
            if (n.isEmpty() || n.contains(QLatin1Char('\r')) || n.contains(QLatin1Char('\n')) || n.contains(QChar(0)))
                throw std::runtime_error("a folder name must not be empty or hold line breaks or NUL");
        };
        check(name);
        if (op == 2)
            check(oldName);
        const QString encoded = TclImapUtf7Encoder::Encode(name);
        if (op == 1)
            client.createMailbox(encoded);
        else if (op == 2)
            client.renameMailbox(TclImapUtf7Encoder::Encode(oldName), encoded);
        else
            client.deleteMailbox(encoded);
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TMailReceive.GetUserImapFolder ") + QLatin1String(step) + name + QStringLiteral(" -- ")
             + address + QStringLiteral(" -- ") + errorText(e));
        if (error)
            *error = address + QLatin1Char(':') + failed;
    }
    GetImapFolder(userid, client);
    SetImapFolderAll(userid);
    client.close();
    return true;
}

} // namespace mt::reception
