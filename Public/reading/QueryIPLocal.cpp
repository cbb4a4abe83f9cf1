/*
 * Looks up the location of an IPv4 address in the IPAdd.Dat file, read through a QIODevice that is
 * either the file or an in-memory buffer. The constructor reads the header once and sets m_valid;
 * GetIPRecordID halves the index to find the record whose range holds an address, and GetIPMsg
 * follows that record's 3-byte offset to the range record and its country and area strings. Every
 * read goes through readAt, which throws the private Corrupt on an out-of-range or short read; the
 * public methods catch it and return 0 or an empty list. GetIPLocal opens the file afresh for each
 * query.
 */
#include "Public/reading/QueryIPLocal.h"

#include "Public/core/uQvunit.h"
#include "platform/win/Charsets.h"

#include <QBuffer>
#include <QFile>
#include <QRegularExpression>

namespace {

// Header: two little-endian 4-byte offsets of the first and last index record. Index record: a
// 4-byte start address, then the 3-byte offset of its range record.
constexpr qint64 kHeaderSize = 8;
constexpr qint64 kIndexRecordSize = 7;
// Location texts are a few dozen bytes; anything longer is a file that does not hold together.
constexpr qint64 kMaxStringBytes = 1024;

// Most significant byte first: 16909060 gives 1.2.3.4.
QString dotted(quint32 v)
{
    return QStringLiteral("%1.%2.%3.%4").arg(v >> 24).arg((v >> 16) & 0xFF).arg((v >> 8) & 0xFF).arg(v & 0xFF);
}

} // namespace

TQQWry::TQQWry(const QString &fileName)
    : m_fileName(fileName)
{
    auto file = std::make_unique<QFile>(fileName);
    // When the file cannot be opened, m_file stays null and m_valid false, so every query answers
    // empty or 0.
    if (file->open(QIODevice::ReadOnly)) {
        m_size = file->size();
        m_file = std::move(file);
        readHeader();
    }
}

TQQWry::TQQWry(const QByteArray &data)
{
    auto buffer = std::make_unique<QBuffer>();
    buffer->setData(data);
    if (buffer->open(QIODevice::ReadOnly)) {
        m_size = data.size();
        m_file = std::move(buffer);
        readHeader();
    }
}

TQQWry::~TQQWry() = default;

void TQQWry::readHeader()
{
    try {
        m_firstIndex = readUInt(0, 4);
        m_lastIndex = readUInt(4, 4);
        // The index lies after the header, inside the file, and is whole records.
        if (m_firstIndex < kHeaderSize || m_lastIndex < m_firstIndex
            || (m_lastIndex - m_firstIndex) % kIndexRecordSize != 0
            || qint64(m_lastIndex) + kIndexRecordSize > m_size)
            return;
        // Both ends are inclusive: first 8 and last 22 give (22 - 8) / 7 + 1 = 3 records, and 22 +
        // 7 must not exceed the size.
        m_recordNum = (m_lastIndex - m_firstIndex) / kIndexRecordSize + 1;
        m_valid = true;
    } catch (const Corrupt &) {
    }
}

QByteArray TQQWry::readAt(qint64 offset, qint64 len)
{
    // Since offset is at most m_size, testing len against m_size - offset cannot overflow the way
    // offset + len could.
    if (!m_file || offset < 0 || len < 0 || offset > m_size || len > m_size - offset)
        throw Corrupt{};
    if (!m_file->seek(offset))
        throw Corrupt{};
    QByteArray out = m_file->read(len);
    if (out.size() != len)
        throw Corrupt{};
    return out;
}

quint32 TQQWry::readUInt(qint64 offset, int bytes)
{
    const QByteArray b = readAt(offset, bytes);
    quint32 v = 0;
    // Little-endian: bytes 01 02 03 read as 3 bytes give 0x030201.
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | quint8(b[i]);
    return v;
}

quint8 TQQWry::readByte(qint64 offset)
{
    return quint8(readAt(offset, 1)[0]);
}

QString TQQWry::readString(qint64 offset, qint64 *end)
{
    if (offset < 0 || offset >= m_size)
        throw Corrupt{};
    // At most 1025 bytes, clipped at the end of the file, so a text of up to 1024 bytes plus its
    // zero fits; no zero in that chunk counts as corrupt.
    const QByteArray chunk = readAt(offset, std::min(kMaxStringBytes + 1, m_size - offset));
    const qsizetype zero = chunk.indexOf('\0');
    if (zero < 0)
        throw Corrupt{};
    // end gets the offset just past the zero, where the area follows an inline country.
    if (end)
        *end = offset + zero + 1;
    // Bytes that do not decode as GBK give an empty string, not an error.
    return mt::Charsets::decode(chunk.left(zero), QStringLiteral("GBK")).value_or(QString());
}

QString TQQWry::readArea(qint64 offset)
{
    const quint8 mode = readByte(offset);
    // A first byte of 1 or 2 makes the next 3 bytes an offset to the text, and offset 0 gives the
    // unknown-area text; any other first byte is the start of the text itself.
    if (mode == 1 || mode == 2) {
        const quint32 z = readUInt(offset + 1, 3);
        if (z == 0)
            return QStringLiteral("未知地区");
        return readString(z);
    }
    return readString(offset);
}

QStringList TQQWry::location(quint32 recordOffset)
{
    // The range record starts with its 4-byte end address, so the location fields begin 4 bytes
    // in.
    const qint64 l = qint64(recordOffset) + 4;
    const quint8 mode = readByte(l);
    QString country;
    qint64 areaAt = 0;
    // Mode 1 moves the whole country-and-area block to x; a 2 there redirects the country again,
    // with the area after that 4-byte field. Mode 2 redirects only the country, area after the
    // field. Otherwise the country is inline and the area follows its zero.
    if (mode == 1) {
        const quint32 x = readUInt(l + 1, 3);
        if (readByte(x) == 2) {
            country = readString(readUInt(qint64(x) + 1, 3));
            areaAt = qint64(x) + 4;
        } else {
            country = readString(x, &areaAt);
        }
    } else if (mode == 2) {
        country = readString(readUInt(l + 1, 3));
        areaAt = l + 4;
    } else {
        country = readString(l, &areaAt);
    }
    return {country, readArea(areaAt)};
}

QStringList TQQWry::GetIPLocation(quint32 recordOffset)
{
    try {
        if (m_valid)
            return location(recordOffset);
    } catch (const Corrupt &) {
    }
    return {};
}

std::optional<quint32> TQQWry::GetIPValue(const QString &ip)
{
    const QStringList parts = ip.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return std::nullopt;
    quint32 v = 0;
    for (const QString &p : parts) {
        // Each part must be 1 to 3 ASCII digits, so signs, blanks and empty parts such as "1..2.3"
        // are refused before toUInt; leading zeros pass, "010" counting as 10.
        if (p.isEmpty() || p.size() > 3)
            return std::nullopt;
        for (QChar c : p)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
        const uint n = p.toUInt();
        if (n > 255)
            return std::nullopt;
        v = (v << 8) | n;
    }
    return v;
}

quint32 TQQWry::startOf(quint32 id)
{
    // Ids are 1-based: id 3 reads at m_firstIndex + 14.
    return readUInt(m_firstIndex + qint64(id - 1) * kIndexRecordSize, 4);
}

quint32 TQQWry::GetIPRecordID(quint32 value)
{
    if (!m_valid)
        return 0;
    try {
        // Halving over 1..N on signed bounds: ends after at most log2(N)+1 steps whatever
        // the index holds, and reads only records 1..N.
        qint64 a = 1, b = m_recordNum;
        while (a <= b) {
            const qint64 c = a + (b - a) / 2;
            // Record c covers start(c) up to but not including start(c + 1): with starts 0, 100,
            // 200, the value 150 matches c = 2.
            const quint32 s = startOf(quint32(c));
            // The last range reaches the top of the address space.
            const quint64 t = c < qint64(m_recordNum) ? startOf(quint32(c + 1)) : (quint64(1) << 32);
            if (value < s)
                b = c - 1;
            else if (value >= t)
                a = c + 1;
            else
                return quint32(c);
        }
    } catch (const Corrupt &) {
    }
    // When no range matches, or a read fails, the result is 0.
    return 0;
}

quint32 TQQWry::GetIPRecordID(const QString &ip)
{
    const auto v = GetIPValue(ip);
    return v ? GetIPRecordID(*v) : 0;
}

QStringList TQQWry::GetIPMsg(quint32 id)
{
    // 0, the no-match value of GetIPRecordID, is refused here, so the two can be chained without a
    // check.
    if (!m_valid || id < 1 || id > m_recordNum)
        return {};
    try {
        const qint64 at = m_firstIndex + qint64(id - 1) * kIndexRecordSize;
        const quint32 start = readUInt(at, 4);
        const quint32 offset = readUInt(at + 4, 3);
        const quint32 end = readUInt(offset, 4);
        const QStringList loc = location(offset);
        return {dotted(start), dotted(end), loc.value(0), loc.value(1)};
    } catch (const Corrupt &) {
    }
    return {};
}

QString TQQWry::GetQQWryDataFrom()
{
    // Empty when the file is not valid, as GetIPMsg then returns an empty list.
    return GetIPMsg(m_recordNum).value(2);
}

QDate TQQWry::GetQQWryDate()
{
    // The date stands before the marker: 2024年5月8日 becomes 2024-5-8 and parses with yyyy-M-d; with
    // no marker an invalid QDate is returned.
    QString area = GetIPMsg(m_recordNum).value(3);
    const qsizetype at = area.indexOf(QStringLiteral("IP数据"));
    if (at < 0)
        return {};
    area = area.left(at);
    area.replace(QStringLiteral("年"), QStringLiteral("-")).replace(QStringLiteral("月"), QStringLiteral("-"))
        .replace(QStringLiteral("日"), QString());
    return QDate::fromString(TrimText(area), QStringLiteral("yyyy-M-d"));
}

QString GetIPLocal(const QString &ip)
{
    const auto value = TQQWry::GetIPValue(ip);
    if (!value)
        return {};
    // Opened for each lookup, so a file the user replaces takes effect at once.
    TQQWry db(GetExePath() + QStringLiteral("IPAdd.Dat"));
    // An address below every range gives record 0, which GetIPMsg refuses, leaving msg empty.
    const QStringList msg = db.GetIPMsg(db.GetIPRecordID(*value));
    if (msg.size() != 4)
        return {};
    return msg[2] + QLatin1Char(' ') + msg[3];
}

QString IPLocationText(const QString &ip)
{
    QString text = GetIPLocal(ip);
    text.remove(QLatin1String(kIPPublisherTag), Qt::CaseInsensitive);
    return TrimText(text);
}
