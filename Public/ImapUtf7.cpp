/*
 * Converts IMAP folder names between modified UTF-7 and readable text. Decode copies the text
 * between '&' runs unchanged and decodes each run's base64 (',' standing for '/') as UTF-16
 * big-endian. Encode gathers each run of characters outside printable ASCII into UTF-16 big-endian
 * bytes and writes it as "&base64-", without '=' padding.
 */
#include "Public/ImapUtf7.h"

#include <QByteArray>
#include <QStringDecoder>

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
        if (dash == amp + 1) {
            out += QLatin1Char('&');
            i = dash + 1;
            continue;
        }
        if (dash < 0)
            dash = n;
        // Example: "&AOk-" gives the base64 "AOk", the bytes 00 E9 and the character é.
        QByteArray b64 = AValue.mid(amp + 1, dash - amp - 1).toLatin1();
        b64.replace(',', '/');
        const QByteArray utf16 = QByteArray::fromBase64(b64);
        QStringDecoder dec(QStringDecoder::Utf16BE);
        // An odd trailing byte is dropped, so the decoder never sees half a code unit.
        out += dec.decode(utf16.left(utf16.size() & ~qsizetype(1)));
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
        QByteArray b64 = run.toBase64(QByteArray::OmitTrailingEquals);
        b64.replace('/', ',');
        out += QLatin1Char('&') + QString::fromLatin1(b64) + QLatin1Char('-');
        run.clear();
    };
    for (const QChar ch : AValue) {
        const char16_t u = ch.unicode();
        // Each half of a surrogate pair lies outside this range, so both halves join the run and
        // the pair stays intact.
        if (u >= 0x20 && u <= 0x7e) {
            flush();
            // '&' is printable but is written "&-", so that Decode does not read it as the start
            // of a run.
            if (u == u'&')
                out += QStringLiteral("&-");
            else
                out += ch;
        } else {
            run += char(u >> 8);
            run += char(u & 0xff);
        }
    }
    flush();
    return out;
}
