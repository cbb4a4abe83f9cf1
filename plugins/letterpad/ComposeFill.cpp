/*
 * Gathers what the compose window shows: sender accounts with their body font, default copies,
 * signatures, templates, each mode's header fields and body, the quote header, and attachments
 * copied from a stored mail. Each routine opens its own database connection, catches standard
 * exceptions and logs them under the window's method name. It then returns an empty or default
 * value, so callers see missing data rather than errors. Mail rows live in shard tables chosen
 * from the numeric mail id, which mailIdOf checks first. GetmDB feeds Gettitle, and ComposeBody
 * assembles the editor document from BodyLine, a signature and GetMailtitle's quote header.
 */
#include "plugins/letterpad/ComposeFill.h"
#include "Public/accounts/AccountTables.h"

#include "Public/core/Globals.h"
#include "Public/compose/AddressFields.h"
#include "Public/reading/DisplayCache.h"
#include "Public/tree/MailTree.h"
#include "Public/frame/uHotIntf.h"
#include "Public/frame/uIntFunct.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace mt::compose {

namespace {

void logError(const QString &method, const std::exception &e)
{
    // Every entry starts with "TFLetterPad." and the given method name, followed by the exception
    // text.
    wLog(QStringLiteral("TFLetterPad.") + method + QStringLiteral(" --") + QString::fromUtf8(e.what()));
}

// The id of a stored mail; false unless a positive integer.
bool mailIdOf(const QString &mailId, qint64 &id)
{
    bool ok = false;
    // Surrounding blanks are trimmed, so " 42 " gives 42 and true. "0", "-3" or "abc" give false,
    // so no shard table is picked from them.
    id = mailId.trimmed().toLongLong(&ok);
    return ok && id > 0;
}

// Only called after mailIdOf has accepted the id; the db layer maps the base name and id to the
// shard.
QString shardTable(const char *name, qint64 id) { return mt::db::shardTable(QString::fromLatin1(name), id); }

// The HTML file of a signature row through the signature service.
QString signatureFile(const QString &popId, const QString &fileGuid)
{
    const auto service = SysQuery<ISignedDecode>();
    // Without a registered signature service the path stays empty, which SignatureHtml turns into
    // no signature.
    if (!service)
        return {};
    QString path;
    service->GetSigendHtml(popId, fileGuid, path);
    return path;
}

// Escapes a value of the quote header: it goes into HTML text.
QString quoteValue(QString v)
{
    // Line breaks are removed so a header value stays on one line inside its div.
    v.remove(QLatin1Char('\r'));
    v.remove(QLatin1Char('\n'));
    // '&' goes first: escaping it after '<' would turn "&lt;" into "&amp;lt;".
    v.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    v.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    v.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    // Spaces become &nbsp; so runs of blanks in names or subjects are not collapsed by HTML.
    v.replace(QLatin1Char(' '), QStringLiteral("&nbsp;"));
    return v;
}

} // namespace

// The key is looked up as its decimal text in section "2006".
QString LetterPadText(int key, const QString &def) { return LangText(QStringLiteral("2006"), QString::number(key), def); }

QString ColorToHtmlColor(qint64 color)
{
    // Red sits in the low byte: 0x0000FF gives "#ff0000" and 0xFF0000 gives "#0000ff". Bits above
    // the third byte are masked away.
    const auto c = quint32(color);
    return QString::asprintf("#%.2x%.2x%.2x", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

// ---- Sender accounts --------------------------------------------------------------------------

QString SendBox::caption() const
{
    // chosen indexes items directly, so it must stay -1 or a valid index. GetSendBox sets it only
    // from a row it has appended.
    return chosen >= 0 ? items[chosen].caption : LetterPadText(533, QStringLiteral("未设置邮箱"));
}

int SendBox::tag() const { return chosen >= 0 ? items[chosen].userId : -1; }

QString CurrentTreeAccount()
{
    try {
        // Any exception, not only a standard one, means there is no current account.
        if (MailTree *node = GetFocusedBoxNode())
            return node->POPID;
    } catch (...) {
        // No tree: no current account.
    }
    return {};
}

SendBox GetSendBox(const QString &currentAccount)
{
    SendBox box;
    try {
        mt::db::Connection conn;
        const mt::db::Result r =
            conn.exec(mt::accounts::ReaderSql(mt::accounts::Reader::Sending));
        // The trimmed account text is compared with each Userid's decimal text, so " 7 " matches
        // account 7.
        const QString current = currentAccount.trimmed();
        for (int i = 0; i < r.rowCount(); ++i) {
            SenderItem item;
            item.userId = int(r.toInt(i, QStringLiteral("Userid"), -1));
            const QString name = TrimText(r.text(i, QStringLiteral("Sendname")));
            const QString addr = TrimText(r.text(i, QStringLiteral("EmailAddr")));
            // A name N with address A gives "N<A>"; an empty name gives A alone.
            item.caption = name.isEmpty() ? addr : name + QLatin1Char('<') + addr + QLatin1Char('>');
            const bool isCurrent = QString::number(item.userId) == current;
            // The font is read for the first account and read again for the current one, so the
            // current account's settings win. If the current account has no mailsetsigend row, the
            // first account's font stays.
            if (i == 0 || isCurrent) {
                const mt::db::Result f =
                    conn.exec(QStringLiteral("SELECT * FROM mailsetsigend WHERE popid = $1"), {item.userId});
                if (f.rowCount() > 0) {
                    box.font.name = f.text(0, QStringLiteral("fontname"));
                    box.font.size = f.text(0, QStringLiteral("fontsize"));
                    box.font.color = ColorToHtmlColor(f.toInt(0, QStringLiteral("fontcolor")));
                }
            }
            if (isCurrent)
                box.chosen = i;
            box.items << item;
        }
        // If no account matches, the first one is chosen. With no rows, chosen stays -1 and
        // caption() shows the unset text.
        if (box.chosen < 0 && !box.items.isEmpty())
            box.chosen = 0;
    } catch (const std::exception &e) {
        // After an exception the fallback at the loop's end is skipped, so chosen can be -1 while
        // items already hold the rows read so far.
        logError(QStringLiteral("GetSendBox"), e);
    }
    return box;
}

DefaultCopies GetSetccBcc(int accountId)
{
    DefaultCopies out;
    try {
        mt::db::Connection conn;
        const mt::db::Result r = conn.exec(QStringLiteral("SELECT cc, bcc FROM emailuser WHERE \"Userid\" = $1"), {accountId});
        // If the account has no row, both copies stay empty.
        if (r.rowCount() > 0) {
            out.cc = r.text(0, QStringLiteral("cc"));
            out.bcc = r.text(0, QStringLiteral("bcc"));
        }
    } catch (const std::exception &e) {
        logError(QStringLiteral("GetSetccBcc"), e);
    }
    return out;
}

// ---- Signatures ---------------------------------------------------------------------------------

QList<SignatureItem> GetSignedBtn(int accountId)
{
    QList<SignatureItem> out;
    try {
        mt::db::Connection conn;
        const mt::db::Result r =
            conn.exec(QStringLiteral("SELECT sid, name FROM mailsigend WHERE popid = $1 ORDER BY sid"), {accountId});
        for (int i = 0; i < r.rowCount(); ++i)
            out << SignatureItem{int(r.toInt(i, QStringLiteral("sid"))), r.text(i, QStringLiteral("name"))};
    } catch (const std::exception &e) {
        logError(QStringLiteral("GetSignedBtn"), e);
    }
    return out;
}

QString SignatureSeparator()
{
    return QStringLiteral("<br> <hr id=\"hSigSeperator\" style=\"width: 300px; height: 1px;\" color=\"#b5c4df\" size=\"1\" "
                          "align=\"left\">");
}

QString SignatureHtml(int sid)
{
    try {
        mt::db::Connection conn;
        const mt::db::Result r = conn.exec(QStringLiteral("SELECT popid, fileguid FROM mailsigend WHERE sid = $1"), {sid});
        if (r.rowCount() == 0)
            return {};
        const QString path = signatureFile(r.text(0, QStringLiteral("popid")), r.text(0, QStringLiteral("fileguid")));
        // A row whose file the service cannot give, or whose file is gone, yields nothing rather
        // than a separator alone.
        if (path.isEmpty() || !QFileInfo::exists(path))
            return {};
        // The body alone: a whole document would bring its head into the mail.
        return SignatureSeparator() + ReadResourceBody(path);
    } catch (const std::exception &e) {
        logError(QStringLiteral("BtnSignedClick"), e);
    }
    return {};
}

QString DefaultSignature(int accountId, quint8 mode)
{
    // The mode picks the settings column: Mnew reads "new", both reply modes read "re" and
    // MForward reads "fw". Draft, re-edit and unknown modes get no default signature.
    const char *column = mode == Mnew ? "new" : (mode == MReply || mode == MReplyAll) ? "re" : mode == MForward ? "fw" : nullptr;
    if (!column)
        return {};
    try {
        mt::db::Connection conn;
        const mt::db::Result r = conn.exec(QStringLiteral("SELECT * FROM mailsetsigend WHERE popid = $1"), {accountId});
        // A null column means no default for that mode. A stored sid is resolved like a menu pick,
        // separator included.
        if (r.rowCount() == 0 || r.isNull(0, QString::fromLatin1(column)))
            return {};
        return SignatureHtml(int(r.toInt(0, QString::fromLatin1(column))));
    } catch (const std::exception &e) {
        logError(QStringLiteral("GetSignedBtn"), e);
    }
    return {};
}

// ---- Templates ------------------------------------------------------------------------------------

QList<TemplateItem> GetTemplates()
{
    QList<TemplateItem> out;
    try {
        mt::db::Connection conn;
        const mt::db::Result r = conn.exec(QStringLiteral("SELECT mtname, mtguid FROM mailtemplate ORDER BY mtid"));
        for (int i = 0; i < r.rowCount(); ++i)
            out << TemplateItem{r.text(i, QStringLiteral("mtname")), r.text(i, QStringLiteral("mtguid"))};
    } catch (const std::exception &e) {
        logError(QStringLiteral("GetTemplateBtn"), e);
    }
    return out;
}

QString TemplateBody(const QString &mtGuid)
{
    QString error;
    // A lookup error is only logged; whatever path came back is still passed to ReadResourceBody.
    const QString page = TemplateHtmlFile(mtGuid, &error);
    if (!error.isEmpty())
        wLog(QStringLiteral("TFLetterPad.BtnTemplateClick --") + error);
    return ReadResourceBody(page);
}

// ---- Header fields and body ---------------------------------------------------------------------

Emailtitle GetmDB(const QString &mailId)
{
    Emailtitle t;
    qint64 id = 0;
    // An invalid id returns IsOK false, which makes Gettitle leave every field alone.
    if (!mailIdOf(mailId, id))
        return t;
    try {
        mt::db::Connection conn;
        const mt::db::Result addr =
            conn.exec(QStringLiteral("SELECT * FROM %1 WHERE \"MailID\" = $1").arg(shardTable("mdfrom", id)), {id});
        // Exactly one address row is required; none or several leave IsOK false.
        if (addr.rowCount() != 1)
            return t;
        t.FromMail = AddressEndSemicolon(addr.text(0, QStringLiteral("FromMail")));
        t.ToMail = AddressEndSemicolon(addr.text(0, QStringLiteral("ToMail")));
        t.CC = AddressEndSemicolon(addr.text(0, QStringLiteral("CC")));
        t.BCC = AddressEndSemicolon(addr.text(0, QStringLiteral("BCC")));
        const mt::db::Result subj =
            conn.exec(QStringLiteral("SELECT \"MSubject\" FROM %1 WHERE \"MailID\" = $1").arg(shardTable("mail", id)), {id});
        if (subj.rowCount() > 0)
            t.MSubject = subj.text(0, QStringLiteral("MSubject"));
        const mt::db::Result reply =
            conn.exec(QStringLiteral("SELECT \"ReplyMail\" FROM %1 WHERE \"MailID\" = $1").arg(shardTable("mfrom", id)), {id});
        // A non-blank ReplyMail replaces FromMail, so Reply and Reply All address the reply-to
        // address instead of the sender.
        if (reply.rowCount() > 0 && !TrimText(reply.text(0, QStringLiteral("ReplyMail"))).isEmpty())
            t.FromMail = AddressEndSemicolon(reply.text(0, QStringLiteral("ReplyMail")));
        // IsOK is set only after every query has run. An exception in between leaves it false,
        // even though some fields may already be filled.
        t.IsOK = true;
    } catch (const std::exception &e) {
        logError(QStringLiteral("Gettitle.GetmDB"), e);
    }
    return t;
}

TitleFields Gettitle(quint8 mode, const Emailtitle &source, const QString &senderCaption)
{
    TitleFields f;
    if (!source.IsOK)
        return f;
    switch (mode) {
    case MReply:
        f.to = AddressEndSemicolon(source.FromMail);
        // The prefix is added every time, so replying to "Re:x" gives "Re:Re:x".
        f.subject = QStringLiteral("Re:") + source.MSubject;
        break;
    case MReplyAll: {
        // The own address comes from the sender caption and is filtered out of From plus To and
        // out of CC, so Reply All does not copy the sender. The source's BCC is never carried
        // over.
        const QString own = FirstEmail(senderCaption);
        f.to = FilterOwnAddress(own, source.FromMail + source.ToMail);
        f.cc = FilterOwnAddress(own, source.CC);
        f.subject = QStringLiteral("Re:") + source.MSubject;
        break;
    }
    case MDraft:
    case MtowEdit:
        // Draft and re-edit restore To, CC and subject as stored, with no prefix.
        f.to = AddressEndSemicolon(source.ToMail);
        f.cc = AddressEndSemicolon(source.CC);
        f.subject = source.MSubject;
        break;
    case MForward:
        // Forward fills only the subject. to and cc stay empty strings while set becomes true.
        f.subject = QStringLiteral("Fw:") + source.MSubject;
        break;
    default:
        // Mnew and unknown modes return set false.
        return f;
    }
    f.set = true;
    return f;
}

QString GetMailtitle(const QString &mailId)
{
    qint64 id = 0;
    if (!mailIdOf(mailId, id))
        return {};
    try {
        mt::db::Connection conn;
        const mt::db::Result addr =
            conn.exec(QStringLiteral("SELECT * FROM %1 WHERE \"MailID\" = $1").arg(shardTable("mdfrom", id)), {id});
        // Without an address row there is no quote header, even if the mail row exists.
        if (addr.rowCount() == 0)
            return {};
        const mt::db::Result mail = conn.exec(
            QStringLiteral("SELECT \"SendDate\", \"MSubject\" FROM %1 WHERE \"MailID\" = $1").arg(shardTable("mail", id)), {id});
        QString date, subject;
        if (mail.rowCount() > 0) {
            // A null SendDate leaves the Date line empty rather than showing a default time.
            if (!mail.isNull(0, QStringLiteral("SendDate")))
                date = DateTimeToText(mail.toDateTime(0, QStringLiteral("SendDate")));
            subject = mail.text(0, QStringLiteral("MSubject"));
        }
        // Built line by line from escaped values: an inserted value is never scanned again.
        const auto line = [](const char *label, const QString &value) {
            return QStringLiteral("<div><b>") + QString::fromLatin1(label) + QStringLiteral(":</b>&nbsp;") + quoteValue(value)
                + QStringLiteral("</div>");
        };
        // Each value is escaped on its own, so a From value "N <x>" appears as "N&nbsp;&lt;x&gt;".
        QString lines = line("From", addr.text(0, QStringLiteral("FromMail"))) + line("Date", date)
            + line("To", addr.text(0, QStringLiteral("ToMail")));
        const QString cc = addr.text(0, QStringLiteral("CC"));
        // The CC line appears only when the source had copies. From, Date, To and Subject always
        // appear, possibly empty.
        if (!cc.isEmpty())
            lines += line("CC", cc);
        lines += line("Subject", subject);
        return QStringLiteral("<blockquote style=\"margin-top: 0px; margin-bottom: 0px;  margin-left: 0.5em;\">"
                              "<div style=\"border:none;border-top:solid #B5C4DF  1.0pt;padding:3.0pt 0cm 0cm 0cm\">"
                              "<div style=\"PADDING-RIGHT: 8px; PADDING-LEFT: 8px; FONT-SIZE: 12px;FONT-FAMILY:tahoma;"
                              "COLOR:#000000; BACKGROUND: #efefef;  PADDING-BOTTOM: 8px; PADDING-TOP: 8px\">")
            + lines + QStringLiteral("</div></div></blockquote>");
    } catch (const std::exception &e) {
        logError(QStringLiteral("GetMailtitle"), e);
    }
    return {};
}

QString BodyLine(const BodyFont &font, const QString &text)
{
    // The font values go into the style unescaped. BodyFont's defaults and ColorToHtmlColor give
    // values that fit there.
    return QStringLiteral(" <DIV style=\"FONT-SIZE: ") + font.size + QStringLiteral("; FONT-FAMILY: ") + font.name
        + QStringLiteral("; COLOR: ") + font.color + QStringLiteral("\">") + text + QStringLiteral("</DIV>");
}

QString ComposeBody(quint8 mode, const BodyFont &font, const QString &fastText, const QString &signature,
                    const QString &quoteHeader, const QString &currHtml)
{
    switch (mode) {
    case Mnew:
        // A new mail gets two blank lines and then the signature, with no quote.
        return BodyLine(font) + BodyLine(font) + signature;
    case MDraft:
    case MtowEdit:
        // Draft and re-edit keep the stored document exactly, with no font lines or signature
        // added.
        return currHtml;
    default:
        // The quick reply is plain text as typed: its "<" and line breaks stay what they are.
        return BodyLine(font, QStringLiteral("&nbsp;") + fastText.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>")))
               + BodyLine(font) + signature + quoteHeader + currHtml;
    }
}

QStringList CopyAtta(const QString &mailId)
{
    qint64 id = 0;
    if (!mailIdOf(mailId, id))
        return {};
    try {
        mt::db::Connection conn;
        const mt::db::Result mail = conn.exec(
            QStringLiteral("SELECT \"RecpopID\", \"FileDate\", \"FileGuid\" FROM %1 WHERE \"MailID\" = $1").arg(shardTable("mail", id)),
            {id});
        if (mail.rowCount() == 0)
            return {};
        const QString fileGuid = mail.text(0, QStringLiteral("FileGuid"));
        const QString source = mt::reading::MessageFolder(mail.text(0, QStringLiteral("RecpopID")), mail.text(0, QStringLiteral("FileDate")));
        // The FileGuid must pass IsPlainName before it is used as a folder name under the temp
        // directory.
        if (source.isEmpty() || !mt::reading::IsPlainName(fileGuid))
            return {};
        // Each mail gets its own folder named by its FileGuid, so editing the same mail again
        // reuses that folder.
        const QString target = GetTempDir() + QStringLiteral("Edit/") + fileGuid + QLatin1Char('/');
        DirCreate(target);
        const mt::db::Result atta = conn.exec(
            QStringLiteral("SELECT * FROM %1 WHERE \"MailID\" = $1 AND \"FileType\" = 4 ORDER BY \"AttaID\"").arg(shardTable("matta", id)),
            {id});
        for (int i = 0; i < atta.rowCount(); ++i) {
            const QString part = atta.text(i, QStringLiteral("AttaGuid"));
            QString name = atta.text(i, QStringLiteral("DispFileName"));
            if (name.isEmpty())
                name = atta.text(i, QStringLiteral("FileName"));
            // An attachment guid that fails IsPlainName is skipped rather than joined to the
            // source folder.
            if (!mt::reading::IsPlainName(part))
                continue;
            const QString to = target + mt::reading::SafeFileName(name);
            // Existing targets are kept, so two attachments with the same safe name give one file,
            // the first. A missing source or a failed copy is skipped without notice.
            if (!QFileInfo::exists(to) && QFileInfo::exists(source + part))
                QFile::copy(source + part, to);
        }
        QStringList out;
        // The result lists every file in the folder, sorted by name, including files left from
        // earlier calls.
        for (const QString &name : QDir(target).entryList(QDir::Files, QDir::Name))
            out << target + name;
        return out;
    } catch (const std::exception &e) {
        logError(QStringLiteral("CopyAtta"), e);
    }
    return {};
}

QStringList TakeForwardAttachments()
{
    // Taking the global list empties it, so a second call returns nothing until the list is filled
    // again.
    QStringList out = MailForwardToAttaPath;
    MailForwardToAttaPath.clear();
    return out;
}

} // namespace mt::compose
