// The tree's model: one item per node, the node records behind the items, their captions,
// icons and counts, and the text dump of the whole tree.
#include "plugins/foldergrove/TFFolderGrove.h"

#include "Public/gui/WinColor.h"
#include "Public/core/uQvunit.h"

#include <QApplication>
#include <QStandardItemModel>
#include <QStyle>
#include <functional>

using namespace mt::tree;

namespace {

// The tree's image list by position.
QIcon TreeIcon(int index)
{
    // Maps an image index to a standard style icon. Listed indices get their own icon, other
    // indices up to 6 get the open folder, and higher ones the list view. For example, 3 gives the
    // open folder and 9 the list view.
    QStyle *s = QApplication::style();
    switch (index) {
    case 0: return s->standardIcon(QStyle::SP_DirIcon);
    case 4: return s->standardIcon(QStyle::SP_DirLinkIcon);
    case 7: return s->standardIcon(QStyle::SP_TrashIcon);
    case 17: return s->standardIcon(QStyle::SP_FileDialogInfoView);
    case 18: return s->standardIcon(QStyle::SP_FileDialogDetailedView);
    case 20: return s->standardIcon(QStyle::SP_DriveNetIcon);
    default: return s->standardIcon(index <= 6 ? QStyle::SP_DirOpenIcon : QStyle::SP_FileDialogListView);
    }
}

// Kind names for DumpTree; any kind not listed prints as "none".
QString KindName(NodeKind k)
{
    switch (k) {
    case NodeKind::Top: return QStringLiteral("top");
    case NodeKind::View: return QStringLiteral("view");
    case NodeKind::Label: return QStringLiteral("label");
    case NodeKind::Account: return QStringLiteral("account");
    case NodeKind::AccountBox: return QStringLiteral("box");
    case NodeKind::UserFolder: return QStringLiteral("folder");
    case NodeKind::ContactsRoot: return QStringLiteral("contacts");
    case NodeKind::Contact: return QStringLiteral("contact");
    case NodeKind::CustBoxRoot: return QStringLiteral("custbox");
    case NodeKind::CustFolder: return QStringLiteral("custfolder");
    default: return QStringLiteral("none");
    }
}

} // namespace

// Views and account boxes with one of the listed BoxID codes get their caption from LangText
// section 3007 keyed by BoxID, with SName passed along. All other nodes show SName as stored.
QString TFFolderGrove::Caption(const MailTree &n) const
{
    static const QSet<QString> codes{"0", "10", "20", "30", "40", "50", "100", "101", "110", "120", "130", "200"};
    const NodeKind k = KindOf(n);
    if ((k == NodeKind::View || k == NodeKind::AccountBox) && codes.contains(n.BoxID))
        return LangText(QStringLiteral("3007"), n.BoxID, n.SName);
    return n.SName;
}

// Copies the record into its item: caption, DispName as tooltip, count under RoleCount and icon.
// Only a label with a positive LabColor gets its foreground set.
void TFFolderGrove::RefreshItem(QStandardItem *item)
{
    const MailTree *n = NodeOf(item->index());
    if (!n)
        return;
    item->setText(Caption(*n));
    item->setToolTip(n->DispName);
    item->setData(n->MsgCount, RoleCount);
    item->setIcon(TreeIcon(n->ImageIndex));
    if (KindOf(*n) == NodeKind::Label && n->LabColor > 0)
        item->setForeground(winColorToQColor(n->LabColor));
}

TFFolderGrove::Serial TFFolderGrove::AddNode(QStandardItem *parent, const TreeNode &node)
{
    // Serials come from a counter that only grows in this code. A removed node's serial is
    // therefore never reused by a new node.
    const Serial s = m_nextSerial++;
    m_nodes[s] = std::make_unique<MailTree>(node.data);
    auto *item = new QStandardItem;
    item->setData(QVariant::fromValue(s), RoleSerial);
    (parent ? parent : m_model->invisibleRootItem())->appendRow(item);
    m_items.insert(s, item);
    RefreshItem(item);
    const MailTree &n = node.data;
    // Remembers the serials of view 100 and view 120. GetLabUpdate rebuilds below the latter.
    if (KindOf(n) == NodeKind::View && n.BoxID == QLatin1String("100"))
        m_read0Node = s;
    if (KindOf(n) == NodeKind::View && n.BoxID == QLatin1String("120"))
        m_readLabel = s;
    // Counts are queued as nodes are added, parent before children, depth-first.
    if (n.isCount)
        QueueCount(s);
    for (const TreeNode &c : node.children)
        AddNode(item, c);
    return s;
}

void TFFolderGrove::RemoveChildren(QStandardItem *item)
{
    // Row 0 is emptied and removed until no rows are left. Each descendant's serial leaves
    // m_items, m_nodes and m_pendingCounts before its item is deleted.
    while (item->rowCount() > 0) {
        QStandardItem *c = item->child(0);
        RemoveChildren(c);
        // The serial is read before removeRow, which deletes the item.
        const Serial s = c->data(RoleSerial).value<Serial>();
        m_items.remove(s);
        m_nodes.erase(s);
        m_pendingCounts.remove(s);
        item->removeRow(0);
    }
}

MailTree *TFFolderGrove::NodeOf(const QModelIndex &index) const
{
    if (!index.isValid())
        return nullptr;
    // An item whose serial has no record, for example one already erased by RemoveChildren, gives
    // nullptr.
    auto it = m_nodes.find(index.data(RoleSerial).value<Serial>());
    return it == m_nodes.end() ? nullptr : it->second.get();
}

QStandardItem *TFFolderGrove::ItemOf(Serial s) const
{
    return m_items.value(s, nullptr);
}

TFFolderGrove::Serial TFFolderGrove::SerialOf(const QModelIndex &index) const
{
    // The serial is read from column 0 of the index's row, so any column of the row works.
    return index.isValid() ? index.siblingAtColumn(0).data(RoleSerial).value<Serial>() : 0;
}

// Collects records from the index up to the top, nearest first, and skips rows without a record.
std::vector<const MailTree *> TFFolderGrove::ChainOf(const QModelIndex &index) const
{
    std::vector<const MailTree *> chain;
    for (QModelIndex i = index; i.isValid(); i = i.parent())
        if (const MailTree *n = NodeOf(i))
            chain.push_back(n);
    return chain;
}

// One line per node, indented two spaces per level, with its fields joined by " | ". A row without
// a record is skipped together with its whole subtree.
QString TFFolderGrove::DumpTree() const
{
    QStringList lines;
    std::function<void(const QModelIndex &, int)> walk = [&](const QModelIndex &parent, int depth) {
        for (int r = 0; r < m_model->rowCount(parent); ++r) {
            const QModelIndex i = m_model->index(r, 0, parent);
            const MailTree *n = NodeOf(i);
            if (!n)
                continue;
            lines << QString(depth * 2, QLatin1Char(' '))
                         + QStringList{i.data().toString(), KindName(KindOf(*n)), n->BoxID, n->FolderID, n->FolderParentID,
                                       QString::number(n->ImageIndex), n->isCount ? "1" : "0", n->MsgCount, n->ImapFolderName}
                               .join(QStringLiteral(" | "));
            walk(i, depth + 1);
        }
    };
    walk(QModelIndex(), 0);
    return lines.join(QLatin1Char('\n'));
}
