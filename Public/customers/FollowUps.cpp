/*
 * Reads and writes custtrack follow-up records through mt::db::Connection with positional
 * parameters, and shapes them for the grids. LoadTrack and SaveTrack map between a TrackRecord and
 * the table: empty optional ids and invalid dates go in as nulls, and NULL or blank id columns
 * come out as empty optionals. CustomerTracksSql joins each record with its contact and dictionary
 * names, and TrackRowOf reads one row of such a result by column name into texts. TrackStatusText
 * and TrackDueState work on those texts to pick a label and a highlight.
 */
#include "Public/customers/FollowUps.h"

#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"

#include <stdexcept>

namespace mt::customers {

using mt::db::Connection;
using mt::db::Result;

namespace {

std::optional<qint64> OptId(const Result &r, const char *col)
{
    // A NULL column and one holding only whitespace both read as no id, so a blank text never
    // reaches toInt.
    if (r.isNull(0, QLatin1String(col)) || r.text(0, QLatin1String(col)).trimmed().isEmpty())
        return std::nullopt;
    return r.toInt(0, QLatin1String(col));
}

QVariant Bind(const std::optional<qint64> &v)
{
    // An empty optional binds as a null QVariant rather than 0, so an unset id is not written as a
    // number.
    return v ? QVariant(*v) : QVariant();
}

QVariant Bind(const QDateTime &t)
{
    return t.isValid() ? QVariant(t) : QVariant();
}

} // namespace

TrackRecord NewTrack(qint64 custId, const QDateTime &now)
{
    TrackRecord rec;
    rec.custId = custId;
    rec.createDate = now;
    return rec;
}

TrackRecord LoadTrack(Connection &conn, qint64 trackId)
{
    // An unknown id yields no rows and throws rather than returning a default record.
    const Result r = conn.exec(QStringLiteral("SELECT * FROM custtrack WHERE trackid = $1"), {trackId});
    if (r.rowCount() == 0)
        throw std::runtime_error("follow-up record " + std::to_string(trackId) + " does not exist");
    TrackRecord rec;
    rec.trackId = trackId;
    rec.custId = r.toInt(0, QStringLiteral("custid"));
    rec.linkerId = OptId(r, "tracklinkerid");
    rec.tools = OptId(r, "tracklinkertools");
    rec.label = OptId(r, "tracklabel");
    rec.stage = OptId(r, "trackstage");
    rec.situation = r.text(0, QStringLiteral("tracksituation"));
    rec.memo = r.text(0, QStringLiteral("trackmemo"));
    rec.remarks = r.text(0, QStringLiteral("trackremarks"));
    rec.remindDate = r.toDateTime(0, QStringLiteral("reminddate"));
    // The boolean arrives in PostgreSQL's text form, so only "t" reads as true; anything else
    // gives false.
    rec.remind = r.text(0, QStringLiteral("remind")) == QLatin1String("t");
    rec.createDate = r.toDateTime(0, QStringLiteral("createdate"));
    // TrackInProgress is passed to toInt as the default value, the same status a new record starts
    // with.
    rec.status = int(r.toInt(0, QStringLiteral("trackstatus"), TrackInProgress));
    return rec;
}

void SaveTrack(Connection &conn, TrackRecord &rec)
{
    // The order of these values is the order of $1..$12 in both statements below; a field added to
    // one must be added at the same place in both.
    const QVariantList values = {rec.custId,   Bind(rec.linkerId), Bind(rec.tools),      Bind(rec.label),
                                 Bind(rec.stage), rec.situation,   rec.memo,             rec.remarks,
                                 Bind(rec.remindDate), rec.remind, Bind(rec.createDate), rec.status};
    // A trackId of 0 or below means the record was never stored. RETURNING hands back the id the
    // database assigned, which goes into rec, so a second save updates instead of inserting again.
    if (rec.trackId <= 0) {
        const Result r = conn.exec(
            QStringLiteral("INSERT INTO custtrack (custid, tracklinkerid, tracklinkertools, tracklabel, trackstage, "
                           "tracksituation, trackmemo, trackremarks, reminddate, remind, createdate, trackstatus) "
                           "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12) RETURNING trackid"),
            values);
        rec.trackId = r.toInt(0, QStringLiteral("trackid"));
        return;
    }
    const Result r = conn.exec(
        QStringLiteral("UPDATE custtrack SET custid = $1, tracklinkerid = $2, tracklinkertools = $3, tracklabel = $4, "
                       "trackstage = $5, tracksituation = $6, trackmemo = $7, trackremarks = $8, reminddate = $9, "
                       "remind = $10, createdate = $11, trackstatus = $12 WHERE trackid = $13"),
        QVariantList(values) << rec.trackId);
    // A record deleted elsewhere meanwhile: the edits would vanish without a word.
    if (r.affectedRows() == 0)
        throw std::runtime_error("follow-up record " + std::to_string(rec.trackId) + " no longer exists");
}

void DeleteTrack(Connection &conn, qint64 trackId)
{
    // No check of the affected rows: deleting a record that is already gone is not an error.
    conn.exec(QStringLiteral("DELETE FROM custtrack WHERE trackid = $1"), {trackId});
}

void MarkTrackDone(Connection &conn, qint64 trackId)
{
    conn.exec(QStringLiteral("UPDATE custtrack SET trackstatus = $1 WHERE trackid = $2"), {TrackDone, trackId});
}

std::vector<Choice> DictionaryChoices(Connection &conn, int dtype)
{
    const Result r = conn.exec(QStringLiteral("SELECT did, dname FROM dictionaries WHERE dtype = $1 ORDER BY did"), {dtype});
    std::vector<Choice> out;
    for (int i = 0; i < r.rowCount(); ++i)
        out.push_back({r.toInt(i, QStringLiteral("did")), r.text(i, QStringLiteral("dname"))});
    return out;
}

std::vector<Choice> ContactChoices(Connection &conn, qint64 custId)
{
    const Result r = conn.exec(QStringLiteral("SELECT \"LinkID\", \"LinkNAME\" FROM custlinker WHERE \"CustID\" = $1 ORDER BY \"LinkID\""),
                               {custId});
    std::vector<Choice> out;
    for (int i = 0; i < r.rowCount(); ++i)
        out.push_back({r.toInt(i, QStringLiteral("LinkID")), r.text(i, QStringLiteral("LinkNAME"))});
    return out;
}

QString CustomerTracksSql()
{
    // The LEFT JOINs keep records whose contact or dictionary entries are unset or missing.
    // trackid DESC puts the newest record first, which AddTrack in the panel relies on.
    return QStringLiteral("SELECT ck.*, cl.\"LinkNAME\", ds1.dname AS tracklinkertoolsname, ds2.dname AS tracklabelname, "
                          "ds3.dname AS trackstagename FROM custtrack AS ck "
                          "LEFT JOIN custlinker AS cl ON ck.tracklinkerid = cl.\"LinkID\" "
                          "LEFT JOIN dictionaries AS ds1 ON ck.tracklinkertools = ds1.did "
                          "LEFT JOIN dictionaries AS ds2 ON ck.tracklabel = ds2.did "
                          "LEFT JOIN dictionaries AS ds3 ON ck.trackstage = ds3.did "
                          "WHERE custid = $1 ORDER BY trackid DESC");
}

std::vector<TrackListRow> LoadCustomerTracks(Connection &conn, qint64 custId)
{
    const Result r = conn.exec(CustomerTracksSql(), {custId});
    std::vector<TrackListRow> out;
    out.reserve(size_t(r.rowCount()));
    for (int i = 0; i < r.rowCount(); ++i)
        out.push_back(TrackRowOf(r, i));
    return out;
}

// Columns are read by name, so any statement returning these column names works, whatever its
// joins or column order.
TrackListRow TrackRowOf(const Result &r, int i)
{
    TrackListRow row;
    row.trackId = r.toInt(i, QStringLiteral("trackid"));
    row.custId = r.toInt(i, QStringLiteral("custid"));
    row.situation = r.text(i, QStringLiteral("tracksituation"));
    row.linkName = r.text(i, QStringLiteral("LinkNAME"));
    row.toolsName = r.text(i, QStringLiteral("tracklinkertoolsname"));
    row.labelName = r.text(i, QStringLiteral("tracklabelname"));
    row.stageName = r.text(i, QStringLiteral("trackstagename"));
    row.memo = r.text(i, QStringLiteral("trackmemo"));
    row.remarks = r.text(i, QStringLiteral("trackremarks"));
    row.remindDate = r.text(i, QStringLiteral("reminddate"));
    row.createDate = r.text(i, QStringLiteral("createdate"));
    row.status = r.text(i, QStringLiteral("trackstatus"));
    return row;
}

QString TrackStatusText(const QString &status)
{
    // The status is trimmed only for the comparison: any status other than 3 or 2 comes back with
    // its original spacing.
    const QString s = status.trimmed();
    if (s == QLatin1String("3"))
        return QStringLiteral("正在跟进");
    if (s == QLatin1String("2"))
        return QStringLiteral("跟进完成");
    return status;
}

TrackDue TrackDueState(const QString &remindDate, const QString &status, const QDateTime &now, bool *unreadable)
{
    if (unreadable)
        *unreadable = false;
    bool isNumber = false;
    // An empty or non-numeric status fails toInt and counts like a done record.
    const int s = status.trimmed().toInt(&isNumber);
    if (!isNumber || s == TrackDone || remindDate.trimmed().isEmpty())
        return TrackDue::Normal;
    // The server's text, with or without fractions of a second.
    QDateTime r = TextToDateTime(remindDate.left(19));
    if (!r.isValid()) {
        if (unreadable)
            *unreadable = true;
        return TrackDue::Normal;
    }
    // end is the last second of now's day. A reminder earlier today, or on any day before, is
    // overdue; one due after end by at most 3 * 24 * 3600 seconds is soon. Example: due tomorrow
    // at 10:00 gives after = 10 h 1 s, so Soon; due four days later at noon gives more than 259200
    // s, so Normal.
    const QDateTime end(now.date(), QTime(23, 59, 59));
    if (r <= end)
        return TrackDue::Overdue;
    const qint64 after = end.secsTo(r);
    return after > 0 && after <= 3 * 24 * 3600 ? TrackDue::Soon : TrackDue::Normal;
}

} // namespace mt::customers
