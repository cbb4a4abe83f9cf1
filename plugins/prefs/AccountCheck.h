#pragma once
// The login check of the add-mailbox wizard's second page: the receiving server (POP3 or
// IMAP4) and then the SMTP server are logged in to with what the page holds, up to three
// times with growing time-outs. Runs in a worker thread; cancel() from any thread ends it.
#include <QMutex>
#include <QString>
#include <atomic>
#include <functional>
#include <vector>

// What the second page holds for one check.
struct AccountEntries
{
    bool imap = false;       // the type box: IMAP, else POP3
    QString user;            // the account, also the login name
    QString password;        // as typed, never trimmed
    QString recvHost;
    QString recvPort;        // as typed: not a number counts as port -1
    bool recvTls = false;
    QString smtpHost;
    QString smtpPort;
    bool smtpTls = false;
    // "允许不加密发送密码": the password may go to a server that offers no TLS.
    bool plainAuth = false;
};

struct CheckResult
{
    // "" on success, else the label of the failing server, " -- " and what failed in Chinese,
    // then the server and, where there is one, the server's answer or the certificate's
    // fingerprint (the error list's text).
    QString text;
    // The label and what failed, without the details (the wizard's failure line).
    QString summary;
    // Set when a server's certificate did not verify: the server (its name and port) and
    // the SHA-256 fingerprint of the certificate it showed, for the user to accept or not.
    QString certServer;
    int certPort = 0;
    QString certFingerprint;
    bool cancelled = false;
    bool noTls = false;      // the server offers no TLS and plain text was not allowed
    bool permanent = false;  // a refusal no other try changes (login refused, certificate...)
    bool ok() const { return text.isEmpty() && !cancelled; }
};

class AccountCheck
{
public:
    // The time-outs of the three tries, in ms.
    static constexpr int TryTimeouts[3] = {5000, 8000, 10000};

    // One try, every client with timeoutMs.
    CheckResult GetChkMailServer(const AccountEntries &e, int timeoutMs);
    // Up to three tries (TryTimeouts); a refused login or certificate, a server without TLS
    // or a cancel ends them early; a passing refusal (server busy) is tried again.
    // onTry (optional) hears the time-out of each try as it starts.
    CheckResult Run(const AccountEntries &e, const std::function<void(int timeoutMs)> &onTry = {});
    void cancel();
    bool isCancelled() const { return m_cancel.load(); }

private:
    void track(std::function<void()> canceller);
    void untrack();

    std::atomic<bool> m_cancel{false};
    QMutex m_lock;
    std::function<void()> m_active;  // cancels the client now connecting
};
