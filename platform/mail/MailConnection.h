#pragma once
// A blocking line connection on QSslSocket for the mail-protocol clients. Every call
// runs on the calling thread (no event loop needed) and waits in short slices, so a
// cancel from another thread or an inactivity time-out ends it within ~100 ms. Between
// calls the socket belongs to no thread, so a client made in one thread may be used by
// a job in another (one thread at a time). A connection given a thread of its own
// (setOwnThread) instead keeps its socket in that thread for good, and its users run
// each use through inOwnThread().
#include "platform/mail/TlsPolicy.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <vector>

class QSslSocket;

namespace mt::mail {

enum class MailErrorKind {
    Network,    // cannot connect, connection lost
    Timeout,    // no activity within the time-out
    Cancelled,  // cancel() during the call
    Tls,        // handshake or certificate verification failed
    Server,     // the server refused (-ERR, NO/BAD, 4xx/5xx); message is its answer
    Protocol,   // an answer we cannot read
    TooLarge    // a message above the size cap (the connection was dropped)
};

// What exactly failed, where a user can act on it (the kind says how the call ended).
enum class MailCause {
    Unspecified,
    AnswerLost,    // a message's final "." went out and no answer came (any kind): the server may have it
    HostNotFound,  // the server's name does not resolve (Network)
    BadPort,       // a port outside 1-65535 (Network)
    NoTls,         // the server offers no TLS and the password may not go without (Protocol)
    Certificate,   // the server's certificate did not verify (Tls)
    TlsHandshake,  // TLS could not be negotiated (Tls); a plain-text server, say
    LoginRefused,  // the server refused the user name or password (Server)
    // The server cannot take the login just now (IMAP [UNAVAILABLE], POP3 [IN-USE] or
    // [SYS/TEMP], an SMTP 4xx answer): another try may pass (Server).
    LoginDeferred,
    // The user name or password holds what cannot go into the command (a line break, NUL,
    // or where one word is asked for a blank or control character); nothing was sent (Protocol).
    BadAccountValue
};

class ConnectionThread;

class MailError : public std::runtime_error
{
public:
    MailError(MailErrorKind kind, const QString &message, int code = 0, MailCause cause = MailCause::Unspecified)
        : std::runtime_error(message.toStdString()), m_kind(kind), m_code(code), m_cause(cause) {}
    MailError(const MailError &other, MailCause cause) : MailError(other) { m_cause = cause; }
    MailErrorKind kind() const { return m_kind; }
    // SMTP reply code for Server errors, else 0.
    int code() const { return m_code; }
    MailCause cause() const { return m_cause; }
    QString text() const { return QString::fromUtf8(what()); }

private:
    MailErrorKind m_kind;
    int m_code;
    MailCause m_cause;
};

// A refusal no other try changes within a run (no TLS where it is required, TLS refused
// after it was offered, a certificate that did not verify, a refused login, an account value
// that cannot be sent): callers try once and report it. A refused login tried again only
// counts towards the lock many servers put on an account after a few failed logins.
inline bool isPermanentRefusal(const MailError &e)
{
    return e.cause() == MailCause::NoTls || e.cause() == MailCause::Certificate || e.cause() == MailCause::LoginRefused
        || e.cause() == MailCause::BadAccountValue;
}

// The one rule of every client for the password: it goes inside TLS only, unless the
// account allows it in plain text. Throws MailError(Protocol, NoTls) otherwise; the caller
// drops the connection.
void requireSecureLogin(bool encrypted, bool allowPlain, const QString &server);

// Logs in by the account's TLS mode: Automatic tries TLS at once, and when the server turns
// out to speak plain text first (the handshake fails, no certificate was judged) connects
// again and logs in with STARTTLS required; every other mode is tried as it is.
// loginWith(mode) connects and logs in with Implicit, StartTls, WhenOffered or None.
template <class F> void loginByPolicy(TlsMode mode, F &&loginWith)
{
    if (mode != TlsMode::Automatic) {
        loginWith(mode);
        return;
    }
    try {
        loginWith(TlsMode::Implicit);
        return;
    } catch (const MailError &first) {
        if (first.cause() != MailCause::TlsHandshake)
            throw;
        try {
            loginWith(TlsMode::StartTls);
        } catch (const MailError &second) {
            // A server of implicit TLS whose handshake failed never greets in plain text:
            // its own failure is the one to report.
            if (second.kind() == MailErrorKind::Timeout
                || (second.kind() == MailErrorKind::Protocol && second.cause() == MailCause::Unspecified))
                throw first;
            throw;
        }
    }
}

class MailConnection
{
public:
    MailConnection();
    ~MailConnection();
    MailConnection(const MailConnection &) = delete;
    MailConnection &operator=(const MailConnection &) = delete;

    // Inactivity time-out of every wait, in ms.
    void setTimeout(int ms) { m_timeoutMs.store(ms); }
    int timeout() const { return m_timeoutMs.load(); }
    // Overall limit of one command (its write up to the last byte of its answer), in ms;
    // 0 for none. Every byte moved lengthens it at kMinRate, so a big message on a slow
    // link still arrives while a server that trickles bytes cannot hold the call; bytes
    // past the growth limit lengthen it no more, so no command outlives
    // deadline + growth limit / kMinRate however its bytes come.
    void setCommandDeadline(int ms) { m_deadlineMs.store(ms); }
    int commandDeadline() const { return m_deadlineMs.load(); }
    void setGrowthLimit(qint64 bytes) { m_growthLimit = bytes; }
    qint64 growthLimit() const { return m_growthLimit; }
    static constexpr qint64 kMinRate = 32 * 1024; // bytes per second
    // Starts the deadline of a command; write() does so for every command it sends.
    void beginCommand();

    // Longest line readLine() accepts; mail protocols allow far less.
    static constexpr qint64 kMaxLineBytes = 64 * 1024;
    // What one command may keep of its answer in memory (listings, search results),
    // counted as the memory the parsed entries take, not as bytes on the wire.
    static constexpr qint64 kMaxKeptBytes = 32 * 1024 * 1024;

    // Refuses (Protocol error, nothing sent) a command argument holding CR, LF or NUL:
    // on the wire it would end the command and start another.
    static void checkArgument(const QByteArray &value, const char *what);
    // The same for an argument a protocol takes as one word (POP3 USER): a blank or any
    // control character would make the server read more arguments than one.
    static void checkWord(const QByteArray &value, const char *what);

    // Connects to host:port. Implicit: TLS handshake at once; StartTls/None: plain (the
    // caller upgrades with startTls() after the protocol's command). peerName is the name
    // the certificate must carry (empty: host), for a host replaced by its address.
    // A port outside 1-65535 is refused before any connection. Clears an earlier cancel.
    void open(const QString &host, int port, TlsMode mode, const QString &peerName = {});
    void startTls();
    void close();

    bool isOpen() const;
    bool isEncrypted() const;

    // One line with its line break ("\r\n" or "\n"); throws when the peer closes first,
    // and a Protocol error (connection dropped) for a line above kMaxLineBytes.
    QByteArray readLine();
    // The current line up to max bytes: ends after its line break, or holds max bytes of
    // a longer line (the rest follows on the next call).
    QByteArray readLinePart(qint64 max);
    QByteArray readExact(qint64 n);
    // The same appended to out (no copy of the data through a buffer of its own).
    void appendExact(QByteArray &out, qint64 n);
    // Waits until at least min answer bytes are buffered, then copies up to max of them into
    // buf without taking them (consume() takes them): a reader that scans whole blocks never
    // reads past the end of its answer.
    qint64 peekBuffered(char *buf, qint64 min, qint64 max);
    void consume(qint64 n);
    void write(const QByteArray &data);
    // True when answer bytes arrived that no read has taken yet (looks at the socket
    // without waiting).
    bool hasUnreadData();

    // Runs one client operation: anything thrown but a MailError (a failed allocation
    // above all) becomes a Protocol error. Every failure but a server's refusal (Server:
    // its answer was read whole) drops the connection: after a time-out, a cancel or an
    // answer that could not be read, client and server no longer agree on what was said,
    // so nothing may be sent on it again.
    template <class F> decltype(auto) guard(F &&fn);

    // Ends the current call (and every later one until the next open()).
    void cancel() { m_cancel.store(true); }
    bool isCancelled() const { return m_cancel.load(); }

    // "host:port" for error texts.
    QString serverLabel() const;

    // The account (its login) whose accepted certificates this connection may take when
    // a server's certificate does not verify (TlsPolicy: acceptUnverified).
    void setTrustAccount(const QString &account) { m_trustAccount = account; }

    // Called around each client operation: pull the socket to this thread, and let it go.
    // Neither moves anything while the socket already is in this thread and the connection
    // has a thread of its own.
    void adopt();
    void park();

    // Gives the connection a thread of its own, started at its first use and ended with the
    // connection: the socket is made, used and dropped there and never changes threads
    // (moving a socket costs far more than a short command, and a socket parked in a
    // thread that runs no event loop leaves its posted events behind). Set while closed.
    void setOwnThread(bool on);
    bool hasOwnThread() const { return m_ownThread; }
    // Runs fn in the connection's own thread and waits for it, passing on its result or
    // exception; directly when already there or when the connection has no thread of its own.
    template <class F> auto inOwnThread(F &&fn) -> std::invoke_result_t<F &>;

private:
    void runInOwnThread(const std::function<void()> &fn);
    bool inForeignThread() const;

    // The next wait's length, after the cancel, the inactivity time-out (idle) and the
    // command's deadline were checked (each ends the call).
    qint64 nextSlice(const QElapsedTimer &idle, const char *what);
    template <class Pred, class Wait> void waitUntil(Pred done, Wait step, const char *what);
    // A descriptor connected to one of host's addresses, waited for in slices.
    int connectDescriptor(const QString &host, quint16 port);
    [[noreturn]] void fail(MailErrorKind kind, const QString &message, MailCause cause = MailCause::Unspecified);
    void waitEncrypted();
    QString tlsErrorText() const;

    std::unique_ptr<QSslSocket> m_sock;
    bool m_ownThread = false;
    std::unique_ptr<ConnectionThread> m_thread;
    std::atomic<bool> m_cancel{false};
    std::atomic<int> m_timeoutMs{60000};
    std::atomic<int> m_deadlineMs{60000};
    QElapsedTimer m_command;     // since the current command began
    qint64 m_commandBytes = 0;   // bytes moved since then
    qint64 m_growthLimit = 128LL * 1024 * 1024;
    std::vector<char> m_lineBuf;
    QString m_host;
    QString m_peerName;
    QString m_trustAccount;
    int m_port = 0;
};

template <class F> decltype(auto) MailConnection::guard(F &&fn)
{
    try {
        return fn();
    } catch (const MailError &e) {
        if (e.kind() != MailErrorKind::Server)
            close();
        throw;
    } catch (const std::bad_alloc &) {
        close();
        throw MailError(MailErrorKind::Protocol, serverLabel() + QStringLiteral(": answer too large for memory"));
    } catch (const std::exception &e) {
        close();
        throw MailError(MailErrorKind::Protocol, serverLabel() + QStringLiteral(": ") + QString::fromUtf8(e.what()));
    }
}

template <class F>
auto MailConnection::inOwnThread(F &&fn) -> std::invoke_result_t<F &>
{
    using R = std::invoke_result_t<F &>;
    if (!inForeignThread())
        return fn();
    if constexpr (std::is_void_v<R>) {
        runInOwnThread([&] { fn(); });
    } else {
        std::optional<R> result;
        runInOwnThread([&] { result.emplace(fn()); });
        return std::move(*result);
    }
}

// Pulls the connection's socket to the current thread for one operation.
class ConnectionUse
{
public:
    explicit ConnectionUse(MailConnection &c) : m_c(c) { m_c.adopt(); }
    ~ConnectionUse() { m_c.park(); }

private:
    MailConnection &m_c;
};

// checkArgument (checkWord when oneWord) for the user name or password: its refusal names
// the account's value as the cause, which the user can mend and no other try changes.
inline void checkAccountValue(const QByteArray &value, const char *what, bool oneWord = false)
{
    try {
        if (oneWord)
            MailConnection::checkWord(value, what);
        else
            MailConnection::checkArgument(value, what);
    } catch (const MailError &e) {
        throw MailError(e, MailCause::BadAccountValue);
    }
}

} // namespace mt::mail
