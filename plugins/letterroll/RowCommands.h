#pragma once
// What the list's row commands do to the database and the message store, without
// widgets: the file name of an exported or forwarded message, the stored message of a
// mail, and the per-mail flag updates (one statement per shard over validated ids).
#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariantList>
#include <functional>

namespace letterroll {

// File name for a message saved under its subject: the characters NUL " * / : < > ? \ |
// become "_", control characters blanks, trailing blanks and full stops go, the name is
// cut to fit a file system name (the extension included), "" becomes "_"; then ".eml".
QString EmlFileName(const QString &subject);

// The stored message of a mail: Storage/<RecpopID>/Mails/<FileDate>/<FileGuid>.
struct StoredMail
{
    qint64 mailId = 0;
    QString subject;
    QString popId;     // "RecpopID": the message lies under the receiving account
    QString fileDate;
    QString fileGuid;
    QString path;      // "" when the row's names cannot form a path
    bool exists() const;
};
// Reads mail<d> of the mail; false when there is no such row.
bool LoadStoredMail(qint64 mailId, StoredMail &out);
// Path of a stored file of the mail's folder (a part file by its "AttaGuid"); "" when
// a name is not a plain file name.
QString StoredFilePath(const QString &popId, const QString &fileDate, const QString &fileName);

// Forward as attachment: copies the message to Temp/Edit/<id>/<EmlFileName> (replacing
// a file of that name) and returns the copy's path, "" when the message is missing.
QString CopyForForwarding(const StoredMail &m);

// Runs "UPDATE maction<d> SET <assignments> WHERE "MailID" = ANY($n::bigint[])" once per
// shard that holds any of ids (ids <= 0 are left out; nothing runs for none). The
// assignments are fixed text of the caller with $1..$k bound to values; the id list is
// bound after them. done(shard ids) runs after each shard's statement succeeded; a
// failing shard throws after the shards before it were done.
void UpdateActions(const QString &assignments, const QVariantList &values, const QList<qint64> &ids,
                   const std::function<void(const QList<qint64> &)> &done = {});

// Sets the subject of a mail and its lower-case search copy in one transaction.
void UpdateSubject(qint64 mailId, const QString &subject);

// The memo of a mail: (found, text).
std::pair<bool, QString> LoadMailMemo(qint64 mailId);
void SaveMailMemo(qint64 mailId, const QString &memo);

// Follow-up state of a mail; false when the mail has no action row.
struct RemindState
{
    bool on = false;
    QDateTime date; // invalid when none is stored
};
bool LoadRemind(qint64 mailId, RemindState &out);
// Sets it on the mail's one action row; false when there is none.
bool SaveRemind(qint64 mailId, bool on, const QDateTime &date);
bool ClearRemind(qint64 mailId);

// Labels for the label menu: (LID, trimmed name) of the labels in use, in their order.
QList<std::pair<int, QString>> ActiveLabels();

// Windows colour value (R | G << 8 | B << 16) and back.
inline int ColorValue(int r, int g, int b) { return (r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16); }

} // namespace letterroll
