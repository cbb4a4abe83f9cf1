#pragma once
// The list's model: sixteen date-group rows at the top level (only non-empty ones are
// rows of the model), mail rows below them as compact EMailDisp records. Sorting by date
// and grouping happen here; the view only shows.
#include "Public/EMailDisp.h"
#include "plugins/letterroll/DateGroups.h"

#include <QAbstractItemModel>
#include <QIcon>
#include <array>
#include <vector>

namespace letterroll {

enum Column { ColRead = 0, ColPri, ColAtta, ColSubject, ColFrom, ColDate, ColSize, ColTop, ColTree, ColumnCount };

// One shard's rows, already split into groups and sorted in the worker.
struct GroupedRows
{
    std::array<std::vector<EMailDisp>, GroupCount> groups;
    qsizetype size() const;
};

// Orders rows by date (descending unless ascending), equal dates by MailID.
void SortRows(std::vector<EMailDisp> &rows, bool ascending);
// Merges src (each group sorted) into into (each group sorted); src is left empty.
void MergeRows(GroupedRows &into, GroupedRows &&src, bool ascending);
// The rows of all parts (each group sorted) in one sorted list per group; parts are left empty.
GroupedRows MergeSorted(std::vector<GroupedRows> &&parts, bool ascending);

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
    // Merges rows (each group sorted in the current order) into the list.
    void merge(GroupedRows &&rows);
    // Puts these rows (each group sorted in the current order) in place of all rows.
    void replaceAll(GroupedRows &&rows);
    // Adds one row to a group (new mail), or replaces the row with the same MailID when
    // replace is set and such a row exists. Returns its index.
    QModelIndex addRow(int group, const EMailDisp &row, bool replace);
    bool removeMail(int mailId);

    bool ascending() const { return m_ascending; }
    void setAscending(bool ascending);
    // Column 4 caption: recipients in drafts and sent mail.
    void setRecipientsCaption(bool recipients);
    // Now of the date column texts.
    void setNow(const QDateTime &now) { m_now = now; }

    // Access by index.
    bool isGroup(const QModelIndex &index) const;
    int groupOf(const QModelIndex &index) const;          // -1 for invalid
    EMailDisp *mail(const QModelIndex &index);             // null on group rows
    QModelIndex groupIndex(int group) const;               // invalid when the group is empty
    QModelIndex indexOfMail(int mailId) const;
    const std::vector<EMailDisp> &groupRows(int group) const { return m_groups[size_t(group)]; }
    qsizetype mailCount() const;
    // Every group's caption, "" for hidden (empty) groups.
    QString groupCaption(int group) const;

private:
    int visibleRow(int group) const;
    int groupAtRow(int row) const;
    void rebuildVisible();

    void dropRows(); // frees the current rows on a worker
    std::array<std::vector<EMailDisp>, GroupCount> m_groups;
    std::vector<int> m_visible;   // group numbers of the top-level rows
    std::array<int, GroupCount> m_rowOfGroup{};
    bool m_ascending = false;
    bool m_recipients = false;
    QDateTime m_now;
    std::vector<QIcon> m_icons;
};

// Picture of image-list position n (1..18).
QIcon ListIcon(int n);

} // namespace letterroll
