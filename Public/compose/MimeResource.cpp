/*
 * Turns HTML with local pictures into a stored MIME resource and back. GetImageList picks the src
 * files that may be embedded. BuildHtmlResource and WriteHtmlResource pack the page and its
 * pictures through BuildMimeMessage. DecodeHtmlResource unpacks a stored file into a cache folder
 * whose qm.html points at the saved pictures. Signature and template files are found by checked
 * names under the program's Storage folder and decoded into a display cache folder named by their
 * guid; ReadResourceBody then returns the body of such a page.
 */
#include "Public/compose/MimeResource.h"

#include "Public/mime/MailMessage.h"
#include "Public/reading/DisplayCache.h"
#include "Public/core/uQvunit.h"
#include "platform/win/Charsets.h"
#include "platform/win/System.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QUrl>
#include <QUuid>

namespace mt::compose {

namespace {

bool isBelow(const QString &canonicalFile, const QString &root)
{
    const QString r = QFileInfo(root).canonicalFilePath();
    // The appended slash keeps a sibling such as ImgOld from passing as under Img; a root that
    // cannot be resolved matches nothing.
    return !r.isEmpty() && canonicalFile.startsWith(r + u'/');
}

// Picture files a composed mail may carry: the editor's and screenshots' Temp/Img/, the
// compose working folder Temp/Edit/, and the picture folder of a reading or signature
// cache, Temp/display/<guid>/Img/.
bool mayEmbed(const QString &canonicalFile)
{
    const QString temp = GetTempDir();
    if (isBelow(canonicalFile, temp + QStringLiteral("Img")) || isBelow(canonicalFile, temp + QStringLiteral("Edit")))
        return true;
    const QString display = QFileInfo(temp + QStringLiteral("display")).canonicalFilePath();
    if (display.isEmpty() || !canonicalFile.startsWith(display + u'/'))
        return false;
    const QStringList rest = canonicalFile.mid(display.size() + 1).split(u'/');
    return rest.size() >= 3 && rest.at(1).compare(QLatin1String("img"), Qt::CaseInsensitive) == 0;
}

// The local file a src value names: an absolute path or a file: URL; "" for anything else.
QString localFileOf(const QString &src)
{
    QString s = src;
    // &amp; is undone because src values are taken from HTML text.
    s.replace(QLatin1String("&amp;"), QLatin1String("&"));
    if (s.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
        const QUrl url(s);
        return url.isValid() && url.isLocalFile() ? url.toLocalFile() : QString();
    }
    // Relative paths and values such as http: or data: give "", so they are never embedded.
    return s.startsWith(u'/') ? s : QString();
}

bool isHex(const QString &s)
{
    for (const QChar c : s)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return false;
    return true;
}

bool isPositiveId(const QString &s)
{
    bool ok = false;
    const qint64 v = s.toLongLong(&ok);
    // Rejects forms such as "007" or "+7" that still parse to a positive number.
    return ok && v > 0 && QString::number(v) == s;
}

// Decodes file into Temp/display/<name>/ once it is known to be a regular file.
QString decodeIntoCache(const QString &file, const QString &name, QString *error)
{
    if (error)
        error->clear();
    const QFileInfo info(file);
    // A missing file is no error: the result is empty and error is cleared. A dangling link still
    // counts as present and is refused below.
    if (!info.exists() && !info.isSymLink())
        return {};
    if (!info.isFile() || info.isSymLink()) {
        if (error)
            *error = file + QStringLiteral(" is not a regular file");
        return {};
    }
    return DecodeHtmlResource(file, mt::reading::DisplayRoot() + name + u'/', error);
}

} // namespace

QList<FoundPicture> GetImageList(const QString &html)
{
    QList<FoundPicture> out;
    QMimeDatabase mimeDb;
    QSet<QString> seen;
    // The lookbehind finds only double-quoted src values.
    static const QRegularExpression re(QStringLiteral("(?<=src=\")[^\"]+"));
    for (auto it = re.globalMatch(html); it.hasNext();) {
        const QString src = it.next().captured(0);
        QString text = src;
        text.remove(u'\r').remove(u'\n');
        text = TrimText(text);
        // Duplicates are judged on the raw value, which is the text BuildMimeMessage later looks
        // for in the HTML.
        if (seen.contains(src))
            continue;
        seen.insert(src);
        const QString local = localFileOf(text);
        if (local.isEmpty())
            continue;
        const QFileInfo info(local);
        const QString canonical = info.canonicalFilePath();
        // The canonical path resolves links and "..", so mayEmbed judges where the file really
        // lies.
        if (canonical.isEmpty() || !QFileInfo(canonical).isFile() || !mayEmbed(canonical))
            continue;
        // The file's content decides, not its name.
        if (!mimeDb.mimeTypeForFile(canonical, QMimeDatabase::MatchContent).name().startsWith(QLatin1String("image/")))
            continue;
        out << FoundPicture{src, canonical};
    }
    return out;
}

QString NewEditFile(const QString &html)
{
    const QString dir = GetTempDir() + QStringLiteral("Edit/") + NewGuidPlain();
    DirCreate(dir);
    const QString path = dir + QStringLiteral("/temp.html");
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    // The byte-order mark wins over any charset a quoted page's meta element names.
    f.write("\xEF\xBB\xBF" + html.toUtf8());
    return f.commit() ? path : QString();
}

QString BodyOfDocument(const QString &html)
{
    static const QRegularExpression open(QStringLiteral("<body\\b[^>]*>"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression close(QStringLiteral("</body\\s*>"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = open.match(html);
    if (!m.hasMatch())
        return html;
    const qsizetype start = m.capturedEnd();
    qsizetype end = -1;
    // The last </body> after the opening tag ends the body, so one quoted inside it survives.
    // Without any, the rest of the text is kept.
    for (auto it = close.globalMatch(html, start); it.hasNext();)
        end = it.next().capturedStart();
    return html.mid(start, end < 0 ? -1 : end - start);
}

MimeBuilt BuildHtmlResource(const QString &html)
{
    MimeFields f;
    f.html = html;
    for (const FoundPicture &p : GetImageList(html))
        f.pictures << MimePicture{p.srcText, p.filePath};
    return BuildMimeMessage(f);
}

bool WriteHtmlResource(const QString &path, const QString &html, QString *error)
{
    const MimeBuilt built = BuildHtmlResource(html);
    if (!built.ok) {
        if (error)
            *error = built.error;
        return false;
    }
    return WriteFileAtomically(path, built.bytes, error);
}

QString ResourcePartName(const QString &name)
{
    QString out = ValidFileName(name, QStringLiteral("_"));
    out.replace(u'\t', u' ');
    // Characters are dropped from the front until the UTF-8 form fits in 200 bytes, which keeps
    // the extension at the end.
    while (out.toUtf8().size() > 200)
        out.remove(0, 1);
    return out;
}

QString DecodeHtmlResource(const QString &file, const QString &folder, QString *error)
{
    QString why;
    const auto fail = [&](const QString &message) {
        if (error)
            *error = message;
        return QString();
    };
    const QString dir = folder.endsWith(u'/') ? folder : folder + u'/';
    // Built anew on each decode: nothing of an earlier signature stays behind. A link in
    // its place goes, never what it points at.
    const QFileInfo old(dir.chopped(1));
    // A link is removed itself; a real folder is removed with everything in it.
    if (old.isSymLink() ? !QFile::remove(old.filePath()) : old.isDir() && !QDir(dir).removeRecursively())
        return fail(QStringLiteral("cannot clear ") + dir);
    if (!mt::makeOwnerOnlyDir(dir + QStringLiteral("Img"), &why))
        return fail(why);

    struct SavedPart
    {
        QString path, contentId;
    };
    QList<SavedPart> saved;
    TclMailMessage msg;
    // Called for each part as the message loads. Parts without a file name are refused. Parts with
    // a Content-ID go to Img and are remembered for link rewriting; the rest go to Atta.
    msg.SetSaveHandler([&](MailAttachment &part, const MailPartContent &content) {
        if (TrimText(part.fileName).isEmpty())
            return false;
        const QString cid = TrimText(part.contentId);
        const QString sub = dir + (cid.isEmpty() ? QStringLiteral("Atta/") : QStringLiteral("Img/"));
        if (!mt::makeOwnerOnlyDir(sub))
            return false;
        const QString name = ResourcePartName(part.fileName);
        if (content.writeToFile(sub + name) < 0)
            return false;
        part.name = name;
        part.saved = true;
        if (!cid.isEmpty())
            saved << SavedPart{sub + name, cid};
        return true;
    });
    if (!msg.LoadFromFile(file, &why))
        return fail(why);
    const MailTextBody &html = msg.Html();
    if (!html.valid())
        return fail(QStringLiteral("no HTML part in ") + file);
    // Falls back to UTF-8 when the named charset cannot decode the bytes.
    QString body = mt::Charsets::decode(html.bytes, html.charset).value_or(QString::fromUtf8(html.bytes));
    if (body.startsWith(QChar(0xFEFF)))
        body.remove(0, 1);
    for (const SavedPart &p : saved)
        body = mt::reading::ReplaceContentId(body, QStringLiteral("cid:") + p.contentId, p.path.toHtmlEscaped());

    const QString page = dir + QStringLiteral("qm.html");
    // The byte-order mark leads the page, as in NewEditFile; ReadResourceBody strips it again.
    if (!mt::writeFileAtomic(page, "\xEF\xBB\xBF" + body.toUtf8(), &why, mt::Durability::Volatile))
        return fail(why);
    return page;
}

// 32 hex digits, the form NewSignatureGuid produces.
bool IsSignatureGuid(const QString &fileGuid) { return fileGuid.size() == 32 && isHex(fileGuid); }

bool IsTemplateGuid(const QString &mtGuid)
{
    static const QRegularExpression re(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    return re.match(mtGuid).hasMatch();
}

QString NewSignatureGuid() { return QUuid::createUuid().toString(QUuid::Id128); }

QString SignatureFilePath(const QString &popId, const QString &fileGuid)
{
    // Both names are checked before joining, so neither can bring a slash or ".." into the path.
    if (!isPositiveId(popId) || !IsSignatureGuid(fileGuid))
        return {};
    return GetExePath() + QStringLiteral("Storage/") + popId + QStringLiteral("/Signed/") + fileGuid;
}

QString TemplateFilePath(const QString &mtGuid)
{
    if (!IsTemplateGuid(mtGuid))
        return {};
    return GetExePath() + QStringLiteral("Storage/MailTemplate/") + mtGuid;
}

QString SignatureHtmlFile(const QString &popId, const QString &fileGuid, QString *error)
{
    const QString file = SignatureFilePath(popId, fileGuid);
    if (file.isEmpty()) {
        if (error)
            *error = QStringLiteral("not a signature file name: account \"%1\", file \"%2\"").arg(popId, fileGuid);
        return {};
    }
    // The guid names the cache folder, so each signature or template decodes into its own folder.
    return decodeIntoCache(file, fileGuid, error);
}

QString TemplateHtmlFile(const QString &mtGuid, QString *error)
{
    const QString file = TemplateFilePath(mtGuid);
    if (file.isEmpty()) {
        if (error)
            *error = QStringLiteral("not a template file name: \"%1\"").arg(mtGuid);
        return {};
    }
    return decodeIntoCache(file, mtGuid, error);
}

QString ReadResourceBody(const QString &qmHtmlPath)
{
    QFile f(qmHtmlPath);
    if (qmHtmlPath.isEmpty() || !f.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = f.readAll();
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    return BodyOfDocument(QString::fromUtf8(bytes));
}

} // namespace mt::compose
