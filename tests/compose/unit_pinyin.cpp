// Pinyin codes over GBK: the conversion rules, the table's coverage and that the
// committed table is what the generator makes from Unihan.
#include "Public/compose/Pinyin.h"
#include "tests/support/TestFiles.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace mt::compose;

namespace {

struct Case
{
    const char *text;  // UTF-8
    int flags;
    const char *code;
};

} // namespace

TEST(Pinyin, IMCodeCases)
{
    const Case cases[] = {
        {"张三", 1, "ZHANGSAN"},
        {"张三", 2, "ZS"},
        {"张三", 0, "ZS"},
        {"Li Ming 李明", 2, "LIMINGLM"},
        {"Li Ming 李明", 1, "LIMINGLIMING"},
        // Nine characters whose readings fix the table's mapping of GBK codes.
        {"啊中国人张李王鑫", 1, "AZHONGGUORENZHANGLIWANGXIN"},
        {"犇", 1, "BEN"},           // GBK/3 area, lead byte below 0xB0
        {"单曾", 1, "DANCENG"},     // polyphonic: the main reading only
        // "、" is double-byte GBK without a reading.
        {"张、三", 2, "Z?S"},
        {"张、三", 1, "ZHANGSAN"},
        {"张、三", 3, "ZHANG?SAN"},
        // Full-width letters and digits, small ones stay small.
        {"ＡＢ", 0, "AB"},
        {"ａ９", 2, "a9"},
        {"＃", 0, ""},
        {"＃", 4, "#"},
        // Symbol rows: numbered symbols give their number, Greek letters their spelling.
        {"①⑵⒊ⅹⅫ", 0, "1231012"},
        {"αΩφ", 0, "AOPH"},
        // Single bytes: only digits and letters unless flag 4, then upper-cased.
        {"a-b_1!", 0, "AB1"},
        {"a-b_1!", 4, "A-B_1!"},
        // Not in GBK: Hangul and emoji are dropped, their Latin neighbours kept.
        {"한국x1", 2, "X1"},
        {"😀张", 3, "ZHANG"},
        {"😀", 4, "?"},
        {"", 3, ""},
        {"张三", -1, ""},
    };
    for (const Case &c : cases) {
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(IMCode(text, c.flags), QString::fromUtf8(c.code)) << c.text << " flags " << c.flags;
    }
}

TEST(Pinyin, MaxLengthAndRawBytes)
{
    EXPECT_EQ(IMCode(QStringLiteral("张三李四"), 1, 7), "ZHANGSA");
    EXPECT_EQ(IMCode(QStringLiteral("张三"), 1, 0), "");
    EXPECT_EQ(IMCode(QStringLiteral("张三"), 1, -5), "");
    EXPECT_EQ(IMCode(QString(300, u'a'), 0).size(), 255);

    // A lead byte followed by a byte below 0x40 is two single bytes; a lead byte at the
    // end stands alone; lead or trail 0xFF is outside the table.
    EXPECT_EQ(IMCodeGbk(QByteArray("\xD5" "1", 2), 0), "1");
    EXPECT_EQ(IMCodeGbk(QByteArray("\xD5" "1", 2), 4), QString(QChar(0xD5)) + "1");
    EXPECT_EQ(IMCodeGbk(QByteArray("a\xD5", 2), 0), "A");
    EXPECT_EQ(IMCodeGbk(QByteArray("\xFF\xA1\xB0\xFF", 4), 2), "??");
    // Lead 0xA2 below trail 0xA1 is unknown; 0xA6 outside the letters gives nothing.
    EXPECT_EQ(IMCodeGbk(QByteArray("\xA2\x50\xA6\xB9", 4), 2), "?");
    // GB18030's four-byte forms are not used: Hangul is one '?' byte, not digits.
    EXPECT_EQ(ToGbk(QStringLiteral("한")), QByteArray("?"));
    EXPECT_EQ(ToGbk(QStringLiteral("张")), QByteArray("\xD5\xC5"));
}

TEST(Pinyin, ReadingsOfPolyphonicCharacters)
{
    EXPECT_EQ(PinyinReadings(u'张'), QStringList{"zhang"});
    const QStringList zeng = PinyinReadings(u'曾');
    ASSERT_FALSE(zeng.isEmpty());
    EXPECT_EQ(zeng.first(), "ceng");
    EXPECT_TRUE(zeng.contains("zeng"));
    EXPECT_TRUE(PinyinReadings(u'单').contains("shan"));
    EXPECT_TRUE(PinyinReadings(u'绿').contains("lv"));
    EXPECT_TRUE(PinyinReadings(u'a').isEmpty());
    EXPECT_TRUE(PinyinReadings(u'、').isEmpty());
}

// Every ideograph of the Basic block is in GBK; each has a reading unless Unihan gives it
// none (a few unit-of-measure characters read as two syllables).
TEST(Pinyin, CoversTheBasicBlock)
{
    const QString withoutReading = QStringLiteral("兙兡嗧桛烪瓧瓰瓱瓼甅");
    QString missing;
    for (char16_t u = 0x4E00; u <= 0x9FA5; ++u) {
        const QString ch(QChar{u});
        ASSERT_EQ(ToGbk(ch).size(), 2) << std::hex << int(u);
        if (IMCode(ch, 2) == QLatin1String("?") && !withoutReading.contains(ch))
            missing += ch;
    }
    EXPECT_TRUE(missing.isEmpty()) << missing.toStdString();
}

TEST(Pinyin, GeneratorReproducesTheCommittedTable)
{
    QString unihan;
    for (const char *p : {"/usr/share/unicode/Unihan_Readings.txt", "/usr/share/unicode/Unihan_Readings.txt.bz2",
                          "/usr/share/unicode/Unihan.zip"})
        if (QFile::exists(QString::fromLatin1(p))) {
            unihan = QString::fromLatin1(p);
            break;
        }
    if (unihan.isEmpty())
        GTEST_SKIP() << "Unihan readings not installed (package unicode-data)";
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    ASSERT_FALSE(python.isEmpty());
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("PinyinTable.inc"));
    QProcess gen;
    gen.start(python, {QStringLiteral(MT_SOURCE_DIR "/tools/gen_pinyin.py"), QStringLiteral("--unihan"), unihan,
                       QStringLiteral("--out"), out});
    ASSERT_TRUE(gen.waitForFinished(mt::test::scaledMs(120000)));
    ASSERT_EQ(gen.exitCode(), 0) << gen.readAllStandardError().toStdString();
    const QByteArray made = mt::test::readFile(out);
    ASSERT_FALSE(made.isEmpty());
    EXPECT_TRUE(made == mt::test::readFile(QStringLiteral(MT_SOURCE_DIR "/Public/compose/PinyinTable.inc")))
        << "re-run tools/gen_pinyin.py";
}
