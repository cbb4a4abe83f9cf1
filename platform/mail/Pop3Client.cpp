#include "platform/mail/Pop3Client.h"

#include <QCryptographicHash>
#include <QRegularExpression>

namespace mt::mail {

Pop3Client::Pop3Client() = default;
Pop3Client::~Pop3Client() = default;

void Pop3Client::setSettings(const ServerSettings &s)
{
    m_settings = s;
    m_conn.setTimeout(s.timeoutMs);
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
    m_conn.write(line + "\r\n");
    return readStatus();
}

QList<QByteArray> Pop3Client::readMultiline()
{
    QList<QByteArray> lines;
    for (;;) {
        QByteArray l = m_conn.readLine();
        if (l == ".\r\n" || l == ".\n")
            break;
        if (l.startsWith('.'))
            l.remove(0, 1);
        lines << l;
    }
    return lines;
}

void Pop3Client::open()
{
    ConnectionUse use(m_conn);
    m_loggedIn = false;
    try {
        login();
    } catch (...) {
        m_conn.close();
        throw;
    }
}

void Pop3Client::login()
{
    const TlsMode mode = effectiveTlsMode(m_settings.tls, m_settings.port);
    m_conn.open(m_settings.host, quint16(m_settings.port), mode, m_settings.peerName);
    const QByteArray greeting = readStatus();
    if (mode == TlsMode::StartTls) {
        command("STLS");
        m_conn.startTls();
    }
    static const QRegularExpression stampRx(QStringLiteral("<[^<>@\\s]+@[^<>\\s]+>"));
    const auto m = stampRx.match(QString::fromLatin1(greeting));
    if (m_apop && m.hasMatch()) {
        const QByteArray digest = QCryptographicHash::hash(m.captured(0).toLatin1() + m_settings.password.toUtf8(),
                                                           QCryptographicHash::Md5).toHex();
        command("APOP " + m_settings.user.toUtf8() + ' ' + digest, true);
    } else {
        command("USER " + m_settings.user.toUtf8());
        command("PASS " + m_settings.password.toUtf8(), true);
    }
    m_loggedIn = true;
}

void Pop3Client::close()
{
    if (!m_conn.isOpen()) {
        m_conn.close();
        m_loggedIn = false;
        return;
    }
    m_conn.inOwnThread([this] {
        if (m_conn.isOpen() && !m_conn.isCancelled()) {
            try {
                quit();
            } catch (const MailError &) {
            }
        }
        m_conn.close();
        m_loggedIn = false;
    });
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
    for (const QByteArray &l : readMultiline()) {
        const QList<QByteArray> f = l.trimmed().split(' ');
        if (f.size() >= 2)
            out.append({f[0].toInt(), f[1].toLongLong()});
    }
    return out;
}

QList<QPair<int, QString>> Pop3Client::uidl()
{
    ConnectionUse use(m_conn);
    command("UIDL");
    QList<QPair<int, QString>> out;
    for (const QByteArray &l : readMultiline()) {
        const QList<QByteArray> f = l.trimmed().split(' ');
        if (f.size() >= 2)
            out.append({f[0].toInt(), QString::fromLatin1(f[1])});
    }
    return out;
}

QString Pop3Client::uidl(int number)
{
    ConnectionUse use(m_conn);
    const QList<QByteArray> f = command("UIDL " + QByteArray::number(number)).split(' ');
    if (f.size() < 3)
        throw MailError(MailErrorKind::Protocol, QStringLiteral("%1: bad UIDL answer").arg(m_conn.serverLabel()));
    return QString::fromLatin1(f[2]);
}

QByteArray Pop3Client::retr(int number)
{
    ConnectionUse use(m_conn);
    command("RETR " + QByteArray::number(number));
    QByteArray out;
    for (const QByteArray &l : readMultiline())
        out += l;
    return out;
}

void Pop3Client::dele(int number)
{
    ConnectionUse use(m_conn);
    command("DELE " + QByteArray::number(number));
}

} // namespace mt::mail
