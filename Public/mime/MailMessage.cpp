// GMime first: glib headers use "signals" as a name, which Qt defines as a macro.
#include <gmime/gmime.h>

#include "Public/mime/MailMessage.h"

#include "Public/core/uQvunit.h"
#include "platform/win/Charsets.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimeZone>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <unistd.h>

namespace mt::mime {

// Runs g_mime_init once per process: std::call_once makes any concurrent first callers wait for
// that single call, and later calls return at once. The TclMailMessage constructor calls it before
// any parse.
void ensureGMime()
{
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

// Trims the label, then maps GBK and us-ascii (any case) to GB2312, and an empty label too when
// emptyIsDefault is set. Every other label comes back trimmed but otherwise unchanged. For example
// " gbk " gives "GB2312", while "" with emptyIsDefault false stays "".
QString substituteCharset(const QString &charset, bool emptyIsDefault)
{
    const QString c = TrimText(charset);
    if ((emptyIsDefault && c.isEmpty()) || c.compare(QLatin1String("GBK"), Qt::CaseInsensitive) == 0
        || c.compare(QLatin1String("us-ascii"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("GB2312");
    return c;
}

namespace {

// True when no byte has the high bit set, which includes the empty array.
bool isAscii(const QByteArray &b)
{
    for (char c : b)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// Raw 8-bit header text: the given charset; when the message declared none and the
// bytes are valid UTF-8 they are UTF-8 (mail from modern senders); Latin-1 as a last resort.
QString decodeRaw(const QByteArray &b, const QString &charset, bool isDefault)
{
    // Pure ASCII is the same in Latin-1 and every ASCII-compatible charset, so no charset lookup
    // is needed.
    if (isAscii(b))
        return QString::fromLatin1(b);
    // UTF-8 is preferred over the charset only when that charset is a default and not one the
    // message declared.
    if (isDefault && mt::Charsets::isValidUtf8(b))
        return QString::fromUtf8(b);
    // The given charset, when Charsets::decode yields a value for it.
    if (auto s = mt::Charsets::decode(b, charset))
        return *s;
    // Reached when the charset gave nothing, so valid UTF-8 is tried even for a declared charset.
    if (mt::Charsets::isValidUtf8(b))
        return QString::fromUtf8(b);
    if (auto s = mt::Charsets::decode(b, QStringLiteral("GB18030")))
        return *s;
    // Latin-1 maps every byte to a character, so this step cannot fail and the function always
    // returns text.
    return QString::fromLatin1(b);
}

// Value 0 to 15 of one hex digit in either case, or -1 so callers can reject a malformed escape.
int hexVal(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes the Q encoding of an encoded word. '_' becomes a space, "=" followed by two hex digits
// becomes that byte, and anything else, including a bare or half-formed "=", is copied as is. For
// example "a=3Db_c" becomes "a=b c".
QByteArray decodeQ(const QByteArray &t)
{
    QByteArray out;
    out.reserve(t.size());
    for (qsizetype i = 0; i < t.size(); ++i) {
        char c = t[i];
        if (c == '_')
            out += ' ';
        else if (c == '=' && i + 2 < t.size() && hexVal(t[i + 1]) >= 0 && hexVal(t[i + 2]) >= 0) {
            // High digit times 16 plus low digit; "=E4" gives 14*16+4 = 228.
            out += char(hexVal(t[i + 1]) * 16 + hexVal(t[i + 2]));
            // Skips the two digits just consumed; the loop's ++i steps past the '='.
            i += 2;
        } else
            out += c;
    }
    return out;
}

// One piece of a header value: either an encoded word with its charset and decoded bytes, or the
// raw text between encoded words.
struct Token
{
    bool encoded = false;
    QByteArray charset;   // encoded only
    QByteArray bytes;     // decoded bytes (encoded) or raw text
};

// Finds an encoded word starting at i ("=?cs?e?text?="); returns its end or -1.
qsizetype matchWord(const QByteArray &s, qsizetype i, Token &tok)
{
    // Also guarantees s[i+1] is readable before it is compared.
    if (i + 1 >= s.size() || s[i] != '=' || s[i + 1] != '?')
        return -1;
    qsizetype q1 = i + 2;
    while (q1 < s.size() && s[q1] != '?') {
        char c = s[q1];
        // Whitespace in the charset, or a charset running past 80 bytes from the start, means this
        // "=?" does not open an encoded word.
        if (c == ' ' || c == '\t' || q1 - i > 80)
            return -1;
        ++q1;
    }
    if (q1 + 2 >= s.size() || s[q1 + 2] != '?' || q1 == i + 2)
        return -1;
    const char enc = s[q1 + 1];
    if (enc != 'B' && enc != 'b' && enc != 'Q' && enc != 'q')
        return -1;
    const qsizetype textStart = q1 + 3;
    // The text ends at the first "?=" after it, so a word with no terminator is left as raw text.
    const qsizetype end = s.indexOf("?=", textStart);
    if (end < 0)
        return -1;
    const QByteArray text = s.mid(textStart, end - textStart);
    // A space inside the text means the "?=" found belongs to something later, so the candidate is
    // rejected.
    if (text.contains(' ') || text.contains('\t'))
        return -1;
    // The charset label sits between "=?" and the first '?'. For "=?utf-8?Q?a_b?=" at i=0, q1 is
    // 7, the text is "a_b" at 10..12, and the function returns 15.
    QByteArray cs = s.mid(i + 2, q1 - i - 2);
    if (qsizetype star = cs.indexOf('*'); star >= 0)
        cs.truncate(star);  // RFC 2231 language suffix
    tok.encoded = true;
    // Lowercased so that adjacent words with differently cased labels still compare equal when
    // runs are merged.
    tok.charset = cs.toLower();
    if (enc == 'B' || enc == 'b')
        tok.bytes = QByteArray::fromBase64(text);
    else
        tok.bytes = decodeQ(text);
    return end + 2;
}

// True for an empty array as well as for any mix of spaces and tabs.
bool isWsp(const QByteArray &b)
{
    for (char c : b)
        if (c != ' ' && c != '\t')
            return false;
    return true;
}

// Tries the word's own charset first. When that yields nothing, the bytes go through the same
// fallback chain as raw header text.
QString decodeWords(const QByteArray &bytes, const QByteArray &charset, const QString &rawCharset, bool isDefault)
{
    if (auto s = mt::Charsets::decode(bytes, QString::fromLatin1(charset)))
        return *s;
    return decodeRaw(bytes, rawCharset, isDefault);
}

} // namespace

// Public entry to the raw-text fallback chain used throughout this file.
QString decodeRawHeader(const QByteArray &raw, const QString &charset, bool charsetIsDefault)
{
    return decodeRaw(raw, charset, charsetIsDefault);
}

// Decodes a header value in three steps: it drops CR and LF to unfold the lines, splits the value
// into raw and encoded tokens, then decodes them. With quoteSpecialPhrases set, an encoded run
// whose text holds an address special is wrapped in double quotes, unless it already sits inside a
// quoted string.
QString decodeHeaderText(const QByteArray &rawIn, const QString &rawCharset, bool rawCharsetIsDefault,
                         bool quoteSpecialPhrases)
{
    QByteArray s;
    s.reserve(rawIn.size());
    for (char c : rawIn)
        if (c != '\r' && c != '\n')
            s += c;

    QList<Token> toks;
    qsizetype i = 0, rawStart = 0;
    while (i < s.size()) {
        // Each "=?" is only a candidate. On failure the search moves two bytes on, while rawStart
        // stays put, so the false start remains part of the surrounding raw token.
        qsizetype at = s.indexOf("=?", i);
        if (at < 0)
            break;
        Token t;
        qsizetype end = matchWord(s, at, t);
        if (end < 0) {
            i = at + 2;
            continue;
        }
        // The raw text before the word becomes its own token only when it is not empty, so raw
        // tokens are never empty.
        if (at > rawStart)
            toks.append({false, {}, s.mid(rawStart, at - rawStart)});
        toks.append(t);
        i = rawStart = end;
    }
    // Whatever follows the last encoded word, or the whole value when there is none, becomes the
    // final raw token.
    if (rawStart < s.size())
        toks.append({false, {}, s.mid(rawStart)});

    QString out;
    bool inQuotes = false;
    for (qsizetype k = 0; k < toks.size(); ++k) {
        const Token &t = toks[k];
        if (!t.encoded) {
            // White space between two encoded words is not part of the text.
            if (k > 0 && k + 1 < toks.size() && toks[k - 1].encoded && toks[k + 1].encoded && isWsp(t.bytes))
                continue;
            // Quote state is tracked only through raw text, and a quote preceded by a backslash
            // does not toggle it. An encoded word between raw quotes is therefore not quoted a
            // second time.
            for (qsizetype j = 0; j < t.bytes.size(); ++j)
                if (t.bytes[j] == '"' && (j == 0 || t.bytes[j - 1] != '\\'))
                    inQuotes = !inQuotes;
            // Raw text uses the header's charset chain, since it carries no label of its own.
            out += decodeRaw(t.bytes, rawCharset, rawCharsetIsDefault);
            continue;
        }
        // Join the bytes of adjacent words in one charset so that a character split
        // across two words decodes whole.
        QString run;
        // cs and acc gather consecutive words in one charset. A change of charset flushes the
        // gathered bytes into run and starts a new group.
        QByteArray cs = t.charset, acc = t.bytes;
        qsizetype m = k + 1;
        for (; m < toks.size(); ++m) {
            const Token &n = toks[m];
            if (!n.encoded) {
                // Whitespace that is followed by another encoded word is skipped and merging goes
                // on. Other raw text ends the run. So "=?gbk?B?x?= =?gbk?B?y?=" decodes the bytes
                // of both words in one call.
                if (isWsp(n.bytes) && m + 1 < toks.size() && toks[m + 1].encoded)
                    continue;
                break;
            }
            if (n.charset == cs)
                acc += n.bytes;
            else {
                run += decodeWords(acc, cs, rawCharset, rawCharsetIsDefault);
                cs = n.charset;
                acc = n.bytes;
            }
        }
        run += decodeWords(acc, cs, rawCharset, rawCharsetIsDefault);
        // m is the first token not consumed, and the loop's ++k lands on it.
        k = m - 1;
        // Address specials: if a decoded display name contains one of these characters, it would
        // break the address list unless quoted.
        static const QString specials = QStringLiteral(",;<>\"@:()[]\\");
        bool special = false;
        for (QChar c : run)
            if (specials.contains(c)) {
                special = true;
                break;
            }
        // For example, a From word that decodes to Doe, John becomes "Doe, John" when quoting is
        // on. Backslashes are escaped before quotes so the added escapes are not doubled.
        if (quoteSpecialPhrases && special && !inQuotes) {
            QString q = run;
            q.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
            out += QLatin1Char('"') + q + QLatin1Char('"');
        } else
            out += run;
    }
    return out;
}

// Parses an RFC 822 style date or an asctime-like one into local time. "Tue, 5 Jan 2021 10:00:00
// +0800 (CST)" loses its comment, splits into Tue 5 Jan 2021 10:00:00 +0800 and drops Tue; day 5,
// month 1, year 2021, offset 8*3600 = 28800. Fewer than three tokens or an unknown month give a
// null result without marking it malformed; a bad day, year or calendar date marks it.
QDateTime parseMailDate(const QString &textIn, bool *malformed)
{
    if (malformed)
        *malformed = false;
    // Comments go first: "(CST)" and the like.
    QString text;
    // Parentheses nest; a ')' with no open comment is dropped and is not copied.
    int depth = 0;
    for (QChar c : textIn) {
        if (c == QLatin1Char('('))
            ++depth;
        else if (c == QLatin1Char(')') && depth > 0)
            --depth;
        else if (depth == 0)
            text += c;
    }
    // Compiled once: every message parses one or two dates.
    static const QRegularExpression separators(QStringLiteral("[\\s,]+"));
    QStringList toks = text.split(separators, Qt::SkipEmptyParts);
    static const QStringList months = {"jan", "feb", "mar", "apr", "may", "jun",
                                       "jul", "aug", "sep", "oct", "nov", "dec"};
    auto isAlphaTok = [](const QString &t) {
        for (QChar c : t)
            if (!c.isLetter() && c != QLatin1Char('.'))
                return false;
        return !t.isEmpty();
    };
    // A leading weekday (any alphabetic token that is not a month name).
    if (!toks.isEmpty() && isAlphaTok(toks[0]) && !months.contains(toks[0].left(3).toLower()))
        toks.removeFirst();
    if (toks.size() < 3)
        return {};
    auto fail = [&] {
        if (malformed)
            *malformed = true;
        return QDateTime();
    };
    bool okDay = false, okYear = false;
    QString dayTok = toks[0], monTok = toks[1], yearTok = toks[2];
    // asctime-like "Jan 5 2020" order.
    if (isAlphaTok(dayTok) && months.contains(dayTok.left(3).toLower()))
        std::swap(dayTok, monTok);
    const int day = dayTok.toInt(&okDay);
    if (!okDay)
        return fail();
    // The month is matched on its first three letters in any case, so "January" and "JAN" both
    // give 1. A miss gives indexOf -1 + 1 = 0.
    const int month = months.indexOf(monTok.left(3).toLower()) + 1;
    if (month <= 0)
        return {};
    int timeIdx = 3;
    int year = yearTok.toInt(&okYear);
    // In "Jan 5 10:00:00 2020" the third token is the time, so the year is taken from the fourth.
    // The swap then puts the time at timeIdx 3.
    if (!okYear && yearTok.contains(QLatin1Char(':')) && toks.size() > 3) {
        // "Jan 5 10:00:00 2020"
        year = toks[3].toInt(&okYear);
        std::swap(toks[2], toks[3]);
    }
    if (!okYear)
        return fail();
    // A year of one or two digits: 11 to 99 become 19xx and 0 to 10 become 20xx, so "99" gives
    // 1999 and "05" gives 2005. yearTok is still the original token, so after the asctime swap the
    // time token's length keeps this from applying.
    if (yearTok.size() <= 2)
        year += year > 10 ? 1900 : 2000;
    const QDate date(year, month, day);
    if (!date.isValid())
        return fail();
    QTime time(0, 0);
    int offsetSecs = 0;
    if (toks.size() > timeIdx) {
        const QStringList hms = toks[timeIdx].split(QLatin1Char(':'));
        if (hms.size() >= 2) {
            // Missing parts read as 0, and seconds use only their first two characters. An invalid
            // time keeps midnight instead of failing the date.
            const QTime t(hms[0].toInt(), hms[1].toInt(), hms.size() > 2 ? hms[2].left(2).toInt() : 0);
            if (t.isValid())
                time = t;
        }
        if (toks.size() > timeIdx + 1) {
            const QString z = toks[timeIdx + 1];
            // Numeric offset as sign plus hhmm: "-0530" gives v = 530, then (5*3600 + 30*60) * -1
            // = -19800.
            if ((z.startsWith(QLatin1Char('+')) || z.startsWith(QLatin1Char('-'))) && z.size() >= 5) {
                const int v = z.mid(1, 4).toInt();
                offsetSecs = ((v / 100) * 3600 + (v % 100) * 60) * (z[0] == QLatin1Char('-') ? -1 : 1);
            } else {
                static const QHash<QString, int> zones = {{"UT", 0}, {"UTC", 0}, {"GMT", 0}, {"Z", 0},
                    {"EST", -5}, {"EDT", -4}, {"CST", -6}, {"CDT", -5}, {"MST", -7}, {"MDT", -6},
                    {"PST", -8}, {"PDT", -7}};
                // Only the listed zone names are known. An unknown name, like no zone token at
                // all, counts as UTC.
                offsetSecs = zones.value(z.toUpper(), 0) * 3600;
            }
        }
    }
    // The date is built at the parsed fixed offset and then converted to the local zone.
    return QDateTime(date, time, QTimeZone(offsetSecs)).toLocalTime();
}

// Splits on '*' outside double quotes. The quotes themselves are dropped, and "" inside quotes
// stands for one literal quote. Empty input gives an empty list, while "a*" gives ["a", ""],
// "\"x*y\"*z" gives ["x*y", "z"], and a lone "\"\"" gives [""].
QStringList splitStarFields(const QString &text)
{
    QStringList out;
    QString cur;
    bool quoted = false, any = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == QLatin1Char('"')) {
                if (i + 1 < text.size() && text[i + 1] == QLatin1Char('"')) {
                    cur += c;
                    ++i;
                } else
                    quoted = false;
            } else
                cur += c;
        } else if (c == QLatin1Char('"'))
            quoted = true, any = true;
        else if (c == QLatin1Char('*')) {
            out << cur;
            cur.clear();
        } else
            cur += c, any = true;
    }
    // A field list is returned once anything was seen or any separator met; only input that
    // produced neither gives an empty list.
    if (any || !out.isEmpty())
        out << cur;
    return out;
}

} // namespace mt::mime

using namespace mt::mime;

// ---------------------------------------------------------------------------

struct TclMailMessage::Impl
{
    // The parsed message, holding one reference that reset() releases.
    GMimeMessage *message = nullptr;
    // Same order and indexes as leafBytes, leafSizes and the indexes LeafParts reports.
    QList<GMimeObject *> leaves;   // depth-first leaf order, owned by message
    // Per leaf, what the parse already decoded, so the decoder's part walk does not
    // decode a part twice. Only text bodies keep their bytes (they are shared with the
    // body slots anyway); images and attachments keep just their size.
    QList<std::optional<QByteArray>> leafBytes;
    QList<qint64> leafSizes;       // -1 while unknown
    // The loaded message: GMime's streams read it in place, so it lives as long as the
    // message; rawArray is GMime's view of it and never owns the bytes.
    QByteArray raw;
    // Wraps raw's data. It must outlive the parser's streams, which reset() guarantees by
    // releasing the message first.
    GByteArray *rawArray = nullptr;
    ~Impl() { reset(); }
    // Order matters: the message and its streams are released before the array they read from.
    // g_byte_array_free with FALSE frees only the wrapper, because the data belongs to raw.
    void reset()
    {
        leaves.clear();
        leafBytes.clear();
        leafSizes.clear();
        if (message)
            g_object_unref(message);
        message = nullptr;
        if (rawArray)
            g_byte_array_free(rawArray, FALSE);
        rawArray = nullptr;
        raw.clear();
    }

    // Registered in LoadFromBytes with the message as user data. It keeps at most 20 warnings, and
    // only for the structural codes listed.
    static void onWarning(gint64 offset, GMimeParserWarning errcode, const gchar *item, gpointer user)
    {
        auto *self = static_cast<TclMailMessage *>(user);
        if (self->m_warnings.size() >= 20)
            return;
        QString what;
        switch (errcode) {
        case GMIME_WARN_MALFORMED_MULTIPART: what = QStringLiteral("malformed multipart"); break;
        case GMIME_WARN_TRUNCATED_MESSAGE: what = QStringLiteral("truncated message"); break;
        case GMIME_WARN_MALFORMED_MESSAGE: what = QStringLiteral("malformed message"); break;
        case GMIME_CRIT_NESTING_OVERFLOW: what = QStringLiteral("MIME nesting too deep"); break;
        case GMIME_CRIT_MULTIPART_WITHOUT_BOUNDARY: what = QStringLiteral("multipart without boundary"); break;
        case GMIME_CRIT_INVALID_HEADER_NAME: what = QStringLiteral("invalid header name"); break;
        case GMIME_CRIT_PART_WITHOUT_HEADERS_OR_CONTENT: what = QStringLiteral("part without headers or content"); break;
        default: return;  // everyday sloppiness (8-bit headers, duplicates) is not worth a log line
        }
        // One line per warning, as the kind of problem and the byte offset into the message.
        self->m_warnings << QStringLiteral("%1 at offset %2").arg(what).arg(offset);
    }
};

namespace {

// Both helpers map a null C string to an empty QString.
QString lower(const char *s) { return s ? QString::fromUtf8(s).toLower() : QString(); }
QString utf8(const char *s) { return s ? QString::fromUtf8(s) : QString(); }

// A part without a content type counts as text/plain. Type and subtype are lowercased so callers
// can compare with literal strings.
QString contentTypeOf(GMimeObject *o)
{
    GMimeContentType *ct = g_mime_object_get_content_type(o);
    if (!ct)
        return QStringLiteral("text/plain");
    return lower(ct->type) + QLatin1Char('/') + lower(ct->subtype);
}

QString dispositionOf(GMimeObject *o)
{
    GMimeContentDisposition *d = g_mime_object_get_content_disposition(o);
    return d ? lower(g_mime_content_disposition_get_disposition(d)) : QString();
}

QString dispParam(GMimeObject *o, const char *name)
{
    GMimeContentDisposition *d = g_mime_object_get_content_disposition(o);
    return d ? utf8(g_mime_content_disposition_get_parameter(d, name)) : QString();
}

QString ctParam(GMimeObject *o, const char *name) { return utf8(g_mime_object_get_content_type_parameter(o, name)); }

// The encoded content of a part where the parser left it: a span of the loaded message
// (a memory stream and its substreams share one buffer). False for any other stream.
bool contentSpan(GMimeStream *s, const char *&data, size_t &len)
{
    if (!s || !GMIME_IS_STREAM_MEM(s))
        return false;
    const GByteArray *arr = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(s));
    if (!arr)
        return false;
    const gint64 end = s->bound_end < 0 ? gint64(arr->len) : qMin<gint64>(s->bound_end, arr->len);
    if (s->bound_start < 0 || s->bound_start > end)
        return false;
    data = reinterpret_cast<const char *>(arr->data) + s->bound_start;
    len = size_t(end - s->bound_start);
    return true;
}

// Decodes a part's content and hands it to sink(data, len) piece by piece; sink returns
// false to stop. sizeHint(n) is told the encoded size first when it is known. Returns
// the decoded byte count, -1 when sink stopped. The same bytes as
// g_mime_data_wrapper_write_to_stream gives, without a growing stream in between.
template<typename Sink, typename Hint>
qint64 decodeContent(GMimeObject *o, Sink &&sink, Hint &&sizeHint)
{
    GMimeDataWrapper *w = GMIME_IS_PART(o) ? g_mime_part_get_content(GMIME_PART(o)) : nullptr;
    const char *data = nullptr;
    size_t len = 0;
    // A wrapper of another class may write itself differently: let it.
    if (w && G_OBJECT_TYPE(w) == GMIME_TYPE_DATA_WRAPPER && contentSpan(w->stream, data, len)) {
        const GMimeContentEncoding enc = g_mime_data_wrapper_get_encoding(w);
        if (enc != GMIME_CONTENT_ENCODING_BASE64 && enc != GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE
            && enc != GMIME_CONTENT_ENCODING_UUENCODE) {
            sizeHint(len);
            // Empty content returns 0 without calling sink.
            return len == 0 || sink(data, len) ? qint64(len) : -1;
        }
        // Base64 gives three bytes per four characters, so 4000 encoded bytes hint 3000. For other
        // encodings the encoded length is an upper bound.
        sizeHint(enc == GMIME_CONTENT_ENCODING_BASE64 ? len / 4 * 3 : len);
        GMimeFilter *f = g_mime_filter_basic_new(enc, FALSE);
        // In slices, so a large attachment never has a decoded copy of itself in memory.
        constexpr size_t slice = 256 * 1024;
        qint64 total = 0;
        bool ok = true;
        char *out = nullptr;
        size_t outLen = 0, outPre = 0;
        for (size_t at = 0; ok && at < len; at += slice) {
            // out points into the filter's own buffer, which the next call reuses, so sink must
            // use or copy the bytes before it returns.
            g_mime_filter_filter(f, const_cast<char *>(data + at), qMin(slice, len - at), 0, &out, &outLen, &outPre);
            ok = outLen == 0 || sink(out, outLen);
            total += qint64(outLen);
        }
        if (ok) {
            static char none[1] = {0};
            // Flushes what the filter still holds, such as an incomplete final base64 group; it
            // gets a non-null empty input.
            g_mime_filter_complete(f, none, 0, 0, &out, &outLen, &outPre);
            ok = outLen == 0 || sink(out, outLen);
            total += qint64(outLen);
        }
        g_object_unref(f);
        return ok ? total : -1;
    }
    // Anything else (attached messages, streams not over the loaded message) the general way.
    GMimeStream *mem = g_mime_stream_mem_new();
    // Data wrappers of other classes write themselves. An attached message is written whole,
    // headers included.
    if (w)
        g_mime_data_wrapper_write_to_stream(w, mem);
    else if (GMIME_IS_MESSAGE_PART(o)) {
        if (GMimeMessage *inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(o)))
            g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, mem);
    }
    const GByteArray *arr = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
    // Whatever path produced it, the whole content now lies in one buffer, and sink sees it in one
    // call.
    const qint64 n = qint64(arr->len);
    sizeHint(size_t(n));
    const bool ok = n == 0 || sink(reinterpret_cast<const char *>(arr->data), size_t(n));
    g_object_unref(mem);
    return ok ? n : -1;
}

// Collects the decoded content into one array, reserving the size hint first.
QByteArray objectBytes(GMimeObject *o)
{
    QByteArray b;
    decodeContent(
        o,
        [&](const char *p, size_t n) {
            b.append(p, qsizetype(n));
            return true;
        },
        [&](size_t n) { b.reserve(qsizetype(n)); });
    return b;
}

// Counts decoded bytes by decoding everything and discarding it, so it costs as much as a decode.
qint64 objectSize(GMimeObject *o)
{
    return decodeContent(o, [](const char *, size_t) { return true; }, [](size_t) {});
}

// Writes the bytes that sink-style producers hand over to a new file; -1 on failure.
class FileSink
{
public:
    // Creates or truncates the file, with mode 0666 subject to the umask. A failed open leaves
    // m_fd at -1.
    explicit FileSink(const QString &path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666))
    {
    }
    ~FileSink()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileSink(const FileSink &) = delete;
    FileSink &operator=(const FileSink &) = delete;
    bool isOpen() const { return m_fd >= 0; }
    // Loops over partial writes and retries on EINTR. Any other error, or a write of zero bytes,
    // fails the whole call.
    bool put(const char *p, size_t n)
    {
        while (n > 0) {
            const ssize_t w = ::write(m_fd, p, n);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return false;
            p += w;
            n -= size_t(w);
        }
        return true;
    }
    // Sets m_fd to -1 first so the destructor does not close the descriptor again. Errors from
    // close are reported as a failed write.
    bool close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

// A parsed part's content, decoded from the loaded message on request.
class GMimePartContent : public MailPartContent
{
public:
    explicit GMimePartContent(GMimeObject *o) : m_object(o) {}
    // Streams the decoded content straight into the file without holding it in memory, and records
    // the size for producedSize.
    qint64 writeToFile(const QString &path) const override
    {
        FileSink f(path);
        if (!f.isOpen())
            return -1;
        // n is -1 when a write failed part way, and that -1 is also what m_size records.
        const qint64 n = decodeContent(m_object, [&](const char *p, size_t len) { return f.put(p, len); }, [](size_t) {});
        m_size = n;
        return f.close() ? n : -1;
    }
    // Decodes fully into memory each time it is called, and records the size.
    QByteArray bytes() const override
    {
        QByteArray b = objectBytes(m_object);
        m_size = b.size();
        return b;
    }
    // Decoded size once the content was produced, else -1.
    qint64 producedSize() const { return m_size; }

private:
    // A leaf of the loaded message, owned by it, so this object is only usable while that message
    // stays loaded.
    GMimeObject *m_object;
    // Mutable because the const content calls are what learn the size.
    mutable qint64 m_size = -1;
};

// Unfolds a raw header value by removing CR and LF, then trims spaces and tabs at both ends. "
// Hello\r\n world  " becomes "Hello world".
QByteArray unfoldRaw(const char *raw)
{
    QByteArray v(raw ? raw : "");
    QByteArray out;
    out.reserve(v.size());
    for (char c : v)
        if (c != '\r' && c != '\n')
            out += c;
    // Leading white space after the colon and trailing white space are not the value.
    qsizetype b = 0, e = out.size();
    while (b < e && (out[b] == ' ' || out[b] == '\t'))
        ++b;
    while (e > b && (out[e - 1] == ' ' || out[e - 1] == '\t'))
        --e;
    return out.mid(b, e - b);
}

} // namespace

// GMime must be initialized before any parser or object is created.
TclMailMessage::TclMailMessage() : d(std::make_unique<Impl>()) { ensureGMime(); }
TclMailMessage::~TclMailMessage() = default;

// Releases the parsed message and resets every field to an empty message with the default GB2312
// charset. m_saveHandler is not touched, so it carries over between loads.
void TclMailMessage::Clear()
{
    d->reset();
    m_subject.clear(); m_from.clear(); m_to.clear(); m_cc.clear(); m_bcc.clear(); m_replyTo.clear();
    m_messageId.clear(); m_readReceiptTo.clear(); m_references.clear();
    m_priority = MailPriority::Normal;
    m_date = m_recDate = QDateTime();
    m_dateMalformed = false;
    m_charset = QStringLiteral("GB2312");
    m_charsetDeclared = false;
    m_isMultipart = false;
    m_rawHeaders.clear(); m_headerLines.clear();
    m_html = m_text = m_firstText = MailTextBody();
    m_images.clear(); m_attachments.clear();
    m_warnings.clear();
}

// Writes the held bytes. Empty bytes still create an empty file and return 0.
qint64 MailBytesContent::writeToFile(const QString &path) const
{
    FileSink f(path);
    if (!f.isOpen() || !f.put(m_bytes.constData(), size_t(m_bytes.size())))
        return -1;
    return f.close() ? m_bytes.size() : -1;
}

bool TclMailMessage::LoadFromFile(const QString &fileName, QString *error)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        // A failed open also drops the previously loaded message.
        Clear();
        if (error)
            *error = f.errorString();
        return false;
    }
    // One read into a buffer of the file's size; the parse then works on it in place.
    const qint64 size = f.size();
    QByteArray raw;
    // Files under 2 GiB with a known size are read in one call. A size of 0 (as pipes and special
    // files report) or a larger one falls back to readAll.
    if (size > 0 && size < (qint64(1) << 31)) {
        raw.resize(qsizetype(size));
        const qint64 got = f.read(raw.data(), size);
        // After a short read, the rest is appended from readAll. A read error leaves raw empty.
        if (got != size)
            raw = got < 0 ? QByteArray() : raw.left(qsizetype(got)) + f.readAll();
    } else
        raw = f.readAll();
    return LoadFromBytes(raw, error);
}

// The first header with that name in any case. A null array means absent, while a present but
// empty header returns "" so isNull tells the two apart.
QByteArray TclMailMessage::RawHeader(const QByteArray &name) const
{
    for (const auto &h : m_rawHeaders)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second.isNull() ? QByteArray("") : h.second;
    return {};
}

// HTML is preferred, then plain text, then the first text body of any subtype.
const MailTextBody &TclMailMessage::MessageText() const
{
    if (m_html.valid())
        return m_html;
    if (m_text.valid())
        return m_text;
    return m_firstText;
}

// t is a lowercased content type and p a lowercased disposition. The order decides: multipart
// first, then images not marked as attachments, then the attachment disposition, then the binary
// type families, then text. Anything else is an attachment, so text/plain with disposition
// attachment is an Attachment.
MailBodyKind TclMailMessage::KindOf(const QString &t, const QString &p)
{
    if (t.startsWith(QLatin1String("multipart/")))
        return MailBodyKind::Multipart;
    if (t.startsWith(QLatin1String("image/")) && p != QLatin1String("attachment"))
        return MailBodyKind::Image;
    if (p == QLatin1String("attachment"))
        return MailBodyKind::Attachment;
    for (const char *pre : {"application/", "message/", "audio/", "video/", "image/"})
        if (t.startsWith(QLatin1String(pre)))
            return MailBodyKind::Attachment;
    if (t.startsWith(QLatin1String("text/")))
        return MailBodyKind::Text;
    return MailBodyKind::Attachment;
}

QString TclMailMessage::GenerateContentId(const QString &fileName)
{
    QString base = fileName;
    // Strips a directory with either kind of separator, so "dir\\a.png" becomes "a.png".
    const qsizetype slash = qMax(base.lastIndexOf(QLatin1Char('/')), base.lastIndexOf(QLatin1Char('\\')));
    if (slash >= 0)
        base = base.mid(slash + 1);
    // The date and time as the original's day serial (days since 1899-12-30 with fraction).
    const QDateTime now = QDateTime::currentDateTime();
    // Whole days since 1899-12-30 plus the elapsed fraction of today, so 18:00 adds 0.75 to the
    // day count.
    const double serial = QDate(1899, 12, 30).daysTo(now.date()) + now.time().msecsSinceStartOfDay() / 86400000.0;
    // Ten decimals of the serial plus a random number from 0 to 999 make the id vary between calls
    // for the same file name.
    return base + QLatin1Char('@') + QString::number(serial, 'f', 10) + QLatin1Char('.')
        + QString::number(QRandomGenerator::global()->bounded(1000));
}

bool TclMailMessage::LoadFromBytes(const QByteArray &raw, QString *error)
{
    // The copy shares the bytes, so they survive Clear() even when raw refers to d->raw.
    const QByteArray keep = raw;  // raw may be the buffer Clear() lets go of
    Clear();
    // GMime reads the caller's bytes in place (shared, not copied) through a buffer it
    // does not own; the parts' streams point into it until the message is cleared.
    d->raw = keep;
    // Wraps the QByteArray's data without copying it. The data stays owned by d->raw for as long
    // as the message lives.
    d->rawArray = g_byte_array_new_take(reinterpret_cast<guint8 *>(const_cast<char *>(d->raw.constData())),
                                        size_t(d->raw.size()));
    GMimeStream *stream = g_mime_stream_mem_new_with_byte_array(d->rawArray);
    // With ownership off, the stream never frees the array that wraps d->raw.
    g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream), FALSE);
    GMimeParser *parser = g_mime_parser_new_with_stream(stream);
    // The parser holds its own reference to the stream, so this one can go.
    g_object_unref(stream);
    GMimeParserOptions *opts = g_mime_parser_options_new();
    // Charsets GMime tries, in order, for undeclared 8-bit text.
    const char *fallback[] = {"utf-8", "gb18030", nullptr};
    g_mime_parser_options_set_fallback_charsets(opts, fallback);
    g_mime_parser_options_set_warning_callback(opts, &Impl::onWarning, this);
    d->message = g_mime_parser_construct_message(parser, opts);
    g_mime_parser_options_free(opts);
    g_object_unref(parser);
    // After a failed parse, Clear() has already run, so the message reads as empty.
    if (!d->message) {
        if (error)
            *error = QStringLiteral("no message could be parsed");
        return false;
    }

    GMimeObject *top = GMIME_OBJECT(d->message);
    GMimeHeaderList *hl = g_mime_object_get_header_list(top);
    const int n = hl ? g_mime_header_list_get_count(hl) : 0;
    // Every top-level header in message order keeps its raw unfolded value. The display line is
    // decoded with GB18030 as a default, so valid UTF-8 wins first.
    for (int i = 0; i < n; ++i) {
        GMimeHeader *h = g_mime_header_list_get_header_at(hl, i);
        const QByteArray name(g_mime_header_get_name(h));
        const QByteArray value = unfoldRaw(g_mime_header_get_raw_value(h));
        m_rawHeaders.append({name, value});
        m_headerLines << QString::fromLatin1(name) + QStringLiteral(": ") + decodeRaw(value, QStringLiteral("GB18030"), true);
    }

    // GMime keeps the top-level Content-* headers on the top part, not on the message.
    GMimeObject *body = g_mime_message_get_mime_part(d->message);
    if (GMimeHeaderList *bl = body ? g_mime_object_get_header_list(body) : nullptr) {
        for (int i = 0, bn = g_mime_header_list_get_count(bl); i < bn; ++i) {
            GMimeHeader *h = g_mime_header_list_get_header_at(bl, i);
            const QByteArray name(g_mime_header_get_name(h));
            // A body header is added only if the message headers lack that name. The isNull test
            // counts a present but empty header as present.
            if (!RawHeader(name).isNull())
                continue;
            const QByteArray value = unfoldRaw(g_mime_header_get_raw_value(h));
            m_rawHeaders.append({name, value});
            m_headerLines << QString::fromLatin1(name) + QStringLiteral(": ") + decodeRaw(value, QStringLiteral("GB18030"), true);
        }
    }

    // Message charset.
    {
        const char *cs = body ? g_mime_object_get_content_type_parameter(body, "charset") : nullptr;
        if (cs) {
            // emptyIsDefault is false here: an empty declared charset stays empty but still counts
            // as declared.
            m_charset = substituteCharset(QString::fromUtf8(cs), false);
            m_charsetDeclared = true;
        }
    }
    m_isMultipart = body && GMIME_IS_MULTIPART(body);

    const bool dflt = !m_charsetDeclared;
    // Address headers pass true so that decoded display names containing specials get quoted.
    auto text = [&](const char *h, bool addr) { return TrimText(decodeHeaderText(RawHeader(h), m_charset, dflt, addr)); };
    m_subject = text("Subject", false);
    m_from = text("From", true);
    m_to = text("To", true);
    m_cc = text("Cc", true);
    m_bcc = text("Bcc", true);
    m_replyTo = text("Reply-To", true);
    m_readReceiptTo = text("Disposition-Notification-To", true);
    m_messageId = TrimText(QString::fromLatin1(RawHeader("Message-ID")));
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    m_references = QString::fromLatin1(RawHeader("References")).split(blanks, Qt::SkipEmptyParts);

    // Priority: the first header that says low or high decides.
    struct P { const char *h, *lo, *hi; };
    // Header order sets precedence. Only exact values count, so "X-Priority: 1 (Highest)" leaves
    // the priority Normal and the next header is tried.
    for (const P &p : {P{"Importance", "Low", "High"}, P{"X-Priority", "5", "1"}, P{"X-MSMail-Priority", "Low", "High"}}) {
        const QByteArray v = RawHeader(p.h);
        if (v.isNull())
            continue;
        const QString s = TrimText(QString::fromLatin1(v));
        if (s.compare(QLatin1String(p.lo), Qt::CaseInsensitive) == 0)
            m_priority = MailPriority::Low;
        else if (s.compare(QLatin1String(p.hi), Qt::CaseInsensitive) == 0)
            m_priority = MailPriority::High;
        if (m_priority != MailPriority::Normal)
            break;
    }

    // Dates D and R.
    // Only the fallbacks need the current time, and reading it is not free.
    const auto now = [] { return QDateTime::currentDateTime(); };
    // The first Received header in header order. Its date follows its last ';' and is capped at
    // 1000 characters.
    const QByteArray received = RawHeader("Received");
    QString receivedDate;
    bool receivedHasSemicolon = false;
    if (!received.isNull()) {
        const qsizetype semi = received.lastIndexOf(';');
        if (semi >= 0) {
            receivedHasSemicolon = true;
            receivedDate = TrimText(QString::fromLatin1(received.mid(semi + 1).left(1000)));
        }
    }
    // A Date that parses to null without being malformed, such as one with an unknown month,
    // leaves m_date null with no warning.
    if (HasHeader("Date")) {
        bool bad = false;
        m_date = parseMailDate(QString::fromLatin1(RawHeader("Date")), &bad);
        if (bad) {
            m_dateMalformed = true;
            m_warnings << QStringLiteral("unreadable Date header: ") + QString::fromLatin1(RawHeader("Date").left(100));
        }
    } else if (!received.isNull()) {
        m_date = parseMailDate(receivedDate);
    } else
        m_date = now();
    // A malformed Received date falls back to now. A null result that is not malformed stays null.
    if (receivedHasSemicolon) {
        bool bad = false;
        m_recDate = parseMailDate(receivedDate, &bad);
        if (bad)
            m_recDate = now();
    }

    // Parts, depth first; attached messages are leaves.
    QList<GMimeObject *> leaves;
    {
        QList<GMimeObject *> stack;
        if (body)
            stack << body;
        while (!stack.isEmpty()) {
            GMimeObject *o = stack.takeLast();
            if (GMIME_IS_MULTIPART(o)) {
                GMimeMultipart *mp = GMIME_MULTIPART(o);
                // Children are pushed in reverse so that takeLast pops the first child first,
                // which keeps the leaves in document order.
                for (int i = g_mime_multipart_get_count(mp) - 1; i >= 0; --i)
                    stack << g_mime_multipart_get_part(mp, i);
                continue;
            }
            // Every non-multipart object is a leaf, including an attached message, whose inner
            // parts are not walked.
            leaves << o;
        }
    }
    // A text part with a file name of its own ("notes.txt" beside the body) is a file
    // the sender attached: unless it is the text the page will show, it is kept as an
    // attachment instead of being dropped as a second body. The page shows the first
    // unnamed HTML, else unnamed plain part; without those, the model's message text.
    GMimeObject *shown = nullptr;
    {
        GMimeObject *unnamedHtml = nullptr, *unnamedPlain = nullptr, *html = nullptr, *plain = nullptr, *first = nullptr;
        for (GMimeObject *o : leaves) {
            const QString t = contentTypeOf(o);
            if (KindOf(t, dispositionOf(o)) != MailBodyKind::Text)
                continue;
            const bool named = !TrimText(ctParam(o, "name")).isEmpty() || !TrimText(dispParam(o, "filename")).isEmpty();
            const bool isHtml = t == QLatin1String("text/html"), isPlain = t == QLatin1String("text/plain");
            if (!named && isHtml && !unnamedHtml)
                unnamedHtml = o;
            if (!named && isPlain && !unnamedPlain)
                unnamedPlain = o;
            if (isHtml && !html)
                html = o;
            if (isPlain && !plain)
                plain = o;
            if (!first)
                first = o;
        }
        // Takes the first non-null candidate in the priority order of the comment above.
        for (GMimeObject *c : {unnamedHtml, unnamedPlain, html, plain, first})
            if (!shown)
                shown = c;
    }
    for (GMimeObject *o : std::as_const(leaves)) {
        // Every leaf gets its slots before any kind filtering, so indexes in d->leaves match the
        // order LeafParts and LeafBytes use.
        const qsizetype leafIndex = d->leaves.size();
        d->leaves << o;
        d->leafBytes.append(std::nullopt);
        d->leafSizes.append(-1);
        const QString t = contentTypeOf(o), p = dispositionOf(o);
        MailBodyKind kind = KindOf(t, p);
        // A named text part other than the shown one becomes an attachment.
        if (kind == MailBodyKind::Text && o != shown
            && (!TrimText(ctParam(o, "name")).isEmpty() || !TrimText(dispParam(o, "filename")).isEmpty()))
            kind = MailBodyKind::Attachment;
        if (kind == MailBodyKind::Text) {
            MailTextBody tb;
            tb.contentType = t;
            // An absent charset becomes GB2312, and charsetDeclared records whether the part named
            // one at all.
            tb.charset = substituteCharset(ctParam(o, "charset"), true);
            tb.charsetDeclared = !TrimText(ctParam(o, "charset")).isEmpty();
            // A single-part message reports the message charset, a multipart one the part's own.
            tb.reportedCharset = m_isMultipart ? tb.charset : substituteCharset(m_charset, true);
            // Fills a slot only while it is still empty, so the first plain, first HTML and first
            // text part win. The leaf is decoded at most once: its bytes are cached in leafBytes,
            // and tb keeps them for the next take call.
            auto take = [&](MailTextBody &slot) {
                if (!slot.valid()) {
                    if (!d->leafBytes[leafIndex]) {
                        tb.bytes = objectBytes(o);
                        d->leafBytes[leafIndex] = tb.bytes;
                    }
                    slot = tb;
                }
            };
            if (t == QLatin1String("text/plain"))
                take(m_text);
            else if (t == QLatin1String("text/html"))
                take(m_html);
            take(m_firstText);
            continue;
        }
        // Only images and attachments get a MailAttachment.
        if (kind != MailBodyKind::Image && kind != MailBodyKind::Attachment)
            continue;
        MailAttachment a;
        a.contentType = t;
        a.disposition = p;
        a.isImage = kind == MailBodyKind::Image;
        a.contentId = utf8(g_mime_object_get_content_id(o));
        // Images take their name only from the content-type name parameter.
        if (a.isImage)
            a.fileName = ctParam(o, "name");
        else {
            // The fallback order is disposition filename, a content-type filename parameter,
            // Content-Description, the content-type name, then an attached message's subject.
            QString name = dispParam(o, "filename");
            if (TrimText(name).isEmpty())
                name = ctParam(o, "filename");
            if (TrimText(name).isEmpty()) {
                QString desc = TrimText(decodeHeaderText(unfoldRaw(g_mime_object_get_header(o, "Content-Description")),
                                                         m_charset, dflt));
                // Appends ".dat" when the fourth character from the end is not a dot: "Report"
                // becomes "Report.dat", while "a.pdf" and the three-character "abc" stay as they
                // are.
                if (desc.size() > 3 && desc[desc.size() - 4] != QLatin1Char('.'))
                    desc += QStringLiteral(".dat");
                if (!desc.isEmpty())
                    name = ValidFileName(desc, QStringLiteral("_"));
            }
            if (TrimText(name).isEmpty()) {
                const QString nm = ctParam(o, "name");
                if (!TrimText(nm).isEmpty())
                    name = ValidFileName(nm, QStringLiteral("_"));
            }
            if (TrimText(name).isEmpty() && GMIME_IS_MESSAGE_PART(o)) {
                if (GMimeMessage *inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(o))) {
                    const QByteArray rs = unfoldRaw(g_mime_object_get_header(GMIME_OBJECT(inner), "Subject"));
                    const QString subj = TrimText(decodeHeaderText(rs, m_charset, dflt));
                    // An attached message with no name of its own is named after its subject plus
                    // ".eml".
                    name = ValidFileName(subj + QStringLiteral(".eml"), QStringLiteral("_"));
                }
            }
            a.fileName = name;
        }
        if (m_saveHandler) {
            const QString before = a.fileName;
            const GMimePartContent content(o);
            // The handler gets the attachment and its lazily decoded content, and may change
            // fileName.
            const bool saved = m_saveHandler(a, content);
            // -1 when the handler never produced the content, so LeafSize computes it later.
            d->leafSizes[leafIndex] = content.producedSize();
            // A content ID is generated only for an image the handler saved under a changed file
            // name, and only when the image had none. It is based on name, or fileName when name
            // is empty.
            if (saved && a.isImage && a.contentId.isEmpty() && a.fileName != before)
                a.contentId = GenerateContentId(a.name.isEmpty() ? a.fileName : a.name);
        }
        (a.isImage ? m_images : m_attachments).append(a);
    }
    return true;
}

// Describes at most maxParts leaves from their headers alone, without decoding. A maxParts of 0 or
// less gives an empty list.
QList<MailPartInfo> TclMailMessage::LeafParts(int maxParts) const
{
    QList<MailPartInfo> out;
    for (int i = 0; i < d->leaves.size() && i < maxParts; ++i) {
        GMimeObject *o = d->leaves[i];
        MailPartInfo p;
        p.index = i;
        p.contentType = contentTypeOf(o);
        p.name = ctParam(o, "name");
        p.fileName = dispParam(o, "filename");
        p.disposition = dispositionOf(o);
        p.charset = ctParam(o, "charset");
        p.contentId = utf8(g_mime_object_get_content_id(o));
        if (GMIME_IS_PART(o))
            p.encoding = utf8(g_mime_content_encoding_to_string(g_mime_part_get_content_encoding(GMIME_PART(o))));
        out << p;
    }
    return out;
}

QByteArray TclMailMessage::LeafBytes(int index) const
{
    if (index < 0 || index >= d->leaves.size())
        return {};
    // Text bodies reuse the bytes decoded at load. Any other leaf is decoded again on each call,
    // without caching.
    if (d->leafBytes[index])
        return *d->leafBytes[index];
    return objectBytes(d->leaves[index]);
}

qint64 TclMailMessage::LeafSize(int index) const
{
    // An out-of-range index reports size 0.
    if (index < 0 || index >= d->leaves.size())
        return 0;
    if (d->leafSizes[index] >= 0)
        return d->leafSizes[index];
    if (d->leafBytes[index])
        return d->leafBytes[index]->size();
    // The last resort decodes the whole part just to count it, then caches the count for later
    // calls.
    return d->leafSizes[index] = objectSize(d->leaves[index]);
}
