#include "platform/mail/TlsPolicy.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>
#include <QSslCertificate>

namespace mt::mail {

namespace {
QMutex g_lock;
QString g_caFile;
QList<QSslCertificate> g_caCerts;

// Trusted and refused certificates, keyed "account\thost:port".
QString g_trustFile;
QHash<QString, QString> g_trusted;  // the in-memory store when there is no file
QHash<QString, QString> g_refused;

QString trustKey(const QString &account, const QString &host, int port)
{
    return account.trimmed().toLower() + QLatin1Char('\t') + host.trimmed().toLower() + QLatin1Char(':') + QString::number(port);
}

bool usableKeyPart(const QString &s)
{
    return !s.trimmed().isEmpty() && !s.contains(QLatin1Char('\t')) && !s.contains(QLatin1Char('\n'))
           && !s.contains(QLatin1Char('\r'));
}

// The accepted certificates as the file holds them now (g_lock held).
QHash<QString, QString> loadTrusted()
{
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
    QSaveFile f(g_trustFile);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QStringList keys = all.keys();
    keys.sort();
    for (const QString &k : keys)
        f.write((k + QLatin1Char('\t') + all.value(k) + QLatin1Char('\n')).toUtf8());
    return f.commit();
}
} // namespace

bool isImplicitTlsPort(int port)
{
    return port == 465 || port == 993 || port == 995;
}

TlsMode effectiveTlsMode(TlsMode mode, int port)
{
    if (mode != TlsMode::Automatic)
        return mode;
    return isImplicitTlsPort(port) ? TlsMode::Implicit : TlsMode::StartTls;
}

void setExtraCaFile(const QString &path)
{
    QList<QSslCertificate> certs;
    if (!path.isEmpty())
        certs = QSslCertificate::fromPath(path, QSsl::Pem);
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
    conf.setProtocol(QSsl::TlsV1_2OrLater);
    conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
    QList<QSslCertificate> extra;
    {
        QMutexLocker lock(&g_lock);
        extra = g_caCerts;
    }
    if (!extra.isEmpty())
        conf.addCaCertificates(extra);
    return conf;
}

QString certificateFingerprint(const QSslCertificate &cert)
{
    if (cert.isNull())
        return {};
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
    QHash<QString, QString> all = loadTrusted();
    all.insert(trustKey(account, host, port), fingerprint.trimmed().toUpper());
    if (!saveTrusted(all))
        return false;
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
    if (errors.isEmpty())
        return true;
    const QString fp = certificateFingerprint(peer);
    if (fp.isEmpty() || !usableKeyPart(account) || !usableKeyPart(host))
        return false;
    QMutexLocker lock(&g_lock);
    const QString key = trustKey(account, host, port);
    if (loadTrusted().value(key) == fp)
        return true;
    g_refused.insert(key, fp);
    return false;
}

QString refusedFingerprint(const QString &account, const QString &host, int port)
{
    QMutexLocker lock(&g_lock);
    return g_refused.value(trustKey(account, host, port));
}

} // namespace mt::mail
