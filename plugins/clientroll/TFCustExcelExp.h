#pragma once
// The customer export window ("客户信息导出"): every customer with its contacts, the
// customer's cells shown once over its contact rows, and "导出" to an .xlsx file.
#include "Public/customers/CustomerList.h"

#include <QAbstractTableModel>
#include <QDialog>

class QLabel;
class QTableView;

namespace mt::customers {

class ExportModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;
    void SetRows(ExportRows rows);
    const ExportRows &Rows() const { return m_rows; }
    // True when the row starts a customer (its customer cells are shown).
    bool StartsCustomer(int row) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    ExportRows m_rows;
    QStringList m_captions;
};

} // namespace mt::customers

class TFCustExcelExp : public QDialog
{
    Q_OBJECT
public:
    explicit TFCustExcelExp(QWidget *parent = nullptr);

    // Reads every customer with its contacts; throws on failure.
    void Load();
    // Writes the file (.xlsx added) off the main thread and says how it went; true when written.
    bool Export(const QString &path);
    // "导出": asks for the file, then Export.
    void ExportClicked();

    mt::customers::ExportModel *Model() const { return m_model; }
    QTableView *Grid() const { return m_grid; }

private:
    mt::customers::ExportModel *m_model = nullptr;
    QTableView *m_grid = nullptr;
    QLabel *m_count = nullptr;
};
