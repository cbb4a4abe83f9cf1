#pragma once
// The customer tree's model over one flat array of node records, made whole on a worker
// and swapped in at once: no item objects per node, and an index is the node's position.
#include "Public/frame/MailRecords.h"

#include <QAbstractItemModel>
#include <QIcon>
#include <array>
#include <memory>
#include <vector>

namespace mt::customers {

struct GroveNode;

class GroveModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    struct Node
    {
        ClientGrove data;
        qint64 id = 0;        // CustID as a number
        int parent = -1;      // -1 for the root
        int row = 0;          // among its parent's children
        int firstChild = 0;   // a node's children lie side by side
        int childCount = 0;
    };
    // A whole tree; nodes[0] is the root.
    struct Tree
    {
        std::vector<Node> nodes;
        std::vector<int> counted; // the nodes carrying an unread count
        std::vector<int> parents; // the nodes with children
        int select = 0;           // the node to select after the swap
    };
    // The tree in breadth-first order, so that each node's children are neighbours.
    // keepId / keepCY: the customer node to select (the one focused before), if found.
    static std::unique_ptr<Tree> Flatten(GroveNode root, qint64 keepId, int keepCY);

    explicit GroveModel(QObject *parent = nullptr);
    // Shows the tree; hands back the one shown before (freed by the caller, off the main thread).
    std::unique_ptr<Tree> SetTree(std::unique_ptr<Tree> tree);
    const Tree *tree() const { return m_tree.get(); }

    // The node an index shows, -1 for none.
    int NodeAt(const QModelIndex &index) const;
    QModelIndex IndexOf(int node) const;
    ClientGrove *Record(int node) const;
    int NodeCount() const { return m_tree ? int(m_tree->nodes.size()) : 0; }
    // The count texts of the nodes carrying one, by customer id; customers absent keep theirs.
    void SetCounts(const QHash<qint64, QString> &texts);

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    bool hasChildren(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    std::unique_ptr<Tree> m_tree;
    std::array<QIcon, 4> m_icons;
};

} // namespace mt::customers
