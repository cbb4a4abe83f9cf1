#pragma once
// The follow-up grid of one customer with its toolbar ("添加", "修改", "删除", "跟进完成"),
// as the customer card's tab and the customer list's lower panel show it. The two differ
// only in their texts (FollowUpTexts). Rows that are due are highlighted: red up to the end
// of today, yellow within the three days after.
#include "Public/customers/FollowUps.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QSet>
#include <QWidget>
#include <functional>
#include <vector>

class QTableView;
class QToolButton;

namespace mt::customers {

// Background of a due row; invalid for a normal one.
QColor TrackDueColor(TrackDue due);

// Captions of one host form: its language section and keys.
struct FollowUpTexts
{
    QString section;
    QString cls;           // form class for log lines ("TFClientCard")
    int add, edit, del, done;
    int firstColumn;       // "跟进内容"; the other eight columns follow in order
    int askDelete, deleteCaption;
    int askDone, doneCaption;
    int dialogCaption;     // "客户跟进情况", followed by " - " and the form's own text

    static FollowUpTexts Card(); // section "1004" of the customer card
    static FollowUpTexts List(); // section "1003" of the customer list
    QString Text(int key, const QString &def) const;
};

// The rows of one customer's grid, read-only.
class FollowUpModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { Situation, LinkName, Tools, Stage, Label, Memo, RemindDate, CreateDate, Status, ColumnCount };

    FollowUpModel(const FollowUpTexts &texts, QObject *parent = nullptr);

    void SetRows(std::vector<TrackListRow> rows);
    const TrackListRow *Row(int row) const;
    int RowOfTrack(qint64 trackId) const;
    // The clock the highlighting compares with.
    void SetClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    FollowUpTexts m_texts;
    std::vector<TrackListRow> m_rows;
    std::function<QDateTime()> m_clock;
    mutable QSet<qint64> m_logged; // rows whose unreadable date is already in the log
};

class TFollowUpPanel : public QWidget
{
    Q_OBJECT
public:
    explicit TFollowUpPanel(const FollowUpTexts &texts, QWidget *parent = nullptr);

    // The customer whose records are shown; 0 shows none (and "添加" does nothing).
    void SetCustomer(qint64 custId);
    // The customer with its records read elsewhere (together with the list that shows it).
    void ShowCustomer(qint64 custId, std::vector<TrackListRow> rows);
    qint64 Customer() const { return m_custId; }
    // The text after "<caption> - " in the dialog's title, asked when the dialog opens.
    void SetCaptionSource(std::function<QString()> source) { m_captionSource = std::move(source); }
    void SetClock(std::function<QDateTime()> clock);
    // Reads the customer's records again, keeping the focused record where it still is.
    void Refresh();

    // The toolbar; each returns true when it changed a record.
    bool AddTrack();
    bool EditTrack();
    bool DeleteTrack();
    bool MarkDone();

    QTableView *Grid() const { return m_grid; }
    FollowUpModel *Model() const { return m_model; }

signals:
    // A record was added, changed or deleted.
    void tracksChanged();

private:
    template <class Fn>
    bool Guarded(const char *where, Fn &&fn);
    const TrackListRow *Focused() const;
    QString DialogCaption() const;
    void Focus(qint64 trackId);

    FollowUpTexts m_texts;
    qint64 m_custId = 0;
    std::function<QString()> m_captionSource;
    FollowUpModel *m_model = nullptr;
    QTableView *m_grid = nullptr;
};

} // namespace mt::customers
