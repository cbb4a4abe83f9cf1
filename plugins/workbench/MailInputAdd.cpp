#include "plugins/workbench/MailInputAdd.h"

#include "Public/mime/AddressList.h"
#include "Public/core/LogGuard.h"
#include "Public/compose/AddressFields.h"
#include "Public/compose/EnterpriseBook.h"
#include "Public/compose/SentMailList.h"
#include "Public/tree/MailFiling.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"
#include "platform/win/Charsets.h"
#include "platform/win/System.h"
#include "platform/win/WorkerPool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <libpq-fe.h>
#include <cstring>
#include <vector>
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
    if (fresh && f.write("\xEF\xBB\xBF", 3) != 3)
        return false;
    return f.write(bytes) == bytes.size() && f.flush();
}

// Appends the lines in batches, each written in the main thread (all writers of these
// files take turns there). False when a batch could not be written.
bool appendLines(const QString &path, const QStringList &lines)
{
    bool ok = true;
    for (qsizetype from = 0; from < lines.size(); from += kBatch) {
        const qsizetype to = std::min(lines.size(), from + kBatch);
        qsizetype size = 0;
        for (qsizetype i = from; i < to; ++i)
            size += lines.at(i).size() * 3 + 2;
        QByteArray bytes;
        bytes.reserve(size);
        for (qsizetype i = from; i < to; ++i) {
            bytes += lines.at(i).toUtf8();
            bytes += "\r\n";
        }
        bool written = false;
        const auto write = [&] { written = appendNow(path, bytes); };
        if (!mt::WorkerPool::instance().runInMainThread(write))
            write();   // no main loop any more (shutting down): the run's own turn still holds
        ok = ok && written;
    }
    return ok;
}

// The union of the ten shards' sent mail with their address fields, oldest first; with ids
// only those mails.
QString sentMailSql(bool byIds)
{
    QStringList parts;
    for (int d = 0; d <= 9; ++d)
        parts << QStringLiteral(" SELECT md.\"MailID\",\"FromMail\",\"ToMail\",\"CC\",\"BCC\" from mdfrom%1 as md LEFT OUTER "
                                "JOIN mail%1 as ml on md.\"MailID\" = ml.\"MailID\" where \"isSend\" =1")
                     .arg(d);
    return QStringLiteral("SELECT * from (") + parts.join(QStringLiteral(" UNION ALL ")) + QStringLiteral(") as t1")
        + (byIds ? QStringLiteral(" WHERE \"MailID\" = ANY($1::int[])") : QString())
        + QStringLiteral(" ORDER BY \"MailID\"");
}

// The lines of one run, each address (case ignored) once, at the place of its last
// occurrence in the list's order (newest mail first; BCC, CC, To, From; each field's
// addresses in turn): the merge reads the file from its end, so the line it would take of
// each address is exactly the one kept. The mails come oldest first and each one's fields
// and addresses are taken back to front, so that place is the first occurrence here and
// the list is turned round when taken. A field text met before adds nothing new: it is
// not parsed again (the own address in every From, the same few recipients).
class SentLines
{
public:
    void addField(QByteArrayView raw)
    {
        if (m_fields.contains(QByteArray::fromRawData(raw.data(), raw.size())))
            return;
        if (m_fields.size() < kRememberedFields)
            m_fields.insert(raw.toByteArray());
        QList<MailAddress> items = ParseAddressList(QString::fromUtf8(raw));
        for (auto it = items.rbegin(); it != items.rend(); ++it) {
            MailAddress &a = *it;
            a.email = TrimText(a.email);
            if (a.email.isEmpty() || !a.email.contains(QLatin1Char('@')))
                continue;
            QString key = a.email.toUpper();
            if (m_keys.contains(key))
                continue;
            m_keys.insert(std::move(key));
            m_items.push_back(std::move(a));
        }
    }
    QStringList take() const
    {
        QStringList out;
        out.reserve(qsizetype(m_items.size()));
        for (auto it = m_items.rbegin(); it != m_items.rend(); ++it)
            out << AddressListLine(it->name, it->email);
        return out;
    }

private:
    // Enough for the texts that repeat; a store of only distinct recipients is not kept whole.
    static constexpr qsizetype kRememberedFields = 50000;
    std::vector<MailAddress> m_items;
    QSet<QString> m_keys;
    QSet<QByteArray> m_fields;
};

// The rows of a query in blocks through a cursor: one result per few thousand rows, where
// single-row mode allocates and frees one for every row.
class BlockCursor
{
public:
    BlockCursor(mt::db::Connection &conn, const QString &sql, const QVariantList &params) : m_conn(conn)
    {
        conn.begin();
        // Every row is read: plan for the whole result, not for a quick first tenth of it.
        conn.exec(QStringLiteral("SET LOCAL cursor_tuple_fraction = 1"));
        conn.exec(QStringLiteral("DECLARE address_rows NO SCROLL CURSOR FOR ") + sql, params);
    }
    ~BlockCursor()
    {
        if (m_block)
            PQclear(m_block);
    }
    BlockCursor(const BlockCursor &) = delete;
    BlockCursor &operator=(const BlockCursor &) = delete;

    // Moves to the next block; false after the last (the read-only transaction is ended).
    bool next()
    {
        if (m_block)
            PQclear(m_block);
        m_block = nullptr;
        PGconn *c = m_conn.handle();
        PGresult *r = PQexec(c, "FETCH 5000 FROM address_rows");
        if (PQresultStatus(r) != PGRES_TUPLES_OK) {
            const std::string message = r ? PQresultErrorMessage(r) : PQerrorMessage(c);
            const QString state = r ? QString::fromLatin1(PQresultErrorField(r, PG_DIAG_SQLSTATE)) : QString();
            PQclear(r);
            // The connection goes back rolled back, or closed when it broke.
            m_conn.release();
            throw mt::db::DbError(message, state);
        }
        if (PQntuples(r) == 0) {
            PQclear(r);
            m_conn.rollback();
            return false;
        }
        m_block = r;
        return true;
    }
    int rows() const { return PQntuples(m_block); }
    bool isNull(int row, int column) const { return PQgetisnull(m_block, row, column) != 0; }
    QByteArrayView value(int row, int column) const
    {
        return QByteArrayView(PQgetvalue(m_block, row, column), PQgetlength(m_block, row, column));
    }

private:
    mt::db::Connection &m_conn;
    PGresult *m_block = nullptr;
};

// Writes every sent mail of the query into MailAddList.Bin: BCC, CC, To, From per mail.
bool writeSentMail(const QString &sql, const QVariantList &params)
{
    SentLines lines;
    {
        mt::db::Connection conn;
        // All sent mail is never held whole.
        BlockCursor rows(conn, sql, params);
        while (rows.next())
            for (int row = 0, n = rows.rows(); row < n; ++row)
                for (int column : {1, 2, 3, 4})
                    if (!rows.isNull(row, column))
                        lines.addField(rows.value(row, column));
    }
    return appendLines(optionFile("MailAddList.Bin"), lines.take());
}

void logFor(const char *method, const std::exception &e)
{
    wLog(QStringLiteral("TMailInputAdd.%1 --").arg(QLatin1String(method)) + QString::fromUtf8(e.what()));
}

} // namespace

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

        // Contacts first to last, sent mail last to first, then the old list; each line's
        // first address decides by its upper-case form whether the line is new, and the
        // first occurrence decides the form the list keeps.
        QSet<QString> seen;
        QStringList merged;
        const auto take = [&](const QStringList &source, bool backwards) {
            for (qsizetype k = 0; k < source.size(); ++k) {
                const QList<MailAddress> items = ParseAddressList(source.at(backwards ? source.size() - 1 - k : k));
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
        };
        take(mt::compose::ReadLetterRollFile(links), false);
        take(mt::compose::ReadLetterRollFile(sent), true);
        take(mt::compose::ReadLetterRollFile(list), false);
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
