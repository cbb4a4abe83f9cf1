#include "platform/win/Charsets.h"

#include <QHash>
#include <QMutex>
#include <QStringDecoder>
#include <QStringEncoder>

namespace mt::Charsets {

namespace {

// Labels whose ICU meaning is narrower than what mail and old files actually carry:
// GBK-only characters under a "gb2312" label are common, so the whole family is read
// as GB18030 (a superset of GBK).
struct Alias { const char *label; const char *icu; };
const Alias kAliases[] = {
    {"gb2312", "GB18030"}, {"gbk", "GB18030"}, {"cp936", "GB18030"}, {"cp-936", "GB18030"},
    {"ms936", "GB18030"}, {"windows-936", "GB18030"}, {"x-gbk", "GB18030"}, {"x-cp936", "GB18030"},
    {"euc-cn", "GB18030"}, {"x-euc-cn", "GB18030"}, {"csgb2312", "GB18030"}, {"csgb231280", "GB18030"},
    {"gb_2312", "GB18030"}, {"gb_2312-80", "GB18030"}, {"gb2312-80", "GB18030"}, {"iso-ir-58", "GB18030"},
    {"csiso58gb231280", "GB18030"}, {"chinese", "GB18030"}, {"936", "GB18030"},
    {"code page 936", "GB18030"}, {"gb18030", "GB18030"},
    {"hz-gb-2312", "HZ"}, {"hz", "HZ"},
    {"50227", "ISO-2022-CN"}, {"code page 50227", "ISO-2022-CN"}, {"cp50227", "ISO-2022-CN"},
    {"x-cp50227", "ISO-2022-CN"}, {"iso-2022-cn", "ISO-2022-CN"},
    {"utf8", "UTF-8"}, {"utf-8", "UTF-8"},
};

// Trim as the rest of the system does: characters <= U+0020 only.
QString trimLabel(const QString &s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && s.at(b).unicode() <= 0x20) ++b;
    while (e > b && s.at(e - 1).unicode() <= 0x20) --e;
    return s.mid(b, e - b);
}

QString resolve(const QString &key)
{
    for (const Alias &a : kAliases)
        if (key == QLatin1String(a.label))
            return QString::fromLatin1(a.icu);
    // ICU (through Qt) knows the rest; a label with non-ASCII characters is no charset name.
    for (QChar c : key)
        if (c.unicode() > 0x7e)
            return {};
    const QByteArray name = key.toLatin1();
    QStringDecoder dec(name.constData());
    if (!dec.isValid())
        return {};
    const char *n = dec.name();
    return n && *n ? QString::fromLatin1(n) : key;
}

} // namespace

QString canonicalName(const QString &label)
{
    const QString key = trimLabel(label).toLower();
    if (key.isEmpty())
        return {};
    static QMutex mutex;
    static QHash<QString, QString> cache;
    QMutexLocker lock(&mutex);
    auto it = cache.constFind(key);
    if (it != cache.constEnd())
        return *it;
    const QString name = resolve(key);
    if (cache.size() < 4096) // labels come from mail headers: keep the cache bounded
        cache.insert(key, name);
    return name;
}

bool isKnown(const QString &label)
{
    return !canonicalName(label).isEmpty();
}

std::optional<QString> decode(const QByteArray &bytes, const QString &label)
{
    const QString name = canonicalName(label);
    if (name.isEmpty())
        return std::nullopt;
    QStringDecoder dec(name.toLatin1().constData(), QStringConverter::Flag::Stateless);
    if (!dec.isValid())
        return std::nullopt;
    return QString(dec.decode(bytes));
}

std::optional<QByteArray> encode(const QString &text, const QString &label)
{
    const QString name = canonicalName(label);
    if (name.isEmpty())
        return std::nullopt;
    QStringEncoder enc(name.toLatin1().constData(), QStringConverter::Flag::Stateless);
    if (!enc.isValid())
        return std::nullopt;
    // Stateful encodings (HZ, ISO-2022-*) stay in their double-byte mode at the end of the
    // text unless something follows; a trailing line break makes the encoder shift back.
    const QString upper = name.toUpper();
    if (upper.startsWith(QLatin1String("HZ")) || upper.startsWith(QLatin1String("ISO-2022"))) {
        QByteArray out = enc.encode(text + QLatin1Char('\n'));
        if (out.endsWith('\n'))
            out.chop(1);
        return out;
    }
    return QByteArray(enc.encode(text));
}

bool isValidUtf8(const QByteArray &bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) { ++i; continue; }
        int len;
        unsigned int cp;
        if (c >= 0xc2 && c <= 0xdf) { len = 2; cp = c & 0x1f; }
        else if (c >= 0xe0 && c <= 0xef) { len = 3; cp = c & 0x0f; }
        else if (c >= 0xf0 && c <= 0xf4) { len = 4; cp = c & 0x07; }
        else return false;
        if (i + len > n)
            return false;
        for (int k = 1; k < len; ++k) {
            if ((p[i + k] & 0xc0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i + k] & 0x3f);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10ffff))
            || (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += len;
    }
    return true;
}

QString decodeLocalText(const QByteArray &bytes)
{
    if (bytes.startsWith("\xff\xfe"))
        return QStringDecoder(QStringConverter::Utf16LE).decode(bytes.mid(2));
    if (bytes.startsWith("\xfe\xff"))
        return QStringDecoder(QStringConverter::Utf16BE).decode(bytes.mid(2));
    if (bytes.startsWith("\xef\xbb\xbf"))
        return QString::fromUtf8(bytes.mid(3));
    if (isValidUtf8(bytes))
        return QString::fromUtf8(bytes);
    return *decode(bytes, QStringLiteral("GB18030"));
}

} // namespace mt::Charsets
