#include "platform/mail/MailConnection.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QHostAddress>
#include <QHostInfo>
#include <QSocketNotifier>
#include <QSslSocket>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <net/if.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace mt::mail {

namespace {
constexpr int kSliceMs = 100;
// How long one of several addresses of a server may take to connect before the next is
// tried (an address family the network does not route may swallow the handshake).
constexpr int kAddressMs = 30000;

// A descriptor closed on leaving unless released.
struct Descriptor
{
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

// Readies a socket to leave the current thread without leaving anything behind. A move
// takes along whatever was posted to the socket and its parts (a notifier's request to
// enable itself again in the new thread, a deferred flush of TLS data), and each event
// taken leaves an empty entry in this thread's posted-event list that only an event loop
// clears; every later move scans those entries, so a worker thread running commands
// without a loop grew slower with each one. The connection only waits in blocking calls,
// which poll the socket themselves and flush what they write, so none of this is needed:
// notifiers are turned off (the move would turn them off anyway, but ask for them back)
// and the pending events dropped while they are still in this thread's list, where
// removing them leaves no entry (outside event delivery, whose end clears the list).
void quietenForMove(QObject *sock)
{
    const QList<QObject *> parts = sock->findChildren<QObject *>();
    for (QObject *part : parts)
        if (auto *notifier = qobject_cast<QSocketNotifier *>(part))
            notifier->setEnabled(false);
    QCoreApplication::removePostedEvents(sock);
    for (QObject *part : parts)
        QCoreApplication::removePostedEvents(part);
}
} // namespace

// The thread of one connection: an event loop that runs the connection's uses one at a
// time and, between them, serves whatever the socket posts to itself.
// A use is handed over and waited for under a lock of ours: Qt's own hand-over (a blocking
// queued call) goes through locks in Qt that ThreadSanitizer cannot see, so it would take
// every use's reads of its caller's data, and the caller's reads of the result, for races.
class ConnectionThread : public QThread
{
public:
    ConnectionThread() : m_context(this)
    {
        setObjectName(QStringLiteral("mail connection"));
        m_context.moveToThread(this);
        start();
    }
    void run() override
    {
        exec();
        // The socket's TLS left state of this thread in OpenSSL (error queue, random
        // generator), which it frees by itself only when the thread has ended: after wait()
        // has returned, as Qt's threads end detached. A process exiting meanwhile has by then
        // shut OpenSSL down and that state is lost, so it is freed here, inside the wait.
        OPENSSL_thread_stop();
    }
    ~ConnectionThread() override
    {
        quit();
        wait();
    }

    void call(const std::function<void()> &fn)
    {
        // One use at a time, as the thread's event queue ran them.
        std::lock_guard serial(m_callLock);
        {
            std::lock_guard lock(m_lock);
            m_job = &fn;
            m_done = false;
            m_error = nullptr;
        }
        // The event carries nothing: the thread takes the use from m_job under the lock.
        QCoreApplication::postEvent(&m_context, new QEvent(QEvent::User));
        std::unique_lock lock(m_lock);
        m_doneCv.wait(lock, [this] { return m_done; });
        m_job = nullptr;
        if (std::exception_ptr error = std::exchange(m_error, nullptr))
            std::rethrow_exception(error);
    }

private:
    struct Context : QObject
    {
        explicit Context(ConnectionThread *t) : owner(t) {}
        bool event(QEvent *e) override
        {
            if (e->type() != QEvent::User)
                return QObject::event(e);
            owner->serve();
            return true;
        }
        ConnectionThread *const owner;
    };

    void serve()
    {
        const std::function<void()> *job;
        {
            std::lock_guard lock(m_lock);
            job = m_job;
        }
        if (!job)
            return;
        std::exception_ptr error;
        try {
            (*job)();
        } catch (...) {
            error = std::current_exception();
        }
        {
            std::lock_guard lock(m_lock);
            m_error = error;
            m_done = true;
            m_job = nullptr;
        }
        m_doneCv.notify_all();
    }

    std::mutex m_callLock;
    std::mutex m_lock;
    std::condition_variable m_doneCv;
    const std::function<void()> *m_job = nullptr;
    std::exception_ptr m_error;
    bool m_done = false;
    Context m_context;
};

MailConnection::MailConnection() = default;

MailConnection::~MailConnection()
{
    try {
        close();
    } catch (...) {
    }
    if (m_thread && QThread::currentThread() == m_thread.get()) {
        // Dropped by its own thread: that thread cannot wait for itself, so it just ends.
        m_thread->quit();
        (void)m_thread.release();
    }
}

bool MailConnection::inForeignThread() const
{
    return m_ownThread && QThread::currentThread() != m_thread.get();
}

void MailConnection::setOwnThread(bool on)
{
    close();
    m_ownThread = on;
    if (!on)
        m_thread.reset();
}

void MailConnection::runInOwnThread(const std::function<void()> &fn)
{
    if (!m_thread)
        m_thread = std::make_unique<ConnectionThread>();
    m_thread->call(fn);
}

void MailConnection::adopt()
{
    if (inForeignThread())
        throw MailError(MailErrorKind::Protocol, QStringLiteral("%1: used outside its own thread").arg(serverLabel()));
    if (m_sock && m_sock->thread() != QThread::currentThread())
        m_sock->moveToThread(QThread::currentThread());
}

void MailConnection::park()
{
    if (m_ownThread)
        return;
    if (m_sock && m_sock->thread() == QThread::currentThread()) {
        quietenForMove(m_sock.get());
        m_sock->moveToThread(nullptr);
    }
}

QString MailConnection::serverLabel() const
{
    return QStringLiteral("%1:%2").arg(m_host).arg(m_port);
}

void MailConnection::fail(MailErrorKind kind, const QString &message, MailCause cause)
{
    if (m_sock)
        m_sock->abort();
    throw MailError(kind, message, 0, cause);
}

void requireSecureLogin(bool encrypted, bool allowPlain, const QString &server)
{
    if (encrypted || allowPlain)
        return;
    throw MailError(MailErrorKind::Protocol,
                    QStringLiteral("%1: the connection is not encrypted (the server offers no TLS) and the account does not "
                                   "allow sending the password in plain text; the password was not sent").arg(server),
                    0, MailCause::NoTls);
}

void MailConnection::beginCommand()
{
    m_command.start();
    m_commandBytes = 0;
}

qint64 MailConnection::nextSlice(const QElapsedTimer &idle, const char *what)
{
    if (m_cancel.load())
        fail(MailErrorKind::Cancelled, QStringLiteral("%1: cancelled").arg(serverLabel()));
    const int limit = m_timeoutMs.load();
    if (idle.elapsed() >= limit)
        fail(MailErrorKind::Timeout,
             QStringLiteral("%1: no answer within %2 ms while %3").arg(serverLabel()).arg(limit).arg(QLatin1String(what)));
    qint64 slice = std::min<qint64>(kSliceMs, std::max<qint64>(1, limit - idle.elapsed()));
    if (const int deadline = m_deadlineMs.load(); deadline > 0) {
        const qint64 allowed = deadline + std::min(m_commandBytes, m_growthLimit) * 1000 / kMinRate;
        const qint64 left = allowed - m_command.elapsed();
        if (left <= 0)
            fail(MailErrorKind::Timeout, QStringLiteral("%1: no complete answer within %2 ms while %3")
                                             .arg(serverLabel()).arg(allowed).arg(QLatin1String(what)));
        slice = std::min(slice, left);
    }
    return slice;
}

template <class Pred, class Wait>
void MailConnection::waitUntil(Pred done, Wait step, const char *what)
{
    QElapsedTimer idle;
    idle.start();
    if (!m_command.isValid())
        beginCommand();
    while (!done()) {
        const qint64 slice = nextSlice(idle, what);
        if (step(int(slice)))
            idle.restart();
        else if (!done() && m_sock->state() == QAbstractSocket::UnconnectedState) {
            if (!m_sock->sslHandshakeErrors().isEmpty())
                fail(MailErrorKind::Tls, tlsErrorText(), MailCause::Certificate);
            fail(MailErrorKind::Network, QStringLiteral("%1: connection closed while %2 (%3)")
                                            .arg(serverLabel(), QLatin1String(what), m_sock->errorString()),
                 m_sock->error() == QAbstractSocket::HostNotFoundError ? MailCause::HostNotFound : MailCause::Unspecified);
        }
    }
}

int MailConnection::connectDescriptor(const QString &host, quint16 port)
{
    // Qt's own connect is no use here: without an event loop it only moves on inside
    // waitForConnected, which drops the socket whenever its wait runs out, so a handshake
    // longer than one slice (a distant server, a lost SYN sent again after a second) would
    // fail every try. The descriptor is connected here and handed to the socket.
    const auto failConnect = [&](const QString &why, MailCause cause = MailCause::Unspecified) {
        fail(MailErrorKind::Network, QStringLiteral("%1: connection closed while connecting (%2)").arg(serverLabel(), why), cause);
    };
    QList<QHostAddress> addresses;
    if (QHostAddress literal; literal.setAddress(host)) {
        addresses << literal;
    } else {
        const QHostInfo info = QHostInfo::fromName(host);
        for (const QHostAddress &a : info.addresses())
            if (a.protocol() == QAbstractSocket::IPv4Protocol || a.protocol() == QAbstractSocket::IPv6Protocol)
                addresses << a;
        if (addresses.isEmpty())
            failConnect(QStringLiteral("Host not found"), MailCause::HostNotFound);
    }
    QElapsedTimer idle;
    idle.start();
    QString lastError;
    for (qsizetype i = 0; i < addresses.size(); ++i) {
        const QHostAddress &address = addresses.at(i);
        sockaddr_storage sa{};
        socklen_t len = 0;
        if (address.protocol() == QAbstractSocket::IPv4Protocol) {
            auto *in = reinterpret_cast<sockaddr_in *>(&sa);
            in->sin_family = AF_INET;
            in->sin_port = htons(port);
            in->sin_addr.s_addr = htonl(address.toIPv4Address());
            len = sizeof(sockaddr_in);
        } else {
            auto *in6 = reinterpret_cast<sockaddr_in6 *>(&sa);
            in6->sin6_family = AF_INET6;
            in6->sin6_port = htons(port);
            const Q_IPV6ADDR a6 = address.toIPv6Address();
            std::memcpy(&in6->sin6_addr, &a6, sizeof a6);
            // A link-local address names its interface ("fe80::1%eth0") or gives its index.
            const QByteArray scope = address.scopeId().toLocal8Bit();
            bool numeric = false;
            in6->sin6_scope_id = scope.toUInt(&numeric);
            if (!numeric && !scope.isEmpty())
                in6->sin6_scope_id = ::if_nametoindex(scope.constData());
            len = sizeof(sockaddr_in6);
        }
        Descriptor d{::socket(sa.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
        if (d.fd < 0) {
            lastError = QString::fromLocal8Bit(std::strerror(errno));
            continue;
        }
        int error = ::connect(d.fd, reinterpret_cast<sockaddr *>(&sa), len) == 0 ? 0 : errno;
        if (error == EINPROGRESS) {
            QElapsedTimer thisAddress;
            thisAddress.start();
            const bool last = i + 1 == addresses.size();
            for (;;) {
                const qint64 slice = nextSlice(idle, "connecting");
                if (!last && thisAddress.elapsed() >= kAddressMs) {
                    error = ETIMEDOUT;
                    break;
                }
                pollfd p{d.fd, POLLOUT, 0};
                const int ready = ::poll(&p, 1, int(slice));
                if (ready < 0 && errno != EINTR) {
                    error = errno;
                    break;
                }
                if (ready > 0) {
                    socklen_t size = sizeof error;
                    if (::getsockopt(d.fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
                        error = errno;
                    break;
                }
            }
        }
        if (error == 0)
            return d.release();
        lastError = QString::fromLocal8Bit(std::strerror(error));
    }
    failConnect(lastError);
    return -1;
}

QString MailConnection::tlsErrorText() const
{
    // The alert and the month's log show this text: in the user's words, as every other failure.
    QStringList parts;
    for (const QSslError &e : m_sock->sslHandshakeErrors()) {
        QString why;
        switch (e.error()) {
        case QSslError::UnableToGetLocalIssuerCertificate:
        case QSslError::UnableToGetIssuerCertificate:
        case QSslError::UnableToVerifyFirstCertificate:
        case QSslError::CertificateUntrusted:
            why = QStringLiteral("签发证书的机构不受信任");
            break;
        case QSslError::SelfSignedCertificate:
        case QSslError::SelfSignedCertificateInChain:
            why = QStringLiteral("证书是自签名的");
            break;
        case QSslError::CertificateExpired:
            why = QStringLiteral("证书已过期");
            break;
        case QSslError::CertificateNotYetValid:
            why = QStringLiteral("证书尚未生效");
            break;
        case QSslError::HostNameMismatch:
            why = QStringLiteral("证书不属于这个服务器名");
            break;
        case QSslError::CertificateRevoked:
            why = QStringLiteral("证书已被吊销");
            break;
        default:
            why = e.errorString();
            break;
        }
        if (!parts.contains(why))
            parts << why;
    }
    if (parts.isEmpty())
        parts << m_sock->errorString();
    const QString name = m_peerName.isEmpty() ? m_host : m_peerName;
    QString text = QStringLiteral("服务器 %1（%2）的证书无法验证：%3").arg(name, serverLabel(), parts.join(QStringLiteral("；")));
    const QString fp = refusedFingerprint(m_trustAccount, name, m_port);
    if (!fp.isEmpty())
        text += QStringLiteral("（SHA-256指纹 %1）").arg(fp);
    return text;
}

void MailConnection::checkArgument(const QByteArray &value, const char *what)
{
    if (value.contains('\r') || value.contains('\n') || value.contains('\0'))
        throw MailError(MailErrorKind::Protocol,
                        QStringLiteral("%1 holds a line break or NUL character; nothing was sent").arg(QLatin1String(what)));
}

void MailConnection::checkWord(const QByteArray &value, const char *what)
{
    checkArgument(value, what);
    for (const char c : value)
        if (c == ' ' || (static_cast<unsigned char>(c) < 0x20) || c == 0x7f)
            throw MailError(MailErrorKind::Protocol,
                            QStringLiteral("%1 holds a blank or control character; nothing was sent").arg(QLatin1String(what)));
}

void MailConnection::open(const QString &host, int port, TlsMode mode, const QString &peerName)
{
    close();
    m_cancel.store(false);
    m_host = host;
    m_port = port;
    m_peerName = peerName;
    if (host.isEmpty() || port == 0)
        throw MailError(MailErrorKind::Network, QStringLiteral("%1: no server or port").arg(serverLabel()), 0,
                        host.isEmpty() ? MailCause::HostNotFound : MailCause::BadPort);
    // A quint16 would wrap 65536 + P round to P: another server would get the login.
    if (port < 1 || port > 65535)
        throw MailError(MailErrorKind::Network,
                        QStringLiteral("%1: port %2 is outside 1-65535; not connected").arg(host).arg(port), 0,
                        MailCause::BadPort);
    m_sock = std::make_unique<QSslSocket>();
    // Unbounded, every wait takes all the kernel has queued for the socket into one block
    // (over TLS, decrypted): a reader that fell behind a fast server finds tens of MB there,
    // as the kernel widens the receive window for a reader taking whole queues, and the next
    // block comes while the end of the last is still unread.
    m_sock->setReadBufferSize(4 * 1024 * 1024);
    m_sock->setSslConfiguration(sslConfiguration());
    // A certificate that does not verify passes only when the user accepted that very one
    // for this account and server. The signal comes inside the blocking wait, in this thread.
    {
        QSslSocket *sock = m_sock.get();
        const QString account = m_trustAccount;
        const QString server = peerName.isEmpty() ? host : peerName;
        QObject::connect(sock, &QSslSocket::sslErrors, sock, [sock, account, server, port](const QList<QSslError> &errors) {
            if (acceptUnverified(account, server, port, sock->peerCertificate(), errors))
                sock->ignoreSslErrors(errors);
        }, Qt::DirectConnection);
    }

    const TlsMode eff = effectiveTlsMode(mode, quint16(port));
    // The connect is a command of its own: its time-out counts from here.
    beginCommand();
    const int fd = connectDescriptor(host, quint16(port));
    // The name the certificate must carry: the socket itself only knows the address.
    m_sock->setPeerVerifyName(peerName.isEmpty() ? host : peerName);
    if (!m_sock->setSocketDescriptor(fd, QAbstractSocket::ConnectedState, QIODevice::ReadWrite)) {
        ::close(fd);
        fail(MailErrorKind::Network, QStringLiteral("%1: connection closed while connecting (%2)").arg(serverLabel(), m_sock->errorString()));
    }
    // Every command waits for its answer: a short write held back until the last one is
    // acknowledged (Nagle) meets the server's delayed acknowledgement, a stall of tens of
    // milliseconds per command and per message's final dot.
    m_sock->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    if (eff == TlsMode::Implicit) {
        m_sock->startClientEncryption();
        waitEncrypted();
    }
}

void MailConnection::waitEncrypted()
{
    // A failed handshake may leave the socket connected: it ends the wait as well.
    auto failed = [&] {
        return m_sock->state() != QAbstractSocket::ConnectedState || m_sock->error() == QAbstractSocket::SslHandshakeFailedError
               || m_sock->error() == QAbstractSocket::SslInternalError || m_sock->error() == QAbstractSocket::SslInvalidUserDataError;
    };
    waitUntil([&] { return m_sock->isEncrypted() || failed(); },
              [&](int ms) { return m_sock->waitForEncrypted(ms); }, "negotiating TLS");
    if (m_sock->isEncrypted())
        return;
    if (!m_sock->sslHandshakeErrors().isEmpty())
        fail(MailErrorKind::Tls, tlsErrorText(), MailCause::Certificate);
    // No certificate was judged: the peer does not speak TLS here (a plain-text server
    // answers the hello with its greeting) or no common protocol was found.
    fail(MailErrorKind::Tls, QStringLiteral("%1: TLS could not be negotiated (%2)").arg(serverLabel(), m_sock->errorString()),
         MailCause::TlsHandshake);
}

void MailConnection::startTls()
{
    if (!m_sock || m_sock->state() != QAbstractSocket::ConnectedState)
        throw MailError(MailErrorKind::Network, QStringLiteral("%1: not connected").arg(serverLabel()));
    // Whatever came after the go-ahead was sent in plain text by someone: read inside
    // TLS it would pass for the server's answers.
    if (hasUnreadData())
        fail(MailErrorKind::Protocol, QStringLiteral("%1: data after the answer to STARTTLS; connection dropped").arg(serverLabel()));
    m_sock->startClientEncryption();
    waitEncrypted();
}

void MailConnection::close()
{
    if (!m_sock)
        return;
    if (inForeignThread()) {
        runInOwnThread([this] { close(); });
        return;
    }
    adopt();
    m_sock->abort();
    m_sock.reset();
}

bool MailConnection::isOpen() const
{
    return m_sock && m_sock->state() == QAbstractSocket::ConnectedState;
}

bool MailConnection::isEncrypted() const
{
    return m_sock && m_sock->isEncrypted();
}

QByteArray MailConnection::readLine()
{
    QByteArray line = readLinePart(kMaxLineBytes);
    if (!line.endsWith('\n'))
        fail(MailErrorKind::Protocol, QStringLiteral("%1: answer line longer than %2 bytes").arg(serverLabel()).arg(kMaxLineBytes));
    return line;
}

QByteArray MailConnection::readLinePart(qint64 max)
{
    if (!m_sock)
        throw MailError(MailErrorKind::Network, QStringLiteral("%1: not connected").arg(serverLabel()));
    max = std::max<qint64>(max, 2);
    waitUntil([&] { return m_sock->canReadLine() || m_sock->bytesAvailable() >= max; },
              [&](int ms) { return m_sock->waitForReadyRead(ms); }, "waiting for an answer");
    // Read into a buffer kept for the connection: QIODevice::readLine(n) would allocate n
    // bytes for every line, and a freed block that large costs a TLB flush on every core.
    // readLine(buf, n) keeps one byte of n for its terminator.
    if (qsizetype(m_lineBuf.size()) < max + 1)
        m_lineBuf.resize(size_t(max + 1));
    const qint64 got = m_sock->readLine(m_lineBuf.data(), max + 1);
    if (got < 0)
        fail(MailErrorKind::Network, QStringLiteral("%1: connection lost while reading").arg(serverLabel()));
    m_commandBytes += got;
    return QByteArray(m_lineBuf.data(), qsizetype(got));
}

QByteArray MailConnection::readExact(qint64 n)
{
    QByteArray out;
    appendExact(out, n);
    return out;
}

void MailConnection::appendExact(QByteArray &out, qint64 n)
{
    if (!m_sock)
        throw MailError(MailErrorKind::Network, QStringLiteral("%1: not connected").arg(serverLabel()));
    if (n < 0)
        fail(MailErrorKind::Protocol, QStringLiteral("%1: negative data size").arg(serverLabel()));
    const qsizetype end = out.size() + n;
    // The size is the peer's word: the memory follows the bytes that really come.
    out.reserve(out.size() + std::min<qint64>(n, 1 << 20));
    while (out.size() < end) {
        waitUntil([&] { return m_sock->bytesAvailable() > 0; },
                  [&](int ms) { return m_sock->waitForReadyRead(ms); }, "reading data");
        const qsizetype at = out.size();
        const qint64 want = std::min<qint64>(end - at, std::max<qint64>(m_sock->bytesAvailable(), 1));
        out.resize(at + want);
        const qint64 got = m_sock->read(out.data() + at, want);
        out.resize(at + std::max<qint64>(got, 0));
        if (got < 0)
            fail(MailErrorKind::Network, QStringLiteral("%1: connection lost while reading").arg(serverLabel()));
        m_commandBytes += got;
    }
}

qint64 MailConnection::peekBuffered(char *buf, qint64 min, qint64 max)
{
    if (!m_sock)
        throw MailError(MailErrorKind::Network, QStringLiteral("%1: not connected").arg(serverLabel()));
    min = std::max<qint64>(min, 1);
    waitUntil([&] { return m_sock->bytesAvailable() >= min; },
              [&](int ms) { return m_sock->waitForReadyRead(ms); }, "reading data");
    return m_sock->peek(buf, max);
}

void MailConnection::consume(qint64 n)
{
    if (n <= 0)
        return;
    if (!m_sock || m_sock->skip(n) != n)
        fail(MailErrorKind::Network, QStringLiteral("%1: connection lost while reading data").arg(serverLabel()));
    m_commandBytes += n;
}

bool MailConnection::hasUnreadData()
{
    if (!m_sock)
        return false;
    if (m_sock->bytesAvailable() > 0)
        return true;
    if (m_sock->state() == QAbstractSocket::ConnectedState)
        m_sock->waitForReadyRead(0);
    return m_sock->bytesAvailable() > 0;
}

void MailConnection::write(const QByteArray &data)
{
    if (!isOpen())
        throw MailError(MailErrorKind::Network, QStringLiteral("%1: not connected").arg(serverLabel()));
    beginCommand();
    m_commandBytes = data.size();
    if (m_sock->write(data) != data.size())
        fail(MailErrorKind::Network, QStringLiteral("%1: write failed (%2)").arg(serverLabel(), m_sock->errorString()));
    waitUntil([&] { return m_sock->bytesToWrite() == 0 && m_sock->encryptedBytesToWrite() == 0; },
              [&](int ms) { return m_sock->waitForBytesWritten(ms); }, "sending");
}

} // namespace mt::mail
