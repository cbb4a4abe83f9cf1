#pragma once
// What a mail-protocol client needs to reach and log in to one server.
#include "platform/mail/TlsPolicy.h"

#include <QString>

namespace mt::mail {

struct ServerSettings
{
    QString host;          // name or address to connect to
    QString peerName;      // name the certificate must carry when host is an address ("" = host)
    int port = 0;
    TlsMode tls = TlsMode::None;
    QString user;
    QString password;      // never logged
    int timeoutMs = 60000; // inactivity limit of every call
    int deadlineMs = 60000; // overall limit of one command (the account's time-out); 0 none
    qint64 maxMessageBytes = 100LL * 1024 * 1024; // largest message (and answer) taken
    // The password may go over a connection without TLS (a server that offers none); off, a
    // login there is refused (MailCause::NoTls) before any credential is sent.
    bool allowPlainAuth = false;
    int batchSize = 16384; // read/write chunk hint
    bool autoReconnect = false;
};

} // namespace mt::mail
