/*
 * Replaces a table view's vertical header with a fixed-width one that paints 1-based row numbers,
 * and marks the view's current row in red with a small arrow. It also paints "№" into the view's
 * corner button by filtering that button's paint events. Install wires it up: it sets the header
 * and follows the view's selection model through followCurrentRow. It checks the model again
 * whenever the section count changes, so a model set later is followed too. Repaints come from the
 * followed model's currentChanged.
 */
#include "Public/gui/RowNumberHeader.h"

#include <QAbstractButton>
#include <QEvent>
#include <QItemSelectionModel>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionHeader>
#include <QTableView>

namespace {

// One face and size for the numbers and the corner, whatever font the view carries.
QFont indicatorFont()
{
    QFont f(QStringLiteral("Tahoma"));
    f.setPointSize(9);
    return f;
}

} // namespace

TRowNumberHeader::TRowNumberHeader(QTableView *view)
    : QHeaderView(Qt::Vertical, view)
    , m_view(view)
{
    // Fixed sections with no clicks or highlight: the header shows numbers and never selects rows.
    setSectionResizeMode(QHeaderView::Fixed);
    setSectionsClickable(false);
    setHighlightSections(false);
}

TRowNumberHeader *TRowNumberHeader::Install(QTableView *view, int width)
{
    auto *header = new TRowNumberHeader(view);
    header->m_width = width;
    view->setVerticalHeader(header);
    // The fixed width and sizeHint together keep the column at width, 25 pixels by default.
    header->setFixedWidth(width);
    header->followCurrentRow();
    // A later setModel() makes a new selection model; rows arrive after it.
    connect(header, &QHeaderView::sectionCountChanged, header, &TRowNumberHeader::followCurrentRow);
    // The corner above the numbers is the view's own button: its painting is ours.
    for (QAbstractButton *corner : view->findChildren<QAbstractButton *>(Qt::FindDirectChildrenOnly))
        if (corner->metaObject()->className() == QByteArrayLiteral("QTableCornerButton"))
            corner->installEventFilter(header);
    return header;
}

void TRowNumberHeader::followCurrentRow()
{
    QItemSelectionModel *sel = m_view->selectionModel();
    // Nothing to do when the view has no selection model yet or this one is already followed, so
    // each model gets one connection.
    if (!sel || sel == m_followed)
        return;
    // Drops the old model's connections to this header, so a replaced model no longer triggers
    // repaints.
    if (m_followed)
        disconnect(m_followed, nullptr, this, nullptr);
    m_followed = sel;
    // The red number follows the current row.
    connect(sel, &QItemSelectionModel::currentChanged, this, [this] { viewport()->update(); });
}

int TRowNumberHeader::HighlightedRow() const
{
    // Without a selection model, or with no current index, no row is drawn in red.
    const QModelIndex current = m_view->selectionModel() ? m_view->selectionModel()->currentIndex() : QModelIndex();
    return current.isValid() ? current.row() : -1;
}

QSize TRowNumberHeader::sizeHint() const
{
    QSize s = QHeaderView::sizeHint();
    s.setWidth(m_width);
    return s;
}

void TRowNumberHeader::paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const
{
    if (!rect.isValid())
        return;
    painter->save();
    QStyleOptionHeader opt;
    initStyleOption(&opt);
    opt.rect = rect;
    opt.section = logicalIndex;
    opt.palette.setColor(QPalette::Button, palette().color(QPalette::Button));
    style()->drawControl(QStyle::CE_HeaderSection, &opt, painter, this);
    // Each painted section compares itself with the current row, so only one number turns red.
    const bool current = logicalIndex == HighlightedRow();
    painter->setFont(indicatorFont());
    painter->setPen(current ? QColor(Qt::red) : palette().color(QPalette::WindowText));
    painter->drawText(rect, Qt::AlignCenter, QString::number(logicalIndex + 1));
    if (current) {
        // The focus marker at the right edge, scaled with the row.
        const int h = std::max(4, rect.height() / 4);
        const int x = rect.right() - 2;
        const int y = rect.center().y();
        QPainterPath arrow;
        arrow.moveTo(x - h / 2, y - h / 2);
        arrow.lineTo(x, y);
        arrow.lineTo(x - h / 2, y + h / 2);
        arrow.closeSubpath();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->fillPath(arrow, palette().color(QPalette::WindowText));
    }
    // Restores the pen, font and antialiasing, so the next section starts from the painter's
    // earlier state.
    painter->restore();
}

bool TRowNumberHeader::eventFilter(QObject *watched, QEvent *event)
{
    // Only paint events are taken over; every other event goes to the base filter.
    if (event->type() != QEvent::Paint)
        return QHeaderView::eventFilter(watched, event);
    // The filter is installed on the corner buttons in Install; returning true stops the button's
    // own painting.
    auto *corner = static_cast<QWidget *>(watched);
    QPainter painter(corner);
    QStyleOptionHeader opt;
    opt.initFrom(corner);
    opt.rect = corner->rect();
    opt.position = QStyleOptionHeader::OnlyOneSection;
    style()->drawControl(QStyle::CE_HeaderSection, &opt, &painter, corner);
    painter.setFont(indicatorFont());
    painter.setPen(palette().color(QPalette::ButtonText));
    painter.drawText(opt.rect, Qt::AlignCenter, QStringLiteral("№"));
    return true;
}
