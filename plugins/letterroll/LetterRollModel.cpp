/*
 * A two-level Qt item model over the mail list. Top-level rows are the date groups listed in
 * m_visible, and below them are mail rows that point at RowRef entries in m_rows. A group index
 * carries internal id 0 and a mail index carries group + 1, which is how index, parent, data and
 * the edit methods tell the two apart. Records live in RowStore blocks owned by m_rows.stores and
 * m_added. dropRows hands those stores to a worker on each reset. While m_partial is set, only
 * m_shown[g] rows per group exist for the view, and every mutating method calls revealAll before
 * it touches the rows.
 */
#include "plugins/letterroll/LetterRollModel.h"

#include "Public/gui/MailDrag.h"
#include "Public/reading/ListRows.h"
#include "Public/core/uQvunit.h"
#include "platform/win/WorkerPool.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QLocale>
#include <QPainter>
#include <QPixmap>
#include <QSet>
#include <algorithm>
#include <memory>

namespace letterroll {

EMailDisp &RowStore::add()
{
    // m_used starts at kBlock, so the first call opens a block. The 257th call opens a second
    // block, and earlier blocks never reallocate, which keeps the address of every record fixed.
    if (m_used == kBlock) {
        m_blocks.push_back(std::make_unique<EMailDisp[]>(kBlock));
        m_used = 0;
    }
    return m_blocks.back()[m_used++];
}

// Counts every row, including rows that are still held back from the view.
qsizetype GroupedRows::size() const
{
    qsizetype n = 0;
    for (const auto &g : groups)
        n += qsizetype(g.size());
    return n;
}

namespace {
// A strict order: key first, then id. Two refs with the same key and id are never before each
// other in either direction.
bool before(const RowRef &a, const RowRef &b, bool ascending)
{
    if (a.key != b.key)
        return ascending ? a.key < b.key : a.key > b.key;
    return ascending ? a.id < b.id : a.id > b.id;
}
} // namespace

void SortRows(std::vector<RowRef> &rows, bool ascending)
{
    std::sort(rows.begin(), rows.end(), [ascending](const RowRef &a, const RowRef &b) { return before(a, b, ascending); });
}

// Numbers without a case, such as 0 or 4, give an empty transparent 16×16 picture.
QIcon ListIcon(int n)
{
    // Small drawn pictures; positions follow the list's image list.
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    auto envelope = [&p](const QColor &fill) {
        p.setPen(QColor(90, 90, 90));
        p.setBrush(fill);
        p.drawRect(1, 3, 13, 10);
        p.drawLine(1, 3, 8, 9);
        p.drawLine(14, 3, 8, 9);
    };
    switch (n) {
    case 1: // priority
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(220, 40, 40));
        p.drawRect(7, 2, 3, 8);
        p.drawEllipse(7, 12, 3, 3);
        break;
    case 2: envelope(QColor(245, 245, 245)); break;             // read
    case 3: envelope(QColor(255, 214, 90)); break;              // unread
    case 5: case 6: {                                            // group collapsed / expanded
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(80, 80, 80));
        const QPolygon tri = n == 5 ? QPolygon({QPoint(5, 3), QPoint(11, 8), QPoint(5, 13)})
                                    : QPolygon({QPoint(3, 5), QPoint(13, 5), QPoint(8, 11)});
        p.drawPolygon(tri);
        break;
    }
    case 7: case 8:                                              // pin off / on
        p.setPen(n == 8 ? QColor(200, 40, 40) : QColor(190, 190, 190));
        p.setBrush(n == 8 ? QBrush(QColor(230, 60, 60)) : QBrush(Qt::NoBrush));
        p.drawEllipse(4, 2, 8, 8);
        p.drawLine(8, 10, 8, 15);
        break;
    case 14: envelope(QColor(245, 245, 245)); p.setPen(QColor(30, 120, 200)); p.drawLine(9, 12, 14, 7); break; // answered
    case 16: envelope(QColor(245, 245, 245)); p.setPen(QColor(30, 160, 60)); p.drawLine(4, 12, 14, 12); break; // sent
    case 18:                                                     // attachment
        p.setPen(QPen(QColor(90, 90, 90), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(5, 1, 6, 14, 3, 3);
        break;
    default: break;
    }
    p.end();
    return QIcon(pm);
}

LetterRollModel::LetterRollModel(QObject *parent) : QAbstractItemModel(parent), m_now(ListNow())
{
    // Sized 19 so that positions up to 18 can be indexed directly. The slots that are not filled
    // hold null icons.
    m_icons.resize(19);
    for (int n : {1, 2, 3, 5, 6, 7, 8, 14, 16, 18})
        m_icons[size_t(n)] = ListIcon(n);
    // -1 means the group has no top-level row.
    m_rowOfGroup.fill(-1);
}

int LetterRollModel::visibleRow(int group) const { return m_rowOfGroup[size_t(group)]; }

int LetterRollModel::groupAtRow(int row) const
{
    return row >= 0 && row < int(m_visible.size()) ? m_visible[size_t(row)] : -1;
}

// A group gets a row when it has any rows (held ones included) or when m_keep marks it. For
// example, if only groups 1 and 10 have rows, m_visible is {1, 10} and m_rowOfGroup[10] is 1.
void LetterRollModel::rebuildVisible()
{
    m_visible.clear();
    m_rowOfGroup.fill(-1);
    for (int g = 0; g < GroupCount; ++g) {
        if (!m_rows.groups[size_t(g)].empty() || m_keep[size_t(g)]) {
            m_rowOfGroup[size_t(g)] = int(m_visible.size());
            m_visible.push_back(g);
        }
    }
}

// Group rows exist only for visible groups. A mail row's internal id is its group + 1, so id 0 is
// reserved for group rows.
QModelIndex LetterRollModel::index(int row, int column, const QModelIndex &parent) const
{
    if (column < 0 || column >= ColumnCount || row < 0)
        return {};
    if (!parent.isValid())
        return row < int(m_visible.size()) ? createIndex(row, column, quintptr(0)) : QModelIndex();
    // Mail rows have no children.
    if (parent.internalId() != 0)
        return {};
    const int g = groupAtRow(parent.row());
    if (g < 0 || row >= int(shown(g)))
        return {};
    return createIndex(row, column, quintptr(g + 1));
}

QModelIndex LetterRollModel::parent(const QModelIndex &child) const
{
    if (!child.isValid() || child.internalId() == 0)
        return {};
    // The parent of a mail row is its group's current top-level row, looked up through
    // m_rowOfGroup.
    return createIndex(visibleRow(int(child.internalId()) - 1), 0, quintptr(0));
}

int LetterRollModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return int(m_visible.size());
    if (parent.internalId() != 0 || parent.column() != 0)
        return 0;
    const int g = groupAtRow(parent.row());
    return g < 0 ? 0 : int(shown(g));
}

int LetterRollModel::columnCount(const QModelIndex &) const { return ColumnCount; }

// Every group row in column 0 reports children, even when none of its rows are shown yet.
bool LetterRollModel::hasChildren(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return !m_visible.empty();
    return parent.internalId() == 0 && parent.column() == 0;
}

bool LetterRollModel::isGroup(const QModelIndex &index) const { return index.isValid() && index.internalId() == 0; }

int LetterRollModel::groupOf(const QModelIndex &index) const
{
    if (!index.isValid())
        return -1;
    return index.internalId() == 0 ? groupAtRow(index.row()) : int(index.internalId()) - 1;
}

// Returns null for a held row whose position is past shown(g).
EMailDisp *LetterRollModel::mail(const QModelIndex &index)
{
    if (!index.isValid() || index.internalId() == 0)
        return nullptr;
    const int g = int(index.internalId()) - 1;
    return index.row() < int(shown(g)) ? m_rows.groups[size_t(g)][size_t(index.row())].row : nullptr;
}

QModelIndex LetterRollModel::groupIndex(int group) const
{
    const int r = visibleRow(group);
    return r < 0 ? QModelIndex() : createIndex(r, 0, quintptr(0));
}

// A linear scan over the shown rows only, so a held mail yields an invalid index.
QModelIndex LetterRollModel::indexOfMail(int mailId) const
{
    for (int g = 0; g < GroupCount; ++g) {
        const auto &rows = m_rows.groups[size_t(g)];
        for (size_t i = 0, n = shown(g); i < n; ++i)
            if (rows[i].id == mailId)
                return createIndex(int(i), 0, quintptr(g + 1));
    }
    return {};
}

qsizetype LetterRollModel::mailCount() const { return m_rows.size(); }

QString LetterRollModel::groupCaption(int group) const
{
    // Counts every row of the group, held or shown, so the caption is correct from the start of a
    // staged load.
    const auto n = qsizetype(m_rows.groups[size_t(group)].size());
    return n == 0 ? QString() : GroupCaption(group, n);
}

QVariant LetterRollModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    if (index.internalId() == 0) {
        const int g = groupAtRow(index.row());
        // A group row carries its caption, font and id only in column ColRead.
        if (g < 0 || index.column() != ColRead)
            return {};
        if (role == Qt::DisplayRole)
            return groupCaption(g);
        if (role == Qt::FontRole) {
            QFont f;
            f.setBold(true);
            return f;
        }
        // Group rows report mail id 0, which keeps them apart from real mails.
        if (role == Qt::UserRole || role == mt::reading::MailIdRole)
            return 0;
        return {};
    }
    const int group = int(index.internalId()) - 1;
    if (index.row() >= int(shown(group)))
        return {};
    const EMailDisp &m = *m_rows.groups[size_t(group)][size_t(index.row())].row;
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case ColSubject: {
            // A subject that TrimText reduces to nothing shows as "(" + text of key 131 + ")".
            if (TrimText(m.Subject).isEmpty())
                return QLatin1Char('(') + LangText(QStringLiteral("2003"), QStringLiteral("131"), QStringLiteral("无标题")) + QLatin1Char(')');
            return m.Subject;
        }
        case ColFrom: return m.FromMail;
        case ColDate: return DateToMailDate(m.SendDate, m_now);
        case ColSize: return MailSizeText(m.Mailsize);
        case ColPri: case ColAtta: case ColTop: return QStringLiteral(" ");
        default: return {};
        }
    case Qt::DecorationRole: {
        int n = 0;
        switch (index.column()) {
        // Order of precedence: unread (3) first, then answered (MReID > 0, 14), then sent (16),
        // else read (2).
        case ColRead: n = m.hasRead == 0 ? 3 : m.MReID > 0 ? 14 : m.isSend > 0 ? 16 : 2; break;
        // Priority 1 maps to 0, which means no icon. Any other value shows the priority mark.
        case ColPri: n = m.Pri == 1 ? 0 : 1; break;
        case ColAtta: n = m.hasAtta != 0 ? 18 : 0; break;
        case ColTop: n = m.MailTop == 1 ? 8 : 7; break;
        default: break;
        }
        return n ? QVariant(m_icons[size_t(n)]) : QVariant();
    }
    case Qt::FontRole:
        if (m.hasRead == 0) {
            QFont f;
            f.setBold(true);
            return f;
        }
        return {};
    case Qt::BackgroundRole:
        if (m.RowColor > 0)
            return QBrush(QColor(m.RowColor & 0xFF, (m.RowColor >> 8) & 0xFF, (m.RowColor >> 16) & 0xFF));
        return {};
    case Qt::ToolTipRole:
        if (index.column() == ColSubject) return m.Subject;
        if (index.column() == ColFrom) return m.FromMail;
        if (index.column() == ColDate) return QLocale::system().toString(m.SendDate, QLocale::ShortFormat);
        return {};
    case Qt::UserRole:
        return m.MailID;
    case mt::reading::MailIdRole:
        // Mail id and read state are given only for column ColRead, so one query per row finds
        // them.
        return index.column() == ColRead ? QVariant(qint64(m.MailID)) : QVariant();
    case mt::reading::HasReadRole:
        return index.column() == ColRead ? QVariant(m.hasRead) : QVariant();
    default:
        return {};
    }
}

QVariant LetterRollModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    const QString s = QStringLiteral("2003");
    switch (section) {
    case ColSubject: return LangText(s, QStringLiteral("100"), QStringLiteral("主题"));
    case ColFrom: return m_recipients ? LangText(s, QStringLiteral("150"), QStringLiteral("收件人"))
                                      : LangText(s, QStringLiteral("101"), QStringLiteral("发件人"));
    case ColDate: return LangText(s, QStringLiteral("102"), QStringLiteral("日期"));
    case ColSize: return LangText(s, QStringLiteral("103"), QStringLiteral("大小"));
    default: return QString();
    }
}

Qt::ItemFlags LetterRollModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Only mail rows can be dragged, and they never have children.
    if (index.internalId() != 0)
        f |= Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren;
    return f;
}

bool LetterRollModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != mt::reading::HasReadRole || index.internalId() == 0)
        return false;
    EMailDisp *m = mail(index);
    if (!m)
        return false;
    // The whole row is reported changed, because the read state affects the icon and font in
    // several columns.
    m->hasRead = value.toInt();
    emit dataChanged(index.siblingAtColumn(0), index.siblingAtColumn(ColumnCount - 1));
    return true;
}

// Groups that are empty in src are skipped. An empty target group simply swaps in src's vector.
// Otherwise the two sorted lists are merged from the back. For example, with ascending rows [1,3]
// and add [2]: 3 goes to slot 2, then 2 goes to slot 1, and j reaches 0 with 1 already in place.
void MergeRows(GroupedRows &into, GroupedRows &&src, bool ascending)
{
    for (int g = 0; g < GroupCount; ++g) {
        auto &rows = into.groups[size_t(g)];
        auto &add = src.groups[size_t(g)];
        if (add.empty())
            continue;
        if (rows.empty()) {
            rows.swap(add);
            continue;
        }
        // In place from the back: no new list per merge while the capacity lasts.
        const size_t n = rows.size(), m = add.size();
        if (rows.capacity() < n + m)
            rows.reserve(std::max(n + m, 2 * rows.capacity()));
        rows.resize(n + m);
        size_t i = n, j = m, k = n + m;
        while (j > 0) {
            // On equal order the row from add is placed behind the existing one, because before
            // returns false for it.
            if (i > 0 && before(add[j - 1], rows[i - 1], ascending))
                rows[--k] = rows[--i];
            else
                rows[--k] = add[--j];
        }
        // Swapping with a temporary releases the emptied vector's memory at once.
        std::vector<RowRef>().swap(add);
    }
    // The RowRefs now in into point at records in these stores, so the stores must move with them.
    for (auto &st : src.stores)
        into.stores.push_back(std::move(st));
    src.stores.clear();
}

void LetterRollModel::dropRows()
{
    // Freeing 100,000 records takes longer than a frame: a worker does it.
    auto old = std::make_shared<GroupedRows>();
    // The swap leaves m_rows as a fresh, empty GroupedRows, so every group is empty before
    // rebuildVisible runs.
    std::swap(*old, m_rows);
    if (m_added)
        old->stores.push_back(std::move(m_added));
    m_added.reset();
    // Moved into the job, not copied: with a copy, a worker that ran the job at once left
    // this function's reference the last one, and the records were freed here after all.
    if (!old->stores.empty())
        mt::WorkerPool::instance().post([old = std::move(old)]() mutable { old.reset(); });
}

void LetterRollModel::clear()
{
    beginResetModel();
    dropRows();
    m_partial = false;
    rebuildVisible();
    endResetModel();
}

void LetterRollModel::replaceAll(GroupedRows &&rows, qsizetype firstRows)
{
    beginResetModel();
    dropRows();
    std::swap(m_rows, rows);
    // A firstRows of -1, or one not below the total, shows every row at once. For example, with
    // groups of 3 and 5 rows and firstRows 4, m_shown becomes 3 and 1.
    m_partial = firstRows >= 0 && firstRows < m_rows.size();
    size_t left = m_partial ? size_t(firstRows) : 0;
    // When not partial, left is 0 and m_shown fills with zeros, but shown() then ignores m_shown.
    for (int g = 0; g < GroupCount; ++g) {
        const size_t n = std::min(left, m_rows.groups[size_t(g)].size());
        m_shown[size_t(g)] = n;
        left -= n;
    }
    rebuildVisible();
    endResetModel();
}

bool LetterRollModel::revealMore(qsizetype n)
{
    // In list order, so the top of the list is whole first. The view lays out all rows of
    // an open group again at each step; the step's size bounds the new part it lays out.
    for (int g = 0; g < GroupCount && m_partial && n > 0; ++g) {
        const size_t have = m_shown[size_t(g)], all = m_rows.groups[size_t(g)].size();
        if (have == all)
            continue;
        const size_t add = std::min(all - have, size_t(n));
        // The group row already exists, because rebuildVisible counts held rows, so the new rows
        // go straight under it.
        beginInsertRows(groupIndex(g), int(have), int(have + add) - 1);
        m_shown[size_t(g)] = have + add;
        n -= qsizetype(add);
        // Earlier groups are already full, so only this group and the later ones can still hold
        // rows. m_shown and m_partial change before endInsertRows, so the view reads the new
        // counts.
        bool rest = false;
        for (int h = g; h < GroupCount && !rest; ++h)
            rest = m_shown[size_t(h)] < m_rows.groups[size_t(h)].size();
        m_partial = rest;
        endInsertRows();
    }
    return m_partial;
}

QModelIndex LetterRollModel::addRow(int group, const EMailDisp &row, bool replace)
{
    // Everything is revealed first so that the insert position and the row numbers refer to the
    // full group.
    revealAll();
    if (replace) {
        const QModelIndex old = indexOfMail(row.MailID);
        if (old.isValid())
            removeMail(row.MailID);
    }
    if (!m_added)
        m_added = std::make_shared<RowStore>();
    // The record is copied into m_added, whose blocks keep it at a fixed address for the RowRef.
    EMailDisp &rec = m_added->add();
    rec = row;
    const RowRef ref{rec.DateKey, rec.MailID, &rec};
    auto &rows = m_rows.groups[size_t(group)];
    // upper_bound places the new row after any rows that compare equal.
    const auto pos = std::upper_bound(rows.begin(), rows.end(), ref,
                                      [this](const RowRef &a, const RowRef &b) { return before(a, b, m_ascending); });
    const int at = int(pos - rows.begin());
    if (rows.empty()) {
        // The group becomes a top-level row.
        int top = 0;
        // Counts the non-empty groups before this one, which is the top-level row the group will
        // take.
        for (int g = 0; g < group; ++g)
            top += m_rows.groups[size_t(g)].empty() ? 0 : 1;
        beginInsertRows({}, top, top);
        rows.push_back(ref);
        rebuildVisible();
        endInsertRows();
        // The group's only row is row 0.
        return createIndex(0, 0, quintptr(group + 1));
    }
    beginInsertRows(groupIndex(group), at, at);
    rows.insert(rows.begin() + at, ref);
    endInsertRows();
    return createIndex(at, 0, quintptr(group + 1));
}

bool LetterRollModel::removeMail(int mailId)
{
    revealAll();
    const QModelIndex i = indexOfMail(mailId);
    if (!i.isValid())
        return false;
    const int g = int(i.internalId()) - 1;
    // The record stays in its store until the list is loaded again.
    auto &rows = m_rows.groups[size_t(g)];
    // When the group's last row goes, the whole group row is removed instead, and visibility is
    // rebuilt inside the remove bracket.
    if (rows.size() == 1) {
        const int top = visibleRow(g);
        beginRemoveRows({}, top, top);
        rows.clear();
        rebuildVisible();
        endRemoveRows();
        return true;
    }
    beginRemoveRows(groupIndex(g), i.row(), i.row());
    rows.erase(rows.begin() + i.row());
    endRemoveRows();
    return true;
}

void LetterRollModel::removeMails(const QList<qint64> &mailIds)
{
    if (mailIds.isEmpty())
        return;
    revealAll();
    // The QSet lets each row's int id be tested in constant time against the qint64 ids.
    const QSet<qint64> gone(mailIds.begin(), mailIds.end());
    // One pass per group that loses rows, and one layout change for all of them: removing
    // each run of neighbouring rows on its own moved the rest of the group once per run,
    // which grew with rows times runs when filed and kept rows alternate.
    std::array<std::vector<int>, GroupCount> newRow; // per changed group: old row -> new row, -1 gone
    bool changed = false;
    for (int g = 0; g < GroupCount; ++g) {
        auto &rowsOf = m_rows.groups[size_t(g)];
        if (std::none_of(rowsOf.begin(), rowsOf.end(), [&](const RowRef &r) { return gone.contains(r.id); }))
            continue;
        if (!changed)
            emit layoutAboutToBeChanged({}, QAbstractItemModel::NoLayoutChangeHint);
        changed = true;
        auto &map = newRow[size_t(g)];
        map.resize(rowsOf.size());
        size_t kept = 0;
        // Compacts the kept rows in order and records where each old row went. For example, ids
        // [a,b,c] with b removed gives a map of {0, -1, 1}.
        for (size_t i = 0; i < rowsOf.size(); ++i) {
            if (gone.contains(rowsOf[i].id)) {
                map[i] = -1;
                continue;
            }
            map[i] = int(kept);
            rowsOf[kept++] = rowsOf[i];
        }
        rowsOf.resize(kept);
    }
    if (!changed)
        return;
    // A group left empty loses its top-level row; the others may move up.
    const std::vector<int> oldVisible = m_visible;
    rebuildVisible();
    const QModelIndexList persistent = persistentIndexList();
    QModelIndexList to;
    to.reserve(persistent.size());
    for (const QModelIndex &p : persistent) {
        if (p.internalId() == 0) {
            // Group rows are matched through their group number: the old row gives the group, and
            // the group gives its new row or none.
            const int g = p.row() < int(oldVisible.size()) ? oldVisible[size_t(p.row())] : -1;
            const int r = g < 0 ? -1 : visibleRow(g);
            to << (r < 0 ? QModelIndex() : createIndex(r, p.column(), quintptr(0)));
            continue;
        }
        const int g = int(p.internalId()) - 1;
        const auto &map = newRow[size_t(g)];
        // An empty map means the group lost no rows, so its mail indexes stay as they are. A group
        // whose row is gone invalidates them.
        if (map.empty() || visibleRow(g) < 0) {
            to << (visibleRow(g) < 0 ? QModelIndex() : p);
            continue;
        }
        const int r = p.row() < int(map.size()) ? map[size_t(p.row())] : -1;
        to << (r < 0 ? QModelIndex() : createIndex(r, p.column(), p.internalId()));
    }
    changePersistentIndexList(persistent, to);
    emit layoutChanged({}, QAbstractItemModel::NoLayoutChangeHint);
}

void LetterRollModel::setAllRead()
{
    revealAll();
    for (int g = 0; g < GroupCount; ++g) {
        const auto &rows = m_rows.groups[size_t(g)];
        if (rows.empty())
            continue;
        // Records change in place, followed by one dataChanged per non-empty group that covers all
        // of its rows and columns.
        for (const RowRef &r : rows)
            r.row->hasRead = 1;
        const QModelIndex parent = groupIndex(g);
        emit dataChanged(index(0, 0, parent), index(int(rows.size()) - 1, ColumnCount - 1, parent));
    }
}

QStringList LetterRollModel::mimeTypes() const
{
    return {mt::gui::MailIdsMimeType()};
}

QMimeData *LetterRollModel::mimeData(const QModelIndexList &indexes) const
{
    // One entry per row (the view passes every column), in the order shown.
    QList<std::pair<std::pair<int, int>, qint64>> rows;
    QSet<qint64> seen;
    for (const QModelIndex &i : indexes) {
        if (!i.isValid() || i.internalId() == 0)
            continue;
        // internalId() - 1 is the group, and rows past shown() are skipped like in data().
        const auto &group = m_rows.groups[size_t(i.internalId() - 1)];
        if (size_t(i.row()) >= shown(int(i.internalId()) - 1))
            continue;
        const qint64 id = group[size_t(i.row())].id;
        if (id > 0 && !seen.contains(id)) {
            seen.insert(id);
            rows.append({{int(i.internalId()), i.row()}, id});
        }
    }
    // Pairs sort by internal id (group + 1, which is group order) and then by row, giving list
    // order whatever the selection order was.
    std::sort(rows.begin(), rows.end());
    QList<qint64> ids;
    for (const auto &r : rows)
        ids << r.second;
    return ids.isEmpty() ? nullptr : mt::gui::MailIdsMime(ids);
}

QModelIndex LetterRollModel::moveMail(int mailId, int toGroup)
{
    revealAll();
    const QModelIndex from = indexOfMail(mailId);
    if (!from.isValid() || toGroup < 0 || toGroup >= GroupCount)
        return {};
    const int src = int(from.internalId()) - 1;
    if (src == toGroup)
        return from;
    auto &srcRows = m_rows.groups[size_t(src)];
    auto &dstRows = m_rows.groups[size_t(toGroup)];
    // Set so that the source group keeps a row through the rebuilds done here. It is cleared again
    // on every path out.
    m_keep[size_t(src)] = true;
    if (dstRows.empty()) {
        // The group's row comes first, empty, so the mail can move under it.
        int top = 0;
        for (int g = 0; g < toGroup; ++g)
            top += visibleRow(g) >= 0 ? 1 : 0;
        // m_keep lets the still-empty destination group become a visible row before the move
        // brackets it.
        m_keep[size_t(toGroup)] = true;
        beginInsertRows({}, top, top);
        rebuildVisible();
        endInsertRows();
    }
    const RowRef ref = srcRows[size_t(from.row())];
    const auto pos = std::upper_bound(dstRows.begin(), dstRows.end(), ref,
                                      [this](const RowRef &a, const RowRef &b) { return before(a, b, m_ascending); });
    const int at = int(pos - dstRows.begin());
    // A move rather than a remove and insert lets persistent indexes, and so selection and focus,
    // follow the row.
    beginMoveRows(groupIndex(src), from.row(), from.row(), groupIndex(toGroup), at);
    srcRows.erase(srcRows.begin() + from.row());
    dstRows.insert(dstRows.begin() + at, ref);
    endMoveRows();
    // The destination now has a row of its own, so the mark is no longer needed.
    m_keep[size_t(toGroup)] = false;
    // The emptied source group's row is removed after the move, with m_keep cleared so that
    // rebuildVisible drops it.
    if (srcRows.empty()) {
        const int top = visibleRow(src);
        beginRemoveRows({}, top, top);
        m_keep[size_t(src)] = false;
        rebuildVisible();
        endRemoveRows();
    }
    m_keep[size_t(src)] = false;
    return createIndex(at, 0, quintptr(toGroup + 1));
}

void LetterRollModel::mailChanged(int mailId)
{
    // revealAll is not called here, so a mail still held back is not found and nothing is emitted.
    const QModelIndex i = indexOfMail(mailId);
    if (i.isValid())
        emit dataChanged(i.siblingAtColumn(0), i.siblingAtColumn(ColumnCount - 1));
}

void LetterRollModel::setAscending(bool ascending)
{
    if (ascending == m_ascending)
        return;
    revealAll();
    emit layoutAboutToBeChanged();
    m_ascending = ascending;
    // A strict order (date, then id): reversing gives exactly the other direction.
    for (auto &g : m_rows.groups)
        std::reverse(g.begin(), g.end());
    // Persistent indexes of mail rows follow their rows.
    const auto persistent = persistentIndexList();
    QModelIndexList to;
    to.reserve(persistent.size());
    for (const QModelIndex &p : persistent) {
        if (p.internalId() == 0) {
            to << p;
            continue;
        }
        const int n = int(m_rows.groups[size_t(p.internalId() - 1)].size());
        // A mail row at r in a group of n moves to n - 1 - r. For example, row 1 of 5 becomes row
        // 3. Group rows keep their places.
        to << createIndex(n - 1 - p.row(), p.column(), p.internalId());
    }
    changePersistentIndexList(persistent, to);
    emit layoutChanged();
}

void LetterRollModel::setRecipientsCaption(bool recipients)
{
    if (recipients == m_recipients)
        return;
    m_recipients = recipients;
    // Only column ColFrom's caption depends on m_recipients.
    emit headerDataChanged(Qt::Horizontal, ColFrom, ColFrom);
}

} // namespace letterroll
