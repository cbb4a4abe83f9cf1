#include "platform/win/HostChannel.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QtEndian>

#include <sys/stat.h>
#include <unistd.h>

namespace mt {

namespace {

// A frame is small status text; anything larger is not from our own sender.
constexpr quint32 kMaxFrameBytes = 1u << 20;
constexpr char kAck = '\x06';
// What a sender that does not wait lets pile up for a host that does not read: some
// thousand status texts.
constexpr qint64 kMaxBacklog = 256 * 1024;

QByteArray frameOf(int code, const QByteArray &payload)
{
    QByteArray frame;
    QDataStream out(&frame, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    out << qint32(code) << payload;
    return frame;
}

QString canonicalFolder(const QString &programDir)
{
    const QFileInfo fi(programDir);
    QString p = fi.exists() ? fi.canonicalFilePath() : QDir::cleanPath(fi.absoluteFilePath());
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return p;
}

// The socket folder: the session's runtime folder when there is one, else a folder of our
// own under the temporary folder. It must belong to us and be closed to others, or another
// user could squat the name and read the status texts.
QString channelDir()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) {
        struct stat st;
        if (::lstat(QFile::encodeName(runtime).constData(), &st) == 0 && S_ISDIR(st.st_mode)
            && st.st_uid == ::getuid() && (st.st_mode & 077) == 0)
            return runtime;
    }
    return QDir::tempPath() + QStringLiteral("/mailtarvo-%1").arg(::getuid());
}

bool ensurePrivateDir(const QString &dir)
{
    const QByteArray d = QFile::encodeName(dir);
    if (::mkdir(d.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st;
    return ::lstat(d.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()
        && (st.st_mode & 077) == 0;
}

} // namespace

QString hostChannelName(const QString &programDir)
{
    const QByteArray hash = QCryptographicHash::hash(canonicalFolder(programDir).toUtf8(),
                                                     QCryptographicHash::Sha1).toHex().left(16);
    return channelDir() + QStringLiteral("/host-") + QString::fromLatin1(hash) + QStringLiteral(".sock");
}

bool sendToHost(const QString &programDir, int code, const QString &text, int timeoutMs)
{
    const QString name = hostChannelName(programDir);
    if (!ensurePrivateDir(QFileInfo(name).absolutePath()) || !QFileInfo::exists(name))
        return false;
    const QByteArray payload = text.toUtf8();
    if (quint32(payload.size()) > kMaxFrameBytes)
        return false;

    QDeadlineTimer deadline(qMax(0, timeoutMs));
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(int(deadline.remainingTime())))
        return false;
    socket.write(frameOf(code, payload));
    while (socket.bytesToWrite() > 0) {
        if (deadline.hasExpired() || !socket.waitForBytesWritten(int(deadline.remainingTime())))
            return false;
    }
    // Only the acknowledgement tells that the host took the frame.
    while (socket.bytesAvailable() < 1) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(int(deadline.remainingTime())))
            return false;
    }
    char ack = 0;
    const bool ok = socket.read(&ack, 1) == 1 && ack == kAck;
    socket.disconnectFromServer();
    return ok;
}

HostChannelClient::HostChannelClient(const QString &programDir, QObject *parent)
    : QObject(parent), m_name(hostChannelName(programDir))
{
}

HostChannelClient::~HostChannelClient()
{
    if (m_socket) {
        // What is still buffered here goes to the kernel now; nothing waits for the host.
        m_socket->flush();
        m_socket->abort();
    }
}

bool HostChannelClient::connectNow()
{
    if (m_socket && m_socket->state() == QLocalSocket::ConnectedState)
        return true;
    m_socket.reset();
    if (!ensurePrivateDir(QFileInfo(m_name).absolutePath()) || !QFileInfo::exists(m_name))
        return false;
    auto socket = std::make_unique<QLocalSocket>();
    // A local connect is settled at once: taken, refused, or no such socket.
    socket->connectToServer(m_name);
    if (socket->state() != QLocalSocket::ConnectedState) {
        socket->abort();
        return false;
    }
    QLocalSocket *raw = socket.get();
    connect(raw, &QLocalSocket::readyRead, this, [raw] { raw->readAll(); });
    m_socket = std::move(socket);
    return true;
}

bool HostChannelClient::post(int code, const QString &text)
{
    const QByteArray payload = text.toUtf8();
    if (quint32(payload.size()) > kMaxFrameBytes || !connectNow())
        return false;
    if (m_socket->bytesToWrite() > kMaxBacklog)
        return false;
    const QByteArray frame = frameOf(code, payload);
    if (m_socket->write(frame) != frame.size()) {
        m_socket->abort();
        m_socket.reset();
        return false;
    }
    // To the kernel now, as far as it takes it; the event loop writes the rest.
    m_socket->flush();
    return true;
}

qint64 HostChannelClient::backlog() const
{
    return m_socket ? m_socket->bytesToWrite() : 0;
}

HostChannelServer::HostChannelServer(QObject *parent) : QObject(parent) {}

HostChannelServer::~HostChannelServer()
{
    close();
}

bool HostChannelServer::listen(const QString &programDir)
{
    close();
    const QString name = hostChannelName(programDir);
    if (!ensurePrivateDir(QFileInfo(name).absolutePath()))
        return false;
    // A host that answers owns the name; a socket file nobody answers on is left over from a
    // host that died and is replaced.
    if (QFileInfo::exists(name)) {
        QLocalSocket probe;
        probe.connectToServer(name);
        if (probe.waitForConnected(500)) {
            probe.abort();
            return false;
        }
        QLocalServer::removeServer(name);
    }
    auto server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(name))
        return false;
    connect(server.get(), &QLocalServer::newConnection, this, [this] {
        while (m_server && m_server->hasPendingConnections()) {
            QLocalSocket *sock = m_server->nextPendingConnection();
            connect(sock, &QLocalSocket::disconnected, sock, &QObject::deleteLater);
            connect(sock, &QLocalSocket::readyRead, this, [this, sock] {
                // The frame is what QDataStream writes for (qint32, QByteArray): code and
                // length big-endian, then the bytes. The header is checked before the body
                // is waited for, so an oversized length is refused at once.
                while (sock->bytesAvailable() >= 8) {
                    const QByteArray head = sock->peek(8);
                    const auto *h = reinterpret_cast<const uchar *>(head.constData());
                    const qint32 code = qFromBigEndian<qint32>(h);
                    quint32 len = qFromBigEndian<quint32>(h + 4);
                    if (len == 0xffffffffu) // a null QByteArray
                        len = 0;
                    if (len > kMaxFrameBytes) {
                        sock->abort();
                        return;
                    }
                    if (sock->bytesAvailable() < 8 + qint64(len))
                        return;
                    sock->skip(8);
                    const QByteArray payload = sock->read(len);
                    // Flushed now: the sender is waiting, and the receiver may not get back to
                    // its event loop soon.
                    sock->write(&kAck, 1);
                    sock->flush();
                    emit messageReceived(code, QString::fromUtf8(payload));
                }
            });
        }
    });
    m_server = std::move(server);
    return true;
}

void HostChannelServer::close()
{
    if (!m_server)
        return;
    m_server->close();
    m_server.reset();
}

QString HostChannelServer::serverName() const
{
    return m_server ? m_server->fullServerName() : QString();
}

} // namespace mt
