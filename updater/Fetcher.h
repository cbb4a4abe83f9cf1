#pragma once
// HTTP(S) for the updater, used from its worker thread: the list into memory, packages
// streamed into a file with their MD5 computed while they arrive. Certificates are
// verified (system store plus the configured CA file), no cookies are kept, redirects
// are not followed, and a transfer that stalls for 15 s fails.
#include <QByteArray>
#include <QString>
#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace upkeep {

class Fetcher
{
public:
    explicit Fetcher(const QString &caFile);
    ~Fetcher();

    // The whole answer (at most maxBytes); empty with *error on any failure.
    QByteArray get(const QUrl &url, QString *error, qint64 maxBytes = 16 << 20);
    // Streams the answer into path (replaced); *md5 gets the MD5 of what was written.
    // False with *error when the transfer failed or ended early; path is then removed.
    bool download(const QUrl &url, const QString &path, QString *md5, QString *error,
                  const std::function<void(qint64, qint64)> &progress = {});

    // From any thread: the transfer under way ends at once, and so do later ones.
    void abort() { m_abort = true; }

private:
    bool run(const QUrl &url, const std::function<bool(const QByteArray &)> &sink, QString *error,
             const std::function<void(qint64, qint64)> &progress);

    QString m_caFile;
    std::unique_ptr<QNetworkAccessManager> m_nam;
    std::atomic<bool> m_abort{false};
};

} // namespace upkeep
