/*
 * Files mail into tree nodes and runs bulk changes on the mail a node shows, writing to the ten
 * sharded maction tables. ReadClause turns a node into a parameterised WHERE text, and
 * UpdateByClause runs it against every shard in one transaction, as MarkAllRead and PurgeAll do.
 * AcceptsDrop, IsMoveTarget and IsRuleTarget decide from a node's kind and codes whether it may
 * take mail. FileIntoNode, FileUnderCustomer and FileUnderContacts then write the move, sending
 * ids through CleanIds and grouping them by shard, mostly via UpdateActionShards. FileIntoNode
 * also rewrites mulid and queues work-list rows for mail whose old or new account has Ispop "0".
 */
#include "Public/tree/MailFiling.h"

#include "Public/reception/ImapWorkList.h"
#include "Public/tree/FolderTree.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"

#include <QHash>
#include <QSet>
#include <array>
#include <stdexcept>

namespace mt::tree {

using mt::db::Connection;
using mt::db::Result;

namespace {

// Matches mail outside status 50 (the deleted box) and status 200 (the one PurgeAll sets), so
// views, labels and customer nodes leave such mail out of their bulk changes.
const QString kLive = QStringLiteral("not \"MStatus\" in (50,200)");

// Box codes whose mail can be filed and bulk-changed; 10 and 30 are drafts and group mail, which
// AcceptsDrop and IsRuleTarget treat apart.
bool IsMovableBoxCode(qint64 code)
{
    return code == 0 || code == 10 || code == 20 || code == 30 || code == 40 || code == 50;
}

// Positive ids, each once, in order.
QList<qint64> CleanIds(const QList<qint64> &ids)
{
    // For {5, 0, 5, -2, 7} the result is {5, 7}: zero and negatives drop out, and the second 5 is
    // skipped because seen already holds it.
    QList<qint64> out;
    QSet<qint64> seen;
    for (qint64 id : ids)
        if (id > 0 && !seen.contains(id)) {
            seen.insert(id);
            out << id;
        }
    return out;
}

} // namespace

// Writes the ids as a PostgreSQL array literal for a text parameter cast to int[] or bigint[]; {3,
// 12} gives "{3,12}", and an empty list gives "{}".
QString IdArray(const QList<qint64> &ids)
{
    QStringList parts;
    parts.reserve(ids.size());
    for (qint64 id : ids)
        parts << QString::number(id);
    return QLatin1Char('{') + parts.join(QLatin1Char(',')) + QLatin1Char('}');
}

// Sets the assignments on the given mail with one UPDATE per shard table and returns the summed
// affected rows. The assignments use $1..$n for params, and the id array is bound after them, so
// with one param it becomes $2. It opens no transaction, so callers wrap it; shardDone runs after
// each shard's statement with that shard's ids.
qint64 UpdateActionShards(Connection &conn, const QList<qint64> &ids, const QString &assignments,
                          const QVariantList &params, const std::function<void(const QList<qint64> &)> &shardDone)
{
    // Each id lands in the list of its shard, so each UPDATE touches one table, whose name is
    // taken from the shard's first id.
    std::array<QList<qint64>, 10> shards;
    for (qint64 id : CleanIds(ids))
        shards[size_t(mt::db::shardOf(id))] << id;
    qint64 changed = 0;
    const QString where = QStringLiteral(" WHERE \"MailID\" = ANY($%1::bigint[])").arg(params.size() + 1);
    for (const QList<qint64> &shard : shards) {
        if (shard.isEmpty())
            continue;
        QVariantList p = params;
        p << IdArray(shard);
        changed += conn.exec(QStringLiteral("UPDATE ") + mt::db::shardTable(QStringLiteral("maction"), shard.first())
                                 + QStringLiteral(" SET ") + assignments + where,
                             p)
                       .affectedRows();
        if (shardDone)
            shardDone(shard);
    }
    return changed;
}

// Builds the WHERE text and its parameters for the mail a node lists. A node whose needed fields
// are not integers, or whose kind or code has no rule, gets an empty clause, which UpdateByClause
// refuses.
BulkClause ReadClause(const MailTree &n)
{
    const auto p = IntOf(n.POPID);
    const auto code = IntOf(n.BoxID);
    const auto folder = IntOf(n.FolderID);
    const auto cust = IntOf(n.Cust_GS_Guid);
    const auto link = IntOf(n.CustGuid);
    switch (KindOf(n)) {
    case NodeKind::Label:
        if (!p)
            return {};
        return {QStringLiteral(" where (%1 and \"MLabID\" = $1)").arg(kLive), {*p}};
    case NodeKind::AccountBox:
        if (!p || !code || !IsMovableBoxCode(*code))
            return {};
        // The deleted box (50) takes the account's mail whatever its customer, while the other
        // boxes require CustID = 0 and so leave out mail filed under a customer.
        if (*code == 50)
            return {QStringLiteral(" where (\"CustFolderID\" = 0) and (\"MStatus\" = 50 and \"MPopID\" = $1)"), {*p}};
        return {QStringLiteral(" where (\"CustFolderID\" = 0) and (\"MStatus\" = $1 and \"MPopID\" = $2 and \"CustID\" = 0)"), {*code, *p}};
    case NodeKind::View:
        if (!code)
            return {};
        switch (*code) {
        case 100:
            return {QStringLiteral(" where (%1 and \"MRead\" = 0)").arg(kLive), {}};
        case 110:
            return {QStringLiteral(" where (\"CustFolderID\" = 0) and (%1 and \"MTop\" = 1)").arg(kLive), {}};
        case 120:
            return {QStringLiteral(" where (%1 and \"MLabID\" > 0)").arg(kLive), {}};
        case 130:
            return {QStringLiteral(" where (\"CustFolderID\" = 0) and (%1 and \"Remind\" = 1)").arg(kLive), {}};
        default:
            return {};
        }
    case NodeKind::Contact:
        if (!cust || !link)
            return {};
        return {QStringLiteral(" where (%1 and \"CustLinkID\" = $1 and \"CustID\" = $2)").arg(kLive), {*link, *cust}};
    case NodeKind::ContactsRoot:
        if (!cust)
            return {};
        return {QStringLiteral(" where (%1 and \"CustID\" = $1)").arg(kLive), {*cust}};
    case NodeKind::CustFolder:
        // Mail filed into a customer folder carries the folder's id as its contact id.
        if (!cust || !folder)
            return {};
        return {QStringLiteral(" where (%1 and \"CustLinkID\" = $1)").arg(kLive), {*folder}};
    // Only user folders with BoxID "2" get a clause; the folder id is matched against CustFolderID
    // within the account.
    case NodeKind::UserFolder:
        if (!p || !folder || n.BoxID != QLatin1String("2"))
            return {};
        return {QStringLiteral(" where (\"CustFolderID\" = $1 and \"MPopID\" = $2 and \"CustID\" = 0)"), {*folder, *p}};
    default:
        return {};
    }
}

// Runs "UPDATE maction0..maction9 SET assignments" with the same clause and parameters on each
// shard inside one transaction. It returns the total of changed rows, or none when the clause is
// refused.
std::optional<qint64> UpdateByClause(Connection &conn, const QString &assignments, const BulkClause &clause)
{
    // Without a clause the statement would change every mail of every box.
    if (clause.empty() || !clause.sql.trimmed().startsWith(QLatin1String("where"), Qt::CaseInsensitive))
        return std::nullopt;
    mt::db::Transaction tx(conn);
    qint64 changed = 0;
    for (int d = 0; d < 10; ++d)
        changed += conn.exec(QStringLiteral("UPDATE maction%1 SET %2%3").arg(d).arg(assignments, clause.sql), clause.params).affectedRows();
    tx.commit();
    return changed;
}

std::optional<qint64> MarkAllRead(Connection &conn, const MailTree &n)
{
    return UpdateByClause(conn, QStringLiteral("\"MRead\" = 1"), ReadClause(n));
}

std::optional<qint64> PurgeAll(Connection &conn, const MailTree &n)
{
    return UpdateByClause(conn, QStringLiteral("\"MStatus\" = 200"), ReadClause(n));
}

// Whether node f may be dropped onto node t. Tag 0 applies the rules for account boxes, user
// folders and labels, and tag 1 those for contacts and customer folders. Any other tag, a null
// node or a drop onto itself is refused.
bool AcceptsDrop(int tag, const MailTree *t, const MailTree *f)
{
    if (!t || !f || t == f)
        return false;
    const NodeKind tk = KindOf(*t);
    if (tag == 0) {
        // A server folder that cannot hold mail (\Noselect).
        if (t->poptype == QLatin1String("0") && t->ImapFolderVer == QLatin1String("-1"))
            return false;
        const NodeKind fk = KindOf(*f);
        const bool tDeleted = tk == NodeKind::AccountBox && t->BoxID == QLatin1String("50");
        // Drafts and group mail go only to the deleted box.
        if (fk == NodeKind::AccountBox && (f->BoxID == QLatin1String("10") || f->BoxID == QLatin1String("30")))
            return tDeleted;
        // A target box needs a movable code other than drafts (10) and group mail (30); BoxID "20"
        // passes, while "10" does not.
        if (tk == NodeKind::AccountBox) {
            const auto code = IntOf(t->BoxID);
            return code && IsMovableBoxCode(*code) && *code != 10 && *code != 30;
        }
        return tk == NodeKind::UserFolder || tk == NodeKind::Label;
    }
    if (tag == 1) {
        // Under tag 1, targets with FolderID -1 or -2 are refused.
        if (t->FolderID == QLatin1String("-1") || t->FolderID == QLatin1String("-2"))
            return false;
        return tk == NodeKind::Contact || tk == NodeKind::CustFolder;
    }
    return false;
}

// In the customer tree, a node with a positive integer FolderID qualifies; elsewhere the tag-0
// drop rules decide.
bool IsMoveTarget(bool customerTree, const MailTree &n, const MailTree *source)
{
    if (customerTree) {
        const auto f = IntOf(n.FolderID);
        return f && *f > 0;
    }
    // A drop's rules; an unknown source is a node that limits nothing.
    const MailTree anySource;
    return AcceptsDrop(0, &n, source ? source : &anySource);
}

// Rule targets are nodes not marked poptype "0" with ImapFolderVer "-1" that have a positive
// account id and an integer FolderID, and are box 0, 20, 40 or 50 or a user folder with BoxID "2".
// The drafts and group mail boxes are never rule targets.
bool IsRuleTarget(const MailTree &n)
{
    if (n.poptype == QLatin1String("0") && n.ImapFolderVer == QLatin1String("-1"))
        return false;
    const auto pop = IntOf(n.POPID);
    if (!pop || *pop <= 0 || !IntOf(n.FolderID))
        return false;
    switch (KindOf(n)) {
    case NodeKind::AccountBox: {
        const auto code = IntOf(n.BoxID);
        return code && (*code == 0 || *code == 20 || *code == 40 || *code == 50);
    }
    case NodeKind::UserFolder:
        return n.BoxID == QLatin1String("2");
    default:
        return false;
    }
}

QList<qint64> MailIdsOf(const QList<EMailDisp> &rows)
{
    QList<qint64> ids;
    ids.reserve(rows.size());
    for (const EMailDisp &r : rows)
        ids << r.MailID;
    return CleanIds(ids);
}

// Files the mail into a label, or into an account box or user folder. For a label only MLabID
// changes, and its value is read from BoxID. For a box or folder, one transaction queues server
// work rows, points mulid at the new account and folder, and rewrites maction so the mail leaves
// any customer. A box sets MStatus to its code and CustFolderID to 0, while a user folder sets
// MStatus to 0 and CustFolderID to the folder id. A node that cannot take mail throws even when no
// ids are given.
FilingResult FileIntoNode(Connection &conn, const QList<qint64> &idsIn, const MailTree &t)
{
    FilingResult out;
    const QList<qint64> ids = CleanIds(idsIn);
    const NodeKind k = KindOf(t);
    if (k == NodeKind::Label) {
        const auto lab = IntOf(t.BoxID);
        if (!lab || *lab <= 0)
            throw std::invalid_argument("label without an id");
        if (ids.isEmpty())
            return out;
        mt::db::Transaction tx(conn);
        out.mails = UpdateActionShards(conn, ids, QStringLiteral("\"MLabID\" = $1"), {*lab});
        tx.commit();
        return out;
    }

    const auto pop = IntOf(t.POPID);
    const auto folder = IntOf(t.FolderID);
    const auto code = IntOf(t.BoxID);
    const bool userFolder = k == NodeKind::UserFolder && t.BoxID == QLatin1String("2");
    const bool box = k == NodeKind::AccountBox && code && IsMovableBoxCode(*code);
    if (!pop || *pop <= 0 || !folder || (!userFolder && !box))
        throw std::invalid_argument("the node cannot take mail");
    if (ids.isEmpty())
        return out;

    mt::db::Transaction tx(conn);
    const QString idArray = IdArray(ids);
    const Result newAcc = conn.exec(QStringLiteral("SELECT \"Ispop\" FROM emailuser WHERE \"Userid\" = $1"), {*pop});
    // This is empty when the target account has no single emailuser row. Then only an old Ispop of
    // "0" passes the check below, and such mail is logged and skipped because the new type is not
    // an integer.
    const QString newType = newAcc.rowCount() == 1 ? newAcc.text(0, QStringLiteral("Ispop")) : QString();
    // Where each mail is now, with its account's kind: one statement for the whole set.
    const Result old = conn.exec(QStringLiteral("SELECT m.\"MailID\", m.popid, m.folderid, u.\"Ispop\" FROM mulid m "
                                                "LEFT JOIN emailuser u ON u.\"Userid\" = m.popid WHERE m.\"MailID\" = ANY($1::int[])"),
                                 {idArray});
    struct Old
    {
        std::optional<qint64> pop, folder;
        QString type;
    };
    QHash<qint64, Old> oldOf;
    for (int i = 0; i < old.rowCount(); ++i) {
        Old o;
        if (!old.isNull(i, QStringLiteral("popid")))
            o.pop = old.toInt(i, QStringLiteral("popid"));
        if (!old.isNull(i, QStringLiteral("folderid")))
            o.folder = old.toInt(i, QStringLiteral("folderid"));
        o.type = old.text(i, QStringLiteral("Ispop"));
        oldOf.insert(old.toInt(i, QStringLiteral("MailID")), o);
    }
    std::vector<mt::reception::ImapWork> works;
    // Mail with no mulid row gets no work row. A work row is built only when the old or the new
    // account has Ispop "0"; moves between accounts of other kinds need none.
    for (qint64 id : ids) {
        auto it = oldOf.constFind(id);
        if (it == oldOf.constEnd())
            continue;
        const Old &o = *it;
        if (o.type != QLatin1String("0") && newType != QLatin1String("0"))
            continue;
        const auto oldType = IntOf(o.type), nt = IntOf(newType);
        // A mail of no known account, or one without a folder, has no server copy to move.
        if (!o.pop || *o.pop <= 0 || !o.folder || !oldType || !nt) {
            wLog(QStringLiteral("TFFolderGrove.SetMoveLetterRoll -- no work-list row for mail %1: its account or folder is unknown").arg(id));
            continue;
        }
        mt::reception::ImapWork w;
        w.listtype = 0;
        w.mailid = id;
        w.oldpop = o.pop;
        w.oldpoptype = oldType;
        w.oldboxid = o.folder;
        w.newpop = *pop;
        w.newpoptype = nt;
        w.newboxid = *folder;
        works.push_back(w);
    }
    // The work rows are queued on the same connection inside the open transaction, so they are
    // committed together with the mulid and maction changes.
    out.workRows = mt::reception::queueImapWorks(works, conn);
    conn.exec(QStringLiteral("UPDATE mulid SET popid = $1, folderid = $2 WHERE \"MailID\" = ANY($3::int[])"), {*pop, *folder, idArray});
    if (userFolder)
        out.mails = UpdateActionShards(conn, ids,
                                 QStringLiteral("\"MPopID\" = $1, \"MStatus\" = 0, \"CustID\" = 0, \"CustLinkID\" = 0, \"CustFolderID\" = $2"),
                                 {*pop, *folder});
    else
        out.mails = UpdateActionShards(conn, ids,
                                 QStringLiteral("\"MPopID\" = $1, \"CustFolderID\" = 0, \"CustID\" = 0, \"CustLinkID\" = 0, \"MStatus\" = $2"),
                                 {*pop, *code});
    tx.commit();
    out.moved = true;
    return out;
}

// Files the mail under the node's customer and its CustGuid link, which for a customer folder is
// the folder id. With keepFolder, CustFolderID is kept; otherwise it is reset to 0. MStatus and
// the account stay as they are.
FilingResult FileUnderCustomer(Connection &conn, const QList<qint64> &idsIn, const MailTree &t, bool keepFolder)
{
    FilingResult out;
    const auto cust = IntOf(t.Cust_GS_Guid);
    const auto link = IntOf(t.CustGuid);
    if (!cust || *cust <= 0 || !link || *link <= 0)
        throw std::invalid_argument("the node names no customer contact or folder");
    const QList<qint64> ids = CleanIds(idsIn);
    if (ids.isEmpty())
        return out;
    mt::db::Transaction tx(conn);
    out.mails = UpdateActionShards(conn, ids,
                             keepFolder ? QStringLiteral("\"CustID\" = $1, \"CustLinkID\" = $2")
                                        : QStringLiteral("\"CustID\" = $1, \"CustFolderID\" = 0, \"CustLinkID\" = $2"),
                             {*cust, *link});
    tx.commit();
    out.moved = true;
    return out;
}

// Files each mail under its own customer and contact. Every entry is checked before anything is
// written, so one invalid entry throws and changes nothing. For a repeated mail id the first entry
// wins. Returns the ids the UPDATE statements actually changed, shard by shard.
QList<qint64> FileUnderContacts(Connection &conn, const QList<ContactFiling> &mails)
{
    std::array<QList<ContactFiling>, 10> shards;
    QSet<qint64> seen;
    for (const ContactFiling &m : mails) {
        if (m.mailId <= 0 || m.custId <= 0 || m.linkId <= 0)
            throw std::invalid_argument("a mail to file names no mail, customer or contact");
        if (seen.contains(m.mailId))
            continue;
        seen.insert(m.mailId);
        shards[size_t(mt::db::shardOf(m.mailId))] << m;
    }
    QList<qint64> filed;
    if (seen.isEmpty())
        return filed;
    mt::db::Transaction tx(conn);
    for (const QList<ContactFiling> &shard : shards) {
        if (shard.isEmpty())
            continue;
        QList<qint64> ids, custs, links;
        for (const ContactFiling &m : shard) {
            ids << m.mailId;
            custs << m.custId;
            links << m.linkId;
        }
        // unnest pairs the three arrays row by row, so mail i gets custs[i] and links[i].
        // RETURNING yields only the ids found in this shard table.
        const Result r = conn.exec(QStringLiteral("UPDATE ") + mt::db::shardTable(QStringLiteral("maction"), shard.first().mailId)
                                       + QStringLiteral(" AS a SET \"CustFolderID\" = 0, \"CustID\" = v.cust, \"CustLinkID\" = v.link "
                                                        "FROM unnest($1::int[], $2::int[], $3::int[]) AS v(id, cust, link) "
                                                        "WHERE a.\"MailID\" = v.id RETURNING a.\"MailID\""),
                                   {IdArray(ids), IdArray(custs), IdArray(links)});
        for (int i = 0; i < r.rowCount(); ++i)
            filed << r.toInt(i, QStringLiteral("MailID"));
    }
    tx.commit();
    return filed;
}

} // namespace mt::tree
