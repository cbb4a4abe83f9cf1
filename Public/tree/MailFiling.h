#pragma once
// Filing mails into folder-tree nodes, without widgets: which node takes a drop, the bulk
// clause of a node (mark all read, empty), and the statements that move, label or file a
// set of mails under a customer. Every statement is built from validated integers and
// bound values; a set of mails is filed in one transaction, so either all of it moves or
// none of it does. The tree forms, the move dialog and tests share these.
#include "Public/frame/EMailDisp.h"
#include "Public/tree/MailTree.h"

#include <QList>
#include <QString>
#include <QVariantList>
#include <functional>
#include <optional>

namespace mt::db { class Connection; }

namespace mt::tree {

// An int[] literal of validated ids, bound as one parameter.
QString IdArray(const QList<qint64> &ids);
// "UPDATE maction<d> SET <assignments> WHERE MailID = ANY(...)" for every shard holding one
// of ids (positive ids, each once; nothing runs for none). The assignments use $1..$n of
// params; the ids are bound after them. shardDone gets each shard's ids after its statement
// succeeded. Returns the rows changed.
qint64 UpdateActionShards(mt::db::Connection &conn, const QList<qint64> &ids, const QString &assignments,
                          const QVariantList &params, const std::function<void(const QList<qint64> &)> &shardDone = {});

// WHERE text with $n placeholders and the values they stand for, applied to each maction
// shard. Empty for nodes that have no bulk clause (a bulk statement then does not run).
struct BulkClause
{
    QString sql;
    QVariantList params;
    bool empty() const { return sql.isEmpty(); }
};
BulkClause ReadClause(const MailTree &n);

// "UPDATE maction<d> SET <assignments> <clause>" over the ten shards in one transaction.
// Returns the rows changed, or none when the clause is empty and nothing ran.
std::optional<qint64> UpdateByClause(mt::db::Connection &conn, const QString &assignments, const BulkClause &clause);
// Every mail of the node read (mark all read) / purged (empty: status 200).
std::optional<qint64> MarkAllRead(mt::db::Connection &conn, const MailTree &n);
std::optional<qint64> PurgeAll(mt::db::Connection &conn, const MailTree &n);

// Whether a tree of variant tag (0 main, 1 customer mailbox tree; others take nothing)
// takes a drop of the listed mails of node focused onto node target. Decided by node kind:
// label ids and box codes share one field.
bool AcceptsDrop(int tag, const MailTree *target, const MailTree *focused);
// Whether a node is a target of the move dialog: in the main tree the nodes a drop
// accepts (movable account boxes but drafts and group mail, user folders, labels); in a
// customer tree a node whose FolderID is a number greater than 0. source, when known, is
// the node the listed mails come from: drafts and group mail go only to the deleted box.
bool IsMoveTarget(bool customerTree, const MailTree &n, const MailTree *source = nullptr);
// Whether mail, and a rule, can be filed into a node: an account's inbox, sent, junk or
// deleted box, or a user folder (a label, a view, the drafts or group-mail box never).
bool IsRuleTarget(const MailTree &n);

// The mail ids of list rows: date-group rows (MailID <= 0) left out, each id once, in order.
QList<qint64> MailIdsOf(const QList<EMailDisp> &rows);

struct FilingResult
{
    qint64 mails = 0;    // maction rows changed
    int workRows = 0;    // imapworklist rows queued
    bool moved = false;  // the mails left their box (not only labelled)
};

// Files mails into a main-tree node: a label only labels them; a box or user folder moves
// them (mulid, maction, and one work-list row of list type 0 per mail when an IMAP account
// is involved). One transaction; throws (after rolling back) on failure and on a target
// that cannot take mail. Nothing runs for an empty id list.
FilingResult FileIntoNode(mt::db::Connection &conn, const QList<qint64> &ids, const MailTree &target);
// Files mails under a contact or customer folder (customer and contact/folder id of the
// node); keepFolder leaves "CustFolderID" as it was (the contact list dialog), else it is
// cleared. One transaction; throws on failure and on a node without both ids.
FilingResult FileUnderCustomer(mt::db::Connection &conn, const QList<qint64> &ids, const MailTree &target, bool keepFolder);

// One mail and the customer contact it goes under.
struct ContactFiling
{
    qint64 mailId = 0;
    qint64 custId = 0;
    qint64 linkId = 0;
};
// Files each mail under its own contact, out of any customer folder ("CustFolderID" 0): one
// statement per shard, all in one transaction; throws (after rolling back) on failure and
// on an entry without positive ids. A mail listed twice goes under its first contact.
// Returns the mails whose rows changed (a mail without an action row is not among them).
QList<qint64> FileUnderContacts(mt::db::Connection &conn, const QList<ContactFiling> &mails);

} // namespace mt::tree
