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
    QString certServer;
    int certPort = 0;
    QString certFingerprint;
    bool cancelled = false;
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
                throw MailError(MailErrorKind::Network, QStringLiteral("%1:%2: invalid port").arg(s.host).arg(s.port));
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
            SideFailure f{label, err.text(), {}, 0, {}, err.kind() == MailErrorKind::Cancelled || m_cancel.load()};
            if (err.kind() == MailErrorKind::Tls) {
                const QString server = s.peerName.isEmpty() ? s.host : s.peerName;
                const QString fp = mt::mail::refusedFingerprint(s.user, server, s.port);
                if (!fp.isEmpty()) {
                    f.certServer = server;
                    f.certPort = s.port;
                    f.certFingerprint = fp;
                }
            }
            throw f;
        } catch (const std::exception &err) {
            untrack();
            throw SideFailure{label, QString::fromUtf8(err.what()), {}, 0, {}, m_cancel.load()};
        }
    };

    try {
        ServerSettings recv;
        recv.user = e.user;
        recv.password = e.password;
        recv.port = PortOf(e.recvPort);
        recv.tls = !e.recvTls ? TlsMode::None : recvFirm ? TlsMode::Implicit : TlsMode::Automatic;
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
        smtp.tls = !e.smtpTls ? TlsMode::None : smtpFirm ? TlsMode::Implicit : TlsMode::Automatic;
        smtp.host = smtpHost;
        if (smtpFirm)
            byAddress(smtp);
        mt::mail::SmtpClient client;
        login(client, smtp, Lang(630, "Smtp错误"));
    } catch (const SideFailure &f) {
        result.text = f.label + QStringLiteral(" -- ") + f.message;
        result.certServer = f.certServer;
        result.certPort = f.certPort;
        result.certFingerprint = f.certFingerprint;
        result.cancelled = f.cancelled;
    } catch (const std::exception &err) {
        // Whatever else went wrong is a failed check too, never a pass.
        wLog(QStringLiteral("TFUserAdd.GetChkMailServer --") + QString::fromUtf8(err.what()));
        result.text = QString::fromUtf8(err.what());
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
        // A certificate that does not verify will not verify on the next try either.
        if (r.ok() || r.cancelled || !r.certFingerprint.isEmpty())
            break;
    }
    return r;
}
