#pragma once
// The folder tree without widgets: reading accounts, boxes, labels and folders into a node
// tree, the list scope (WHERE text) of a node, its node key, the chooser's folder JSON, and
// the unread counts of many nodes from one grouped statement. The FolderGrove forms put the
// result into their model; tests and the list use the same functions.
#include "Public/tree/MailTree.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace mt::db { class Connection; }

namespace mt::tree {

// What a node is, decided from its record (label ids and box codes share one field, so
// every rule that looks at a code asks for the kind first).
enum class NodeKind { None, Top, View, Label, Account, AccountBox, UserFolder, ContactsRoot, Contact, CustBoxRoot, CustFolder };
NodeKind KindOf(const MailTree &n);

struct TreeNode
{
    MailTree data;
    std::vector<TreeNode> children;
};

// Captions the loader writes into records (language texts, Chinese defaults).
struct TreeCaptions
{
    QString top = QStringLiteral("我关注的");         // key 123
    QString labelPrefix = QStringLiteral("标签邮件"); // key 122
    QString contacts = QStringLiteral("联系人");       // key 120
    QString custBox = QStringLiteral("客户箱");        // key 121
    // From the language file, section "2002".
    static TreeCaptions FromLanguage();
};

// Main tree (variants 0 and 20): top node with views and labels (not in the chooser),
// then one node per usable account with its boxes and folders. No account -> empty.
std::vector<TreeNode> LoadMainTree(mt::db::Connection &conn, bool chooser, const TreeCaptions &cap);
// The node of one usable account with its boxes and folders, or none when the account is
// not usable (re-reading one IMAP account).
std::optional<TreeNode> LoadAccountTree(mt::db::Connection &conn, qint64 popId, bool chooser);
// Label nodes in SortID order.
std::vector<TreeNode> LoadLabels(mt::db::Connection &conn, const TreeCaptions &cap);
// Customer tree: contacts root with contacts, customer box root with folders. A customer
// id that is not an integer gives an empty tree. contactCount gets the number of contacts.
std::vector<TreeNode> LoadCustomerTree(mt::db::Connection &conn, const QString &custId, const TreeCaptions &cap,
                                       int *contactCount = nullptr);

// True when the account's server folders in emaildirimap differ from the keys the tree
// holds for it (ImapFolderName values); false when the account has no mirror rows.
bool ImapMirrorChanged(mt::db::Connection &conn, qint64 popId, const QStringList &treeKeys);

// The WHERE text the list gets for a node (leading blank, " where ..."; an account node's
// text starts with "/*QUERY*/"). Built only from validated integers and fixed text; empty
// for nodes that show nothing or carry a value that is not an integer.
QString WhereClause(const MailTree &n);

// MD5 (32 lower-case hex digits) of POPID, BoxType, BoxID, ImageIndex, FolderID,
// FolderParentID, Cust_GS_Guid and CustGuid joined without separators.
QString NodeKey(const MailTree &n);

// The chooser's choice: {"popid", "folderid", "text"} with the node's path; chain runs
// from the node up to the top level (chain[0] is the node itself). Indented, non-ASCII
// characters written as \uXXXX.
QString SelectFolderJson(const std::vector<const MailTree *> &chain);

// ---- Unread counts ----------------------------------------------------------------------
// One row of the grouped unread statement.
struct UnreadGroup
{
    qint64 popId = 0, status = 0, custFolderId = 0, custId = 0, custLinkId = 0;
    std::optional<qint64> labId;
    bool top = false, remind = false;
    qint64 count = 0;
};
// All unread mail grouped by the columns the node rules look at: one statement over vmaction.
std::vector<UnreadGroup> ReadUnreadGroups(mt::db::Connection &conn);
// Unread mail of one customer, grouped by contact / customer folder.
QHash<qint64, qint64> ReadCustomerUnread(mt::db::Connection &conn, qint64 custId);
// Unread mail per customer (not in the deleted or purged box), for all customers in one
// statement, or only for the ids given.
QHash<qint64, qint64> ReadUnreadByCustomer(mt::db::Connection &conn, const std::optional<std::vector<qint64>> &only = std::nullopt);
// The count of one node, or none for nodes that get no count (top, accounts, view 101, roots).
std::optional<qint64> UnreadOf(const MailTree &n, const std::vector<UnreadGroup> &groups);
std::optional<qint64> CustomerUnreadOf(const MailTree &n, const QHash<qint64, qint64> &byLink);
// "(n)" for n > 0, else empty.
QString CountText(std::optional<qint64> n);

// ---- Folder commands --------------------------------------------------------------------
// The dialog's verdict on a typed name: empty when acceptable, else the offending
// character (checked in the order \ / : * ? " < > |), or a single blank for an empty name.
QString FolderNameFault(const QString &trimmedName);
qint64 NewFolderId(mt::db::Connection &conn);
void InsertAccountFolder(mt::db::Connection &conn, qint64 dirId, qint64 parentId, const QString &name, qint64 popId);
void InsertCustomerFolder(mt::db::Connection &conn, qint64 dirId, qint64 parentId, const QString &name, qint64 custId);
void RenameFolder(mt::db::Connection &conn, qint64 dirId, const QString &name);
enum class DeleteRefusal { None, HasSubfolders, HoldsMail };
// Whether a folder holds mail that is not purged (account folders by CustFolderID,
// customer folders by CustLinkID).
bool FolderHoldsMail(mt::db::Connection &conn, qint64 dirId, bool customerFolder);
// Deletes the folder in one statement that also checks it has no subfolders and no mail,
// so nothing is deleted when a check fails; says why it refused.
DeleteRefusal DeleteFolder(mt::db::Connection &conn, qint64 dirId, bool customerFolder);

// Server paths handed to reception, decoded: the parent's server name is decoded alone and
// the typed name appended, so an "&" typed by the user stays an "&".
QString ImapNewPath(const QString &parentUtf7, const QString &name);
QString ImapRenamePath(const QString &oldUtf7, const QString &name);

// Integer value of a trimmed text, or none.
std::optional<qint64> IntOf(const QString &text);

} // namespace mt::tree
