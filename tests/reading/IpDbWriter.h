#pragma once
// Builds a small IP-location file in the published layout: header, data area (range
// records and shared strings), index at the end. Offsets are absolute; strings are GBK.
#include "platform/win/Charsets.h"

#include <QByteArray>
#include <QString>
#include <vector>

namespace mt::test {

class IpDbWriter
{
public:
    IpDbWriter() { m_data = QByteArray(8, '\0'); }

    quint32 pos() const { return quint32(m_data.size()); }
    // A zero-terminated GBK string here; returns its offset.
    quint32 str(const QString &text) { return raw(gbk(text) + '\0'); }
    quint32 raw(const QByteArray &bytes)
    {
        const quint32 at = pos();
        m_data += bytes;
        return at;
    }
    quint32 byte(quint8 b) { return raw(QByteArray(1, char(b))); }
    quint32 u24(quint32 v) { return raw(le(v, 3)); }
    quint32 u32(quint32 v) { return raw(le(v, 4)); }
    // Mode byte followed by a 3-byte offset (redirects).
    quint32 redirect(quint8 mode, quint32 to)
    {
        const quint32 at = byte(mode);
        u24(to);
        return at;
    }
    // Starts a range record (its end address); the location part follows.
    quint32 record(quint32 start, quint32 end)
    {
        const quint32 at = u32(end);
        m_index.push_back({start, at});
        return at;
    }
    // Appends the index and fills the header.
    QByteArray finish()
    {
        QByteArray out = m_data;
        const quint32 first = quint32(out.size());
        for (const auto &[start, offset] : m_index)
            out += le(start, 4) + le(offset, 3);
        const quint32 last = quint32(out.size()) - 7;
        out.replace(0, 8, le(first, 4) + le(last, 4));
        return out;
    }

    static QByteArray le(quint32 v, int n)
    {
        QByteArray b;
        for (int i = 0; i < n; ++i)
            b += char((v >> (8 * i)) & 0xFF);
        return b;
    }
    static QByteArray gbk(const QString &text) { return mt::Charsets::encode(text, QStringLiteral("GBK")).value_or(QByteArray()); }
    static quint32 ip(int a, int b, int c, int d) { return quint32(a) << 24 | quint32(b) << 16 | quint32(c) << 8 | quint32(d); }

private:
    QByteArray m_data;
    std::vector<std::pair<quint32, quint32>> m_index;
};

} // namespace mt::test
