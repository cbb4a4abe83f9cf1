#pragma once
// A live, editable grid model over the rows of one table with an integer key: the rows of
// one SELECT, held as text; every change is written to the database at once (one UPDATE,
// INSERT or DELETE with bound values) and then kept. Columns are found by their exact name.
// Cells of the columns made editable are edited in the grid itself: each edit is written
// at once, and a new row added for the user to fill is inserted with its first edit.
#include <QAbstractTableModel>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <vector>

class Q_DECL_EXPORT TDbRowModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    struct Shown
    {
        QString column;
        QString caption;
    };

    // table and key are names of our own (never outside text).
    TDbRowModel(const QString &table, const QString &key, QObject *parent = nullptr);

    // The columns the grid shows, in order.
    void setShown(const QList<Shown> &shown);
    // Runs the SELECT and replaces every row. Throws mt::db::DbError.
    void open(const QString &selectSql, const QVariantList &params = {});
    void close();
    bool isOpen() const { return m_open; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // An edit of an editable cell: empty text writes NULL. A write the database refuses
    // leaves the cell as it was and is reported by postFailed.
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;

    // The shown columns the user may edit in the grid.
    void setEditable(const QStringList &columns) { m_editable = columns; }
    // A new row holding these values, stored only with its first edit; returns its index.
    int appendPending(const QVariantMap &values);
    bool isPending(int row) const;

    // The stored text of a cell; a null QVariant for NULL (or an unknown row or column).
    QVariant value(int row, const QString &column) const;
    QString text(int row, const QString &column) const;
    // As Delphi's AsInteger: NULL and text that is no number give def.
    qint64 intValue(int row, const QString &column, qint64 def = 0) const;
    bool isNull(int row, const QString &column) const;
    qint64 key(int row) const;
    int rowOfKey(qint64 key) const;
    QStringList fieldNames() const { return m_fields; }

    // Writes the values (column -> value; a null QVariant writes NULL) into the row at once
    // and keeps them. Throws mt::db::DbError, and std::invalid_argument for an unknown column.
    void post(int row, const QVariantMap &values);
    // Inserts a row with these values (others take the table's defaults), reads it back and
    // appends it; returns its index.
    int append(const QVariantMap &values);
    // Deletes the row in the database and from the grid.
    void remove(int row);
    // Drops a row from the grid only (its database row was removed elsewhere, or it is a
    // new row never stored).
    void forget(int row);

signals:
    // After a post wrote these columns of the row.
    void posted(int row, const QStringList &columns);
    // An edit in the grid that the database refused.
    void postFailed(int row, const QString &message);

private:
    int fieldIndex(const QString &column) const;
    // INSERT ... RETURNING *: the stored row in the order of the SELECT's columns.
    std::vector<QVariant> insertRow(const QVariantMap &values);
    QString quoted(const QString &column) const;

    QString m_table, m_key;
    QList<Shown> m_shown;
    QStringList m_fields;
    QStringList m_editable;
    std::vector<std::vector<QVariant>> m_rows;
    std::vector<bool> m_pending; // per row: added for the user, not stored yet
    bool m_open = false;
};
