#include "plugins/glance/CappedDownload.h"

#include "platform/mail/TlsPolicy.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace glance {

QNetworkReply *StartCapped(QNetworkAccessManager *nam, QNetworkRequest request, qint64 maxBytes, int timeoutMs,
                           const QByteArray *postBody)
{
    request.setTransferTimeout(timeoutMs);
    if (request.url().scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0)
        request.setSslConfiguration(mt::mail::sslConfiguration());
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply *reply = postBody ? nam->post(request, *postBody) : nam->get(request);
    reply->setProperty("maxBytes", maxBytes);
    const auto tooLarge = [reply] {
        if (reply->property("tooLarge").toBool())
            return;
        reply->setProperty("tooLarge", true);
        // Not inside the reply's own signal: it may be reporting an end of its own there.
        QMetaObject::invokeMethod(reply, [reply] {
            if (!reply->isFinished())
                reply->abort();
        }, Qt::QueuedConnection);
    };
    // An announced length above the cap ends the exchange before the body comes; a body
    // that grows past it ends it as it does.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, maxBytes, tooLarge] {
        if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > maxBytes)
            tooLarge();
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [maxBytes, tooLarge](qint64 received, qint64 total) {
        if (received > maxBytes || total > maxBytes)
            tooLarge();
    });
    return reply;
}

QString CappedError(const QNetworkReply *reply)
{
    // The whole answer can arrive with the end of the exchange, before any progress report.
    if (reply->property("tooLarge").toBool() || reply->bytesAvailable() > reply->property("maxBytes").toLongLong())
        return QStringLiteral("answer too large");
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 0 && (status < 200 || status > 299))
        return QStringLiteral("HTTP %1 (%2)").arg(status).arg(reply->url().toString());
    if (reply->error() == QNetworkReply::OperationCanceledError)
        return QStringLiteral("time-out or cancelled (%1)").arg(reply->url().toString());
    if (reply->error() != QNetworkReply::NoError)
        return QStringLiteral("%1 (%2)").arg(reply->errorString(), reply->url().toString());
    if (status == 0)
        return QStringLiteral("no HTTP answer (%1)").arg(reply->url().toString());
    return {};
}

} // namespace glance
