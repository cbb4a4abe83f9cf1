#pragma once
// The IP-location file "IPAdd.Dat" beside the program (the widespread IPv4 location
// layout: an 8-byte header, 7-byte index records sorted by start address, range records
// whose country and area texts are GBK strings, reached directly or through 3-byte
// redirects). The file is outside data: every offset is checked against its size, and a
// file that does not hold together gives no answer rather than a wrong read.
#include <QByteArray>
#include <QDate>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class QIODevice;

// The text the published files give as the area of ranges without a known area; removed
// from the location texts the tracking views show.
inline constexpr char kIPPublisherTag[] = "CZ88.NET";

class TQQWry
{
public:
    // Opens the file for reading and reads its header; see IsValid().
    explicit TQQWry(const QString &fileName);
    // The same over bytes already in memory (tests, fuzzing).
    explicit TQQWry(const QByteArray &data);
    ~TQQWry();
    TQQWry(const TQQWry &) = delete;
    TQQWry &operator=(const TQQWry &) = delete;

    // The file opened and its header describes an index that lies inside it.
    bool IsValid() const { return m_valid; }

    // "a.b.c.d" as a big-endian number (1.2.3.4 -> 16909060); nullopt unless the text is
    // exactly four decimal parts of 0..255.
    static std::optional<quint32> GetIPValue(const QString &ip);
    // Number (1-based) of the index record whose range holds value; 0 when the address
    // lies below the first range or the file is not valid.
    quint32 GetIPRecordID(quint32 value);
    quint32 GetIPRecordID(const QString &ip);
    // Start address, end address, country, area of record id; empty on any failure.
    QStringList GetIPMsg(quint32 id);
    // Country and area of the range record at offset; empty on any failure.
    QStringList GetIPLocation(quint32 recordOffset);

    QString GetQQWryFileName() const { return m_fileName; }
    qint64 GetQQWryFileSize() const { return m_size; }
    quint32 GetIPRecordNum() const { return m_recordNum; }
    // Country text of the last record: who published the file.
    QString GetQQWryDataFrom();
    // Release date from the area text of the last record ("2024年5月8日IP数据").
    QDate GetQQWryDate();

private:
    struct Corrupt {};
    void readHeader();
    // Reads exactly len bytes at offset or throws Corrupt.
    QByteArray readAt(qint64 offset, qint64 len);
    quint32 readUInt(qint64 offset, int bytes);
    quint8 readByte(qint64 offset);
    // A zero-terminated GBK string at offset (throws Corrupt when unterminated or too long).
    QString readString(qint64 offset, qint64 *end = nullptr);
    QString readArea(qint64 offset);
    quint32 startOf(quint32 id);
    QStringList location(quint32 recordOffset);

    QString m_fileName;
    std::unique_ptr<QIODevice> m_file;
    qint64 m_size = 0;
    quint32 m_firstIndex = 0;
    quint32 m_lastIndex = 0;
    quint32 m_recordNum = 0;
    bool m_valid = false;
};

// country + " " + area for ip from <program folder>IPAdd.Dat; "" when the file is missing
// or unreadable, the address is not a dotted quad or no range holds it.
QString GetIPLocal(const QString &ip);
// The location as the tracking views show it: the publisher tag removed (any case) and
// the blanks left around it trimmed.
QString IPLocationText(const QString &ip);
