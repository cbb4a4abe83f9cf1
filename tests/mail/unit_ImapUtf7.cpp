// Modified UTF-7 folder names (RFC 3501 5.1.3).
#include "Public/reception/ImapUtf7.h"

#include <QStringList>
#include <gtest/gtest.h>

// Each row decodes in and must give out; the empty row checks that empty input gives empty output.
TEST(ImapUtf7, DecodeTable)
{
    const struct { const char *in; const char *out; } table[] = {
        {"INBOX", "INBOX"},
        {"&-", "&"},
        {"&ZeVnLIqe-", "日本語"},
        {"~peter/mail/&U,BTFw-/&ZeVnLIqe-", "~peter/mail/台北/日本語"},  // RFC 3501 example
        {"A&-B", "A&B"},
        {"abc&", "abc"},                 // a lone trailing "&" is dropped
        {"x&ZeVnLIqe", "x日本語"},         // no closing "-": decoded to the end
        {"&ZeVnLIqe-/&W1A-", "日本語/子"},
        {"", ""},
    };
    // A failing row prints its input, since most outputs are not ASCII.
    for (const auto &row : table)
        EXPECT_EQ(TclImapUtf7Encoder::Decode(QString::fromUtf8(row.in)), QString::fromUtf8(row.out)) << row.in;
}

// "&" must become "&-", and ASCII including spaces stays as it is while each non-ASCII run is
// shifted, as the "R&D" row shows.
TEST(ImapUtf7, EncodeTable)
{
    const struct { const char *in; const char *out; } table[] = {
        {"INBOX", "INBOX"},
        {"&", "&-"},
        {"日本語", "&ZeVnLIqe-"},
        {"~peter/mail/台北/日本語", "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
        {"日本語/子", "&ZeVnLIqe-/&W1A-"},
        {"R&D 部门", "R&-D &kOiV6A-"},
    };
    for (const auto &row : table)
        EXPECT_EQ(TclImapUtf7Encoder::Encode(QString::fromUtf8(row.in)), QString::fromUtf8(row.out)) << row.in;
}

TEST(ImapUtf7, RoundTrips)
{
    // Covers Han, Hangul, kana, an emoji outside the BMP, accented Latin, a control character and
    // repeated "&".
    const QStringList names{QString::fromUtf8("客户/北京分公司/2026年"), QStringLiteral("A&B/C&&D"),
                            QString::fromUtf8("한국어 폴더"), QString::fromUtf8("メール/受信"),
                            QString::fromUtf8("emoji 😀 box"), QString::fromUtf8("Ünïcödé-x"),
                            QStringLiteral("tab\there"), QStringLiteral("a/b/c")};
    for (const QString &n : names) {
        const QString enc = TclImapUtf7Encoder::Encode(n);
        // Every encoded character must be printable ASCII.
        for (QChar c : enc)
            EXPECT_TRUE(c.unicode() >= 0x20 && c.unicode() <= 0x7e) << enc.toStdString();
        // Encoded names must carry no "=" padding, unlike plain Base64.
        EXPECT_FALSE(enc.contains(QLatin1Char('=')));
        EXPECT_EQ(TclImapUtf7Encoder::Decode(enc), n) << n.toStdString();
    }
}

TEST(ImapUtf7, CharsetAndBase64Helpers)
{
    // GetBytes and GetString convert by charset name, and an empty or unknown name falls back to
    // UTF-8, as the loop below checks.
    const QString zh = QString::fromUtf8("客户资料");
    // GBK comes from ICU: a Qt without it would fall back to UTF-8 and fail here.
    EXPECT_EQ(TclTranslatorEx::GetBytes(zh, "GBK"), QByteArray("\xbf\xcd\xbb\xa7\xd7\xca\xc1\xcf"));
    EXPECT_EQ(TclTranslatorEx::GetString(QByteArray("\xbf\xcd\xbb\xa7"), "gb2312"), QString::fromUtf8("客户"));
    for (const char *fallback : {"", "no-such-charset"}) {
        EXPECT_EQ(TclTranslatorEx::GetBytes(zh, fallback), zh.toUtf8()) << fallback;
        EXPECT_EQ(TclTranslatorEx::GetString(zh.toUtf8(), fallback), zh) << fallback;
    }
    EXPECT_EQ(TclTranslatorEx::GetBytes(QString::fromUtf8("日"), "UTF-16BE"), QByteArray("\x65\xe5"));

    // Encode pads with "=", while Decode accepts input with or without padding.
    EXPECT_EQ(TclEncoderEx::Encode(QByteArray("\x65\xe5\x67\x2c")), "ZeVnLA==");
    EXPECT_EQ(TclEncoderEx::Decode("ZeVnLA"), QByteArray("\x65\xe5\x67\x2c")) << "unpadded";
    EXPECT_EQ(TclEncoderEx::Decode("ZeVnLA=="), QByteArray("\x65\xe5\x67\x2c"));
    // 200 bytes give a long Base64 output, which must stay on one line.
    EXPECT_FALSE(TclEncoderEx::Encode(QByteArray(200, 'x')).contains('\n'));

    // Odd byte counts and a lone surrogate decode without a crash.
    EXPECT_EQ(TclImapUtf7Encoder::Decode("&ZeVn-"), QString::fromUtf8("日"));
    // Only a non-empty result is checked here, not its exact text.
    EXPECT_FALSE(TclImapUtf7Encoder::Decode("&2D0-x").isEmpty());
}
