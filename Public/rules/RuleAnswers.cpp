/*
 * Builds the forward and the automatic answer that a matched rule asks for, from the stored mail's
 * database rows and its message file, and files each one as a draft through StoreMail.
 * FileRuleAnswers reads the mail, its addresses, reply address, Message-ID and receiving account
 * (readSource), then the raw header block of the file (headerBlock, headerOf). The Auto-Submitted
 * header gates both messages. Each message is built from MIME fields, written to a new save path
 * and handed to StoreMail::UnwrapDec, and the ids that come back are returned. A read failure
 * stops everything after it; a draft that cannot be filed is logged and skipped.
 */
#include "Public/rules/RuleAnswers.h"

#include "Public/mime/AddressList.h"
#include "Public/compose/MimeBuilder.h"
#include "Public/store/Rules.h"
#include "Public/store/StoreMail.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>

namespace mt::rules {

namespace {

void logError(const char *step, const QString &message)
{
    wLog(QStringLiteral("RuleAnswers.") + QLatin1String(step) + QStringLiteral(" --") + message);
}

// Fields gathered from several tables; those read from optional rows stay empty when their row is
// missing.
struct Source
{
    qint64 account = 0;
    QString accountAddress, accountName;
    QString subject, from, to, replyTo, messageId, date, filePath;
};

// Reads the mail from the shard tables picked by mailId on a connection of its own. The mail row
// and the account row are required and throw when absent; the mdfrom, mfrom and mulid rows are
// optional.
Source readSource(qint64 mailId)
{
    Source s;
    mt::db::Connection conn;
    const mt::db::Result mail = conn.exec(QStringLiteral("SELECT \"MSubject\", \"SendDate\", \"RecpopID\", \"FileDate\", \"FileGuid\" FROM %1 "
                                                         "WHERE \"MailID\" = $1")
                                              .arg(mt::db::shardTable(QStringLiteral("mail"), mailId)),
                                          {mailId});
    // Zero or several rows both throw, so FileRuleAnswers logs the error and files nothing.
    if (mail.rowCount() != 1)
        throw std::runtime_error("the mail is not stored");
    s.subject = mail.text(0, QStringLiteral("MSubject"));
    // A null SendDate leaves date empty, so the forward's Date line is empty.
    if (!mail.isNull(0, QStringLiteral("SendDate")))
        s.date = DateTimeToText(mail.toDateTime(0, QStringLiteral("SendDate")));
    s.account = mail.toInt(0, QStringLiteral("RecpopID"));
    s.filePath = GetMailFilePath(QString::number(s.account), mail.text(0, QStringLiteral("FileDate")),
                                 mail.text(0, QStringLiteral("FileGuid")));
    const mt::db::Result addr = conn.exec(
        QStringLiteral("SELECT \"FromMail\", \"ToMail\" FROM %1 WHERE \"MailID\" = $1").arg(mt::db::shardTable(QStringLiteral("mdfrom"), mailId)),
        {mailId});
    if (addr.rowCount() == 1) {
        s.from = addr.text(0, QStringLiteral("FromMail"));
        s.to = addr.text(0, QStringLiteral("ToMail"));
    }
    const mt::db::Result reply = conn.exec(
        QStringLiteral("SELECT \"ReplyMail\" FROM %1 WHERE \"MailID\" = $1").arg(mt::db::shardTable(QStringLiteral("mfrom"), mailId)),
        {mailId});
    // A non-empty Reply-To is where the answer goes instead of From.
    if (reply.rowCount() == 1)
        s.replyTo = TrimText(reply.text(0, QStringLiteral("ReplyMail")));
    const mt::db::Result ids = conn.exec(QStringLiteral("SELECT \"MessageID\" FROM mulid WHERE \"MailID\" = $1"), {mailId});
    if (ids.rowCount() == 1)
        s.messageId = TrimText(ids.text(0, QStringLiteral("MessageID")));
    const mt::db::Result acc =
        conn.exec(QStringLiteral("SELECT \"EmailAddr\", \"Sendname\" FROM emailuser WHERE \"Userid\" = $1"), {s.account});
    // Without the receiving account there is no sender for the drafts, so nothing is filed.
    if (acc.rowCount() != 1)
        throw std::runtime_error("the receiving account is not there");
    s.accountAddress = TrimText(acc.text(0, QStringLiteral("EmailAddr")));
    s.accountName = TrimText(acc.text(0, QStringLiteral("Sendname")));
    return s;
}

// The unfolded value of a header of the message's top-level block ("" when absent).
QString headerOf(const QByteArray &head, const QByteArray &name)
{
    // Only the first header with this name counts: its continuation lines (leading space or tab)
    // are joined with one space, and the first line that is not a continuation ends it. For
    // example, "Auto-Submitted: auto-" followed by " replied" gives "auto- replied". The name is
    // matched without regard to case, and a colon in column 0 is ignored.
    QByteArray value;
    bool in = false;
    for (const QByteArray &rawLine : head.split('\n')) {
        const QByteArray line = rawLine.endsWith('\r') ? rawLine.chopped(1) : rawLine;
        if (in && (line.startsWith(' ') || line.startsWith('\t'))) {
            value += ' ' + line.trimmed();
            continue;
        }
        if (in)
            break;
        const int colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0) {
            value = line.mid(colon + 1).trimmed();
            in = true;
        }
    }
    return QString::fromLatin1(value).trimmed();
}

QByteArray headerBlock(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("the message file cannot be read: " + path.toStdString());
    // At most 256 KiB is read. The header ends at the first CRLF CRLF, or else at the first LF LF.
    // left(end + 1) keeps one line end, so "A: b\r\n\r\n" becomes "A: b\r". Without a blank line
    // the whole read counts as the header.
    const QByteArray start = f.read(256 * 1024);
    qsizetype end = start.indexOf("\r\n\r\n");
    if (end < 0)
        end = start.indexOf("\n\n");
    return end < 0 ? start : start.left(end + 1);
}

QString sender(const Source &s)
{
    // The draft's sender is the receiving account: "Name<address>" with no space, or the bare
    // address when it has no name.
    return s.accountName.isEmpty() ? s.accountAddress : s.accountName + QLatin1Char('<') + s.accountAddress + QLatin1Char('>');
}

QString line(const QString &label, const QString &value)
{
    // Only the value is HTML-escaped; the labels are literals.
    return QStringLiteral("<div><b>") + label + QStringLiteral(":</b>&nbsp;") + value.toHtmlEscaped() + QStringLiteral("</div>");
}

// Writes the message into the account's store and files it as a draft; the new id or 0.
qint64 fileDraft(StoreMail &store, qint64 account, const mt::compose::MimeFields &fields, const char *step)
{
    const mt::compose::MimeBuilt built = mt::compose::BuildMimeMessage(fields);
    if (!built.ok) {
        logError(step, built.error);
        return 0;
    }
    // The message is written to a new save path under the account before it is stored.
    const QString path = mt::compose::NewSaveMailPath(int(account));
    QString error;
    if (!mt::compose::WriteFileAtomically(path, built.bytes, &error)) {
        logError(step, error);
        return 0;
    }
    const QFileInfo fi(path);
    Mailrecv rec;
    // MStatus 10 makes the store treat the mail as composed: it skips the account's rules for it,
    // so a draft cannot trigger another forward or answer, and it stores it as read.
    rec.MStatus = QStringLiteral("10");
    rec.ImapDirID = QStringLiteral("-6");
    rec.isSave = QStringLiteral("1");
    QString mailId;
    // An empty UIDL means no identity lock and no duplicate check. The file's folder name and file
    // name go in as the date and guid under which the store finds the file. On failure only the
    // message file is removed here; UnwrapDec removes what its decoder wrote.
    if (!store.UnwrapDec(QString(), path, rec, mailId, fi.dir().dirName(), QString::number(account), fi.fileName())) {
        logError(step, QStringLiteral("not filed: ") + store.lastError());
        QFile::remove(path);
        return 0;
    }
    bool ok = false;
    // A MailID that is not a positive number counts as not filed (0).
    const qint64 id = mailId.toLongLong(&ok);
    return ok && id > 0 ? id : 0;
}

} // namespace

QList<qint64> FileRuleAnswers(StoreMail &store, qint64 mailId, const ruleOutData &rule)
{
    QList<qint64> filed;
    // With neither action asked for, nothing is read.
    if (!rule.MailForward && !rule.MailReply)
        return filed;
    try {
        const Source s = readSource(mailId);
        const QByteArray head = headerBlock(s.filePath);
        const QString autoSubmitted = headerOf(head, "Auto-Submitted").toLower();
        // Any non-empty value that does not start with "no" counts as automatic; for example,
        // "auto-replied" stops both the forward and the answer.
        if (!autoSubmitted.isEmpty() && !autoSubmitted.startsWith(QLatin1String("no"))) {
            wLog(QStringLiteral("RuleAnswers.FileRuleAnswers -- mail %1 was sent automatically; no forward or answer").arg(mailId));
            return filed;
        }
        if (rule.MailForward) {
            mt::compose::MimeFields f;
            f.from = sender(s);
            f.to = rule.ForwardAdds;
            // "Fw:" is prefixed with no space.
            f.subject = QStringLiteral("Fw:") + s.subject;
            f.html = QStringLiteral("<html><body><div style=\"font-size:12px;font-family:tahoma\">") + line(QStringLiteral("From"), s.from)
                + line(QStringLiteral("Date"), s.date) + line(QStringLiteral("To"), s.to) + line(QStringLiteral("Subject"), s.subject)
                + QStringLiteral("</div></body></html>");
            // The whole original file goes along as an .eml part, named after the subject cleaned
            // into a valid file name and cut to 120 characters, or "mail.eml" when nothing is
            // left.
            mt::compose::MimeAttachment whole;
            whole.filePath = s.filePath;
            const QString name = ValidFileName(TrimText(s.subject), QStringLiteral("_"));
            whole.fileName = (name.isEmpty() ? QStringLiteral("mail") : name.left(120)) + QStringLiteral(".eml");
            f.attachments << whole;
            f.references = s.messageId;
            // This marks the forward so that the same check on a receiving side skips it.
            f.extraHeaders = {{QByteArrayLiteral("Auto-Submitted"), QStringLiteral("auto-forwarded")}};
            if (const qint64 id = fileDraft(store, s.account, f, "Forward"))
                filed << id;
        }
        if (rule.MailReply) {
            // Only the first address of Reply-To, or of From, is answered.
            const QString to = FirstEmail(s.replyTo.isEmpty() ? s.from : s.replyTo);
            const QString precedence = headerOf(head, "Precedence").toLower();
            const QString local = to.section(QLatin1Char('@'), 0, 0).toLower();
            // A List-Id header of any value marks list mail, as do the Precedence values bulk,
            // junk and list.
            const bool bulk = precedence == QLatin1String("bulk") || precedence == QLatin1String("junk")
                || precedence == QLatin1String("list") || !headerOf(head, "List-Id").isEmpty();
            // Own mail is matched case-insensitively against the account address, so a mail the
            // account sent to itself is not answered.
            if (TrimText(to).isEmpty() || !to.contains(QLatin1Char('@')) || bulk || local == QLatin1String("mailer-daemon")
                || local == QLatin1String("postmaster") || to.compare(s.accountAddress, Qt::CaseInsensitive) == 0) {
                wLog(QStringLiteral("RuleAnswers.FileRuleAnswers -- mail %1 gets no automatic answer (list, report or own mail)").arg(mailId));
            } else {
                mt::compose::MimeFields f;
                f.from = sender(s);
                f.to = to;
                f.subject = QStringLiteral("Re:") + s.subject;
                // The text is escaped, then CR LF is turned into LF and LF into <br>; for example,
                // "Hi\r\nBye" becomes "Hi<br>Bye".
                f.html = QStringLiteral("<html><body><div>")
                    + rule.ReplyText.toHtmlEscaped().replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\n'), QStringLiteral("<br>"))
                    + QStringLiteral("</div></body></html>");
                f.inReplyTo = s.messageId;
                f.references = s.messageId;
                f.extraHeaders = {{QByteArrayLiteral("Auto-Submitted"), QStringLiteral("auto-replied")}};
                if (const qint64 id = fileDraft(store, s.account, f, "Reply"))
                    filed << id;
            }
        }
    } catch (const std::exception &e) {
        // Drafts filed before the exception stay in filed and are returned.
        logError("FileRuleAnswers", QString::fromUtf8(e.what()));
    }
    return filed;
}

} // namespace mt::rules
