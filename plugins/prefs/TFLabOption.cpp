/*
 * Edits the emaillabel rows with Status 0 in a three-column QStandardItemModel of name, sort
 * number and colour. Load keeps each row's loaded values in m_stored keyed by LID and puts the LID
 * on the row's name item. Edits stay in the model, deleted stored rows collect in m_deleted, and
 * new rows carry LID 0. Nothing reaches the database until Apply, called from done, sends one
 * transaction and records the new ids and saved values. m_changed notes any edit so done can
 * reload box labels, and m_loading keeps model updates made by the code from setting it.
 */
#include "plugins/prefs/TFLabOption.h"

#include "Public/core/LogGuard.h"
#include "Public/gui/WinColor.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"
#include "plugins/prefs/PrefsCalls.h"
#include "plugins/prefs/PrefsUi.h"

#include <QLineEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QStyledItemDelegate>
#include <QApplication>
#include <QColorDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

using mt::prefs::Text;

namespace {

constexpr const char *kCls = "TFLabOption";
// On the name item: the row's LID, 0 for a row not yet written.
constexpr int RoleLid = Qt::UserRole + 1;
constexpr int RoleColor = Qt::UserRole + 2;   // the stored Windows colour value

// The colour fills the cell and, so that a selected row still shows it, its swatch.
void ShowColor(QStandardItem *item, const QColor &color)
{
    item->setData(color, Qt::BackgroundRole);
    item->setData(color, Qt::DecorationRole);
    // Text is white on colours with HSL lightness below 128 and black otherwise: pure blue,
    // lightness 127, gets white text. The cell text is the #rrggbb name.
    item->setData(QColor(color.lightness() < 128 ? Qt::white : Qt::black), Qt::ForegroundRole);
    item->setText(color.name());
}

// A missing item, blank or non-numeric text all give 0; " 12 " gives 12.
qint64 sortOf(const QStandardItem *item)
{
    bool ok = false;
    const qint64 v = item ? item->text().trimmed().toLongLong(&ok) : 0;
    return ok ? v : 0;
}

// The sort number takes digits only (it is an integer column: anything else would be
// stored as 0); nine of them always fit.
class SortDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QWidget *w = QStyledItemDelegate::createEditor(parent, option, index);
        // The validator is attached only when the default editor is a QLineEdit; it also accepts
        // empty text, which Apply stores as NULL.
        if (auto *edit = qobject_cast<QLineEdit *>(w)) {
            edit->setObjectName(QStringLiteral("EdtSort"));
            edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,9}")), edit));
        }
        return w;
    }
};

} // namespace

TFLabOption::TFLabOption(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TFLabOption"));
    setWindowTitle(Text(300, QStringLiteral("标签管理")));
    auto *lay = new QVBoxLayout(this);
    auto *bar = new QHBoxLayout;
    QPushButton *add = mt::prefs::AddButton(this, bar, 301, "新建", "BtnNew");
    QPushButton *del = mt::prefs::AddButton(this, bar, 302, "删除", "BtnDelete");
    QPushButton *cancel = mt::prefs::AddButton(this, bar, 303, "取消", "BtnCancel");
    bar->addStretch(1);
    lay->addLayout(bar);

    m_model = new QStandardItemModel(0, 3, this);
    m_model->setHorizontalHeaderLabels({Text(304, QStringLiteral("标签名称")), Text(305, QStringLiteral("排序ID")),
                                        Text(306, QStringLiteral("标签颜色"))});
    m_grid = new QTableView(this);
    m_grid->setObjectName(QStringLiteral("LabGrid"));
    m_grid->setModel(m_model);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    // Typing on a cell starts editing. Colour cells are not editable, so for them double-click and
    // activation open the colour chooser instead.
    m_grid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                            | QAbstractItemView::AnyKeyPressed);
    m_grid->horizontalHeader()->setSectionResizeMode(ColName, QHeaderView::Stretch);
    m_grid->setColumnWidth(ColSort, 90);
    m_grid->setColumnWidth(ColColor, 110);
    m_grid->verticalHeader()->hide();
    m_grid->setItemDelegateForColumn(ColSort, new SortDelegate(m_grid));
    lay->addWidget(m_grid, 1);

    mt::prefs::AddCloseRow(this, lay);

    connect(add, &QPushButton::clicked, this, [this] { NewClick(); });
    connect(del, &QPushButton::clicked, this, [this] { DeleteClick(); });
    connect(cancel, &QPushButton::clicked, this, [this] { CancelClick(); });
    // itemChanged fires for any data change, ShowColor's included, so m_loading keeps Load and
    // Apply's refresh from marking the dialog changed.
    connect(m_model, &QStandardItemModel::itemChanged, this, [this] {
        if (!m_loading)
            m_changed = true;
    });
    connect(m_grid, &QTableView::doubleClicked, this, [this](const QModelIndex &i) {
        if (i.column() == ColColor)
            ChooseColor(i.row());
    });
    connect(m_grid, &QTableView::activated, this, [this](const QModelIndex &i) {
        if (i.column() == ColColor)
            ChooseColor(i.row());
    });
    resize(520, 400);
    LogGuarded(kCls, "FormShow", [this] { Load(); });
}

void TFLabOption::Load()
{
    // The model, m_stored and m_deleted are rebuilt together, so every unsaved edit and pending
    // delete is dropped.
    const mt::db::Result r =
        mt::db::execSql(QStringLiteral("SELECT * FROM emaillabel WHERE \"Status\" = 0 ORDER BY \"LID\""));
    m_loading = true;
    m_model->removeRows(0, m_model->rowCount());
    m_stored.clear();
    m_deleted.clear();
    for (int i = 0; i < r.rowCount(); ++i) {
        const qint64 lid = r.toInt(i, QStringLiteral("LID"));
        Stored s{r.text(i, QStringLiteral("LabName")), r.toInt(i, QStringLiteral("SortID")),
                 r.toInt(i, QStringLiteral("LabColor"))};
        m_stored.insert(lid, s);
        auto *name = new QStandardItem(s.name);
        name->setData(lid, RoleLid);
        auto *sort = new QStandardItem(r.isNull(i, QStringLiteral("SortID")) ? QString() : QString::number(s.sort));
        auto *color = new QStandardItem;
        color->setEditable(false);
        color->setData(s.color, RoleColor);
        ShowColor(color, winColorToQColor(s.color));
        m_model->appendRow({name, sort, color});
    }
    m_changed = false;
    m_loading = false;
}

// Moving focus from an open editor back to the grid makes the delegate commit it; nothing happens
// when no editor inside the grid has focus.
void TFLabOption::EndEdit()
{
    // Ends the cell being edited, so that its text is in the model.
    if (QWidget *w = QApplication::focusWidget(); w && m_grid->isAncestorOf(w) && w != m_grid)
        m_grid->setFocus();
}

void TFLabOption::NewClick()
{
    LogGuarded(kCls, "dxBarButton1Click", [this] {
        EndEdit();
        const int last = m_model->rowCount() - 1;
        // The new sort number is the last row's plus one: 7 gives 8, and a blank last cell or an
        // empty table gives 1.
        qint64 sort = 1;
        if (last >= 0) {
            // Never more than one unnamed new row.
            if (m_model->item(last, ColName)->text().isEmpty()) {
                m_grid->setCurrentIndex(m_model->index(last, ColName));
                return;
            }
            sort = sortOf(m_model->item(last, ColSort)) + 1;
        }
        auto *name = new QStandardItem;
        // LID 0 marks the row for INSERT; its colour starts as stored value 0.
        name->setData(0, RoleLid);
        auto *color = new QStandardItem;
        color->setEditable(false);
        color->setData(0, RoleColor);
        ShowColor(color, winColorToQColor(0));
        m_model->appendRow({name, new QStandardItem(QString::number(sort)), color});
        m_changed = true;
        const QModelIndex at = m_model->index(m_model->rowCount() - 1, ColName);
        m_grid->setCurrentIndex(at);
        // The editor is opened only while the dialog is shown; a hidden dialog just gains the row.
        if (isVisible())
            m_grid->edit(at);
    });
}

void TFLabOption::DeleteClick()
{
    LogGuarded(kCls, "dxBarButton2Click", [this] {
        EndEdit();
        const QModelIndex at = m_grid->currentIndex();
        if (m_model->rowCount() == 0 || !at.isValid())
            return;
        const int row = at.row();
        const QString question = Text(307, QStringLiteral("你真的要删除标签")) + QStringLiteral("：【")
            + m_model->item(row, ColName)->text() + QStringLiteral(" 】 ？");
        if (!mt::prefs::AskOkCancel(this, QString(), question))
            return;
        // Only rows already in the database are queued for DELETE; an unsaved row simply leaves
        // the model.
        const qint64 lid = m_model->item(row, ColName)->data(RoleLid).toLongLong();
        if (lid > 0)
            m_deleted << lid;
        m_model->removeRow(row);
        m_changed = true;
    });
}

// Discards every unsaved edit, new row and pending delete by reloading from the database.
void TFLabOption::CancelClick()
{
    LogGuarded(kCls, "dxBarButton3Click", [this] {
        EndEdit();
        Load();
    });
}

void TFLabOption::SetColor(int row, const QColor &color)
{
    QStandardItem *item = m_model->item(row, ColColor);
    // An invalid colour, which QColorDialog::getColor returns when its dialog is cancelled, leaves
    // the cell as it was.
    if (!item || !color.isValid())
        return;
    item->setData(qColorToWinColor(color), RoleColor);
    ShowColor(item, color);
}

void TFLabOption::ChooseColor(int row)
{
    LogGuarded(kCls, "LabColorClick", [this, row] {
        QStandardItem *item = m_model->item(row, ColColor);
        if (!item)
            return;
        const QColor chosen = QColorDialog::getColor(winColorToQColor(item->data(RoleColor).toLongLong()), this,
                                                     Text(306, QStringLiteral("标签颜色")));
        SetColor(row, chosen);
    });
}

// Decides whether Apply must write, separately from m_changed. A pending delete, a row without an
// LID, or a row whose name, sort or colour differs from m_stored counts; a blank sort compares as
// 0.
bool TFLabOption::HasChanges() const
{
    if (!m_deleted.isEmpty())
        return true;
    for (int row = 0; row < m_model->rowCount(); ++row) {
        const qint64 lid = m_model->item(row, ColName)->data(RoleLid).toLongLong();
        if (lid <= 0)
            return true;
        const Stored &s = m_stored[lid];
        if (m_model->item(row, ColName)->text() != s.name || sortOf(m_model->item(row, ColSort)) != s.sort
            || m_model->item(row, ColColor)->data(RoleColor).toLongLong() != s.color)
            return true;
    }
    return false;
}

bool TFLabOption::Apply(QString *error)
{
    EndEdit();
    // A new row the user never named is no label.
    for (int row = m_model->rowCount() - 1; row >= 0; --row)
        if (m_model->item(row, ColName)->data(RoleLid).toLongLong() <= 0
            && TrimText(m_model->item(row, ColName)->text()).isEmpty())
            m_model->removeRow(row);
    // With nothing differing there is no database round trip, and the dialog closes as saved.
    if (!HasChanges())
        return true;
    try {
        // One pipeline runs BEGIN, the deletes, then one INSERT or UPDATE per row in model order,
        // and COMMIT; unchanged stored rows get no statement.
        std::vector<mt::db::Statement> tx{{QStringLiteral("BEGIN")}};
        for (qint64 lid : std::as_const(m_deleted))
            tx.push_back({QStringLiteral("DELETE FROM emaillabel WHERE \"LID\" = $1"), {lid}});
        QList<int> inserted;
        for (int row = 0; row < m_model->rowCount(); ++row) {
            const qint64 lid = m_model->item(row, ColName)->data(RoleLid).toLongLong();
            const QString name = m_model->item(row, ColName)->text();
            const QStandardItem *sortItem = m_model->item(row, ColSort);
            // A blank sort cell is written as NULL, anything else as its number.
            const QVariant sort = sortItem->text().trimmed().isEmpty() ? QVariant() : QVariant(sortOf(sortItem));
            const qint64 color = m_model->item(row, ColColor)->data(RoleColor).toLongLong();
            if (lid <= 0) {
                inserted << row;
                tx.push_back({QStringLiteral("INSERT INTO emaillabel (\"LID\", \"LabName\", \"LabColor\", \"SortID\", \"Status\") "
                                             "VALUES (nextval('\"emaillabel_LID_seq\"'), $1, $2, $3, 0) RETURNING \"LID\""),
                              {name, color, sort}});
            } else {
                const Stored &s = m_stored[lid];
                if (name != s.name || sortOf(sortItem) != s.sort || color != s.color)
                    tx.push_back({QStringLiteral("UPDATE emaillabel SET \"LabName\" = $1, \"LabColor\" = $2, \"SortID\" = $3 "
                                                 "WHERE \"LID\" = $4"),
                                  {name, color, sort, lid}});
            }
        }
        tx.push_back({QStringLiteral("COMMIT")});
        mt::db::Connection conn;
        const auto done = conn.pipeline(tx);
        for (const auto &r : done)
            r.get();
        conn.release();
        // The new rows now carry their ids; the stored state is what the dialog shows.
        m_loading = true;
        // done lines up with tx: index 0 is BEGIN and the next m_deleted.size() are deletes.
        // Scanning starts after those, skips results without an LID column and gives each INSERT's
        // id to the unsaved rows in order. E.g. one delete and rows [new, changed, new] give
        // BEGIN, DELETE, INSERT, UPDATE, INSERT, COMMIT; row 0 takes result 2, result 3 is
        // skipped, and row 2 takes result 4.
        size_t next = 1 + size_t(m_deleted.size());
        for (int row = 0; row < m_model->rowCount(); ++row) {
            QStandardItem *nameItem = m_model->item(row, ColName);
            qint64 lid = nameItem->data(RoleLid).toLongLong();
            if (lid <= 0) {
                while (next < done.size() && done[next].result.columnIndex(QStringLiteral("LID")) < 0)
                    ++next;
                if (next < done.size()) {
                    lid = done[next].result.toInt(0, QStringLiteral("LID"));
                    nameItem->setData(lid, RoleLid);
                    ++next;
                }
            }
            // Each remaining row is recorded as written, so the next HasChanges compares against
            // the saved values.
            m_stored.insert(lid, {nameItem->text(), sortOf(m_model->item(row, ColSort)),
                                  m_model->item(row, ColColor)->data(RoleColor).toLongLong()});
        }
        for (qint64 lid : std::as_const(m_deleted))
            m_stored.remove(lid);
        m_deleted.clear();
        m_loading = false;
        return true;
    } catch (const std::exception &e) {
        // On failure the model, m_stored and m_deleted keep the unsaved state, so a retry sends
        // the same changes.
        m_loading = false;
        wLog(QStringLiteral("TFLabOption.FormCloseQuery --") + QString::fromUtf8(e.what()));
        if (error)
            *error = QString::fromUtf8(e.what());
        return false;
    }
}

// Any close, reject included, reaches here and writes the edits. A failed write offers retry
// (Apply again) or discard (close without writing or reloading labels). The third choice, back, is
// the default and also covers closing the box; it leaves the dialog open with its edits.
void TFLabOption::done(int r)
{
    QString error;
    while (!Apply(&error)) {
        QMessageBox box(QMessageBox::Warning, windowTitle(),
                        QStringLiteral("标签保存失败，修改尚未写入：\n%1").arg(error), QMessageBox::NoButton, this);
        QPushButton *retry = box.addButton(QStringLiteral("重试"), QMessageBox::AcceptRole);
        QPushButton *discard = box.addButton(QStringLiteral("放弃修改"), QMessageBox::DestructiveRole);
        QPushButton *back = box.addButton(QStringLiteral("返回编辑"), QMessageBox::RejectRole);
        box.setDefaultButton(back);
        box.exec();
        if (box.clickedButton() == retry)
            continue;
        if (box.clickedButton() == discard) {
            m_changed = false;
            QDialog::done(r);
            return;
        }
        return;  // the dialog stays, with its changes
    }
    // Box labels are reloaded only when something was edited since the last Load.
    if (m_changed)
        mt::prefs::ReloadBoxLabels();
    m_changed = false;
    QDialog::done(r);
}
