#pragma once
// The display cache of a mail: Temp/display/<FileGuid>/ with IEMailHtml.htm (the page,
// written last: its presence marks the cache complete), mail.Json (header and attachment
// list), Memo.txt, Img/ (inline parts) and Atta/ (icon stand-ins and opened attachments).
// The reading pane builds it from the database and the message store; the message-file
// service writes the same shape for .eml files. No widgets here.
#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>
#include <QStringList>
#include <nlohmann/json.hpp>

namespace mt::reading {

using ordered_json = nlohmann::ordered_json;

// What starts a view of a stored mail.
struct DisplayRequest
{
    QString MailID;
    int MStatus = 0;
    QString FileGuid, FileNGuid, FileDate, RecpopID, Subject, SendDate;
    int ShowMenu = 0;  // 1 hides the function menu

    QString toJson() const;
    static DisplayRequest fromJson(const QString &json, bool *ok = nullptr);
};

// Reads the mail (mail<d> left-joined with maction<d>); false unless exactly one row.
bool RequestFromDb(qint64 mailId, DisplayRequest &out);

// ---- Names and paths ------------------------------------------------------------------
// A non-empty single path component other than "." and "..": what a mail-derived name
// must be before it is joined into a path.
bool IsPlainName(const QString &name);
// The file-name rule of the decoder applied to a name from a mail or a cache; never "", "." or "..".
QString SafeFileName(const QString &name);
// <program>Temp/display/ with a trailing '/'.
QString DisplayRoot();
// <program>Temp/display/<fileGuid>/, or "" when fileGuid is not a plain name.
QString CacheFolder(const QString &fileGuid);
// <program>Storage/<account>/Mails/<fileDate>/, or "" when either is not a plain name.
QString MessageFolder(const QString &account, const QString &fileDate);
// The file URL of a local path (percent-encoded, three slashes).
QString FileUrl(const QString &path);

// ---- Page text --------------------------------------------------------------------------
// Extension (".PNG", ...) named by the first two bytes of the file; "" when unknown,
// empty or unreadable.
QString PictureType(const QString &path);
// Replaces every occurrence of the content id (case ignored) that is not the start of a
// longer id: "cid:part1" never touches "cid:part10".
QString ReplaceContentId(const QString &body, const QString &cid, const QString &replacement, bool *found = nullptr);
bool ContainsContentId(const QString &body, const QString &cid);
// The tracking service's host (Option/Tracking.ini [Track] Host, else the built-in one).
QString TrackingHost();
// Base address of the tracking query service (Option/Tracking.ini [Track] ServiceUrl, a full
// http(s)://host[:port][/path]); an empty URL when unset or not an http(s) address, and
// then nothing is queried.
QUrl TrackingServiceUrl();
// Time-out of one tracking query (Option/Tracking.ini [Track] TimeoutSeconds, default 20).
int TrackingTimeoutMs();
// Hides the tracking image of own mail: src="http(s)://<host>/image?cid=... loses its source.
QString HideTrackingImage(const QString &body);

struct PageText
{
    QString text;
    QString charset;  // what it was read with; "" for the default detection
    bool ok = false;
};
// A page file in the charset its first line names, else BOM / UTF-8 / GB18030 detection.
PageText ReadPage(const QString &path);
// The page in that charset (byte-order mark for UTF encodings); UTF-8 with a BOM when the
// charset is empty or cannot encode.
QByteArray EncodePage(const QString &text, const QString &charset);

// ---- mail.Json ------------------------------------------------------------------------------
// Array of {"mail": full text} per address of the list; empty when it holds none.
ordered_json AddressArray(const QString &list);
// Full text of the first address, or the raw text when it holds none.
QString FirstFullAddress(const QString &list);
// UTF-8 with a byte-order mark, one line, non-ASCII escaped.
QByteArray MailJsonBytes(const ordered_json &js);

struct DispAttachment
{
    QString icon, id, name, size;
};
struct DispJson
{
    bool ok = false;
    QString date, from, subject, html;
    QStringList to, cc, bcc;
    QList<DispAttachment> attachments;
};
DispJson ReadDispJson(const QString &folder);

// ---- Memo --------------------------------------------------------------------------------------
QString ReadMemoFile(const QString &folder);  // "" when none
// Writes Memo.txt, or removes it when the memo is empty.
void WriteMemoFile(const QString &folder, const QString &memo);

// ---- Per-view checks ------------------------------------------------------------------------------
struct DisplayChecks
{
    QString trackGuid;   // imageguid of the mail
    int trackTag = 0;    // 0 no tracking, 1 single mail, 2 group mail
    QString receiptJson; // the read-receipt request; "" when none is asked for
};
DisplayChecks LoadDisplayChecks(const QString &mailId);
// CustID of the one contact whose LinkEMAIL is the first bare address of text; else -1.
int ContactCustId(const QString &text);
// The same for many texts at once (one query): text -> CustID, -1 where none.
QHash<QString, int> ContactCustIds(const QStringList &texts);
// The memo of the mail from mmemo ("" when none).
QString LoadMemo(const QString &mailId);

// ---- Build ---------------------------------------------------------------------------------------
struct BuildResult
{
    bool refused = false;   // unusable request (logged)
    bool complete = false;  // IEMailHtml.htm exists
    QString folder;
};
// Builds the cache of a stored mail when it is not complete; a complete cache is left as is.
BuildResult BuildCache(const DisplayRequest &req);

// ---- Attachments -------------------------------------------------------------------------------------
struct StoredAttachment
{
    bool ok = false;
    qint64 mailId = 0, attaId = 0;
    QString source;     // the part file in the message store
    QString name;       // display name
    QString cacheAtta;  // <cache>/Atta/ of the mail
};
// Looks up "<MailID>-<AttaID>" (both validated as integers).
StoredAttachment LocateAttachment(const QString &id);
// Copies the attachment into <cache>/Atta/ under a name of its own (the AttaID is added
// when another attachment of the mail has the same name), without execute permission.
// The copy's path, or "" when the source is missing.
QString ExtractAttachment(const StoredAttachment &a);
// Copies every FileType 4 part of the mail into folder under its display name; a file
// already there is left unchanged. Number of files copied.
int SaveAllAttachments(qint64 mailId, const QString &folder);
// Copies one file to target, replacing it when replace is set; the copy is not executable.
bool CopyOut(const QString &source, const QString &target, bool replace);

} // namespace mt::reading
