/*
 * Shows one shard-loaded attachment list in a tree view. AttaListModel owns the rows newest first
 * and serves the ascending order by mapping view rows onto the stored ones instead of reordering
 * them, so code that reads through row() must map the index the same way. TFAttaList builds the
 * view and starts one ShardLoad per filter, whose shards only collect and whose last step sorts
 * once. The first rows and then the whole list reach the model through replaceAll. Key and mouse
 * events on the view are turned into openRequested and menuRequested.
 */
#include "plugins/satchel/TFAttaList.h"

#include "Public/core/uQvunit.h"
#include "platform/win/WorkerPool.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>

namespace satchel {

namespace {

// Text of section 3004 under key, with def passed as the default.
QString T(int key, const char *def)
{
    return LangText(QStringLiteral("3004"), QString::number(key), QString::fromUtf8(def));
}

class RowHeight : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Every row is fixed at 22 pixels while the style's width is kept, which agrees with
    // setUniformRowHeights on the view.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        s.setHeight(22);
        return s;
    }
};

} // namespace

AttaListModel::AttaListModel(QObject *parent) : QAbstractTableModel(parent) {}

int AttaListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : size(); }

int AttaListModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : ColumnCount; }

QIcon AttaListModel::iconOf(const QString &type) const
{
    // Icons are cached by the lowercased type, fallback icons included, so each type is looked up
    // only once and ".PDF" and ".pdf" share one entry.
    const QString key = type.toLower();
    const auto it = m_icons.constFind(key);
    if (it != m_icons.cend())
        return *it;
    // The desktop's icon of the type, found from the name alone: no placeholder file.
    static const QMimeDatabase mimes;
    // The made-up name "x" plus the type lets the database match on the extension alone; when the
    // theme has no icon for the result, the style's file icon is used.
    const QMimeType mime = mimes.mimeTypeForFile(QStringLiteral("x") + key, QMimeDatabase::MatchExtension);
    QIcon icon = QIcon::fromTheme(mime.iconName(), QIcon::fromTheme(mime.genericIconName()));
    if (icon.isNull())
        icon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
    m_icons.insert(key, icon);
    return icon;
}

QVariant AttaListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= size())
        return {};
    // Ascending shows the stored order reversed: with 5 rows, view row 0 reads rows[4].
    const AttaRow &r = m_rows.rows[size_t(m_ascending ? size() - 1 - index.row() : index.row())];
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case ColName: return r.name;
        case ColType: return r.type;
        case ColSize: return SizeText(r.size);
        case ColSubject:
            // A blank subject is shown as the untitled text in brackets.
            if (TrimText(r.subject).isEmpty())
                return QLatin1Char('(') + T(207, "无标题") + QLatin1Char(')');
            return r.subject;
        case ColSender: return r.sender;
        case ColDate: return r.sendDate;
        case ColRecipients: return r.recipients;
        // ColExtra1 and ColExtra2 have no text.
        default: return {};
        }
    case Qt::DecorationRole:
        return index.column() == ColName ? QVariant(iconOf(r.type)) : QVariant();
    case Qt::ToolTipRole:
        // The wide text columns repeat their display text as a tooltip.
        if (index.column() == ColName || index.column() == ColSubject || index.column() == ColSender || index.column() == ColRecipients)
            return data(index, Qt::DisplayRole);
        return {};
    case Qt::TextAlignmentRole:
        return index.column() == ColSize ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
    default:
        return {};
    }
}

QVariant AttaListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case ColName: return T(200, "附件名");
    case ColType: return T(201, "类型");
    case ColSize: return T(202, "大小");
    case ColSubject: return T(203, "主题");
    case ColSender: return T(204, "发件人");
    case ColDate: return T(205, "日期");
    case ColRecipients: return T(206, "收件人");
    default: return QString();
    }
}

void AttaListModel::replaceAll(AttaRows &&rows)
{
    // The swaps leave m_rows with the new rows, old with the previous ones and the caller's rows
    // empty. All of this happens between the reset signals, so views never see a half-swapped
    // list.
    beginResetModel();
    auto old = std::make_shared<AttaRows>();
    std::swap(*old, m_rows);
    std::swap(m_rows, rows);
    endResetModel();
    // Freeing tens of thousands of rows takes longer than a frame. Moved, not copied, into
    // the job: a copy left this function the last owner whenever the worker ran first.
    if (old->size() > 0)
        mt::WorkerPool::instance().post([old = std::move(old)]() mutable { old.reset(); });
}

void AttaListModel::clear() { replaceAll(AttaRows()); }

void AttaListModel::setAscending(bool ascending)
{
    if (ascending == m_ascending)
        return;
    emit layoutAboutToBeChanged();
    m_ascending = ascending;
    // Persistent indexes, such as the selection and the current row, move to the mirrored row so
    // they stay on the same records: with 10 rows, row 2 becomes row 7.
    const auto persistent = persistentIndexList();
    QModelIndexList to;
    for (const QModelIndex &p : persistent)
        to << index(size() - 1 - p.row(), p.column());
    changePersistentIndexList(persistent, to);
    emit layoutChanged();
}

} // namespace satchel

using namespace satchel;

TFAttaList::TFAttaList(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("TFAttaList"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_model = new AttaListModel(this);
    AttaTreeList = new QTreeView(this);
    AttaTreeList->setObjectName(QStringLiteral("AttaTreeList"));
    AttaTreeList->setModel(m_model);
    AttaTreeList->setItemDelegate(new RowHeight(AttaTreeList));
    AttaTreeList->setUniformRowHeights(true);
    AttaTreeList->setRootIsDecorated(false);
    AttaTreeList->setItemsExpandable(false);
    AttaTreeList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    AttaTreeList->setSelectionBehavior(QAbstractItemView::SelectRows);
    AttaTreeList->setAllColumnsShowFocus(true);
    AttaTreeList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    AttaTreeList->setIconSize(QSize(16, 16));
    QHeaderView *h = AttaTreeList->header();
    h->setStretchLastSection(false);
    h->setSectionsClickable(true);
    h->setSortIndicatorShown(true);
    // This matches the model's default order, newest first.
    h->setSortIndicator(AttaListModel::ColDate, Qt::DescendingOrder);
    // One width for each of the nine columns; the two extra columns are kept narrow.
    const int widths[AttaListModel::ColumnCount] = {220, 60, 70, 260, 170, 140, 170, 10, 10};
    for (int c = 0; c < AttaListModel::ColumnCount; ++c)
        h->resizeSection(c, widths[c]);
    layout->addWidget(AttaTreeList);

    // Only the date column orders the list.
    connect(h, &QHeaderView::sectionClicked, this, [this, h](int section) {
        // A click on any other column puts the indicator back on the date column, in its current
        // direction.
        if (section != AttaListModel::ColDate) {
            h->setSortIndicator(AttaListModel::ColDate, m_model->ascending() ? Qt::AscendingOrder : Qt::DescendingOrder);
            return;
        }
        m_model->setAscending(!m_model->ascending());
        h->setSortIndicator(AttaListModel::ColDate, m_model->ascending() ? Qt::AscendingOrder : Qt::DescendingOrder);
    });
    connect(AttaTreeList, &QTreeView::doubleClicked, this, [this](const QModelIndex &i) {
        if (i.isValid())
            emit openRequested();
    });
    // Keys arrive at the view and mouse releases at its viewport, so both need the filter.
    AttaTreeList->installEventFilter(this);
    AttaTreeList->viewport()->installEventFilter(this);
}

void TFAttaList::load(const AttaFilter &filter)
{
    // The old load is stopped and the list emptied before the timer starts, so lastLoadMs measures
    // only this load.
    m_load.stop();
    m_model->clear();
    m_watch.start();
    mt::lists::ShardLoad<AttaRows>::Request r;
    // The same params are bound into every shard's statement.
    r.statement = [filter](int d) { return ShardStatement(d, filter); };
    r.params = filter.params;
    r.convert = [](mt::db::RowStream &rows, const std::atomic_bool &stop) { return ConvertAttaRows(rows, stop); };
    // Merging each shard into the whole list under the load's lock made the shards wait on
    // each other: they only collect, and the last one orders the list once.
    r.merge = [](AttaRows &all, AttaRows &&part, bool) { AppendAttaRows(all, std::move(part)); };
    r.complete = [](AttaRows &all) { SortAttaRows(all); };
    // firstRows can fill the model before the load ends; finished then replaces those rows with
    // the whole list.
    r.firstRows = [this](AttaRows &&rows) {
        m_model->replaceAll(std::move(rows));
        emit firstRowsShown();
    };
    r.finished = [this](AttaRows &&rows) {
        m_model->replaceAll(std::move(rows));
        m_lastLoadMs = m_watch.elapsed();
        emit loadFinished();
    };
    r.logPrefix = QStringLiteral("TFSatchel.DoList --");
    m_load.start(std::move(r));
}

void TFAttaList::clear()
{
    // A dropped load still emits loadFinished here, so a listener counting running loads sees it
    // end.
    const bool wasLoading = m_load.running();
    m_load.stop();
    m_model->clear();
    if (wasLoading)
        emit loadFinished();
}

QList<AttaRow> TFAttaList::selectedRows() const
{
    // One index per selected row, sorted by view row so the result follows the order shown, then
    // mapped to stored indices the way data() does.
    QModelIndexList sel = AttaTreeList->selectionModel()->selectedRows(0);
    std::sort(sel.begin(), sel.end(), [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    QList<AttaRow> out;
    for (const QModelIndex &i : sel) {
        const int r = m_model->ascending() ? m_model->size() - 1 - i.row() : i.row();
        out << m_model->row(r);
    }
    return out;
}

bool TFAttaList::focusedRow(AttaRow &row) const
{
    const QModelIndex i = AttaTreeList->currentIndex();
    // row is left untouched when there is no current row.
    if (!i.isValid())
        return false;
    row = m_model->row(m_model->ascending() ? m_model->size() - 1 - i.row() : i.row());
    return true;
}

bool TFAttaList::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == AttaTreeList->viewport() && event->type() == QEvent::MouseButtonRelease) {
        auto *me = static_cast<QMouseEvent *>(event);
        // Only a release over a row opens the menu; a release on the empty space below the rows
        // does nothing.
        if (me->button() == Qt::RightButton && AttaTreeList->indexAt(me->position().toPoint()).isValid())
            emit menuRequested(me->globalPosition().toPoint());
    }
    if (watched == AttaTreeList && event->type() == QEvent::KeyPress) {
        const auto *ke = static_cast<QKeyEvent *>(event);
        // Backspace is swallowed.
        if (ke->key() == Qt::Key_Backspace)
            return true;
        if ((ke->key() == Qt::Key_Return || ke->key() == Qt::Key_Enter) && AttaTreeList->currentIndex().isValid()) {
            emit openRequested();
            return true;
        }
        // The menu key or Shift+F10 opens the menu at the current row's bottom-left corner; the
        // key is consumed even when there is no current row.
        if (ke->key() == Qt::Key_Menu || (ke->key() == Qt::Key_F10 && ke->modifiers() == Qt::ShiftModifier)) {
            const QRect r = AttaTreeList->visualRect(AttaTreeList->currentIndex());
            if (r.isValid())
                emit menuRequested(AttaTreeList->viewport()->mapToGlobal(r.bottomLeft()));
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
