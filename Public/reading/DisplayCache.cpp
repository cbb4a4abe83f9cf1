/*
 * Builds and reads the per-mail display cache under the temp display folder. BuildCache reads a
 * mail's parts and addresses from the database, copies its inline pictures, rewrites content-id
 * references in the body to file URLs, and writes mail.Json, Memo.txt and finally IEMailHtml.htm,
 * whose presence marks the cache complete. The other functions serve that cache and its callers:
 * request round trips through JSON or the database, name checks for path parts, page decoding and
 * encoding by charset, tracking and read-receipt lookups, contact ids by address, and copying
 * stored attachments out. The mail, maction, matta and mdfrom tables are split by shard, so each
 * query takes the suffix of the same positive mail id.
 */
#include "Public/reading/DisplayCache.h"

#include "Public/mime/AddressList.h"
#include "Public/core/JsonFields.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"
#include "platform/win/Charsets.h"
#include "platform/win/System.h"

#include <QDir>
#include <QHash>
#include <QRegularExpression>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUrl>

#include <algorithm>

namespace mt::reading {

namespace {

// The three files of one cache folder; BuildCache writes the page last, so its existence alone
// tells that a cache is complete.
const QString kPage = QStringLiteral("IEMailHtml.htm");
const QString kJson = QStringLiteral("mail.Json");
const QString kMemo = QStringLiteral("Memo.txt");

// Table suffix for a mail is its last decimal digit: id 1234 gives "4", so its rows live in mail4,
// matta4 and so on; every caller here passes an id already checked to be positive.
QString shard(qint64 id) { return QString::number(id % 10); }

// Accepts only a whole number above zero after trimming, and leaves *out untouched on failure: "
// 42 " gives 42, while "0", "-3" or "4x" return false.
bool parseId(const QString &text, qint64 *out)
{
    bool ok = false;
    const qint64 v = TrimText(text).toLongLong(&ok);
    if (!ok || v <= 0)
        return false;
    *out = v;
    return true;
}

// Whole file, or an empty array when it cannot be opened; *ok tells an empty file apart from one
// that could not be opened.
QByteArray readAll(const QString &path, bool *ok = nullptr)
{
    QFile f(path);
    const bool opened = f.open(QIODevice::ReadOnly);
    if (ok)
        *ok = opened;
    return opened ? f.readAll() : QByteArray();
}

// Cache files are rebuilt when lost, so they skip the sync; the rename still keeps a
// reader from ever seeing half a file.
bool writeCacheFile(const QString &path, const QByteArray &bytes)
{
    return mt::writeFileAtomic(path, bytes, nullptr, mt::Durability::Volatile);
}

// True for any charset whose canonical name starts with UTF-, which decides whether ReadPage
// strips a leading UTF-8 byte order mark before decoding.
bool isUtfLabel(const QString &cs)
{
    const QString c = mt::Charsets::canonicalName(cs);
    return c.startsWith(QLatin1String("UTF-"));
}

// Replaces the suffix of the name, or appends one when there is none.
QString withSuffix(const QString &path, const QString &ext)
{
    const QFileInfo fi(path);
    const QString name = fi.fileName();
    // A dot at position 0 is not taken as a suffix, so ".png" with ".JPG" becomes ".png.JPG"; ext
    // carries its own dot.
    const int dot = int(name.lastIndexOf(QLatin1Char('.')));
    const QString base = dot > 0 ? name.left(dot) : name;
    return fi.absolutePath() + QLatin1Char('/') + base + ext;
}

// Prefixes cid: unless the trimmed id already starts with it in any case: "img1@x" becomes
// "cid:img1@x" and "CID:img1@x" stays as is; matching in the body is case-insensitive either way.
QString normalizedCid(const QString &contentId)
{
    const QString c = TrimText(contentId);
    if (c.startsWith(QLatin1String("cid:"), Qt::CaseInsensitive))
        return c;
    return QStringLiteral("cid:") + c;
}

bool cidContinues(QChar c)
{
    // Characters of an id (RFC 2392 allows most printable ones); a quote, bracket, blank
    // or end closes it.
    return !(c.isSpace() || c == QLatin1Char('"') || c == QLatin1Char('\'') || c == QLatin1Char(')')
             || c == QLatin1Char('>') || c == QLatin1Char('<') || c == QLatin1Char('(') || c == QLatin1Char(';')
             || c == QLatin1Char(','));
}

// One matta row of a mail; fileType decides how BuildCache treats it: 1 as the body, 3 and 4 as
// listed attachments when they carry no content id.
struct AttaRow
{
    qint64 attaId = 0;
    QString attaGuid, fileName, dispFileName, contentId;
    qint64 fileType = 0, fileSize = 0;
    // Falls back to the stored file name when the display name is empty or only blanks.
    QString displayName() const { return TrimText(dispFileName).isEmpty() ? fileName : dispFileName; }
};

// extraWhere is appended verbatim after the MailID test and its parameters start at $2, since
// mailId is always bound first; rows come back in AttaID order.
QList<AttaRow> attaRows(mt::db::Connection &conn, qint64 mailId, const QString &extraWhere = {},
                        const QVariantList &extraParams = {})
{
    const auto r = conn.exec(QStringLiteral("SELECT \"AttaID\", \"AttaGuid\", \"FileType\", \"FileName\", \"FileSize\", "
                                            "\"ContentID\", \"DispFileName\" FROM matta%1 WHERE \"MailID\" = $1%2 "
                                            "ORDER BY \"AttaID\"")
                                 .arg(shard(mailId), extraWhere),
                             QVariantList{mailId} + extraParams);
    QList<AttaRow> out;
    for (int i = 0; i < r.rowCount(); ++i) {
        AttaRow a;
        a.attaId = r.toInt(i, QStringLiteral("AttaID"));
        a.attaGuid = r.text(i, QStringLiteral("AttaGuid"));
        a.fileType = r.toInt(i, QStringLiteral("FileType"));
        a.fileName = r.text(i, QStringLiteral("FileName"));
        a.fileSize = r.toInt(i, QStringLiteral("FileSize"));
        a.contentId = r.text(i, QStringLiteral("ContentID"));
        a.dispFileName = r.text(i, QStringLiteral("DispFileName"));
        out << a;
    }
    return out;
}

// Creates a zero-length placeholder only when nothing exists at the path, so an existing file is
// never truncated.
void touchEmpty(const QString &path)
{
    QFile f(path);
    if (!f.exists() && f.open(QIODevice::WriteOnly))
        f.close();
}

// One entry of mail.Json's attachment array; size is the text from SizeToStr, not a number, and
// ReadDispJson reads it back as text.
ordered_json attachmentEntry(const QString &icon, const QString &id, const QString &name, qint64 size)
{
    ordered_json e;
    e["icon"] = icon.toStdString();
    e["id"] = id.toStdString();
    e["name"] = name.toStdString();
    e["size"] = SizeToStr(size).toStdString();
    return e;
}

} // namespace

// ---- Request ---------------------------------------------------------------------------------

QString DisplayRequest::toJson() const
{
    // Keys match those read by fromJson; ShowMenu is written only when it is 1, so any other value
    // is left out of the text.
    ordered_json js;
    js["MailID"] = MailID.toStdString();
    js["MStatus"] = MStatus;
    js["FileGuid"] = FileGuid.toStdString();
    js["FileNGuid"] = FileNGuid.toStdString();
    js["FileDate"] = FileDate.toStdString();
    js["RecpopID"] = RecpopID.toStdString();
    js["Subject"] = Subject.toStdString();
    js["SendDate"] = SendDate.toStdString();
    if (ShowMenu == 1)
        js["ShowMenu"] = 1;
    return QString::fromStdString(js.dump());
}

DisplayRequest DisplayRequest::fromJson(const QString &json, bool *ok)
{
    DisplayRequest r;
    // Non-throwing parse: invalid text gives a discarded value, which is not an object, so *ok
    // turns false and a default request comes back.
    const auto js = ordered_json::parse(json.toStdString(), nullptr, false);
    if (ok)
        *ok = js.is_object();
    if (!js.is_object())
        return r;
    using mt::json::text;
    r.MailID = text(js, "MailID");
    r.MStatus = int(mt::json::integer(js, "MStatus"));
    r.FileGuid = text(js, "FileGuid");
    r.FileNGuid = text(js, "FileNGuid");
    r.FileDate = text(js, "FileDate");
    r.RecpopID = text(js, "RecpopID");
    r.Subject = text(js, "Subject");
    r.SendDate = text(js, "SendDate");
    r.ShowMenu = int(mt::json::integer(js, "ShowMenu"));
    return r;
}

bool RequestFromDb(qint64 mailId, DisplayRequest &out)
{
    if (mailId <= 0)
        return false;
    mt::db::Connection conn;
    const QString d = shard(mailId);
    // The LEFT JOIN keeps a mail that has no maction row, whose MStatus then comes from a null
    // column.
    const auto r = conn.exec(QStringLiteral("SELECT m.\"MailID\", a.\"MStatus\", m.\"FileGuid\", m.\"FileNGuid\", "
                                            "m.\"FileDate\", m.\"RecpopID\", m.\"MSubject\", m.\"SendDate\" "
                                            "FROM mail%1 m LEFT JOIN maction%1 a ON a.\"MailID\" = m.\"MailID\" "
                                            "WHERE m.\"MailID\" = $1")
                                 .arg(d),
                             {mailId});
    // Exactly one row is required, so a missing mail, or one with several action rows, returns
    // false and leaves out unchanged.
    if (r.rowCount() != 1)
        return false;
    // Reset first so fields not filled below, such as ShowMenu, do not keep the caller's earlier
    // values.
    out = DisplayRequest();
    out.MailID = QString::number(mailId);
    out.MStatus = int(r.toInt(0, QStringLiteral("MStatus")));
    out.FileGuid = r.text(0, QStringLiteral("FileGuid"));
    out.FileNGuid = r.text(0, QStringLiteral("FileNGuid"));
    out.FileDate = r.text(0, QStringLiteral("FileDate"));
    out.RecpopID = r.text(0, QStringLiteral("RecpopID"));
    out.Subject = r.text(0, QStringLiteral("MSubject"));
    const QDateTime sd = r.toDateTime(0, QStringLiteral("SendDate"));
    // A SendDate column that converts to a valid date is reformatted with DateTimeToText;
    // otherwise its raw text is kept.
    out.SendDate = sd.isValid() ? DateTimeToText(sd) : r.text(0, QStringLiteral("SendDate"));
    return true;
}

// ---- Names ---------------------------------------------------------------------------------------

bool IsPlainName(const QString &name)
{
    // Accepts a single path component only: not empty, not . or .., no slash, backslash or NUL,
    // and no leading or trailing blanks, so a folder joined with it stays one level deep.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0))
        && TrimText(name) == name;
}

QString SafeFileName(const QString &name)
{
    // ValidFileName replaces unusable characters with '_'; an empty or all-dot result then becomes
    // "_" so a name always exists.
    QString out = ValidFileName(TrimText(name), QStringLiteral("_"));
    out.remove(QChar(0));
    bool onlyDots = true;
    for (QChar c : out)
        if (c != QLatin1Char('.'))
            onlyDots = false;
    if (out.isEmpty() || onlyDots)
        out = QStringLiteral("_");
    // Room for "temp_" and an id in front within the usual 255-byte limit.
    while (out.toUtf8().size() > 200)
        out.remove(0, 1);
    // The loop above drops characters from the front, so the extension survives; an ASCII name of
    // 230 bytes loses its first 30.
    return out;
}

QString DisplayRoot()
{
    // The display root is created owner-only on each call before it is returned with its trailing
    // slash.
    const QString root = GetTempDir() + QStringLiteral("display/");
    mt::makeOwnerOnlyDir(root);
    return root;
}

QString CacheFolder(const QString &fileGuid)
{
    // Empty for any guid that is not a plain name; every caller here tests for that empty result
    // before using the folder.
    if (!IsPlainName(fileGuid))
        return {};
    return DisplayRoot() + fileGuid + QLatin1Char('/');
}

QString MessageFolder(const QString &account, const QString &fileDate)
{
    // Both parts must be plain names; the stored parts of a mail sit in this folder under their
    // AttaGuid.
    if (!IsPlainName(account) || !IsPlainName(fileDate))
        return {};
    return GetExePath() + QStringLiteral("Storage/") + account + QStringLiteral("/Mails/") + fileDate + QLatin1Char('/');
}

// Percent-encoded file URL, used both for picture references in the page and for the html field of
// mail.Json.
QString FileUrl(const QString &path) { return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded); }

// ---- Page text -------------------------------------------------------------------------------------

QString PictureType(const QString &path)
{
    // Looks only at the first two bytes and returns the dotted extension of the matching table
    // entry, or empty for an unreadable, short or unmatched file; BuildCache uses it to correct a
    // picture's suffix.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray b = f.read(2);
    if (b.size() < 2)
        return {};
    const auto u = [&](int i) { return static_cast<unsigned char>(b.at(i)); };
    struct Sig
    {
        unsigned char a, b;
        const char *ext;
    };
    static const Sig sigs[] = {{0x42, 0x4D, ".BMP"}, {0xFF, 0xD8, ".JPG"}, {0x47, 0x49, ".GIF"},
                               {0x0A, 0x05, ".PCX"}, {0x89, 0x50, ".PNG"}, {0x38, 0x42, ".PSD"},
                               {0x59, 0xA6, ".RAS"}, {0x01, 0xDA, ".SGI"}, {0x49, 0x49, ".TIFF"}};
    for (const Sig &s : sigs)
        if (u(0) == s.a && u(1) == s.b)
            return QString::fromLatin1(s.ext);
    return {};
}

QString ReplaceContentId(const QString &body, const QString &cid, const QString &replacement, bool *found)
{
    if (found)
        *found = false;
    // An empty cid returns the body unchanged and found stays false.
    if (cid.isEmpty())
        return body;
    QString out;
    out.reserve(body.size());
    qsizetype from = 0;
    for (;;) {
        // Case-insensitive scan; an occurrence is replaced only when the body ends right after it
        // or the next character closes the id, so with cid:a the text 'cid:a"' is replaced but
        // 'cid:ab' is kept.
        const qsizetype at = body.indexOf(cid, from, Qt::CaseInsensitive);
        if (at < 0)
            break;
        const qsizetype end = at + cid.size();
        // A longer id that begins with this one: copy it through, matched text included, and
        // search again after it.
        if (end < body.size() && cidContinues(body.at(end))) {
            out += body.mid(from, end - from);
            from = end;
            continue;
        }
        out += body.mid(from, at - from);
        out += replacement;
        from = end;
        if (found)
            *found = true;
    }
    out += body.mid(from);
    return out;
}

// Reuses the replacement scan only for its found flag, so a match here follows the same end-of-id
// rule.
bool ContainsContentId(const QString &body, const QString &cid)
{
    bool found = false;
    ReplaceContentId(body, cid, QString(), &found);
    return found;
}

QString TrackingHost()
{
    // Host read from section Track, key Host, of Tracking.ini in the option folder, with a
    // built-in default when the key gives nothing.
    return TrimText(ReadIniFile(GetOptionDir() + QStringLiteral("Tracking.ini"), QStringLiteral("Track"),
                                QStringLiteral("Host"), QStringLiteral("track.tarvovelmora.com")));
}

QUrl TrackingServiceUrl()
{
    const QString text = TrimText(ReadIniFile(GetOptionDir() + QStringLiteral("Tracking.ini"), QStringLiteral("Track"),
                                              QStringLiteral("ServiceUrl")));
    // Accepts only a strictly parsed http or https address with a host and no user info, query or
    // fragment; anything else, a missing key included, gives an empty QUrl.
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (text.isEmpty() || !url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        return {};
    return url;
}

int TrackingTimeoutMs()
{
    bool ok = false;
    const int seconds = TrimText(ReadIniFile(GetOptionDir() + QStringLiteral("Tracking.ini"), QStringLiteral("Track"),
                                             QStringLiteral("TimeoutSeconds")))
                            .toInt(&ok);
    // A positive value is capped at 600 seconds, and a missing, non-numeric or non-positive one
    // means 20: 900 gives 600000 and 0 gives 20000 milliseconds.
    return (ok && seconds > 0 ? std::min(seconds, 600) : 20) * 1000;
}

QString HideTrackingImage(const QString &body)
{
    const QString host = TrackingHost();
    QString out = body;
    // Both schemes are scanned in turn over the same text, each match found without regard to
    // case.
    for (const char *scheme : {"http://", "https://"}) {
        const QString needle = QStringLiteral("src=\"") + QLatin1String(scheme) + host + QStringLiteral("/image?cid=");
        const QString repl = QStringLiteral("style=\"display:none;\" src=\"");
        qsizetype at = 0;
        while ((at = out.indexOf(needle, at, Qt::CaseInsensitive)) >= 0) {
            // The source keeps only what follows the service's address.
            out.replace(at, needle.size(), repl);
            // Resuming after the inserted text keeps the loop from matching inside what it has
            // just written.
            at += repl.size();
        }
    }
    return out;
}

PageText ReadPage(const QString &path)
{
    // ok is false only when the file cannot be read; otherwise some decoding always succeeds.
    PageText p;
    bool ok = false;
    QByteArray bytes = readAll(path, &ok);
    if (!ok)
        return p;
    const QString cs = GetFileCharSet(path);
    // The declared charset is used only when it is known and decodes; otherwise the local text
    // decoding is used and charset stays empty, which makes EncodePage write UTF-8.
    if (!cs.isEmpty() && mt::Charsets::isKnown(cs)) {
        QByteArray b = bytes;
        if (isUtfLabel(cs) && b.startsWith("\xEF\xBB\xBF"))
            b.remove(0, 3);
        if (auto s = mt::Charsets::decode(b, cs)) {
            p.text = *s;
            p.charset = cs;
            p.ok = true;
            return p;
        }
    }
    p.text = mt::Charsets::decodeLocalText(bytes);
    p.ok = true;
    return p;
}

QByteArray EncodePage(const QString &text, const QString &charset)
{
    // Writes the page back in its own charset where possible; an empty or unknown charset, or a
    // failed encode, falls through to UTF-8 with a byte order mark.
    if (!charset.isEmpty() && mt::Charsets::isKnown(charset)) {
        const QString c = mt::Charsets::canonicalName(charset);
        if (c == QLatin1String("UTF-8"))
            return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
        if (auto enc = mt::Charsets::encode(text, charset)) {
            if (c == QLatin1String("UTF-16BE"))
                return QByteArray("\xFE\xFF") + *enc;
            // Plain UTF-16 takes the encoder's output as is, while UTF-16LE gets its byte order
            // mark added in front.
            if (c == QLatin1String("UTF-16LE") || c == QLatin1String("UTF-16"))
                return c == QLatin1String("UTF-16") ? *enc : QByteArray("\xFF\xFE") + *enc;
            // An encoder that cannot hold a character leaves '?': keep the page whole instead.
            if (auto back = mt::Charsets::decode(*enc, charset); back && *back == text)
                return *enc;
        }
    }
    return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}

// ---- mail.Json -----------------------------------------------------------------------------------------

ordered_json AddressArray(const QString &list)
{
    // Each parsed address becomes {"mail": text}; entries with neither address nor name are
    // skipped, so an empty list gives an empty array, which BuildCache leaves out of mail.Json.
    ordered_json arr = ordered_json::array();
    for (const MailAddress &a : ParseAddressList(list)) {
        if (TrimText(a.email).isEmpty() && TrimText(a.name).isEmpty())
            continue;
        ordered_json e;
        e["mail"] = MailAddressText(a).toStdString();
        arr.push_back(e);
    }
    return arr;
}

QString FirstFullAddress(const QString &list)
{
    // The first parsed address holding an @ wins; when none does, the raw list text is returned
    // unchanged.
    const QList<MailAddress> l = ParseAddressList(list);
    for (const MailAddress &a : l)
        if (a.email.contains(QLatin1Char('@')))
            return MailAddressText(a);
    return list;
}

QByteArray MailJsonBytes(const ordered_json &js)
{
    // A UTF-8 byte order mark plus single-line JSON; ensure_ascii escapes every non-ASCII
    // character, so the text after the mark is pure ASCII.
    return QByteArray("\xEF\xBB\xBF") + QByteArray::fromStdString(js.dump(-1, ' ', true));
}

DispJson ReadDispJson(const QString &folder)
{
    // ok stays false for a missing file or a non-object; absent keys leave their fields empty, and
    // to, cc, bcc and attachment are read only when they are arrays.
    DispJson d;
    QByteArray b = readAll(QDir(folder).filePath(kJson));
    if (b.startsWith("\xEF\xBB\xBF"))
        b.remove(0, 3);
    const auto js = ordered_json::parse(b.toStdString(), nullptr, false);
    if (!js.is_object())
        return d;
    using mt::json::text;
    d.ok = true;
    d.subject = text(js, "subject");
    d.date = text(js, "date");
    d.html = text(js, "html");
    if (auto f = js.find("from"); f != js.end())
        d.from = text(*f, "mail");
    const auto list = [&](const char *key, QStringList &out) {
        auto it = js.find(key);
        if (it == js.end() || !it->is_array())
            return;
        for (const auto &e : *it)
            out << text(e, "mail");
    };
    list("to", d.to);
    list("cc", d.cc);
    list("bcc", d.bcc);
    if (auto it = js.find("attachment"); it != js.end() && it->is_array()) {
        for (const auto &e : *it)
            d.attachments << DispAttachment{text(e, "icon"), text(e, "id"), text(e, "name"), text(e, "size")};
    }
    return d;
}

// ---- Memo ------------------------------------------------------------------------------------------------

QString ReadMemoFile(const QString &folder)
{
    // A missing or unreadable Memo.txt reads as an empty string.
    bool ok = false;
    const QByteArray b = readAll(QDir(folder).filePath(kMemo), &ok);
    return ok ? mt::Charsets::decodeLocalText(b) : QString();
}

void WriteMemoFile(const QString &folder, const QString &memo)
{
    const QString path = QDir(folder).filePath(kMemo);
    // An empty memo removes the file instead of writing zero bytes, so a memo left by an earlier
    // build does not remain.
    if (memo.isEmpty())
        QFile::remove(path);
    else
        writeCacheFile(path, memo.toUtf8());
}

QString LoadMemo(const QString &mailId)
{
    qint64 id = 0;
    // Memo text for a valid id, or empty when the id is invalid or mmemo does not have exactly one
    // row for it.
    if (!parseId(mailId, &id))
        return {};
    mt::db::Connection conn;
    const auto r = conn.exec(QStringLiteral("SELECT \"Memo\" FROM mmemo WHERE \"MailID\" = $1"), {id});
    return r.rowCount() == 1 ? r.text(0, QStringLiteral("Memo")) : QString();
}

// ---- Checks -------------------------------------------------------------------------------------------------

DisplayChecks LoadDisplayChecks(const QString &mailId)
{
    // Default checks, with no tracking and no receipt, come back for an invalid id, a missing mail
    // or any database error, which is logged.
    DisplayChecks c;
    qint64 id = 0;
    if (!parseId(mailId, &id))
        return c;
    const QString d = shard(id);
    try {
        // Tracking and read receipt from one row: each view asks once.
        mt::db::Connection conn;
        const auto r = conn.exec(QStringLiteral("SELECT m.imageguid, a.\"MGroup\", m.\"ReadReceiptTo\", a.mrepi, a.\"MPopID\", m.\"MSubject\" "
                                                "FROM mail%1 m LEFT JOIN maction%1 a ON a.\"MailID\" = m.\"MailID\" "
                                                "WHERE m.\"MailID\" = $1")
                                     .arg(d),
                                 {id});
        if (r.rowCount() != 1)
            return c;
        if (!TrimText(r.text(0, QStringLiteral("imageguid"))).isEmpty()) {
            c.trackGuid = r.text(0, QStringLiteral("imageguid"));
            // trackTag is 2 when the action row's MGroup is 1 and 1 otherwise; both fields are set
            // only for a non-blank image guid.
            c.trackTag = r.toInt(0, QStringLiteral("MGroup")) == 1 ? 2 : 1;
        }
        // The receipt JSON, indented by two, is built only when a receipt address exists and mrepi
        // is 1, holding the address, mail id, POP id and subject.
        if (!TrimText(r.text(0, QStringLiteral("ReadReceiptTo"))).isEmpty() && r.toInt(0, QStringLiteral("mrepi")) == 1) {
            ordered_json js;
            js["to"] = TrimText(r.text(0, QStringLiteral("ReadReceiptTo"))).toStdString();
            js["mid"] = QString::number(id).toStdString();
            js["popid"] = r.text(0, QStringLiteral("MPopID")).toStdString();
            js["subject"] = r.text(0, QStringLiteral("MSubject")).toStdString();
            c.receiptJson = QString::fromStdString(js.dump(2));
        }
    } catch (const std::exception &e) {
        wLog(QStringLiteral("GetGzMail -- ") + QString::fromUtf8(e.what()));
    }
    return c;
}

QHash<QString, int> ContactCustIds(const QStringList &texts)
{
    // Every input text is in the result, -1 by default; a text whose first address matches exactly
    // one custlinker row gets that contact's CustID, and texts sharing an address share its
    // result.
    QHash<QString, int> out;
    QHash<QString, QStringList> byAddress;  // bare lower-case address -> the texts naming it
    for (const QString &text : texts) {
        out.insert(text, -1);
        const QString addr = LowerText(TrimText(FirstEmail(text)));
        // Addresses holding a newline are skipped because newline separates the bound list in the
        // query below.
        if (!addr.isEmpty() && !addr.contains(QLatin1Char('\n')))
            byAddress[addr] << text;
    }
    if (byAddress.isEmpty())
        return out;
    try {
        mt::db::Connection conn;
        // All addresses in one round trip, as one bound list; an address counts only when
        // exactly one contact has it.
        const QStringList keys = byAddress.keys();
        const auto r = conn.exec(QStringLiteral("SELECT lower(\"LinkEMAIL\") AS addr, min(\"CustID\") AS \"CustID\", count(*) AS n "
                                                "FROM custlinker WHERE lower(\"LinkEMAIL\") = ANY(string_to_array($1, chr(10))) "
                                                "GROUP BY lower(\"LinkEMAIL\")"),
                                 {keys.join(QLatin1Char('\n'))});
        for (int i = 0; i < r.rowCount(); ++i) {
            if (r.toInt(i, QStringLiteral("n")) != 1)
                continue;
            // With n checked to be 1, min(CustID) is that one contact's id.
            const int cust = int(r.toInt(i, QStringLiteral("CustID"), -1));
            for (const QString &text : byAddress.value(r.text(i, QStringLiteral("addr"))))
                out.insert(text, cust);
        }
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFGlance.ListFromValueClick.GetClientCard -- ") + QString::fromUtf8(e.what()));
    }
    return out;
}

// Single-text form: -1 when the address is unknown, ambiguous or the lookup failed.
int ContactCustId(const QString &text) { return ContactCustIds({text}).value(text, -1); }

// ---- Build -----------------------------------------------------------------------------------------------------

BuildResult BuildCache(const DisplayRequest &req)
{
    // refused marks a request that can never build; complete false without refused means the body
    // is not there yet and a later view may try again.
    BuildResult res;
    qint64 mailId = 0;
    if (!parseId(req.MailID, &mailId)) {
        wLog(QStringLiteral("TFGlance.GetDispMail -- invalid MailID \"%1\"").arg(req.MailID));
        res.refused = true;
        return res;
    }
    const QString folder = CacheFolder(req.FileGuid);
    if (folder.isEmpty()) {
        // An empty FileGuid would make Temp/display/ itself the cache of every such mail.
        wLog(QStringLiteral("TFGlance.GetDispMail -- mail %1 has no usable FileGuid \"%2\"").arg(req.MailID, req.FileGuid));
        res.refused = true;
        return res;
    }
    res.folder = folder;
    const QString pagePath = folder + kPage;
    // An existing page means an earlier build finished, since the page is written last; nothing is
    // rebuilt.
    if (QFileInfo::exists(pagePath)) {
        res.complete = true;
        return res;
    }
    mt::makeOwnerOnlyDir(folder);
    // Empty when RecpopID or FileDate is not a plain name; copies from the message folder are then
    // skipped and the body check below ends the build.
    const QString msgDir = MessageFolder(req.RecpopID, req.FileDate);
    const QString d = shard(mailId);

    mt::db::Connection conn;
    const QList<AttaRow> all = attaRows(conn, mailId);
    QString fromText, toText, ccText, bccText;
    {
        const auto r = conn.exec(QStringLiteral("SELECT \"FromMail\", \"ToMail\", \"CC\", \"BCC\" FROM mdfrom%1 WHERE \"MailID\" = $1").arg(d),
                                 {mailId});
        // With no mdfrom row all four address texts stay empty.
        if (r.rowCount() >= 1) {
            fromText = r.text(0, QStringLiteral("FromMail"));
            toText = r.text(0, QStringLiteral("ToMail"));
            ccText = r.text(0, QStringLiteral("CC"));
            bccText = r.text(0, QStringLiteral("BCC"));
        }
        // A group mailing's master copy goes to the rows of its list, not to a To of its own.
        if (req.MStatus == 30 && TrimText(toText).isEmpty()) {
            const auto g = conn.exec(QStringLiteral("SELECT linker_name, linker_mail FROM groupsendlink WHERE sendid = $1 ORDER BY gkey"),
                                     {mailId});
            QStringList to;
            for (int i = 0; i < g.rowCount(); ++i) {
                MailAddress a;
                a.name = TrimText(g.text(i, QStringLiteral("linker_name")));
                a.email = TrimText(g.text(i, QStringLiteral("linker_mail")));
                if (!a.email.isEmpty())
                    to << MailAddressText(a);
            }
            toText = to.join(QLatin1Char(';'));
        }
    }
    QList<AttaRow> listed;
    // Listed attachments are file types 3 and 4 without a content id, kept in the AttaID order
    // that attaRows returns.
    for (const AttaRow &a : all)
        if ((a.fileType == 3 || a.fileType == 4) && TrimText(a.contentId).isEmpty())
            listed << a;

    const QString imgDir = folder + QStringLiteral("Img/");
    const QString attaDir = folder + QStringLiteral("Atta/");
    // Img/ holds inline pictures and Atta/ the temp_ placeholders that the icons in mail.Json's
    // attachment entries point at.
    mt::makeOwnerOnlyDir(imgDir);
    mt::makeOwnerOnlyDir(attaDir);

    // Inline parts: one copy each; a name that repeats (image001.png of several forwarded
    // mails) gets the part's id so that every content id keeps its own picture.
    QHash<qint64, QString> imgPath;
    // Names are compared lower-cased, so Image.PNG and image.png count as the same name.
    QSet<QString> usedNames;
    try {
        for (const AttaRow &a : all) {
            if (!TrimText(a.contentId).isEmpty() && !TrimText(a.fileName).isEmpty()) {
                QString name = SafeFileName(a.fileName);
                if (usedNames.contains(name.toLower()))
                    name = QString::number(a.attaId) + QLatin1Char('_') + name;
                usedNames.insert(name.toLower());
                const QString target = imgDir + name;
                imgPath.insert(a.attaId, target);
                // The target path is recorded even when the copy is skipped or fails, so the
                // rewrite below may still point at it.
                if (!msgDir.isEmpty() && IsPlainName(a.attaGuid)) {
                    // Removed first because QFile::copy does not overwrite an existing file.
                    QFile::remove(target);
                    QFile::copy(msgDir + a.attaGuid, target);
                }
            }
            // A file type 4 part with a name gets an empty placeholder under Atta/ named temp_
            // plus its safe display name.
            if (a.fileType == 4 && !TrimText(a.fileName).isEmpty())
                touchEmpty(attaDir + QStringLiteral("temp_") + SafeFileName(a.displayName()));
        }
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFGlance.GetAttaImg -- ") + QString::fromUtf8(e.what()));
    }

    QList<AttaRow> bodies;
    for (const AttaRow &a : all)
        if (a.fileType == 1)
            bodies << a;
    // The page needs exactly one part of file type 1 with a plain guid; none or several leave
    // bodyFile empty.
    const QString bodyFile = bodies.size() == 1 && !msgDir.isEmpty() && IsPlainName(bodies.first().attaGuid)
        ? msgDir + bodies.first().attaGuid
        : QString();
    if (bodyFile.isEmpty() || !QFileInfo::exists(bodyFile)) {
        // Nothing to show yet; the next view tries again.
        return res;
    }
    const PageText page = ReadPage(bodyFile);
    QString body = page.text;

    // The rewrite.
    static const QRegularExpression halfPoint(QStringLiteral("0\\.5pt"), QRegularExpression::CaseInsensitiveOption);
    // Every 0.5pt in the body, in any case, becomes 1pt.
    body.replace(halfPoint, QStringLiteral("1pt"));
    // Tracking images are hidden only for MStatus 10, 20 and 30.
    if (req.MStatus == 10 || req.MStatus == 20 || req.MStatus == 30)
        body = HideTrackingImage(body);
    bool changed = false;
    QStringList images;
    // Longest ids first as a second guard against one id being the start of another.
    QList<AttaRow> inl;
    for (const AttaRow &a : all)
        if (!TrimText(a.contentId).isEmpty())
            inl << a;
    // stable_sort keeps the AttaID order among ids of equal length.
    std::stable_sort(inl.begin(), inl.end(), [](const AttaRow &x, const AttaRow &y) {
        return TrimText(x.contentId).size() > TrimText(y.contentId).size();
    });
    QList<AttaRow> turned;
    for (const AttaRow &a : inl) {
        const QString cid = normalizedCid(a.contentId);
        // A content id the body never references turns its part into an ordinary attachment: it
        // gets a placeholder, joins turned and is rewritten in the database below.
        if (!ContainsContentId(body, cid)) {
            turned << a;
            if (!TrimText(a.fileName).isEmpty())
                touchEmpty(attaDir + QStringLiteral("temp_") + SafeFileName(a.displayName()));
            changed = true;
            continue;
        }
        QString path = imgPath.value(a.attaId);
        // No recorded path means the part had no file name, so its references in the body are left
        // as they are.
        if (path.isEmpty())
            continue;
        const QString type = PictureType(path);
        // When the sniffed type disagrees with the suffix the file is renamed, so a photo.png
        // matching the .JPG entry becomes photo.JPG; if the rename fails the old path is kept.
        if (!type.isEmpty() && QFileInfo(path).suffix().compare(type.mid(1), Qt::CaseInsensitive) != 0) {
            const QString renamed = withSuffix(path, type);
            // Anything already at the new name is removed first, as QFile::rename does not replace
            // an existing file.
            QFile::remove(renamed);
            if (QFile::rename(path, renamed))
                path = renamed;
        }
        images << path;
        // Because longer ids are replaced first, a shorter id that begins one of them can no
        // longer match inside it.
        body = ReplaceContentId(body, cid, FileUrl(path));
    }
    // The turned parts join the list in the order of their ids.
    std::sort(turned.begin(), turned.end(), [](const AttaRow &x, const AttaRow &y) { return x.attaId < y.attaId; });
    listed << turned;
    // changed is set only by turned parts, so the database is written only when at least one part
    // was turned.
    if (changed) {
        // The parts and the mail's flag change together, or not at all.
        mt::db::Transaction tx(conn);
        // Each update also tests MailID, so only rows of this mail change.
        for (const AttaRow &a : turned)
            conn.exec(QStringLiteral("UPDATE matta%1 SET \"ContentID\" = NULL, \"FileType\" = 4 WHERE \"AttaID\" = $1 AND \"MailID\" = $2").arg(d),
                      {a.attaId, mailId});
        conn.exec(QStringLiteral("UPDATE mail%1 SET \"Atta\" = 1 WHERE \"MailID\" = $1").arg(d), {mailId});
        tx.commit();
    }
    // ImgList.txt lists each picture path used, one per line with a final newline; nothing is
    // written when no picture was used.
    if (!images.isEmpty())
        writeCacheFile(imgDir + QStringLiteral("ImgList.txt"), images.join(QLatin1Char('\n')).toUtf8() + '\n');

    ordered_json js;
    // date and subject come from the request as given, not from the database.
    js["date"] = req.SendDate.toStdString();
    js["from"] = ordered_json{{"mail", FirstFullAddress(fromText).toStdString()}};
    js["html"] = FileUrl(pagePath).toStdString();
    js["subject"] = req.Subject.toStdString();
    const auto addList = [&](const char *key, const QString &text) {
        ordered_json arr = AddressArray(text);
        if (!arr.empty())
            js[key] = std::move(arr);
    };
    addList("to", toText);
    addList("cc", ccText);
    addList("bcc", bccText);
    // Listed parts in AttaID order are followed by the turned parts; each id is mailId-attaId, the
    // form LocateAttachment parses.
    if (!listed.isEmpty()) {
        ordered_json arr = ordered_json::array();
        for (const AttaRow &a : listed)
            arr.push_back(attachmentEntry(attaDir + QStringLiteral("temp_") + SafeFileName(a.displayName()),
                                          QStringLiteral("%1-%2").arg(mailId).arg(a.attaId), a.displayName(), a.fileSize));
        js["attachment"] = std::move(arr);
    }
    writeCacheFile(folder + kJson, MailJsonBytes(js));
    // The memo is looked up by the request's MailID text, which parseId has already accepted
    // above.
    const QString memo = LoadMemo(req.MailID);
    WriteMemoFile(folder, memo);
    // Last: from here on the cache counts as complete.
    res.complete = writeCacheFile(pagePath, EncodePage(body, page.charset));
    return res;
}

// ---- Attachments ---------------------------------------------------------------------------------------------------

StoredAttachment LocateAttachment(const QString &id)
{
    // Takes an id of the form mailId-attaId such as "1234-57"; any other shape, a non-positive
    // part, a missing row or an unusable folder name leaves ok false.
    StoredAttachment a;
    const QStringList parts = id.split(QLatin1Char('-'));
    if (parts.size() != 2 || !parseId(parts[0], &a.mailId) || !parseId(parts[1], &a.attaId))
        return a;
    mt::db::Connection conn;
    const QString d = shard(a.mailId);
    // The extra condition binds attaId as $2, after the mailId that attaRows binds as $1.
    const QList<AttaRow> rows = attaRows(conn, a.mailId, QStringLiteral(" AND \"AttaID\" = $2"), {a.attaId});
    if (rows.size() != 1)
        return a;
    const auto m = conn.exec(QStringLiteral("SELECT \"RecpopID\", \"FileDate\", \"FileGuid\" FROM mail%1 WHERE \"MailID\" = $1").arg(d),
                             {a.mailId});
    if (m.rowCount() != 1)
        return a;
    const QString msgDir = MessageFolder(m.text(0, QStringLiteral("RecpopID")), m.text(0, QStringLiteral("FileDate")));
    const QString cache = CacheFolder(m.text(0, QStringLiteral("FileGuid")));
    if (msgDir.isEmpty() || cache.isEmpty() || !IsPlainName(rows[0].attaGuid))
        return a;
    a.source = msgDir + rows[0].attaGuid;
    a.name = rows[0].displayName();
    // The mail's Atta/ folder under its display cache, where ExtractAttachment puts its copy.
    a.cacheAtta = cache + QStringLiteral("Atta/");
    a.ok = true;
    return a;
}

bool CopyOut(const QString &source, const QString &target, bool replace)
{
    // False when the source is missing, when the target exists and replace is false, or when the
    // copy fails; a copy that is made is left readable and writable by the owner only.
    if (!QFileInfo::exists(source))
        return false;
    if (QFileInfo::exists(target)) {
        if (!replace)
            return false;
        // Removed before copying, since QFile::copy does not overwrite.
        QFile::remove(target);
    }
    if (!QFile::copy(source, target))
        return false;
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
    return true;
}

QString ExtractAttachment(const StoredAttachment &a)
{
    // A copy already present is reused as is; part 57 of a mail ends up at Atta/57/ under its
    // cache, named by SafeFileName.
    if (!a.ok || !QFileInfo::exists(a.source))
        return {};
    mt::makeOwnerOnlyDir(a.cacheAtta);
    // Its own folder per attachment keeps the name the user sees and never meets
    // another attachment of the same name.
    const QString dir = a.cacheAtta + QString::number(a.attaId) + QLatin1Char('/');
    mt::makeOwnerOnlyDir(dir);
    const QString target = dir + SafeFileName(a.name);
    if (!QFileInfo::exists(target) && !CopyOut(a.source, target, false))
        return {};
    return target;
}

int SaveAllAttachments(qint64 mailId, const QString &folder)
{
    // Copies every file type 4 part into folder, never replacing an existing file, and returns how
    // many copies were made; 0 for a bad id, an empty folder, a missing mail or an unusable
    // message folder.
    if (mailId <= 0 || folder.isEmpty())
        return 0;
    mt::db::Connection conn;
    const auto m = conn.exec(QStringLiteral("SELECT \"RecpopID\", \"FileDate\" FROM mail%1 WHERE \"MailID\" = $1").arg(shard(mailId)),
                             {mailId});
    if (m.rowCount() != 1)
        return 0;
    const QString msgDir = MessageFolder(m.text(0, QStringLiteral("RecpopID")), m.text(0, QStringLiteral("FileDate")));
    if (msgDir.isEmpty())
        return 0;
    int n = 0;
    // Adds the slash so each name is joined inside folder rather than onto its last component.
    const QString dir = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    for (const AttaRow &a : attaRows(conn, mailId, QStringLiteral(" AND \"FileType\" = 4"))) {
        if (!IsPlainName(a.attaGuid))
            continue;
        if (CopyOut(msgDir + a.attaGuid, dir + SafeFileName(a.displayName()), false))
            ++n;
    }
    return n;
}

} // namespace mt::reading
