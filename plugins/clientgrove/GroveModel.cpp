#include "plugins/clientgrove/GroveModel.h"

#include "Public/customers/CustomerGroves.h"
#include "Public/tree/TreeRoles.h"

#include <QApplication>
#include <QColor>
#include <QHash>
#include <QStyle>
#include <algorithm>
#include <deque>

namespace mt::customers {

namespace {

QIcon GroveIcon(int index)
{
    QStyle *s = QApplication::style();
    switch (index) {
    case 0: return s->standardIcon(QStyle::SP_DirHomeIcon);
    case 1: return s->standardIcon(QStyle::SP_FileIcon);
    case 3: return s->standardIcon(QStyle::SP_DialogYesButton);
    default: return s->standardIcon(QStyle::SP_DirIcon);
    }
}

} // namespace

std::unique_ptr<GroveModel::Tree> GroveModel::Flatten(GroveNode root, qint64 keepId, int keepCY)
{
    auto t = std::make_unique<Tree>();
    size_t total = 0;
    {
        std::vector<const GroveNode *> walk{&root};
        while (!walk.empty()) {
            const GroveNode *n = walk.back();
            walk.pop_back();
            ++total;
            for (const GroveNode &c : n->children)
                walk.push_back(&c);
        }
    }
    t->nodes.reserve(total);
    // Breadth first: a node's children are appended together when the node is reached.
    std::deque<std::pair<GroveNode *, int>> queue{{&root, 0}};
    t->nodes.push_back({});
    t->nodes[0].data = std::move(root.data);
    while (!queue.empty()) {
        auto [src, at] = queue.front();
        queue.pop_front();
        Node &n = t->nodes[size_t(at)];
        n.id = n.data.CustID.toLongLong();
        if (n.data.isCount)
            t->counted.push_back(at);
        if (keepId > 0 && n.data.CustType == QLatin1String("CUST") && n.id == keepId && (n.data.CustCY == 1) == (keepCY == 1))
            t->select = at;
        if (src->children.empty())
            continue;
        n.firstChild = int(t->nodes.size());
        n.childCount = int(src->children.size());
        t->parents.push_back(at);
        for (int r = 0; r < n.childCount; ++r) {
            GroveNode &c = src->children[size_t(r)];
            Node child;
            child.data = std::move(c.data);
            child.parent = at;
            child.row = r;
            t->nodes.push_back(std::move(child));
            queue.emplace_back(&c, int(t->nodes.size()) - 1);
        }
    }
    return t;
}

GroveModel::GroveModel(QObject *parent) : QAbstractItemModel(parent)
{
    for (int i = 0; i < 4; ++i)
        m_icons[size_t(i)] = GroveIcon(i);
}

std::unique_ptr<GroveModel::Tree> GroveModel::SetTree(std::unique_ptr<Tree> tree)
{
    beginResetModel();
    std::swap(m_tree, tree);
    endResetModel();
    return tree;
}

int GroveModel::NodeAt(const QModelIndex &index) const
{
    if (!index.isValid() || index.model() != this || !m_tree)
        return -1;
    const quintptr at = index.internalId();
    return at < m_tree->nodes.size() ? int(at) : -1;
}

QModelIndex GroveModel::IndexOf(int node) const
{
    if (!m_tree || node < 0 || node >= int(m_tree->nodes.size()))
        return {};
    return createIndex(m_tree->nodes[size_t(node)].row, 0, quintptr(node));
}

ClientGrove *GroveModel::Record(int node) const
{
    if (!m_tree || node < 0 || node >= int(m_tree->nodes.size()))
        return nullptr;
    return &m_tree->nodes[size_t(node)].data;
}

void GroveModel::SetCounts(const QHash<qint64, QString> &texts)
{
    if (!m_tree)
        return;
    // One change signal per group whose children changed, not one per node.
    int changedParent = -2, lo = 0, hi = -1;
    const auto flush = [&] {
        if (hi >= lo && changedParent >= -1) {
            const QModelIndex p = changedParent < 0 ? QModelIndex() : IndexOf(changedParent);
            emit dataChanged(index(lo, 0, p), index(hi, 0, p), {mt::tree::CountRole});
        }
        changedParent = -2;
        lo = 0;
        hi = -1;
    };
    for (int at : m_tree->counted) {
        Node &n = m_tree->nodes[size_t(at)];
        const auto it = texts.constFind(n.id);
        if (it == texts.constEnd() || n.data.MsgCount == *it)
            continue;
        n.data.MsgCount = *it;
        if (n.parent != changedParent)
            flush();
        if (changedParent == -2) {
            changedParent = n.parent;
            lo = hi = n.row;
        }
        lo = std::min(lo, n.row);
        hi = std::max(hi, n.row);
    }
    flush();
}

QModelIndex GroveModel::index(int row, int column, const QModelIndex &parent) const
{
    if (!m_tree || m_tree->nodes.empty() || column != 0 || row < 0)
        return {};
    if (!parent.isValid())
        return row == 0 ? createIndex(0, 0, quintptr(0)) : QModelIndex();
    const int p = NodeAt(parent);
    if (p < 0)
        return {};
    const Node &n = m_tree->nodes[size_t(p)];
    return row < n.childCount ? createIndex(row, 0, quintptr(n.firstChild + row)) : QModelIndex();
}

QModelIndex GroveModel::parent(const QModelIndex &child) const
{
    const int at = NodeAt(child);
    if (at < 0)
        return {};
    return IndexOf(m_tree->nodes[size_t(at)].parent);
}

int GroveModel::rowCount(const QModelIndex &parent) const
{
    if (!m_tree || m_tree->nodes.empty())
        return 0;
    if (!parent.isValid())
        return 1;
    const int at = NodeAt(parent);
    return at < 0 || parent.column() != 0 ? 0 : m_tree->nodes[size_t(at)].childCount;
}

int GroveModel::columnCount(const QModelIndex &) const
{
    return 1;
}

bool GroveModel::hasChildren(const QModelIndex &parent) const
{
    return rowCount(parent) > 0;
}

QVariant GroveModel::data(const QModelIndex &index, int role) const
{
    const int at = NodeAt(index);
    if (at < 0)
        return {};
    const ClientGrove &n = m_tree->nodes[size_t(at)].data;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return n.SName;
    case Qt::DecorationRole:
        return m_icons[size_t(std::clamp(n.ImageIndex, 0, 3))];
    case Qt::ForegroundRole:
        if (n.CustColor > 0)
            return QColor(n.CustColor & 0xff, (n.CustColor >> 8) & 0xff, (n.CustColor >> 16) & 0xff);
        return {};
    case mt::tree::CountRole:
        return n.MsgCount;
    default:
        return {};
    }
}

Qt::ItemFlags GroveModel::flags(const QModelIndex &index) const
{
    const int at = NodeAt(index);
    if (at < 0)
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDropEnabled;
    if (m_tree->nodes[size_t(at)].childCount == 0)
        f |= Qt::ItemNeverHasChildren;
    return f;
}

} // namespace mt::customers
