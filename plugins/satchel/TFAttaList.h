#pragma once
// One attachment list (the main page and the customer page each have one): nine columns,
// newest first, the desktop's icon of each row's file type, 22-pixel rows, several rows
// selectable. It loads itself from the ten shards; the newest load wins.
#include "Public/lists/ShardLoad.h"
#include "plugins/satchel/AttaQuery.h"

#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QHash>
#include <QIcon>
#include <QWidget>

class QTreeView;

namespace satchel {

class AttaListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { ColName, ColType, ColSize, ColSubject, ColSender, ColDate, ColRecipients, ColExtra1, ColExtra2, ColumnCount };
    explicit AttaListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Puts rows (newest first) in place of all rows; the old ones are freed on a worker.
    void replaceAll(AttaRows &&rows);
    void clear();
    const AttaRow &row(int i) const { return m_rows.rows[size_t(i)]; }
    int size() const { return int(m_rows.size()); }
    bool ascending() const { return m_ascending; }
    void setAscending(bool ascending);

private:
    QIcon iconOf(const QString &type) const;
    AttaRows m_rows;
    bool m_ascending = false;
    mutable QHash<QString, QIcon> m_icons;
};

} // namespace satchel

class TFAttaList : public QWidget
{
    Q_OBJECT
public:
    explicit TFAttaList(QWidget *parent = nullptr);

    // Loads the attachments that filter selects; a running load is dropped.
    void load(const satchel::AttaFilter &filter);
    void clear();
    bool loading() const { return m_load.running(); }

    // Selected rows in the order shown; the focused row.
    QList<satchel::AttaRow> selectedRows() const;
    bool focusedRow(satchel::AttaRow &row) const;

    QTreeView *view() const { return AttaTreeList; }
    satchel::AttaListModel *model() const { return m_model; }
    qint64 lastLoadMs() const { return m_lastLoadMs; }

signals:
    void firstRowsShown();
    void loadFinished();
    // A double click or Enter on a row.
    void openRequested();
    // The right button went up over a row.
    void menuRequested(const QPoint &globalPos);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QTreeView *AttaTreeList = nullptr;
    satchel::AttaListModel *m_model = nullptr;
    mt::lists::ShardLoad<satchel::AttaRows> m_load;
    QElapsedTimer m_watch;
    qint64 m_lastLoadMs = 0;
};
