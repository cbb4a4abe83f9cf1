#pragma once
// An account's mail servers as read from emailuser, client set-up with the one TLS
// policy, the checked openers used by reception and the work-list replay, and the
// per-account pools of four clients per protocol.
#include "platform/db/Db.h"
#include "platform/mail/ImapClient.h"
#include "platform/mail/Pop3Client.h"
#include "platform/mail/SmtpClient.h"

#include <QMutex>
#include <QString>
#include <array>
#include <atomic>
#include <functional>
#include <optional>
#include <memory>

struct MailServer
{
    QString ID, UID;
    QString Dispname;
    QString EmailAddr;      // also the login name
    QString Password;       // hexadecimal text of uDesStr, never the password itself
    QString IsUse, Status;
    QString TimeOut, RcvTime;  // TimeOut: seconds one server command may take in all
    QString ImapAdd, SmtpAdd, PopAdd;
    QString ImapSSL, SmtpSSL, PopSSL;
    QString ImapBak, PopBak;
    QString ImapPort, SmtpPort, PopPort;
    QString SmtpSSLPort, PopSSLPort, ImapSSLPort;
    int DelMailDay = 0;
    int RcvGB = 0;
    // "1": the password may go over a connection without TLS to a server that offers none
    // (POP3, IMAP and SMTP alike; column PlainAuth, setting "允许不加密发送密码").
    QString PlainAuth;
    // The host names as stored, for the certificate check when a host was replaced by
    // its address (empty when it was not replaced).
    QString ImapName, SmtpName, PopName;
};

// What failed, in one Chinese sentence a user can act on (password refused, no TLS offered
// and where to allow it, certificate, time-out, bad port, unknown host...); language section
// 3003. Any exception is taken; one that is not a MailError gets a general text.
QString MailFailureText(const std::exception &e);
// The same in a few words, for a status line ("密码被拒绝", "服务器证书未通过验证"...).
QString MailFailureShort(const std::exception &e);
// An account's value (its address, say) as a status line or alert may show it: a line break,
// tab or other control character becomes a visible escape ("\r", "\x01"), so a stored
// address can neither break the line nor pass for another text.
QString ShownAccountText(const QString &text);

// The firm's mail domain (setting Option/Mail.ini [Server] FirmMailDomain; built-in
// default otherwise). Hosts containing it get the firm's connection rules.
QString FirmMailDomain();
bool IsFirmHost(const QString &host);
// The first IPv4 address the system resolver gives ("" when none).
QString HostToIP(const QString &host);

// The largest message reception takes (Option/Mail.ini [Reception] MaxMessageMB, default
// 100); a larger one is skipped.
qint64 MaxMessageBytes();
// The account's time-out (the Timeout column, seconds; 60 when unset) in ms: the overall
// limit of one server command.
int CommandDeadlineMs(const MailServer &server);

// The TLS policy's settings: the extra CA file from Option/Mail.ini [TLS] CAFile, when set,
// and the certificates users accepted per account and server (TrustedCertsFile).
void LoadMailTlsSetting();
// Option/TrustedCerts.txt of the program folder.
QString TrustedCertsFile();

// Fills server from the current row of an emailuser query.
void ReadMailServer(const mt::db::Query &query, MailServer &server);
// Reads the emailuser row of one account (bound parameter); false when there is none.
bool ReadMailServerById(qint64 userid, MailServer &server);

// Configure one client from an account (errors logged "TMailReceive.SetPop --" /
// "TMailReceive.Setimap --"; the client keeps what was set so far).
void SetPop(mt::mail::Pop3Client &client, const MailServer &server);
void Setimap(mt::mail::ImapClient &client, const MailServer &server);
// The SMTP side of an account (Smtpssl "1": TLS at once on SmtpsslPort, STARTTLS when the
// server greets in plain text; else SmtpPort with STARTTLS whenever offered).
mt::mail::ServerSettings SmtpSettings(const MailServer &server);

// Desktop alerts of the openers (caption, text, image index). The reception module routes
// them to the host; without a handler they are only logged.
using MailAlertHandler = std::function<void(const QString &caption, const QString &text, int imageIndex)>;
void SetMailAlertHandler(MailAlertHandler handler);

// Make sure the client is connected and answering; ShowAlert 1 shows a failure as an alert.
// error (optional) receives the kept error text, failure (optional) the last error the
// client raised. A refusal another try cannot change (isPermanentRefusal) is tried once.
bool OpenPOPServer(mt::mail::Pop3Client &client, int ShowAlert, QString *error = nullptr,
                   std::optional<mt::mail::MailError> *failure = nullptr);
bool OpenImap(mt::mail::ImapClient &client, int ShowAlert, QString *error = nullptr,
              std::optional<mt::mail::MailError> *failure = nullptr);
// A certificate a server of the account showed and that did not verify: server is the name
// it must carry (the key of trustCertificate with the account's login and port).
struct RefusedCertificate
{
    QString server;
    int port = 0;
    QString fingerprint;
};
// Connects to the account's receiving server (POP3 or IMAP, as pop says) and its SMTP
// server as reception and sending do, and gives the first certificate refused; nullopt when
// none was. Blocks up to timeoutMs per server; any other failure is no certificate's.
std::optional<RefusedCertificate> RefusedCertificateOf(const MailServer &server, bool pop, int timeoutMs = 10000);

// The replay's opener: up to three attempts, one for a refusal or once cancel is set; a
// failure is logged as step + "ImapOpen -- " + message.
bool ImapOpen(mt::mail::ImapClient &client, const QString &step, const std::atomic<bool> *cancel = nullptr);

// The pools of one account: four POP3 and four IMAP slots. A client's tag is its busy
// mark: 0 free, 1 taken by a job, -1 being freed. Taking and rebuilding hold the lock;
// a job gives its client back with release*. A POP3 client has a thread of its own where
// its socket stays: a job uses it through Pop3Client::inSession().
class MailClientPools
{
public:
    static constexpr int kSlots = 4;
    MailClientPools() = default;
    ~MailClientPools();
    MailClientPools(const MailClientPools &) = delete;
    MailClientPools &operator=(const MailClientPools &) = delete;

    void popListCreate(const MailServer &server);
    void imapListCreate(const MailServer &server);
    void PopListFree();
    void ImapListFree();
    // Index of a free client, now marked taken; -1 when all four are taken (or none exist).
    int GetRecpop();
    int GetRecImap();
    mt::mail::Pop3Client *popClient(int index) const;
    mt::mail::ImapClient *imapClient(int index) const;
    void releasePop(int index);
    void releaseImap(int index);

private:
    mutable QMutex m_lock;
    std::array<std::unique_ptr<mt::mail::Pop3Client>, kSlots> m_pop;
    std::array<std::unique_ptr<mt::mail::ImapClient>, kSlots> m_imap;
};
