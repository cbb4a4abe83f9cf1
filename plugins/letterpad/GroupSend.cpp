/*
 * Mail merge for the group window. Recipient rows live in groupsendlink under the master copy's
 * send id. SaveMailFile writes one personalised message per usable row into a temp work folder
 * named after the send id, and SaveGroupMailFileToDB moves each file into the store, files it and
 * records its mail id on the row. The work files are named by gkey, so the second step finds only
 * the files the first one wrote. HongReplace fills macros such as "[%ToName%]" from a row's
 * fields, HTML-escaped in the body and without line breaks in the subject. SaveGroupLinks replaces
 * a send's rows with mailid and sendok set to 0.
 */
#include "plugins/letterpad/GroupSend.h"

#include "Public/core/Globals.h"
#include "Public/compose/MimeBuilder.h"
#include "Public/store/StoreMail.h"
#include "Public/core/uQvunit.h"
#include "plugins/letterpad/ComposeFill.h"
#include "platform/db/Db.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace mt::compose {

namespace {

QString trimmed(const QString &s) { return TrimText(s); }

} // namespace

const QList<GroupMacro> &GroupMacros()
{
    // Built once. HongReplace's pattern and its value lookup both read this table, so a macro
    // added here is recognised by both.
    static const QList<GroupMacro> macros = {
        {QStringLiteral("[%ToName%]"), 601, QStringLiteral("收件人名称"), false, &MailGroupAdds::LinkerName},
        {QStringLiteral("[%ToEMail%]"), 602, QStringLiteral("收件人地址"), false, &MailGroupAdds::LinkerMail},
        {QStringLiteral("[%HeadShip%]"), 603, QStringLiteral("收件人职务"), false, &MailGroupAdds::HeadShip},
        {QStringLiteral("[%CompanyName%]"), 604, QStringLiteral("公司名称"), false, &MailGroupAdds::GSName},
        {QStringLiteral("[%CompanyshortName%]"), 605, QStringLiteral("公司简称"), true, &MailGroupAdds::shortName},
    };
    return macros;
}

QString MacroOfCaption(const QString &caption)
{
    // Example: "[%ToName%]收件人名称" gives "[%ToName%]"; a caption with no "]" is returned whole.
    const qsizetype end = caption.indexOf(u']');
    return end < 0 ? caption : caption.left(end + 1);
}

QString HongReplace(const QString &text, const MailGroupAdds &rec, MacroTarget target)
{
    // One alternation of every escaped macro, compiled once on first use.
    static const QRegularExpression any = [] {
        QStringList alternatives;
        for (const GroupMacro &m : GroupMacros())
            alternatives << QRegularExpression::escape(m.macro);
        return QRegularExpression(alternatives.join(u'|'));
    }();
    QString out;
    out.reserve(text.size());
    qsizetype at = 0;
    // Text between matches is copied as is. Each match is a macro from the table, so the lookup
    // finds its field.
    for (auto it = any.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(text).mid(at, m.capturedStart() - at);
        QString value;
        for (const GroupMacro &macro : GroupMacros())
            if (macro.macro == m.captured(0)) {
                value = rec.*macro.field;
                break;
            }
        // Html escapes values so that a name like "A&B" shows as text. Header removes CR and LF so
        // the subject stays on one line.
        if (target == MacroTarget::Html)
            value = value.toHtmlEscaped();
        else
            value.remove(u'\r').remove(u'\n');
        out += value;
        at = m.capturedEnd();
    }
    out += QStringView(text).mid(at);
    return out;
}

bool IsGroupAddress(const QString &cell)
{
    // The syntax test of the address fields, over the whole cell.
    static const QRegularExpression pattern(QStringLiteral(R"(^\w+([-+.]\w+)*@\w+([-.]\w+)*\.\w+([-.]\w+)*$)"));
    return pattern.match(trimmed(cell)).hasMatch();
}

int FirstBadAddressRow(const QList<MailGroupAdds> &rows)
{
    // Blank addresses pass; the result is a 0-based index, or -1 when every row passes.
    for (int i = 0; i < rows.size(); ++i)
        if (!IsBlankAddress(rows[i].LinkerMail) && !IsGroupAddress(rows[i].LinkerMail))
            return i;
    return -1;
}

QString BadAddressMessage(int row, const QString &address)
{
    // The row is shown counting from 1: index 4 gives "第(5)行".
    return QStringLiteral("第(") + QString::number(row + 1) + QStringLiteral(")行 ") + address + QStringLiteral(" EMail地址有误请核对");
}

QList<ChosenAddress> ChooserEntriesFromRows(const QList<MailGroupAdds> &rows)
{
    QList<ChosenAddress> out;
    for (const MailGroupAdds &r : rows)
        out << ChosenAddress{u'"' + r.LinkerName + QStringLiteral("\" <") + r.LinkerMail + u'>', r};
    return out;
}

QList<MailGroupAdds> RowsFromChooser(const QList<ChosenAddress> &to)
{
    QList<MailGroupAdds> out;
    for (const ChosenAddress &a : to)
        if (a.record)
            out << *a.record;
    return out;
}

QList<MailGroupAdds> LoadGroupLinks(qint64 sendId)
{
    QList<MailGroupAdds> out;
    mt::db::Connection conn;
    // Rows come back in gkey order, every field read as text.
    const mt::db::Result r = conn.exec(
        QStringLiteral("SELECT gkey, mailid, linker_name, linker_mail, head_ship, custname, shortname, imgguid, sendok "
                       "FROM groupsendlink WHERE sendid = $1 ORDER BY gkey"),
        {sendId});
    for (int i = 0; i < r.rowCount(); ++i) {
        MailGroupAdds a;
        a.LinkerName = r.text(i, QStringLiteral("linker_name"));
        a.LinkerMail = r.text(i, QStringLiteral("linker_mail"));
        a.shortName = r.text(i, QStringLiteral("shortname"));
        a.HeadShip = r.text(i, QStringLiteral("head_ship"));
        a.GSName = r.text(i, QStringLiteral("custname"));
        a.SendOK = r.text(i, QStringLiteral("sendok"));
        a.MailID = r.text(i, QStringLiteral("mailid"));
        a.ImgGuid = r.text(i, QStringLiteral("imgguid"));
        out << a;
    }
    return out;
}

void SaveGroupLinks(qint64 sendId, const QList<MailGroupAdds> &rows)
{
    // Rows need the master copy's id; a non-positive one throws before anything is touched.
    if (sendId <= 0)
        throw std::runtime_error("the master copy has no mail id");
    mt::db::Connection conn;
    mt::db::Transaction tx(conn);
    // The delete and the inserts run in one transaction committed at the end, so the list becomes
    // exactly rows.
    conn.exec(QStringLiteral("DELETE FROM groupsendlink WHERE sendid = $1"), {sendId});
    for (const MailGroupAdds &r : rows)
        conn.exec(QStringLiteral("INSERT INTO groupsendlink (linker_name, linker_mail, head_ship, custname, shortname, mailid, "
                                 "sendok, sendid) VALUES ($1, $2, $3, $4, $5, 0, 0, $6)"),
                  {r.LinkerName, r.LinkerMail, r.HeadShip, r.GSName, r.shortName, sendId});
    tx.commit();
}

QString GroupWorkDir(qint64 sendId)
{
    // Example: sendId 57 gives <temp>/groupsend/57/.
    return GetTempDir() + QStringLiteral("groupsend/") + QString::number(sendId) + u'/';
}

int SaveMailFile(const GroupMaster &master, const std::function<void()> &between)
{
    const QString dir = GroupWorkDir(master.sendId);
    // Cleared first so that files from an earlier run are not filed by SaveGroupMailFileToDB.
    QDir(dir).removeRecursively();
    DirCreate(dir);

    // What all recipients share: pictures, attachments, sender and options.
    MimeFields common;
    for (const FoundPicture &p : GetImageList(master.html))
        common.pictures << MimePicture{p.srcText, p.filePath};
    for (const QString &copy : master.attachmentCopies)
        common.attachments << MimeAttachment{copy, {}, {}, {}};
    common.from = master.fromCaption;
    common.replyTo = Getremailadds(master.senderId);
    common.priority = master.priority;
    if (master.readReceipt)
        common.readReceiptTo = master.fromCaption;
    const QString reg = trimmed(regGuid);

    mt::db::Connection conn;
    const mt::db::Result rows = conn.exec(
        QStringLiteral("SELECT gkey, linker_name, linker_mail, head_ship, custname, shortname "
                       "FROM groupsendlink WHERE sendid = $1 ORDER BY gkey"),
        {master.sendId});
    int written = 0;
    for (int i = 0; i < rows.rowCount(); ++i) {
        MailGroupAdds rec;
        rec.LinkerName = rows.text(i, QStringLiteral("linker_name"));
        rec.LinkerMail = trimmed(rows.text(i, QStringLiteral("linker_mail")));
        rec.HeadShip = rows.text(i, QStringLiteral("head_ship"));
        rec.GSName = rows.text(i, QStringLiteral("custname"));
        rec.shortName = rows.text(i, QStringLiteral("shortname"));
        const qint64 gkey = rows.toInt(i, QStringLiteral("gkey"), 0);
        // Never a mail to a blank or unusable address.
        if (IsBlankAddress(rec.LinkerMail) || !IsGroupAddress(rec.LinkerMail) || gkey <= 0)
            continue;
        // A new GUID per recipient is stored on its row, and SaveGroupMailFileToDB reads it back
        // as the filed mail's ImageGuid.
        if (master.tracking) {
            rec.ImgGuid = GuidNoBraces();
            conn.exec(QStringLiteral("UPDATE groupsendlink SET imgguid = $1 WHERE gkey = $2"), {rec.ImgGuid, gkey});
        }
        MimeFields f = common;
        f.html = HongReplace(master.html, rec, MacroTarget::Html);
        // Without a registration id no image is added, though the GUID is still stored.
        if (master.tracking && !reg.isEmpty())
            f.html.replace(QStringLiteral("</body>"), TrackingBlock(TrackingImageUrl(reg, rec.ImgGuid, master.listGuid)),
                           Qt::CaseSensitive);
        f.subject = HongReplace(master.subject, rec, MacroTarget::Header);
        // Each message is addressed to this one recipient only.
        f.toMailboxes = {{rec.LinkerName, rec.LinkerMail}};
        const MimeBuilt built = BuildMimeMessage(f);
        if (!built.ok)
            throw std::runtime_error(built.error.toStdString());
        // A recipient left out unnoticed would never get the mail: a failure ends the send.
        QString error;
        // The file is named by gkey, which is how SaveGroupMailFileToDB pairs it with its row.
        if (!WriteFileAtomically(dir + QString::number(gkey), built.bytes, &error))
            throw std::runtime_error(error.toStdString());
        ++written;
        // Lets the caller run its own work after each written file.
        if (between)
            between();
    }
    // Skipped rows are not counted.
    return written;
}

int SaveGroupMailFileToDB(qint64 sendId, int senderId, const std::function<void()> &between)
{
    const QString dir = GroupWorkDir(sendId);
    mt::db::Connection conn;
    const mt::db::Result rows = conn.exec(
        QStringLiteral("SELECT gkey, imgguid FROM groupsendlink WHERE sendid = $1 ORDER BY gkey"), {sendId});
    conn.release();
    int filed = 0;
    for (int i = 0; i < rows.rowCount(); ++i) {
        const qint64 gkey = rows.toInt(i, QStringLiteral("gkey"), 0);
        const QString work = dir + QString::number(gkey);
        // Rows with no work file (skipped by SaveMailFile) are passed over and keep mailid 0.
        if (gkey <= 0 || !QFileInfo(work).isFile())
            continue;
        const QString path = NewSaveMailPath(senderId);
        DirCreate(QFileInfo(path).absolutePath());
        // Rename is tried first; copy and remove are the fallback, for example when rename fails
        // across file systems.
        if (!QFile::rename(work, path) && !(QFile::copy(work, path) && QFile::remove(work)))
            throw std::runtime_error(("cannot move " + work + " to " + path).toStdString());
        const QFileInfo target(path);
        Mailrecv rec;
        rec.MStatus = QStringLiteral("10");
        rec.ImapDirID = QStringLiteral("-6");
        rec.ImageGuid = rows.text(i, QStringLiteral("imgguid"));
        rec.isGroup = 1;
        rec.isSave = QStringLiteral("1");
        QString mailId;
        QString error;
        if (!FileStoredMail(path, rec, mailId, target.dir().dirName(), QString::number(senderId), target.fileName(), &error)) {
            // No mail names the file; the recipients not filed keep mailid 0.
            QFile::remove(path);
            throw std::runtime_error(error.toStdString());
        }
        // The row records the filed mail's id, so rows already filed keep their ids if a later
        // recipient throws.
        conn.exec(QStringLiteral("UPDATE groupsendlink SET mailid = $1 WHERE gkey = $2"), {mailId.toLongLong(), gkey});
        conn.release();
        ++filed;
        if (between)
            between();
    }
    return filed;
}

} // namespace mt::compose
