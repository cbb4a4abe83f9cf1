/*
 * Turns the attachment manager's filters into SQL and shard rows into sorted records. Tree node
 * keys become AttaFilter pieces through MainFilter, the customer page builds one with
 * CustomerFilter, and WithSearch appends a name match numbered after the params already bound.
 * ShardStatement puts a filter under one shard's three joined tables. Each shard's stream is
 * converted by ConvertAttaRows, and a load's results are gathered whole with AppendAttaRows and
 * then ordered once by SortAttaRows.
 */
#include "plugins/satchel/AttaQuery.h"

#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"

#include <algorithm>

namespace satchel {

// Only whole vectors are moved, so no single row is copied; empty vectors are skipped, and part is
// left empty afterwards.
void AppendAttaRows(AttaRows &all, AttaRows &&part)
{
    if (!part.rows.empty())
        all.parts.push_back(std::move(part.rows));
    for (auto &p : part.parts)
        if (!p.empty())
            all.parts.push_back(std::move(p));
    part = AttaRows();
}

void SortAttaRows(AttaRows &all)
{
    // rows joins the others as one more part, so rows and parts alike end up in the result.
    if (!all.rows.empty())
        all.parts.push_back(std::move(all.rows));
    // The order is found on small keys; each row then moves once.
    struct Key
    {
        qint64 date, mail, atta;
        quint32 part, at;
    };
    std::vector<Key> keys;
    keys.reserve(all.size());
    for (size_t p = 0; p < all.parts.size(); ++p)
        for (size_t i = 0; i < all.parts[p].size(); ++i) {
            const AttaRow &r = all.parts[p][i];
            keys.push_back({r.dateKey, r.mailId, r.attaId, quint32(p), quint32(i)});
        }
    // Descending on all three keys, so a dateKey of 0 (a NULL or unreadable date) sorts last.
    // std::sort is not stable: rows equal on date, MailID and AttaID may come out in either order.
    std::sort(keys.begin(), keys.end(), [](const Key &a, const Key &b) {
        if (a.date != b.date)
            return a.date > b.date;
        if (a.mail != b.mail)
            return a.mail > b.mail;
        return a.atta > b.atta;
    });
    std::vector<AttaRow> rows;
    rows.reserve(keys.size());
    // Each key names its row by part and index, so every row is moved exactly once; parts, now
    // holding only moved-from rows, is cleared afterwards.
    for (const Key &k : keys)
        rows.push_back(std::move(all.parts[k.part][k.at]));
    all.rows.swap(rows);
    all.parts.clear();
}

const QString &NoListKey()
{
    static const QString k = QStringLiteral("0");
    return k;
}

QString DaysKey(int days) { return QStringLiteral("D") + QString::number(days); }
QString OlderKey() { return QStringLiteral("OLD"); }
QString AccountKey(qint64 accountId) { return QStringLiteral("P") + QString::number(accountId); }

bool MainFilter(const QString &key, const QDate &today, AttaFilter &out)
{
    // out is reset first, so a false return leaves it empty; an empty key gives the empty filter,
    // which lists every attachment.
    out = {};
    if (key.isEmpty())
        return true;
    bool ok = false;
    // With today T, the single bound is the end of the day T minus 365 days.
    if (key == OlderKey()) {
        out.sql = QStringLiteral(" and ml.\"SendDate\" <= $1::timestamp");
        out.params << today.addDays(-365).toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 23:59:59");
        return true;
    }
    // For "D7" the range runs from T-7 at 00:00:01 to the end of T; a count that is no number, or
    // is 0 or less, is refused.
    if (key.startsWith(QLatin1Char('D'))) {
        const int days = key.mid(1).toInt(&ok);
        if (!ok || days <= 0)
            return false;
        out.sql = QStringLiteral(" and ml.\"SendDate\" between $1::timestamp and $2::timestamp");
        out.params << today.addDays(-days).toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 00:00:01")
                   << today.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 23:59:59");
        return true;
    }
    if (key.startsWith(QLatin1Char('P'))) {
        const qint64 account = key.mid(1).toLongLong(&ok);
        if (!ok)
            return false;
        out.sql = QStringLiteral(" and mact.\"MPopID\" = $1");
        out.params << account;
        return true;
    }
    // NoListKey's "0" and every unknown key end here.
    return false;
}

AttaFilter CustomerFilter(qint64 custId, qint64 contactId)
{
    AttaFilter f;
    f.sql = QStringLiteral(" and mact.\"CustID\" = $1");
    f.params << custId;
    // Only a positive contactId narrows to CustLinkID, so 0 gives all mails of the customer.
    if (contactId > 0) {
        f.sql += QStringLiteral(" and mact.\"CustLinkID\" = $2");
        f.params << contactId;
    }
    return f;
}

AttaFilter WithSearch(const AttaFilter &filter, const QString &text)
{
    AttaFilter f = filter;
    f.params << QLatin1Char('%') + mt::db::escapeLike(LowerText(text)) + QLatin1Char('%');
    // The placeholder is numbered after the append, so it is $1 on an empty filter and $3 after a
    // customer filter with a contact.
    f.sql += QStringLiteral(" and mt.\"FileName\" ILIKE $%1 ESCAPE '\\'").arg(f.params.size());
    return f;
}

// d names the shard's tables: d = 3 reads matta3, mail3 and maction3. Only rows with FileType 4
// are taken, before the filter's own conditions.
QString ShardStatement(int d, const AttaFilter &filter)
{
    const QString n = QString::number(d);
    return QStringLiteral("SELECT mt.\"MailID\", mt.\"AttaID\", mt.\"AttaGuid\", mt.\"FileName\", mt.\"DispFileName\", mt.\"FileSize\", "
                          "ml.\"DispFromMail\", ml.\"MSubject\", ml.\"SendDate\", ml.\"FileDate\", ml.\"RecpopID\", ml.\"DispToMail\" "
                          "FROM matta")
        + n + QStringLiteral(" AS mt LEFT JOIN mail") + n + QStringLiteral(" AS ml ON ml.\"MailID\" = mt.\"MailID\" LEFT JOIN maction") + n
        + QStringLiteral(" AS mact ON mt.\"MailID\" = mact.\"MailID\" WHERE mt.\"FileType\" = 4") + filter.sql;
}

namespace {

// "yyyy-MM-dd HH:mm:ss[.ffffff]" as yyyyMMddHHmmss; 0 for anything else (NULL too).
qint64 dateKeyOf(const char *p, int n)
{
    // Shorter than a date gives 0; positions past n count as zeros, so a date without a time sorts
    // as its midnight.
    if (n < 10)
        return 0;
    // The digit positions of "yyyy-MM-dd HH:mm:ss", with the separators skipped; anything after
    // the seconds is ignored.
    static const int at[] = {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18};
    qint64 key = 0;
    for (int i : at) {
        int digit = 0;
        if (i < n) {
            if (p[i] < '0' || p[i] > '9')
                return 0;
            digit = p[i] - '0';
        }
        key = key * 10 + digit;
    }
    return key;
}

qint64 toInt(const mt::db::RowStream &rows, int column)
{
    // NULL and non-numeric text both give 0.
    return rows.isNull(column) ? 0 : QByteArray::fromRawData(rows.raw(column), rows.length(column)).toLongLong();
}

} // namespace

QString TypeOf(const QString &name)
{
    // With no folder in the name both lastIndexOf calls give -1, so base starts at 0. "a.b/c"
    // gives base "c" and no type; "x.tar.gz" gives ".gz".
    const QString base = name.mid(std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\'))) + 1);
    const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 ? base.mid(dot) : QString();
}

AttaRows ConvertAttaRows(mt::db::RowStream &rows, const std::atomic_bool &stop)
{
    AttaRows out;
    // With no rows, the column lookups are skipped and out stays empty.
    if (!rows.next())
        return out;
    // Column indices are looked up once, after the first row has arrived, and then reused for
    // every row.
    auto col = [&rows](const char *name) { return rows.column(name); };
    const int cId = col("MailID"), cAtta = col("AttaID"), cGuid = col("AttaGuid"), cFile = col("FileName"), cDisp = col("DispFileName"),
              cSize = col("FileSize"), cFrom = col("DispFromMail"), cSubject = col("MSubject"), cDate = col("SendDate"),
              cFDate = col("FileDate"), cPop = col("RecpopID"), cTo = col("DispToMail");
    do {
        // A stop discards the rows converted so far, not only the rest.
        if (stop.load(std::memory_order_relaxed))
            return {};
        AttaRow r;
        r.mailId = toInt(rows, cId);
        r.attaId = toInt(rows, cAtta);
        r.attaGuid = rows.text(cGuid);
        r.name = rows.text(cDisp);
        // A blank display name falls back to FileName.
        if (TrimText(r.name).isEmpty())
            r.name = rows.text(cFile);
        r.type = TypeOf(r.name);
        r.size = toInt(rows, cSize);
        r.sender = rows.text(cFrom);
        r.subject = rows.text(cSubject);
        // A NULL date gets length 0, so dateKey is 0 and sendDate is empty; sendDate keeps at most
        // the 19 characters up to the seconds.
        const int dateLength = rows.isNull(cDate) ? 0 : rows.length(cDate);
        r.dateKey = dateKeyOf(rows.raw(cDate), dateLength);
        r.sendDate = QString::fromLatin1(rows.raw(cDate), std::min(dateLength, 19));
        r.fileDate = rows.text(cFDate);
        r.recpopId = rows.text(cPop);
        r.recipients = rows.text(cTo);
        out.rows.push_back(std::move(r));
    } while (rows.next());
    SortAttaRows(out);
    return out;
}

QString SizeText(qint64 bytes)
{
    // Rounds up: 1025 bytes gives (1025 + 1023) / 1024 = 2, so "2 KB"; exactly 1 MiB gives "1 MB".
    auto up = [bytes](qint64 unit) { return (bytes + unit - 1) / unit; };
    if (bytes >= (qint64(1) << 30))
        return QString::number(up(qint64(1) << 30)) + QStringLiteral(" GB");
    if (bytes >= (qint64(1) << 20))
        return QString::number(up(qint64(1) << 20)) + QStringLiteral(" MB");
    if (bytes >= 1024)
        return QString::number(up(1024)) + QStringLiteral(" KB");
    // Any size below 1024 bytes, 0 included.
    return QStringLiteral("1 KB");
}

} // namespace satchel
