#include "plugins/workbench/MailInputAdd.h"

#include "Public/AddressList.h"
#include "Public/LogGuard.h"
#include "Public/compose/AddressFields.h"
#include "Public/compose/EnterpriseBook.h"
#include "Public/compose/SentMailList.h"
#include "Public/tree/MailFiling.h"
#include "Public/uQvunit.h"
#include "platform/db/Db.h"
#include "platform/win/Charsets.h"
#include "platform/win/System.h"
#include "platform/win/WorkerPool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>

#include <cstring>
#include <unistd.h>

using mt::compose::AddressListLine;

namespace mt::workbench {

namespace {

// One service run at a time in the process: the files are read, merged and replaced whole.
QMutex g_run;

// Lines handed to the main thread per call: each hand-off is short, and thousands of
// addresses do not take thousands of hand-offs.
constexpr qsizetype kBatch = 20000;
// A saved address book larger than this is not one the download wrote.
constexpr qint64 kMaxBookBytes = 64LL << 20;

QString optionFile(const char *name) { return GetOptionDir() + QLatin1String(name); }

// Appends the lines to a UTF-8 file, which starts with a byte-order mark when it is new.
bool appendNow(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    const bool fresh = !f.exists() || f.size() == 0;
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    const QByteArray all = fresh ? QByteArray("\xEF\xBB\xBF") + bytes : bytes;
    return f.write(all) == all.size() && f.flush();
}

// Appends the lines in batches, each written in the main thread (all writers of these
// files take turns there). False when a batch could not be written.
bool appendLines(const QString &path, const QStringList &lines)
{
    bool ok = true;
    for (qsizetype from = 0; from < lines.size(); from += kBatch) {
        QByteArray bytes;
        for (qsizetype i = from; i < std::min(lines.size(), from + kBatch); ++i)
            bytes += lines.at(i).toUtf8() + "\r\n";
        bool written = false;
        const auto write = [&] { written = appendNow(path, bytes); };
        if (!mt::WorkerPool::instance().runInMainThread(write))
            write();   // no main loop any more (shutting down): the run's own turn still holds
        ok = ok && written;
    }
    return ok;
}

// The union of the ten shards' sent mail with their address fields, newest first; with
// ids only those mails.
QString sentMailSql(bool byIds)
{
    QStringList parts;
    for (int d = 0; d <= 9; ++d)
        parts << QStringLiteral(" SELECT md.\"MailID\",\"FromMail\",\"ToMail\",\"CC\",\"BCC\" from mdfrom%1 as md LEFT OUTER "
                                "JOIN mail%1 as ml on md.\"MailID\" = ml.\"MailID\" where \"isSend\" =1")
                     .arg(d);
    return QStringLiteral("SELECT * from (") + parts.join(QStringLiteral(" UNION ALL ")) + QStringLiteral(") as t1")
        + (byIds ? QStringLiteral(" WHERE \"MailID\" = ANY($1::int[])") : QString())
        + QStringLiteral(" ORDER BY \"MailID\" DESC");
}

// Writes every sent mail of the query into MailAddList.Bin: BCC, CC, To, From per mail.
bool writeSentMail(const QString &sql, const QVariantList &params)
{
    const QString target = optionFile("MailAddList.Bin");
    mt::db::Connection conn;
    mt::db::RowStream rows(conn, sql, params);
    QStringList lines;
    bool ok = true;
    while (rows.next()) {
        for (int column : {4, 3, 2, 1}) {
            if (!rows.isNull(column) && rows.length(column) > 0)
                lines << AddressFieldLines(QString::fromUtf8(rows.raw(column), rows.length(column)));
        }
        if (lines.size() >= kBatch) {
            ok = appendLines(target, lines) && ok;
            lines.clear();
        }
    }
    return appendLines(target, lines) && ok;
}

void logFor(const char *method, const std::exception &e)
{
    wLog(QStringLiteral("TMailInputAdd.%1 --").arg(QLatin1String(method)) + QString::fromUtf8(e.what()));
}

} // namespace

QStringList AddressFieldLines(const QString &field)
{
    QStringList out;
    for (const MailAddress &a : ParseAddressList(field)) {
        const QString address = TrimText(a.email);
        if (address.isEmpty() || !address.contains(QLatin1Char('@')))
            continue;
        out << AddressListLine(a.name, address);
    }
    return out;
}

QStringList EnterpriseLines(const QString &xmlPath)
{
    QStringList out;
    QFile f(xmlPath);
    if (!f.open(QIODevice::ReadOnly) || f.size() > kMaxBookBytes)
        throw std::runtime_error("cannot read " + xmlPath.toStdString());
    // UTF-8 as the download writes it; an old book in the local code page is read as such.
    const QString text = mt::Charsets::decodeLocalText(f.readAll());
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\n|\r"));
    for (const QString &raw : text.split(lineBreak)) {
        const QString line = TrimText(raw);
        if (line.size() <= 15)
            continue;
        bool broken = false;
        const std::optional<mt::compose::EaInfo> info = mt::compose::ParseEaLine(line, &broken);
        if (broken)
            wLog(QStringLiteral("TMailInputAdd.DispXML --") + QFileInfo(xmlPath).fileName() + QStringLiteral(": ")
                 + line.left(200));
        if (!info)
            continue;
        QString address;
        if ((info->type == QLatin1String("child") || info->type == QLatin1String("groupchild"))
            && info->id.contains(QLatin1Char('@')))
            address = info->id;
        else if (info->type == QLatin1String("letterroll") && info->list.contains(QLatin1Char('@')))
            address = info->list;
        if (!TrimText(address).isEmpty())
            out << AddressListLine(info->name, address, true);
    }
    return out;
}

} // namespace mt::workbench

using namespace mt::workbench;

void TMailInputAdd::SetMailInputAddList(int Flag)
{
    try {
        QMutexLocker run(&g_run);
        if (Flag != 0) {
            QFile::remove(optionFile("MailAddList.Bin"));
            if (!writeSentMail(sentMailSql(false), {}))
                throw std::runtime_error("MailAddList.Bin could not be written");
            return;
        }
        mt::compose::TakenSendMail taken;
        try {
            taken = mt::compose::TakeSendMailBin();
        } catch (const std::exception &e) {
            logFor("SetMailInputAddList.GetSendMailID", e);
            return;
        }
        if (taken.ids.isEmpty()) {
            if (taken.existed)
                mt::compose::ConfirmSendMailBin();
            return;
        }
        // The ids stay in the work file until their addresses are written: a failure here
        // leaves them for the next run.
        if (!writeSentMail(sentMailSql(true), {mt::tree::IdArray(taken.ids)}))
            throw std::runtime_error("MailAddList.Bin could not be written");
        mt::compose::ConfirmSendMailBin();
    } catch (const std::exception &e) {
        logFor("SetMailInputAddList", e);
    }
}

void TMailInputAdd::GetMailLinkList()
{
    try {
        QMutexLocker run(&g_run);
        // LetterRoll.Bin stays: it is what remembers the addresses of sent mail, and the
        // next merge puts the contacts in front of it.
        const QString target = optionFile("MailAddlinks.Bin");
        QFile::remove(target);
        appendLines(target, mt::compose::ContactEntries());

        const QDir folder(mt::compose::EnterpriseBookFolder());
        const QFileInfoList books = folder.entryInfoList({QStringLiteral("*.xml")}, QDir::Files, QDir::Name);
        for (const QFileInfo &book : books) {
            try {
                const QString domain = book.completeBaseName();
                mt::db::Connection conn;
                const mt::db::Result r = conn.exec(
                    QStringLiteral("SELECT 1 FROM emailuser WHERE lower(trim(split_part(\"EmailAddr\", '@', 2))) = "
                                   "lower($1) LIMIT 1"),
                    {domain});
                if (r.rowCount() == 0)
                    continue;
                appendLines(target, EnterpriseLines(book.filePath()));
            } catch (const std::exception &e) {
                logFor("GetEa", e);
            }
        }
    } catch (const std::exception &e) {
        logFor("GetMailLinkList", e);
    }
}

void TMailInputAdd::GetMailAllNew()
{
    try {
        QMutexLocker run(&g_run);
        const QString temp = optionFile("MailsTemp.Bin");
        const QString list = optionFile("LetterRoll.Bin");
        const QString sent = optionFile("MailAddList.Bin");
        const QString links = optionFile("MailAddlinks.Bin");
        QFile::remove(temp);

        QStringList sentLines = mt::compose::ReadLetterRollFile(sent);
        std::reverse(sentLines.begin(), sentLines.end());
        QSet<QString> seen;
        QStringList merged;
        for (const QStringList &source : {mt::compose::ReadLetterRollFile(links), sentLines,
                                          mt::compose::ReadLetterRollFile(list)}) {
            for (const QString &line : source) {
                const QList<MailAddress> items = ParseAddressList(line);
                if (items.isEmpty())
                    continue;
                const QString key = TrimText(items.first().email).toUpper();
                if (key.isEmpty() || seen.contains(key))
                    continue;
                seen.insert(key);
                const QString entry = MailAddressText(items.first());
                if (!TrimText(entry).isEmpty() && entry.contains(QLatin1Char('@')))
                    merged << entry;
            }
        }
        if (!appendLines(temp, merged))
            throw std::runtime_error("MailsTemp.Bin could not be written");
        if (merged.isEmpty() && !appendNow(temp, {}))
            throw std::runtime_error("MailsTemp.Bin could not be written");
        {
            QFile f(temp);
            if (f.open(QIODevice::ReadOnly))
                ::fsync(f.handle());
        }
        // One rename: a reader opens the old list or the new one, never none.
        if (::rename(QFile::encodeName(temp).constData(), QFile::encodeName(list).constData()) != 0)
            throw std::runtime_error("LetterRoll.Bin could not be replaced: " + std::string(strerror(errno)));
        QFile::remove(sent);
        QFile::remove(links);
    } catch (const std::exception &e) {
        logFor("GetMailAllNew", e);
    }
}
