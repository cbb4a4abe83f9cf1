/*
 * Turns a row of emailuser into mail client settings, and opens POP3 and IMAP connections with
 * retries and error text for the user. ReadMailServer reads the row into a MailServer. SetPop,
 * Setimap and SmtpSettings translate its SSL flags, ports, time-out and password into
 * ServerSettings, and swap hosts of the firm domain for an IPv4 address, keeping the host name as
 * the peer name. OpenPOPServer and OpenImap reuse a live connection after a NOOP check, or reopen
 * it through openThrice, and report failures to the log and, when asked, to the alert handler.
 * MailClientPools keeps fixed slots of configured clients, handed out through an atomic tag.
 */
#include "Public/accounts/MailServers.h"

#include "Public/accounts/uDesStr.h"
#include "Public/core/uQvunit.h"
#include "platform/mail/TlsPolicy.h"

#include <QFile>
#include <QHostAddress>
#include <QHostInfo>
#include <QMutexLocker>
#include <QSet>
#include <algorithm>

using mt::mail::ImapClient;
using mt::mail::MailError;
using mt::mail::MailErrorKind;
using mt::mail::Pop3Client;
using mt::mail::ServerSettings;
using mt::mail::TlsMode;

namespace {

// The lock guards only the handler; alert copies the handler under the lock and calls the copy
// outside it, so a handler may call SetMailAlertHandler without deadlocking.
QMutex g_alertLock;
MailAlertHandler g_alert;

QString mailIni()
{
    return GetExePath() + QStringLiteral("Option/Mail.ini");
}

// A missing ini file or an empty value gives def.
QString mailSetting(const QString &section, const QString &key, const QString &def)
{
    const QString ini = mailIni();
    if (!QFile::exists(ini))
        return def;
    const QString v = ReadIniFile(ini, section, key);
    return v.isEmpty() ? def : v;
}

// Looks the column up by exact name, then ignoring case; an unknown column, the end of the result
// or an SQL NULL gives an empty string.
QString column(const mt::db::Query &q, const QString &name)
{
    const mt::db::Result &r = q.result();
    int idx = r.columnIndex(name);
    if (idx < 0) {
        const QStringList names = r.columnNames();
        for (int i = 0; i < names.size(); ++i)
            if (names[i].compare(name, Qt::CaseInsensitive) == 0) {
                idx = i;
                break;
            }
    }
    if (idx < 0 || q.eof() || r.isNull(q.recNo(), idx))
        return {};
    return r.text(q.recNo(), idx);
}

// Out of range is refused by the connection itself, naming the port, before connecting.
int portOf(const QString &text)
{
    // Empty or non-numeric port text throws: configure catches and logs it, while SmtpSettings
    // lets it reach its caller.
    bool ok = false;
    const int p = TrimText(text).toInt(&ok);
    if (!ok)
        throw std::runtime_error(QStringLiteral("'%1' is not a valid integer value").arg(text).toStdString());
    return p;
}

void alert(const QString &caption, const QString &text, int image)
{
    MailAlertHandler h;
    {
        QMutexLocker lock(&g_alertLock);
        h = g_alert;
    }
    if (h)
        h(caption, text, image);
}

// Shared by SetPop and Setimap: everything but the protocol's own port rules.
template <class Client>
void configure(Client &client, const MailServer &s, bool imap, const char *logPrefix)
{
    try {
        // Close errors are ignored, since the client may not be connected.
        client.close();
    } catch (...) {
    }
    LoadMailTlsSetting();
    ServerSettings st = client.settings();
    // Nothing of an account configured before may stay: its port would take this
    // account's login should this one's not be readable.
    st.port = 0;
    try {
        st.batchSize = 16384;
        st.user = s.EmailAddr;
        st.host = imap ? s.ImapAdd : s.PopAdd;
        st.peerName = imap ? s.ImapName : s.PopName;
        st.autoReconnect = imap;
        st.maxMessageBytes = MaxMessageBytes();
        st.deadlineMs = CommandDeadlineMs(s);
        // Settings are applied in stages; an exception at a later step, such as portOf throwing,
        // leaves the earlier stages in place with port 0.
        client.setSettings(st);
        st.password = DecryptStr(s.Password);
        client.setSettings(st);
        const QString ssl = imap ? s.ImapSSL : s.PopSSL;
        const bool firm = IsFirmHost(st.host);
        st.allowPlainAuth = s.PlainAuth == QLatin1String("1");
        if (ssl == QLatin1String("1")) {
            st.tls = TlsMode::Automatic;
            st.port = portOf(imap ? s.ImapSSLPort : s.PopSSLPort);
            client.setSettings(st);
            if (firm) {
                // The firm's servers speak TLS at once (protocols stay at TLS 1.2 and newer).
                st.tls = TlsMode::Implicit;
                // On a firm host with SSL, an IMAP account whose port is 995 gets 993 instead.
                if (imap && st.port == 995)
                    st.port = 993;
            }
        } else {
            // Unticked: STARTTLS whenever the server offers it; the password still goes
            // only inside TLS unless the account allows otherwise.
            st.tls = TlsMode::WhenOffered;
            st.port = portOf(imap ? s.ImapPort : s.PopPort);
            // Without SSL, a firm IMAP account whose port is 110 gets 143 instead.
            if (firm && imap && st.port == 110)
                st.port = 143;
        }
        client.setSettings(st);
        if (firm) {
            // HostToIP is tried first and GetHostIP second; when either gives an address, the
            // original host name is kept as peerName, unless a peer name was already set.
            QString ip = HostToIP(st.host);
            if (ip.isEmpty())
                ip = TrimText(GetHostIP(st.host));
            if (!ip.isEmpty()) {
                if (st.peerName.isEmpty())
                    st.peerName = st.host;
                st.host = ip;
            }
        }
        client.setSettings(st);
    } catch (const std::exception &e) {
        wLog(QLatin1String(logPrefix) + QString::fromUtf8(e.what()));
    }
}

// Up to three open attempts, closing between them; the last error text, "" on success.
// A refusal no other try changes ends them at once. last receives the error that says most
// (one with a named cause over the time-outs that may follow it).
template <class Client>
QString openThrice(Client &client, std::optional<MailError> *last = nullptr)
{
    // Every different answer is kept: a refused password followed by time-outs (a server
    // slowing down repeated failures) must still say that the password was refused.
    QStringList errors;
    // last starts empty, so an error kept from an earlier call cannot be reported for this one.
    if (last)
        last->reset();
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0) {
            try {
                client.close();
            } catch (...) {
            }
        }
        try {
            client.open();
            // A success clears any error kept from earlier attempts.
            if (last)
                last->reset();
            return {};
        } catch (const MailError &e) {
            // A named cause (the password refused) outweighs the time-outs that may follow it.
            if (last && (!last->has_value() || (*last)->cause() == mt::mail::MailCause::Unspecified))
                last->emplace(e);
            // The exception text is what gets collected and returned; the MailError object itself
            // goes only into last.
            const QString error = QString::fromUtf8(e.what());
            // Nothing a second try changes, and the user must read why and what to do.
            if (e.cause() == mt::mail::MailCause::NoTls)
                return MailFailureText(e) + QStringLiteral(" (") + error + QLatin1Char(')');
            if (!errors.contains(error))
                errors << error;
            // An empty host or a permanent refusal ends the attempts; other errors lead to another
            // try after a close.
            if (client.settings().host.isEmpty() || mt::mail::isPermanentRefusal(e))
                break;
        } catch (const std::exception &e) {
            const QString error = QString::fromUtf8(e.what());
            if (!errors.contains(error))
                errors << error;
            if (client.settings().host.isEmpty())
                break;
        }
    }
    // Distinct errors are joined in order, so two different failures read "A; then B"; if no
    // attempt threw, the text is "not connected".
    return errors.isEmpty() ? QStringLiteral("not connected") : errors.join(QStringLiteral("; then "));
}

// The log keeps the technical text; the alert says the cause in words the user reads first.
void reportOpenFailure(const QString &err, const QString &login, int showAlert, const char *wlogFailure,
                       const std::optional<MailError> &failure)
{
    // Writing the log is guarded too; if it throws, a shorter line tagged with wlogFailure is
    // tried.
    try {
        wLog(err);
    } catch (const std::exception &e) {
        wLog(QLatin1String(wlogFailure) + QString::fromUtf8(e.what()));
    }
    // Only showAlert 1 raises the alert. When failure holds an error, the alert gives its cause in
    // words first and the escaped technical text after it.
    if (showAlert == 1)
        alert(ShownAccountText(login) + LangText(QStringLiteral("2005"), QStringLiteral("100"), QStringLiteral("错误")),
              failure ? MailFailureText(*failure) + QLatin1Char('\n') + ShownAccountText(err) : ShownAccountText(err), 2);
}

} // namespace

// CR, LF and tab become \r, \n and \t, and other control characters and DEL become \xNN (0x07
// gives "\x07"), so a login or server answer cannot break a log or alert line.
QString ShownAccountText(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == '\r')
            out += QStringLiteral("\\r");
        else if (u == '\n')
            out += QStringLiteral("\\n");
        else if (u == '\t')
            out += QStringLiteral("\\t");
        else if (u < 0x20 || u == 0x7f)
            out += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

// A named cause chooses the text first; only Unspecified and AnswerLost fall through to the error
// kind, and anything left gets the generic text for a wrong answer. Texts come from language
// section 3003, with the built-in text as the default.
QString MailFailureShort(const std::exception &e)
{
    using mt::mail::MailCause;
    auto text = [](int key, const char *def) { return LangText(QStringLiteral("3003"), QString::number(key), QString::fromUtf8(def)); };
    const auto *m = dynamic_cast<const MailError *>(&e);
    // Exceptions that are not a MailError get the generic error text.
    if (!m)
        return text(670, "出错");
    switch (m->cause()) {
    case MailCause::LoginRefused:
        return text(671, "密码被拒绝");
    case MailCause::LoginDeferred:
        return text(680, "服务器暂时不能登录");
    case MailCause::BadAccountValue:
        return text(681, "账号或密码含有不能发送的字符");
    case MailCause::NoTls:
        return text(672, "服务器不支持加密连接");
    case MailCause::Certificate:
        return text(673, "服务器证书未通过验证");
    case MailCause::TlsHandshake:
        return text(674, "无法建立加密连接");
    case MailCause::BadPort:
        return text(675, "端口号无效");
    case MailCause::HostNotFound:
        return text(676, "找不到服务器");
    case MailCause::Unspecified:
    case MailCause::AnswerLost:
        break;
    }
    switch (m->kind()) {
    case MailErrorKind::Timeout:
        return text(677, "连接服务器超时");
    case MailErrorKind::Network:
        return text(678, "无法连接服务器");
    case MailErrorKind::Tls:
        return text(673, "服务器证书未通过验证");
    default:
        break;
    }
    return text(679, "服务器的应答不正确");
}

// The long form of MailFailureShort, with the same order: cause, then kind, then the generic text.
// Only this form has its own text for Cancelled.
QString MailFailureText(const std::exception &e)
{
    using mt::mail::MailCause;
    auto text = [](int key, const char *def) { return LangText(QStringLiteral("3003"), QString::number(key), QString::fromUtf8(def)); };
    const auto *m = dynamic_cast<const MailError *>(&e);
    // A non-mail exception, such as the runtime_error thrown by portOf, gets the generic text for
    // checking the mailbox.
    if (!m)
        return text(659, "检查邮箱时出错");
    switch (m->cause()) {
    case MailCause::LoginRefused:
        return text(650, "服务器拒绝了登录：邮箱账号或密码（授权码）不正确，或账号未开启POP3/IMAP/SMTP服务");
    case MailCause::LoginDeferred:
        return text(682, "服务器暂时不能登录（邮箱正被另一个程序使用或服务器忙），请稍后再试");
    case MailCause::BadAccountValue:
        return text(683, "邮箱账号或密码含有不能发送的字符（空格、制表符、换行或其他控制字符），没有登录。"
                         "请在邮箱账号设置中改正");
    case MailCause::NoTls:
        return text(651, "服务器不提供加密连接（SSL/STARTTLS），为保护密码没有登录。"
                         "确需不加密发送密码时，请在邮箱账号设置中勾选“允许不加密发送密码”");
    case MailCause::Certificate:
        return text(652, "服务器的证书无法验证，没有登录");
    case MailCause::TlsHandshake:
        return text(653, "无法与服务器建立加密连接，请检查SSL设置和端口");
    case MailCause::BadPort:
        return text(654, "端口号无效：端口必须在1到65535之间");
    case MailCause::HostNotFound:
        return text(655, "找不到服务器：请检查服务器地址");
    case MailCause::Unspecified:
    case MailCause::AnswerLost:
        break;
    }
    switch (m->kind()) {
    case MailErrorKind::Timeout:
        return text(656, "连接服务器超时：服务器没有及时应答，请检查服务器地址、端口和SSL设置");
    case MailErrorKind::Network:
        return text(657, "无法连接服务器，请检查服务器地址和端口");
    case MailErrorKind::Tls:
        return text(652, "服务器的证书无法验证，没有登录");
    case MailErrorKind::Cancelled:
        return text(658, "检查已取消");
    case MailErrorKind::Server:
    case MailErrorKind::Protocol:
    case MailErrorKind::TooLarge:
        break;
    }
    return text(659, "服务器的应答不正确，没有登录");
}

QString FirmMailDomain()
{
    return mailSetting(QStringLiteral("Server"), QStringLiteral("FirmMailDomain"), QStringLiteral("tarvovelmora.com"));
}

bool IsFirmHost(const QString &host)
{
    // A case-insensitive containment test, so any host whose name contains the domain counts as
    // firm.
    return ContainsText(host.toLower(), FirmMailDomain().toLower());
}

// A blocking lookup that returns the first IPv4 address, or an empty string when there is none.
QString HostToIP(const QString &host)
{
    const QHostInfo info = QHostInfo::fromName(host);
    for (const QHostAddress &a : info.addresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol)
            return a.toString();
    return {};
}

qint64 MaxMessageBytes()
{
    bool ok = false;
    const qint64 mb = mailSetting(QStringLiteral("Reception"), QStringLiteral("MaxMessageMB"), {}).trimmed().toLongLong(&ok);
    // Example: MaxMessageMB 50 gives 50 × 1024 × 1024 bytes. A missing, non-numeric or
    // non-positive value gives 100 MB, and values are capped at 1 << 20 MB.
    return (ok && mb > 0 ? std::min<qint64>(mb, 1 << 20) : 100) * 1024 * 1024;
}

int CommandDeadlineMs(const MailServer &server)
{
    bool ok = false;
    const QString text = TrimText(server.TimeOut);
    const int seconds = text.toInt(&ok);
    // Capped at one day: 30 gives 30000 ms.
    if (ok && seconds > 0)
        return std::min(seconds, 24 * 3600) * 1000;
    if (!text.isEmpty()) {
        // Said once per account and value: every client of every run reads it.
        static QMutex lock;
        // Shared by every thread under lock; the key of account ID and text limits the log line to
        // one per bad value per account in this process.
        static QSet<QString> told;
        const QString key = server.ID + QLatin1Char('|') + text;
        QMutexLocker locker(&lock);
        if (!told.contains(key)) {
            told.insert(key);
            wLog(QStringLiteral("TMailReceive.Timeout -- ") + server.EmailAddr + QStringLiteral(" -- time-out \"") + text
                 + QStringLiteral("\" is not a number of seconds above 0; 60 s used"));
        }
    }
    return 60 * 1000;
}

void LoadMailTlsSetting()
{
    const QString ca = mailSetting(QStringLiteral("TLS"), QStringLiteral("CAFile"), {});
    // The CA file is replaced only when one is given and it differs; the trust file always follows
    // TrustedCertsFile.
    if (!ca.isEmpty() && ca != mt::mail::extraCaFile())
        mt::mail::setExtraCaFile(ca);
    const QString trust = TrustedCertsFile();
    if (trust != mt::mail::trustFile())
        mt::mail::setTrustFile(trust);
}

QString TrustedCertsFile()
{
    return GetOptionDir() + QStringLiteral("TrustedCerts.txt");
}

// Starts from a default MailServer so nothing of a previous row stays; ID and UID both receive
// Userid.
void ReadMailServer(const mt::db::Query &q, MailServer &s)
{
    s = MailServer();
    s.ID = s.UID = column(q, QStringLiteral("Userid"));
    s.Dispname = column(q, QStringLiteral("Dispname"));
    s.EmailAddr = column(q, QStringLiteral("EmailAddr"));
    s.Password = column(q, QStringLiteral("PassWord"));
    s.IsUse = column(q, QStringLiteral("IsUse"));
    s.Status = column(q, QStringLiteral("Status"));
    s.TimeOut = column(q, QStringLiteral("Timeout"));
    s.RcvTime = column(q, QStringLiteral("RcvTime"));
    s.ImapAdd = column(q, QStringLiteral("Imapadd"));
    s.SmtpAdd = column(q, QStringLiteral("Smtpadd"));
    s.PopAdd = column(q, QStringLiteral("Popadd"));
    s.ImapSSL = column(q, QStringLiteral("Imapssl"));
    s.SmtpSSL = column(q, QStringLiteral("Smtpssl"));
    s.PopSSL = column(q, QStringLiteral("Popssl"));
    s.ImapPort = column(q, QStringLiteral("ImapPort"));
    s.SmtpPort = column(q, QStringLiteral("SmtpPort"));
    s.PopPort = column(q, QStringLiteral("popPort"));
    s.SmtpSSLPort = column(q, QStringLiteral("SmtpsslPort"));
    s.PopSSLPort = column(q, QStringLiteral("popsslPort"));
    s.ImapSSLPort = column(q, QStringLiteral("ImapsslPort"));
    s.DelMailDay = column(q, QStringLiteral("DelMailDay")).toInt();
    s.RcvGB = column(q, QStringLiteral("RecGB")).toInt();
    s.PlainAuth = TrimText(column(q, QStringLiteral("PlainAuth")));
    // For each firm host that resolves, the host becomes its IP and the matching name field keeps
    // the host name, which configure and SmtpSettings pass on as peerName.
    for (auto [host, name] : {std::pair{&s.ImapAdd, &s.ImapName}, std::pair{&s.SmtpAdd, &s.SmtpName},
                              std::pair{&s.PopAdd, &s.PopName}}) {
        if (!IsFirmHost(*host))
            continue;
        const QString ip = TrimText(GetHostIP(*host));
        if (!ip.isEmpty()) {
            *name = *host;
            *host = ip;
        }
    }
}

// Opens its own connection and reads the row whatever its Status; returns false when no row has
// that Userid.
bool ReadMailServerById(qint64 userid, MailServer &server)
{
    mt::db::Connection conn;
    mt::db::Query q(&conn);
    q.setSql(QStringLiteral("SELECT * FROM emailuser WHERE \"Userid\" = $1"));
    q.addParam(userid);
    q.open();
    if (q.eof())
        return false;
    ReadMailServer(q, server);
    return true;
}

void SetPop(Pop3Client &client, const MailServer &server)
{
    configure(client, server, false, "TMailReceive.SetPop --");
}

void Setimap(ImapClient &client, const MailServer &server)
{
    configure(client, server, true, "TMailReceive.Setimap --");
}

// Unlike configure, portOf exceptions reach the caller here, and no port is remapped for firm
// hosts.
ServerSettings SmtpSettings(const MailServer &s)
{
    LoadMailTlsSetting();
    ServerSettings st;
    st.host = s.SmtpAdd;
    st.peerName = s.SmtpName;
    st.user = s.EmailAddr;
    st.password = DecryptStr(s.Password);
    st.deadlineMs = CommandDeadlineMs(s);
    st.allowPlainAuth = s.PlainAuth == QLatin1String("1");
    if (s.SmtpSSL == QLatin1String("1")) {
        st.tls = TlsMode::Automatic;
        st.port = portOf(s.SmtpSSLPort);
    } else {
        st.tls = TlsMode::WhenOffered;
        st.port = portOf(s.SmtpPort);
    }
    return st;
}

void SetMailAlertHandler(MailAlertHandler handler)
{
    QMutexLocker lock(&g_alertLock);
    g_alert = std::move(handler);
}

bool OpenPOPServer(Pop3Client &client, int ShowAlert, QString *error, std::optional<MailError> *failure)
{
    std::optional<MailError> ownFailure;
    // When the caller passes no failure slot, a local one collects the error so the alert can
    // still name its cause.
    if (!failure)
        failure = &ownFailure;
    const QString login = client.settings().user;
    QString err;
    try {
        // The 5 s time-out covers the open and the NOOP check; once connected, it is raised to 60
        // s.
        client.setTimeout(5000);
        if (!client.isConnected()) {
            const QString e = openThrice(client, failure);
            if (!e.isEmpty())
                err = QStringLiteral("OpenPOPServer 1-- ") + login + QStringLiteral(" -- ") + e;
        } else {
            bool noopRaised = false;
            try {
                client.noop();
            } catch (const MailError &e) {
                // A server's error answer to NOOP shows the connection still works, so only other
                // failures force a reopen; an answer without OK is handled by the branch below.
                noopRaised = e.kind() != MailErrorKind::Server;
            }
            if (noopRaised) {
                try {
                    client.close();
                } catch (...) {
                }
                const QString e = openThrice(client, failure);
                if (!e.isEmpty())
                    err = QStringLiteral("OpenPOPServer 4---- ") + login + QStringLiteral(" ---- ") + e;
            } else if (!client.lastReply().contains(QLatin1String("OK"))) {
                // The NOOP error stays in err even when the reopen then succeeds; it reaches the
                // caller through error, but no alert is raised while connected.
                err = QStringLiteral("Noop Error 2--") + login + QStringLiteral(" -- ") + client.lastReply();
                const QString e = openThrice(client, failure);
                if (!e.isEmpty())
                    err = QStringLiteral("OpenPOPServer 3--- ") + login + QStringLiteral(" --- ") + e;
            }
        }
        if (client.isConnected())
            client.setTimeout(60000);
    } catch (const std::exception &e) {
        err = QStringLiteral("Openpop 5--") + QString::fromUtf8(e.what());
    }
    if (error)
        *error = err;
    // The failure is reported only when there is an error and no connection.
    if (!err.isEmpty() && !client.isConnected())
        reportOpenFailure(err, login, ShowAlert, "Openpop Wlog --", *failure);
    return client.isConnected();
}

bool OpenImap(ImapClient &client, int ShowAlert, QString *error, std::optional<MailError> *failure)
{
    std::optional<MailError> ownFailure;
    if (!failure)
        failure = &ownFailure;
    const QString login = client.settings().user;
    QString err;
    auto openFresh = [&]() {
        // Clears the selected mailbox before every fresh open, so none is assumed on the new
        // connection.
        client.clearSelected();
        return openThrice(client, failure);
    };
    try {
        client.setTimeout(5000);
        if (!client.isConnected()) {
            const QString e = openFresh();
            if (!e.isEmpty())
                err = QStringLiteral("ConnImapServer1 -- ") + login + QStringLiteral(" -- ") + e;
        } else {
            bool noopRaised = false;
            try {
                client.noop();
            } catch (const MailError &e) {
                noopRaised = e.kind() != MailErrorKind::Server;
            }
            if (noopRaised) {
                try {
                    client.close();
                } catch (...) {
                }
                const QString e = openFresh();
                if (!e.isEmpty())
                    err = QStringLiteral("OpenImapServer  4---- ") + login + QStringLiteral(" ---- ") + e;
            } else if (!client.lastReply().contains(QLatin1String("OK"))) {
                err = QStringLiteral("Noop Error --") + login + QStringLiteral(" -- ") + client.lastReply();
                const QString e = openFresh();
                if (!e.isEmpty())
                    err = QStringLiteral("OpenImapServer  3--- ") + login + QStringLiteral(" --- ") + e;
            } else {
                // On a healthy connection CAPABILITY and ID are sent; their failures are ignored.
                try {
                    client.capability();
                    client.id();
                } catch (...) {
                }
            }
        }
        if (client.isConnected()) {
            client.setTimeout(60000);
            try {
                // ID is sent again once connected; failures are ignored here too.
                client.id();
            } catch (...) {
            }
        } else if (err.isEmpty()) {
            // A client left unconnected always gets an error text, so the failure is reported.
            err = QStringLiteral("OpenImapServer  2--") + login + QStringLiteral(" -- not connected");
        }
    } catch (const std::exception &e) {
        err = QStringLiteral("TMailReceive.OpenImap 5--") + QString::fromUtf8(e.what());
    }
    if (error)
        *error = err;
    if (!err.isEmpty() && !client.isConnected())
        reportOpenFailure(err, login, ShowAlert, "OpenImap Wlog --", *failure);
    return client.isConnected();
}

// Probes the receiving server, then SMTP, using timeoutMs for both time-outs. Returns the first
// server whose certificate was refused and for which a fingerprint is known; any other outcome
// gives nullopt.
std::optional<RefusedCertificate> RefusedCertificateOf(const MailServer &server, bool pop, int timeoutMs)
{
    auto probe = [timeoutMs](auto &client, mt::mail::ServerSettings st) -> std::optional<RefusedCertificate> {
        st.timeoutMs = timeoutMs;
        st.deadlineMs = timeoutMs;
        client.setSettings(st);
        try {
            client.open();
            client.close();
        } catch (const MailError &e) {
            client.close();
            const QString name = st.peerName.isEmpty() ? st.host : st.peerName;
            const QString fp = mt::mail::refusedFingerprint(st.user, name, st.port);
            // Only a refusal whose cause is the certificate, and only when refusedFingerprint
            // knows a fingerprint, yields a result.
            if (e.cause() == mt::mail::MailCause::Certificate && !fp.isEmpty())
                return RefusedCertificate{name, st.port, fp};
        } catch (const std::exception &) {
            client.close();
        }
        return std::nullopt;
    };
    std::optional<RefusedCertificate> found;
    if (pop) {
        Pop3Client c;
        SetPop(c, server);
        found = probe(c, c.settings());
    } else {
        ImapClient c;
        Setimap(c, server);
        found = probe(c, c.settings());
    }
    if (found)
        return found;
    // SMTP is probed only when the receiving server showed no refused certificate.
    mt::mail::SmtpClient smtp;
    return probe(smtp, SmtpSettings(server));
}

// Opens and sends ID, with up to three attempts and no close between them; an ID the server
// rejects still counts as success.
bool ImapOpen(ImapClient &client, const QString &step, const std::atomic<bool> *cancel)
{
    client.setTimeout(5000);
    for (int attempt = 1;; ++attempt) {
        try {
            client.open();
            try {
                client.id();
            } catch (const MailError &e) {
                // A server that does not know ID is fine; a connection lost on it is not.
                if (e.kind() != MailErrorKind::Server)
                    throw;
            }
            client.setTimeout(60000);
            return true;
        } catch (const std::exception &e) {
            // A refused login is not tried again (servers lock an account after a few); an
            // [UNAVAILABLE] one, a server out of reach or slow is, up to three times.
            const auto *m = dynamic_cast<const MailError *>(&e);
            // The cancel flag is checked only after a failed attempt; a cancelled or permanently
            // refused login ends at once.
            const bool final = attempt == 3 || (cancel && *cancel)
                || (m && (m->kind() == MailErrorKind::Cancelled || mt::mail::isPermanentRefusal(*m)));
            if (final) {
                wLog(step + QStringLiteral("ImapOpen -- ") + QString::fromUtf8(e.what()));
                return false;
            }
        }
    }
}

// ---- pools -----------------------------------------------------------------

MailClientPools::~MailClientPools()
{
    // Each pool takes its own lock, so both are closed and emptied in turn.
    PopListFree();
    ImapListFree();
}

namespace {
// Each client gets two close attempts with errors ignored, and its tag is set to -1 before
// destruction, so takeSlot's compare from 0 fails on it.
template <class Slots>
void freeSlots(Slots &pool)
{
    for (auto &c : pool) {
        if (!c)
            continue;
        for (int i = 0; i < 2; ++i) {
            try {
                c->close();
            } catch (...) {
            }
        }
        c->tagRef().store(-1);
        c.reset();
    }
}

// A slot is free when its tag is 0; compare_exchange sets it to 1 in one step, so two callers
// never get the same slot. Returns -1 when all slots are taken or empty.
template <class Slots>
int takeSlot(Slots &pool)
{
    for (int i = 0; i < int(pool.size()); ++i) {
        int expected = 0;
        if (pool[i] && pool[i]->tagRef().compare_exchange_strong(expected, 1))
            return i;
    }
    return -1;
}
} // namespace

void MailClientPools::popListCreate(const MailServer &server)
{
    QMutexLocker lock(&m_lock);
    try {
        // Old clients are closed and replaced; every slot then gets a new client configured for
        // server. An exception stops the loop and leaves the remaining slots empty.
        freeSlots(m_pop);
        for (auto &c : m_pop) {
            c = std::make_unique<Pop3Client>();
            // Each client keeps its socket in a thread of its own for the whole session;
            // jobs reach it through inSession().
            c->setOwnThread(true);
            SetPop(*c, server);
        }
    } catch (const std::exception &e) {
        wLog(QStringLiteral("popListCreate --") + QString::fromUtf8(e.what()));
    }
}

void MailClientPools::imapListCreate(const MailServer &server)
{
    QMutexLocker lock(&m_lock);
    try {
        freeSlots(m_imap);
        for (auto &c : m_imap) {
            c = std::make_unique<ImapClient>();
            Setimap(*c, server);
        }
    } catch (const std::exception &e) {
        wLog(QStringLiteral("imapListCreate --") + QString::fromUtf8(e.what()));
    }
}

void MailClientPools::PopListFree()
{
    QMutexLocker lock(&m_lock);
    try {
        freeSlots(m_pop);
    } catch (const std::exception &e) {
        wLog(QStringLiteral("PopListFree --") + QString::fromUtf8(e.what()));
    }
}

void MailClientPools::ImapListFree()
{
    QMutexLocker lock(&m_lock);
    try {
        freeSlots(m_imap);
    } catch (const std::exception &e) {
        wLog(QStringLiteral("ImapListFree --") + QString::fromUtf8(e.what()));
    }
}

// The returned index is reserved until releasePop; -1 means no free client.
int MailClientPools::GetRecpop()
{
    QMutexLocker lock(&m_lock);
    return takeSlot(m_pop);
}

int MailClientPools::GetRecImap()
{
    QMutexLocker lock(&m_lock);
    return takeSlot(m_imap);
}

// An index outside 0..kSlots-1, or a freed slot, gives null. The pointer is used without the lock
// once this returns.
Pop3Client *MailClientPools::popClient(int index) const
{
    QMutexLocker lock(&m_lock);
    return index >= 0 && index < kSlots ? m_pop[index].get() : nullptr;
}

ImapClient *MailClientPools::imapClient(int index) const
{
    QMutexLocker lock(&m_lock);
    return index >= 0 && index < kSlots ? m_imap[index].get() : nullptr;
}

void MailClientPools::releasePop(int index)
{
    // Setting the tag back to 0 makes the slot available to GetRecpop again; an invalid or empty
    // slot is ignored.
    if (Pop3Client *c = popClient(index))
        c->tagRef().store(0);
}

void MailClientPools::releaseImap(int index)
{
    if (ImapClient *c = imapClient(index))
        c->tagRef().store(0);
}
