#pragma once
// Tree rows that show a caption followed by a count text ("(n)", mt::tree::CountRole) in
// red, as the folder and customer trees draw them.
#include <QStyledItemDelegate>

class Q_DECL_EXPORT TCountDelegate : public QStyledItemDelegate
{
public:
    // rowHeight > 0 fixes the height of every row.
    explicit TCountDelegate(QObject *parent = nullptr, int rowHeight = 0);
    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    int m_rowHeight = 0;
};
