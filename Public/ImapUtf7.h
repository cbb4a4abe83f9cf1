#pragma once
// IMAP folder names in the modified UTF-7 of RFC 3501 section 5.1.3: the one codec that
// reception, the folder mirror and the folder tree share.
#include <QString>

class TclImapUtf7Encoder
{
public:
    // Server name -> readable text. "&-" is "&"; a run without a closing "-" is decoded
    // to the end of the text; a lone trailing "&" is dropped.
    static QString Decode(const QString &AValue);
    // Readable text -> server name.
    static QString Encode(const QString &AValue);
};
