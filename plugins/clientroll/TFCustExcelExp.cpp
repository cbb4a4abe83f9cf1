/*
 * Loads every customer with its contact rows, shows them in a read-only grid with one row per
 * contact, and writes them to an .xlsx workbook. ExportModel holds the rows and maps the 18 grid
 * columns onto their fields. Load fills the model off the main thread, then sets the column widths
 * and the customer count. The export button asks for a path, and Export writes whatever rows Load
 * last put in the model, behind a progress dialog, reporting either the file or the error.
 */
#include "plugins/clientroll/TFCustExcelExp.h"

#include "Public/core/LogGuard.h"
#include "Public/customers/CustomerExport.h"
#include "Public/gui/Prompts.h"
#include "Public/gui/RowNumberHeader.h"
#include "Public/gui/WindowPlacement.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"
#include "platform/win/WorkerPool.h"
#include "plugins/clientroll/BandBar.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QSharedPointer>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace mt::customers {

void ExportModel::SetRows(ExportRows rows)
{
    // The previous rows are swapped into a shared holder so the posted task can own them and free
    // them after the model has already switched to the new rows.
    auto old = QSharedPointer<ExportRows>::create();
    beginResetModel();
    std::swap(*old, m_rows);
    m_rows = std::move(rows);
    // Captions are reread on every reset, so headerData always matches the current language texts.
    m_captions = CustomerExportCaptions();
    endResetModel();
    // Tens of thousands of rows take a while to free: not in the main thread.
    mt::WorkerPool::instance().post([old = std::move(old)]() mutable { old.reset(); });
}

bool ExportModel::StartsCustomer(int row) const
{
    return m_rows.startsCustomer(row);
}

int ExportModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows.size();
}

int ExportModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 18;
}

QVariant ExportModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_rows.size()) || role != Qt::DisplayRole)
        return {};
    const int row = index.row(), c = index.column();
    using F = ExportRows::Field;
    // Columns 1 to 7 are contact fields and show on every row. Column 3, for example, reads
    // link[2], the HeadShip field.
    if (c >= 1 && c <= 7) {
        static const F link[] = {F::LinkName, F::LinkEmail, F::HeadShip, F::LinkTel, F::LinkMobile, F::SoonAddr, F::LinkMemo};
        return m_rows.text(row, link[c - 1]);
    }
    // The customer's cells stand once over its contact rows.
    if (!StartsCustomer(row))
        return {};
    // Columns 0 and 8 to 17 are reached only on a row that starts a customer, so each customer's
    // own data appears once.
    switch (c) {
    case 0: return m_rows.text(row, F::CustName);
    case 8: return m_rows.text(row, F::CustNo);
    case 9: return m_rows.text(row, F::Grade);
    case 10: return m_rows.text(row, F::TypeName);
    case 11: return m_rows.text(row, F::FromName);
    case 12: return m_rows.text(row, F::Country);
    case 13: return m_rows.text(row, F::CustUrl);
    case 14: return m_rows.text(row, F::TelNo);
    case 15: return m_rows.text(row, F::FaxNo);
    case 16: return m_rows.text(row, F::Address);
    // The creation time is shown to the second, unlike the other columns, which come through as
    // text.
    case 17: return m_rows.createDate(row).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    default: return {};
    }
}

QVariant ExportModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return m_captions.value(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

} // namespace mt::customers

using namespace mt::customers;

TFCustExcelExp::TFCustExcelExp(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TFCustExcelExp"));
    // The title is the language text for the customer information followed by the export word.
    setWindowTitle(LangText(QStringLiteral("1003"), QStringLiteral("100"), QStringLiteral("客户信息")) + QStringLiteral("导出"));
    resize(980, 560);
    auto *lay = new QVBoxLayout(this);
    auto *bar = new QHBoxLayout;
    auto *exportButton = new QPushButton(LangText(QStringLiteral("1003"), QStringLiteral("302"), QStringLiteral("导出")), this);
    exportButton->setObjectName(QStringLiteral("BtnExport"));
    exportButton->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    bar->addWidget(exportButton);
    bar->addStretch(1);
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("GroupCount"));
    bar->addWidget(m_count);
    lay->addLayout(bar);
    m_model = new ExportModel(this);
    m_grid = new QTableView(this);
    m_grid->setObjectName(QStringLiteral("ExportGrid"));
    m_grid->setModel(m_model);
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setWordWrap(false);
    m_grid->verticalHeader()->setDefaultSectionSize(22);
    // Adds a row-number header 40 pixels wide.
    TRowNumberHeader::Install(m_grid, 40);
    const auto text = [](const char *section, int key, const char *def) {
        return LangText(QLatin1String(section), QString::number(key), QString::fromUtf8(def));
    };
    // The band captions span column 0, columns 1 to 7 and columns 8 to 17, the same split that
    // ExportModel::data uses for customer and contact fields.
    lay->addWidget(new TBandBar(m_grid, {{text("1003", 104, "基本信息"), 0, 0}, {text("1004", 200, "联系人"), 1, 7}, {text("1003", 105, "辅助信息"), 8, 17}}, this));
    lay->addWidget(m_grid, 1);
    lay->setSpacing(0);
    connect(exportButton, &QPushButton::clicked, this, &TFCustExcelExp::ExportClicked);
}

void TFCustExcelExp::Load()
{
    auto got = QSharedPointer<ExportRows>::create();
    const QPointer<TFCustExcelExp> self(this);
    // The worker opens its own database connection and fills the shared holder. The model is only
    // touched after the call returns.
    mt::gui::LoadOffMainThread(this, QStringLiteral("正在读取客户信息……"), [got] {
        mt::db::Connection conn;
        *got = LoadExportRows(conn);
    });
    // The dialog may be destroyed while the load runs. The QPointer is then null, and nothing on
    // it is touched.
    if (!self)
        return;
    m_model->SetRows(std::move(*got));
    // There is one width per column. The loop indexes this array by columnCount, so both must stay
    // at 18.
    const int widths[] = {180, 70, 170, 70, 90, 100, 120, 100, 70, 50, 80, 80, 60, 150, 90, 90, 180, 130};
    for (int c = 0; c < m_model->columnCount(); ++c)
        m_grid->setColumnWidth(c, widths[c]);
    // This counts customers, not grid rows, since a customer with several contacts fills several
    // rows.
    m_count->setText(QStringLiteral("共计 %1").arg(m_model->Rows().customers()));
}

bool TFCustExcelExp::Export(const QString &path)
{
    const QString file = XlsxFileName(path);
    const QString caption = LangText(QStringLiteral("1003"), QStringLiteral("302"), QStringLiteral("导出"));
    // Any std::exception from the writer is logged and shown as a warning, and Export returns
    // false. The success message is only reached when nothing was thrown.
    try {
        const ExportRows &rows = m_model->Rows();
        mt::gui::RunWithProgress(this, QStringLiteral("正在导出客户信息……"), [&rows, &file](const mt::gui::JobProgress &progress) {
            WriteCustomerWorkbook(file, rows, progress);
        });
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFCustExcelExp.BtnExportClick --") + QString::fromUtf8(e.what()));
        mt::gui::ShowMessage(this, QMessageBox::Warning, caption, QStringLiteral("导出失败：") + QString::fromUtf8(e.what()));
        return false;
    }
    mt::gui::ShowMessage(this, QMessageBox::Information, caption, QStringLiteral("已导出到 ") + file);
    return true;
}

void TFCustExcelExp::ExportClicked()
{
    // An empty name means the save dialog was cancelled, and then nothing is written.
    LogGuarded("TFCustExcelExp", "BtnExportClick", [this] {
        const QString name = QFileDialog::getSaveFileName(this, LangText(QStringLiteral("1003"), QStringLiteral("302"), QStringLiteral("导出")),
                                                          mt::gui::InDocuments(QStringLiteral("客户信息.xlsx")),
                                                          QStringLiteral("Excel (*.xlsx)"));
        if (!name.isEmpty())
            Export(name);
    });
}
