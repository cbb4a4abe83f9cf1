/*
 * Holds a merge run's proposals in a table model with one check flag per row, and shows them in
 * the result dialog. The model keeps m_rows and m_checked in step by index. The select button
 * flips every flag through setAllChecked, and "归并" turns the checked rows into ContactFiling
 * records that applyRequested carries. While setBusy(true) holds, the buttons and view are
 * disabled and neither apply nor reject acts, so a filing under way is neither sent twice nor left
 * half done.
 */
#include "plugins/sorter/TFMailClassify.h"

#include "Public/gui/TFBasefrom.h"
#include "Public/core/uQvunit.h"
#include "platform/win/WorkerPool.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>

namespace {
// Every text of the window is looked up by LangText under section "3002" with its number, the
// UTF-8 text being passed as the default.
QString T(int key, const char *def)
{
    return LangText(QStringLiteral("3002"), QString::number(key), QString::fromUtf8(def));
}
} // namespace

namespace sorter {

// Every row starts checked; m_rows is declared first, so it is filled before m_checked is sized
// from it.
ProposalModel::ProposalModel(QList<Proposal> rows, QObject *parent)
    : QAbstractTableModel(parent), m_rows(std::move(rows)), m_checked(size_t(m_rows.size()), true)
{
}

// The lambda takes the list by move, so the model's own list is empty when its members go; at 1000
// rows or fewer it is freed here.
ProposalModel::~ProposalModel()
{
    // Tens of thousands of proposals take longer than a frame to free: a worker does it.
    if (m_rows.size() > 1000)
        mt::WorkerPool::instance().post([rows = std::move(m_rows)]() mutable { rows = {}; });
}

int ProposalModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

int ProposalModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant ProposalModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Proposal &p = m_rows[index.row()];
    // The check column answers only the check role, so it shows a box and no text; the other
    // columns give no check state.
    if (role == Qt::CheckStateRole && index.column() == ColCheck)
        return m_checked[size_t(index.row())] ? Qt::Checked : Qt::Unchecked;
    // Tool tips repeat the display text, so a cut-off subject or address can still be read in
    // full.
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    switch (index.column()) {
    case ColSubject: return p.subject;
    case ColDate: return DateTimeToText(p.sendDate);
    case ColFrom: return p.fromMail;
    case ColTo: return p.toMail;
    case ColContact: return p.contact.linkName;
    case ColCustomer: return p.contact.shortName;
    default: return {};
    }
}

bool ProposalModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || index.column() != ColCheck || role != Qt::CheckStateRole)
        return false;
    // Any value other than Qt::Checked, Qt::PartiallyChecked included, clears the flag.
    m_checked[size_t(index.row())] = value.toInt() == Qt::Checked;
    // Only the check role is named, so the view repaints just the box.
    emit dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

QVariant ProposalModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case ColCheck: return T(101, "归并");
    case ColSubject: return T(102, "主题");
    case ColDate: return T(103, "发送时间");
    case ColFrom: return T(104, "发送人");
    case ColTo: return T(105, "接收人");
    case ColContact: return T(106, "联系人");
    case ColCustomer: return T(107, "客户");
    default: return {};
    }
}

Qt::ItemFlags ProposalModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (index.column() == ColCheck)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

void ProposalModel::setAllChecked(bool checked)
{
    // With no rows the range would run from row 0 to row -1, so an empty model emits nothing.
    if (m_rows.isEmpty())
        return;
    std::fill(m_checked.begin(), m_checked.end(), checked);
    emit dataChanged(index(0, ColCheck), index(int(m_rows.size()) - 1, ColCheck), {Qt::CheckStateRole});
}

QList<mt::tree::ContactFiling> ProposalModel::checkedFilings() const
{
    QList<mt::tree::ContactFiling> out;
    // Reserved for the exact count of checked rows, so the list allocates once.
    out.reserve(std::count(m_checked.begin(), m_checked.end(), true));
    for (qsizetype i = 0; i < m_rows.size(); ++i)
        if (m_checked[size_t(i)]) {
            const Proposal &p = m_rows[i];
            // Only the three ids are copied, never the subject or address texts.
            out.append({p.mailId, p.contact.custId, p.contact.linkId});
        }
    return out;
}

} // namespace sorter

TFMailClassify::TFMailClassify(QList<sorter::Proposal> proposals, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FMailClassify"));
    setFont(TFBasefrom::FormFont());
    setWindowTitle(T(100, "邮件归并"));
    resize(796, 392);
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(8, 8, 8, 8);
    m_model = new sorter::ProposalModel(std::move(proposals), this);
    TreeListGuiBing = new QTreeView(this);
    TreeListGuiBing->setObjectName(QStringLiteral("TreeListGuiBing"));
    TreeListGuiBing->setModel(m_model);
    TreeListGuiBing->setRootIsDecorated(false);
    TreeListGuiBing->setUniformRowHeights(true);
    TreeListGuiBing->setAlternatingRowColors(true);
    TreeListGuiBing->setSelectionBehavior(QAbstractItemView::SelectRows);
    TreeListGuiBing->setEditTriggers(QAbstractItemView::NoEditTriggers);
    QHeaderView *h = TreeListGuiBing->header();
    h->setStretchLastSection(false);
    // One width per column in enum order, seven entries for ColumnCount; the subject column then
    // stretches over whatever is left.
    const int widths[] = {52, 200, 140, 150, 150, 80, 100};
    for (int c = 0; c < sorter::ProposalModel::ColumnCount; ++c)
        h->resizeSection(c, widths[c]);
    h->setSectionResizeMode(sorter::ProposalModel::ColSubject, QHeaderView::Stretch);
    v->addWidget(TreeListGuiBing, 1);

    auto *buttons = new QHBoxLayout;
    // The button starts as "全不选" because all rows start checked and SAll starts true.
    btnSelectGb = new QPushButton(T(109, "全不选"), this);
    btnSelectGb->setObjectName(QStringLiteral("btnSelectGb"));
    BtnOK = new QPushButton(T(110, "归并"), this);
    BtnOK->setObjectName(QStringLiteral("BtnOK"));
    BtnOK->setDefault(true);
    btnCancel = new QPushButton(T(111, "取消"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    for (QPushButton *b : {btnSelectGb, BtnOK, btnCancel})
        b->setMinimumWidth(88);
    buttons->addWidget(btnSelectGb);
    buttons->addStretch();
    buttons->addWidget(BtnOK);
    buttons->addWidget(btnCancel);
    v->addLayout(buttons);

    connect(btnSelectGb, &QPushButton::clicked, this, [this] { btnSelectGbClick(); });
    connect(BtnOK, &QPushButton::clicked, this, [this] {
        // A click that arrives while busy emits nothing.
        if (!m_busy)
            emit applyRequested(m_model->checkedFilings());
    });
    // Cancel goes through the overridden reject, so it is blocked while busy.
    connect(btnCancel, &QPushButton::clicked, this, &TFMailClassify::reject);
}

void TFMailClassify::btnSelectGbClick()
{
    // For example, the first click unchecks all rows, sets SAll to false and shows "全选"; the next
    // click checks them all again. SAll follows only this button: unchecking a single row by hand
    // leaves the label as it was.
    m_model->setAllChecked(!SAll);
    SAll = !SAll;
    btnSelectGb->setText(SAll ? T(109, "全不选") : T(108, "全选"));
}

void TFMailClassify::setBusy(bool busy)
{
    m_busy = busy;
    for (QPushButton *b : {btnSelectGb, BtnOK, btnCancel})
        b->setEnabled(!busy);
    TreeListGuiBing->setEnabled(!busy);
    setCursor(busy ? Qt::BusyCursor : Qt::ArrowCursor);
}

// Escape and the close box also end up in reject, so none of them closes the window during a
// filing.
void TFMailClassify::reject()
{
    // A filing under way ends first; its outcome closes or keeps the window.
    if (!m_busy)
        QDialog::reject();
}
