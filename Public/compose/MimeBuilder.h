#pragma once
// Builds one MIME message from plain fields: used for composed mail, read receipts and
// group mailing alike. GMime writes the headers (RFC 2047 words for non-ASCII text,
// RFC 2231 for attachment names), base64 bodies and CRLF line ends.
//
// Layout: text/html alone (or multipart/alternative when a plain text is given); with
// pictures a multipart/related around it; with attachments a multipart/mixed around that.
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace mt::compose {

// A local picture shown inside the HTML: every src="<srcText>" becomes src="cid:<id>".
struct MimePicture
{
    QString srcText;   // the value as it stands between the quotes of src="..."
    QString filePath;  // the file whose bytes are embedded
};

struct MimeAttachment
{
    QString filePath;  // read when data is empty
    QString fileName;  // the name the recipient sees; the file's own name when empty
    QByteArray data;
    QString contentType;  // guessed from the name and the bytes when empty
};

struct MimeFields
{
    QString from;           // "Name<addr>", "Name <addr>" or a bare address
    QString to, cc, bcc;    // address-field texts: items separated by ',' or ';'
    // Further To mailboxes (display name, address) taken as they are, never split: a
    // name may hold commas, semicolons or quotes.
    QList<QPair<QString, QString>> toMailboxes;
    QString replyTo;
    QString subject;
    QString references;     // ids separated by blanks, commas, semicolons or line breaks
    QString inReplyTo;
    QString readReceiptTo;  // Disposition-Notification-To; empty = no receipt asked
    int priority = 1;       // 2 high, 1 normal, 0 low
    QString html;
    QString text;           // optional plain-text alternative
    QList<MimePicture> pictures;
    QList<MimeAttachment> attachments;
    QString messageId;      // without angle brackets; a new one when empty
    QDateTime date;         // now when invalid
    QList<QPair<QByteArray, QString>> extraHeaders;  // e.g. {"X-Mailer", "..."}
};

struct MimeBuilt
{
    bool ok = false;
    QString error;
    QByteArray bytes;   // the whole message, CRLF line ends
    QString messageId;  // as written, without angle brackets
};

// "<32 hex digits>@<host name>" (no angle brackets).
QString NewMessageID();

MimeBuilt BuildMimeMessage(const MimeFields &fields);

// "Mdd" of the date: 7 December gives 1207, 5 March 305.
QString MailDateFolder(const QDate &date);

// Storage/<account>/Mails/<MDD>/<32 upper-case hex> of the program folder.
QString NewSaveMailPath(int senderId);

// Writes bytes to path through a temporary file in the same folder, flushed to disk and
// renamed into place, so the path never names a half-written file. Creates the folder.
bool WriteFileAtomically(const QString &path, const QByteArray &bytes, QString *error = nullptr);

} // namespace mt::compose
