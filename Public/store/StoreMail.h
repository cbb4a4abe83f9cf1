#pragma once
// The store step: one raw message file of the message store becomes one stored mail.
// Decodes the file in receive mode, builds the decode JSON, applies customer matching,
// the blacklist and the account's receive rules, and writes every row of the mail
// (mail, mfrom, mdfrom, maction, mtext, matta, ref of its shard, mulid, and the IMAP
// work-list rows it causes) in one transaction.
//
// Used by the decoder program for received mail and by the in-host filing service for
// composed mail; each caller gets told what was stored through the notifier.
#include "platform/db/Db.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

// The filing record: where and how a message is to be filed. An empty text counts as "0".
struct Mailrecv
{
    QString PopType;       // "pop" or "imap"
    QString MStatus;       // box code
    QString CustID;
    QString CustLinkID;
    QString CustFolderID;
    QString ImageGuid;     // tracking-image id of an own sent mail
    int gb = 0;            // 1 = match the sender to a customer contact
    QString ImapDirID;     // folder id ("dirid") of the mail
    QString isSend;        // "1" own (sent) mail
    QString MRead;
    int isGroup = 0;       // 1 = a recipient copy of a group mailing (no UIDL kept)
    QString ResultDir;     // out: folder id the mail was filed under
    QString isSave;        // "1" = saved by the composer

    void clear() { *this = Mailrecv(); }
};

// What one stored mail looks like to the notices (node file or in-process hand-over).
struct StoredMail
{
    qint64 mailId = 0;
    QString dirId;             // final folder id
    QString subject;           // for the status text
    nlohmann::ordered_json node;  // the new-mail node, keys in the node file's order
    QByteArray nodeJson() const;  // one line, ASCII with \u escapes
};

class StoreMail
{
public:
    enum class Result {
        Stored,         // committed
        AlreadyStored,  // this message (account, folder, UIDL) was stored before: nothing written
        NoFile,         // the message file is missing or empty
        EmptyMail,      // From, To, CC, BCC and subject all empty: not stored
        Failed,         // the message was refused (decode error, a statement the database
                        // rejects for its values): nothing of the mail is stored
        Unavailable,    // the database could not be reached or could not serve; nothing is
                        // known to be stored and the same call may simply be made again
        AccountGone,    // the account is deleted (or being deleted): nothing is stored, and
                        // the message belongs to nobody any more
    };

    struct Options
    {
        // The filing service stores maction without the read-receipt flag column.
        bool writeMrepi = true;
        // Form name in the log lines ("TfunwrapEXE" in the decoder, "Tfunwrap" in the host).
        QString logName = QStringLiteral("TfunwrapEXE");
        // The commit answers before the server has flushed it to disk; the caller makes
        // the mails durable with flushCommits() before it lets go of what they came from.
        bool deferFlush = false;
    };

    // Called after each commit, in the storing thread (hop to the main thread inside
    // when the notices must come from there). Exceptions are caught and logged.
    using Notifier = std::function<void(const StoredMail &)>;

    StoreMail();
    explicit StoreMail(const Options &options);

    void setNotifier(Notifier notifier) { m_notifier = std::move(notifier); }

    // A read run right after the commit of a new mail, in the same round trip, built from
    // the folder id the mail was filed under (nullopt: none). What it gave is in
    // followUpResult() until the next store; absent when it did not run.
    using FollowUp = std::function<std::optional<mt::db::Statement>(const QString &dirId)>;
    void setFollowUp(FollowUp followUp) { m_followUp = std::move(followUp); }
    const std::optional<mt::db::PipelineResult> &followUpResult() const { return m_followUpResult; }
    const Options &options() const { return m_options; }

    // The id of the next new mail, drawn from mtid_mailid_seq by the caller (0: drawn by
    // the store itself). Callers storing several mails at once draw them in their order.
    void setNewMailId(qint64 id) { m_newMailId = id; }

    // Decodes FilePath and stores it. MailID in: the id to store again ("", "0" or "-1"
    // for a new mail); out: the id used. On success Recv.ResultDir holds the folder id.
    // True when the mail is stored (also when it had been stored before).
    // After a failure the files the decode wrote beside the message (part files, HTML
    // copy) are removed; the message file itself is never touched: what becomes of it is
    // the caller's decision. Only a duplicate of a mail already stored from another file
    // loses its message file.
    bool UnwrapDec(const QString &UidlID, const QString &FilePath, Mailrecv &Recv, QString &MailID,
                   const QString &SDate, const QString &Uid, const QString &FGuid);

    // UnwrapDec in two halves, so that the decode of one message can run while another is
    // stored. decode() touches no database and no member: it may run on another thread
    // than the storing one. storeDecoded() does the rest of UnwrapDec with what it got;
    // discard() takes back what the decode wrote when the mail is not going to be stored.
    struct Decoded
    {
        QString filePath;
        Result result = Result::Failed;  // NoFile, Failed (decode error), or Stored: ready to store
        QString error;                   // why the decode failed
        QStringList written;             // part files and HTML copy beside the message
        nlohmann::ordered_json js;       // the decode JSON up to the parts
        nlohmann::ordered_json parts;    // the part list (null when there is none)
        int partCount = 0;
        QString from, tos, subject;
        int gb = 0;
        QString uid;
    };
    Decoded decode(const QString &UidlID, const QString &FilePath, const Mailrecv &Recv, const QString &SDate,
                   const QString &Uid, const QString &FGuid) const;
    bool storeDecoded(Decoded &&decoded, Mailrecv &Recv, QString &MailID);
    static void discard(const Decoded &decoded);

    // Stores a decode JSON. MailID in/out as above; DirID out: the final folder id.
    bool UntangleDB(const QString &JsonText, QString &MailID, QString &DirID);

    // How the last call ended, and the error text of a failure.
    Result lastResult() const { return m_lastResult; }
    const QString &lastError() const { return m_lastError; }
    // Files of the message folder the last UnwrapDec wrote (part files and HTML copy).
    const QStringList &writtenFiles() const { return m_written; }

    // Waits until every commit made so far, deferred ones included, is on disk (one
    // synchronous commit that writes a log record flushes all that came before it; one
    // that writes nothing does not wait at all). Throws mt::db::DbError.
    static void flushCommits();

    // The first From address is listed in the blacklist (case-insensitive equality).
    static bool GetBlackList(const QString &from);
    // Box code of a special box's folder id ("" when unknown).
    static QString GetTreeBoxID(const QString &boxTreeId);
    // The account is active and an IMAP account.
    static bool GetMailUserTypeisImap(const QString &userId);

    // "mail.SendDate" from the message date D and the first Received date R (invalid = zero).
    static QDateTime ChooseSendDate(const QDateTime &D, const QDateTime &R, const QDateTime &now);

private:
    // What storeDecoded adds to the store's first batch of reads: customer matching and
    // the blacklist of the sender, with its own log prefix for their failures.
    struct Prelude
    {
        QString from;
        QString account;
        int gb = 0;
        QString logPrefix;
    };
    bool store(const nlohmann::ordered_json &js, QString &MailID, QString &DirID, const Prelude *prelude = nullptr);
    void removeWrittenFiles();
    // Records a failure; an unavailable database is left to the caller to report (once,
    // not per message), anything else is logged here.
    void fail(const std::exception &e, const QString &logPrefix);

    Options m_options;
    Notifier m_notifier;
    FollowUp m_followUp;
    std::optional<mt::db::PipelineResult> m_followUpResult;
    Result m_lastResult = Result::Failed;
    QString m_lastError;
    QStringList m_written;
    // Set by store(): the raw file belongs to a mail that stays stored.
    bool m_rawInUse = false;
    qint64 m_newMailId = 0;
};
