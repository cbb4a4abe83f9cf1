#pragma once
// Follow-up records ("商机跟进", table custtrack) as the customer card and the customer list
// use them, without widgets: one record to edit, its storing, deleting and marking done,
// the drop-down lists, a customer's records as the grids show them, and when a record is due.
// Every change is stored at once, apart from the customer's own save.
#include <QDateTime>
#include <QString>
#include <optional>
#include <vector>

namespace mt::db { class Connection; class Result; }

namespace mt::customers {

constexpr int TrackInProgress = 3; // "正在跟进"
constexpr int TrackDone = 2;       // "跟进完成"

struct TrackRecord
{
    qint64 trackId = 0; // 0 until stored
    qint64 custId = 0;
    std::optional<qint64> linkerId, tools, label, stage;
    QString situation, memo, remarks;
    QDateTime remindDate; // invalid: none
    bool remind = false;
    QDateTime createDate;
    int status = TrackInProgress;
};

// A new record of the customer: created now, in progress, empty texts, no reminder.
TrackRecord NewTrack(qint64 custId, const QDateTime &now);
// The stored record; throws when it is gone.
TrackRecord LoadTrack(mt::db::Connection &conn, qint64 trackId);
// Inserts a new record (trackId then set) or updates a stored one. Throws on every
// failure, also when the stored record no longer exists; the record is left as it was.
void SaveTrack(mt::db::Connection &conn, TrackRecord &rec);
void DeleteTrack(mt::db::Connection &conn, qint64 trackId);
// Sets the status to done.
void MarkTrackDone(mt::db::Connection &conn, qint64 trackId);

struct Choice
{
    qint64 id = 0;
    QString text;
};
// Rows of dictionaries of one kind (0 labels, 1 stages, 2 grades, 3 ways) as the database returns them.
std::vector<Choice> DictionaryChoices(mt::db::Connection &conn, int dtype);
// The customer's contacts, every status, "LinkNAME" standing for "LinkID".
std::vector<Choice> ContactChoices(mt::db::Connection &conn, qint64 custId);

// One row of a follow-up grid: the record with the names of its contact, way, label and stage.
struct TrackListRow
{
    qint64 trackId = 0;
    qint64 custId = 0;
    QString situation, linkName, toolsName, labelName, stageName, memo, remarks;
    QString remindDate, createDate; // as the database gives them ("" for none)
    QString status;                 // as stored
};
// The customer's records, newest first.
std::vector<TrackListRow> LoadCustomerTracks(mt::db::Connection &conn, qint64 custId);
// The statement LoadCustomerTracks runs ($1 the customer).
QString CustomerTracksSql();
// One row of a statement that selects custtrack's columns with "LinkNAME" and the
// tracklinkertoolsname, tracklabelname and trackstagename of the grids.
TrackListRow TrackRowOf(const mt::db::Result &r, int row);

// "正在跟进" for 3, "跟进完成" for 2, else the stored text.
QString TrackStatusText(const QString &status);

// How a record's row is highlighted at the moment now: overdue (due up to the end of
// today), soon (due within three days after that), or normal. Done records, and those
// whose status is empty or not a number (read as done), are never highlighted; nor are
// records without a date. A date that cannot be read is normal and sets *unreadable.
enum class TrackDue { Normal, Overdue, Soon };
TrackDue TrackDueState(const QString &remindDate, const QString &status, const QDateTime &now, bool *unreadable = nullptr);

} // namespace mt::customers
