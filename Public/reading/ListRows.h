#pragma once
// What the reading pane and the reading window read from the mail list without knowing
// its model: column 0 of every row answers these roles. Rows are visited depth first
// (a date group, then its mails).
#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QPersistentModelIndex>
#include <QWidget>
#include <vector>

namespace mt::reading {

constexpr int MailIdRole = Qt::UserRole + 1;   // qint64; <= 0 for date-group rows
constexpr int HasReadRole = Qt::UserRole + 2;  // 0 unread; setData(1) marks the row read

inline qint64 RowMailId(const QModelIndex &index)
{
    return index.isValid() ? index.siblingAtColumn(0).data(MailIdRole).toLongLong() : 0;
}

// The item view of a list form (the form itself when it is one).
inline QAbstractItemView *ListView(QWidget *listForm)
{
    if (!listForm)
        return nullptr;
    if (auto *v = qobject_cast<QAbstractItemView *>(listForm))
        return v;
    return listForm->findChild<QAbstractItemView *>();
}

// The row after at in visiting order: its first child, else its next sibling, else the
// next sibling of its nearest ancestor that has one; invalid after the last row. A step
// looks at neighbours only, so walking to the next mail costs nothing like a whole list.
inline QModelIndex NextRowInOrder(const QModelIndex &at)
{
    const QAbstractItemModel *m = at.model();
    if (!m)
        return {};
    const QModelIndex cell = at.siblingAtColumn(0);
    if (m->rowCount(cell) > 0)
        return m->index(0, 0, cell);
    for (QModelIndex i = cell; i.isValid(); i = i.parent()) {
        const QModelIndex parent = i.parent();
        if (i.row() + 1 < m->rowCount(parent))
            return m->index(i.row() + 1, 0, parent);
    }
    return {};
}

// The row before at in visiting order: the last descendant of its previous sibling, else
// its parent; invalid before the first row.
inline QModelIndex PriorRowInOrder(const QModelIndex &at)
{
    const QAbstractItemModel *m = at.model();
    if (!m)
        return {};
    const QModelIndex cell = at.siblingAtColumn(0);
    if (cell.row() == 0)
        return cell.parent();
    QModelIndex i = m->index(cell.row() - 1, 0, cell.parent());
    while (m->rowCount(i) > 0)
        i = m->index(m->rowCount(i) - 1, 0, i);
    return i;
}

// The last row in visiting order; invalid for an empty model.
inline QModelIndex LastRowInOrder(const QAbstractItemModel *model)
{
    if (!model || model->rowCount() == 0)
        return {};
    QModelIndex i = model->index(model->rowCount() - 1, 0);
    while (model->rowCount(i) > 0)
        i = model->index(model->rowCount(i) - 1, 0, i);
    return i;
}

// The first row of the mail in visiting order (column 0), hint first when it still holds
// that mail; invalid when the list has none.
inline QModelIndex FindMailRow(const QAbstractItemModel *model, qint64 mailId, const QModelIndex &hint = {})
{
    if (!model || mailId <= 0)
        return {};
    if (hint.isValid() && hint.model() == model && RowMailId(hint) == mailId)
        return hint.siblingAtColumn(0);
    for (QModelIndex i = model->index(0, 0); i.isValid(); i = NextRowInOrder(i))
        if (RowMailId(i) == mailId)
            return i;
    return {};
}

// Every row in visiting order.
inline std::vector<QPersistentModelIndex> ListRowsInOrder(const QAbstractItemModel *model)
{
    std::vector<QPersistentModelIndex> out;
    if (!model)
        return out;
    std::vector<QModelIndex> stack;
    for (int r = model->rowCount() - 1; r >= 0; --r)
        stack.push_back(model->index(r, 0));
    while (!stack.empty()) {
        const QModelIndex i = stack.back();
        stack.pop_back();
        out.emplace_back(i);
        for (int r = model->rowCount(i) - 1; r >= 0; --r)
            stack.push_back(model->index(r, 0, i));
    }
    return out;
}

} // namespace mt::reading
