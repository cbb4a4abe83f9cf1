/*
 * Draws a tree item as usual, then paints its CountRole text in red just after the caption, and
 * widens the size hint to make room for it. A positive row height given at construction overrides
 * the height of every row.
 */
#include "Public/gui/CountDelegate.h"

#include "Public/tree/TreeRoles.h"

#include <QApplication>
#include <QPainter>

TCountDelegate::TCountDelegate(QObject *parent, int rowHeight) : QStyledItemDelegate(parent), m_rowHeight(rowHeight) {}

void TCountDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyledItemDelegate::paint(p, option, index);
    const QString count = index.data(mt::tree::CountRole).toString();
    if (count.isEmpty())
        return;
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    const QWidget *w = opt.widget;
    QStyle *style = w ? w->style() : QApplication::style();
    const QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, w);
    // The count starts 4 pixels past the caption's rendered width inside the item's text rect; a
    // text rect at x=20 with a 60-pixel caption puts it at x=84.
    const int x = text.left() + opt.fontMetrics.horizontalAdvance(opt.text) + 4;
    p->save();
    p->setPen(QColor(Qt::red));
    p->setFont(opt.font);
    p->drawText(QRect(x, text.top(), text.right() - x + 40, text.height()), Qt::AlignVCenter | Qt::AlignLeft, count);
    p->restore();
}

QSize TCountDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    const QString count = index.data(mt::tree::CountRole).toString();
    if (!count.isEmpty())
        s.rwidth() += option.fontMetrics.horizontalAdvance(count) + 8;
    if (m_rowHeight > 0)
        s.setHeight(m_rowHeight);
    return s;
}
