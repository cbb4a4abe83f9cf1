/*
 * Converts IMAP folder names between readable text and the modified UTF-7 server form. Printable
 * ASCII passes through as it is, and "&" becomes "&-". Other characters are packed as big-endian
 * UTF-16 bytes into base64 runs between "&" and "-", with "," in place of "/" and no padding.
 * Decode and Encode are built on the charset and base64 helpers below.
 */
#include "Public/reception/ImapUtf7.h"

#include "platform/win/Charsets.h"

#include <QByteArray>

QByteArray TclTranslatorEx::GetBytes(const QString &text, const QString &charSet)
{
    // When the charset helper gives no result, the text falls back to UTF-8.
    if (auto b = mt::Charsets::encode(text, charSet))
        return *b;
    return text.toUtf8();
}

QString TclTranslatorEx::GetString(const QByteArray &bytes, const QString &charSet)
{
    if (auto s = mt::Charsets::decode(bytes, charSet))
        return *s;
    return QString::fromUtf8(bytes);
}

QString TclEncoderEx::Encode(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

QByteArray TclEncoderEx::Decode(const QString &text)
{
    // Qt's decoder accepts missing "=" padding; characters outside the alphabet are skipped.
    return QByteArray::fromBase64(text.toLatin1());
}

QString TclImapUtf7Encoder::Decode(const QString &AValue)
{
    QString out;
    qsizetype i = 0;
    const qsizetype n = AValue.size();
    while (i < n) {
        const qsizetype amp = AValue.indexOf(QLatin1Char('&'), i);
        if (amp < 0) {
            out += AValue.mid(i);
            break;
        }
        out += AValue.mid(i, amp - i);
        if (amp == n - 1)
            break; // a lone trailing "&" carries nothing
        qsizetype dash = AValue.indexOf(QLatin1Char('-'), amp + 1);
        // "&-" with nothing between them stands for a literal "&".
        if (dash == amp + 1) {
            out += QLatin1Char('&');
            i = dash + 1;
            continue;
        }
        // Without a closing "-", the run is read to the end, and i = n + 1 then ends the loop.
        if (dash < 0)
            dash = n;
        QString b64 = AValue.mid(amp + 1, dash - amp - 1);
        b64.replace(QLatin1Char(','), QLatin1Char('/'));
        const QByteArray utf16 = TclEncoderEx::Decode(b64);
        // An odd trailing byte carries no character; lone surrogates become U+FFFD.
        out += TclTranslatorEx::GetString(utf16.left(utf16.size() & ~qsizetype(1)), QStringLiteral("UTF-16BE"));
        i = dash + 1;
    }
    return out;
}

QString TclImapUtf7Encoder::Encode(const QString &AValue)
{
    QString out;
    QByteArray run;
    auto flush = [&] {
        if (run.isEmpty())
            return;
        QString b64 = TclEncoderEx::Encode(run);
        // Padding is stripped. For example, "é" (U+00E9) gives the bytes 00 E9, which encode as
        // "AOk=" and end up as "&AOk-".
        while (b64.endsWith(QLatin1Char('=')))
            b64.chop(1);
        b64.replace(QLatin1Char('/'), QLatin1Char(','));
        out += QLatin1Char('&') + b64 + QLatin1Char('-');
        run.clear();
    };
    for (const QChar ch : AValue) {
        const char16_t u = ch.unicode();
        // Characters outside the printable range, including UTF-16 surrogate halves, are collected
        // into one run.
        if (u >= 0x20 && u <= 0x7e) {
            flush();
            if (u == u'&')
                out += QStringLiteral("&-");
            else
                out += ch;
        } else {
            run += char(u >> 8);
            run += char(u & 0xff);
        }
    }
    // Flushes a run that is still open at the end of the text.
    flush();
    return out;
}
