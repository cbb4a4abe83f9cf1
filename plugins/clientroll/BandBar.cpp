/*
 * Paints band captions as header sections spanning ranges of a table's columns. Every column
 * resize and horizontal scroll repaints, so each band stays over its columns.
 */
#include "plugins/clientroll/BandBar.h"

#include <QHeaderView>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionHeader>
#include <QTableView>

TBandBar::TBandBar(QTableView *view, std::vector<Band> bands, QWidget *parent) : QWidget(parent), m_view(view), m_bands(std::move(bands))
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    connect(view->horizontalHeader(), &QHeaderView::sectionResized, this, [this] { update(); });
    connect(view->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { update(); });
}

QSize TBandBar::sizeHint() const
{
    // The height matches the grid's own header; the width of 100 is only a nominal hint.
    return {100, m_view->horizontalHeader()->sizeHint().height()};
}

void TBandBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QHeaderView *h = m_view->horizontalHeader();
    // The grid's header starts right of its frame and row-number column.
    const int offset = m_view->frameWidth() + (m_view->verticalHeader()->isVisible() ? m_view->verticalHeader()->width() : 0);
    for (const Band &b : m_bands) {
        // A band starting past the last column is skipped; one ending past it is cut at the last
        // column.
        if (b.first >= h->count())
            continue;
        const int last = std::min(b.last, h->count() - 1);
        // Edges come from viewport positions, so they shift as the grid scrolls sideways.
        const int x0 = offset + h->sectionViewportPosition(b.first);
        const int x1 = offset + h->sectionViewportPosition(last) + h->sectionSize(last);
        QStyleOptionHeader opt;
        opt.initFrom(this);
        opt.rect = QRect(x0, 0, x1 - x0, height());
        opt.text = b.caption;
        opt.textAlignment = Qt::AlignCenter;
        opt.position = QStyleOptionHeader::Middle;
        // The clip keeps a band scrolled to the left from being drawn over the row-number column.
        p.setClipRect(QRect(offset, 0, width() - offset, height()));
        style()->drawControl(QStyle::CE_Header, &opt, &p, this);
    }
}
