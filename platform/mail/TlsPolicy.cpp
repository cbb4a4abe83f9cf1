/*
 * Keeps process-wide TLS state behind one mutex: the authorities added from a file (next to a copy
 * of the system store), the fingerprints the user trusted per account, host and port, and the last
 * refused fingerprint per key. sslConfiguration builds the client configuration from these.
 * acceptUnverified lets a connection whose verification failed go on only when the peer's SHA-256
 * fingerprint equals a trusted one, and remembers a mismatch so refusedFingerprint can offer it to
 * trustCertificate. The trust store lives in a file when setTrustFile named one, otherwise in
 * memory. chainTrustedByExtraCa checks a chain with OpenSSL against the kept authorities only.
 */
#include "platform/mail/TlsPolicy.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QHostAddress>
#include <QSaveFile>
#include <QSslCertificate>

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <memory>

namespace mt::mail {

namespace {
// Guards every global below; each function that touches them takes it.
QMutex g_lock;
QString g_caFile;
QList<QSslCertificate> g_caCerts;

// Trusted and refused certificates, keyed "account\thost:port".
QString g_trustFile;
QHash<QString, QString> g_trusted;  // the in-memory store when there is no file
QHash<QString, QString> g_refused;

// " User ", "Mail.Example.org", 993 gives "user\tmail.example.org:993".
QString trustKey(const QString &account, const QString &host, int port)
{
    return account.trimmed().toLower() + QLatin1Char('\t') + host.trimmed().toLower() + QLatin1Char(':') + QString::number(port);
}

bool usableKeyPart(const QString &s)
{
    // Tab, CR and LF would break the file's tab-separated lines; a blank part would make a key
    // shared by everyone.
    return !s.trimmed().isEmpty() && !s.contains(QLatin1Char('\t')) && !s.contains(QLatin1Char('\n'))
           && !s.contains(QLatin1Char('\r'));
}

// The accepted certificates as the file holds them now (g_lock held).
QHash<QString, QString> loadTrusted()
{
    // No file: the in-memory map is the store. A missing or unreadable file yields an empty map,
    // so nothing is trusted.
    if (g_trustFile.isEmpty())
        return g_trusted;
    QHash<QString, QString> out;
    QFile f(g_trustFile);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &raw : f.readAll().split('\n')) {
        const QList<QByteArray> parts = raw.trimmed().split('\t');
        if (parts.size() != 3)
            continue;
        // A line reads account, host:port and fingerprint; the key is rebuilt lower-cased as
        // trustKey makes it, the fingerprint upper-cased.
        out.insert(QString::fromUtf8(parts[0]).trimmed().toLower() + QLatin1Char('\t') + QString::fromUtf8(parts[1]).trimmed().toLower(),
                   QString::fromLatin1(parts[2]).trimmed().toUpper());
    }
    return out;
}

bool saveTrusted(const QHash<QString, QString> &all)
{
    if (g_trustFile.isEmpty()) {
        g_trusted = all;
        return true;
    }
    // QSaveFile writes to a temporary file and replaces the old one only on commit, so a failed
    // write keeps the old store.
    QSaveFile f(g_trustFile);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QStringList keys = all.keys();
    keys.sort();
    // Sorted keys keep the file's order stable; the tab inside each key yields the three fields
    // loadTrusted expects.
    for (const QString &k : keys)
        f.write((k + QLatin1Char('\t') + all.value(k) + QLatin1Char('\n')).toUtf8());
    return f.commit();
}
} // namespace

bool isImplicitTlsPort(int port)
{
    // The standard implicit-TLS ports of SMTP, IMAP and POP3.
    return port == 465 || port == 993 || port == 995;
}

TlsMode effectiveTlsMode(TlsMode mode, int)
{
    // A ticked box means nothing goes out before TLS, whatever the port; a server that
    // turns out to greet in plain text first is taken through STARTTLS (loginByPolicy).
    return mode == TlsMode::Automatic ? TlsMode::Implicit : mode;
}

void setExtraCaFile(const QString &path)
{
    QList<QSslCertificate> certs;
    if (!path.isEmpty())
        certs = QSslCertificate::fromPath(path, QSsl::Pem);
    // Adding authorities to a configuration switches off Qt's on-demand reading of the
    // system store, which would leave servers with public certificates unverifiable: the
    // store is read once here and kept beside the extra ones.
    if (!certs.isEmpty())
        certs = QSslConfiguration::systemCaCertificates() + certs;
    QMutexLocker lock(&g_lock);
    g_caFile = path;
    g_caCerts = certs;
}

QString extraCaFile()
{
    QMutexLocker lock(&g_lock);
    return g_caFile;
}

QSslConfiguration sslConfiguration()
{
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    // Refuses protocols older than TLS 1.2 and requires the peer's certificate to verify.
    conf.setProtocol(QSsl::TlsV1_2OrLater);
    conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
    QList<QSslCertificate> extra;
    {
        QMutexLocker lock(&g_lock);
        extra = g_caCerts;
    }
    // Without an extra file Qt's default authorities stay in place.
    if (!extra.isEmpty())
        conf.setCaCertificates(extra);
    return conf;
}

QString certificateFingerprint(const QSslCertificate &cert)
{
    if (cert.isNull())
        return {};
    // 32 digest bytes as upper-case hex pairs joined by colons: 95 characters, "AB:CD:…".
    return QString::fromLatin1(cert.digest(QCryptographicHash::Sha256).toHex(':').toUpper());
}

void setTrustFile(const QString &path)
{
    QMutexLocker lock(&g_lock);
    g_trustFile = path;
}

QString trustFile()
{
    QMutexLocker lock(&g_lock);
    return g_trustFile;
}

bool trustCertificate(const QString &account, const QString &host, int port, const QString &fingerprint)
{
    if (!usableKeyPart(account) || !usableKeyPart(host) || fingerprint.trimmed().isEmpty())
        return false;
    QMutexLocker lock(&g_lock);
    // Reads the store again under the lock and rewrites it whole, so entries added since are kept.
    QHash<QString, QString> all = loadTrusted();
    all.insert(trustKey(account, host, port), fingerprint.trimmed().toUpper());
    if (!saveTrusted(all))
        return false;
    // The refusal is forgotten only after the save succeeded.
    g_refused.remove(trustKey(account, host, port));
    return true;
}

QString trustedFingerprint(const QString &account, const QString &host, int port)
{
    QMutexLocker lock(&g_lock);
    return loadTrusted().value(trustKey(account, host, port));
}

bool acceptUnverified(const QString &account, const QString &host, int port, const QSslCertificate &peer,
                      const QList<QSslError> &errors)
{
    // Nothing failed verification: the certificate is accepted without any lookup.
    if (errors.isEmpty())
        return true;
    const QString fp = certificateFingerprint(peer);
    if (fp.isEmpty() || !usableKeyPart(account) || !usableKeyPart(host))
        return false;
    QMutexLocker lock(&g_lock);
    const QString key = trustKey(account, host, port);
    // Exact string comparison with the stored, upper-cased fingerprint.
    if (loadTrusted().value(key) == fp)
        return true;
    // Overwrites an earlier refusal for this key; trustCertificate clears it.
    g_refused.insert(key, fp);
    return false;
}

QString refusedFingerprint(const QString &account, const QString &host, int port)
{
    QMutexLocker lock(&g_lock);
    return g_refused.value(trustKey(account, host, port));
}

namespace {

X509 *ToX509(const QSslCertificate &cert)
{
    const QByteArray der = cert.toDer();
    const unsigned char *p = reinterpret_cast<const unsigned char *>(der.constData());
    // Converts through DER; the result is null when parsing fails and belongs to the caller.
    return d2i_X509(nullptr, &p, long(der.size()));
}

} // namespace

bool chainTrustedByExtraCa(const QList<QSslCertificate> &chain, const QString &host)
{
    QList<QSslCertificate> extra;
    {
        QMutexLocker lock(&g_lock);
        extra = g_caCerts;
    }
    // g_caCerts is empty unless an extra file gave certificates; it then also holds the system
    // store.
    if (extra.isEmpty() || chain.isEmpty())
        return false;
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
    std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509) *)>
        untrusted(sk_X509_new_null(), [](STACK_OF(X509) *s) { sk_X509_pop_free(s, X509_free); });
    // chain[0] is the leaf; the others go into the untrusted stack as intermediates, owned and
    // freed by that stack.
    std::unique_ptr<X509, decltype(&X509_free)> leaf(ToX509(chain.first()), X509_free);
    if (!store || !untrusted || !leaf)
        return false;
    for (const QSslCertificate &ca : extra) {
        std::unique_ptr<X509, decltype(&X509_free)> x(ToX509(ca), X509_free);
        if (x)
            X509_STORE_add_cert(store.get(), x.get());
    }
    for (qsizetype i = 1; i < chain.size(); ++i)
        if (X509 *x = ToX509(chain[i]))
            sk_X509_push(untrusted.get(), x);
    // Declared after the store and stack, so it is freed before the objects it points to.
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(), X509_STORE_CTX_free);
    if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), leaf.get(), untrusted.get()) != 1)
        return false;
    X509_VERIFY_PARAM *param = X509_STORE_CTX_get0_param(ctx.get());
    X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
    const QByteArray name = host.toUtf8();
    // isNull() means host is not an IP literal: the name is matched against the certificate,
    // otherwise the address is.
    if (QHostAddress(host).isNull()) {
        if (X509_VERIFY_PARAM_set1_host(param, name.constData(), size_t(name.size())) != 1)
            return false;
    } else if (X509_VERIFY_PARAM_set1_ip_asc(param, name.constData()) != 1) {
        return false;
    }
    return X509_verify_cert(ctx.get()) == 1;
}

} // namespace mt::mail
