#include "plugins/prefs/AccountCheck.h"

#include "Public/accounts/MailServers.h"
#include "Public/core/uQvunit.h"
#include "platform/mail/ImapClient.h"
#include "platform/mail/Pop3Client.h"
#include "platform/mail/SmtpClient.h"
#include "platform/mail/TlsPolicy.h"

#include <QMutexLocker>

using mt::mail::MailError;
using mt::mail::MailErrorKind;
using mt::mail::ServerSettings;
using mt::mail::TlsMode;

namespace {

QString Lang(int key, const char *def)
{
    return LangText(QStringLiteral("3003"), QString::number(key), QString::fromUtf8(def));
}

// Why the check failed. The box that allows a plain password is on the page the check runs
// from, so the refusal points there rather than to the account settings.
QString CheckFailureText(const std::exception &e)
{
    const auto *m = dynamic_cast<const MailError *>(&e);
    if (m && m->cause() == mt::mail::MailCause::NoTls)
        return Lang(663, "服务器不提供加密连接（SSL/STARTTLS），为保护密码没有登录。"
                         "确需不加密发送密码时，请勾选本页的“允许不加密发送密码”");
    return MailFailureText(e);
}

// The port box as a number: -1 when it holds none.
int PortOf(const QString &text)
{
    bool ok = false;
    const int p = TrimText(text).toInt(&ok);
    return ok ? p : -1;
}

// A failure of one side: which server and why.
struct SideFailure
{
    QString label;
    QString message;
    QString summary;
    bool noTls = false;
    QString certServer;
    int certPort = 0;
    QString certFingerprint;
    bool cancelled = false;
    bool permanent = false;
};

} // namespace

void AccountCheck::track(std::function<void()> canceller)
{
    QMutexLocker lock(&m_lock);
    m_active = std::move(canceller);
}

void AccountCheck::untrack()
{
    QMutexLocker lock(&m_lock);
    m_active = nullptr;
}

void AccountCheck::cancel()
{
    m_cancel.store(true);
    QMutexLocker lock(&m_lock);
    if (m_active)
        m_active();
}

CheckResult AccountCheck::GetChkMailServer(const AccountEntries &e, int timeoutMs)
{
    CheckResult result;
    LoadMailTlsSetting();
    const QString recvHost = TrimText(e.recvHost);
    const QString smtpHost = TrimText(e.smtpHost);
    // The firm's servers are reached by address (its last one) and spoken to in TLS at once;
    // the certificate is still checked against the name.
    const bool recvFirm = IsFirmHost(recvHost.toLower());
    const bool smtpFirm = IsFirmHost(smtpHost.toLower());
    // The firm's host replaced by its address, checked against its name.
    auto byAddress = [](ServerSettings &s) {
        const QString name = s.host;
        const QString ip = TrimText(GetHostIP(name));
        if (!ip.isEmpty() && ip != name) {
            s.host = ip;
            s.peerName = name;
        }
    };

    // Logs in with one client; a failure becomes a SideFailure of that side.
    auto login = [&](auto &client, ServerSettings s, const QString &label) {
        try {
            if (m_cancel.load())
                throw MailError(MailErrorKind::Cancelled, QStringLiteral("cancelled"));
            if (s.port <= 0 || s.port > 65535)
                throw MailError(MailErrorKind::Network, QStringLiteral("%1:%2: invalid port").arg(s.host).arg(s.port), 0,
                                mt::mail::MailCause::BadPort);
            s.timeoutMs = timeoutMs;
            s.deadlineMs = timeoutMs;
            client.setSettings(s);
            track([&client] { client.cancel(); });
            // A cancel that came between the check above and track() would be missed.
            if (m_cancel.load())
                throw MailError(MailErrorKind::Cancelled, QStringLiteral("cancelled"));
            client.open();
            client.close();
            untrack();
        } catch (const MailError &err) {
            untrack();
            const QString server = s.peerName.isEmpty() ? s.host : s.peerName;
            const QString what = CheckFailureText(err);
            // The details in words the user reads: the server and, where there is one, its
            // own answer or the certificate's fingerprint.
            QString message = what + QStringLiteral("\n") + Lang(660, "服务器：") + server + QLatin1Char(':') + QString::number(s.port);
            SideFailure f{label, {}, label + QStringLiteral(" -- ") + what, err.cause() == mt::mail::MailCause::NoTls, {}, 0, {},
                          err.kind() == MailErrorKind::Cancelled || m_cancel.load()};
            if (err.kind() == MailErrorKind::Server) {
                const QString prefix = s.host + QLatin1Char(':') + QString::number(s.port) + QStringLiteral(": ");
                const QString text = err.text();
                message += QStringLiteral("\n") + Lang(661, "服务器应答：") + (text.startsWith(prefix) ? text.mid(prefix.size()) : text);
            }
            if (err.kind() == MailErrorKind::Tls) {
                const QString fp = mt::mail::refusedFingerprint(s.user, server, s.port);
                if (!fp.isEmpty()) {
                    f.certServer = server;
                    f.certPort = s.port;
                    f.certFingerprint = fp;
                    message += QStringLiteral("\n") + Lang(662, "证书的SHA-256指纹：") + fp;
                }
            }
            f.message = message;
            f.permanent = mt::mail::isPermanentRefusal(err);
            throw f;
        } catch (const std::exception &err) {
            untrack();
            const QString what = CheckFailureText(err);
            throw SideFailure{label, what, label + QStringLiteral(" -- ") + what, false, {}, 0, {}, m_cancel.load()};
        }
    };

    try {
        ServerSettings recv;
        recv.user = e.user;
        recv.password = e.password;
        recv.port = PortOf(e.recvPort);
        recv.allowPlainAuth = e.plainAuth;
        // The rule of reception and sending: ticked, TLS at once (STARTTLS where the server
        // greets in plain text); unticked, STARTTLS whenever offered.
        recv.tls = !e.recvTls ? TlsMode::WhenOffered : recvFirm ? TlsMode::Implicit : TlsMode::Automatic;
        if (e.imap) {
            // IMAP always goes to the name, never to a resolved address.
            recv.host = recvHost;
            recv.autoReconnect = true;
            mt::mail::ImapClient imap;
            login(imap, recv, Lang(629, "Imap错误"));
        } else {
            recv.host = recvHost;
            if (recvFirm)
                byAddress(recv);
            mt::mail::Pop3Client pop;
            login(pop, recv, Lang(628, "POP错误"));
        }

        ServerSettings smtp;
        smtp.user = e.user;
        smtp.password = e.password;
        smtp.port = PortOf(e.smtpPort);
        smtp.allowPlainAuth = e.plainAuth;
        smtp.tls = !e.smtpTls ? TlsMode::WhenOffered : smtpFirm ? TlsMode::Implicit : TlsMode::Automatic;
        smtp.host = smtpHost;
        if (smtpFirm)
            byAddress(smtp);
        mt::mail::SmtpClient client;
        login(client, smtp, Lang(630, "Smtp错误"));
    } catch (const SideFailure &f) {
        result.text = f.label + QStringLiteral(" -- ") + f.message;
        result.summary = f.summary;
        result.noTls = f.noTls;
        result.certServer = f.certServer;
        result.certPort = f.certPort;
        result.certFingerprint = f.certFingerprint;
        result.cancelled = f.cancelled;
        result.permanent = f.permanent;
    } catch (const std::exception &err) {
        // Whatever else went wrong is a failed check too, never a pass.
        wLog(QStringLiteral("TFUserAdd.GetChkMailServer --") + QString::fromUtf8(err.what()));
        result.text = result.summary = CheckFailureText(err);
    }
    return result;
}

CheckResult AccountCheck::Run(const AccountEntries &e, const std::function<void(int)> &onTry)
{
    CheckResult r;
    for (int timeoutMs : TryTimeouts) {
        if (m_cancel.load()) {
            r.cancelled = true;
            break;
        }
        if (onTry)
            onTry(timeoutMs);
        r = GetChkMailServer(e, timeoutMs);
        // A certificate that does not verify will not verify on the next try either, nor
        // will a server without TLS start offering it; a refused password tried again only
        // brings the server's lock on the account nearer.
        if (r.ok() || r.cancelled || r.noTls || r.permanent || !r.certFingerprint.isEmpty())
            break;
    }
    return r;
}
