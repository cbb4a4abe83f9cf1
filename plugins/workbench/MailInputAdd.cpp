#include "plugins/workbench/MailInputAdd.h"

#include "Public/mime/AddressList.h"
#include "Public/core/LogGuard.h"
#include "Public/compose/AddressFields.h"
#include "Public/compose/EnterpriseBook.h"
#include "Public/compose/SentMailList.h"
#include "Public/tree/MailFiling.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"
#include "platform/win/Charsets.h"
#include "platform/win/System.h"
#include "platform/win/WorkerPool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cstring>
#include <libpq-fe.h>
#include <string>
#include <unistd.h>
#include <vector>

using mt::compose::AddressListLine;

namespace mt::workbench {

namespace {

// One service run at a time in the process: the files are read, merged and replaced whole.
QMutex g_run;

// Bytes handed to the main thread per call: each hand-off is short, and thousands of
// addresses do not take thousands of hand-offs.
constexpr qsizetype kBatchBytes = 1 << 20;
// A saved address book larger than this is not one the download wrote.
constexpr qint64 kMaxBookBytes = 64LL << 20;

QString optionFile(const char *name) { return GetOptionDir() + QLatin1String(name); }

// Appends the lines to a UTF-8 file, which starts with a byte-order mark when it is new.
bool appendNow(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    const bool fresh = !f.exists() || f.size() == 0;
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    if (fresh && f.write("\xEF\xBB\xBF", 3) != 3)
        return false;
    return f.write(bytes) == bytes.size() && f.flush();
}

// Appends whole lines (UTF-8, each ending in CR LF) in batches, each written in the main
// thread (all writers of these files take turns there). False when a batch could not be
// written.
bool appendBytes(const QString &path, QByteArrayView text)
{
    bool ok = true;
    for (qsizetype from = 0; from < text.size();) {
        qsizetype to = std::min(text.size(), from + kBatchBytes);
        if (to < text.size()) {
            const qsizetype lineEnd = text.first(to).lastIndexOf('\n');
            to = lineEnd >= from ? lineEnd + 1 : text.size();
        }
        // The caller's bytes, not a copy: the write is done before the hand-off returns.
        const QByteArray batch = QByteArray::fromRawData(text.data() + from, to - from);
        from = to;
        bool written = false;
        const auto write = [&] { written = appendNow(path, batch); };
        if (!mt::WorkerPool::instance().runInMainThread(write))
            write();   // no main loop any more (shutting down): the run's own turn still holds
        ok = ok && written;
    }
    return ok;
}

bool appendLines(const QString &path, const QStringList &lines)
{
    QByteArray text;
    for (const QString &line : lines) {
        text += line.toUtf8();
        text += "\r\n";
    }
    return appendBytes(path, text);
}

// The union of the ten shards' sent mail with their address fields, oldest first; with ids
// only those mails.
QString sentMailSql(bool byIds)
{
    QStringList parts;
    for (int d = 0; d <= 9; ++d)
        parts << QStringLiteral(" SELECT md.\"MailID\",\"FromMail\",\"ToMail\",\"CC\",\"BCC\" from mdfrom%1 as md LEFT OUTER "
                                "JOIN mail%1 as ml on md.\"MailID\" = ml.\"MailID\" where \"isSend\" =1")
                     .arg(d);
    return QStringLiteral("SELECT * from (") + parts.join(QStringLiteral(" UNION ALL ")) + QStringLiteral(") as t1")
        + (byIds ? QStringLiteral(" WHERE \"MailID\" = ANY($1::int[])") : QString())
        + QStringLiteral(" ORDER BY \"MailID\"");
}

// ---- Address lines read from their UTF-8 bytes ----------------------------------------
// Nearly every field and list line is one address in a plain form. Those are read straight
// from their bytes, giving byte for byte what the address-list parser and the line writers
// give for the decoded text; anything else goes the full way through QString.

bool isBlankByte(char c) { return uchar(c) <= 0x20; }

bool isSpecialByte(char c)
{
    switch (c) {
    case '"': case '(': case ')': case '<': case '>': case ',': case ';': case ':': case '\\':
        return true;
    default:
        return isBlankByte(c);
    }
}

// Strict UTF-8 (no overlong forms, surrogates or code points beyond U+10FFFF): only such
// bytes decode and encode back unchanged.
bool validUtf8(QByteArrayView text)
{
    const auto *p = reinterpret_cast<const uchar *>(text.data());
    const auto *const e = p + text.size();
    while (p < e) {
        const uint c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int n;
        if (c >= 0xC2 && c <= 0xDF)
            n = 1;
        else if (c >= 0xE0 && c <= 0xEF)
            n = 2;
        else if (c >= 0xF0 && c <= 0xF4)
            n = 3;
        else
            return false;
        if (e - p <= n)
            return false;
        uint cp = c & (0x3Fu >> n);
        for (int i = 1; i <= n; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            cp = cp << 6 | (p[i] & 0x3F);
        }
        if ((n == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        p += n + 1;
    }
    return true;
}

bool isAscii(QByteArrayView text)
{
    for (char c : text)
        if (uchar(c) >= 0x80)
            return false;
    return true;
}

// One address in a plain form: a bare address, or a plain or quoted name before the address
// in angle brackets. Name and address as the parser gives them; name empty when there is none.
struct PlainAddress
{
    QByteArrayView name;
    QByteArrayView email;
    QByteArray folded;   // holds the name when its blanks had to be folded
};

// text: valid UTF-8 not starting with a byte-order mark. The parser's own reading of these
// forms, on bytes: blanks and specials are ASCII, so no byte of a longer character is one.
bool plainAddress(QByteArrayView text, PlainAddress &out)
{
    qsizetype b = 0, e = text.size();
    while (b < e && isBlankByte(text[b]))
        ++b;
    while (e > b && isBlankByte(text[e - 1]))
        --e;
    if (b == e)
        return false;
    const auto plain = [&](qsizetype from, qsizetype to) {
        for (qsizetype i = from; i < to; ++i)
            if (isSpecialByte(text[i]))
                return false;
        return from < to;
    };
    if (text[b] != '"') {
        if (plain(b, e)) {
            out.name = {};
            out.email = text.sliced(b, e - b);
            return true;
        }
        qsizetype open = b;
        while (open < e && (!isSpecialByte(text[open]) || isBlankByte(text[open])))
            ++open;
        if (open >= e || text[open] != '<' || text[e - 1] != '>' || !plain(open + 1, e - 1))
            return false;
        out.email = text.sliced(open + 1, e - 1 - open - 1);
        // Runs of blanks in the name read as one space, none at its ends.
        const QByteArrayView name = text.sliced(b, open - b);
        qsizetype end = name.size();
        while (end > 0 && isBlankByte(name[end - 1]))
            --end;
        bool single = true;
        for (qsizetype i = 0; i < end && single; ++i)
            if (isBlankByte(name[i]) && (name[i] != ' ' || isBlankByte(name[i + 1])))
                single = false;
        if (single) {
            out.name = name.first(end);
            return true;
        }
        out.folded.clear();
        bool blank = false;
        for (qsizetype i = 0; i < end; ++i) {
            if (isBlankByte(name[i])) {
                blank = true;
                continue;
            }
            if (blank)
                out.folded += ' ';
            blank = false;
            out.folded += name[i];
        }
        out.name = out.folded;
        return true;
    }
    qsizetype close = b + 1;
    while (close < e && text[close] != '"' && text[close] != '\\')
        ++close;
    if (close >= e || text[close] != '"')
        return false;
    qsizetype open = close + 1;
    while (open < e && isBlankByte(text[open]))
        ++open;
    if (open >= e || text[open] != '<' || text[e - 1] != '>' || !plain(open + 1, e - 1))
        return false;
    qsizetype nb = b + 1, ne = close;
    while (nb < ne && isBlankByte(text[nb]))
        ++nb;
    while (ne > nb && isBlankByte(text[ne - 1]))
        --ne;
    out.name = text.sliced(nb, ne - nb);
    out.email = text.sliced(open + 1, e - 1 - open - 1);
    return true;
}

uchar upperAscii(uchar c) { return c >= 'a' && c <= 'z' ? uchar(c - 32) : c; }

// The upper-case form of an address as UTF-8, as QString::toUpper gives it; into a buffer
// kept by the caller, so that reading a line allocates nothing.
QByteArrayView upperKey(QByteArrayView email, std::string &buffer)
{
    if (!isAscii(email)) {
        const QByteArray key = QString::fromUtf8(email).toUpper().toUtf8();
        buffer.assign(key.constData(), size_t(key.size()));
    } else {
        buffer.resize(size_t(email.size()));
        for (qsizetype i = 0; i < email.size(); ++i)
            buffer[size_t(i)] = char(upperAscii(uchar(email[i])));
    }
    return QByteArrayView(buffer.data(), qsizetype(buffer.size()));
}

// The upper-case forms of the addresses met so far, kept in one block of bytes: no
// allocation per address.
class KeySet
{
public:
    // True when the key is new; it is kept then.
    bool insert(QByteArrayView key)
    {
        if ((m_entries.size() + 1) * 2 > m_slots.size())
            grow();
        const size_t h = hash(key);
        const size_t mask = m_slots.size() - 1;
        for (size_t i = h & mask;; i = (i + 1) & mask) {
            const quint32 slot = m_slots[i];
            if (slot == 0) {
                m_slots[i] = quint32(m_entries.size() + 1);
                m_entries.push_back({qsizetype(m_bytes.size()), key.size(), h});
                m_bytes.append(key.data(), size_t(key.size()));
                return true;
            }
            const Entry &en = m_entries[slot - 1];
            if (en.hash == h && en.size == key.size() && std::memcmp(m_bytes.data() + en.at, key.data(), size_t(key.size())) == 0)
                return false;
        }
    }

    // Room for about this many more keys without moving what is kept.
    void reserve(size_t more)
    {
        m_entries.reserve(m_entries.size() + more);
        m_bytes.reserve(m_bytes.size() + more * 24);
        while ((m_entries.size() + more) * 2 > m_slots.size())
            grow();
    }

private:
    struct Entry
    {
        qsizetype at;
        qsizetype size;
        size_t hash;
    };
    static size_t hash(QByteArrayView key)
    {
        size_t h = 1469598103934665603ULL;
        for (char c : key)
            h = (h ^ uchar(c)) * 1099511628211ULL;
        return h ^ (h >> 29);
    }
    void grow()
    {
        const size_t size = std::max<size_t>(1024, m_slots.size() * 2);
        m_slots.assign(size, 0);
        for (size_t k = 0; k < m_entries.size(); ++k)
            for (size_t i = m_entries[k].hash & (size - 1);; i = (i + 1) & (size - 1))
                if (m_slots[i] == 0) {
                    m_slots[i] = quint32(k + 1);
                    break;
                }
    }
    // std::string: its appends grow the block geometrically.
    std::string m_bytes;
    std::vector<Entry> m_entries;
    std::vector<quint32> m_slots;
};

void put(std::string &to, QByteArrayView bytes) { to.append(bytes.data(), size_t(bytes.size())); }

// Whether the parser's writer puts the name in quotes: it holds a character that would split
// or end it. (The plain forms' names hold no quote or backslash, so nothing is escaped.)
bool needsQuotes(QByteArrayView name)
{
    for (char c : name)
        switch (c) {
        case '(': case ')': case '<': case '>': case '[': case ']': case ':': case ';': case '@':
        case '\\': case ',': case '.': case '"':
            return true;
        default:
            break;
        }
    return false;
}

// The lines of one run, each address (case ignored) once, at the place of its last
// occurrence in the list's order (newest mail first; BCC, CC, To, From; each field's
// addresses in turn): the merge reads the file from its end, so the line it would take of
// each address is exactly the one kept. The mails come oldest first and each one's fields
// and addresses are taken back to front, so that place is the first occurrence here and
// the list is turned round when taken. A field text met before adds nothing new: one that
// needs the full parser is not parsed again (the same few lists of recipients).
class SentLines
{
public:
    void addField(QByteArrayView raw)
    {
        // The decoder drops a byte-order mark at the start: those go the full way. A plain
        // address is read as fast as its text would be looked up among those met before,
        // and distinct ones are not copied to be remembered.
        if (!raw.startsWith("\xEF\xBB\xBF") && (isAscii(raw) || validUtf8(raw)) && plainAddress(raw, m_plain)) {
            if (!m_plain.email.contains('@'))
                return;
            if (!m_keys.insert(upperKey(m_plain.email, m_key)))
                return;
            const size_t at = m_lines.size();
            if (m_plain.name.isEmpty() || m_plain.name == m_plain.email) {
                put(m_lines, m_plain.email);
            } else {
                m_lines += '"';
                put(m_lines, m_plain.name);
                put(m_lines, "\" <");
                put(m_lines, m_plain.email);
                m_lines += '>';
            }
            m_spans.push_back({at, m_lines.size() - at});
            return;
        }
        if (m_fields.contains(QByteArray::fromRawData(raw.data(), raw.size())))
            return;
        if (m_fields.size() < kRememberedFields)
            m_fields.insert(raw.toByteArray());
        QList<MailAddress> items = ParseAddressList(QString::fromUtf8(raw));
        for (auto it = items.rbegin(); it != items.rend(); ++it) {
            const QString email = TrimText(it->email);
            if (email.isEmpty() || !email.contains(QLatin1Char('@')))
                continue;
            if (!m_keys.insert(email.toUpper().toUtf8()))
                continue;
            const size_t at = m_lines.size();
            put(m_lines, AddressListLine(it->name, email).toUtf8());
            m_spans.push_back({at, m_lines.size() - at});
        }
    }
    // The file's lines, each ending in CR LF.
    std::string take() const
    {
        std::string out;
        out.reserve(m_lines.size() + 2 * m_spans.size());
        for (auto it = m_spans.rbegin(); it != m_spans.rend(); ++it) {
            out.append(m_lines, it->first, it->second);
            out += "\r\n";
        }
        return out;
    }

private:
    // Enough for the lists that repeat; a store of only distinct lists is not kept whole.
    static constexpr qsizetype kRememberedFields = 50000;
    std::string m_lines;
    std::vector<std::pair<size_t, size_t>> m_spans;
    KeySet m_keys;
    QSet<QByteArray> m_fields;
    PlainAddress m_plain;
    std::string m_key;
};

// The merged list: each line's first address once (case ignored), in the form of its first
// occurrence, as the parser's writer prints it.
class MergedList
{
public:
    // A list file: UTF-8 after a byte-order mark, otherwise the old files' code page.
    void takeFile(const QString &path, bool backwards)
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return;
        const QByteArray bytes = f.readAll();
        f.close();
        if (!bytes.startsWith("\xEF\xBB\xBF")) {
            const QStringList lines = mt::compose::ReadLetterRollFile(path);
            for (qsizetype k = 0; k < lines.size(); ++k)
                addText(lines.at(backwards ? lines.size() - 1 - k : k));
            return;
        }
        // The new list is about as long as what it is made of.
        m_out.reserve(m_out.size() + size_t(bytes.size()) + size_t(bytes.size()) / 16);
        m_seen.reserve(size_t(bytes.size()) / 16);
        // Lines end with CR LF, LF or CR, as the list reader splits them.
        std::vector<QByteArrayView> lines;
        lines.reserve(size_t(bytes.size()) / 16);
        mt::compose::ForEachListLine(QByteArrayView(bytes).sliced(3), [&lines](QByteArrayView line) { lines.push_back(line); });
        if (backwards)
            std::reverse(lines.begin(), lines.end());
        for (QByteArrayView line : lines)
            addLine(line);
    }
    // The new list's lines, each ending in CR LF.
    QByteArrayView text() const { return QByteArrayView(m_out.data(), qsizetype(m_out.size())); }

private:
    // One line of a UTF-8 file as it stands between its line breaks.
    void addLine(QByteArrayView raw)
    {
        // The reader trims the line and drops a byte-order mark at its start: a line with
        // anything of that, or that is no plain address, goes the full way.
        const uchar first = uchar(raw.front()), last = uchar(raw.back());
        if (first <= 0x20 || first >= 0x7F || last <= 0x20 || last >= 0x7F || !(isAscii(raw) || validUtf8(raw))
            || !plainAddress(raw, m_plain)) {
            addText(QString::fromUtf8(raw).trimmed());
            return;
        }
        if (!m_seen.insert(upperKey(m_plain.email, m_key)))
            return;
        if (!m_plain.email.contains('@') && !m_plain.name.contains('@'))
            return;
        if (!m_plain.name.isEmpty()) {
            const bool quote = needsQuotes(m_plain.name);
            if (quote)
                m_out += '"';
            put(m_out, m_plain.name);
            put(m_out, quote ? "\" <" : " <");
            put(m_out, m_plain.email);
            put(m_out, ">\r\n");
        } else {
            put(m_out, m_plain.email);
            put(m_out, "\r\n");
        }
    }
    // One trimmed line.
    void addText(const QString &line)
    {
        if (line.isEmpty())
            return;
        const QList<MailAddress> items = ParseAddressList(line);
        if (items.isEmpty())
            return;
        const QString key = TrimText(items.first().email).toUpper();
        if (key.isEmpty() || !m_seen.insert(key.toUtf8()))
            return;
        const QString entry = MailAddressText(items.first());
        if (!TrimText(entry).isEmpty() && entry.contains(QLatin1Char('@'))) {
            put(m_out, entry.toUtf8());
            put(m_out, "\r\n");
        }
    }

    KeySet m_seen;
    std::string m_out;
    PlainAddress m_plain;
    std::string m_key;
};

// The rows of a query in blocks through a cursor, so that all sent mail is never held
// whole. A FETCH is a statement of its own: the server stores each block whole before it
// sends it. Blocks of many thousand rows took fresh memory from the system for every block
// (a page fault per page, dear on a virtual machine) while the client waited idle; blocks
// of a thousand rows reuse the same memory, and the next block is asked for before this
// one is worked through, so the server makes it meanwhile.
class BlockCursor
{
public:
    static constexpr int kBlockRows = 1000;

    BlockCursor(mt::db::Connection &conn, const QString &sql, const QVariantList &params) : m_conn(conn)
    {
        // Every row is read: plan for the whole result, not for a quick first tenth of it.
        // The transaction ends when the connection goes back to the pool (rolled back).
        conn.exec(QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"));
        conn.exec(QStringLiteral("SET LOCAL cursor_tuple_fraction = 1"));
        conn.exec(QStringLiteral("DECLARE address_rows NO SCROLL CURSOR FOR ") + sql, params);
        ask();
    }
    ~BlockCursor()
    {
        if (m_block)
            PQclear(m_block);
        // Left early: the block asked for is read, so the connection goes back idle.
        if (m_asked) {
            try {
                while (PGresult *r = m_conn.nextResult())
                    PQclear(r);
            } catch (const std::exception &) {
                // The server went silent: the connection was given up.
            }
        }
    }
    BlockCursor(const BlockCursor &) = delete;
    BlockCursor &operator=(const BlockCursor &) = delete;

    // Moves to the next block; false after the last.
    bool next()
    {
        if (m_block)
            PQclear(m_block);
        m_block = nullptr;
        if (!m_asked)
            return false;
        m_asked = false;
        PGresult *r = nullptr;
        try {
            r = m_conn.nextResult();
            // The one result of the FETCH, then the end of its answer.
            for (PGresult *more = r ? m_conn.nextResult() : nullptr; more; more = m_conn.nextResult())
                PQclear(more);
        } catch (...) {
            PQclear(r);
            throw;
        }
        check(r, PGRES_TUPLES_OK);
        const int n = PQntuples(r);
        if (n == 0) {
            PQclear(r);
            return false;
        }
        // A short block is the last one: no round trip to learn that nothing follows.
        if (n == kBlockRows)
            ask();
        m_block = r;
        return true;
    }
    int rows() const { return PQntuples(m_block); }
    bool isNull(int row, int column) const { return PQgetisnull(m_block, row, column) != 0; }
    QByteArrayView value(int row, int column) const
    {
        return QByteArrayView(PQgetvalue(m_block, row, column), PQgetlength(m_block, row, column));
    }

private:
    void ask()
    {
        static const std::string fetch = "FETCH " + std::to_string(kBlockRows) + " FROM address_rows";
        if (!PQsendQuery(m_conn.handle(), fetch.c_str()))
            check(nullptr, PGRES_TUPLES_OK);
        m_asked = true;
    }

    // Takes r; throws when it is not of the status expected.
    void check(PGresult *r, ExecStatusType expected)
    {
        if (r && PQresultStatus(r) == expected) {
            if (expected != PGRES_TUPLES_OK)
                PQclear(r);
            return;
        }
        PGconn *c = m_conn.handle();
        const std::string message = r ? PQresultErrorMessage(r) : PQerrorMessage(c);
        const QString state = r ? QString::fromLatin1(PQresultErrorField(r, PG_DIAG_SQLSTATE)) : QString();
        PQclear(r);
        m_asked = false;
        // The connection goes back rolled back, or closed when it broke.
        m_conn.release();
        throw mt::db::DbError(message, state);
    }

    mt::db::Connection &m_conn;
    PGresult *m_block = nullptr;
    bool m_asked = false;
};

// Writes every sent mail of the query into MailAddList.Bin: BCC, CC, To, From per mail.
bool writeSentMail(const QString &sql, const QVariantList &params)
{
    SentLines lines;
    {
        mt::db::Connection conn;
        // All sent mail is never held whole.
        BlockCursor rows(conn, sql, params);
        // A field as the mail before has it adds nothing (the own address in every From).
        while (rows.next())
            for (int row = 0, n = rows.rows(); row < n; ++row)
                for (int column : {1, 2, 3, 4})
                    if (!rows.isNull(row, column) && (row == 0 || rows.value(row, column) != rows.value(row - 1, column)))
                        lines.addField(rows.value(row, column));
    }
    const std::string text = lines.take();
    return appendBytes(optionFile("MailAddList.Bin"), QByteArrayView(text.data(), qsizetype(text.size())));
}

void logFor(const char *method, const std::exception &e)
{
    wLog(QStringLiteral("TMailInputAdd.%1 --").arg(QLatin1String(method)) + QString::fromUtf8(e.what()));
}

} // namespace

QStringList EnterpriseLines(const QString &xmlPath)
{
    QStringList out;
    QFile f(xmlPath);
    if (!f.open(QIODevice::ReadOnly) || f.size() > kMaxBookBytes)
        throw std::runtime_error("cannot read " + xmlPath.toStdString());
    // UTF-8 as the download writes it; an old book in the local code page is read as such.
    const QString text = mt::Charsets::decodeLocalText(f.readAll());
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\n|\r"));
    for (const QString &raw : text.split(lineBreak)) {
        const QString line = TrimText(raw);
        if (line.size() <= 15)
            continue;
        bool broken = false;
        const std::optional<mt::compose::EaInfo> info = mt::compose::ParseEaLine(line, &broken);
        if (broken)
            wLog(QStringLiteral("TMailInputAdd.DispXML --") + QFileInfo(xmlPath).fileName() + QStringLiteral(": ")
                 + line.left(200));
        if (!info)
            continue;
        QString address;
        if ((info->type == QLatin1String("child") || info->type == QLatin1String("groupchild"))
            && info->id.contains(QLatin1Char('@')))
            address = info->id;
        else if (info->type == QLatin1String("letterroll") && info->list.contains(QLatin1Char('@')))
            address = info->list;
        if (!TrimText(address).isEmpty())
            out << AddressListLine(info->name, address, true);
    }
    return out;
}

} // namespace mt::workbench

using namespace mt::workbench;

void TMailInputAdd::SetMailInputAddList(int Flag)
{
    try {
        QMutexLocker run(&g_run);
        if (Flag != 0) {
            QFile::remove(optionFile("MailAddList.Bin"));
            if (!writeSentMail(sentMailSql(false), {}))
                throw std::runtime_error("MailAddList.Bin could not be written");
            return;
        }
        mt::compose::TakenSendMail taken;
        try {
            taken = mt::compose::TakeSendMailBin();
        } catch (const std::exception &e) {
            logFor("SetMailInputAddList.GetSendMailID", e);
            return;
        }
        if (taken.ids.isEmpty()) {
            if (taken.existed)
                mt::compose::ConfirmSendMailBin();
            return;
        }
        // The ids stay in the work file until their addresses are written: a failure here
        // leaves them for the next run.
        if (!writeSentMail(sentMailSql(true), {mt::tree::IdArray(taken.ids)}))
            throw std::runtime_error("MailAddList.Bin could not be written");
        mt::compose::ConfirmSendMailBin();
    } catch (const std::exception &e) {
        logFor("SetMailInputAddList", e);
    }
}

void TMailInputAdd::GetMailLinkList()
{
    try {
        QMutexLocker run(&g_run);
        // LetterRoll.Bin stays: it is what remembers the addresses of sent mail, and the
        // next merge puts the contacts in front of it.
        const QString target = optionFile("MailAddlinks.Bin");
        QFile::remove(target);
        appendLines(target, mt::compose::ContactEntries());

        const QDir folder(mt::compose::EnterpriseBookFolder());
        const QFileInfoList books = folder.entryInfoList({QStringLiteral("*.xml")}, QDir::Files, QDir::Name);
        for (const QFileInfo &book : books) {
            try {
                const QString domain = book.completeBaseName();
                mt::db::Connection conn;
                const mt::db::Result r = conn.exec(
                    QStringLiteral("SELECT 1 FROM emailuser WHERE lower(trim(split_part(\"EmailAddr\", '@', 2))) = "
                                   "lower($1) LIMIT 1"),
                    {domain});
                if (r.rowCount() == 0)
                    continue;
                appendLines(target, EnterpriseLines(book.filePath()));
            } catch (const std::exception &e) {
                logFor("GetEa", e);
            }
        }
    } catch (const std::exception &e) {
        logFor("GetMailLinkList", e);
    }
}

void TMailInputAdd::GetMailAllNew()
{
    try {
        QMutexLocker run(&g_run);
        const QString temp = optionFile("MailsTemp.Bin");
        const QString list = optionFile("LetterRoll.Bin");
        const QString sent = optionFile("MailAddList.Bin");
        const QString links = optionFile("MailAddlinks.Bin");
        QFile::remove(temp);

        // Contacts first to last, sent mail last to first, then the old list; each line's
        // first address decides by its upper-case form whether the line is new, and the
        // first occurrence decides the form the list keeps.
        MergedList merged;
        merged.takeFile(links, false);
        merged.takeFile(sent, true);
        merged.takeFile(list, false);
        if (!appendBytes(temp, merged.text()))
            throw std::runtime_error("MailsTemp.Bin could not be written");
        if (merged.text().isEmpty() && !appendNow(temp, {}))
            throw std::runtime_error("MailsTemp.Bin could not be written");
        {
            QFile f(temp);
            if (f.open(QIODevice::ReadOnly))
                ::fsync(f.handle());
        }
        // One rename: a reader opens the old list or the new one, never none.
        if (::rename(QFile::encodeName(temp).constData(), QFile::encodeName(list).constData()) != 0)
            throw std::runtime_error("LetterRoll.Bin could not be replaced: " + std::string(strerror(errno)));
        QFile::remove(sent);
        QFile::remove(links);
    } catch (const std::exception &e) {
        logFor("GetMailAllNew", e);
    }
}
