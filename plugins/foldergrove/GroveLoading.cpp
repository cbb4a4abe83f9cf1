// Loading the tree on the worker pool: the main tree and the chooser, one customer's tree,
// the labels again, and one IMAP account again when its server folders changed.
#include "plugins/foldergrove/TFFolderGrove.h"

#include "Public/core/Globals.h"
#include "Public/frame/uIntFunct.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"
#include "platform/win/WorkerPool.h"

#include <QPointer>
#include <QStandardItemModel>
#include <QTreeView>
#include <functional>
#include <utility>

using namespace mt::tree;

// Starts a reload of the main tree, or of the chooser on form tag 20, on the worker pool.
// FinishLoad applies the result on the main thread with list type 1. Raising the generation makes
// any older load's result be dropped.
void TFFolderGrove::StartMainLoad()
{
    m_isMainBoxList = true;
    // ReceiveCommand sends nothing while this is 0.
    CurrMailBoxPoPID = 0;
    const int tag = FormTag(this);
    // A reload (accounts changed) keeps the focused node and its list where the node is
    // still there; only a node that went away takes its list with it.
    m_refocusKey.clear();
    // Neither the first load (m_loadOne still empty) nor the chooser remembers a focus key.
    if (tag != 20 && !m_loadOne.isEmpty())
        if (const MailTree *n = NodeOf(m_tree->currentIndex()))
            m_refocusKey = NodeKey(*n);
    m_loadOne = QStringLiteral("OK");
    m_isListType = 1;
    m_loadTreeOK = true;
    const quint64 gen = ++m_generation;
    const bool chooser = tag == 20;
    // Captions are copied, so the worker reads no member of the form.
    const TreeCaptions cap = m_captions;
    QPointer<TFFolderGrove> self(this);
    mt::WorkerPool::instance().post(
        [self, gen, chooser, cap] {
            std::vector<TreeNode> nodes;
            try {
                mt::db::Connection conn;
                // A database error leaves nodes empty. FinishLoad then still clears the model and
                // shows an empty tree.
                nodes = LoadMainTree(conn, chooser, cap);
            } catch (const std::exception &e) {
                wLog(QStringLiteral("TFFolderGrove.GetList -- ") + QString::fromUtf8(e.what()));
            }
            mt::WorkerPool::instance().postToMainThread([self, gen, nodes = std::move(nodes)]() mutable {
                if (self)
                    self->FinishLoad(gen, std::move(nodes), 1, 0);
            });
        },
        this);
}

// Applies a load only if its generation is still current, replacing the whole model and all serial
// maps. m_loadTreeOK stays true while the items are built.
void TFFolderGrove::FinishLoad(quint64 generation, std::vector<TreeNode> nodes, int listType, int contactCount)
{
    if (generation != m_generation)
        return; // a newer load replaced this one
    m_loadTreeOK = true;
    // Painting is off during the rebuild and comes back after expandAll.
    m_tree->setUpdatesEnabled(false);
    m_model->clear();
    m_nodes.clear();
    m_items.clear();
    m_pendingCounts.clear();
    m_read0Node = m_readLabel = 0;
    // For example, a load posted with generation 5 finishes and m_generation becomes 6. A label or
    // IMAP job that captured 5 is then dropped.
    ++m_generation; // counts still in flight belong to the old nodes
    for (const TreeNode &n : nodes)
        AddNode(nullptr, n);
    // The contact count is kept only for a customer tree on the form tagged 1.
    if (listType == 2 && FormTag(this) == 1)
        CurrCustCount = contactCount;
    m_tree->expandAll();
    m_tree->setUpdatesEnabled(true);
    m_loadTreeOK = false;
    // Only main-tree loads restore focus. std::exchange takes the key and clears it, so it serves
    // just one load.
    if (listType == 1 && !m_refocusKey.isEmpty()) {
        const QString key = std::exchange(m_refocusKey, QString());
        QModelIndex again;
        // Linear search over all items; it stops at the first node whose key matches.
        for (QStandardItem *item : std::as_const(m_items))
            if (const MailTree *n = NodeOf(item->index()); n && NodeKey(*n) == key) {
                again = item->index();
                break;
            }
        if (again.isValid()) {
            // Chosen again as the user chose it: its list is read afresh.
            m_tree->setCurrentIndex(again);
        } else {
            CallFormDropped<IGetLetterRoll>(QStringLiteral("LetterRoll"), [](IGetLetterRoll *l) { l->SetListClear(); });
            ClearDisplay();
        }
    }
}

void TFFolderGrove::GetList()
{
    record(QStringLiteral("GetList"), {});
    StartMainLoad();
}

// Loads one customer's tree on the worker pool. It finishes through FinishLoad with list type 2
// and the contact count from LoadCustomerTree.
void TFFolderGrove::GetClientGrove(const QString &CustID)
{
    record(QStringLiteral("GetClientGrove"), {CustID});
    m_isMainBoxList = false;
    m_currCustID = CustID;
    m_isListType = 2;
    m_loadTreeOK = true;
    const int tag = FormTag(this);
    // Forms 0 and 1 clear the display at once, before the tree arrives.
    if (tag == 0 || tag == 1)
        ClearDisplay();
    const quint64 gen = ++m_generation;
    const TreeCaptions cap = m_captions;
    QPointer<TFFolderGrove> self(this);
    mt::WorkerPool::instance().post(
        [self, gen, CustID, cap] {
            std::vector<TreeNode> nodes;
            int contacts = 0;
            try {
                mt::db::Connection conn;
                nodes = LoadCustomerTree(conn, CustID, cap, &contacts);
            } catch (const std::exception &e) {
                wLog(QStringLiteral("TFFolderGrove.GetClientGrove -- ") + QString::fromUtf8(e.what()));
            }
            mt::WorkerPool::instance().postToMainThread([self, gen, contacts, nodes = std::move(nodes)]() mutable {
                if (self)
                    self->FinishLoad(gen, std::move(nodes), 2, contacts);
            });
        },
        this);
}

// Rebuilds only the children of the labels view node, and does nothing before a tree holding that
// node is loaded. The generation is read, not raised, so a full reload that finishes first makes
// this result be dropped.
void TFFolderGrove::GetLabUpdate()
{
    record(QStringLiteral("GetLabUpdate"), {});
    if (!m_readLabel)
        return;
    const quint64 gen = m_generation;
    const TreeCaptions cap = m_captions;
    QPointer<TFFolderGrove> self(this);
    mt::WorkerPool::instance().post(
        [self, gen, cap] {
            std::vector<TreeNode> labels;
            try {
                mt::db::Connection conn;
                labels = LoadLabels(conn, cap);
            } catch (const std::exception &e) {
                wLog(QStringLiteral("TFFolderGrove.GetLabUpdate -- ") + QString::fromUtf8(e.what()));
                // On a database error nothing is posted, and the shown labels stay.
                return;
            }
            mt::WorkerPool::instance().postToMainThread([self, gen, labels = std::move(labels)] {
                if (!self || gen != self->m_generation)
                    return;
                // The labels node is found again by serial, since the item may have been replaced
                // since posting.
                QStandardItem *labNode = self->ItemOf(self->m_readLabel);
                if (!labNode)
                    return;
                self->RemoveChildren(labNode);
                for (const TreeNode &l : labels)
                    self->AddNode(labNode, l);
                self->m_tree->expand(labNode->index());
            });
        },
        this);
}

// Rebuilds one IMAP account's subtree when ImapMirrorChanged reports that the stored server
// folders differ from the shown ones. It runs only in the main tree and for a numeric PopID.
void TFFolderGrove::GetChkImapFolder(const QString &PopID)
{
    record(QStringLiteral("GetChkImapFolder"), {PopID});
    const auto pop = IntOf(PopID);
    if (!pop || m_isListType != 1)
        return;
    // keys holds the ImapFolderName of each shown node of that account that has one.
    QStringList keys;
    for (const auto &[s, n] : m_nodes)
        if (n->POPID == PopID && !n->ImapFolderName.isEmpty())
            keys << n->ImapFolderName;
    const quint64 gen = m_generation;
    const bool chooser = FormTag(this) == 20;
    QPointer<TFFolderGrove> self(this);
    mt::WorkerPool::instance().post(
        [self, gen, pop = *pop, keys, chooser] {
            std::optional<TreeNode> account;
            try {
                mt::db::Connection conn;
                // With no change nothing is posted and the tree stays as it is.
                if (!ImapMirrorChanged(conn, pop, keys))
                    return;
                account = LoadAccountTree(conn, pop, chooser);
            } catch (const std::exception &e) {
                wLog(QStringLiteral("TFFolderGrove.GetChkImapFolder -- ") + QString::fromUtf8(e.what()));
                return;
            }
            if (!account)
                return;
            mt::WorkerPool::instance().postToMainThread([self, gen, account = std::move(*account)] {
                if (!self || gen != self->m_generation)
                    return;
                QStandardItem *accItem = nullptr;
                // The account's top node is the Account node with that POPID and FolderID "0".
                // When several match, the last one met is kept.
                for (auto it = self->m_items.begin(); it != self->m_items.end(); ++it) {
                    const MailTree *n = self->NodeOf(it.value()->index());
                    if (n && n->POPID == account.data.POPID && KindOf(*n) == NodeKind::Account && n->FolderID == QLatin1String("0"))
                        accItem = it.value();
                }
                if (!accItem)
                    return;
                // Remembers which folder of this account had focus, so it can be chosen again
                // after the rebuild.
                QString focusedFolder;
                const MailTree *cur = self->NodeOf(self->m_tree->currentIndex());
                if (cur && cur->POPID == account.data.POPID)
                    focusedFolder = cur->FolderID;
                // The list keeps showing the same folder: re-selecting it is no new choice.
                self->m_loadTreeOK = true;
                self->RemoveChildren(accItem);
                *self->NodeOf(accItem->index()) = account.data;
                self->RefreshItem(accItem);
                for (const TreeNode &c : account.children)
                    self->AddNode(accItem, c);
                self->m_tree->expandRecursively(accItem->index());
                if (!focusedFolder.isEmpty()) {
                    // Depth-first search below the account for the first node with the remembered
                    // FolderID.
                    std::function<QStandardItem *(QStandardItem *)> find = [&](QStandardItem *it) -> QStandardItem * {
                        for (int r = 0; r < it->rowCount(); ++r) {
                            QStandardItem *c = it->child(r);
                            const MailTree *n = self->NodeOf(c->index());
                            if (n && n->FolderID == focusedFolder)
                                return c;
                            if (QStandardItem *d = find(c))
                                return d;
                        }
                        return nullptr;
                    };
                    // FolderID "0" is the account node itself, which the search over its
                    // descendants can't return.
                    if (QStandardItem *again = focusedFolder == QLatin1String("0") ? accItem : find(accItem))
                        self->m_tree->setCurrentIndex(again->index());
                }
                self->m_loadTreeOK = false;
            });
        },
        this);
}
