/*
 * Serves each loopback connection on a socket owned by the stub, TLS when cert is set, collecting
 * its bytes in a per-connection buffer until the full request and body have arrived. The public
 * fields are read when the answer is sent, so a test can change status, answer or mode between
 * requests; requests and connections count what came in.
 */
#pragma once
#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>

namespace mt::test {

// An HTTP(S) server on loopback for the web services and downloads: records each request
// and answers as told (status, body and content type, or silence, or a closed connection).
class HttpStub : public QTcpServer
{
public:
    struct Request
    {
        QByteArray method, path, contentType, body;
    };
    enum class Mode { Answer, Silent, Close };

    int status = 200;
    QByteArray answer;
    QByteArray contentType = "application/json";
    // The length the answer announces, when it is not the answer's own.
    qint64 announcedLength = -1;
    Mode mode = Mode::Answer;
    QList<Request> requests;
    int connections = 0;

    // Serves TLS with this certificate and key when set.
    QSslCertificate cert;
    QSslKey key;

    bool start() { return listen(QHostAddress::LocalHost); }

protected:
    void incomingConnection(qintptr fd) override
    {
        ++connections;
        QTcpSocket *socket = nullptr;
        if (!cert.isNull()) {
            auto *ssl = new QSslSocket(this);
            ssl->setSocketDescriptor(fd);
            ssl->setLocalCertificate(cert);
            ssl->setPrivateKey(key);
            ssl->startServerEncryption();
            socket = ssl;
        } else {
            socket = new QTcpSocket(this);
            socket->setSocketDescriptor(fd);
        }
        // Held only by the readyRead lambda, so the buffer lives as long as the socket's
        // connection to it.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            *buffer += socket->readAll();
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            Request r;
            // Lines are split on LF alone, so each keeps its trailing CR until trimmed below.
            const QList<QByteArray> lines = buffer->left(end).split('\n');
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            r.method = first.value(0);
            r.path = first.value(1);
            qsizetype length = 0;
            for (const QByteArray &line : lines) {
                const qsizetype colon = line.indexOf(':');
                // A line without a colon gives colon -1, and left(-1) returns the whole line,
                // which matches neither header name.
                const QByteArray name = line.left(colon).trimmed().toLower();
                if (name == "content-length")
                    length = line.mid(colon + 1).trimmed().toLongLong();
                else if (name == "content-type")
                    r.contentType = line.mid(colon + 1).trimmed();
            }
            // Example: headers ending at offset 100 with Content-Length 12 need 116 bytes before
            // the request is recorded; with fewer it returns and waits for the next readyRead.
            if (buffer->size() < end + 4 + length)
                return;
            r.body = buffer->mid(end + 4, length);
            requests << r;
            if (mode == Mode::Silent)
                return;
            if (mode == Mode::Close) {
                socket->abort();
                return;
            }
            socket->write("HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: " + contentType + "\r\nContent-Length: "
                          + QByteArray::number(announcedLength >= 0 ? announcedLength : answer.size()) + "\r\nConnection: close\r\n\r\n"
                          + answer);
            socket->disconnectFromHost();
        });
    }
};

} // namespace mt::test
