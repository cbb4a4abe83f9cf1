#pragma once
// The row-number column of the grids: a 25-pixel vertical header whose cells show the
// 1-based row number (red on the current row, with a small marker at the right edge) and
// whose corner shows "№".
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPointer>

class QTableView;

class Q_DECL_EXPORT TRowNumberHeader : public QHeaderView
{
    Q_OBJECT
public:
    explicit TRowNumberHeader(QTableView *view);
    // Gives view the row-number header and corner (width in pixels).
    static TRowNumberHeader *Install(QTableView *view, int width = 25);
    // The row drawn in red (the view's current row; -1 for none).
    int HighlightedRow() const;

protected:
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override;
    QSize sizeHint() const override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void followCurrentRow();

    QTableView *m_view = nullptr;
    QPointer<QItemSelectionModel> m_followed;
    int m_width = 25;
};
