#pragma once
// The send behind the sending window: one stored mail, or every row of a group mailing,
// over the account's SMTP server. Runs in a worker thread; what the window shows comes
// back through CourierSink (called from that thread).
#include "Public/compose/SentMailList.h"
#include "platform/mail/SmtpClient.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace mt::db {
class SessionClaims;
}

namespace mt::courier {

// Captions of the sending window (language section 2007).
struct CourierTexts
{
    QString s100, s101, s102, s103, s104;
    QString s105, s106, s107, s108, s109, s110, s111, s112, s113, s114, s115, s116;
    static CourierTexts load();
};

// The stored message as it goes out: the top-level header block without its Bcc field
// (continuation lines included); the rest byte for byte.
QByteArray WithoutBcc(const QByteArray &message);
// Bare addresses of To, Cc and Bcc in the top-level header block, each once
// (case-insensitively), in that order.
QStringList EnvelopeRecipients(const QByteArray &message);
// Option/SendMail.Bin gets each accepted mail's id (Public/compose/SentMailList.h).
using mt::compose::AppendSendMailBin;
// A send failure in plain words for the user, with the server's own text.
QString PlainSendError(const std::exception &e);

// mail<d>."isSend" of a single mail whose data the server got without answering its final
// dot: it stays a draft, and only the user sends it again.
constexpr int kMailOutcomeUnknown = 2;

class CourierSink
{
public:
    virtual ~CourierSink() = default;
    virtual void row(const QString &task, const QString &state) = 0;
    virtual void progress(qint64 done, qint64 total) = 0;
    virtual void caption(const QString &text) = 0;
    // A group row was sent and marked (the workspace's sent list learns of it).
    virtual void groupMailSent(const QString &mailId) = 0;
};

struct SendOutcome
{
    enum Kind {
        Sent,      // everything sent and marked
        Stopped,   // nothing to send (mail, file or account missing): no result text
        Failed     // see the flags
    } kind = Stopped;
    QString error;            // plain words
    bool transferred = false; // the server accepted the data (a failure came after it)
    bool groupBegun = false;  // the group loop had begun
    bool cancelled = false;
    bool permanent = false;   // a refusal another try cannot change (no TLS, certificate)
    // The data went out but the answer to its final dot never came: the server may have the
    // mail, so it is not sent again by itself (the mail is marked, see kMailOutcomeUnknown).
    bool answerLost = false;
    QString mailId;           // the single mail that was sent
    QString subject;          // and its subject
};

class MailCourier
{
public:
    explicit MailCourier(CourierSink &sink);
    MailCourier(const MailCourier &) = delete;
    MailCourier &operator=(const MailCourier &) = delete;

    // Pause between two messages of a group (paces the server).
    static constexpr int kGroupPauseMs = 2000;

    // The whole send of the window; never throws.
    SendOutcome SendMail(const QString &mailId, const QString &groupMails);
    // Cancel: ends the current server call and the group before its next row. Any thread.
    void stop();
    // The program ends: stops like Cancel, but an unfinished group stays marked, so the
    // next start sends its remaining rows.
    void stopForShutdown();
    bool stopped() const { return m_close.load(); }
    // Closes the connection (errors ignored).
    void closeConnection();

private:
    struct MailRow;
    struct Account;
    SendOutcome sendSingle(const MailRow &mail, const Account &account);
    SendOutcome sendGroup(const MailRow &group, const Account &account, mt::db::SessionClaims &claim);
    bool OpenSmtp();
    bool pause(int ms);
    void transfer(const QString &file, const Account &account);

    CourierSink &m_sink;
    CourierTexts m_t;
    mt::mail::SmtpClient m_smtp;
    QString m_refusal;  // a login refusal no other try changes, met while reconnecting
    std::atomic<bool> m_close{false};
    std::atomic<bool> m_shutdown{false};
    std::mutex m_waitLock;
    std::condition_variable m_wake;
};

} // namespace mt::courier
