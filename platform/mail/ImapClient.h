#pragma once
// IMAP4rev1 client (RFC 3501 with UIDPLUS, ID): blocking, cancellable from another
// thread. Mailbox names are passed and returned in the server's modified UTF-7 form
// (Public/reception/ImapUtf7.h converts). A tagged NO/BAD raises MailError(Server) with the
// server's text.
#include "platform/mail/MailConnection.h"
#include "platform/mail/ServerSettings.h"

#include <QList>
#include <QMap>
#include <QStringList>
#include <functional>

class QIODevice;

namespace mt::mail {

struct ImapMailbox
{
    QStringList attributes;  // as sent: "\\HasNoChildren", "\\Sent", ...
    QString delimiter;       // "" for NIL
    QString name;            // modified UTF-7, as the server names it
    bool hasAttribute(const QString &a) const { return attributes.contains(a, Qt::CaseInsensitive); }
};

struct ImapSelectInfo
{
    QString mailbox;
    qint64 exists = 0;
    qint64 recent = 0;
    quint32 uidValidity = 0;
    quint32 uidNext = 0;
    QStringList flags;
    bool readOnly = false;
};

struct ImapFetchItem
{
    qint64 seq = 0;
    quint32 uid = 0;
    QStringList flags;
    bool hasFlags = false;
    QByteArray body;      // BODY[] / BODY[HEADER] bytes exactly as sent
    bool hasBody = false;
    qint64 size = -1;     // RFC822.SIZE
    // The body went to the device uidFetchEach was given (body stays empty): the bytes
    // written there and its lines.
    bool streamed = false;
    qint64 streamedBytes = 0;
    qint64 streamedLines = 0;
    QByteArray streamedFirstLine;  // without its line end, at most kFirstLineKept bytes
    static constexpr qsizetype kFirstLineKept = 1000;
};

struct ImapCopyUid
{
    bool valid = false;   // the server answered COPYUID / APPENDUID
    quint32 uidValidity = 0;
    QString sourceUids;   // uid set as sent by the server
    QString destUids;
};

class ImapClient
{
public:
    ImapClient();
    ~ImapClient();

    void setSettings(const ServerSettings &s);
    const ServerSettings &settings() const { return m_settings; }
    void setTimeout(int ms);
    int timeout() const { return m_conn.timeout(); }
    std::atomic<int> &tagRef() { return m_tag; }

    // Connects, upgrades as the settings say, logs in and reads the capabilities.
    void open();
    // LOGOUT when connected (errors ignored), then drops the connection.
    void close();
    bool isConnected() const { return m_conn.isOpen() && m_loggedIn; }
    void cancel() { m_conn.cancel(); }

    QString lastReply() const { return m_lastReply; }
    QStringList capabilities() const { return m_caps; }
    bool hasCapability(const QString &cap) const { return m_caps.contains(cap, Qt::CaseInsensitive); }

    void noop();
    QStringList capability();
    // RFC 2971 ID with our name and version; the server's answer is not used.
    void id();

    QList<ImapMailbox> list(const QString &reference = {}, const QString &pattern = QStringLiteral("*"));
    QList<ImapMailbox> lsub(const QString &reference = {}, const QString &pattern = QStringLiteral("*"));

    ImapSelectInfo select(const QString &mailbox);
    ImapSelectInfo examine(const QString &mailbox);
    const ImapSelectInfo &selected() const { return m_selected; }
    // Forget the current mailbox (the next call selects again).
    void clearSelected() { m_selected = {}; }

    // FETCH by sequence set: UID and FLAGS of each message.
    QList<ImapFetchItem> fetchUids(const QString &sequenceSet = QStringLiteral("1:*"));
    // The UIDs alone, in the server's order (a whole folder's listing kept small).
    QList<quint32> fetchUidList(const QString &sequenceSet = QStringLiteral("1:*"));
    QList<ImapFetchItem> uidFetchFlags(const QString &uidSet);
    // UID and RFC822.SIZE of each message of the set.
    QList<ImapFetchItem> uidFetchSizes(const QString &uidSet);
    // The whole message without setting \Seen (BODY.PEEK[]).
    QByteArray uidFetchMessage(quint32 uid);
    QByteArray fetchMessage(qint64 seq);
    QByteArray uidFetchHeader(quint32 uid);
    // One UID FETCH for a whole set: each message is handed to onItem as soon as its answer
    // is read, so a batch never sits in memory at once (the size cap applies per message).
    // items: "BODY.PEEK[]" (whole messages) or "BODY.PEEK[HEADER]"; UID and FLAGS always come.
    // body (whole messages only) is asked for a device when a body's size is announced: a
    // device gets the body as it arrives, every line ending in CR LF (a bare LF becomes
    // CR LF, an unended last line is ended), and the item says streamed; nullptr keeps
    // that body in memory. expectedBytes: the sizes the server gave for the set (0 when
    // unknown); the whole answer may exceed them by a margin only, and so may the time
    // the command is given for it.
    void uidFetchEach(const QString &uidSet, const QByteArray &items,
                      const std::function<void(const ImapFetchItem &)> &onItem,
                      const std::function<QIODevice *(qint64 size)> &body = {}, qint64 expectedBytes = 0);
    // mode "+FLAGS", "-FLAGS", "FLAGS" (".SILENT" optional).
    void uidStore(const QString &uidSet, const QString &mode, const QStringList &flags);
    ImapCopyUid uidCopy(const QString &uidSet, const QString &mailbox);
    ImapCopyUid append(const QString &mailbox, const QByteArray &message, const QStringList &flags = {});
    void expunge();
    // UID EXPUNGE (UIDPLUS); raises when the server does not offer it.
    void uidExpunge(const QString &uidSet);
    // UIDs of messages whose header field contains value.
    QList<quint32> uidSearchHeader(const QString &field, const QString &value);

    void createMailbox(const QString &mailbox);
    void renameMailbox(const QString &from, const QString &to);
    void deleteMailbox(const QString &mailbox);
    void subscribe(const QString &mailbox);
    void logout();

    // Tokens of one response (exposed for tests).
    struct Token
    {
        enum Type { Atom, String, Nil, List } type = Atom;
        QByteArray text;
        QList<Token> list;
    };

private:
    struct Untagged
    {
        QByteArray kind;      // "LIST", "FETCH", "EXISTS", "OK", "CAPABILITY", ...
        qint64 number = -1;   // the leading number of "* n EXISTS"
        QByteArray code;      // response code of a status response, without brackets
        QByteArray text;
        QList<Token> tokens;  // rest of the line, tokenised (not for status responses)
    };
    struct Reply
    {
        QByteArray status;    // OK, NO, BAD
        QByteArray code;
        QString text;
    };
    // Takes what a command keeps of one untagged response, returning the memory it kept;
    // responses are dropped once handed on.
    using Collector = std::function<qint64(const Untagged &)>;
    struct Limits
    {
        Collector collect;
        qint64 literalBytes = 0;  // largest literal held in memory (0: kMaxKeptBytes)
        qint64 answerBytes = 0;   // largest answer on the wire (0: see bodies)
        // The answer carries message bodies: a message and 16 MB by default, else (a
        // listing) twice kMaxKeptBytes.
        bool bodies = false;
    };
    // A command: atoms/quoted text, with literals sent as separate chunks.
    struct Part
    {
        QByteArray data;
        bool literal = false;
    };

    void ensureOpen();
    void login();
    void loginWith(TlsMode mode);
    Reply run(const QList<Part> &parts, bool throwOnNo = true);
    Reply run(const QList<Part> &parts, bool throwOnNo, const Limits &limits);
    Reply runGuarded(const QList<Part> &parts, bool throwOnNo, const Limits &limits);
    Reply runText(const QByteArray &text, bool throwOnNo = true);
    Reply runText(const QByteArray &text, bool throwOnNo, const Limits &limits);
    // One response with its literals; counts its bytes against the answer's budget.
    QByteArray readResponse();
    void spend(qint64 bytes);
    void streamLiteral(QIODevice &out, qint64 n);
    qint64 defaultAnswerBytes() const { return m_settings.maxMessageBytes + 16 * 1024 * 1024; }
    Untagged parseUntagged(const QByteArray &raw);
    void absorb(const Untagged &u);
    static Part mailboxArg(const QString &name);
    static Part stringArg(const QByteArray &value);
    QList<ImapMailbox> listLike(const QByteArray &cmd, const QString &reference, const QString &pattern);
    ImapSelectInfo selectLike(const QByteArray &cmd, const QString &mailbox);
    // A collector keeping every FETCH item in out.
    static Collector itemsInto(QList<ImapFetchItem> &out);
    // "command set (items)", every item answered.
    QList<ImapFetchItem> fetchItems(const QByteArray &command, const QString &set, const QByteArray &items);
    static bool fetchItem(const Untagged &u, ImapFetchItem &it);
    static ImapCopyUid parseCopyUid(const QByteArray &code, bool append);
    static void checkSet(const QString &set);

    MailConnection m_conn;
    ServerSettings m_settings;
    ImapSelectInfo m_selected;
    QStringList m_caps;
    QString m_lastReply;
    int m_tagCounter = 0;
    bool m_loggedIn = false;
    bool m_everOpened = false;
    std::atomic<int> m_tag{0};
    // The current answer: bytes it may still take, the largest literal kept in memory.
    qint64 m_answerLeft = 0;
    qint64 m_answerCap = 0;
    qint64 m_literalCap = 0;
    // Set during uidFetchEach: where message bodies go, and what the last response streamed.
    std::function<QIODevice *(qint64)> m_bodyDevice;
    struct Streamed
    {
        bool active = false;
        qint64 bytes = 0;
        qint64 lines = 0;
        QByteArray firstLine;
        bool firstLineDone = false;
    } m_streamed;
    QByteArray m_chunk, m_chunkOut;
};

// Tokenises an IMAP response text (literals inline after their "{n}\r\n").
QList<ImapClient::Token> imapTokenize(const QByteArray &text);

} // namespace mt::mail
