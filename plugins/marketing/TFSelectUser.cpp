/*
 * Lists the usable accounts in a one-column grid, and each row keeps its account id under
 * Qt::UserRole. Load fills the grid during construction. The OK button or a double click passes a
 * row to Choose, which stores that account as the web account, sets Userid and accepts.
 */
#include "plugins/marketing/TFSelectUser.h"

#include "Public/core/LogGuard.h"
#include "platform/db/Db.h"
#include "plugins/marketing/MarketingLogin.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

using namespace mt::marketing;

TFSelectUser::TFSelectUser(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TFSelectUser"));
    setWindowTitle(QStringLiteral("登录用户选择"));
    resize(420, 320);
    auto *lay = new QVBoxLayout(this);
    auto *hint = new QLabel(QStringLiteral("请选择一个Email作为(搜索AI推荐买家)用户"), this);
    hint->setStyleSheet(QStringLiteral("color: blue"));
    lay->addWidget(hint);
    m_grid = new QTableWidget(0, 1, this);
    m_grid->setObjectName(QStringLiteral("UserGrid"));
    m_grid->setHorizontalHeaderLabels({QStringLiteral("用户账户")});
    m_grid->horizontalHeader()->setStretchLastSection(true);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lay->addWidget(m_grid, 1);
    auto *ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setObjectName(QStringLiteral("BtnOk"));
    ok->setDefault(true);
    lay->addWidget(ok, 0, Qt::AlignRight);
    // When no row is current, currentRow is -1, so Choose finds no item and the dialog stays open.
    connect(ok, &QPushButton::clicked, this, [this] { Choose(m_grid->currentRow()); });
    connect(m_grid, &QTableWidget::cellDoubleClicked, this, [this](int row) { Choose(row); });
    LogGuarded("TFSelectUser", "FormShow", [this] { Load(); });
}

void TFSelectUser::Load()
{
    mt::db::Connection conn;
    const std::vector<WebAccount> accounts = UsableAccounts(conn);
    m_grid->setRowCount(int(accounts.size()));
    for (size_t i = 0; i < accounts.size(); ++i) {
        auto *item = new QTableWidgetItem(accounts[i].address);
        item->setData(Qt::UserRole, accounts[i].userId);
        if (accounts[i].isWeb) {
            item->setBackground(QColor(250, 169, 193));
            // If several accounts are flagged, the last one ends up current.
            m_grid->setCurrentCell(int(i), 0);
        }
        m_grid->setItem(int(i), 0, item);
    }
    // When no account is flagged, the first one is preselected.
    if (m_grid->currentRow() < 0 && m_grid->rowCount() > 0)
        m_grid->setCurrentCell(0, 0);
}

void TFSelectUser::Choose(int row)
{
    LogGuarded("TFSelectUser", "BtnOkClick", [&] {
        QTableWidgetItem *item = m_grid->item(row, 0);
        if (!item)
            return;
        // The id comes from the row's stored data, not from its text.
        const qint64 id = item->data(Qt::UserRole).toLongLong();
        mt::db::Connection conn;
        SetWebAccount(conn, id);
        // Userid is set only after SetWebAccount returns, and accept then closes the dialog with
        // OK.
        Userid = id;
        accept();
    });
}
