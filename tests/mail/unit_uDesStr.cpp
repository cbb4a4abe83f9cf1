// Stored-password cipher: known answers, round trips and the key setting.
#include "Public/accounts/uDesStr.h"
#include "Public/core/uQvunit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Tests the cipher for stored passwords. DesEcb is checked against a fixed block vector, then
// EncryptStr and DecryptStr, which turn text into hex and back under the key from DesKeyText.
// Tests that use the string functions first clear the test key with SetDesKeyTextForTesting. The
// last test points the program directory at a temporary folder holding Cipher.ini, so the key is
// read from that file.
TEST(DesStr, Fips81EcbVector)
{
    const QByteArray key = QByteArray::fromHex("0123456789ABCDEF");
    const QByteArray plain("Now is the time for all ");
    const QByteArray cipher = QByteArray::fromHex("3FA40E8A984D48156A271787AB8883F9893D51EC4B563B53");
    // The third argument chooses encryption (true) or decryption (false).
    EXPECT_EQ(DesEcb(key, plain, true).toHex().toUpper(), cipher.toHex().toUpper());
    EXPECT_EQ(DesEcb(key, cipher, false), plain);
}

TEST(DesStr, KnownAnswersUnderDefaultKey)
{
    SetDesKeyTextForTesting({});
    ASSERT_EQ(DesKeyText(), DefaultDesKeyText());
    ASSERT_EQ(DefaultDesKeyText().size(), 36);
    // Eight bytes fill one block, so "12345678" gives 16 hex digits. A ninth byte adds a whole
    // second block, and the first block stays the same as in the eight-byte row.
    const struct { const char *plain; const char *hex; } table[] = {
        {"abc", "CA693A9EF75F5183"},
        {"12345678", "3A0AB59B32631590"},
        {"123456789", "3A0AB59B32631590BEA4964B6B8CEABD"},
    };
    for (const auto &row : table) {
        EXPECT_EQ(EncryptStr(QString::fromUtf8(row.plain)), QLatin1String(row.hex)) << row.plain;
        EXPECT_EQ(DecryptStr(QLatin1String(row.hex)), QString::fromUtf8(row.plain));
        // Decryption accepts lower-case hex even though encryption writes upper case.
        EXPECT_EQ(DecryptStr(QString::fromLatin1(row.hex).toLower()), QString::fromUtf8(row.plain)) << "lower-case hex";
    }
    EXPECT_EQ(EncryptStr({}), QString());
    EXPECT_EQ(DecryptStr({}), QString());
    // A trailing odd digit is ignored.
    EXPECT_EQ(DecryptStr(QStringLiteral("CA693A9EF75F5183F")), QStringLiteral("abc"));
}

TEST(DesStr, RoundTrips)
{
    SetDesKeyTextForTesting({});
    // Six copies of a mixed string make a password that spans many blocks.
    const QString longPw = QString::fromUtf8("长密码-Long password with blanks + symbols !@#$%^&*()_") .repeated(6);
    // A lone LF and a lone CR each come back as CR LF.
    const struct { QString in; QString out; } table[] = {
        {QStringLiteral("b+ob pw"), QStringLiteral("b+ob pw")},
        {QString::fromUtf8("密码测试中文口令"), QString::fromUtf8("密码测试中文口令")},  // 3-byte characters across block edges
        {QString::fromUtf8("a中"), QString::fromUtf8("a中")},
        {longPw, longPw},
        {QStringLiteral("a\nb"), QStringLiteral("a\r\nb")},
        {QStringLiteral("a\rb\n\rc"), QStringLiteral("a\r\nb\r\nc")},
        {QStringLiteral("abc") + QChar(0), QStringLiteral("abc")},  // zero padding cannot keep a trailing NUL
        {QString(8, QChar(0)), QString(8, QChar(0))},               // an all-zero last block is kept whole
    };
    for (const auto &row : table) {
        const QString hex = EncryptStr(row.in);
        EXPECT_EQ(hex.size() % 16, 0);
        EXPECT_EQ(hex, EncryptStr(row.in)) << "same text, same hex (ECB, fixed key)";
        EXPECT_EQ(DecryptStr(hex), row.out) << row.in.toStdString();
    }
    // Output length is always a whole number of 16-digit blocks, one block per started 8 bytes.
    EXPECT_EQ(EncryptStr(QStringLiteral("12345678")).size(), 16);
    EXPECT_EQ(EncryptStr(QStringLiteral("123456789")).size(), 32);
}

TEST(DesStr, NonHexRaises)
{
    // A non-hex digit anywhere, or blanks, raise DesStrError.
    EXPECT_THROW(DecryptStr(QStringLiteral("CA69ZZ9EF75F5183")), DesStrError);
    EXPECT_THROW(DecryptStr(QStringLiteral("  ")), DesStrError);
}

TEST(DesStr, KeyComesFromTheSetting)
{
    SetDesKeyTextForTesting({});
    QTemporaryDir prog;
    SetExePathForTesting(prog.path());
    // The hex under the default key is taken before Cipher.ini exists, to compare with the hex
    // under the new key.
    const QString defaultHex = EncryptStr(QStringLiteral("secret"));
    QDir().mkpath(prog.path() + QStringLiteral("/Option"));
    QFile ini(prog.path() + QStringLiteral("/Option/Cipher.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[Cipher]\r\nKeyText=0F1E2D3C-0000-1111-2222-333344445555\r\n");
    ini.close();
    EXPECT_EQ(DesKeyText(), QStringLiteral("0F1E2D3C-0000-1111-2222-333344445555"));
    const QString otherHex = EncryptStr(QStringLiteral("secret"));
    EXPECT_NE(otherHex, defaultHex);
    EXPECT_EQ(DecryptStr(otherHex), QStringLiteral("secret"));
    // Decrypting under the wrong key returns other text instead of raising.
    EXPECT_NE(DecryptStr(defaultHex), QStringLiteral("secret")) << "rows of another key do not decrypt";
    SetExePathForTesting({});
}
