#pragma once
// POP3 client (RFC 1939, STLS of RFC 2595): blocking, cancellable from another thread.
// Server refusals raise MailError(Server) carrying the server's "-ERR ..." line.
#include "platform/mail/MailConnection.h"
#include "platform/mail/ServerSettings.h"

#include <QList>
#include <QPair>
#include <functional>
#include <memory>

class QIODevice;

namespace mt::mail {

class Pop3Client
{
public:
    Pop3Client();
    ~Pop3Client();

    void setSettings(const ServerSettings &s);
    const ServerSettings &settings() const { return m_settings; }
    void setTimeout(int ms);
    int timeout() const { return m_conn.timeout(); }
    // Log in with APOP when the greeting offers a time stamp (else USER/PASS).
    void setUseApop(bool on) { m_apop = on; }
    int tag() const { return m_tag.load(); }
    void setTag(int t) { m_tag.store(t); }
    std::atomic<int> &tagRef() { return m_tag; }

    // Connects (TLS as the settings say) and logs in.
    void open();
    // QUIT when connected (errors ignored), then drops the connection.
    void close();
    bool isConnected() const { return m_conn.isOpen() && m_loggedIn; }
    void cancel() { m_conn.cancel(); }
    // A thread of its own for the client's sessions (see MailConnection::setOwnThread);
    // every use but close() and cancel() then goes through inSession().
    void setOwnThread(bool on) { m_conn.setOwnThread(on); }
    template <class F> auto inSession(F &&fn) { return m_conn.inOwnThread(std::forward<F>(fn)); }

    // The last status line without its line break ("+OK ..." or "-ERR ...").
    QString lastReply() const { return m_lastReply; }

    void noop();
    // (count, total size)
    QPair<int, qint64> stat();
    // (message number, size) in the server's order.
    QList<QPair<int, qint64>> list();
    // (message number, unique id) in the server's order.
    QList<QPair<int, QString>> uidl();
    // The unique id of one message ("" never: a missing number raises).
    QString uidl(int number);
    // The size the server gives for one message.
    qint64 list(int number);
    // The exact message bytes (dot-unstuffed, CRLF as sent).
    QByteArray retr(int number);
    struct RetrStats
    {
        qint64 bytes = 0;  // written to the device
        qint64 lines = 0;
    };
    // Streams one message into out as it arrives: dot-unstuffed, every line ending in
    // CR LF (a bare LF becomes CR LF), held in memory one line part at a time. Past
    // maxBytes (the settings' cap when 0) the connection is dropped and MailError(TooLarge)
    // raised; a failed write raises a Network error.
    RetrStats retr(int number, QIODevice &out, qint64 maxBytes = 0);
    // A unique id as RFC 1939 allows it: one or more characters 0x21-0x7E.
    static bool isValidUid(const QString &uid);
    void dele(int number);
    void rset();
    void quit();

private:
    void login();
    void loginWith(TlsMode mode);
    // Whether the server takes STLS: Listed by CAPA, Unknown when it has no CAPA (asked then).
    enum class Stls { No, Listed, Unknown };
    Stls offersStls();
    QByteArray command(const QByteArray &line, bool secret = false);
    QByteArray readStatus();
    // Reads a multi-line answer to its end mark, handing each line (dot-unstuffed) to take,
    // which says how many bytes of memory it kept; past keptLimit, or past the message cap
    // on the wire, the connection is dropped (TooLarge).
    void readMultiline(const std::function<qint64(QByteArray &line)> &take, qint64 keptLimit);

    MailConnection m_conn;
    ServerSettings m_settings;
    QString m_lastReply;
    bool m_apop = false;
    bool m_loggedIn = false;
    std::atomic<int> m_tag{0};
    std::unique_ptr<char[]> m_retrIn;
    QByteArray m_retrOut;
};

} // namespace mt::mail
