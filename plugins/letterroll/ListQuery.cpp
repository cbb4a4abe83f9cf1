/*
 * Turns a quick-search request and a list scope into one SQL statement per numbered shard, then
 * turns that shard's streamed rows into grouped, sorted list records. BuildSearchCondition parses
 * the JSON and collects bound values through Patterns, whose placeholders $1, $2, … follow the
 * order of binding. The " and (...)" text it returns still holds +QUERYTABID+ in each sub-select.
 * ShardStatement replaces that with the shard number, and the caller binds SearchCondition::params
 * to it. ConvertRows reads the columns ShardStatement selects, by name, so both must get the same
 * draftSent. It interns repeated texts and returns nothing once the stop flag is raised.
 */
#include "plugins/letterroll/ListQuery.h"

#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace letterroll {

namespace {

// Builds "column LIKE $n ESCAPE '\'" for one search text; a text of exactly two
// characters also asks the column's bigram index, which serves patterns that trigrams
// (three characters and more) cannot. Characters are counted as the index counts them:
// code points, so 𠮷 or an emoji is one character, not two UTF-16 units.
class Patterns
{
public:
    explicit Patterns(QVariantList &params) : m_params(params) {}
    // Example: like("col", "ab") on an empty list gives "(col LIKE $1 ESCAPE '\' AND
    // mt_bigrams(col) @> ARRAY[$2]::text[])" and binds the escaped text wrapped in '%' as $1 and
    // "ab" as $2. Each fragment carries its own numbers, so they match their values whatever order
    // the calls run in.
    QString like(const QString &column, const QString &text)
    {
        QString sql = column + QStringLiteral(" LIKE ") + bind(QLatin1Char('%') + mt::db::escapeLike(text) + QLatin1Char('%'))
            + QStringLiteral(" ESCAPE '\\'");
        if (characters(text) == 2)
            sql = QLatin1Char('(') + sql + QStringLiteral(" AND mt_bigrams(") + column + QStringLiteral(") @> ARRAY[")
                + bind(text) + QStringLiteral("]::text[])");
        return sql;
    }

private:
    // A low surrogate counts nothing only right after a high surrogate, so a pair is one character
    // and a lone surrogate is one. Example: "a𠮷" has size 3 and gives 2, which takes the bigram
    // branch.
    static qsizetype characters(const QString &text)
    {
        qsizetype n = 0;
        for (qsizetype i = 0; i < text.size(); ++i)
            n += text[i].isLowSurrogate() && i > 0 && text[i - 1].isHighSurrogate() ? 0 : 1;
        return n;
    }
    // The placeholder number is the list's new size, so values shared by several Patterns calls
    // keep one running sequence.
    QString bind(const QString &value)
    {
        m_params << value;
        return QLatin1Char('$') + QString::number(m_params.size());
    }
    QVariantList &m_params;
};

// The blanks that the stored body text has removed.
QString withoutBlanks(const QString &s)
{
    QString out;
    out.reserve(s.size());
    for (QChar c : s) {
        const char16_t u = c.unicode();
        if (u != 0x20 && u != 0x09 && u != 0xA0 && u != 0x3000 && u != 0x0D && u != 0x0A)
            out += c;
    }
    return out;
}

} // namespace

SearchCondition BuildSearchCondition(const QString &json)
{
    SearchCondition c;
    Patterns p(c.params);
    // Each test is a sub-select on its own shard table: the table's indexes serve it, also
    // where "everything" joins several tables with OR.
    auto in = [](const QString &table, const QString &test) {
        // The +QUERYTABID+ marker is left in the text; ShardStatement puts the shard number there.
        // A "List" statement never passes a condition, so no marker reaches it.
        return QStringLiteral("mm.\"MailID\" in ( SELECT \"MailID\" FROM ") + table + QStringLiteral("+QUERYTABID+ WHERE ") + test
            + QStringLiteral(" )");
    };
    auto attachment = [&](const QString &s) {
        return in(QStringLiteral("matta"), p.like(QStringLiteral("\"FileName\""), s) + QStringLiteral(" and \"FileType\" = 4"));
    };
    auto address = [&](const char *column, const QString &s) {
        return in(QStringLiteral("mfrom"), p.like(QLatin1Char('"') + QLatin1String(column) + QLatin1Char('"'), s));
    };
    // Unparsable JSON gives an empty object and no items, so the result falls back to " and 1=1".
    const QJsonObject root = QJsonDocument::fromJson(json.toUtf8()).object();
    const QJsonArray items = root.value(QStringLiteral("QueryList")).toArray();
    for (const QJsonValue &v : items) {
        const QJsonObject item = v.toObject();
        const QJsonValue tag = item.value(QStringLiteral("ITAG"));
        // ITAG may come as a number or as numeric text; anything else becomes 0, which matches no
        // case and adds no test.
        const int itag = tag.isString() ? tag.toString().toInt() : tag.toInt();
        // The search text goes through LowerText, as the subject's search copy does when it is
        // stored. An empty text gives "%%", which matches every non-null value.
        const QString s = LowerText(item.value(QStringLiteral("QueryStr")).toString());
        QString test;
        switch (itag) {
        case 1: test = address("FromMail", s); break;
        case 2: test = address("ToMail", s); break;
        case 3: test = address("CC", s); break;
        case 4: test = address("QSubject", s); break;
        case 5:
            // One OR of three sub-selects: attachment names, the four address and subject columns,
            // and the body text with its blanks removed.
            test = attachment(s) + QStringLiteral(" or ")
                + in(QStringLiteral("mfrom"), p.like(QStringLiteral("\"FromMail\""), s) + QStringLiteral(" or ")
                                                  + p.like(QStringLiteral("\"CC\""), s) + QStringLiteral(" or ")
                                                  + p.like(QStringLiteral("\"ToMail\""), s) + QStringLiteral(" or ")
                                                  + p.like(QStringLiteral("\"QSubject\""), s))
                + QStringLiteral(" or ") + in(QStringLiteral("mtext"), p.like(QStringLiteral("\"HText\""), withoutBlanks(s)));
            // Tells ShardStatement to join the body-text table too.
            c.needsText = true;
            break;
        case 6: test = attachment(s); break;
        default: break;
        }
        // Every recognised item narrows the result. Two items, sender and subject, give " and
        // (sender test) and (subject test)".
        if (!test.isEmpty())
            c.sql += QStringLiteral(" and (") + test + QLatin1Char(')');
    }
    if (c.sql.isEmpty())
        c.sql = QStringLiteral(" and 1=1");
    return c;
}

QString ShardStatement(int d, bool query, const QString &scope, const QString &condition, bool withText, bool draftSent)
{
    const QString n = QString::number(d);
    // Only what a list row holds: the whole mail and action rows cost memory and time
    // on both sides for columns nobody reads.
    // A group mailing's master copy has no To of its own: its recipients are its rows.
    const QString recipients = QStringLiteral(
        "COALESCE(NULLIF(mm.\"DispToMail\", ''), (SELECT string_agg(COALESCE(NULLIF(g.linker_name, ''), g.linker_mail), ';' "
        "ORDER BY g.gkey) FROM groupsendlink g WHERE g.sendid = mm.\"MailID\" AND aa.\"MStatus\" = 30)) AS \"DispToMail\"");
    const QString columns = QStringLiteral("mm.\"MailID\",") + (draftSent ? recipients : QStringLiteral("mm.\"DispFromMail\""))
        + QStringLiteral(",mm.\"SendDate\",mm.\"MSubject\",mm.\"MSize\",aa.\"MRead\",mm.\"Pri\",mm.\"Atta\",aa.\"MTop\","
                         "mm.\"FileGuid\",mm.\"FileNGuid\",mm.\"FileDate\",mm.\"RecpopID\",mm.\"ReadReceiptTo\",aa.\"MStatus\","
                         "aa.\"MRe\",mm.\"isSend\",aa.\"MColor\"");
    // Shard d reads from mail<d> and maction<d>; emailuser is always joined.
    QStringList parts{QStringLiteral("SELECT ") + columns + QStringLiteral(" from mail") + n + QStringLiteral(" as mm LEFT JOIN maction") + n
                          + QStringLiteral(" as aa on mm.\"MailID\" = aa.\"MailID\""),
                      QStringLiteral("LEFT JOIN emailuser as eu on eu.\"Userid\"=aa.\"MPopID\"")};
    // The "List" mode uses only the node's own WHERE clause. It has no mfrom join and no marker
    // replacement.
    if (!query) {
        parts << scope.trimmed();
        return parts.join(QLatin1Char(' '));
    }
    parts << QStringLiteral("LEFT JOIN mfrom") + n + QStringLiteral(" as mf on mf.\"MailID\"=mm.\"MailID\"");
    if (withText)
        parts << QStringLiteral("LEFT JOIN mtext") + n + QStringLiteral(" as mt on mt.\"MailID\"=mm.\"MailID\"");
    parts << scope << condition;
    // The marker is matched without regard to case. Example: d = 3 turns "mfrom+QUERYTABID+" into
    // "mfrom3".
    static const QRegularExpression tab(QStringLiteral("\\+QUERYTABID\\+"), QRegularExpression::CaseInsensitiveOption);
    return parts.join(QLatin1Char(' ')).replace(tab, n);
}

QDateTime ParseDbTimestamp(QLatin1String t, int utcOffset)
{
    // Reads len digits from position from. Any non-digit gives -1, which makes the QDate or QTime
    // below invalid.
    auto num = [&t](int from, int len) {
        int v = 0;
        for (int i = from; i < from + len; ++i) {
            const char16_t c = t[i].unicode();
            if (c < u'0' || c > u'9')
                return -1;
            v = v * 10 + (c - u'0');
        }
        return v;
    };
    // Text shorter than ten characters, or without '-' at positions 4 and 7, is no date.
    if (t.size() < 10 || t[4] != QLatin1Char('-') || t[7] != QLatin1Char('-'))
        return {};
    const QDate d(num(0, 4), num(5, 2), num(8, 2));
    if (!d.isValid())
        return {};
    QTime time(0, 0);
    // Without a time part (fewer than 19 characters) the value is midnight.
    if (t.size() >= 19) {
        int ms = 0;
        if (t.size() > 20 && t[19] == QLatin1Char('.')) {
            // Fraction digits weigh 100, 10, then 1 millisecond and the rest are ignored: ".5"
            // gives 500 ms and ".123456" gives 123 ms.
            int scale = 100;
            for (int i = 20; i < t.size() && scale > 0 && t[i].toLatin1() >= '0' && t[i].toLatin1() <= '9'; ++i, scale /= 10)
                ms += (t[i].unicode() - u'0') * scale;
        }
        time = QTime(num(11, 2), num(14, 2), num(17, 2), ms);
        if (!time.isValid())
            return {};
    }
    return QDateTime(d, time, Qt::OffsetFromUTC, utcOffset);
}

namespace {
// One QString per distinct text: senders, accounts and months repeat all over a mailbox,
// and each repeat would otherwise be a string of its own.
class Interner
{
public:
    // A null column gives a null QString and is not stored. Equal non-null bytes return the
    // QString made the first time.
    QString get(const mt::db::RowStream &rows, int column)
    {
        if (rows.isNull(column))
            return {};
        const char *p = rows.raw(column);
        const int n = rows.length(column);
        // The lookup key wraps the row's bytes without copying them. The stored key at the insert
        // is a real copy, so it stays valid after the stream moves on.
        const auto it = m_seen.constFind(QByteArray::fromRawData(p, n));
        if (it != m_seen.cend())
            return *it;
        const QString s = QString::fromUtf8(p, n);
        m_seen.insert(QByteArray(p, n), s);
        return s;
    }

private:
    QHash<QByteArray, QString> m_seen;
};

// Non-numeric or empty bytes give 0, as QByteArray::toInt does on failure.
int toInt(const mt::db::RowStream &rows, int column)
{
    return QByteArray::fromRawData(rows.raw(column), rows.length(column)).toInt();
}
} // namespace

GroupedRows ConvertRows(mt::db::RowStream &rows, bool draftSent, const DateBounds &bounds, bool ascending, int utcOffset,
                        const std::atomic_bool *stop)
{
    GroupedRows out;
    // An empty result returns an empty GroupedRows with no RowStore. The column numbers are looked
    // up only once there is a first row.
    if (!rows.next())
        return out;
    auto col = [&rows](const char *name) { return rows.column(name); };
    // A missing name throws here, as the header states. The sender column's name follows draftSent
    // and must match ShardStatement's alias.
    const int cId = col("MailID"), cFrom = col(draftSent ? "DispToMail" : "DispFromMail"), cDate = col("SendDate"),
              cSubject = col("MSubject"), cSize = col("MSize"), cRead = col("MRead"), cPri = col("Pri"),
              cAtta = col("Atta"), cTop = col("MTop"), cGuid = col("FileGuid"), cNGuid = col("FileNGuid"),
              cFDate = col("FileDate"), cPop = col("RecpopID"), cRr = col("ReadReceiptTo"), cStatus = col("MStatus"),
              cRe = col("MRe"), cSend = col("isSend"), cColor = col("MColor");
    Interner shared;
    auto store = std::make_shared<RowStore>();
    do {
        // A raised stop flag discards every row converted so far.
        if (stop && stop->load(std::memory_order_relaxed))
            return {};
        EMailDisp &m = store->add();
        m.MailID = toInt(rows, cId);
        m.FromMail = shared.get(rows, cFrom);
        m.SendDate = ParseDbTimestamp(QLatin1String(rows.raw(cDate), rows.length(cDate)), utcOffset);
        m.DateKey = DateKeyOf(m.SendDate);
        // Subject and FileGuid differ from mail to mail, so they are read without interning.
        m.Subject = rows.text(cSubject);
        m.Mailsize = QByteArray::fromRawData(rows.raw(cSize), rows.length(cSize)).toLongLong();
        m.hasRead = toInt(rows, cRead);
        m.Pri = toInt(rows, cPri);
        m.hasAtta = toInt(rows, cAtta);
        m.MailTop = toInt(rows, cTop);
        m.FileGuid = rows.text(cGuid);
        m.FileNGuid = shared.get(rows, cNGuid);
        m.FileDate = shared.get(rows, cFDate);
        m.RecpopID = shared.get(rows, cPop);
        m.ReadReceiptTo = shared.get(rows, cRr);
        m.MStatus = toInt(rows, cStatus);
        m.MReID = toInt(rows, cRe);
        m.isSend = toInt(rows, cSend);
        m.RowColor = toInt(rows, cColor);
        // Mails with a non-zero MTop go to GroupPinned whatever their date; the rest go to the
        // date group that bounds gives.
        out.add(m.MailTop != 0 ? int(GroupPinned) : bounds.groupOf(m.SendDate.date()), m);
    } while (rows.next());
    // Groups are sorted once, after the last row, rather than on every insert.
    for (auto &g : out.groups)
        SortRows(g, ascending);
    // The store is attached to the result only on success, so the records and their store are
    // handed over together.
    out.stores.push_back(std::move(store));
    return out;
}

} // namespace letterroll
