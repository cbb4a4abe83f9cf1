/*
 * Holds the row commands behind the list's menu and dialogs. It reads and writes a mail's subject,
 * memo, reminder and action flags in the shard tables chosen by mail id, and builds the path and
 * forwarding copy of the stored message file. Path parts from the database are checked before they
 * are joined. A failed check gives an empty path, so StoredMail::exists() is false and
 * CopyForForwarding returns nothing. UpdateSubject changes the mail row and its lower-cased search
 * copy in one transaction.
 */
#include "plugins/letterroll/RowCommands.h"
#include "Public/tree/MailFiling.h"

#include "Public/reception/ReceptionFiles.h"
#include "Public/reading/DisplayCache.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"

#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <map>

namespace letterroll {

namespace {

// Bytes left for the name before ".eml" under the usual 255-byte limit of a file name.
constexpr int kMaxStemBytes = 240;

// Removes trailing spaces and dots. Example: "a. ." becomes "a", and "..." becomes empty.
void chopTrailing(QString &s)
{
    while (!s.isEmpty() && (s.endsWith(QLatin1Char(' ')) || s.endsWith(QLatin1Char('.'))))
        s.chop(1);
}

bool isAccountId(const QString &text)
{
    bool ok = false;
    const qint64 v = text.toLongLong(&ok);
    // Only canonical non-negative decimals pass: "7" does, while "007", "+7", "-1" and "7a" do
    // not.
    return ok && v >= 0 && QString::number(v) == text;
}

} // namespace

QString EmlFileName(const QString &subject)
{
    QString s = ValidFileName(subject, QStringLiteral("_"));
    // Tabs and line breaks of folded subjects would make names no one can type.
    for (QChar &c : s)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = QLatin1Char(' ');
    // Trims before the length check, so a subject with a long trailing run loses only that run.
    chopTrailing(s);
    // A long subject (Chinese text is three bytes a character) must still make a file.
    while (s.toUtf8().size() > kMaxStemBytes) {
        // Cuts one UTF-16 unit at a time and also drops a high surrogate left at the end, so no
        // pair is split. Example: 100 Chinese characters are 300 bytes and keep 80 characters,
        // which is 240 bytes.
        s.chop(1);
        if (!s.isEmpty() && s.back().isHighSurrogate())
            s.chop(1);
    }
    // Cutting can uncover a space or dot, so trailing characters are trimmed again. A subject that
    // ends up empty becomes "_.eml".
    chopTrailing(s);
    if (s.isEmpty())
        s = QStringLiteral("_");
    return s + QStringLiteral(".eml");
}

bool StoredMail::exists() const { return !path.isEmpty() && QFileInfo(path).isFile(); }

QString StoredFilePath(const QString &popId, const QString &fileDate, const QString &fileName)
{
    // Any part that fails the check gives an empty path, which exists() treats as no file.
    if (!isAccountId(popId) || !mt::reading::IsPlainName(fileDate) || !mt::reading::IsPlainName(fileName))
        return {};
    return mt::reception::RawMessagePath(popId.toLongLong(), fileDate, fileName);
}

bool LoadStoredMail(qint64 mailId, StoredMail &out)
{
    // On false, out is left as it was; on true, path may still be empty.
    if (mailId <= 0)
        return false;
    mt::db::Connection conn;
    const mt::db::Result r = conn.exec(QStringLiteral("SELECT \"MSubject\",\"RecpopID\",\"FileDate\",\"FileGuid\" FROM ")
                                           + mt::db::shardTable(QStringLiteral("mail"), mailId)
                                           + QStringLiteral(" WHERE \"MailID\" = $1"),
                                       {mailId});
    if (r.rowCount() != 1)
        return false;
    out.mailId = mailId;
    out.subject = r.text(0, QStringLiteral("MSubject"));
    out.popId = r.text(0, QStringLiteral("RecpopID"));
    out.fileDate = r.text(0, QStringLiteral("FileDate"));
    out.fileGuid = r.text(0, QStringLiteral("FileGuid"));
    out.path = StoredFilePath(out.popId, out.fileDate, out.fileGuid);
    return true;
}

QString CopyForForwarding(const StoredMail &m)
{
    if (m.mailId <= 0 || !m.exists())
        return {};
    // Each mail has its own folder, so two mails with one subject never meet.
    const QString dir = GetTempDir() + QStringLiteral("Edit/") + QString::number(m.mailId) + QLatin1Char('/');
    DirCreate(GetTempDir() + QStringLiteral("Edit"));
    DirCreate(dir);
    const QString target = dir + EmlFileName(m.subject);
    if (!mt::reading::CopyOut(m.path, target, true))
        return {};
    // The path is returned only when the copy reports success and the file is there.
    return QFileInfo::exists(target) ? target : QString();
}

void UpdateActions(const QString &assignments, const QVariantList &values, const QList<qint64> &ids,
                   const std::function<void(const QList<qint64> &)> &done)
{
    // No connection is opened for a selection without mails.
    if (std::none_of(ids.begin(), ids.end(), [](qint64 id) { return id > 0; }))
        return;
    mt::db::Connection conn;
    mt::tree::UpdateActionShards(conn, ids, assignments, values, done);
}

void UpdateSubject(qint64 mailId, const QString &subject)
{
    if (mailId <= 0)
        return;
    mt::db::Connection conn;
    mt::db::Transaction tx(conn);
    conn.exec(QStringLiteral("UPDATE ") + mt::db::shardTable(QStringLiteral("mail"), mailId)
                  + QStringLiteral(" SET \"MSubject\" = $1 WHERE \"MailID\" = $2"),
              {subject, mailId});
    // The search copy is lower-cased as the decoder writes it; its search indexes are
    // built on the column and follow by themselves.
    conn.exec(QStringLiteral("UPDATE ") + mt::db::shardTable(QStringLiteral("mfrom"), mailId)
                  + QStringLiteral(" SET \"QSubject\" = $1 WHERE \"MailID\" = $2"),
              {LowerText(subject), mailId});
    // Commit is reached only after both updates ran, so the subject and its search copy are meant
    // to change together.
    tx.commit();
}

std::pair<bool, QString> LoadMailMemo(qint64 mailId)
{
    mt::db::Connection conn;
    // The id is not checked here: a missing row gives {false, empty text}.
    const mt::db::Result r = conn.exec(QStringLiteral("SELECT \"Memo\" FROM mmemo WHERE \"MailID\" = $1"), {mailId});
    if (r.rowCount() != 1)
        return {false, QString()};
    return {true, r.text(0, QStringLiteral("Memo"))};
}

void SaveMailMemo(qint64 mailId, const QString &memo)
{
    mt::db::Connection conn;
    // Keeps at most one memo per MailID; ON CONFLICT needs a unique constraint on that column. An
    // empty memo is stored as empty text, not deleted.
    conn.exec(QStringLiteral("INSERT INTO mmemo (\"MailID\", \"Memo\") VALUES ($1, $2) "
                             "ON CONFLICT (\"MailID\") DO UPDATE SET \"Memo\" = EXCLUDED.\"Memo\""),
              {mailId, memo});
}

bool LoadRemind(qint64 mailId, RemindState &out)
{
    if (mailId <= 0)
        return false;
    mt::db::Connection conn;
    const mt::db::Result r = conn.exec(QStringLiteral("SELECT \"Remind\",\"RemindDate\" FROM ")
                                           + mt::db::shardTable(QStringLiteral("maction"), mailId)
                                           + QStringLiteral(" WHERE \"MailID\" = $1"),
                                       {mailId});
    if (r.rowCount() != 1)
        return false;
    // Only the value 1 counts as on. A null date gives an invalid QDateTime, which TFRemind treats
    // as "keep the current time".
    out.on = r.toInt(0, QStringLiteral("Remind")) == 1;
    out.date = r.isNull(0, QStringLiteral("RemindDate")) ? QDateTime() : r.toDateTime(0, QStringLiteral("RemindDate"));
    return true;
}

bool SaveRemind(qint64 mailId, bool on, const QDateTime &date)
{
    if (mailId <= 0)
        return false;
    mt::db::Connection conn;
    // Updates only. A mail without a maction row gets no row inserted and returns false.
    const mt::db::Result r = conn.exec(QStringLiteral("UPDATE ") + mt::db::shardTable(QStringLiteral("maction"), mailId)
                                           + QStringLiteral(" SET \"Remind\" = $1, \"RemindDate\" = $2 WHERE \"MailID\" = $3"),
                                       {on ? 1 : 0, date, mailId});
    return r.affectedRows() == 1;
}

bool ClearRemind(qint64 mailId)
{
    if (mailId <= 0)
        return false;
    mt::db::Connection conn;
    // Turns the reminder off and leaves RemindDate as it is.
    const mt::db::Result r = conn.exec(QStringLiteral("UPDATE ") + mt::db::shardTable(QStringLiteral("maction"), mailId)
                                           + QStringLiteral(" SET \"Remind\" = 0 WHERE \"MailID\" = $1"),
                                       {mailId});
    return r.affectedRows() == 1;
}

QList<std::pair<int, QString>> ActiveLabels()
{
    mt::db::Connection conn;
    // Only labels with Status 0, in SortID order, with LID settling ties. Names are trimmed.
    const mt::db::Result r =
        conn.exec(QStringLiteral("SELECT \"LID\",\"LabName\" FROM emaillabel WHERE \"Status\" = 0 ORDER BY \"SortID\", \"LID\""));
    QList<std::pair<int, QString>> out;
    for (int i = 0; i < r.rowCount(); ++i)
        out.append({int(r.toInt(i, QStringLiteral("LID"))), TrimText(r.text(i, QStringLiteral("LabName")))});
    return out;
}

} // namespace letterroll
