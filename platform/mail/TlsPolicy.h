#pragma once
// The one TLS policy of the POP3, IMAP and SMTP clients: the peer's chain is verified
// against the system store plus an optional extra CA file, its name is checked, and
// nothing older than TLS 1.2 is spoken.
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QString>
#include <QtGlobal>

namespace mt::mail {

enum class TlsMode {
    None,        // plain text, never TLS
    Implicit,    // handshake straight after connecting
    StartTls,    // STLS / STARTTLS after the greeting, required
    Automatic,   // an account's ticked SSL box: TLS straight after connecting on any port; a
                 // server that speaks plain text first is reached again and must take STARTTLS
    WhenOffered  // an account's unticked box: STARTTLS whenever the server offers it
};

// The mode of the first connection: Automatic starts with Implicit; the others stand.
TlsMode effectiveTlsMode(TlsMode mode, int port);
bool isImplicitTlsPort(int port);

// Extra CA certificates (PEM file) trusted besides the system store; "" for none.
// Tests point this at their own CA; the account settings load it from Option/.
void setExtraCaFile(const QString &path);
QString extraCaFile();

// The configuration every client socket uses (fresh copy each call).
QSslConfiguration sslConfiguration();

// Certificates a user accepted although they did not verify (a company server with a
// certificate of its own): the SHA-256 fingerprint of one certificate, for one account (its
// login) and one server (the name the certificate must carry, and the port). Only that
// certificate is taken, only for that account and server; everything else that fails
// verification is refused.

// "AB:CD:..." (upper-case hexadecimal pairs).
QString certificateFingerprint(const QSslCertificate &cert);
// The file the accepted certificates are kept in (one "account<TAB>host:port<TAB>fingerprint"
// line each); "" keeps them in memory only.
void setTrustFile(const QString &path);
QString trustFile();
// Accepts the certificate of that fingerprint for account and host:port from now on,
// replacing what was accepted for them before, and writes the file. False when the file
// cannot be written.
bool trustCertificate(const QString &account, const QString &host, int port, const QString &fingerprint);
QString trustedFingerprint(const QString &account, const QString &host, int port);

// The decision for a handshake whose verification failed with errors: true only when the
// peer's certificate is the one accepted for account and host:port. A refusal is remembered
// (refusedFingerprint) so the user can be asked about that very certificate.
bool acceptUnverified(const QString &account, const QString &host, int port, const QSslCertificate &peer,
                      const QList<QSslError> &errors);
// Fingerprint of the certificate last refused for account and host:port ("" when none).
QString refusedFingerprint(const QString &account, const QString &host, int port);

} // namespace mt::mail

namespace mt::mail {

// True when chain (leaf first) leads to one of the extra CA certificates and the leaf is
// valid for host. For peers whose TLS is verified elsewhere (the embedded browser checks
// the system store itself and asks about the rest).
bool chainTrustedByExtraCa(const QList<QSslCertificate> &chain, const QString &host);

} // namespace mt::mail
