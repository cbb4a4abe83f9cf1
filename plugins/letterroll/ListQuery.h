#pragma once
// The SQL of the list: one statement per shard for a node ("List") or a search inside the
// current scope ("Query"), the search condition of a quick search, and the conversion of
// a shard's rows into list records (done on the worker thread).
#include "plugins/letterroll/LetterRollModel.h"

#include <QString>
#include <QVariantList>
#include <atomic>

namespace mt::db { class RowStream; }

namespace letterroll {

// A search condition with its bound values ($1, $2, ... in the text).
struct SearchCondition
{
    QString sql;          // " and (...)" pieces, " and 1=1" when there is none
    QVariantList params;
    bool needsText = false; // joins the body-text shard
};

// Condition of a quick search: {"QueryList":[{"ITAG":n,"QueryStr":"..."}...]}.
SearchCondition BuildSearchCondition(const QString &json);

// The statement of shard d. mode "List": scope is the node's WHERE clause; "Query":
// scope is the stored scope and condition the search condition. draftSent selects the
// recipients for column 4.
QString ShardStatement(int d, bool query, const QString &scope, const QString &condition, bool withText, bool draftSent);

// Rows of one shard as they stream in, grouped and sorted; draftSent takes column 4 from
// the recipients. Dates carry utcOffset (seconds). Nothing when stop is set meanwhile.
// Throws mt::db::DbError on a missing column or a failing statement.
GroupedRows ConvertRows(mt::db::RowStream &rows, bool draftSent, const DateBounds &bounds, bool ascending, int utcOffset,
                        const std::atomic_bool *stop = nullptr);

// "yyyy-MM-dd HH:mm:ss[.ffffff]" or "yyyy-MM-dd" from the database, as that wall-clock
// time with a fixed offset from UTC: building a local-time QDateTime asks the C library's
// time-zone code, which takes a process-wide lock and serialised the ten shard jobs.
// Invalid when the text is no such date.
QDateTime ParseDbTimestamp(QLatin1String text, int utcOffset);

} // namespace letterroll
