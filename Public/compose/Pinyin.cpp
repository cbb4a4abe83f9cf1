/*
 * Turns Chinese text into pinyin search codes. A per-thread ICU converter first turns the text
 * into GBK bytes. IMCodeGbk then walks those bytes: single bytes stay as they are, and each
 * double-byte code goes through the generated tables to a syllable or its initial. Three lead rows
 * are handled apart: symbols, full-width ASCII and Greek. PinyinReadings uses the same main index,
 * plus a list of extra readings sorted by code, to give every reading of one character.
 */
#include "Public/compose/Pinyin.h"

#include <unicode/ucnv.h>

#include <algorithm>
#include <memory>

namespace {

#include "Public/compose/PinyinTable.inc"

// Deleter for the thread's unique_ptr, so each thread's converter is closed with ucnv_close when
// that thread ends.
struct ConverterClose
{
    void operator()(UConverter *c) const { ucnv_close(c); }
};

// One converter per thread: an ICU converter keeps state and is not shared.
UConverter *gbkConverter()
{
    // Built once per thread on first use. When ucnv_open fails, the pointer stays null for that
    // thread and ToGbk returns an empty array on every call.
    thread_local std::unique_ptr<UConverter, ConverterClose> conv = [] {
        UErrorCode err = U_ZERO_ERROR;
        // GBK proper: GB18030's four-byte forms would read as digits to the scan below.
        std::unique_ptr<UConverter, ConverterClose> c(ucnv_open("windows-936-2000", &err));
        if (U_FAILURE(err))
            return std::unique_ptr<UConverter, ConverterClose>();
        err = U_ZERO_ERROR;
        // Characters outside GBK become one '?' byte, which IMCodeGbk then treats as a single
        // byte.
        ucnv_setSubstChars(c.get(), "?", 1, &err);
        return c;
    }();
    return conv.get();
}

bool isAsciiAlnum(uchar c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

uchar upperAscii(uchar c) { return (c >= 'a' && c <= 'z') ? uchar(c - 32) : c; }

QString upperLatin(const char *s) { return QString::fromLatin1(s).toUpper(); }

// Main reading of a double-byte code; 0 outside the table (lead 0xFF, trail 0xFF).
int syllableOf(uchar lead, uchar trail)
{
    // The index is a full grid of 126 lead rows by 191 trail columns (0x40 to 0xFE). Lead 0x82
    // with trail 0x41 gives slot 191 + 1 = 192. An entry of 0 means no reading, so syllable
    // numbers start at 1.
    if (lead < 0x81 || lead > 0xFE || trail < 0x40 || trail > 0xFE)
        return 0;
    return kPinyinIndex[(lead - 0x81) * 191 + (trail - 0x40)];
}

} // namespace

namespace mt::compose {

QByteArray ToGbk(const QString &text)
{
    if (text.isEmpty())
        return {};
    UConverter *conv = gbkConverter();
    if (!conv)
        return {};
    // Clears any state left in this thread's converter by an earlier call before a new conversion
    // starts.
    ucnv_reset(conv);
    // Two bytes per UTF-16 unit is the most GBK needs (a surrogate pair gives one '?').
    QByteArray out(text.size() * 2 + 4, Qt::Uninitialized);
    UErrorCode err = U_ZERO_ERROR;
    const int32_t n = ucnv_fromUChars(conv, out.data(), int32_t(out.size()),
                                      reinterpret_cast<const UChar *>(text.utf16()),
                                      int32_t(text.size()), &err);
    if (U_FAILURE(err))
        return {};
    // n is the byte count ICU wrote; the spare room in the buffer is cut off.
    out.truncate(n);
    return out;
}

QString IMCodeGbk(const QByteArray &gbk, int flags, int maxLength)
{
    if (flags < 0)
        return {};
    const bool full = flags & IMFullSyllables;
    const bool mark = flags & IMUnknownMark;
    const bool keepAll = flags & IMKeepAllSingle;
    // A negative maxLength counts as 0, which gives "".
    const int limit = std::max(0, maxLength);
    const auto *b = reinterpret_cast<const uchar *>(gbk.constData());
    const qsizetype n = gbk.size();
    QString out;
    // The loop stops once the limit is reached. A full syllable can overshoot it, and the final
    // truncate then cuts it: with limit 3, "zhong" becomes "ZHO".
    for (qsizetype i = 0; i < n && out.size() < limit;) {
        const uchar lead = b[i];
        // A byte below 0x81, a lead byte at the very end, or a trail below 0x40 is read as one
        // single-byte character and only one byte is consumed. With no flags, "ab-1" gives "AB1".
        if (lead < 0x81 || i + 1 >= n || b[i + 1] < 0x40) {
            if (keepAll || isAsciiAlnum(lead))
                out += QChar(upperAscii(lead));
            ++i;
            continue;
        }
        const uchar trail = b[i + 1];
        i += 2;
        switch (lead) {
        case 0xA2:
            if (trail >= 0xA1 && trail <= 0xFE)
                out += QLatin1String(kPinyinSymbolA2[trail - 0xA1]);
            else if (trail < 0xA1 && mark)
                out += QLatin1Char('?');
            break;
        case 0xA3: {
            // Full-width ASCII sits at trail = ASCII + 0x80: full-width 'A' (A3 C1) gives 0x41.
            const uchar c = uchar(trail - 0x80);
            if (keepAll || isAsciiAlnum(c))
                out += QChar(c);
            break;
        }
        case 0xA6:
            // Capital and small Greek letters share one table and both come out upper-case.
            if (trail >= 0xA1 && trail <= 0xB8)
                out += upperLatin(kPinyinGreek[trail - 0xA1]);
            else if (trail >= 0xC1 && trail <= 0xD8)
                out += upperLatin(kPinyinGreek[trail - 0xC1]);
            break;
        default:
            if (const int s = syllableOf(lead, trail)) {
                const char *syllable = kPinyinSyllables[s - 1];
                if (full)
                    out += upperLatin(syllable);
                else
                    out += QChar(upperAscii(uchar(syllable[0])));
            } else if (mark) {
                out += QLatin1Char('?');
            }
        }
    }
    // Cuts any syllable that passed the limit while the loop ran.
    out.truncate(limit);
    return out;
}

QString IMCode(const QString &text, int flags, int maxLength)
{
    if (flags < 0)
        return {};
    return IMCodeGbk(ToGbk(text), flags, maxLength);
}

QStringList PinyinReadings(QChar c)
{
    const QByteArray g = ToGbk(QString(c));
    // Only a character that converts to exactly two bytes can have a reading; ASCII and '?'
    // substitutes give an empty list.
    if (g.size() != 2)
        return {};
    const auto lead = uchar(g.at(0)), trail = uchar(g.at(1));
    const int main = syllableOf(lead, trail);
    if (!main)
        return {};
    QStringList out{QLatin1String(kPinyinSyllables[main - 1])};
    const unsigned short code = (lead << 8) | trail;
    const auto *end = kPinyinMore + std::size(kPinyinMore);
    // lower_bound needs kPinyinMore sorted by code. Every entry with the same code follows the
    // main reading in table order.
    auto it = std::lower_bound(kPinyinMore, end, code,
                               [](const PinyinMoreReading &m, unsigned short c) { return m.code < c; });
    for (; it != end && it->code == code; ++it)
        out << QLatin1String(kPinyinSyllables[it->syllable - 1]);
    return out;
}

} // namespace mt::compose
