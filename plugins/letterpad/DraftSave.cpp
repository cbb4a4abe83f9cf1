/*
 * Saves a composed mail. SaveComposedMail builds the MIME message from the editor HTML, its
 * pictures and working copies of the attachments, writes it atomically into the store and files it
 * through FileStoredMail, which calls the function set by SetDraftFiling or else the host's
 * "unwrap" form. The caller's DraftState decides whether the save takes over an earlier draft's
 * mail id and file name. Only after filing succeeds are the replaced draft's message and part
 * files deleted. GetReferences and splitReferenceText turn the ref table's stored ids into
 * References text, and the last id of a reply's references becomes its In-Reply-To.
 */
#include "plugins/letterpad/DraftSave.h"

#include "Public/core/Globals.h"
#include "Public/compose/MimeBuilder.h"
#include "Public/reading/DisplayCache.h"
#include "Public/store/StoreMail.h"
#include "Public/frame/uIntFunct.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QMutex>
#include <QRegularExpression>
#include <QUrl>

namespace mt::compose {

namespace {

// Guards g_filing against SetDraftFiling replacing it while FileStoredMail reads it;
// FileStoredMail copies it under the lock and calls the copy outside, so the filing call runs
// without holding the lock.
QMutex g_filingLock;
// Empty means FileStoredMail falls back to fileThroughHost.
FileMailFn g_filing;

// The default filing path: the live "unwrap" form's UnwrapDec with an empty first argument.
// FileStoredMail counts the call as filed only when mailId afterwards holds a positive id.
bool fileThroughHost(const QString &filePath, Mailrecv &recv, QString &mailId, const QString &sDate,
                     const QString &uid, const QString &fGuid)
{
    Iunwrap *unwrap = FormIntf<Iunwrap>(QStringLiteral("unwrap"));
    return unwrap->UnwrapDec(QString(), filePath, &recv, mailId, sDate, uid, fGuid);
}

void logError(const QString &method, const QString &message)
{
    wLog(QStringLiteral("TFLetterPad.") + method + QStringLiteral(" --") + message);
}

// A positive decimal mail id, else 0.
qint64 mailIdOf(const QString &text)
{
    // "-1" and non-numbers both give 0, so the "-1" a new mail's dataMGuid starts with never
    // counts as a mail id.
    bool ok = false;
    const qint64 id = TrimText(text).toLongLong(&ok);
    return ok && id > 0 ? id : 0;
}

// The table-name suffix that picks the mail%1, matta%1, maction%1 and ref%1 tables holding this
// id.
QString shard(qint64 id) { return QString::number(mt::db::shardOf(id)); }

// Full-width separators typed with a Chinese input method.
QString normaliseSeparators(QString s)
{
    // U+FF0C (full-width comma) and U+FF1B (full-width semicolon) become their ASCII forms.
    s.replace(QChar(0xFF0C), u',');
    s.replace(QChar(0xFF1B), u';');
    return s;
}

} // namespace

QString Getremailadds(int senderId)
{
    // A database error is logged and gives "", so a save goes on without a Reply-To.
    try {
        mt::db::Connection conn;
        const mt::db::Result r =
            conn.exec(QStringLiteral("SELECT reemailadds FROM emailuser WHERE \"Userid\" = $1"), {senderId});
        if (r.rowCount() == 1)
            return TrimText(r.text(0, QStringLiteral("reemailadds")));
    } catch (const std::exception &e) {
        logError(QStringLiteral("Getremailadds"), QString::fromUtf8(e.what()));
    }
    return {};
}

namespace {

struct StoredFile
{
    QString path;           // the message file, "" when unknown
    QStringList partFiles;  // files the filing service wrote beside it
};

// Where a filed mail's message and part files are.
StoredFile storedFileOf(qint64 id)
{
    StoredFile out;
    if (id <= 0)
        return out;
    // Throws on a database error; both callers catch it.
    mt::db::Connection conn;
    const mt::db::Result m =
        conn.exec(QStringLiteral("SELECT \"FileGuid\", \"FileDate\", \"RecpopID\" FROM mail%1 WHERE \"MailID\" = $1")
                      .arg(shard(id)),
                  {id});
    if (m.rowCount() != 1)
        return out;
    const QString folder = mt::reading::MessageFolder(m.text(0, QStringLiteral("RecpopID")),
                                                       m.text(0, QStringLiteral("FileDate")));
    const QString guid = m.text(0, QStringLiteral("FileGuid"));
    // An empty folder, or a GUID that IsPlainName rejects, leaves path empty, so no file path is
    // built from it.
    if (folder.isEmpty() || !mt::reading::IsPlainName(guid))
        return out;
    out.path = folder + guid;
    const mt::db::Result a =
        conn.exec(QStringLiteral("SELECT \"AttaGuid\" FROM matta%1 WHERE \"MailID\" = $1").arg(shard(id)), {id});
    // Part names that IsPlainName rejects are left out of partFiles, so they are never deleted.
    for (int i = 0; i < a.rowCount(); ++i) {
        const QString name = a.text(i, QStringLiteral("AttaGuid"));
        if (mt::reading::IsPlainName(name))
            out.partFiles << folder + name;
    }
    return out;
}

// Records the replied mail's id on the draft's maction row. It does nothing unless both ids are
// positive, and it logs errors instead of throwing, so a filed save still counts as Saved.
void setMailReID(qint64 id, const QString &repliedId)
{
    const qint64 re = mailIdOf(repliedId);
    if (id <= 0 || re <= 0)
        return;
    try {
        mt::db::Connection conn;
        conn.exec(QStringLiteral("UPDATE maction%1 SET \"MReid\" = $1 WHERE \"MailID\" = $2").arg(shard(id)), {re, id});
    } catch (const std::exception &e) {
        logError(QStringLiteral("SetMailReID"), QString::fromUtf8(e.what()));
    }
}

} // namespace

AttachmentCopies::~AttachmentCopies()
{
    // The whole working folder goes, copies included. SaveComposedMail keeps the object alive
    // until BuildMimeMessage has used the copies.
    if (!workDir.isEmpty())
        QDir(workDir).removeRecursively();
}

bool CopyAttachments(const QStringList &paths, const AskSkipAttachment &ask, AttachmentCopies &out)
{
    // A fresh GUID-named folder per call. workDir is set before anything can fail, so the
    // destructor cleans up after a false return as well.
    out.workDir = GetTempDir() + NewGuidPlain() + u'/';
    DirCreate(out.workDir);
    QStringList done;
    QSet<QString> names;
    for (const QString &path : paths) {
        // On a question, true skips this file and false, or no ask at all, abandons the whole
        // copy.
        if (!QFileInfo(path).isFile()) {
            if (!ask || !ask(AttachmentProblem::Missing, path))
                return false;
            continue;
        }
        if (done.contains(path))
            continue;
        // Two files of one name from different folders each keep their own copy.
        const QString name = QFileInfo(path).fileName();
        QString dir = out.workDir;
        // Example: a/x.pdf goes to work/x.pdf; then b/x.pdf, with done.size() 1, goes to
        // work/1/x.pdf. done grows with each copy, so the subfolder numbers never repeat.
        if (names.contains(name)) {
            dir += QString::number(done.size()) + u'/';
            DirCreate(dir);
        }
        const QString copy = dir + name;
        // QFile::copy does not overwrite an existing file, so a stale copy is removed first.
        QFile::remove(copy);
        if (!QFile::copy(path, copy)) {
            if (!ask || !ask(AttachmentProblem::CopyFailed, path))
                return false;
            continue;
        }
        // Only a successful copy is recorded, so a skipped file's name stays free for a later
        // file.
        done << path;
        names.insert(name);
        out.copies << copy;
    }
    return true;
}

namespace {

// The References text split into ids: commas, semicolons and white space separate them,
// a part in double quotes is one id.
QStringList splitReferenceText(QString text)
{
    // Line breaks are removed first so that folded header lines join. Example: `<a@x>, <b@y>;"c
    // d"` gives `<a@x>`, `<b@y>` and `"c d"`, with the quotes kept.
    text.remove(u'\r').remove(u'\n');
    QStringList ids;
    for (const QString &byComma : text.split(u',')) {
        for (const QString &item : byComma.split(u';')) {
            static const QRegularExpression re(QStringLiteral("\"[^\"]*\"|[^\\s\"]+"));
            for (auto it = re.globalMatch(item); it.hasNext();) {
                const QString id = it.next().captured(0);
                if (!id.isEmpty())
                    ids << id;
            }
        }
    }
    return ids;
}

} // namespace

void SetDraftFiling(FileMailFn fn)
{
    // An empty function brings back the host's "unwrap" form.
    QMutexLocker l(&g_filingLock);
    g_filing = std::move(fn);
}

bool FileStoredMail(const QString &filePath, Mailrecv &recv, QString &mailId, const QString &sDate,
                    const QString &uid, const QString &fGuid, QString *error)
{
    FileMailFn filing;
    {
        QMutexLocker l(&g_filingLock);
        filing = g_filing;
    }
    try {
        const bool filed = filing ? filing(filePath, recv, mailId, sDate, uid, fGuid)
                                  : fileThroughHost(filePath, recv, mailId, sDate, uid, fGuid);
        // Filing that reports success but leaves no positive mailId still counts as a failure.
        if (filed && mailIdOf(mailId) > 0)
            return true;
        if (error)
            *error = QStringLiteral("the mail could not be filed in the database");
    } catch (const std::exception &e) {
        if (error)
            *error = QString::fromUtf8(e.what());
    }
    return false;
}

bool TrackingConfigured()
{
    return !TrimText(regGuid).isEmpty() && !mt::reading::TrackingHost().isEmpty();
}

QString TrackingImageUrl(const QString &regGuidText, const QString &trackingGuid, const QString &listGuid)
{
    QString url = QStringLiteral("https://") + mt::reading::TrackingHost() + QStringLiteral("/image?cid=") + regGuidText
        + QStringLiteral("&guid=") + trackingGuid;
    if (!listGuid.isEmpty())
        url += QStringLiteral("&list=") + listGuid;
    return url;
}

QString TrackingBlock(const QString &url)
{
    // Because the block ends with "</body>", replacing "</body>" with it puts the image just
    // before the closing tag.
    return QStringLiteral("<div><img src=\"") + url + QStringLiteral("\" border=\"0\"></div>\r\n</body>");
}

SaveResult SaveComposedMail(const ComposedMail &mailIn, DraftState &state, bool forSend, const AskSkipAttachment &ask)
{
    SaveResult result;
    // A working copy, so the caller's mail is never changed.
    ComposedMail mail = mailIn;
    mail.to = normaliseSeparators(mail.to);
    mail.cc = normaliseSeparators(mail.cc);
    mail.bcc = normaliseSeparators(mail.bcc);
    // A missing sender fails before anything is written or filed.
    if (mail.senderId < 0) {
        result.error = QStringLiteral("no sender account is chosen");
        return result;
    }

    // Tracking: only the save of a send with tracking on gets a GUID; the group window's
    // GUID names the list and its block is made per recipient.
    QString trackingGuid;
    QString block;
    // A group master (tag 300) still gets a GUID, which is stored as ImageGuid, but no block goes
    // into its HTML.
    if (forSend && mail.tracking) {
        trackingGuid = GuidNoBraces();
        if (mail.tag == 200 && TrackingConfigured())
            block = TrackingBlock(TrackingImageUrl(TrimText(regGuid), trackingGuid));
    }

    try {
        // A copy of the editor source in the temp folder. Any failure here is ignored and does not
        // affect the save.
        QFile work(GetTempDir() + QStringLiteral("edit.html"));
        if (work.open(QIODevice::WriteOnly | QIODevice::Truncate))
            work.write(mail.html.toUtf8());
    } catch (...) {
    }

    try {
        MimeFields f;
        for (const FoundPicture &p : GetImageList(mail.html))
            f.pictures << MimePicture{p.srcText, p.filePath};

        AttachmentCopies atta;
        // Abandoned returns before the state is touched; atta's destructor removes whatever was
        // copied.
        if (!CopyAttachments(mail.attachments, ask, atta)) {
            result.kind = SaveResult::Abandoned;
            return result;
        }
        for (const QString &copy : atta.copies)
            f.attachments << MimeAttachment{copy, {}, {}, {}};

        f.html = mail.html;
        if (mail.tag == 200 && !block.isEmpty())
            f.html.replace(QStringLiteral("</body>"), block, Qt::CaseSensitive);
        f.from = mail.fromCaption;
        f.replyTo = Getremailadds(mail.senderId);
        f.to = mail.to;
        f.cc = mail.cc;
        f.bcc = mail.bcc;
        f.subject = mail.subject;
        f.references = mail.references;
        // Only reply and reply-all get an In-Reply-To: the last id of the References text.
        if ((mail.mode == 1 || mail.mode == 2) && !splitReferenceText(mail.references).isEmpty())
            f.inReplyTo = splitReferenceText(mail.references).constLast();
        f.priority = mail.priority;
        if (mail.readReceipt)
            f.readReceiptTo = mail.fromCaption;
        const MimeBuilt built = BuildMimeMessage(f);
        if (!built.ok)
            throw std::runtime_error(built.error.toStdString());

        // Which mail this save replaces: the window's own draft once it has one, the
        // draft being edited in mode 3; an edit-as-new window files a new mail each time.
        QString replaceId;
        // Example: a new mail with dataMGuid "-1" and isIdOk false gets no replaceId. After its
        // first save sets dataMGuid "57" and isIdOk, later saves replace "57".
        if (mail.tag == 200 || mail.tag == 300) {
            if (mail.mode == 3)
                replaceId = state.isIdOk || mailIdOf(state.dataMGuid) > 0 ? state.dataMGuid : QString();
            else if (mail.mode != 5 && state.isIdOk)
                replaceId = state.dataMGuid;
        }
        // A non-positive id such as "-1" is dropped, so only a real mail id is ever replaced.
        if (mailIdOf(replaceId) == 0)
            replaceId.clear();

        // The replaced mail's files, removed once the new file is filed in their place.
        StoredFile old;
        if (!replaceId.isEmpty()) {
            // If the lookup fails it is logged, and the file the window saved last stands in for
            // the old message file.
            try {
                old = storedFileOf(mailIdOf(replaceId));
            } catch (const std::exception &e) {
                logError(QStringLiteral("SaveMail"), QString::fromUtf8(e.what()));
            }
            if (old.path.isEmpty())
                old.path = state.filePath;
        }

        // The same file name for every save of a window, under the current sender's
        // folder; a new one for the first save and for every save of an edit-as-new window.
        QString path;
        // The earlier save's folder and file name are kept but placed under the current sender. If
        // the sender changed, old.path differs from path, and the old file is deleted after
        // filing.
        if (!replaceId.isEmpty() && !state.filePath.isEmpty()) {
            const QFileInfo fi(state.filePath);
            path = GetMailFilePath(QString::number(mail.senderId), fi.dir().dirName(), fi.fileName());
        } else {
            path = NewSaveMailPath(mail.senderId);
        }
        const QFileInfo target(path);
        const QString mdd = target.dir().dirName();
        const QString name = target.fileName();

        QString error;
        // A write failure throws into the outer catch: Failed, with state unchanged.
        if (!WriteFileAtomically(path, built.bytes, &error))
            throw std::runtime_error(error.toStdString());

        Mailrecv rec;
        rec.MStatus = mail.tag == 300 ? QStringLiteral("30") : QStringLiteral("10");
        rec.ImapDirID = mail.tag == 300 ? QStringLiteral("-8") : QStringLiteral("-6");
        rec.ImageGuid = trackingGuid;
        rec.isSave = QStringLiteral("1");
        // The replaced id goes in; whatever id the service leaves in mailId becomes the draft's
        // id.
        QString mailId = replaceId;
        error.clear();
        if (!FileStoredMail(path, rec, mailId, mdd, QString::number(mail.senderId), name, &error)) {
            // A file that no mail points to is taken back; a replaced draft keeps its rows.
            if (path != old.path)
                QFile::remove(path);
            result.error = error.isEmpty() ? QStringLiteral("the mail could not be filed in the database") : error;
            logError(QStringLiteral("SaveMailDatabase"), result.error);
            return result;
        }

        // The replaced draft's files go only now that the new one is in place and filed.
        if (!old.path.isEmpty() && old.path != path)
            QFile::remove(old.path);
        // The new mail's parts are read back so that parts it still lists are kept. If this lookup
        // fails, every old part except the message file is deleted.
        if (!old.partFiles.isEmpty()) {
            StoredFile now;
            try {
                now = storedFileOf(mailIdOf(mailId));
            } catch (const std::exception &) {
            }
            for (const QString &part : std::as_const(old.partFiles)) {
                if (!now.partFiles.contains(part) && part != path)
                    QFile::remove(part);
            }
        }

        // State changes only here, after a successful filing; that is why Failed and Abandoned
        // leave it as it was.
        state.dataMGuid = mailId;
        // The replied-mail link is set only for the compose window.
        if (mail.tag == 200 && !TrimText(state.reMailId).isEmpty())
            setMailReID(mailIdOf(mailId), state.reMailId);
        state.isIdOk = true;
        state.filePath = path;
        state.isnotSave = true;
        state.imageGuid = trackingGuid;
        result.kind = SaveResult::Saved;
    } catch (const std::exception &e) {
        result.kind = SaveResult::Failed;
        result.error = QString::fromUtf8(e.what());
        logError(QStringLiteral("SaveMail"), result.error);
    }
    return result;
}

QString GetReferences(const QString &currMailId, bool draftFlag)
{
    // No positive id gives "".
    const qint64 id = mailIdOf(currMailId);
    if (id == 0)
        return {};
    try {
        mt::db::Connection conn;
        const mt::db::Result r =
            conn.exec(QStringLiteral("SELECT refid, msgid FROM ref%1 WHERE mailid = $1").arg(shard(id)), {id});
        // Anything other than exactly one ref row gives "".
        if (r.rowCount() != 1)
            return {};
        const QString refid = r.text(0, QStringLiteral("refid"));
        QString text;
        // A draft keeps refid alone; a reply also appends the mail's own msgid. Example: refid
        // "<a>" and msgid "<b>" give "<a>,\r\n<b>".
        if (draftFlag)
            text = refid;
        else if (!TrimText(refid).isEmpty())
            text = refid + QStringLiteral(",\r\n") + TrimText(r.text(0, QStringLiteral("msgid")));
        else
            text = TrimText(r.text(0, QStringLiteral("msgid")));
        QStringList lines = splitReferenceText(text);
        // Every id but the last gets a trailing comma, then the ids are joined with CRLF.
        for (qsizetype i = 0; i + 1 < lines.size(); ++i)
            lines[i] += u',';
        return lines.join(QStringLiteral("\r\n"));
    } catch (const std::exception &e) {
        logError(QStringLiteral("GetReferences"), QString::fromUtf8(e.what()));
    }
    return {};
}

} // namespace mt::compose
