/*
 * Tests the Charsets helpers, which turn mail charset labels into decoders and encoders. Label
 * lookup ignores case and surrounding blanks and accepts aliases such as bare code-page numbers.
 * canonicalName reports which encoding a label resolves to. An unknown label fails the same way in
 * all four entry points. decodeLocalText handles byte-order marks and non-UTF-8 local bytes, and
 * isValidUtf8 rejects malformed sequences.
 */
#include "platform/win/Charsets.h"

#include <gtest/gtest.h>
#include <QStringDecoder>

using namespace mt;

TEST(Charsets, QtHasIcu)
{
    // Without ICU Qt knows only the UTF family and Latin-1; every legacy mail would break.
    EXPECT_TRUE(QStringDecoder("GBK").isValid());
    EXPECT_TRUE(QStringDecoder("ISO-2022-CN").isValid());
}

TEST(Charsets, DecodeTable)
{
    struct Case { const char *label; QByteArray bytes; const char *utf8; };
    // The gb2312 label resolves to GB18030 (see CanonicalNames), a superset, which is why
    // characters outside GB2312 proper still decode under that label.
    const Case cases[] = {
        // 镕 and 續 exist in GBK only, not in GB2312 proper.
        {"gb2312", QByteArray("\xe9\x46\xc0\x6d"), "镕續"},
        {" GB2312 ", QByteArray("\xe9\x46\xc0\x6d"), "镕續"},
        {"gbk", QByteArray("\xd6\xd0\xce\xc4"), "中文"},
        {"cp936", QByteArray("\xd6\xd0\xce\xc4"), "中文"},
        {"windows-936", QByteArray("\xd6\xd0\xce\xc4"), "中文"},
        {"x-gbk", QByteArray("\xd6\xd0\xce\xc4"), "中文"},
        {"EUC-CN", QByteArray("\xd6\xd0\xce\xc4"), "中文"},
        {"csgb2312", QByteArray("\xd6\xd0\xce\xc4"), "中文"},
        {"gb_2312-80", QByteArray("\xd6\xd0\xce\xc4"), "中文"},
        {"936", QByteArray("\xd6\xd0\xce\xc4"), "中文"},
        {"code page 936", QByteArray("\xe9\x46"), "镕"},
        {"gb18030", QByteArray("\x81\x30\x81\x30"), "\xc2\x80"},
        {"hz-gb-2312", QByteArray("~{Dc:CJ@=g!#~}abc"), "你好世界。abc"},
        {"50227", QByteArray("\x1b\x24\x29\x41\x0e\x56\x50\x4e\x44\x53\x4a\x3c\x7e\x0f" "ab"), "中文邮件ab"},
        {"code page 50227", QByteArray("\x1b\x24\x29\x41\x0e\x56\x50\x4e\x44\x0f"), "中文"},
        {"big5", QByteArray("\xa4\xa4\xa4\xe5"), "中文"},
        {"windows-1252", QByteArray("\x80\x93x\x94"), "€“x”"},
        {"utf8", QByteArray("\xe4\xb8\xad"), "中"},
        {"UTF-8", QByteArray("\xe4\xb8\xad"), "中"},
    };
    for (const Case &c : cases) {
        // Tags any failure with the current label, so a broken row in the table can be found.
        SCOPED_TRACE(c.label);
        EXPECT_TRUE(Charsets::isKnown(QString::fromUtf8(c.label)));
        const auto text = Charsets::decode(c.bytes, QString::fromUtf8(c.label));
        // An ASSERT returns from the whole test body, so one failed lookup skips the remaining
        // rows rather than dereferencing an empty optional.
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(*text, QString::fromUtf8(c.utf8));
    }
}

TEST(Charsets, CanonicalNames)
{
    // Several labels collapse to one encoding: GB2312 and its aliases map to GB18030, and the
    // number 50227 maps to ISO-2022-CN.
    EXPECT_EQ(Charsets::canonicalName("GB2312"), "GB18030");
    EXPECT_EQ(Charsets::canonicalName("hz-gb-2312"), "HZ");
    EXPECT_EQ(Charsets::canonicalName("50227"), "ISO-2022-CN");
    EXPECT_EQ(Charsets::canonicalName("utf8"), "UTF-8");
}

TEST(Charsets, UnknownNamesRejected)
{
    // Empty, blank-only, non-ASCII and near-miss labels must all be rejected; "gb2312x" shows a
    // label is not matched by prefix.
    for (const char *label : {"x-foo", "", "   ", "中文", "gb2312x"}) {
        SCOPED_TRACE(label);
        EXPECT_FALSE(Charsets::isKnown(QString::fromUtf8(label)));
        EXPECT_EQ(Charsets::canonicalName(QString::fromUtf8(label)), QString());
        // Failure is signalled by an empty optional, not by empty text, so callers can tell a bad
        // label from empty input.
        EXPECT_FALSE(Charsets::decode("abc", QString::fromUtf8(label)).has_value());
        EXPECT_FALSE(Charsets::encode("abc", QString::fromUtf8(label)).has_value());
    }
}

TEST(Charsets, EncodeRoundTrip)
{
    const std::pair<const char *, const char *> cases[] = {
        {"gb2312", "镕續 mail 邮件"}, {"gbk", "镕續 mail"}, {"hz-gb-2312", "你好 mail 邮件"},
        {"50227", "你好 mail 邮件"}, {"big5", "中文 mail"}, {"utf8", "镕續 mail 😀"},
    };
    for (const auto &[label, utf8] : cases) {
        SCOPED_TRACE(label);
        const QString text = QString::fromUtf8(utf8);
        const auto bytes = Charsets::encode(text, label);
        ASSERT_TRUE(bytes.has_value());
        // value_or turns a failed decode into an empty string, so the comparison fails instead of
        // reading an empty optional.
        EXPECT_EQ(Charsets::decode(*bytes, label).value_or(QString()), text);
    }
    // Stateful encodings end in their single-byte mode, so text can be appended safely.
    EXPECT_TRUE(Charsets::encode(QString::fromUtf8("你好"), "hz-gb-2312")->endsWith("~}"));
    EXPECT_TRUE(Charsets::encode(QString::fromUtf8("你好"), "50227")->endsWith('\x0f'));
    // Pins the exact bytes, matching the bytes the decode table maps back to the same character.
    EXPECT_EQ(*Charsets::encode(QString::fromUtf8("镕"), "gb2312"), QByteArray("\xe9\x46"));
}

TEST(Charsets, LocalText)
{
    struct Case { const char *name; QByteArray bytes; const char *utf8; };
    // The UTF-16 rows give an explicit length of 8 because their NUL bytes would otherwise end the
    // C string early.
    const Case cases[] = {
        {"utf8", QByteArray("a=\xe4\xb8\xad\xe6\x96\x87"), "a=中文"},
        {"utf8 bom", QByteArray("\xef\xbb\xbf" "a=\xe4\xb8\xad"), "a=中"},
        {"utf16le bom", QByteArray("\xff\xfe" "a\0=\0\x2d\x4e", 8), "a=中"},
        {"utf16be bom", QByteArray("\xfe\xff\0a\0=\x4e\x2d", 8), "a=中"},
        {"gb18030", QByteArray("a=\xd6\xd0\xce\xc4\xe9\x46"), "a=中文镕"},
        {"ascii", QByteArray("plain"), "plain"},
        {"empty", QByteArray(), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Empty input must give an empty string rather than failing.
        EXPECT_EQ(Charsets::decodeLocalText(c.bytes), QString::fromUtf8(c.utf8));
    }
}

TEST(Charsets, Utf8Validation)
{
    EXPECT_TRUE(Charsets::isValidUtf8(QByteArray("\xf0\x9f\x98\x80 ok")));
    EXPECT_FALSE(Charsets::isValidUtf8(QByteArray("\xc0\xaf")));         // overlong
    EXPECT_FALSE(Charsets::isValidUtf8(QByteArray("\xed\xa0\x80")));     // surrogate
    EXPECT_FALSE(Charsets::isValidUtf8(QByteArray("\xe4\xb8")));         // truncated
    // Well-formed legacy multi-byte text must still fail the check, so it is not taken for UTF-8.
    EXPECT_FALSE(Charsets::isValidUtf8(QByteArray("\xd6\xd0\xce\xc4"))); // GBK
}
