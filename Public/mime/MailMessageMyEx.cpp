/*
 * Decodes one raw message file into a header record, a display page and saved images and
 * attachments. LoadMessage drives the whole run. It parses through the base class, retrying once
 * on a temporary copy. It then calls DecodeMailFile, which picks the body parts, settles their
 * charsets and builds the page, and decodes the headers in a charset chosen from those body
 * charsets. In receive mode it finally appends file sizes to the part records and writes the page
 * beside the message. The charset fields and m_pageText filled by DecodeMailFile are read later in
 * LoadMessage, so mode, GUID and folder build must be set before LoadMessage runs.
 */
#include "Public/mime/MailMessageMyEx.h"

#include "Public/mime/HtmlText.h"
#include "Public/core/uQvunit.h"
#include "platform/win/Charsets.h"
#include "platform/win/System.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QtDebug>

#include <exception>
#include <stdexcept>

using namespace mt::mime;

namespace {

// True only when the file opened and every byte was written; an empty array still creates a
// zero-length file and returns true.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(bytes) == bytes.size();
}

// An empty result alone cannot tell a failed open from an empty file, so callers that care pass
// ok.
QByteArray readBytes(const QString &path, bool *ok = nullptr)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (ok)
            *ok = false;
        return {};
    }
    if (ok)
        *ok = true;
    return f.readAll();
}

// As TrimText(QString::fromLatin1(b)).isEmpty(), without building the string.
bool isBlank(const QByteArray &b)
{
    // The unsigned cast makes bytes 0x80 and above count as content; an empty array is blank.
    for (char c : b)
        if (static_cast<unsigned char>(c) > 0x20)
            return false;
    return true;
}

bool sameName(const QString &a, const char *b) { return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0; }

// Extension by content type for parts whose name lacks one.
QString extensionFor(const QString &contentType, bool folderBuild = false)
{
    // Lowercasing makes "IMAGE/GIF" match. A PDF gets ".other" in the folder build, and so does
    // every unlisted type.
    const QString t = contentType.toLower();
    if (t == QLatin1String("image/gif")) return QStringLiteral(".gif");
    if (t == QLatin1String("image/jpg")) return QStringLiteral(".jpg");
    if (t == QLatin1String("image/jpeg")) return QStringLiteral(".jpeg");
    if (t == QLatin1String("image/bmp")) return QStringLiteral(".bmp");
    if (t == QLatin1String("application/pdf") && !folderBuild) return QStringLiteral(".pdf");
    return QStringLiteral(".other");
}

// A body charset as the page will be labelled: the GB aliases and unknown names are GB2312.
QString pageCharset(const QString &cs)
{
    // Any name still unknown after substitution, the empty name included, becomes GB2312.
    const QString c = substituteCharset(cs, true);
    if (!mt::Charsets::isKnown(c))
        return QStringLiteral("GB2312");
    return c;
}

// Compares canonical names, so any alias that resolves to UTF-8 counts.
bool isUtf8Label(const QString &cs) { return mt::Charsets::canonicalName(cs) == QLatin1String("UTF-8"); }

// Decodes bytes read from a body file; BOM first (as the original's reader did), then the name.
std::optional<QString> decodeBody(const QByteArray &b, const QString &cs)
{
    // The BOM overrides the label: a body labelled GB2312 that starts with a UTF-8 BOM is read as
    // UTF-8 with the BOM dropped. Otherwise the decode may yield no value, which callers turn into
    // a fallback.
    if (b.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(b.mid(3));
    return mt::Charsets::decode(b, cs);
}

// The page in the named encoding (UTF-8 with a byte-order mark where UTF-8 is named or
// the name fails), so every reader can tell the encoding from the file.
QByteArray pageBytes(const QString &text, const QString &cs)
{
    QByteArray out;
    // An encode that fails or yields nothing for non-empty text falls through to BOM plus UTF-8. A
    // successful encode carries no BOM, and empty text gives an empty array.
    if (!isUtf8Label(cs)) {
        if (auto enc = mt::Charsets::encode(text, cs))
            out = *enc;
    }
    if (out.isEmpty() && !text.isEmpty())
        out = QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    return out;
}

} // namespace

TclMailMessageMyEx::TclMailMessageMyEx()
{
    // The lambda captures this, so each part handed to the handler goes to this object's
    // SaveAttachment.
    SetSaveHandler([this](MailAttachment &part, const MailPartContent &content) { return SaveAttachment(part, content); });
}

TclMailMessageMyEx::~TclMailMessageMyEx() = default;

QString TclMailMessageMyEx::HtmlText() const
{
    // Joins the text pieces, removes "&nbsp" with or without its semicolon in any case, then drops
    // space, tab, no-break space, ideographic space, CR and LF; "a&nbsp;b c\r\n" becomes "abc".
    QString s = HtmlToText.join(QString());
    static const QRegularExpression nbsp(QStringLiteral("&nbsp;?"), QRegularExpression::CaseInsensitiveOption);
    s.remove(nbsp);
    QString out;
    out.reserve(s.size());
    for (QChar c : s) {
        const ushort u = c.unicode();
        if (u == 0x20 || u == 0x09 || u == 0xA0 || u == 0x3000 || u == 0x0D || u == 0x0A)
            continue;
        out += c;
    }
    return out;
}

QString TclMailMessageMyEx::SafePartName(const MailAttachment &part)
{
    QString name = part.fileName;
    // A blank name is generated from the counter, so the first unnamed GIF becomes
    // "brinmoor1.gif", or "Brinmoor1.gif" in the folder build; the counter rises only for
    // generated names.
    if (TrimText(name).isEmpty()) {
        ++AttaFileIndex;
        name = QLatin1String(m_folderBuild ? "Brinmoor" : "brinmoor") + QString::number(AttaFileIndex)
            + extensionFor(part.contentType, m_folderBuild);
    }
    // A name without a dot gets the type's extension: "report" as application/pdf becomes
    // "report.pdf" outside the folder build.
    if (!name.contains(QLatin1Char('.')) && !name.isEmpty())
        name += extensionFor(part.contentType, m_folderBuild);
    name = ValidFileName(name, QStringLiteral("_"));
    QString out;
    out.reserve(name.size());
    // Strips the path and reserved characters, turns a tab into a space and drops other control
    // characters.
    for (QChar c : name) {
        if (QStringLiteral("\\/:*?\"<>|").contains(c))
            continue;
        if (c == QLatin1Char('\t'))
            out += QLatin1Char(' ');
        else if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            continue;  // control characters never belong in a name shown or written later
        else
            out += c;
    }
    // Inline images, those with a content id, also lose parentheses and spaces: "my pic (1).png"
    // becomes "mypic1.png".
    if (!part.contentId.isEmpty())
        out.remove(QLatin1Char('(')).remove(QLatin1Char(')')).remove(QLatin1Char(' '));
    // A name of dots alone would name a folder when a reader writes it out.
    bool onlyDots = true;
    for (QChar c : out)
        if (c != QLatin1Char('.'))
            onlyDots = false;
    // onlyDots stays true for an empty result too, so a name stripped to nothing also becomes "_".
    if (onlyDots)
        out = QStringLiteral("_");
    return out;
}

bool TclMailMessageMyEx::SaveAttachment(MailAttachment &part, const QByteArray &bytes)
{
    return SaveAttachment(part, MailBytesContent(bytes));
}

bool TclMailMessageMyEx::SaveAttachment(MailAttachment &part, const MailPartContent &content)
{
    // Only receive mode saves parts; in any other mode the handler returns false and writes
    // nothing.
    if (FDecodeMode != DecodeMode::MRec)
        return false;
    if (m_folderBuild)
        return SaveFolderBuildPart(part, content);
    try {
        const QString g = GuidNoBraces();
        // MialFilePath must already be set, as LoadMessage does first, since the folder and the
        // log line come from it.
        const QString folder = QFileInfo(MialFilePath).absolutePath() + QLatin1Char('/');
        const QString name = SafePartName(part);
        if (part.contentId.isEmpty())
            isAtta = QStringLiteral("1");
        // Decoded straight into the file: the part is never whole in memory.
        const qint64 size = content.writeToFile(folder + g);
        // A negative size means the write failed; the throw lands in the catch below, which logs
        // and returns false with the part record unchanged.
        if (size < 0)
            throw std::runtime_error("cannot write " + (folder + g).toStdString());
        part.name = name;
        part.guid = g;
        part.size = size;
        part.saved = true;
        // The record becomes "name"*"guid"; LoadMessage's addSize later takes the second star
        // field as the file to size in the mail's folder.
        part.fileName = QLatin1Char('"') + name + QStringLiteral("\"*\"") + g + QLatin1Char('"');
        return true;
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TclMailMessageMyEx.SaveAttachment -- ") + MialFilePath + QStringLiteral(" -- ")
             + QString::fromStdString(e.what()));
        return false;
    }
}

QString TclMailMessageMyEx::FolderBuildPartPath(const QString &displayFolder, const MailAttachment &part)
{
    // Unsaved parts have no path. The subfolder rule matches SaveFolderBuildPart: no content id
    // means atta/, otherwise img/.
    if (!part.saved)
        return {};
    const QString dir = displayFolder.endsWith(QLatin1Char('/')) ? displayFolder : displayFolder + QLatin1Char('/');
    return dir + (part.contentId.isEmpty() ? QStringLiteral("atta/") : QStringLiteral("img/")) + part.name;
}

bool TclMailMessageMyEx::SaveFolderBuildPart(MailAttachment &part, const MailPartContent &content)
{
    try {
        // The same folder LoadMessage later stores as DispHtmlPath.
        const QString work = GetTempDir() + QStringLiteral("display/") + FGuid + QLatin1Char('/');
        const QString sub = part.contentId.isEmpty() ? QStringLiteral("atta/") : QStringLiteral("img/");
        QString err;
        if (!mt::makeOwnerOnlyDir(work + sub, &err))
            throw std::runtime_error(err.toStdString());
        QString name = SafePartName(part);
        // Two parts of one name each keep their own file: "a (2).txt" for the second.
        const QFileInfo fi(name);
        // "a.txt" splits into "a" and ".txt", so a second one becomes "a (2).txt"; "a.tar.gz"
        // keeps only ".gz" as its extension. For ".bashrc" the base is empty, so the whole name is
        // the base and the next one becomes ".bashrc (2)".
        const QString base = fi.completeBaseName().isEmpty() ? name : fi.completeBaseName();
        const QString ext = fi.completeBaseName().isEmpty() || fi.suffix().isEmpty() ? QString() : QLatin1Char('.') + fi.suffix();
        for (int n = 2; QFileInfo::exists(work + sub + name) && n < 10000; ++n)
            name = base + QStringLiteral(" (%1)").arg(n) + ext;
        // Removes characters from the front until the UTF-8 form fits 255 bytes, which keeps the
        // extension.
        while (name.toUtf8().size() > 255)
            name.remove(0, 1);
        const qint64 size = content.writeToFile(work + sub + name);
        if (size < 0)
            throw std::runtime_error("cannot write " + (work + sub + name).toStdString());
        if (part.contentId.isEmpty())
            isAtta = QStringLiteral("1");
        part.name = name;
        // Here the file is stored under its name, not the GUID; the GUID only fills the record so
        // it keeps the "name"*"guid" shape.
        part.guid = GuidNoBraces();
        part.size = size;
        part.saved = true;
        part.fileName = QLatin1Char('"') + name + QStringLiteral("\"*\"") + part.guid + QLatin1Char('"');
        return true;
    } catch (const std::exception &e) {
        wLog(QStringLiteral("MailEx DecodeMailFiel -- ") + MialFilePath + QStringLiteral(" -- ") + QString::fromStdString(e.what()));
        return false;
    }
}

void TclMailMessageMyEx::LoadMessage(const QString &fileName)
{
    // Set before parsing, because SaveAttachment, called for parts while the message loads, reads
    // it for the folder and the log.
    MialFilePath = fileName;
    QString err;
    if (!LoadFromFile(fileName, &err)) {
        // One more attempt on a private copy: a read that failed because the file was still
        // being written or hit a passing I/O error may succeed there. The same bytes parse
        // the same way, so a message the parser rejects fails again. The copy never stays.
        wLog(QStringLiteral("PartDecoder.DecodeFileEx 1Error -- ") + fileName + QStringLiteral(" -- ") + err);
        // A fresh GUID folder keeps retries apart; it is removed whether the second load succeeds
        // or not.
        const QString dir = GetTempDir() + NewGuidPlain() + QLatin1Char('/');
        const QString copy = dir + QStringLiteral("temp.eml");
        bool ok = false;
        if (mt::makeOwnerOnlyDir(dir, &err)) {
            if (QFile::copy(fileName, copy))
                ok = LoadFromFile(copy, &err);
            else
                err = QStringLiteral("cannot copy the message");
        }
        QDir(dir).removeRecursively();
        if (!ok) {
            const QString line = QStringLiteral("PartDecoder.DecodeFileEx 2Error -- ") + fileName + QStringLiteral(" -- ") + err;
            wLog(line);
            qDebug().noquote() << line;
        }
    }
    if (!Warnings().isEmpty())
        wLog(QStringLiteral("TclMailMessageMyEx.LoadMessage -- ") + fileName + QStringLiteral(" -- ")
             + Warnings().join(QStringLiteral("; ")));

    QString diag;
    // Exceptions from DecodeMailFile, such as a display folder that cannot be created, are logged,
    // and the header record is still built with no diagnostics.
    try {
        diag = DecodeMailFile(fileName);
    } catch (const std::exception &e) {
        wLog(QStringLiteral("MailEx DecodeMailFiel Er-- ") + fileName + QStringLiteral(" -- ") + QString::fromStdString(e.what()));
    }
    if (!diag.isEmpty())
        Headerls << diag;

    // A text body without its own charset takes the HTML one.
    if (!sHtmlCharSet.isEmpty() && sTextCharSet.isEmpty())
        sTextCharSet = sHtmlCharSet;
    m_headerCharset = QStringLiteral("GB2312");
    // The first non-empty of the four, in this order; for example, with TextCharSet empty and
    // sTextCharSet "UTF-8", the headers are read as UTF-8. GB2312 is used when all four are empty
    // or the chosen name is unknown.
    for (const QString &c : {TextCharSet, sTextCharSet, HtmlCharSet, sHtmlCharSet})
        if (!c.isEmpty()) {
            m_headerCharset = c;
            break;
        }
    if (!mt::Charsets::isKnown(m_headerCharset))
        m_headerCharset = QStringLiteral("GB2312");
    // Always the display folder, even in receive mode.
    DispHtmlPath = GetTempDir() + QStringLiteral("display/") + FGuid + QLatin1Char('/');

    // m_pageText stays null when DecodeMailFile returned early, which leaves HtmlToText untouched.
    // A plain page is reduced to text from its body and label, not from its markup.
    if (FDecodeMode == DecodeMode::MRec && !m_pageText.isNull())
        HtmlToText = QStringList{m_pageIsPlain ? plainTextPageText(m_plainBody, m_plainLabel) : extractHtmlText(m_pageText)};

    // Header record, in the header charset chosen from the bodies. When no part of the
    // message names a charset, that charset is only the default, and raw UTF-8 is read as
    // UTF-8 before the default is tried.
    const bool dflt = !(CharSetDeclared() || m_bodyCharsetDeclared || Html().charsetDeclared || Text().charsetDeclared);
    const QString hc = m_headerCharset;
    auto hdr = [&](const char *h, bool addr) { return TrimText(decodeHeaderText(RawHeader(h), hc, dflt, addr)); };
    ph.Subjectw = TrimText(decodeRawHeader(RawHeader("Subject"), hc, dflt));
    ph.Subject = hdr("Subject", false);
    ph.From = hdr("From", true);
    ph.cc = hdr("Cc", true);
    ph.Bcc = hdr("Bcc", true);
    ph.Tos = hdr("To", true);
    ph.ReplyTo = hdr("Reply-To", true);
    SetReplyTo(ph.ReplyTo);
    ph.Priority = QString::number(int(Priority()));
    {
        const QDateTime D = Date(), R = GetRecDate();
        QDateTime chosen;
        // Both dates valid and more than two days (172800 s) apart means the received date is
        // used: a Date four days before receipt loses. Otherwise the Date header is used, then the
        // received date, then the current time.
        if (D.isValid() && R.isValid() && qAbs(D.secsTo(R)) > 2 * 86400)
            chosen = R;
        else if (D.isValid())
            chosen = D;
        else if (R.isValid())
            chosen = R;   // an unreadable Date header: the server's date is the best we have
        else
            chosen = QDateTime::currentDateTime();
        ph.Dates = DateTimeToText(chosen);
    }
    ph.ReadReceiptTo = ReadReceiptTo();
    // Clamped so the size is never negative.
    ph.MailSize = QString::number(qMax<qint64>(0, QFileInfo(fileName).size()));
    if (Html().valid())
        clHtmlCharSet = Html().reportedCharset;
    if (Text().valid())
        clTextCharSet = Text().reportedCharset;

    const QString dash(44, QLatin1Char('-'));
    // Prepended, so the GUID line comes before the diagnostic lines appended earlier.
    Headerls.prepend(QStringLiteral("original: ") + FGuid);
    Headerls << dash << QStringLiteral("Subjectw: ") + ph.Subjectw << QStringLiteral("Subject: ") + ph.Subject
             << QStringLiteral("From: ") + ph.From << QStringLiteral("cc: ") + ph.cc << QStringLiteral("Bcc: ") + ph.Bcc
             << QStringLiteral("To: ") + ph.Tos << QStringLiteral("ReplyTo: ") + ph.ReplyTo
             << QStringLiteral("Priority: ") + ph.Priority << QStringLiteral("Date: ") + ph.Dates
             << QStringLiteral("Size:") + ph.MailSize << dash << QStringLiteral("clHtmlCharSet: ") + clHtmlCharSet
             << QStringLiteral("clTextCharSet: ") + clTextCharSet;

    // Display mode stops here: DecodeMailFile already wrote its page into the display folder.
    if (FDecodeMode != DecodeMode::MRec)
        return;
    if (m_folderBuild) {
        // The page goes into the display folder; nothing is placed beside the message file.
        const QString work = GetTempDir() + QStringLiteral("display/") + FGuid + QLatin1Char('/');
        // The folder result is not checked; if the write fails, m_pagePath stays as it was.
        mt::makeOwnerOnlyDir(work);
        if (m_havePage && writeBytes(work + QStringLiteral("IEMailHtml.htm"), m_pageBytes))
            m_pagePath = work + QStringLiteral("IEMailHtml.htm");
        return;
    }
    const QString folder = QFileInfo(fileName).absolutePath() + QLatin1Char('/');
    // Only records with at least two star fields are sized, from the file named by the second
    // field. Attachments get the size quoted, images bare: "\"a.pdf\"*\"g\"" of 1234 bytes gains
    // *"1234", and an image gains *1234.
    auto addSize = [&](QList<MailAttachment> &list, bool quoteSize) {
        for (MailAttachment &a : list) {
            if (TrimText(a.fileName).isEmpty())
                continue;
            const QStringList f = splitStarFields(a.fileName);
            if (f.size() < 2)
                continue;
            const qint64 size = QFileInfo(folder + f[1]).size();
            a.size = size;
            const QString s = QString::number(size);
            a.fileName += QLatin1Char('*') + (quoteSize ? QLatin1Char('"') + s + QLatin1Char('"') : s);
        }
    };
    addSize(Images(), false);
    addSize(Attachments(), true);

    // The page goes straight into the mail's folder, like the parts: no scratch copy.
    if (m_havePage) {
        // The page gets a new GUID name; on a failed write the partial file is removed and
        // FHtmlGuid cleared, so HtmlGuid() reports none.
        FHtmlGuid = GuidNoBraces();
        if (writeBytes(folder + FHtmlGuid, m_pageBytes)) {
            m_pagePath = folder + FHtmlGuid;
        } else {
            QFile::remove(folder + FHtmlGuid);
            wLog(QStringLiteral("TclMailMessageMyEx.LoadMessage -- ") + fileName + QStringLiteral(" -- cannot copy the page"));
            FHtmlGuid.clear();
        }
    }
}

QString TclMailMessageMyEx::DecodeMailFile(const QString &file)
{
    QStringList diag;
    // Reset so flags from a previous decode cannot leak into this one.
    m_body = clMail{};
    bool hasText = false, hasHtml = false, hasMsg = false;
    QString recText, recHtml;

    // Receive mode keeps its working files in memory (the bodies are in memory already);
    // display mode leaves them in its folder for the reader.
    const bool inMemory = FDecodeMode == DecodeMode::MRec;
    QHash<QString, QByteArray> memFiles;
    // Both lambdas give the same interface in either mode; a missing in-memory name reads as empty
    // with ok false.
    auto putFile = [&](const QString &name, const QByteArray &bytes) {
        if (!inMemory)
            return writeBytes(m_workDir + name, bytes);
        memFiles.insert(name, bytes);
        return true;
    };
    auto getFile = [&](const QString &name, bool *ok = nullptr) {
        if (!inMemory)
            return readBytes(m_workDir + name, ok);
        const auto it = memFiles.constFind(name);
        if (ok)
            *ok = it != memFiles.constEnd();
        return it != memFiles.constEnd() ? *it : QByteArray();
    };

    if (inMemory) {
        m_workDir.clear();
        // A body counts as present only if it was stored. The message text is kept only when it
        // holds something above a space.
        if (Html().valid() && putFile(QStringLiteral("clHtml.Html"), Html().bytes)) {
            recHtml = TrimText(Html().reportedCharset);
            hasHtml = true;
        }
        if (Text().valid() && putFile(QStringLiteral("cltxt.txt"), Text().bytes)) {
            recText = TrimText(Text().reportedCharset);
            hasText = true;
        }
        const MailTextBody &mt = MessageText();
        if (mt.valid() && !isBlank(mt.bytes) && putFile(QStringLiteral("clmsg.txt"), mt.bytes))
            hasMsg = true;
    } else {
        m_workDir = GetTempDir() + QStringLiteral("display/") + FGuid + QLatin1Char('/');
        QString err;
        // Failure throws to LoadMessage's catch. When callUntangle fails, every flag stays false
        // and both charsets stay empty.
        if (!mt::makeOwnerOnlyDir(m_workDir + QStringLiteral("img/"), &err))
            throw std::runtime_error("cannot create " + m_workDir.toStdString() + ": " + err.toStdString());
        const UntangleResult r = callUntangle(file, m_workDir);
        if (r.ok) {
            recText = r.TextCharSet;
            recHtml = r.HtmlCharSet;
            hasText = r.HasText;
            hasHtml = r.HasHtml;
            hasMsg = r.HasMsg;
        }
    }
    m_bodyTextCharset = recText.toUtf8();
    m_bodyHtmlCharset = recHtml.toUtf8();
    // m_body holds raw pointers into the two member byte arrays, so those arrays must not be
    // reassigned while m_body is in use; an empty charset becomes nullptr.
    m_body.TextCharSet = recText.isEmpty() ? nullptr : m_bodyTextCharset.data();
    m_body.HtmlCharSet = recHtml.isEmpty() ? nullptr : m_bodyHtmlCharset.data();
    m_body.HasText = hasText;
    m_body.HasHtml = hasHtml;
    m_body.HasMsg = hasMsg;

    diag << QStringLiteral("MIME Decoding: ") + QFileInfo(file).fileName();
    // Returning here leaves m_pageText unset, so no page or body text is built.
    if (!HasHeaderLines()) {
        // Nothing that looks like a message: the model has already logged why.
        return {};
    }
    const QStringList hl = HeaderLines();
    qsizetype hlen = 0;
    // Each line counts two more for its CRLF: three 10-character lines give 36.
    for (const QString &l : hl)
        hlen += l.size() + 2;
    diag << QStringLiteral("Total header lines found: %1, Length %2").arg(hl.size()).arg(hlen);
    diag << QStringLiteral("Wide Subject: ") + Subject();
    diag << hl;
    m_parts = LeafParts(999);
    if (m_parts.isEmpty())
        diag << QStringLiteral("No parts found to decode");

    int htmlIdx = -1, textIdx = -1;
    for (MailPartInfo &p : m_parts) {
        p.size = LeafSize(p.index);
        diag << QStringLiteral("Part %1, Content: %2, Size: %3, Name: %4, FileName: %5, Encoding: %6, Charset: %7, "
                               "ApplType: %8, Content Id: %9, Reg Extn: %10")
                    .arg(p.index).arg(p.contentType).arg(p.size).arg(p.name, p.fileName, p.encoding, p.charset,
                                                                      p.contentType.section(QLatin1Char('/'), 0, 0),
                                                                      p.contentId,
                                                                      p.contentType == QLatin1String("text/html") ? QStringLiteral(".htm")
                                                                      : p.contentType == QLatin1String("text/plain") ? QStringLiteral(".txt")
                                                                                                                     : QString());
        // Only parts with neither name nor file name can be bodies, and only the first HTML and
        // the first plain-text one are taken.
        const bool unnamed = TrimText(p.name).isEmpty() && TrimText(p.fileName).isEmpty();
        if (htmlIdx < 0 && unnamed && p.contentType == QLatin1String("text/html")) {
            htmlIdx = p.index;
            putFile(QStringLiteral("IEMailHtml.html"), LeafBytes(p.index));
            sHtmlCharSet = TrimText(p.charset);
            m_bodyCharsetDeclared = m_bodyCharsetDeclared || !sHtmlCharSet.isEmpty();
            HtmlCharSet = sHtmlCharSet;
            // Without a declared charset, the HTML body falls back, only when a base HTML body
            // exists, to its reported charset, then to the text body's, then to "UTF8".
            if (sHtmlCharSet.isEmpty() && hasHtml) {
                if (!recHtml.isEmpty())
                    sHtmlCharSet = recHtml;
                else if (hasText && !recText.isEmpty())
                    sHtmlCharSet = recText;
                else
                    sHtmlCharSet = QStringLiteral("UTF8");
            }
            // The two 7-bit encodings are kept verbatim so readBody can recognise them; any other
            // name goes through pageCharset, so an unknown one becomes GB2312.
            if (!(sameName(sHtmlCharSet, "iso-2022-cn") || sameName(sHtmlCharSet, "hz-gb-2312")))
                sHtmlCharSet = pageCharset(sHtmlCharSet);
        } else if (textIdx < 0 && unnamed && p.contentType == QLatin1String("text/plain")) {
            textIdx = p.index;
            putFile(QStringLiteral("IEMailHtml.txt"), LeafBytes(p.index));
            sTextCharSet = TrimText(p.charset);
            m_bodyCharsetDeclared = m_bodyCharsetDeclared || !sTextCharSet.isEmpty();
            // Unlike HTML, the text fallback prefers the HTML body's reported charset and has no
            // UTF8 default.
            if (sTextCharSet.isEmpty() && hasText) {
                if (hasHtml && !recHtml.isEmpty())
                    sTextCharSet = recHtml;
                else if (!recText.isEmpty())
                    sTextCharSet = recText;
            }
            if (!(sameName(sTextCharSet, "iso-2022-cn") || sameName(sTextCharSet, "hz-gb-2312")))
                sTextCharSet = pageCharset(sTextCharSet);
        }
    }

    if (!inMemory)
        m_pagePath = m_workDir + QStringLiteral("IEMailHtml.htm");
    // Receive mode keeps the bytes for LoadMessage to write beside the message; display mode
    // writes them now.
    auto putPage = [&](const QByteArray &bytes) {
        if (inMemory) {
            m_pageBytes = bytes;
            m_havePage = true;
        } else
            writeBytes(m_pagePath, bytes);
    };
    // Reads one body: the 7-bit Chinese encodings are decoded here and the page labelled
    // GB2312 (written as GB18030), so they never reach the reader as escape sequences.
    auto readBody = [&](const QString &partFile, const QString &clFile, QString &label, bool &ok) -> QString {
        ok = false;
        QString src = partFile, cs = label;
        // For iso-2022-cn the decoded copy, clFile, is read instead of the raw part, while cs
        // keeps the original label for decoding and the page label becomes GB2312.
        if (sameName(label, "iso-2022-cn") || sameName(label, "hz-gb-2312")) {
            if (sameName(label, "iso-2022-cn"))
                src = clFile;
            label = QStringLiteral("GB2312");
        }
        bool readOk = false;
        const QByteArray b = getFile(src, &readOk);
        // A missing clFile ends the read with ok false, so the caller's fallback runs.
        if (!readOk && src != partFile)
            return {};
        if (auto s = decodeBody(readOk ? b : getFile(partFile), cs)) {
            ok = true;
            return *s;
        }
        return {};
    };

    if (htmlIdx >= 0) {
        bool ok = false;
        QString html = readBody(QStringLiteral("IEMailHtml.html"), QStringLiteral("clHtml.Html"), sHtmlCharSet, ok);
        // Fallback: the base-supplied HTML body read as GB18030, and HtmlCharSet takes its
        // reported charset.
        if (!ok && hasHtml) {
            const QByteArray b = getFile(QStringLiteral("clHtml.Html"));
            html = decodeBody(b, QStringLiteral("GB18030")).value_or(QString());
            HtmlCharSet = recHtml;
        }
        // The meta tag names sHtmlCharSet, and pageBytes encodes in that same charset, or in UTF-8
        // with a BOM when it cannot, so either the tag or the BOM matches the bytes.
        m_pageText = QStringLiteral("<meta charset=") + sHtmlCharSet + QStringLiteral(">\r\n") + html;
        putPage(pageBytes(m_pageText, sHtmlCharSet));
        m_pageSource = QStringLiteral("html");
    } else if (textIdx >= 0) {
        bool ok = false;
        QString text = readBody(QStringLiteral("IEMailHtml.txt"), QStringLiteral("cltxt.txt"), sTextCharSet, ok);
        if (!ok && hasText) {
            TextCharSet = recText;
            text = decodeBody(getFile(QStringLiteral("cltxt.txt")), pageCharset(recText)).value_or(QString());
        }
        m_pageText = plainTextPage(text, sTextCharSet);
        // Kept so LoadMessage can rebuild the body text from the plain body rather than from the
        // page.
        m_plainBody = text;
        m_plainLabel = sTextCharSet;
        m_pageIsPlain = true;
        putPage(pageBytes(m_pageText, sTextCharSet));
        m_pageSource = QStringLiteral("text");
    } else if (hasMsg) {
        // A body of another text type: read it in its own charset, label the page UTF-8.
        const QString own = pageCharset(MessageText().reportedCharset);
        const QString text = decodeBody(getFile(QStringLiteral("clmsg.txt")), own).value_or(QString());
        // The page label comes from HtmlCharSet, then TextCharSet, then "UTF8", while the text
        // itself is decoded in its own charset.
        sHtmlCharSet = !HtmlCharSet.isEmpty() ? HtmlCharSet : !TextCharSet.isEmpty() ? TextCharSet : QStringLiteral("UTF8");
        m_pageText = QStringLiteral("<meta charset=") + sHtmlCharSet + QStringLiteral(">\r\n") + text;
        putPage(pageBytes(m_pageText, sHtmlCharSet));
        m_pageSource = QStringLiteral("message");
    } else {
        // Without any body, the page is a bare html element written as Latin-1 bytes.
        m_pageText = QStringLiteral("<html>\r\n</html>\r\n");
        putPage(m_pageText.toLatin1());
        m_pageSource = QStringLiteral("none");
    }
    diag << QStringLiteral("sHtmlCharSet: ") + sHtmlCharSet << QStringLiteral("sTextCharSet: ") + sTextCharSet;
    // Joined with CRLF; LoadMessage appends the whole block to Headerls.
    return diag.join(QStringLiteral("\r\n"));
}
