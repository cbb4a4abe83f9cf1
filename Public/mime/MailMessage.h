#pragma once
// The message model: one raw RFC 5322 / MIME message parsed with GMime, with this
// system's own rules for header text (RFC 2047 words and raw 8-bit text go through
// mt::Charsets), dates, priority, part kinds, part names and the charset defaults.
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace mt::mime {

// Every GMime user calls this first; safe from any thread, initialises once per process.
void ensureGMime();

// RFC 2047 header text: encoded words (B and Q, adjacent words joined, a character split
// across words kept whole) decoded through mt::Charsets; bytes outside encoded words are
// read in rawCharset (ASCII stays ASCII; valid UTF-8 is taken as UTF-8 when
// rawCharsetIsDefault, i.e. the message declared no charset). Folding is removed.
// With quoteSpecialPhrases, decoded words that produce address specials are quoted
// so that the text still parses as the same address list.
QString decodeHeaderText(const QByteArray &raw, const QString &rawCharset, bool rawCharsetIsDefault = false,
                         bool quoteSpecialPhrases = false);

// Header bytes outside encoded words: ASCII as is, else read in charset; when the charset
// is only the default (nothing in the message declared one), valid UTF-8 is read as UTF-8
// first, since that is what modern senders write.
QString decodeRawHeader(const QByteArray &raw, const QString &charset, bool charsetIsDefault);

// RFC 5322 date text as the system reads it. Returns an invalid QDateTime for "zero"
// (no day, month or year, or a non-numeric day or year: *malformed is set then).
// Valid results are in local time.
QDateTime parseMailDate(const QString &text, bool *malformed = nullptr);

// Splits "name"*"guid"*size style texts at '*' (a double quote encloses a field, a
// doubled quote inside is one quote).
QStringList splitStarFields(const QString &text);

// GB2312 is the system's default charset; "GBK", "us-ascii" (and for bodies "")
// are stored as "GB2312".
QString substituteCharset(const QString &charset, bool emptyIsDefault);

} // namespace mt::mime

enum class MailPriority { Low = 0, Normal = 1, High = 2 };
enum class MailBodyKind { Text, Attachment, Multipart, Image };

// One text body (kind text): its transfer-decoded bytes and the charsets.
struct MailTextBody
{
    QString contentType;   // lower case, e.g. "text/html"
    QString charset;       // the part's own charset after the substitutions ("GB2312" default)
    QString reportedCharset; // own charset for multipart messages, else the message charset
    bool charsetDeclared = false; // the part itself has a charset parameter
    QByteArray bytes;      // transfer-decoded bytes, in the body's own charset
    bool valid() const { return !contentType.isEmpty(); }
};

// One image or attachment. After the receive-mode save handler ran, fileName holds
// the composed "name"*"guid"*size form that the store step splits; name, guid and
// size carry the same values as fields.
struct MailAttachment
{
    QString fileName;      // file name as the model knows it (composed form once saved)
    QString name;          // safe display name ("" before saving when the part has none)
    QString guid;          // file name on disk in the mail's folder ("" when not saved)
    qint64 size = -1;      // bytes written (-1 when not saved)
    QString contentType;   // lower case
    QString contentId;     // without angle brackets; generated for saved images without one
    QString disposition;   // lower case disposition type, "" when none
    bool isImage = false;  // in the images list (else the attachments list)
    bool saved = false;
};

// One leaf part as the body extraction walk sees it (at most 999 per message).
struct MailPartInfo
{
    int index = 0;
    QString contentType;   // lower case
    QString name;          // Content-Type name parameter
    QString fileName;      // Content-Disposition filename parameter
    QString disposition;   // lower case disposition type
    QString encoding;
    QString charset;       // charset parameter as written
    QString contentId;
    qint64 size = 0;       // decoded bytes
};

// The transfer-decoded content of one part, decoded when asked for: straight into a
// file (no copy of the whole part in memory) or into a byte array.
class MailPartContent
{
public:
    virtual ~MailPartContent() = default;
    // Creates or truncates path and writes the content; the byte count, -1 on failure.
    virtual qint64 writeToFile(const QString &path) const = 0;
    virtual QByteArray bytes() const = 0;
};

// Content already in memory.
class MailBytesContent : public MailPartContent
{
public:
    explicit MailBytesContent(QByteArray b) : m_bytes(std::move(b)) {}
    qint64 writeToFile(const QString &path) const override;
    QByteArray bytes() const override { return m_bytes; }

private:
    QByteArray m_bytes;
};

class TclMailMessage
{
public:
    TclMailMessage();
    virtual ~TclMailMessage();
    TclMailMessage(const TclMailMessage &) = delete;
    TclMailMessage &operator=(const TclMailMessage &) = delete;

    // Parses a raw message. False when the file cannot be read or GMime gives up;
    // *error then holds the reason. A malformed part never ends the parse.
    bool LoadFromFile(const QString &fileName, QString *error = nullptr);
    bool LoadFromBytes(const QByteArray &raw, QString *error = nullptr);
    void Clear();

    // Save handler: offered every image and attachment while parsing. It may set a new
    // file name (which the part keeps) and must write the data itself; returning true
    // marks the part handled. The content is decoded only when the handler asks for it.
    using SaveHandler = std::function<bool(MailAttachment &part, const MailPartContent &content)>;
    void SetSaveHandler(SaveHandler handler) { m_saveHandler = std::move(handler); }

    // Header values, decoded in the message charset.
    QString Subject() const { return m_subject; }
    QString From() const { return m_from; }
    QString ToList() const { return m_to; }
    QString CCList() const { return m_cc; }
    QString BCCList() const { return m_bcc; }
    QString ReplyTo() const { return m_replyTo; }
    void SetReplyTo(const QString &v) { m_replyTo = v; }
    QString MessageID() const { return m_messageId; }
    QStringList References() const { return m_references; }
    QString ReadReceiptTo() const { return m_readReceiptTo; }
    MailPriority Priority() const { return m_priority; }
    // D: the message date (invalid = zero); R: the first Received header's date.
    QDateTime Date() const { return m_date; }
    QDateTime GetRecDate() const { return m_recDate; }
    bool DateMalformed() const { return m_dateMalformed; }
    QString CharSet() const { return m_charset; }
    bool CharSetDeclared() const { return m_charsetDeclared; }
    bool IsMultipart() const { return m_isMultipart; }

    // Raw (undecoded, unfolded) value of the first header of that name; null when absent.
    QByteArray RawHeader(const QByteArray &name) const;
    bool HasHeader(const QByteArray &name) const { return !RawHeader(name).isNull(); }
    // All header lines "Name: raw value", in order.
    QStringList HeaderLines() const { return m_headerLines; }

    const MailTextBody &Html() const { return m_html; }
    const MailTextBody &Text() const { return m_text; }
    // The HTML body's bytes, else the text body's, else the first text body's.
    const MailTextBody &MessageText() const;

    QList<MailAttachment> &Images() { return m_images; }
    QList<MailAttachment> &Attachments() { return m_attachments; }
    const QList<MailAttachment> &Images() const { return m_images; }
    const QList<MailAttachment> &Attachments() const { return m_attachments; }

    // Problems met while parsing (malformed date, truncated multipart, ...), for the log.
    QStringList Warnings() const { return m_warnings; }

    // Leaf parts in depth-first order (multiparts descended, attached messages not),
    // at most maxParts; bytes() gives a part's transfer-decoded content.
    QList<MailPartInfo> LeafParts(int maxParts = 999) const;
    QByteArray LeafBytes(int index) const;
    // Size of LeafBytes(index), without decoding again what the parse already decoded.
    qint64 LeafSize(int index) const;
    // True when the last load produced a message with at least one header line.
    bool HasHeaderLines() const { return !m_headerLines.isEmpty(); }

    // Content id given to saved images without a Content-ID header.
    static QString GenerateContentId(const QString &fileName);
    static MailBodyKind KindOf(const QString &contentType, const QString &disposition);

protected:
    struct Impl;
    friend struct Impl;
    std::unique_ptr<Impl> d;
    SaveHandler m_saveHandler;

    QString m_subject, m_from, m_to, m_cc, m_bcc, m_replyTo, m_messageId, m_readReceiptTo;
    QStringList m_references;
    MailPriority m_priority = MailPriority::Normal;
    QDateTime m_date, m_recDate;
    bool m_dateMalformed = false;
    QString m_charset = QStringLiteral("GB2312");
    bool m_charsetDeclared = false;
    bool m_isMultipart = false;
    QList<QPair<QByteArray, QByteArray>> m_rawHeaders;  // name, unfolded raw value
    QStringList m_headerLines;
    MailTextBody m_html, m_text, m_firstText;
    QList<MailAttachment> m_images, m_attachments;
    QStringList m_warnings;
};
