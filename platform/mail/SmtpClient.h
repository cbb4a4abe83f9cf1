#pragma once
// SMTP client (RFC 5321, STARTTLS of RFC 3207, AUTH PLAIN/LOGIN of RFC 4954):
// blocking, cancellable from another thread. A refusal raises MailError(Server) with the
// server's reply code and text.
#include "platform/mail/MailConnection.h"
#include "platform/mail/ServerSettings.h"

#include <QStringList>
#include <functional>

namespace mt::mail {

class SmtpClient
{
public:
    SmtpClient();
    ~SmtpClient();

    void setSettings(const ServerSettings &s);
    const ServerSettings &settings() const { return m_settings; }
    void setTimeout(int ms);
    // Name announced in EHLO (a host name; "localhost" when empty).
    void setHeloName(const QString &name) { m_heloName = name; }

    // Connects, EHLO, STARTTLS as the settings say (WhenOffered: whenever EHLO lists it), and
    // AUTH when a user is set: only with a mechanism the server offers (PLAIN, LOGIN) and,
    // unless the settings allow plain text, only over TLS; otherwise a Protocol error
    // (MailCause::NoTls) before any credential goes out.
    void open();
    // QUIT when connected (errors ignored), then drops the connection.
    void close();
    bool isConnected() const { return m_conn.isOpen() && m_ready; }
    void cancel() { m_conn.cancel(); }

    int lastCode() const { return m_lastCode; }
    QString lastReply() const { return m_lastReply; }
    QStringList extensions() const { return m_ext; }

    void noop();
    void rset();
    void quit();

    // One transaction: MAIL FROM, RCPT TO for each recipient, DATA with the message
    // (line breaks sent as CRLF, lines starting with "." doubled). progress gets
    // (bytes sent, total) while the data goes out. Returns once the server answered the
    // final "." with 2xx: the mail is accepted then, even when the server at once says
    // more (the session is dropped then: isConnected() turns false). When the final "." went
    // out but no reply came, the error carries MailCause::AnswerLost (its kind says how it
    // ended) and the connection is closed: the server may have the mail.
    void sendMail(const QString &from, const QStringList &recipients, const QByteArray &message,
                  const std::function<void(qint64, qint64)> &progress = {});

    // The message as it goes over the wire between DATA and the final ".".
    static QByteArray dotStuff(const QByteArray &message);

private:
    int command(const QByteArray &line, int expectClass, bool secret = false);
    // firstLineDecides: a 2xx first line is the answer, even when later lines break off.
    int readReply(bool firstLineDecides = false);
    void expectNoUnreadData(const char *before);
    QStringList authMechanisms() const;
    void ehlo();
    void login();
    void loginWith(TlsMode mode);
    void authenticate();

    MailConnection m_conn;
    ServerSettings m_settings;
    QString m_heloName;
    QStringList m_ext;
    QString m_lastReply;
    int m_lastCode = 0;
    bool m_ready = false;
};

} // namespace mt::mail
