/*
 * Caches one SELECT's result as rows of QVariant cells in the SELECT's column order, beside a
 * per-row flag for rows added but not yet stored. The grid's columns come from m_shown, which maps
 * each view column to a field name, so view column indexes and cache column indexes differ. Writes
 * go to the database through mt::db::execSql first and reach m_rows only after it returns;
 * dataChanged and posted follow. Column names enter SQL text only through quoted, which accepts
 * only the SELECT's own field names.
 */
#include "Public/gui/DbRowModel.h"

#include "platform/db/Db.h"

#include <algorithm>
#include <stdexcept>

namespace {

// NULL becomes an invalid QVariant and anything else becomes its text, so every cached cell is a
// string or null.
QVariant cellOf(const mt::db::Result &r, int row, int col)
{
    return r.isNull(row, col) ? QVariant() : QVariant(r.text(row, col));
}

// Normalizes a value to the form a cell is held in: null or invalid gives an empty QVariant, a
// bool gives "1" or "0", and anything else gives its string form.
QVariant stored(const QVariant &v)
{
    if (v.isNull() || !v.isValid())
        return {};
    if (v.typeId() == QMetaType::Bool)
        return QString::number(v.toBool() ? 1 : 0);
    return v.toString();
}

} // namespace

TDbRowModel::TDbRowModel(const QString &table, const QString &key, QObject *parent)
    : QAbstractTableModel(parent), m_table(table), m_key(key)
{
}

void TDbRowModel::setShown(const QList<Shown> &shown)
{
    beginResetModel();
    m_shown = shown;
    endResetModel();
}

void TDbRowModel::open(const QString &selectSql, const QVariantList &params)
{
    // The query runs before the reset begins, so a thrown DbError leaves the model and its views
    // as they were.
    const mt::db::Result r = mt::db::execSql(selectSql, params);
    beginResetModel();
    m_fields = r.columnNames();
    m_rows.clear();
    m_pending.clear();
    m_rows.reserve(size_t(r.rowCount()));
    for (int i = 0; i < r.rowCount(); ++i) {
        std::vector<QVariant> row;
        row.reserve(size_t(m_fields.size()));
        for (int c = 0; c < m_fields.size(); ++c)
            row.push_back(cellOf(r, i, c));
        m_rows.push_back(std::move(row));
        // m_pending grows in step with m_rows; the two vectors stay the same length and share row
        // indexes.
        m_pending.push_back(false);
    }
    m_open = true;
    endResetModel();
}

void TDbRowModel::close()
{
    beginResetModel();
    m_rows.clear();
    m_pending.clear();
    m_open = false;
    endResetModel();
}

int TDbRowModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int TDbRowModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_shown.size());
}

QVariant TDbRowModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.column() >= m_shown.size())
        return {};
    // The view column is mapped to its field name through m_shown and then looked up by name; a
    // name missing from the SELECT gives an empty string.
    if (role == Qt::DisplayRole || role == Qt::EditRole || role == Qt::ToolTipRole)
        return text(index.row(), m_shown[index.column()].column);
    return {};
}

QVariant TDbRowModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < m_shown.size())
        return m_shown[section].caption;
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags TDbRowModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
    if (index.column() < m_shown.size() && m_editable.contains(m_shown[index.column()].column))
        f |= Qt::ItemIsEditable;
    return f;
}

bool TDbRowModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::EditRole || !index.isValid() || !(flags(index) & Qt::ItemIsEditable))
        return false;
    const int row = index.row();
    const QString column = m_shown[index.column()].column;
    const QString text = value.toString();
    // Empty text becomes a null QVariant, so both the comparison below and the write treat it as
    // NULL.
    const QVariant newValue = text.isEmpty() ? QVariant() : QVariant(text);
    // Nothing typed: a new row stays unstored, a stored one unchanged.
    if (this->value(row, column) == newValue)
        return true;
    try {
        if (isPending(row)) {
            // The first edit of a new row stores it with what it already holds.
            QVariantMap values;
            for (int c = 0; c < m_fields.size(); ++c)
                if (!m_rows[size_t(row)][size_t(c)].isNull())
                    values.insert(m_fields[c], m_rows[size_t(row)][size_t(c)]);
            values.insert(column, newValue);
            // Values the table fills in itself, such as the key and defaults, come back through
            // RETURNING and replace the whole cached row; if insertRow throws, the row stays
            // pending.
            const std::vector<QVariant> fresh = insertRow(values);
            m_rows[size_t(row)] = fresh;
            m_pending[size_t(row)] = false;
            emit dataChanged(this->index(row, 0), this->index(row, std::max(0, columnCount() - 1)));
            emit posted(row, {column});
        } else {
            post(row, {{column, newValue}});
        }
        return true;
    } catch (const std::exception &e) {
        emit postFailed(row, QString::fromUtf8(e.what()));
        return false;
    }
}

int TDbRowModel::appendPending(const QVariantMap &values)
{
    // The row is sized to the SELECT's fields and unnamed fields stay null; a name that is not
    // among the fields throws before any row is added.
    std::vector<QVariant> row(size_t(m_fields.size()));
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const int c = fieldIndex(it.key());
        if (c < 0)
            throw std::invalid_argument("no column " + it.key().toStdString() + " in " + m_table.toStdString());
        row[size_t(c)] = stored(it.value());
    }
    const int at = int(m_rows.size());
    beginInsertRows({}, at, at);
    m_rows.push_back(std::move(row));
    m_pending.push_back(true);
    endInsertRows();
    return at;
}

bool TDbRowModel::isPending(int row) const
{
    return row >= 0 && row < int(m_pending.size()) && m_pending[size_t(row)];
}

int TDbRowModel::fieldIndex(const QString &column) const
{
    // An exact, case-sensitive match against the SELECT's column names; -1 when the name is
    // absent.
    return int(m_fields.indexOf(column));
}

QString TDbRowModel::quoted(const QString &column) const
{
    // Only names the SELECT gave back: nothing from outside reaches the statement's text.
    if (fieldIndex(column) < 0)
        throw std::invalid_argument("no column " + column.toStdString() + " in " + m_table.toStdString());
    return QLatin1Char('"') + column + QLatin1Char('"');
}

QVariant TDbRowModel::value(int row, const QString &column) const
{
    const int c = fieldIndex(column);
    if (row < 0 || row >= int(m_rows.size()) || c < 0)
        return {};
    return m_rows[size_t(row)][size_t(c)];
}

QString TDbRowModel::text(int row, const QString &column) const
{
    return value(row, column).toString();
}

qint64 TDbRowModel::intValue(int row, const QString &column, qint64 def) const
{
    const QVariant v = value(row, column);
    if (v.isNull())
        return def;
    bool ok = false;
    // The text is trimmed before parsing, so " 42 " gives 42 while "4.2" or "abc" give def.
    const qint64 n = v.toString().trimmed().toLongLong(&ok);
    return ok ? n : def;
}

bool TDbRowModel::isNull(int row, const QString &column) const
{
    return value(row, column).isNull();
}

qint64 TDbRowModel::key(int row) const
{
    // A row whose key cell is null or not numeric reports 0.
    return intValue(row, m_key, 0);
}

int TDbRowModel::rowOfKey(qint64 k) const
{
    // A linear scan in which the first row with a duplicate key wins; -1 means no row has that
    // key.
    for (int i = 0; i < int(m_rows.size()); ++i)
        if (key(i) == k)
            return i;
    return -1;
}

void TDbRowModel::post(int row, const QVariantMap &values)
{
    if (row < 0 || row >= int(m_rows.size()) || values.isEmpty())
        return;
    QString sets;
    QVariantList params;
    // Placeholders are numbered in the map's key order, so values {a, b} give "a" = $1, "b" = $2,
    // and the key becomes $3.
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (!sets.isEmpty())
            sets += QStringLiteral(", ");
        params << it.value();
        sets += quoted(it.key()) + QStringLiteral(" = $") + QString::number(params.size());
    }
    params << key(row);
    mt::db::execSql(QStringLiteral("UPDATE %1 SET %2 WHERE %3 = $%4")
                        .arg(m_table, sets, quoted(m_key))
                        .arg(params.size()),
                    params);
    QStringList columns;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        // The cache takes the stored form of each value, so a bool posted as true reads back as
        // "1".
        m_rows[size_t(row)][size_t(fieldIndex(it.key()))] = stored(it.value());
        columns << it.key();
    }
    emit dataChanged(index(row, 0), index(row, std::max(0, columnCount() - 1)));
    emit posted(row, columns);
}

std::vector<QVariant> TDbRowModel::insertRow(const QVariantMap &values)
{
    QString names, marks;
    QVariantList params;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (!names.isEmpty()) {
            names += QStringLiteral(", ");
            marks += QStringLiteral(", ");
        }
        params << it.value();
        names += quoted(it.key());
        marks += QStringLiteral("$") + QString::number(params.size());
    }
    // A row with nothing preset takes the table's defaults.
    const QString sql = values.isEmpty()
        ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES RETURNING *").arg(m_table)
        : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3) RETURNING *").arg(m_table, names, marks);
    const mt::db::Result r = mt::db::execSql(sql, params);
    // Exactly one returned row is expected; anything else throws before the caller changes the
    // model.
    if (r.rowCount() != 1)
        throw mt::db::DbError("the new row did not come back");
    std::vector<QVariant> row(size_t(m_fields.size()));
    for (int c = 0; c < m_fields.size(); ++c) {
        // Cells are matched by name rather than position, because RETURNING * may list columns the
        // SELECT did not; a field it lacks stays null.
        const int at = r.columnIndex(m_fields[c]);
        row[size_t(c)] = at < 0 ? QVariant() : cellOf(r, 0, at);
    }
    return row;
}

int TDbRowModel::append(const QVariantMap &values)
{
    // The INSERT runs before beginInsertRows, so a failure adds nothing to the view.
    std::vector<QVariant> row = insertRow(values);
    const int at = int(m_rows.size());
    beginInsertRows({}, at, at);
    m_rows.push_back(std::move(row));
    m_pending.push_back(false);
    endInsertRows();
    return at;
}

void TDbRowModel::remove(int row)
{
    if (row < 0 || row >= int(m_rows.size()))
        return;
    // The row leaves the grid only after the DELETE returns; a throw keeps it.
    mt::db::execSql(QStringLiteral("DELETE FROM %1 WHERE %2 = $1").arg(m_table, quoted(m_key)), {key(row)});
    forget(row);
}

void TDbRowModel::forget(int row)
{
    if (row < 0 || row >= int(m_rows.size()))
        return;
    beginRemoveRows({}, row, row);
    m_rows.erase(m_rows.begin() + row);
    m_pending.erase(m_pending.begin() + row);
    endRemoveRows();
}
