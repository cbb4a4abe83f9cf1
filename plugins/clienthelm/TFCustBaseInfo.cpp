/*
 * The base-data editor builds one tab per base kind in the order BaseKinds gives, each a grid over
 * its own row model; m_grids and m_rows are indexed by that tab position. Rows are read only once,
 * on the first show or on the first add. Before acting, the toolbar maps the current tab to a
 * kind. Before each toolbar action and on closing, any open cell editor is committed. A delete
 * checks for uses twice: once before asking and again inside DeleteBaseRow.
 */
#include "plugins/clienthelm/TFCustBaseInfo.h"

#include "Public/core/LogGuard.h"
#include "Public/gui/DbRowModel.h"
#include "Public/gui/Prompts.h"
#include "Public/gui/RowNumberHeader.h"
#include "Public/core/uQvunit.h"
#include "plugins/clienthelm/BaseData.h"
#include "platform/db/Db.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

using namespace mt::customers;

namespace {

// The grid whose open cell editor can be written back on request (a toolbar button or
// closing the editor store what is being typed, as leaving the cell does).
class EditGrid : public QTableView
{
public:
    using QTableView::QTableView;
    // Finds the first visible line editor among the viewport's direct children, writes its text to
    // the model and closes it; it does nothing while no cell is being edited.
    void CommitOpenEditor()
    {
        if (state() != QAbstractItemView::EditingState)
            return;
        for (QWidget *w : viewport()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            if (w->isVisible() && qobject_cast<QLineEdit *>(w)) {
                commitData(w);
                closeEditor(w, QAbstractItemDelegate::NoHint);
                return;
            }
    }
};

} // namespace

TFCustBaseInfo::TFCustBaseInfo(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TFCustBaseInfo"));
    setWindowTitle(HelmText("000", QStringLiteral("客户基础数据")));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setModal(true);
    auto *lay = new QVBoxLayout(this);
    auto *bar = new QHBoxLayout;
    const auto button = [this, bar](const char *name, const char *key, const char *def) {
        auto *b = new QPushButton(HelmText(key, QString::fromUtf8(def)), this);
        b->setObjectName(QLatin1String(name));
        // Without auto-default, a focused toolbar button does not become the dialog's default
        // button, which Enter would press.
        b->setAutoDefault(false);
        bar->addWidget(b);
        return b;
    };
    QPushButton *add = button("BtnAdd", "01", "添加");
    QPushButton *del = button("BtnDelete", "02", "删除");
    QPushButton *refresh = button("BtnRefresh", "03", "刷新");
    bar->addStretch(1);
    lay->addLayout(bar);

    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("PageControl"));
    for (const BaseKind &k : BaseKinds()) {
        // Each model edits its kind's table by key column; only the listed columns are shown,
        // captioned from section "1002", and every listed column is editable.
        auto *rows = new TDbRowModel(QLatin1String(k.table), QLatin1String(k.keyColumn), this);
        QList<TDbRowModel::Shown> shown;
        QStringList editable;
        for (const BaseColumn &c : k.columns) {
            shown.append({QLatin1String(c.column), HelmText(c.key, QString::fromUtf8(c.def))});
            editable << QLatin1String(c.column);
        }
        rows->setShown(shown);
        rows->setEditable(editable);
        // A failed store is only logged; no message is shown in the dialog.
        connect(rows, &TDbRowModel::postFailed, this, [](int, const QString &message) {
            wLog(QStringLiteral("TFCustBaseInfo.cxGridDBTableViewPost --") + message);
        });
        auto *grid = new EditGrid(m_tabs);
        grid->setObjectName(QStringLiteral("Grid%1").arg(k.page));
        grid->setModel(rows);
        grid->setSelectionBehavior(QAbstractItemView::SelectRows);
        grid->setSelectionMode(QAbstractItemView::SingleSelection);
        grid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                              | QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
        grid->setSortingEnabled(false);
        grid->horizontalHeader()->setStretchLastSection(true);
        // The first column is 180 wide; a kind with more than two columns gets a 70-wide second
        // column; the last column always stretches.
        grid->setColumnWidth(0, 180);
        if (k.columns.size() > 2)
            grid->setColumnWidth(1, 70);
        TRowNumberHeader::Install(grid, 32);
        m_tabs->addTab(grid, HelmText(k.tabKey, QString::fromUtf8(k.tabDef)));
        m_grids.push_back(grid);
        m_rows.push_back(rows);
    }
    lay->addWidget(m_tabs, 1);

    connect(add, &QPushButton::clicked, this, [this] { AddRow(); });
    connect(del, &QPushButton::clicked, this, [this] { DeleteRow(); });
    connect(refresh, &QPushButton::clicked, this, [this] { RefreshRows(); });
    resize(560, 420);
}

template <class Fn>
void TFCustBaseInfo::Guarded(const char *where, Fn &&fn)
{
    LogGuarded("TFCustBaseInfo", where, std::forward<Fn>(fn));
}

void TFCustBaseInfo::SetPageindex(int PageIndex)
{
    // A position outside the tabs leaves the current tab unchanged.
    if (PageIndex >= 0 && PageIndex < m_tabs->count())
        m_tabs->setCurrentIndex(PageIndex);
}

int TFCustBaseInfo::PageIndex() const
{
    return m_tabs->currentIndex();
}

QTableView *TFCustBaseInfo::Grid(int page) const
{
    // Returns nullptr for a position outside the tabs.
    return page >= 0 && page < int(m_grids.size()) ? m_grids[size_t(page)] : nullptr;
}

TDbRowModel *TFCustBaseInfo::Rows(int page) const
{
    return page >= 0 && page < int(m_rows.size()) ? m_rows[size_t(page)] : nullptr;
}

int TFCustBaseInfo::ActiveKind() const
{
    // Tab position is turned into kind number through BaseKindOfPage.
    return BaseKindOfPage(m_tabs->currentIndex()).kind;
}

void TFCustBaseInfo::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Rows are read on the first show only; later shows keep what the grids already hold.
    if (!m_opened) {
        m_opened = true;
        OpenAll();
    }
}

void TFCustBaseInfo::OpenAll()
{
    for (const BaseKind &k : BaseKinds())
        Guarded("FormShow", [&] { Open(k.page); });
}

void TFCustBaseInfo::Open(int page)
{
    const BaseKind &k = BaseKindOfPage(page);
    // Fills the model from the kind's select statement and its parameters.
    m_rows[size_t(page)]->open(BaseSelectSql(k), BaseSelectParams(k));
}

void TFCustBaseInfo::CommitEdit(int page)
{
    // Every grid is created as EditGrid in the constructor, so this downcast holds for each valid
    // position.
    static_cast<EditGrid *>(m_grids[size_t(page)])->CommitOpenEditor();
}

void TFCustBaseInfo::AddRow()
{
    Guarded("BtnAddClick", [&] {
        // Adding before the first show reads every tab first, so the new row lands in a loaded
        // model.
        if (!m_opened) {
            m_opened = true;
            OpenAll();
        }
        // The toolbar goes by the kind, not by the tab's position.
        const BaseKind &k = BaseKindOfKind(ActiveKind());
        CommitEdit(k.page);
        TDbRowModel *rows = m_rows[size_t(k.page)];
        // The new row is pending, not yet stored, preset by BaseNewRow; its first cell is focused
        // and opened for typing.
        const int row = rows->appendPending(BaseNewRow(k));
        QTableView *grid = m_grids[size_t(k.page)];
        grid->setCurrentIndex(rows->index(row, 0));
        grid->setFocus();
        grid->edit(rows->index(row, 0));
    });
}

void TFCustBaseInfo::DeleteRow()
{
    Guarded("BtnDeleteClick", [&] {
        const BaseKind &k = BaseKindOfKind(ActiveKind());
        CommitEdit(k.page);
        TDbRowModel *rows = m_rows[size_t(k.page)];
        const int row = m_grids[size_t(k.page)]->currentIndex().row();
        if (row < 0 || row >= rows->rowCount())
            return;
        // A row that was never stored is simply dropped, with no use check and no question.
        if (rows->isPending(row)) {
            rows->forget(row);
            return;
        }
        const qint64 id = rows->key(row);
        const QString name = rows->text(row, QLatin1String(k.nameColumn));
        const QString caption = HelmText("700", QStringLiteral("提示"));
        mt::db::Connection conn;
        // The first check refuses before asking; m_lastMessage keeps the refusal text.
        if (BaseRowInUse(conn, k, id)) {
            m_lastMessage = BaseRefusal(k, name);
            mt::gui::ShowMessage(this, QMessageBox::Warning, caption, m_lastMessage);
            return;
        }
        // The connection is released before the question waits on the user, then passed again to
        // DeleteBaseRow.
        conn.release();
        const QString question = HelmText("703", QStringLiteral("你真的要删除")) + QStringLiteral("【") + name + QStringLiteral("】？");
        if (!mt::gui::AskOkCancel(this, caption, question, QMessageBox::Warning))
            return;
        // Checked again with the delete: a use may have appeared while the question was open.
        if (!DeleteBaseRow(conn, k, id)) {
            m_lastMessage = BaseRefusal(k, name);
            mt::gui::ShowMessage(this, QMessageBox::Warning, caption, m_lastMessage);
            return;
        }
        m_lastMessage.clear();
        // The row is found again by key; a key no longer in the model removes nothing.
        const int at = rows->rowOfKey(id);
        if (at >= 0)
            rows->forget(at);
    });
}

void TFCustBaseInfo::RefreshRows()
{
    Guarded("BtnRefreshClick", [&] {
        const BaseKind &k = BaseKindOfKind(ActiveKind());
        CommitEdit(k.page);
        QTableView *grid = m_grids[size_t(k.page)];
        TDbRowModel *rows = m_rows[size_t(k.page)];
        // The focused row's key is kept across the reload so focus returns to the same record; if
        // the key is not found afterwards, focus stays where Open left it.
        const qint64 keep = rows->key(grid->currentIndex().row());
        Open(k.page);
        const int at = rows->rowOfKey(keep);
        if (at >= 0)
            grid->setCurrentIndex(rows->index(at, 0));
    });
}

void TFCustBaseInfo::done(int r)
{
    // What is being typed is stored, as leaving the cell would.
    for (size_t page = 0; page < m_grids.size(); ++page)
        Guarded("FormClose", [&] { CommitEdit(int(page)); });
    QDialog::done(r);
}
