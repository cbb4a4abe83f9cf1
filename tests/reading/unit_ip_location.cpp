// The IP-location reader over a file built here in the published layout: address values,
// the search at range edges, the redirect modes of country and area, GBK texts, and files
// that are missing, cut short or damaged.
#include "Public/reading/QueryIPLocal.h"
#include "Public/core/uQvunit.h"
#include "tests/reading/IpDbWriter.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using mt::test::IpDbWriter;

namespace {

// Six ranges, one per way the texts can be reached.
QByteArray SampleDb()
{
    IpDbWriter w;
    const quint32 china = w.raw(QByteArray("\xD6\xD0\xB9\xFA", 4) + '\0');  // "中国" in GBK bytes
    const quint32 tag = w.str(QStringLiteral(" CZ88.NET"));
    const quint32 beijing = w.str(QStringLiteral("北京市"));

    // 1.0.0.0: texts in place.
    w.record(IpDbWriter::ip(1, 0, 0, 0), IpDbWriter::ip(1, 255, 255, 255));
    w.str(QStringLiteral("澳大利亚"));
    w.str(QStringLiteral("墨尔本"));
    // 2.0.0.0: mode 2, the area in place after the redirect.
    w.record(IpDbWriter::ip(2, 0, 0, 0), IpDbWriter::ip(2, 0, 0, 255));
    w.redirect(2, china);
    w.str(QStringLiteral("上海市"));
    // 3.0.0.0: mode 1 to a plain country, area redirect 2 with offset 0.
    const quint32 x3 = w.pos();
    w.str(QStringLiteral("美国"));
    w.redirect(2, 0);
    w.record(IpDbWriter::ip(3, 0, 0, 0), IpDbWriter::ip(3, 255, 255, 255));
    w.redirect(1, x3);
    // 4.0.0.0: mode 1 to a mode-2 country, area redirect 1 to the publisher tag.
    const quint32 x4 = w.redirect(2, china);
    w.redirect(1, tag);
    w.record(IpDbWriter::ip(4, 0, 0, 0), IpDbWriter::ip(4, 0, 0, 255));
    w.redirect(1, x4);
    // 5.0.0.0: plain country, area redirect 1 with offset 0; then redirect 2 to a shared area.
    w.record(IpDbWriter::ip(5, 0, 0, 0), IpDbWriter::ip(5, 0, 0, 255));
    w.str(QStringLiteral("局域网"));
    w.redirect(1, 0);
    w.record(IpDbWriter::ip(6, 0, 0, 0), IpDbWriter::ip(6, 0, 0, 255));
    w.redirect(2, china);
    w.redirect(2, beijing);
    // Last range: to the top of the address space; its texts name the release.
    w.record(IpDbWriter::ip(200, 0, 0, 0), IpDbWriter::ip(255, 255, 255, 255));
    w.str(QStringLiteral("数据来源"));
    w.str(QStringLiteral("2024年5月8日IP数据"));
    return w.finish();
}

class IpLocation : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        SetExePathForTesting(m_dir.path() + QLatin1Char('/'));
        writeDb(SampleDb());
    }
    void writeDb(const QByteArray &bytes)
    {
        QFile f(m_dir.filePath(QStringLiteral("IPAdd.Dat")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    QTemporaryDir m_dir;
};

// Lookups that must give "" on a damaged file rather than read astray.
const char *const kProbes[] = {"0.0.0.1", "1.0.0.0", "2.0.0.7", "3.1.1.1", "4.0.0.0", "5.0.0.1", "6.0.0.0", "200.0.0.0", "255.255.255.255"};

} // namespace

TEST(IpValue, DottedQuadIsBigEndianUnsigned)
{
    const struct { const char *ip; std::optional<quint32> value; } cases[] = {
        {"1.2.3.4", 16909060u},
        {"255.255.255.255", 4294967295u},
        {"0.0.0.0", 0u},
        {"192.0.2.15", 3221225999u},
        {"010.0.0.1", 167772161u},  // leading zeros are decimal
        {"256.0.0.1", std::nullopt},
        {"1.2.3", std::nullopt},
        {"1.2.3.4.5", std::nullopt},
        {"1..3.4", std::nullopt},
        {"1.2.3.-4", std::nullopt},
        {" 1.2.3.4", std::nullopt},
        {"1.2.3.4x", std::nullopt},
        {"1.2.3.1000", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TQQWry::GetIPValue(QString::fromLatin1(c.ip)), c.value) << c.ip;
}

TEST_F(IpLocation, SearchFindsTheRangeAtItsEdges)
{
    TQQWry db(m_dir.filePath(QStringLiteral("IPAdd.Dat")));
    ASSERT_TRUE(db.IsValid());
    EXPECT_EQ(db.GetIPRecordNum(), 7u);
    const struct { const char *ip; quint32 id; } cases[] = {
        {"0.0.0.0", 0}, {"0.255.255.255", 0},               // below the first range
        {"1.0.0.0", 1}, {"1.255.255.255", 1},
        {"2.0.0.0", 2}, {"2.255.255.255", 2},                // past its end: up to the next start
        {"3.0.0.0", 3}, {"3.255.255.255", 3},
        {"4.0.0.0", 4}, {"5.0.0.0", 5}, {"5.255.255.255", 5},
        {"6.0.0.0", 6}, {"199.255.255.255", 6},
        {"200.0.0.0", 7}, {"255.255.255.255", 7},            // the last range reaches the top
    };
    for (const auto &c : cases)
        EXPECT_EQ(db.GetIPRecordID(QString::fromLatin1(c.ip)), c.id) << c.ip;
    EXPECT_EQ(db.GetIPMsg(1), (QStringList{"1.0.0.0", "1.255.255.255", "澳大利亚", "墨尔本"}));
    EXPECT_EQ(db.GetIPMsg(7).mid(0, 2), (QStringList{"200.0.0.0", "255.255.255.255"}));
    EXPECT_TRUE(db.GetIPMsg(0).isEmpty());
    EXPECT_TRUE(db.GetIPMsg(8).isEmpty());
    EXPECT_EQ(db.GetQQWryDataFrom(), QStringLiteral("数据来源"));
    EXPECT_EQ(db.GetQQWryDate(), QDate(2024, 5, 8));
}

TEST_F(IpLocation, ModesAndAreasGiveTheTexts)
{
    const struct { const char *ip; const char *location; const char *shown; } cases[] = {
        {"1.2.3.4", "澳大利亚 墨尔本", "澳大利亚 墨尔本"},    // in place
        {"2.0.0.9", "中国 上海市", "中国 上海市"},            // mode 2, GBK bytes written by hand
        {"3.0.0.1", "美国 未知地区", "美国 未知地区"},        // mode 1, area 2 with offset 0
        {"4.0.0.1", "中国  CZ88.NET", "中国"},                // mode 1 with inner 2, area 1 to the tag
        {"5.0.0.1", "局域网 未知地区", "局域网 未知地区"},    // area 1 with offset 0
        {"6.0.0.1", "中国 北京市", "中国 北京市"},            // mode 2, area 2
        {"0.1.2.3", "", ""},
        {"1.2.3", "", ""},
        {"", "", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(GetIPLocal(QString::fromLatin1(c.ip)), QString::fromUtf8(c.location)) << c.ip;
        EXPECT_EQ(IPLocationText(QString::fromLatin1(c.ip)), QString::fromUtf8(c.shown)) << c.ip;
    }
    // The tag goes whatever its case.
    IpDbWriter w;
    w.record(IpDbWriter::ip(1, 0, 0, 0), IpDbWriter::ip(1, 0, 0, 255));
    w.str(QStringLiteral("本机地址"));
    w.str(QStringLiteral("cz88.net"));
    writeDb(w.finish());
    EXPECT_EQ(IPLocationText(QStringLiteral("1.0.0.1")), QStringLiteral("本机地址"));
}

TEST_F(IpLocation, MissingFileGivesEmptyText)
{
    QFile::remove(m_dir.filePath(QStringLiteral("IPAdd.Dat")));
    EXPECT_EQ(GetIPLocal(QStringLiteral("1.2.3.4")), QString());
    EXPECT_FALSE(TQQWry(m_dir.filePath(QStringLiteral("IPAdd.Dat"))).IsValid());
    EXPECT_FALSE(QFile::exists(m_dir.filePath(QStringLiteral("log"))));  // nothing logged
}

TEST_F(IpLocation, FileCutAnywhereGivesEmptyText)
{
    const QByteArray full = SampleDb();
    for (qsizetype n = 0; n < full.size(); ++n) {
        TQQWry db(full.left(n));
        for (const char *ip : kProbes) {
            const QStringList msg = db.GetIPMsg(db.GetIPRecordID(QString::fromLatin1(ip)));
            ASSERT_TRUE(msg.isEmpty()) << "cut at " << n << ", " << ip;
        }
    }
}

TEST_F(IpLocation, DamagedFilesEndWithoutReadingAstray)
{
    {
        IpDbWriter w;
        const quint32 self = w.redirect(1, 8);  // a redirect to itself
        w.record(IpDbWriter::ip(1, 0, 0, 0), 0);
        w.redirect(1, self);                    // read once as a string, never followed again
        w.record(IpDbWriter::ip(2, 0, 0, 0), 0);
        w.redirect(2, 0x7FFFFF);                // country beyond the end
        w.record(IpDbWriter::ip(3, 0, 0, 0), 0);
        w.redirect(1, 0xFFFFFF);                // mode 1 beyond the end
        w.record(IpDbWriter::ip(0, 0, 0, 9), 0); // out of order in the index
        w.str(QStringLiteral("乱序"));
        w.str(QStringLiteral("区"));
        TQQWry db(w.finish());
        ASSERT_TRUE(db.IsValid());
        EXPECT_EQ(db.GetIPMsg(1).size(), 4);
        EXPECT_TRUE(db.GetIPMsg(2).isEmpty());
        EXPECT_TRUE(db.GetIPMsg(3).isEmpty());
        for (const char *ip : kProbes) {
            const QStringList msg = db.GetIPMsg(db.GetIPRecordID(QString::fromLatin1(ip)));
            EXPECT_TRUE(msg.isEmpty() || msg.size() == 4) << ip;
        }
    }

    // Index first, then a record whose text runs to the end of the file without its zero,
    // and one whose text is longer than any location text.
    const auto indexFirst = [](const QByteArray &text) {
        QByteArray b = IpDbWriter::le(8, 4) + IpDbWriter::le(8, 4);
        b += IpDbWriter::le(IpDbWriter::ip(1, 0, 0, 0), 4) + IpDbWriter::le(15, 3);
        b += IpDbWriter::le(0, 4) + text;
        return b;
    };
    EXPECT_EQ(TQQWry(indexFirst(QByteArray("ABC\0D\0", 6))).GetIPMsg(1), (QStringList{"1.0.0.0", "0.0.0.0", "ABC", "D"}));
    EXPECT_TRUE(TQQWry(indexFirst(QByteArray("ABC\0DEF", 7))).GetIPMsg(1).isEmpty());
    EXPECT_TRUE(TQQWry(indexFirst(QByteArray(4000, 'A') + QByteArray("\0D\0", 3))).GetIPMsg(1).isEmpty());

    // Headers that do not describe an index inside the file.
    const QByteArray sample = SampleDb();
    const quint32 size = quint32(sample.size());
    const std::pair<quint32, quint32> headers[] = {
        {0, 0}, {4, 11}, {size - 7, size - 14}, {size - 14, size - 6}, {size - 14, size - 8}, {size, size},
        {0xFFFFFFF9u, 0xFFFFFFF9u}};
    for (const auto &[first, last] : headers) {
        QByteArray b = sample;
        b.replace(0, 8, IpDbWriter::le(first, 4) + IpDbWriter::le(last, 4));
        TQQWry bad(b);
        EXPECT_FALSE(bad.IsValid()) << first << " " << last;
        EXPECT_EQ(bad.GetIPRecordID(0xFFFFFFFFu), 0u);
    }

    // Every byte set to 0xFF in turn: an answer or none, never a read outside (the sanitizer
    // build sees those).
    for (qsizetype i = 0; i < sample.size(); ++i) {
        QByteArray b = sample;
        b[i] = char(0xFF);
        TQQWry db(b);
        for (const char *ip : kProbes) {
            const QStringList msg = db.GetIPMsg(db.GetIPRecordID(QString::fromLatin1(ip)));
            ASSERT_TRUE(msg.isEmpty() || msg.size() == 4) << i << " " << ip;
        }
    }
}
