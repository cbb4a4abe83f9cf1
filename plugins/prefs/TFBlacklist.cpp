/*
 * Dialog over the blacklist table: a TDbRowModel keyed by lkey feeds a single-selection grid of
 * the name and address columns. Add and Edit open a TFBlacklistInfo and pass its Name and Address
 * to the model's append or post. Delete asks by name and then removes the row. Each handler runs
 * inside LogGuarded under this class tag and a handler name, and done closes the model on the way
 * out.
 */
#include "plugins/prefs/TFBlacklist.h"

#include "Public/core/LogGuard.h"
#include "Public/gui/DbRowModel.h"
#include "Public/gui/RowNumberHeader.h"
#include "plugins/prefs/PrefsUi.h"
#include "plugins/prefs/TFBlacklistInfo.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

using mt::prefs::Text;

namespace {
constexpr const char *kCls = "TFBlacklist";
}

TFBlacklist::TFBlacklist(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TFBlacklist"));
    setWindowTitle(Text(100, QStringLiteral("邮件黑名单")));
    auto *lay = new QVBoxLayout(this);
    auto *note = new QLabel(Text(101, QStringLiteral("由以下联系人发来的邮件将被直接删除")), this);
    note->setObjectName(QStringLiteral("LabNote"));
    lay->addWidget(note);
    auto *buttons = new QHBoxLayout;
    QPushButton *add = mt::prefs::AddButton(this, buttons, 104, "添加", "BtnAdd");
    QPushButton *del = mt::prefs::AddButton(this, buttons, 105, "删除", "BtnDelete");
    QPushButton *edit = mt::prefs::AddButton(this, buttons, 106, "编辑", "BtnEdit");
    buttons->addStretch(1);
    lay->addLayout(buttons);

    m_rows = new TDbRowModel(QStringLiteral("blacklist"), QStringLiteral("lkey"), this);
    m_rows->setShown({{QStringLiteral("lname"), Text(102, QStringLiteral("名称"))},
                      {QStringLiteral("lblackname"), Text(103, QStringLiteral("邮箱地址"))}});
    m_grid = new QTableView(this);
    m_grid->setObjectName(QStringLiteral("BlackGrid"));
    m_grid->setModel(m_rows);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->horizontalHeader()->setStretchLastSection(true);
    m_grid->setColumnWidth(0, 180);
    TRowNumberHeader::Install(m_grid, 32);
    lay->addWidget(m_grid, 1);

    mt::prefs::AddCloseRow(this, lay);

    connect(add, &QPushButton::clicked, this, [this] { AddClick(); });
    connect(del, &QPushButton::clicked, this, [this] { DeleteClick(); });
    connect(edit, &QPushButton::clicked, this, [this] { EditClick(); });
    // Double-clicking a row behaves as the Edit button.
    connect(m_grid, &QTableView::doubleClicked, this, [this] { EditClick(); });
    resize(620, 460);

    // Reload(0) selects the row keyed 0 when rowOfKey finds one, otherwise the last row.
    LogGuarded(kCls, "FormCreate", [this] { Reload(0); });
}

// Reopens the model and restores a current row: the one holding currentKey, else the last. With an
// empty table at is -1 and nothing is selected; e.g. five rows and no match selects row 4.
void TFBlacklist::Reload(qint64 currentKey)
{
    m_rows->open(QStringLiteral("select * from blacklist order by lkey"));
    const int row = m_rows->rowOfKey(currentKey);
    const int at = row >= 0 ? row : m_rows->rowCount() - 1;
    if (at >= 0)
        m_grid->setCurrentIndex(m_rows->index(at, 0));
}

int TFBlacklist::CurrentRow() const
{
    // -1 when there is no current row, which makes Delete and Edit return early.
    return m_grid->currentIndex().isValid() ? m_grid->currentIndex().row() : -1;
}

void TFBlacklist::AddClick()
{
    LogGuarded(kCls, "Button1Click", [this] {
        TFBlacklistInfo info(this);
        if (info.exec() != QDialog::Accepted)
            return;
        // Entries added here get ltype 0, and the row index returned by append becomes the current
        // row.
        const int row = m_rows->append({{QStringLiteral("ltype"), 0},
                                        {QStringLiteral("lname"), info.Name()},
                                        {QStringLiteral("lblackname"), info.Address()}});
        m_grid->setCurrentIndex(m_rows->index(row, 0));
    });
}

void TFBlacklist::DeleteClick()
{
    LogGuarded(kCls, "Button2Click", [this] {
        const int row = CurrentRow();
        if (row < 0)
            return;
        const QString question = Text(107, QStringLiteral("是否删除")) + QStringLiteral("【")
            + m_rows->text(row, QStringLiteral("lname")) + QStringLiteral("】？");
        if (!mt::prefs::AskOkCancel(this, Text(108, QStringLiteral("警告")), question))
            return;
        m_rows->remove(row);
    });
}

void TFBlacklist::EditClick()
{
    LogGuarded(kCls, "Button3Click", [this] {
        const int row = CurrentRow();
        if (row < 0)
            return;
        TFBlacklistInfo info(this);
        // The dialog starts from the row's stored values; on cancel the row is left untouched.
        info.SetEntry(m_rows->text(row, QStringLiteral("lname")), m_rows->text(row, QStringLiteral("lblackname")));
        if (info.exec() != QDialog::Accepted)
            return;
        m_rows->post(row, {{QStringLiteral("lname"), info.Name()}, {QStringLiteral("lblackname"), info.Address()}});
    });
}

// OK, Cancel and reject all end here through QDialog, so the model is closed on each way out.
void TFBlacklist::done(int r)
{
    // Every change is already written; nothing is pending here.
    m_rows->close();
    QDialog::done(r);
}
