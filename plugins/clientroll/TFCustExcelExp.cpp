#include "plugins/clientroll/TFCustExcelExp.h"

#include "Public/core/LogGuard.h"
#include "Public/customers/CustomerExport.h"
#include "Public/gui/Prompts.h"
#include "Public/gui/RowNumberHeader.h"
#include "Public/gui/WindowPlacement.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"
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

void ExportModel::SetRows(std::vector<ExportRow> rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    m_captions = CustomerExportCaptions();
    endResetModel();
}

bool ExportModel::StartsCustomer(int row) const
{
    return row == 0 || m_rows[size_t(row)].custId != m_rows[size_t(row) - 1].custId;
}

int ExportModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int ExportModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 18;
}

QVariant ExportModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_rows.size()) || role != Qt::DisplayRole)
        return {};
    const ExportRow &r = m_rows[size_t(index.row())];
    const int c = index.column();
    if (c >= 1 && c <= 7) {
        const QString *link[] = {&r.linkName, &r.linkEmail, &r.headShip, &r.linkTel, &r.linkMobile, &r.soonAddr, &r.linkMemo};
        return *link[c - 1];
    }
    // The customer's cells stand once over its contact rows.
    if (!StartsCustomer(index.row()))
        return {};
    switch (c) {
    case 0: return r.custName;
    case 8: return r.custNo;
    case 9: return r.grade;
    case 10: return r.typeName;
    case 11: return r.fromName;
    case 12: return r.country;
    case 13: return r.custUrl;
    case 14: return r.telNo;
    case 15: return r.faxNo;
    case 16: return r.address;
    case 17: return r.createDate.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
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
    TRowNumberHeader::Install(m_grid, 40);
    const auto text = [](const char *section, int key, const char *def) {
        return LangText(QLatin1String(section), QString::number(key), QString::fromUtf8(def));
    };
    lay->addWidget(new TBandBar(m_grid, {{text("1003", 104, "基本信息"), 0, 0}, {text("1004", 200, "联系人"), 1, 7}, {text("1003", 105, "辅助信息"), 8, 17}}, this));
    lay->addWidget(m_grid, 1);
    lay->setSpacing(0);
    connect(exportButton, &QPushButton::clicked, this, &TFCustExcelExp::ExportClicked);
}

void TFCustExcelExp::Load()
{
    struct Loaded
    {
        std::vector<ExportRow> rows;
        int customers = 0;
    };
    auto got = QSharedPointer<Loaded>::create();
    const QPointer<TFCustExcelExp> self(this);
    mt::gui::LoadOffMainThread(this, QStringLiteral("正在读取客户信息……"), [got] {
        mt::db::Connection conn;
        got->rows = LoadExportRows(conn);
        for (size_t r = 0; r < got->rows.size(); ++r)
            got->customers += r == 0 || got->rows[r].custId != got->rows[r - 1].custId ? 1 : 0;
    });
    if (!self)
        return;
    m_model->SetRows(std::move(got->rows));
    const int widths[] = {180, 70, 170, 70, 90, 100, 120, 100, 70, 50, 80, 80, 60, 150, 90, 90, 180, 130};
    for (int c = 0; c < m_model->columnCount(); ++c)
        m_grid->setColumnWidth(c, widths[c]);
    m_count->setText(QStringLiteral("共计 %1").arg(got->customers));
}

bool TFCustExcelExp::Export(const QString &path)
{
    const QString file = XlsxFileName(path);
    const QString caption = LangText(QStringLiteral("1003"), QStringLiteral("302"), QStringLiteral("导出"));
    try {
        const std::vector<ExportRow> &rows = m_model->Rows();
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
    LogGuarded("TFCustExcelExp", "BtnExportClick", [this] {
        const QString name = QFileDialog::getSaveFileName(this, LangText(QStringLiteral("1003"), QStringLiteral("302"), QStringLiteral("导出")),
                                                          mt::gui::InDocuments(QStringLiteral("客户信息.xlsx")),
                                                          QStringLiteral("Excel (*.xlsx)"));
        if (!name.isEmpty())
            Export(name);
    });
}
