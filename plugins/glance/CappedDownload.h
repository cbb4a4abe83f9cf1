#pragma once
// One HTTP(S) exchange of the reading pane and the tracking views, made the same way for
// all: the mail clients' TLS policy, no redirect from https down to http, a transfer
// time-out, and an answer larger than a cap cut off instead of filling memory.
#include <QByteArray>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

namespace glance {

// Starts a GET, or a POST of postBody when it is given. The reply is the caller's.
QNetworkReply *StartCapped(QNetworkAccessManager *nam, QNetworkRequest request, qint64 maxBytes, int timeoutMs,
                           const QByteArray *postBody = nullptr);
// Once the reply has finished: "" when it ended well (a 2xx status), else what went wrong.
QString CappedError(const QNetworkReply *reply);

} // namespace glance
