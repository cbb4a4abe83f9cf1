/*
 * Runs one SMTP session over a MailConnection, keeping in m_ready whether the session is usable.
 * open() reaches loginWith through loginByPolicy: greeting, EHLO, STARTTLS and a second EHLO when
 * the mode calls for it, then AUTH. Each command goes through command(), which refuses unasked
 * bytes, writes the line and reads the reply with readReply. readReply joins a multi-line reply
 * into m_lastReply with " / ", which ehlo splits again to fill m_ext, the list authMechanisms and
 * sendMail consult. sendMail sends MAIL/RCPT/DATA, streams the dot-stuffed message in chunks and
 * then reads the answer to the final dot with firstLineDecides set.
 */
#include "platform/mail/SmtpClient.h"

#include <QRegularExpression>
#include <algorithm>
#include <cctype>

namespace mt::mail {

SmtpClient::SmtpClient() = default;
SmtpClient::~SmtpClient() = default;

void SmtpClient::setSettings(const ServerSettings &s)
{
    m_settings = s;
    m_conn.setTrustAccount(s.user);
    m_conn.setTimeout(s.timeoutMs);
    m_conn.setCommandDeadline(s.deadlineMs);
    // The limit sits 16 MiB above the largest message: with the default 100 MiB cap it is 116 MiB.
    m_conn.setGrowthLimit(s.maxMessageBytes + 16 * 1024 * 1024);
}

void SmtpClient::setTimeout(int ms)
{
    m_settings.timeoutMs = ms;
    m_conn.setTimeout(ms);
}

int SmtpClient::readReply(bool firstLineDecides)
{
    return m_conn.guard([&] {
        QStringList text;
        int code = 0;
        qint64 total = 0;
        // Set once the first line of an answer that decides by its first line said 2xx:
        // what follows can no longer take the acceptance back, it only ends the session.
        bool settled = false;
        // Set when the tail of an already accepted reply is dropped: the connection is closed, but
        // the 2xx code is still returned.
        bool cut = false;
        // Closing before the throw keeps the rest of a broken reply from being read as the answer
        // to a later command.
        auto bad = [&](const QString &why, const QByteArray &line) {
            m_conn.close();
            throw MailError(MailErrorKind::Protocol, QStringLiteral("%1: %2: %3")
                                                         .arg(m_conn.serverLabel(), why, QString::fromUtf8(line.left(200))));
        };
        for (;;) {
            QByteArray line;
            // Once a 2xx first line has settled the answer, a failed read only ends the reply and
            // does not throw.
            if (settled) {
                try {
                    line = m_conn.readLine();
                } catch (const MailError &) {
                    cut = true;
                    break;
                }
            } else {
                line = m_conn.readLine();
            }
            total += line.size();
            // Strips every trailing CR and LF, so "250 ok\r\r\n" becomes "250 ok".
            while (line.endsWith('\n') || line.endsWith('\r'))
                line.chop(1);
            const bool digits = line.size() >= 3 && std::all_of(line.begin(), line.begin() + 3, [](char c) {
                return std::isdigit(static_cast<unsigned char>(c));
            });
            const int lineCode = digits ? line.left(3).toInt() : 0;
            // "250-SIZE 1000" gives code 250 and continues; "250" alone is a complete line; "25x
            // ok" or "250xok" is malformed.
            const bool malformed = !digits || (line.size() > 3 && line[3] != ' ' && line[3] != '-');
            // Lines of one reply share its code; another code is a reply out of step.
            const bool outOfStep = code != 0 && lineCode != code;
            // total counts raw bytes, line breaks included, across all lines of the reply, so one
            // reply may take up to 16 lines' worth.
            const bool tooLong = total > MailConnection::kMaxLineBytes * 16;
            if (settled && (malformed || outOfStep || tooLong)) {
                cut = true;
                break;
            }
            if (malformed)
                bad(QStringLiteral("unexpected answer"), line);
            if (outOfStep)
                bad(QStringLiteral("reply lines with different codes"), line);
            code = lineCode;
            if (tooLong)
                bad(QStringLiteral("reply too long"), line);
            // mid(4) drops the code and its separator; a bare "250" adds an empty text.
            text << QString::fromUtf8(line.mid(4));
            // A space after the code, or no fourth character at all, marks the last line.
            if (line.size() == 3 || line[3] != '-')
                break;
            // The code never changes between lines, so this turns true right after the first line
            // when it is 2xx, and never without firstLineDecides.
            settled = firstLineDecides && code / 100 == 2;
        }
        if (cut) {
            m_conn.close();
            m_ready = false;
        }
        m_lastCode = code;
        // "250-mail.example.org\r\n250 SIZE" yields "250 mail.example.org / SIZE".
        m_lastReply = QString::number(code) + QLatin1Char(' ') + text.join(QStringLiteral(" / "));
        return code;
    });
}

void SmtpClient::expectNoUnreadData(const char *before)
{
    // Without pipelining every reply answers the command before it: bytes that came
    // unasked would be taken as the answer to the next one.
    if (m_conn.hasUnreadData()) {
        // Clearing m_ready makes isConnected() false, so the caller has to open the session anew.
        m_conn.close();
        m_ready = false;
        throw MailError(MailErrorKind::Protocol, QStringLiteral("%1: the server sent an answer nobody asked for before %2")
                                                     .arg(m_conn.serverLabel(), QLatin1String(before)));
    }
}

int SmtpClient::command(const QByteArray &line, int expectClass, bool)
{
    expectNoUnreadData("a command");
    m_conn.write(line + "\r\n");
    const int code = readReply();
    // expectClass is the hundreds digit: DATA's 354 gives 354 / 100 = 3. A mismatch raises a
    // Server error carrying the code.
    if (code / 100 != expectClass)
        throw MailError(MailErrorKind::Server, QStringLiteral("%1: %2").arg(m_conn.serverLabel(), m_lastReply), code);
    return code;
}

void SmtpClient::ehlo()
{
    const QByteArray name = (m_heloName.isEmpty() ? QStringLiteral("localhost") : m_heloName).toUtf8();
    MailConnection::checkArgument(name, "the EHLO name");
    expectNoUnreadData("EHLO");
    m_conn.write("EHLO " + name + "\r\n");
    const int code = readReply();
    // Cleared first, so a refused EHLO, or the one after STARTTLS, leaves no extensions from an
    // earlier answer.
    m_ext.clear();
    if (code / 100 == 2) {
        // The reply lines after the first are the extensions.
        const QStringList lines = m_lastReply.mid(4).split(QStringLiteral(" / "));
        for (qsizetype i = 1; i < lines.size(); ++i)
            m_ext << lines[i].trimmed();
        return;
    }
    // HELO leaves m_ext empty, so STARTTLS and AUTH count as not offered afterwards.
    command("HELO " + name, 2);
}

QStringList SmtpClient::authMechanisms() const
{
    QStringList out;
    // Accepts both "AUTH PLAIN LOGIN" and "AUTH=LOGIN": "AUTH=PLAIN login" gives PLAIN and LOGIN,
    // upper-cased and without duplicates; "AUTHX" is skipped.
    for (const QString &e : m_ext)
        if (e.startsWith(QLatin1String("AUTH"), Qt::CaseInsensitive) && e.size() > 4
            && (e[4] == QLatin1Char(' ') || e[4] == QLatin1Char('=')))
            for (const QString &m : e.mid(5).split(QRegularExpression(QStringLiteral("[ =]")), Qt::SkipEmptyParts))
                if (!out.contains(m.toUpper()))
                    out << m.toUpper();
    return out;
}

void SmtpClient::authenticate()
{
    // The mechanism check comes first, so a server without a usable one is dropped before any
    // credential is built or sent.
    const QStringList offered = authMechanisms();
    const bool plain = offered.contains(QStringLiteral("PLAIN"));
    if (!plain && !offered.contains(QStringLiteral("LOGIN"))) {
        m_conn.close();
        throw MailError(MailErrorKind::Protocol,
                        offered.isEmpty()
                            ? QStringLiteral("%1: the server offers no login (AUTH); the password was not sent").arg(m_conn.serverLabel())
                            : QStringLiteral("%1: the server offers no login method this program knows (%2); the password was not sent")
                                  .arg(m_conn.serverLabel(), offered.join(QLatin1Char(' '))));
    }
    try {
        // If the connection lacks TLS and plain login is not allowed, this throws and the
        // connection is closed before the password goes out.
        requireSecureLogin(m_conn.isEncrypted(), m_settings.allowPlainAuth, m_conn.serverLabel());
    } catch (...) {
        m_conn.close();
        throw;
    }
    const QByteArray user = m_settings.user.toUtf8();
    const QByteArray pass = m_settings.password.toUtf8();
    // PLAIN separates its fields with NUL: one inside a field would name another user.
    checkAccountValue(user, "the user name");
    checkAccountValue(pass, "the password");
    try {
        // PLAIN is preferred whenever it is offered: one round trip instead of three.
        if (plain) {
            // The first field, the authorization identity, stays empty: the payload is NUL user
            // NUL password, then Base64.
            command("AUTH PLAIN " + (QByteArray() + '\0' + user + '\0' + pass).toBase64(), 2, true);
            return;
        }
        // LOGIN expects 334 (class 3) after AUTH LOGIN and after the user name, and 2xx only after
        // the password.
        command("AUTH LOGIN", 3);
        command(user.toBase64(), 3);
        command(pass.toBase64(), 2, true);
    } catch (const MailError &e) {
        // Only server refusals are turned into login causes; network and protocol errors pass
        // through unchanged.
        if (e.kind() == MailErrorKind::Server)
            // 4xx (454 temporary authentication failure, 421 closing): another try may pass.
            throw MailError(e, e.code() / 100 == 4 ? MailCause::LoginDeferred : MailCause::LoginRefused);
        throw;
    }
}

void SmtpClient::login()
{
    // loginByPolicy gets the settings' mode and runs loginWith with the mode to try.
    loginByPolicy(m_settings.tls, [this](TlsMode mode) { loginWith(mode); });
}

void SmtpClient::loginWith(TlsMode mode)
{
    // m_ready stays false on every path that throws and turns true only at the very end.
    m_ready = false;
    // Refused before anything reaches the server, as the other clients do.
    if (!m_settings.user.isEmpty()) {
        checkAccountValue(m_settings.user.toUtf8(), "the user name");
        checkAccountValue(m_settings.password.toUtf8(), "the password");
    }
    m_conn.beginCommand();
    m_conn.open(m_settings.host, m_settings.port, mode, m_settings.peerName);
    // The greeting (normally 220) must be 2xx before EHLO is sent.
    const int greet = readReply();
    if (greet / 100 != 2)
        throw MailError(MailErrorKind::Server, QStringLiteral("%1: %2").arg(m_conn.serverLabel(), m_lastReply), greet);
    ehlo();
    // contains on the list matches whole entries, case-insensitively, so the extension line must
    // read exactly STARTTLS.
    const bool offered = m_ext.contains(QStringLiteral("STARTTLS"), Qt::CaseInsensitive);
    // StartTls demands it; WhenOffered uses it only when listed; other modes never send STARTTLS.
    if (mode == TlsMode::StartTls || (mode == TlsMode::WhenOffered && offered)) {
        if (!offered) {
            m_conn.close();
            throw MailError(MailErrorKind::Protocol,
                            QStringLiteral("%1: the server does not offer STARTTLS, which this account requires; "
                                           "nothing was sent, the password neither").arg(m_conn.serverLabel()),
                            0, MailCause::NoTls);
        }
        try {
            command("STARTTLS", 2);
        } catch (const MailError &e) {
            // Only a server refusal of STARTTLS becomes NoTls; other failures are rethrown as they
            // are.
            if (e.kind() != MailErrorKind::Server)
                throw;
            m_conn.close();
            throw MailError(e, MailCause::NoTls);
        }
        m_conn.startTls();
        // The extensions must be asked for again over TLS: authenticate reads this new list, not
        // the plain-text one.
        ehlo();
    }
    // Without a user name no AUTH is sent at all.
    if (!m_settings.user.isEmpty())
        authenticate();
    m_ready = true;
}

void SmtpClient::open()
{
    ConnectionUse use(m_conn);
    m_ready = false;
    try {
        m_conn.guard([&] { login(); });
    } catch (...) {
        m_conn.close();
        throw;
    }
}

void SmtpClient::close()
{
    // QUIT is skipped after a cancel; its errors are swallowed because the connection is closed
    // right after anyway.
    if (m_conn.isOpen() && !m_conn.isCancelled()) {
        try {
            quit();
        } catch (...) {
        }
    }
    m_conn.close();
    m_ready = false;
}

void SmtpClient::quit()
{
    ConnectionUse use(m_conn);
    // A non-2xx answer throws before the close below; close() is what drops the connection in that
    // case.
    command("QUIT", 2);
    m_conn.close();
    m_ready = false;
}

void SmtpClient::noop()
{
    ConnectionUse use(m_conn);
    command("NOOP", 2);
}

void SmtpClient::rset()
{
    ConnectionUse use(m_conn);
    command("RSET", 2);
}

QByteArray SmtpClient::dotStuff(const QByteArray &message)
{
    QByteArray out;
    // Reserves about 2% extra for doubled dots and CRs, plus 8 bytes.
    out.reserve(message.size() + message.size() / 50 + 8);
    bool lineStart = true;
    for (qsizetype i = 0; i < message.size(); ++i) {
        const char c = message[i];
        // "a\n.b" comes out as "a\r\n..b\r\n": each dot at the start of a line is doubled.
        if (lineStart && c == '.')
            out += '.';
        // A bare CR, CRLF and a bare LF each become one CRLF; the LF of a CRLF is skipped so it is
        // not counted twice.
        if (c == '\r') {
            out += "\r\n";
            if (i + 1 < message.size() && message[i + 1] == '\n')
                ++i;
            lineStart = true;
        } else if (c == '\n') {
            out += "\r\n";
            lineStart = true;
        } else {
            out += c;
            lineStart = false;
        }
    }
    // A final line without a break gets CRLF, so the closing "." starts its own line; an empty
    // message stays empty.
    if (!lineStart)
        out += "\r\n";
    return out;
}

static QByteArray pathArg(const QString &address)
{
    // Angle brackets and line breaks cannot be part of a bare address.
    QString a = address.trimmed();
    // Removes one enclosing pair: "<a@b>" and "a@b" both become "<a@b>", and "" becomes "<>".
    if (a.startsWith(QLatin1Char('<')) && a.endsWith(QLatin1Char('>')))
        a = a.mid(1, a.size() - 2);
    if (a.contains(QLatin1Char('<')) || a.contains(QLatin1Char('>')) || a.contains(QLatin1Char('\r'))
        || a.contains(QLatin1Char('\n')) || a.contains(QLatin1Char(' ')) || a.contains(QChar(0)))
        throw MailError(MailErrorKind::Protocol, QStringLiteral("not a bare address: %1").arg(a.left(80)));
    return '<' + a.toUtf8() + '>';
}

void SmtpClient::sendMail(const QString &from, const QStringList &recipients, const QByteArray &message,
                          const std::function<void(qint64, qint64)> &progress)
{
    ConnectionUse use(m_conn);
    // isConnected() needs m_ready, so a session dropped after an earlier answer is refused here.
    if (!isConnected())
        throw MailError(MailErrorKind::Network, QStringLiteral("%1: not connected").arg(m_conn.serverLabel()));
    if (recipients.isEmpty())
        throw MailError(MailErrorKind::Protocol, QStringLiteral("no recipients"));
    const QByteArray wire = dotStuff(message);
    // SMTPUTF8 is asked for when any character of the sender or of a recipient is above 0x7F.
    const bool utf8 = std::any_of(recipients.begin(), recipients.end(), [](const QString &r) {
        return std::any_of(r.begin(), r.end(), [](QChar c) { return c.unicode() > 0x7f; });
    }) || std::any_of(from.begin(), from.end(), [](QChar c) { return c.unicode() > 0x7f; });
    QByteArray mail = "MAIL FROM:" + pathArg(from);
    // When the server does not list SMTPUTF8, MAIL FROM goes out without it and the server
    // decides.
    if (utf8 && m_ext.contains(QStringLiteral("SMTPUTF8"), Qt::CaseInsensitive))
        mail += " SMTPUTF8";
    try {
        command(mail, 2);
        for (const QString &r : recipients)
            command("RCPT TO:" + pathArg(r), 2);
        command("DATA", 3);
    } catch (const MailError &e) {
        // Leave the session usable for the next message.
        if (e.kind() == MailErrorKind::Server && m_conn.isOpen()) {
            const QString reply = m_lastReply;
            try {
                m_conn.write("RSET\r\n");
                readReply();
            } catch (const MailError &) {
            }
            m_lastCode = e.code();
            m_lastReply = reply;
        }
        throw;
    }
    const qint64 total = wire.size();
    // At least 1024 bytes a write: 40000 bytes with the default 16384 go out as 16384, 16384 and
    // 7232, with progress reported after each.
    const qint64 chunk = std::max(1024, m_settings.batchSize);
    m_conn.guard([&] {
        for (qint64 done = 0; done < total;) {
            const qint64 n = std::min(chunk, total - done);
            m_conn.write(wire.mid(done, n));
            done += n;
            if (progress)
                progress(done, total);
        }
    });
    // Unread data here means the server spoke during DATA; the final dot is not sent then.
    expectNoUnreadData("the end of the message");
    // The first line of the answer to the final dot decides: a 2xx there means the server
    // took the mail, whatever lines, codes or a hang-up come after it. Without a reply (a
    // hang-up, silence past the deadline, Cancel, an answer that is none) nobody knows
    // whether the server kept the mail: the caller must not send it again by itself.
    int code = 0;
    try {
        m_conn.write(".\r\n");
        code = readReply(true);
    } catch (const MailError &e) {
        m_conn.close();
        m_ready = false;
        throw MailError(e, MailCause::AnswerLost);
    }
    // m_lastCode carries the code of the refusal readReply just stored.
    if (code / 100 != 2)
        throw MailError(MailErrorKind::Server, QStringLiteral("%1: %2").arg(m_conn.serverLabel(), m_lastReply), m_lastCode);
    // Accepted: whatever the server sends after its 2xx (a 421, say) cannot take that back.
    // The session is over though: an answer nobody asked for leaves it out of step.
    if (m_conn.hasUnreadData()) {
        m_conn.close();
        m_ready = false;
    }
}

} // namespace mt::mail
