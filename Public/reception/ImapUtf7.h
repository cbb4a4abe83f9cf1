#pragma once
// IMAP folder names in the modified UTF-7 of RFC 3501 section 5.1.3: the one codec that
// reception, the folder mirror and the folder tree share.
#include <QByteArray>
#include <QString>

// Text <-> bytes in a named charset ("UTF-8", "UTF-16BE", "GBK", ...); an empty or
// unknown name uses the system's default encoding (UTF-8 here).
class TclTranslatorEx
{
public:
    static QByteArray GetBytes(const QString &text, const QString &charSet);
    static QString GetString(const QByteArray &bytes, const QString &charSet);
};

// Base64 (RFC 4648) without line breaks; decoding also takes unpadded text.
class TclEncoderEx
{
public:
    static QString Encode(const QByteArray &bytes);
    static QByteArray Decode(const QString &text);
};

class TclImapUtf7Encoder
{
public:
    // Server name -> readable text. "&-" is "&"; a run without a closing "-" is decoded
    // to the end of the text; a lone trailing "&" is dropped.
    static QString Decode(const QString &AValue);
    // Readable text -> server name.
    static QString Encode(const QString &AValue);
};
