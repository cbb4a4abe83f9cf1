/*
 * Turns stored account passwords into upper-case hexadecimal DES-ECB text and back. Both
 * directions normalise line breaks to CR LF and zero-pad to whole 8-byte blocks. The key is the
 * first eight UTF-8 bytes of DesKeyText, which prefers a test override, then the Cipher.ini
 * setting, then the built-in default. DecryptStr strips zero bytes only from the final block, so
 * text that does not end in NUL characters comes back as it went in, apart from its line breaks.
 */
#include "Public/accounts/uDesStr.h"

#include "Public/core/uQvunit.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <nettle/des.h>

namespace {

// Guards g_testKey between SetDesKeyTextForTesting and DesKeyText.
QMutex g_keyLock;
// When not empty, this overrides both the settings file and the default in DesKeyText; empty means
// no override.
QString g_testKey;

// Rewrites every CR, LF, CR LF or LF CR as one CR LF; e.g. "a\nb\r\n\rc" becomes
// "a\r\nb\r\n\r\nc". Text with no break is returned unchanged.
QString normaliseBreaks(const QString &text)
{
    if (!text.contains(QLatin1Char('\r')) && !text.contains(QLatin1Char('\n')))
        return text;
    QString out;
    out.reserve(text.size() + 8);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            // A break followed by the opposite character counts as one break, so LF CR is one, but
            // CR CR is two.
            const QChar other = c == QLatin1Char('\r') ? QLatin1Char('\n') : QLatin1Char('\r');
            if (i + 1 < text.size() && text[i + 1] == other)
                ++i;
            out += QStringLiteral("\r\n");
        } else {
            out += c;
        }
    }
    return out;
}

// Only the first eight UTF-8 bytes of the key text matter; DesEcb zero-pads a shorter one.
QByteArray keyBytes()
{
    return DesKeyText().toUtf8().left(DES_KEY_SIZE);
}

// Value of one hexadecimal digit of either case, or -1 for any other character.
int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

} // namespace

QByteArray DesEcb(const QByteArray &key8, const QByteArray &blocks, bool encrypt)
{
    // The key is cut or zero-padded to exactly eight bytes, so a key text of any length is
    // accepted.
    QByteArray key = key8.left(DES_KEY_SIZE);
    key.append(QByteArray(DES_KEY_SIZE - key.size(), '\0'));
    struct des_ctx ctx;
    des_set_key(&ctx, reinterpret_cast<const uint8_t *>(key.constData())); // weak keys still work
    // Bytes beyond the last whole block are dropped; e.g. 20 input bytes give 16 output bytes.
    const qsizetype n = blocks.size() - blocks.size() % DES_BLOCK_SIZE;
    QByteArray out(n, '\0');
    if (encrypt)
        des_encrypt(&ctx, size_t(n), reinterpret_cast<uint8_t *>(out.data()), reinterpret_cast<const uint8_t *>(blocks.constData()));
    else
        des_decrypt(&ctx, size_t(n), reinterpret_cast<uint8_t *>(out.data()), reinterpret_cast<const uint8_t *>(blocks.constData()));
    return out;
}

QString DefaultDesKeyText()
{
    return QStringLiteral("3F2504E0-4F89-11D3-9A0C-0305E82C3301");
}

void SetDesKeyTextForTesting(const QString &keyText)
{
    QMutexLocker lock(&g_keyLock);
    g_testKey = keyText;
}

QString DesKeyText()
{
    {
        QMutexLocker lock(&g_keyLock);
        if (!g_testKey.isEmpty())
            return g_testKey;
    }
    // The file is read only when it exists; an empty KeyText falls back to the default.
    const QString ini = GetExePath() + QStringLiteral("Option/Cipher.ini");
    if (QFile::exists(ini)) {
        const QString v = ReadIniFile(ini, QStringLiteral("Cipher"), QStringLiteral("KeyText"));
        if (!v.isEmpty())
            return v;
    }
    return DefaultDesKeyText();
}

QString EncryptStr(const QString &Text)
{
    if (Text.isEmpty())
        return {};
    QByteArray data = normaliseBreaks(Text).toUtf8();
    // Rounds up to whole blocks: 9 bytes give 2 blocks, 16 bytes stay at 2, and zero bytes fill
    // the gap.
    const qsizetype blocks = (data.size() - 1) / DES_BLOCK_SIZE + 1;
    data.append(QByteArray(blocks * DES_BLOCK_SIZE - data.size(), '\0'));
    const QByteArray out = DesEcb(keyBytes(), data, true);
    // Hexadecimal doubles the length: one 8-byte block gives 16 characters.
    return QString::fromLatin1(out.toHex().toUpper());
}

QString DecryptStr(const QString &HexText)
{
    if (HexText.isEmpty())
        return {};
    QByteArray data;
    data.reserve(HexText.size() / 2 + DES_BLOCK_SIZE);
    // Reads two characters at a time; an odd final character is ignored.
    for (qsizetype i = 0; i + 1 < HexText.size(); i += 2) {
        const int hi = hexValue(HexText[i]);
        const int lo = hexValue(HexText[i + 1]);
        if (hi < 0 || lo < 0)
            throw DesStrError("stored password is not hexadecimal text");
        data += char(hi * 16 + lo);
    }
    if (data.isEmpty())
        return {};
    // Hex text whose length is not a multiple of 16 is zero-padded to a whole block before
    // decrypting.
    const qsizetype blocks = (data.size() - 1) / DES_BLOCK_SIZE + 1;
    data.append(QByteArray(blocks * DES_BLOCK_SIZE - data.size(), '\0'));
    QByteArray plain = DesEcb(keyBytes(), data, false);
    // Only the last block carries padding; an all-zero last block is kept whole.
    const qsizetype lastStart = plain.size() - DES_BLOCK_SIZE;
    qsizetype end = plain.size();
    // Strips zero bytes from the end, but never further back than the start of the last block.
    while (end > lastStart && plain[end - 1] == '\0')
        --end;
    if (end == lastStart)
        end = plain.size();
    plain.truncate(end);
    // Breaks are normalised again, so the result always uses CR LF.
    return normaliseBreaks(QString::fromUtf8(plain));
}
