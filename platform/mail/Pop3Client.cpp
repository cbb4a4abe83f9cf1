#include "platform/mail/Pop3Client.h"

#include <QCryptographicHash>
#include <QIODevice>
#include <QRegularExpression>
#include <algorithm>
#include <cstring>
#include <memory>

namespace mt::mail {

Pop3Client::Pop3Client() = default;
Pop3Client::~Pop3Client() = default;

void Pop3Client::setSettings(const ServerSettings &s)
{
    m_settings = s;
    m_conn.setTrustAccount(s.user);
    m_conn.setTimeout(s.timeoutMs);
    m_conn.setCommandDeadline(s.deadlineMs);
    m_conn.setGrowthLimit(s.maxMessageBytes + 16 * 1024 * 1024);
}

void Pop3Client::setTimeout(int ms)
{
    m_settings.timeoutMs = ms;
    m_conn.setTimeout(ms);
}

QByteArray Pop3Client::readStatus()
{
    QByteArray line = m_conn.readLine();
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    m_lastReply = QString::fromUtf8(line);
    if (line.startsWith("+OK"))
        return line;
    if (line.startsWith("-ERR"))
        throw MailError(MailErrorKind::Server, QStringLiteral("%1: %2").arg(m_conn.serverLabel(), m_lastReply));
    m_conn.close();
    throw MailError(MailErrorKind::Protocol, QStringLiteral("%1: unexpected answer: %2").arg(m_conn.serverLabel(), m_lastReply.left(200)));
}

QByteArray Pop3Client::command(const QByteArray &line, bool)
{
    return m_conn.guard([&] {
        m_conn.write(line + "\r\n");
        return readStatus();
    });
}

void Pop3Client::readMultiline(const std::function<qint64(QByteArray &line)> &take, qint64 keptLimit)
{
    m_conn.guard([&] {
        qint64 total = 0, kept = 0;
        auto tooLarge = [&](const QString &what) {
            m_conn.close();
            m_loggedIn = false;
            throw MailError(MailErrorKind::TooLarge, QStringLiteral("%1: %2").arg(m_conn.serverLabel(), what));
        };
        for (;;) {
            QByteArray l = m_conn.readLine();
            if (l == ".\r\n" || l == ".\n")
                break;
            total += l.size();
            if (total > m_settings.maxMessageBytes)
                tooLarge(QStringLiteral("answer larger than %1 bytes").arg(m_settings.maxMessageBytes));
            if (l.startsWith('.'))
                l.remove(0, 1);
            kept += take(l);
            if (kept > keptLimit)
                tooLarge(QStringLiteral("answer holds more than %1 MB of entries").arg(keptLimit / (1024 * 1024)));
        }
    });
}

namespace {
// "n rest": the number and the rest of the line after its single blank (line break removed).
bool splitNumbered(QByteArray line, int &number, QByteArray &rest)
{
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    const qsizetype sp = line.indexOf(' ');
    bool ok = false;
    number = line.left(sp < 0 ? line.size() : sp).toInt(&ok);
    rest = sp < 0 ? QByteArray() : line.mid(sp + 1);
    return ok;
}
} // namespace

bool Pop3Client::isValidUid(const QString &uid)
{
    return !uid.isEmpty()
        && std::all_of(uid.begin(), uid.end(), [](QChar c) { return c.unicode() >= 0x21 && c.unicode() <= 0x7e; });
}

void Pop3Client::open()
{
    ConnectionUse use(m_conn);
    m_loggedIn = false;
    try {
        m_conn.guard([&] { login(); });
    } catch (...) {
        m_conn.close();
        throw;
    }
}

void Pop3Client::login()
{
    loginByPolicy(m_settings.tls, [this](TlsMode mode) { loginWith(mode); });
}

Pop3Client::Stls Pop3Client::offersStls()
{
    // CAPA (RFC 2449) lists STLS; a server without CAPA may still take STLS: asked then.
    try {
        command("CAPA");
    } catch (const MailError &e) {
        if (e.kind() != MailErrorKind::Server)
            throw;
        return Stls::Unknown;
    }
    bool stls = false;
    readMultiline([&](QByteArray &l) -> qint64 {
        if (l.trimmed().toUpper() == "STLS")
            stls = true;
        return l.size();
    }, MailConnection::kMaxLineBytes);
    return stls ? Stls::Listed : Stls::No;
}

void Pop3Client::loginWith(TlsMode mode)
{
    m_loggedIn = false;
    // Refused before anything reaches the server, the TLS negotiation neither.
    // USER and APOP take the name as one word: a blank would hand the server more.
    checkAccountValue(m_settings.user.toUtf8(), "the user name", true);
    checkAccountValue(m_settings.password.toUtf8(), "the password");
    m_conn.beginCommand();
    m_conn.open(m_settings.host, m_settings.port, mode, m_settings.peerName);
    const QByteArray greeting = readStatus();
    const Stls stls = mode == TlsMode::WhenOffered ? offersStls() : Stls::No;
    if (mode == TlsMode::StartTls || stls != Stls::No) {
        try {
            command("STLS");
        } catch (const MailError &e) {
            if (e.kind() != MailErrorKind::Server)
                throw;
            // A server that offered TLS and then refuses it is refused, whatever the
            // account allows: so may look one that someone on the path stripped of TLS.
            if (mode == TlsMode::StartTls || stls == Stls::Listed) {
                m_conn.close();
                throw MailError(e, MailCause::NoTls);
            }
        }
        if (m_lastReply.startsWith(QLatin1String("+OK")))
            m_conn.startTls();
    }
    // APOP's digest of the password is no secret to whoever reads it: TLS as for PASS.
    try {
        requireSecureLogin(m_conn.isEncrypted(), m_settings.allowPlainAuth, m_conn.serverLabel());
    } catch (...) {
        m_conn.close();
        throw;
    }
    static const QRegularExpression stampRx(QStringLiteral("<[^<>@\\s]+@[^<>\\s]+>"));
    const auto m = stampRx.match(QString::fromLatin1(greeting));
    try {
        if (m_apop && m.hasMatch()) {
            const QByteArray digest = QCryptographicHash::hash(m.captured(0).toLatin1() + m_settings.password.toUtf8(),
                                                               QCryptographicHash::Md5).toHex();
            checkAccountValue(m_settings.user.toUtf8(), "the user name");
            command("APOP " + m_settings.user.toUtf8() + ' ' + digest, true);
        } else {
            const QByteArray user = m_settings.user.toUtf8();
            const QByteArray pass = m_settings.password.toUtf8();
            checkAccountValue(user, "the user name");
            checkAccountValue(pass, "the password");
            command("USER " + user);
            command("PASS " + pass, true);
        }
    } catch (const MailError &e) {
        if (e.kind() != MailErrorKind::Server)
            throw;
        // RFC 3206's codes of a passing state: the mailbox is locked by another session, or
        // the server has a temporary problem. Anything else refuses the name or password.
        const QString text = m_lastReply.mid(4).trimmed();
        const bool passing = text.startsWith(QLatin1String("[IN-USE]"), Qt::CaseInsensitive)
            || text.startsWith(QLatin1String("[SYS/TEMP]"), Qt::CaseInsensitive);
        throw MailError(e, passing ? MailCause::LoginDeferred : MailCause::LoginRefused);
    }
    m_loggedIn = true;
}

void Pop3Client::close()
{
    try {
        if (!m_conn.isOpen()) {
            m_conn.close();
            m_loggedIn = false;
            return;
        }
        m_conn.inOwnThread([this] {
            if (m_conn.isOpen() && !m_conn.isCancelled()) {
                try {
                    quit();
                } catch (...) {
                }
            }
            m_conn.close();
            m_loggedIn = false;
        });
    } catch (...) {
        // Closing must never throw: whatever is left of the connection is dropped.
        m_loggedIn = false;
    }
}

void Pop3Client::quit()
{
    ConnectionUse use(m_conn);
    command("QUIT");
    m_conn.close();
    m_loggedIn = false;
}

void Pop3Client::noop()
{
    ConnectionUse use(m_conn);
    command("NOOP");
}

void Pop3Client::rset()
{
    ConnectionUse use(m_conn);
    command("RSET");
}

QPair<int, qint64> Pop3Client::stat()
{
    ConnectionUse use(m_conn);
    const QList<QByteArray> f = command("STAT").split(' ');
    if (f.size() < 3)
        throw MailError(MailErrorKind::Protocol, QStringLiteral("%1: bad STAT answer").arg(m_conn.serverLabel()));
    return {f[1].toInt(), f[2].toLongLong()};
}

QList<QPair<int, qint64>> Pop3Client::list()
{
    ConnectionUse use(m_conn);
    command("LIST");
    QList<QPair<int, qint64>> out;
    readMultiline([&](QByteArray &l) -> qint64 {
        const QList<QByteArray> f = l.trimmed().split(' ');
        if (f.size() < 2)
            return 0;
        out.append({f[0].toInt(), f[1].toLongLong()});
        return 2 * qint64(sizeof(QPair<int, qint64>));
    }, MailConnection::kMaxKeptBytes);
    return out;
}

QList<QPair<int, QString>> Pop3Client::uidl()
{
    ConnectionUse use(m_conn);
    command("UIDL");
    QList<QPair<int, QString>> out;
    readMultiline([&](QByteArray &l) -> qint64 {
        int number = 0;
        QByteArray uid;
        // An odd id is handed on as it is: whoever uses the list decides what to do with it.
        if (!splitNumbered(l, number, uid))
            return 0;
        out.append({number, QString::fromLatin1(uid)});
        // The entry (list growth included), the text and its allocation.
        return 2 * qint64(sizeof(QPair<int, QString>)) + 2 * uid.size() + 48;
    }, MailConnection::kMaxKeptBytes);
    return out;
}

QString Pop3Client::uidl(int number)
{
    ConnectionUse use(m_conn);
    int n = 0;
    QByteArray uid;
    if (!splitNumbered(command("UIDL " + QByteArray::number(number)).mid(4), n, uid) || n != number)
        throw MailError(MailErrorKind::Protocol, QStringLiteral("%1: bad UIDL answer").arg(m_conn.serverLabel()));
    return QString::fromLatin1(uid);
}

qint64 Pop3Client::list(int number)
{
    ConnectionUse use(m_conn);
    int n = 0;
    QByteArray size;
    bool ok = false;
    const bool numbered = splitNumbered(command("LIST " + QByteArray::number(number)).mid(4), n, size);
    const qint64 bytes = size.split(' ').first().toLongLong(&ok);
    if (!numbered || n != number || !ok || bytes < 0)
        throw MailError(MailErrorKind::Protocol, QStringLiteral("%1: bad LIST answer").arg(m_conn.serverLabel()));
    return bytes;
}

QByteArray Pop3Client::retr(int number)
{
    ConnectionUse use(m_conn);
    command("RETR " + QByteArray::number(number));
    QByteArray out;
    readMultiline([&](QByteArray &l) -> qint64 {
        out += l;
        return l.size();
    }, m_settings.maxMessageBytes);
    return out;
}

Pop3Client::RetrStats Pop3Client::retr(int number, QIODevice &out, qint64 maxBytes)
{
    ConnectionUse use(m_conn);
    if (maxBytes <= 0)
        maxBytes = m_settings.maxMessageBytes;
    command("RETR " + QByteArray::number(number));
    return m_conn.guard([&] {
        // Whole blocks are scanned for line ends where they lie in the socket's buffer and
        // taken once written: no allocation per line, and nothing past the end mark is read.
        constexpr qint64 kBlock = 256 * 1024;
        constexpr qint64 kPart = 64 * 1024; // a longer line goes out in parts of this size
        // Kept for the client's next message: a fresh large buffer per message costs page
        // faults and, once freed, a TLB flush on every core.
        if (!m_retrIn)
            m_retrIn.reset(new char[kBlock]);
        char *const inBuf = m_retrIn.get();
        QByteArray &block = m_retrOut;
        block.resize(0);
        block.reserve(kBlock + kBlock / 2);
        RetrStats st;
        bool lineStart = true;
        bool heldCr = false; // a part ended in CR: it may belong to the line break
        bool done = false;
        qint64 want = 1;
        while (!done) {
            const qint64 n = m_conn.peekBuffered(inBuf, want, kBlock);
            const char *const begin = inBuf;
            const char *const end = begin + std::max<qint64>(n, 0);
            const char *pos = begin;
            while (pos < end) {
                if (lineStart) {
                    if (*pos == '.') {
                        const qint64 left = end - pos;
                        if (left >= 2 && pos[1] == '\n') {
                            pos += 2;
                            done = true;
                            break;
                        }
                        if (left >= 3 && pos[1] == '\r' && pos[2] == '\n') {
                            pos += 3;
                            done = true;
                            break;
                        }
                        if (left == 1 || (left == 2 && pos[1] == '\r'))
                            break; // end mark or not: the next bytes tell
                        ++pos;     // a stuffed dot
                    }
                    lineStart = false;
                }
                const char *nl = static_cast<const char *>(std::memchr(pos, '\n', size_t(end - pos)));
                if (!nl) {
                    if (end - pos >= kPart) {
                        const char *stop = end;
                        if (heldCr)
                            block += '\r';
                        heldCr = stop[-1] == '\r';
                        if (heldCr)
                            --stop;
                        block.append(pos, stop - pos);
                        pos = end;
                    }
                    break;
                }
                const char *stop = nl;
                if (stop > pos && stop[-1] == '\r')
                    --stop;
                if (heldCr && nl != pos)
                    block += '\r';
                heldCr = false;
                block.append(pos, stop - pos);
                block.append("\r\n", 2);
                ++st.lines;
                pos = nl + 1;
                lineStart = true;
            }
            if (!block.isEmpty()) {
                st.bytes += block.size();
                if (st.bytes > maxBytes) {
                    m_conn.close();
                    m_loggedIn = false;
                    throw MailError(MailErrorKind::TooLarge, QStringLiteral("%1: message %2 is larger than %3 bytes")
                                                                 .arg(m_conn.serverLabel()).arg(number).arg(maxBytes));
                }
                if (out.write(block) != block.size()) {
                    m_conn.close();
                    m_loggedIn = false;
                    throw MailError(MailErrorKind::Network, QStringLiteral("%1: cannot write message %2: %3")
                                                                .arg(m_conn.serverLabel()).arg(number).arg(out.errorString()));
                }
                block.resize(0); // keeps its capacity
            }
            m_conn.consume(pos - begin);
            // What is left is a line not yet ended (or a dot not yet told apart): look again
            // once more has come.
            want = (end - pos) + 1;
        }
        return st;
    });
}

void Pop3Client::dele(int number)
{
    ConnectionUse use(m_conn);
    command("DELE " + QByteArray::number(number));
}

} // namespace mt::mail
