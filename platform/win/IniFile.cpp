/*
 * Reads and edits INI text while keeping each line's bytes, and reads or writes INI files under a
 * lock. IniDocument::Impl splits the file into lines that keep their raw bytes and line break, and
 * tags each line as a section, a key or other text. Edits replace or insert whole lines, encoded
 * in the file's own encoding, and toBytes joins the BOM and the lines again. IniFile::load reads
 * under a shared FileLock. Every write goes through transact: it takes the exclusive lock, reads
 * the file, lets the callback edit the document, and calls writeFileAtomic only when the bytes
 * changed.
 */
#include "platform/win/IniFile.h"

#include "platform/win/Charsets.h"
#include "platform/win/System.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QStringEncoder>
#include <vector>

namespace mt {

namespace {

// Chosen once in parse and used both to decode existing lines and to encode new ones, so added
// lines match the rest of the file.
enum class Encoding { Utf8, Gb18030, Utf16LE, Utf16BE };

// Strips every code unit at or below 0x20 from both ends, control characters as well as blanks, so
// " \tkey\x01" becomes "key".
QString trimOrig(QStringView s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && s.at(b).unicode() <= 0x20) ++b;
    while (e > b && s.at(e - 1).unicode() <= 0x20) --e;
    return s.mid(b, e - b).toString();
}

bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Other covers blank lines, ';' comments and lines that have neither a closed header nor an '='.
enum class Kind { Other, Section, Key };

// toBytes writes only raw and eol; name and value are derived by classify and are never written.
struct Line
{
    QByteArray raw;   // bytes of the line without its line break, as read
    QByteArray eol;   // the line break bytes as read ("" on a last line without one)
    Kind kind = Kind::Other;
    QString name;     // section or key name, trimmed
    QString value;    // raw value of a key line
};

} // namespace

// bom and lines together hold the whole file. eolStyle is the break used for new lines: the first
// break found in the file, else "\n" in the file's encoding.
struct IniDocument::Impl
{
    Encoding enc = Encoding::Utf8;
    QByteArray bom;
    QByteArray eolStyle = "\n";
    std::vector<Line> lines;

    QString decodeBytes(const QByteArray &b) const
    {
        switch (enc) {
        case Encoding::Utf8: return QString::fromUtf8(b);
        case Encoding::Gb18030: return *Charsets::decode(b, QStringLiteral("GB18030"));
        case Encoding::Utf16LE: return QStringDecoder(QStringConverter::Utf16LE).decode(b);
        case Encoding::Utf16BE: return QStringDecoder(QStringConverter::Utf16BE).decode(b);
        }
        return {};
    }

    QByteArray encodeText(const QString &s) const
    {
        switch (enc) {
        case Encoding::Utf8: return s.toUtf8();
        case Encoding::Gb18030: return *Charsets::encode(s, QStringLiteral("GB18030"));
        case Encoding::Utf16LE: return QStringEncoder(QStringConverter::Utf16LE).encode(s);
        case Encoding::Utf16BE: return QStringEncoder(QStringConverter::Utf16BE).encode(s);
        }
        return {};
    }

    // A "[" line without a ']' falls through to key parsing, so "[a=b" becomes key "[a". Only one
    // matching pair of quotes is removed: `k = "x y"` gives x y, while `k='a"` keeps both quotes
    // because they differ.
    static void classify(Line &l, const QString &text)
    {
        const QString t = trimOrig(text);
        l.kind = Kind::Other;
        l.name.clear();
        l.value.clear();
        if (t.isEmpty() || t.startsWith(QLatin1Char(';')))
            return;
        if (t.startsWith(QLatin1Char('['))) {
            // "[a]b]" names section "a": the name ends at the first ']'.
            const qsizetype close = t.indexOf(QLatin1Char(']'));
            if (close > 0) {
                l.kind = Kind::Section;
                l.name = trimOrig(QStringView(t).mid(1, close - 1));
                return;
            }
        }
        const qsizetype eq = t.indexOf(QLatin1Char('='));
        if (eq < 0)
            return;
        l.kind = Kind::Key;
        l.name = trimOrig(QStringView(t).left(eq));
        QString v = trimOrig(QStringView(t).mid(eq + 1));
        if (v.size() >= 2 && (v.front() == QLatin1Char('"') || v.front() == QLatin1Char('\''))
            && v.back() == v.front())
            v = v.mid(1, v.size() - 2);
        l.value = v;
    }

    // The UTF-16 BOMs are tested before the UTF-8 one. Without a BOM, bytes that are valid UTF-8
    // are taken as UTF-8 and anything else as GB18030.
    void parse(const QByteArray &bytes)
    {
        lines.clear();
        bom.clear();
        QByteArray body = bytes;
        if (bytes.startsWith("\xff\xfe")) { enc = Encoding::Utf16LE; bom = bytes.left(2); }
        else if (bytes.startsWith("\xfe\xff")) { enc = Encoding::Utf16BE; bom = bytes.left(2); }
        else if (bytes.startsWith("\xef\xbb\xbf")) { enc = Encoding::Utf8; bom = bytes.left(3); }
        else enc = Charsets::isValidUtf8(bytes) ? Encoding::Utf8 : Encoding::Gb18030;
        body = bytes.mid(bom.size());

        // Split on code units so that untouched lines can be written back byte for byte.
        const int unit = (enc == Encoding::Utf16LE || enc == Encoding::Utf16BE) ? 2 : 1;
        // Returns one code unit as a number, so the '\n' and '\r' tests work the same for UTF-16
        // input.
        auto at = [&](qsizetype i) -> unsigned {
            const auto *p = reinterpret_cast<const unsigned char *>(body.constData());
            if (unit == 1) return p[i];
            return enc == Encoding::Utf16LE ? unsigned(p[i]) | (unsigned(p[i + 1]) << 8)
                                            : (unsigned(p[i]) << 8) | unsigned(p[i + 1]);
        };
        // In UTF-16, a trailing odd byte is left out of the split. Example: with a 5-byte body, n
        // is 4, and byte 5 ends up in the last line's raw, so it still round-trips.
        const qsizetype n = body.size() - (body.size() % unit);
        bool styleSeen = false;
        qsizetype start = 0, i = 0;
        while (i < n) {
            const unsigned c = at(i);
            if (c != '\n' && c != '\r') { i += unit; continue; }
            // "\r\n" counts as one break, and a lone '\r' or '\n' is a break too. Example:
            // "a\r\nb" gives line "a" with eol "\r\n", then line "b" with an empty eol.
            qsizetype eolLen = unit;
            if (c == '\r' && i + unit < n && at(i + unit) == '\n')
                eolLen = 2 * unit;
            Line l;
            l.raw = body.mid(start, i - start);
            l.eol = body.mid(i, eolLen);
            if (!styleSeen) { eolStyle = l.eol; styleSeen = true; }
            lines.push_back(std::move(l));
            i += eolLen;
            start = i;
        }
        if (start < body.size()) {
            Line l;
            l.raw = body.mid(start);
            lines.push_back(std::move(l));
        }
        // A file with no break at all, for example an empty one, gets "\n" as its style; in
        // UTF-16LE that is two bytes.
        if (!styleSeen)
            eolStyle = encodeText(QStringLiteral("\n"));
        for (Line &l : lines)
            classify(l, decodeBytes(l.raw));
    }

    // Index of the first section header with this name, or -1.
    int findSection(const QString &section) const
    {
        // Matching is case-insensitive and the first header wins, so a later block with the same
        // name is never found here.
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].kind == Kind::Section && sameName(lines[i].name, section))
                return int(i);
        return -1;
    }

    // One past the section's last line (the next header or the end).
    int sectionEnd(int header) const
    {
        // Lines before the first header belong to no section and cannot be reached by name.
        size_t i = size_t(header) + 1;
        while (i < lines.size() && lines[i].kind != Kind::Section)
            ++i;
        return int(i);
    }

    int findKey(const QString &section, const QString &key) const
    {
        // Searches only the first block of that section name, so a key in a second "[a]" block is
        // invisible.
        const int s = findSection(section);
        if (s < 0)
            return -1;
        const int e = sectionEnd(s);
        for (int i = s + 1; i < e; ++i)
            if (lines[i].kind == Kind::Key && sameName(lines[i].name, key))
                return i;
        return -1;
    }

    Line makeLine(const QString &text) const
    {
        Line l;
        l.raw = encodeText(text);
        l.eol = eolStyle;
        // Classified from the text rather than decoded bytes, so name and value equal what parse
        // would give for the same line.
        classify(l, text);
        return l;
    }

    // A last line without a line break gets one before anything is appended after it.
    void terminateLast()
    {
        if (!lines.empty() && lines.back().eol.isEmpty())
            lines.back().eol = eolStyle;
    }
};

IniDocument::IniDocument() : d(std::make_unique<Impl>()) {}
IniDocument::~IniDocument() = default;
// A copy owns its own Impl; later edits do not reach the original.
IniDocument::IniDocument(const IniDocument &o) : d(std::make_unique<Impl>(*o.d)) {}
IniDocument &IniDocument::operator=(const IniDocument &o)
{
    if (this != &o)
        *d = *o.d;
    return *this;
}

IniDocument IniDocument::fromBytes(const QByteArray &bytes)
{
    IniDocument doc;
    doc.d->parse(bytes);
    return doc;
}

// An unedited document gives back exactly the bytes it was parsed from: BOM, then each raw line
// and its break.
QByteArray IniDocument::toBytes() const
{
    QByteArray out = d->bom;
    for (const Line &l : d->lines) {
        out += l.raw;
        out += l.eol;
    }
    return out;
}

bool IniDocument::hasSection(const QString &section) const
{
    // Names are trimmed here the same way classify trims stored names, so " a " finds "[a]".
    return d->findSection(trimOrig(section)) >= 0;
}

bool IniDocument::hasKey(const QString &section, const QString &key) const
{
    return d->findKey(trimOrig(section), trimOrig(key)) >= 0;
}

QString IniDocument::value(const QString &section, const QString &key, const QString &def) const
{
    const int i = d->findKey(trimOrig(section), trimOrig(key));
    return i < 0 ? def : d->lines[i].value;
}

QStringList IniDocument::sections() const
{
    QStringList out;
    // Duplicates are dropped case-insensitively, and the first spelling seen is kept.
    for (const Line &l : d->lines)
        if (l.kind == Kind::Section
            && !out.contains(l.name, Qt::CaseInsensitive))
            out << l.name;
    return out;
}

QStringList IniDocument::keys(const QString &section) const
{
    QStringList out;
    const int s = d->findSection(trimOrig(section));
    if (s < 0)
        return out;
    const int e = d->sectionEnd(s);
    for (int i = s + 1; i < e; ++i)
        if (d->lines[i].kind == Kind::Key && !out.contains(d->lines[i].name, Qt::CaseInsensitive))
            out << d->lines[i].name;
    return out;
}

void IniDocument::setValue(const QString &section, const QString &key, const QString &value)
{
    const QString sec = trimOrig(section);
    const QString k = trimOrig(key);
    if (sec.isEmpty() || k.isEmpty())
        return;
    // A line break inside a value would start a new key or section on the next read.
    QString v = value;
    // "\r\n" is replaced first so it turns into one blank rather than two: "a\r\nb" becomes "a b".
    v.replace(QLatin1String("\r\n"), QLatin1String(" "));
    v.replace(QLatin1Char('\r'), QLatin1Char(' '));
    v.replace(QLatin1Char('\n'), QLatin1Char(' '));

    const int existing = d->findKey(sec, k);
    if (existing >= 0) {
        Line &l = d->lines[existing];
        const QByteArray eol = l.eol;
        // Rebuilt from the stored name, so the key keeps its original spelling. Its old break is
        // kept, so a last line without a break stays without one.
        l = d->makeLine(l.name + QLatin1Char('=') + v);
        l.eol = eol;
        return;
    }
    const int s = d->findSection(sec);
    if (s >= 0) {
        // After the section's last non-blank line, so a blank separator stays before the next header.
        int pos = s;
        const int e = d->sectionEnd(s);
        for (int i = s + 1; i < e; ++i)
            if (!trimOrig(d->decodeBytes(d->lines[i].raw)).isEmpty())
                pos = i;
        // Without a break on the current last line, the inserted line would join onto it in
        // toBytes.
        if (pos == int(d->lines.size()) - 1)
            d->terminateLast();
        d->lines.insert(d->lines.begin() + pos + 1, d->makeLine(k + QLatin1Char('=') + v));
        return;
    }
    d->terminateLast();
    // A blank separator goes in only when the file is not empty and its last line holds text.
    if (!d->lines.empty() && !trimOrig(d->decodeBytes(d->lines.back().raw)).isEmpty())
        d->lines.push_back(d->makeLine(QString()));
    d->lines.push_back(d->makeLine(QLatin1Char('[') + sec + QLatin1Char(']')));
    d->lines.push_back(d->makeLine(k + QLatin1Char('=') + v));
}

bool IniDocument::removeKey(const QString &section, const QString &key)
{
    const int i = d->findKey(trimOrig(section), trimOrig(key));
    if (i < 0)
        return false;
    // Only the first match is removed; a duplicate key further on in the same section becomes the
    // visible one.
    d->lines.erase(d->lines.begin() + i);
    return true;
}

bool IniDocument::removeSection(const QString &section)
{
    const int s = d->findSection(trimOrig(section));
    if (s < 0)
        return false;
    // Removes the first block of that name, from its header up to the next header, blank and
    // comment lines included.
    d->lines.erase(d->lines.begin() + s, d->lines.begin() + d->sectionEnd(s));
    return true;
}

// ---------------------------------------------------------------------------

namespace {

QString lockPathFor(const QString &path)
{
    return path + QStringLiteral(".lock");
}

// *ok is true for a missing file, which reads as empty, and false for a file that exists but
// cannot be opened.
QByteArray readAll(const QString &path, bool *ok = nullptr)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (ok)
            *ok = !f.exists();
        return {};
    }
    if (ok)
        *ok = true;
    return f.readAll();
}

} // namespace

IniFile::IniFile(const QString &path) : m_path(path) {}

IniDocument IniFile::load() const
{
    // A missing file gives an empty document without creating the lock file.
    if (!QFileInfo::exists(m_path))
        return IniDocument();
    // A read-only folder cannot hold the lock file: read unlocked then.
    FileLock lock(lockPathFor(m_path), false);
    return IniDocument::fromBytes(readAll(m_path));
}

QString IniFile::readString(const QString &section, const QString &key, const QString &def) const
{
    // Empty names return def without reading the file.
    if (trimOrig(section).isEmpty() || trimOrig(key).isEmpty())
        return def;
    return load().value(section, key, def);
}

int IniFile::readInt(const QString &section, const QString &key, int def) const
{
    bool ok = false;
    // Values are already trimmed, so " 12 " gives 12; "12abc" and "" give def.
    const int v = readString(section, key).toInt(&ok, 10);
    return ok ? v : def;
}

bool IniFile::readBool(const QString &section, const QString &key, bool def) const
{
    // A number is tried first ("2" is true, "0" is false), then the listed words in any case;
    // anything else gives def.
    const QString v = readString(section, key).toLower();
    bool ok = false;
    const int n = v.toInt(&ok, 10);
    if (ok)
        return n != 0;
    if (v == QLatin1String("true") || v == QLatin1String("yes") || v == QLatin1String("on"))
        return true;
    if (v == QLatin1String("false") || v == QLatin1String("no") || v == QLatin1String("off"))
        return false;
    return def;
}

QStringList IniFile::sections() const { return load().sections(); }
QStringList IniFile::keys(const QString &section) const { return load().keys(section); }
bool IniFile::hasKey(const QString &section, const QString &key) const { return load().hasKey(section, key); }

// The lock is held from the read through the rename, so no other writer can edit between this read
// and this write.
bool IniFile::transact(const std::function<bool(IniDocument &doc)> &fn)
{
    m_lastError.clear();
    FileLock lock(lockPathFor(m_path), true);
    if (!lock.isLocked()) {
        m_lastError = lock.error().isEmpty() ? QStringLiteral("cannot lock %1").arg(lockPathFor(m_path))
                                             : QStringLiteral("cannot lock %1").arg(lock.error());
        return false;
    }
    bool ok = false;
    const QByteArray before = readAll(m_path, &ok);
    if (!ok) {
        m_lastError = QStringLiteral("cannot read %1").arg(m_path);
        return false;
    }
    IniDocument doc = IniDocument::fromBytes(before);
    // A callback that changes nothing returns false: nothing is written and the call still counts
    // as success.
    if (!fn(doc))
        return true;
    const QByteArray after = doc.toBytes();
    // When the file is missing, even unchanged bytes are written, so the file gets created.
    if (after == before && QFileInfo::exists(m_path))
        return true;
    QString err;
    if (!writeFileAtomic(m_path, after, &err)) {
        m_lastError = err;
        return false;
    }
    return true;
}

namespace {

// A key or section name that would read back as something else.
bool badName(const QString &section, const QString &key)
{
    // Breaks in either name would split the line. A key holding '=' would split at the wrong
    // place, and a key starting with '[' or ';' would read back as a header or a comment. A
    // section holding ']' ends early: "a]b" is written as "[a]b]" and reads back as "a".
    for (QChar c : section + key)
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            return true;
    return key.contains(QLatin1Char('=')) || trimOrig(key).startsWith(QLatin1Char('['))
        || trimOrig(key).startsWith(QLatin1Char(';')) || section.contains(QLatin1Char(']'));
}

} // namespace

bool IniFile::writeString(const QString &section, const QString &key, const QString &value)
{
    m_lastError.clear();
    // An empty section or key names nothing: nothing to write, and no error.
    if (trimOrig(section).isEmpty() || trimOrig(key).isEmpty())
        return true;
    if (badName(section, key)) {
        m_lastError = QStringLiteral("invalid section or key name");
        return false;
    }
    // setValue trims the names again, so the names written match those checked above.
    return transact([&](IniDocument &doc) {
        doc.setValue(section, key, value);
        return true;
    });
}

bool IniFile::writeInt(const QString &section, const QString &key, int value)
{
    return writeString(section, key, QString::number(value));
}

bool IniFile::deleteKey(const QString &section, const QString &key)
{
    // A missing file is left missing; removeKey's result means nothing is written when the key is
    // absent.
    if (!QFileInfo::exists(m_path))
        return true;
    return transact([&](IniDocument &doc) { return doc.removeKey(section, key); });
}

bool IniFile::eraseSection(const QString &section)
{
    if (!QFileInfo::exists(m_path))
        return true;
    return transact([&](IniDocument &doc) { return doc.removeSection(section); });
}

} // namespace mt
