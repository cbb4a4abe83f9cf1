#pragma once
// The one TLS policy of the POP3, IMAP and SMTP clients: the peer's chain is verified
// against the system store plus an optional extra CA file, its name is checked, and
// nothing older than TLS 1.2 is spoken.
#include <QSslConfiguration>
#include <QString>
#include <QtGlobal>

namespace mt::mail {

enum class TlsMode {
    None,       // plain text
    Implicit,   // handshake straight after connecting
    StartTls,   // STLS / STARTTLS after the greeting
    Automatic   // implicit on 465/993/995, STARTTLS elsewhere
};

// Automatic resolved by the port; the other modes stand as they are.
TlsMode effectiveTlsMode(TlsMode mode, int port);
bool isImplicitTlsPort(int port);

// Extra CA certificates (PEM file) trusted besides the system store; "" for none.
// Tests point this at their own CA; the account settings load it from Option/.
void setExtraCaFile(const QString &path);
QString extraCaFile();

// The configuration every client socket uses (fresh copy each call).
QSslConfiguration sslConfiguration();

} // namespace mt::mail

namespace mt::mail {

// True when chain (leaf first) leads to one of the extra CA certificates and the leaf is
// valid for host. For peers whose TLS is verified elsewhere (the embedded browser checks
// the system store itself and asks about the rest).
bool chainTrustedByExtraCa(const QList<QSslCertificate> &chain, const QString &host);

} // namespace mt::mail
