/*
 * Edits the comma-separated address list in EMailAdds as a one-column table. On the first show,
 * EMailAdds is parsed into one row per address. Add and Delete change rows, and OK writes the
 * first address of each row back to EMailAdds, joined by commas, then accepts. Cancel leaves
 * EMailAdds untouched. Exceptions thrown while loading or saving go to the log, and a failed save
 * keeps the dialog open because accept is not reached.
 */
#include "Public/gui/TFELetterRoll.h"

#include "Public/mime/AddressList.h"
#include "Public/gui/TFBasefrom.h"
#include "Public/core/uQvunit.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

TFELetterRoll::TFELetterRoll(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TFELetterRoll"));
    setWindowTitle(Text(600, "邮箱地址列表"));
    setFont(TFBasefrom::FormFont());
    auto *lay = new QVBoxLayout(this);

    auto *tools = new QHBoxLayout;
    auto *add = new QPushButton(Text(601, "添加"), this);
    add->setObjectName(QStringLiteral("BtnAdd"));
    auto *del = new QPushButton(Text(602, "删除"), this);
    del->setObjectName(QStringLiteral("BtnDel"));
    tools->addWidget(add);
    tools->addWidget(del);
    tools->addStretch(1);
    lay->addLayout(tools);

    // Starts with no rows; rows come only from GetShowELetterRoll and AddRow.
    m_table = new QTableWidget(0, 1, this);
    m_table->setObjectName(QStringLiteral("AddressTable"));
    m_table->setHorizontalHeaderLabels({Text(603, "Email地址")});
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->verticalHeader()->setVisible(false);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // AnyKeyPressed lets the user start editing a row by typing, without a double-click.
    m_table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    lay->addWidget(m_table, 1);

    auto *buttons = new QDialogButtonBox(this);
    QPushButton *ok = buttons->addButton(Text(604, "确定"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("BtnOk"));
    buttons->addButton(Text(605, "取消"), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("BtnCancel"));
    lay->addWidget(buttons);

    connect(add, &QPushButton::clicked, this, &TFELetterRoll::AddRow);
    connect(del, &QPushButton::clicked, this, &TFELetterRoll::DeleteRows);
    connect(buttons, &QDialogButtonBox::accepted, this, &TFELetterRoll::SetELetterRoll);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    resize(420, 320);
}

QString TFELetterRoll::Text(int key, const char *def)
{
    // Each caption passes "1004", its number as text and the UTF-8 default to LangText.
    return LangText(QStringLiteral("1004"), QString::number(key), QString::fromUtf8(def));
}

void TFELetterRoll::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Filled on the first show only, so hiding and showing the dialog again keeps the user's
    // unsaved edits in the table.
    if (!m_filled) {
        m_filled = true;
        GetShowELetterRoll();
        m_table->setFocus();
    }
}

void TFELetterRoll::GetShowELetterRoll()
{
    try {
        // Cleared first, so the table holds only what EMailAdds parses to.
        m_table->setRowCount(0);
        if (TrimText(EMailAdds).isEmpty())
            return;
        // Display names are dropped: each address's email part, trimmed, becomes one row, and
        // empty ones are skipped.
        for (const MailAddress &a : ParseAddressList(EMailAdds)) {
            const QString bare = TrimText(a.email);
            if (bare.isEmpty())
                continue;
            const int r = m_table->rowCount();
            m_table->insertRow(r);
            m_table->setItem(r, 0, new QTableWidgetItem(bare));
        }
        // Makes the first address current, so the focus set after filling lands on a row.
        if (m_table->rowCount() > 0)
            m_table->setCurrentCell(0, 0);
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFELetterRoll.GetShowELetterRoll --") + QString::fromUtf8(e.what()));
    }
}

void TFELetterRoll::AddRow()
{
    const int r = m_table->rowCount();
    m_table->insertRow(r);
    // An item is set in the new row so editItem has a cell to open the editor on.
    m_table->setItem(r, 0, new QTableWidgetItem());
    m_table->setCurrentCell(r, 0);
    m_table->editItem(m_table->item(r, 0));
}

void TFELetterRoll::DeleteRows()
{
    QList<int> rows;
    // selectedRows(0) yields each selected row once, however many columns the selection spans.
    for (const QModelIndex &i : m_table->selectionModel()->selectedRows(0))
        rows << i.row();
    if (rows.isEmpty())
        return;
    const QTableWidgetItem *focused = m_table->currentItem();
    // The prompt names the focused address, or else the first selected row's address, even when
    // several rows are selected.
    const QString address = focused ? focused->text() : m_table->item(rows.first(), 0)->text();
    QMessageBox ask(QMessageBox::Question, QStringLiteral("确认"), QStringLiteral("是否删除[") + address + QStringLiteral("]？"),
                    QMessageBox::Yes | QMessageBox::No, this);
    ask.setDefaultButton(QMessageBox::No);
    if (ask.exec() != QMessageBox::Yes)
        return;
    // Rows are removed from the highest down, so one removal does not shift the rows still to go:
    // with rows 1 and 3, removing 3 first leaves row 1 where it was.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    for (int r : rows)
        m_table->removeRow(r);
}

void TFELetterRoll::SetELetterRoll()
{
    try {
        QStringList out;
        for (int r = 0; r < m_table->rowCount(); ++r) {
            const QTableWidgetItem *item = m_table->item(r, 0);
            // A row with no item, or whose text yields no address through FirstEmail, is left out;
            // only the first address in a cell is kept.
            const QString first = item ? TrimText(FirstEmail(item->text())) : QString();
            if (!first.isEmpty())
                out << first;
        }
        // Every row removed means no addresses, not the old ones.
        EMailAdds = out.join(QLatin1Char(','));
        accept();
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFELetterRoll.SetELetterRoll --") + QString::fromUtf8(e.what()));
    }
}
