/*
 * Performs HTTP GETs for the updater, each on its own event loop, and hands the body to a sink in
 * chunks. run holds the request settings shared by every call and checks the outcome. get gathers
 * the chunks in memory up to a size cap, while download writes them to a file and hashes them with
 * MD5 as they arrive. The network access manager is created on the first run and then reused. Once
 * the abort flag is set, the current run and every later one fail, and a sink that returns false
 * aborts the transfer while keeping its own error text.
 */
#include "updater/Fetcher.h"

#include "platform/mail/TlsPolicy.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace upkeep {

Fetcher::Fetcher(const QString &caFile) : m_caFile(caFile) {}

Fetcher::~Fetcher() = default;

bool Fetcher::run(const QUrl &url, const std::function<bool(const QByteArray &)> &sink, QString *error,
                  const std::function<void(qint64, qint64)> &progress)
{
    // This check comes before any request, so after an abort each later call fails at once without
    // touching the network.
    if (m_abort) {
        *error = QStringLiteral("已取消");
        return false;
    }
    // The manager is created by the first run that reaches this point, and the extra CA file is
    // registered at the same time.
    if (!m_nam) {
        m_nam = std::make_unique<QNetworkAccessManager>();
        mt::mail::setExtraCaFile(m_caFile);
    }
    QNetworkRequest req(url);
    req.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Mozilla/4.0 (compatible; Clever Internet Suite)"));
    req.setTransferTimeout(15000);
    // Redirects come back as they are instead of being followed, so a 3xx answer fails below as a
    // status other than 200.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    req.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    req.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    req.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    if (url.scheme() == QLatin1String("https"))
        req.setSslConfiguration(mt::mail::sslConfiguration());

    std::unique_ptr<QNetworkReply> reply(m_nam->get(req));
    bool sinkFailed = false;
    QEventLoop loop;
    // Only the body of a 200 answer reaches the sink; any other body is read and thrown away so it
    // does not build up in the reply.
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, [&] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status != 200) {
            reply->readAll();
            return;
        }
        if (!sink(reply->readAll())) {
            sinkFailed = true;
            // sinkFailed tells this abort apart from a network error, so the message the sink set
            // is kept instead of the reply's cancel error.
            reply->abort();
        }
    });
    if (progress)
        QObject::connect(reply.get(), &QNetworkReply::downloadProgress, &loop, [&](qint64 got, qint64 total) { progress(got, total); });
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // abort() can set the flag from another thread, and this loop polls it every 100 ms, so a
    // transfer ends within about that time.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
        if (m_abort)
            reply->abort();
    });
    watch.start(100);
    // A reply that has already finished will not emit finished again, so entering the loop would
    // block with nothing to end it.
    if (!reply->isFinished())
        loop.exec();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The checks run in this order: abort, sink failure, network error, status. An aborted reply
    // therefore reports the cancel text and not the error its abort produced.
    if (m_abort) {
        *error = QStringLiteral("已取消");
        return false;
    }
    if (sinkFailed) {
        if (error->isEmpty())
            *error = QStringLiteral("写入失败");
        return false;
    }
    if (reply->error() != QNetworkReply::NoError) {
        *error = reply->errorString();
        return false;
    }
    if (status != 200) {
        *error = QStringLiteral("HTTP %1").arg(status);
        return false;
    }
    // Whatever arrived after the last readyRead.
    const QByteArray rest = reply->readAll();
    if (!rest.isEmpty() && !sink(rest)) {
        if (error->isEmpty())
            *error = QStringLiteral("写入失败");
        return false;
    }
    return true;
}

QByteArray Fetcher::get(const QUrl &url, QString *error, qint64 maxBytes)
{
    QByteArray body;
    error->clear();
    const bool ok = run(url, [&](const QByteArray &chunk) {
        // A chunk that would take the total past maxBytes is refused. With the default of 16 << 20
        // = 16777216 bytes, a body of exactly that size fits and one byte more fails.
        if (body.size() + chunk.size() > maxBytes) {
            *error = QStringLiteral("应答过大");
            return false;
        }
        body += chunk;
        return true;
    }, error, {});
    return ok ? body : QByteArray();
}

bool Fetcher::download(const QUrl &url, const QString &path, QString *md5, QString *error,
                       const std::function<void(qint64, qint64)> &progress)
{
    error->clear();
    // Truncate makes an existing file start empty; each failure path after this point removes the
    // file.
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = out.errorString();
        return false;
    }
    QCryptographicHash hash(QCryptographicHash::Md5);
    const bool ok = run(url, [&](const QByteArray &chunk) {
        if (out.write(chunk) != chunk.size()) {
            *error = out.errorString();
            return false;
        }
        hash.addData(chunk);
        return true;
    }, error, progress);
    // The flush comes before the close so that a buffered write that fails is still seen; in that
    // case the partial file is removed too.
    if (ok && !out.flush()) {
        *error = out.errorString();
        out.close();
        out.remove();
        return false;
    }
    out.close();
    if (!ok) {
        out.remove();
        return false;
    }
    *md5 = QString::fromLatin1(hash.result().toHex());
    return true;
}

} // namespace upkeep
