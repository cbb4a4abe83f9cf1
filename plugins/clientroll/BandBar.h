#pragma once
// The band captions over a grid's column headers ("基本信息" over some columns, "辅助信息"
// over the rest), following column widths and horizontal scrolling.
#include <QWidget>
#include <vector>

class QTableView;

class TBandBar : public QWidget
{
    Q_OBJECT
public:
    struct Band
    {
        QString caption;
        int first, last; // columns
    };
    TBandBar(QTableView *view, std::vector<Band> bands, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QTableView *m_view;
    std::vector<Band> m_bands;
};
