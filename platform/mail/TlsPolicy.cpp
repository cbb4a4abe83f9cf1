#include "platform/mail/TlsPolicy.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSslCertificate>

namespace mt::mail {

namespace {
QMutex g_lock;
QString g_caFile;
QList<QSslCertificate> g_caCerts;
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

} // namespace mt::mail
