#pragma once
// The attachment manager's data, without widgets: the filters of the tree nodes and the
// search as bound SQL pieces, the statement of one shard, the conversion of a shard's rows
// into list records (on the worker) and the size text.
#include <QDate>
#include <QString>
#include <QVariantList>
#include <atomic>
#include <vector>

namespace mt::db { class RowStream; }

namespace satchel {

// One attachment of the list.
struct AttaRow
{
    QString name;        // DispFileName, else FileName
    QString type;        // extension of the name with its point, "" when none
    qint64 size = 0;
    QString sender;      // DispFromMail
    QString subject;     // MSubject
    QString sendDate;    // "yyyy-MM-dd HH:mm:ss"
    qint64 dateKey = 0;  // yyyyMMddHHmmss, for the order
    qint64 mailId = 0;
    qint64 attaId = 0;
    QString recipients;  // DispToMail
    QString fileDate;
    QString attaGuid;
    QString recpopId;
};

// Rows newest first (equal dates: larger MailID, then larger AttaID first). While a load
// collects its shards they wait in parts, each moved once into rows at the end: a row is
// too large to be moved about by merging and sorting in place.
struct AttaRows
{
    std::vector<AttaRow> rows;
    std::vector<std::vector<AttaRow>> parts;
    size_t size() const
    {
        size_t n = rows.size();
        for (const auto &p : parts)
            n += p.size();
        return n;
    }
};
// Adds part's rows to all's parts.
void AppendAttaRows(AttaRows &all, AttaRows &&part);
// Every row of all, parts included, into rows, newest first.
void SortAttaRows(AttaRows &all);

// A WHERE piece (" and ...") with $1.. placeholders and their values.
struct AttaFilter
{
    QString sql;
    QVariantList params;
    bool operator==(const AttaFilter &) const = default;
};

// Filter keys kept on the main tree's nodes: "0" lists nothing, "" everything.
const QString &NoListKey();
QString DaysKey(int days);     // the last n days (3, 7, 30, 90, 180, 365)
QString OlderKey();            // sent on or before the day 365 days ago
QString AccountKey(qint64 accountId);
// The filter of a main-tree key for the day today; false for "0" and unknown keys.
bool MainFilter(const QString &key, const QDate &today, AttaFilter &out);
// The customer page: all mails of the customer (contactId 0), or those of one contact or
// customer folder.
AttaFilter CustomerFilter(qint64 custId, qint64 contactId);
// filter and a case-insensitive match of the attachment's file name against the text
// (its '%', '_' and '\' match themselves).
AttaFilter WithSearch(const AttaFilter &filter, const QString &text);

// The statement of shard d with filter's text.
QString ShardStatement(int d, const AttaFilter &filter);
// A shard's rows as they stream in, sorted newest first; empty when stop is set meanwhile.
// Throws mt::db::DbError.
AttaRows ConvertAttaRows(mt::db::RowStream &rows, const std::atomic_bool &stop);

// The extension of a file name with its point ("" when none), folders in the name ignored.
QString TypeOf(const QString &name);
// "1 KB" below 1024 bytes (0 too); else KB, MB or GB rounded up.
QString SizeText(qint64 bytes);

} // namespace satchel
