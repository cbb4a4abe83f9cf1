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
