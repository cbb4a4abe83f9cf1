#pragma once
// The list's model: sixteen date-group rows at the top level (only non-empty ones are
// rows of the model), mail rows below them as compact EMailDisp records. Sorting by date
// and grouping happen here; the view only shows.
#include "Public/frame/EMailDisp.h"
#include "plugins/letterroll/DateGroups.h"

#include <QAbstractItemModel>
#include <QIcon>
#include <array>
#include <memory>
#include <vector>

namespace letterroll {

enum Column { ColRead = 0, ColPri, ColAtta, ColSubject, ColFrom, ColDate, ColSize, ColTop, ColTree, ColumnCount };

// Records that never move once made: list rows point into them, so sorting, merging the
// shards and handing rows to the view move small references, never the records.
class RowStore
{
public:
    // A new empty record at a fixed address (only the store's own thread adds).
    EMailDisp &add();

private:
    // Blocks stay below the allocator's mmap threshold, so they come from the heap the last
    // list gave back rather than from fresh mappings.
    static constexpr int kBlock = 256;
    std::vector<std::unique_ptr<EMailDisp[]>> m_blocks;
    int m_used = kBlock;
};

// A list row: its sort key beside a pointer to its record.
struct RowRef
{
    qint64 key = 0; // EMailDisp::DateKey
    int id = 0;     // EMailDisp::MailID
    EMailDisp *row = nullptr;
};

// Rows split into the date groups, each group sorted; stores own the records.
struct GroupedRows
{
    std::vector<std::shared_ptr<RowStore>> stores;
    std::array<std::vector<RowRef>, GroupCount> groups;
    qsizetype size() const;
    // Adds a row whose record the caller made in one of its stores.
    void add(int group, EMailDisp &row) { groups[size_t(group)].push_back({row.DateKey, row.MailID, &row}); }
};

// The records of one group, in list order.
class RowsView
{
public:
    explicit RowsView(const std::vector<RowRef> &refs) : m_refs(&refs) {}
    struct iterator
    {
        std::vector<RowRef>::const_iterator at;
        const EMailDisp &operator*() const { return *at->row; }
        iterator &operator++() { ++at; return *this; }
        bool operator!=(const iterator &o) const { return at != o.at; }
    };
    size_t size() const { return m_refs->size(); }
    bool empty() const { return m_refs->empty(); }
    const EMailDisp &operator[](size_t i) const { return *(*m_refs)[i].row; }
    // The row's MailID without a look at its record.
    int id(size_t i) const { return (*m_refs)[i].id; }
    const EMailDisp &front() const { return *m_refs->front().row; }
    const EMailDisp &back() const { return *m_refs->back().row; }
    iterator begin() const { return {m_refs->begin()}; }
    iterator end() const { return {m_refs->end()}; }

private:
    const std::vector<RowRef> *m_refs;
};

// Orders rows by date (descending unless ascending), equal dates by MailID.
void SortRows(std::vector<RowRef> &rows, bool ascending);
// Merges src (each group sorted) into into (each group sorted); into takes src's stores
// and src is left empty.
void MergeRows(GroupedRows &into, GroupedRows &&src, bool ascending);

class LetterRollModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    explicit LetterRollModel(QObject *parent = nullptr);

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    bool hasChildren(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // Only the read mark (mt::reading::HasReadRole) is set from outside.
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;

    // Removes every row.
    void clear();
    // Puts these rows (each group sorted in the current order) in place of all rows. With
    // firstRows >= 0 only that many mail rows, in list order, are rows of the model at once;
    // revealMore hands the others to the view a step at a time. Group rows, captions,
    // groupRows and mailCount cover every row from the start.
    void replaceAll(GroupedRows &&rows, qsizetype firstRows = -1);
    // Makes up to n more held rows rows of the model, in list order; true while some stay held.
    bool revealMore(qsizetype n);
    void revealAll() { revealMore(mailCount()); }
    bool revealing() const { return m_partial; }
    // Adds one row to a group (new mail), or replaces the row with the same MailID when
    // replace is set and such a row exists. Returns its index.
    QModelIndex addRow(int group, const EMailDisp &row, bool replace);
    bool removeMail(int mailId);
    // Removes the rows of these mails in one pass; selection, focus and folded groups of
    // the rows that stay are kept.
    void removeMails(const QList<qint64> &mailIds);
    // Every row read.
    void setAllRead();
    // Drags carry the mail ids of the dragged rows (group rows are not draggable).
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    // Moves a mail's row into another group at its place by date; the row keeps its
    // selection and focus. The group becomes a row when it was empty, and the old one
    // goes when it empties. Returns the row's new index (invalid when there is no row).
    QModelIndex moveMail(int mailId, int toGroup);
    // Tells the view that the mail's row changed.
    void mailChanged(int mailId);

    bool ascending() const { return m_ascending; }
    void setAscending(bool ascending);
    // Column 4 caption: recipients in drafts and sent mail.
    void setRecipientsCaption(bool recipients);
    // Now of the date column texts.
    void setNow(const QDateTime &now) { m_now = now; }
    QDateTime now() const { return m_now; }

    // Access by index (rows still held have none).
    bool isGroup(const QModelIndex &index) const;
    int groupOf(const QModelIndex &index) const;          // -1 for invalid
    EMailDisp *mail(const QModelIndex &index);             // null on group rows
    QModelIndex groupIndex(int group) const;               // invalid when the group is empty
    QModelIndex indexOfMail(int mailId) const;
    RowsView groupRows(int group) const { return RowsView(m_rows.groups[size_t(group)]); }
    qsizetype mailCount() const;
    // Every group's caption, "" for hidden (empty) groups.
    QString groupCaption(int group) const;

private:
    int visibleRow(int group) const;
    // Mail rows of the group that are rows of the model (the rest are still held).
    size_t shown(int group) const { return m_partial ? m_shown[size_t(group)] : m_rows.groups[size_t(group)].size(); }
    int groupAtRow(int row) const;
    void rebuildVisible();

    void dropRows(); // frees the current rows on a worker
    GroupedRows m_rows;
    std::shared_ptr<RowStore> m_added; // records of rows added one by one
    std::vector<int> m_visible;   // group numbers of the top-level rows
    std::array<bool, GroupCount> m_keep{}; // shown while empty (during a move)
    std::array<int, GroupCount> m_rowOfGroup{};
    // While a long list is handed over in steps: the first m_shown[g] rows of each group are
    // rows of the model. Every change of the rows hands over the rest first.
    bool m_partial = false;
    std::array<size_t, GroupCount> m_shown{};
    bool m_ascending = false;
    bool m_recipients = false;
    QDateTime m_now;
    std::vector<QIcon> m_icons;
};

// Picture of image-list position n (1..18).
QIcon ListIcon(int n);

} // namespace letterroll
