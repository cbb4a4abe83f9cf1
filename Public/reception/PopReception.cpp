/*
 * Receives POP mail one message at a time and keeps the per-account UID list that marks which
 * server messages were already taken. RcvMailUID compares the server's UID listing with the stored
 * list and yields "index#uid" lines that are new or expired, GetUidList and GetIndexUid order and
 * split those lines, and DoRecpop fetches one of them. DoRecpop takes a pooled client, confirms
 * the index still names the UID, and streams RETR into a temporary raw file that ReceiptBatch
 * commits together with its UID line. Vanished or oversized messages get a UID line without being
 * stored, and the pool slot is released once on every return path.
 */
#include "Public/reception/PopReception.h"

#include "Public/accounts/MailServers.h"
#include "Public/reception/ReceptionFiles.h"
#include "Public/core/uQvunit.h"
#include "platform/win/WorkerPool.h"

#include <QDate>
#include <QFile>
#include <QTime>
#include <stdexcept>

using mt::mail::MailError;
using mt::mail::MailErrorKind;
using mt::mail::Pop3Client;

namespace mt::reception {

bool RcvMailUID(qint64 userid, qint64 folderIid, QStringList &expired, QStringList &newLines,
                const QStringList &serverList, int keepDays)
{
    // Both outputs are cleared first, so a caller sees empty lists on failure or on an empty
    // server listing.
    expired.clear();
    newLines.clear();
    try {
        DirCreate(UidlDir(userid));
        // Folder id 0 selects the POP UID file; any other id selects that IMAP folder's file.
        const QString path = folderIid == 0 ? PopUidPath(userid) : ImapUidPath(userid, folderIid);
        if (serverList.isEmpty())
            return true;
        const UidList known = ReadUidList(path);
        const QDate today = QDate::currentDate();
        for (int i = 0; i < serverList.size(); ++i) {
            const QString &uid = serverList.at(i);
            // The index is the 1-based position in serverList, so the third UID "abc" gives the
            // line "3#abc".
            const QString line = QString::number(i + 1) + QLatin1Char('#') + uid;
            const auto it = known.dates.constFind(uid);
            if (it == known.dates.constEnd()) {
                newLines << line;
                continue;
            }
            // With keepDays zero or negative, known messages never expire and only new ones are
            // reported.
            if (keepDays <= 0)
                continue;
            QDate taken = QDate::fromString(it.value(), QStringLiteral("yyyy-MM-dd"));
            // An unreadable date counts as today, which gives zero days, so such an entry is never
            // expired when keepDays is positive.
            if (!taken.isValid())
                taken = today;
            // For example, taken four days ago with keepDays 3: 4 >= 3, so the line is expired.
            if (taken.daysTo(today) >= keepDays)
                expired << line;
        }
        return true;
    } catch (const std::exception &e) {
        wLog(QStringLiteral("RcvMailUID --") + QString::fromUtf8(e.what()));
        return false;
    }
}

QStringList GetUidList(const QStringList &newLines)
{
    QStringList out;
    out.reserve(newLines.size());
    // Returns the lines last first, so "1#a","2#b" becomes "2#b","1#a".
    for (auto it = newLines.crbegin(); it != newLines.crend(); ++it)
        out << *it;
    return out;
}

void GetIndexUid(const QString &line, QString &index, QString &uid)
{
    // Splits at the first '#': "12#a#b" gives index "12" and uid "a#b". A line without '#' is all
    // index with an empty uid.
    const int hash = line.indexOf(QLatin1Char('#'));
    if (hash < 0) {
        index = line;
        uid.clear();
        return;
    }
    index = line.left(hash);
    uid = line.mid(hash + 1);
}

namespace {

bool cancelled(const PopJobContext &ctx)
{
    // Either the caller's own flag or the worker pool's cancel of the current job ends the fetch.
    return (ctx.cancelled && ctx.cancelled->load()) || WorkerPool::currentJobCancelled();
}

QString logHead(const PopJobData &d)
{
    return QString::number(d.userid) + QStringLiteral(" -- ");
}

// The message is gone from the server: record it as taken so it is not asked for again.
void recordVanished(const PopJobData &d, const QString &uidPath, const QString &why)
{
    // The append runs through the main thread, and the reason is logged only when runInMainThread
    // reports that the append ran.
    const bool ran = WorkerPool::instance().runInMainThread([&] {
        if (!AppendUidLine(uidPath, d.mailuid))
            wLog(logHead(d) + QStringLiteral("001pop error  Indxe = ") + d.mailindex
                 + QStringLiteral(" -- cannot append to ") + uidPath);
    });
    if (ran)
        wLog(logHead(d) + QStringLiteral("001pop error  Indxe = ") + d.mailindex + QStringLiteral(" -- ") + why);
}

void showStatus(const PopJobContext &ctx, const QString &text)
{
    if (ctx.status)
        ctx.status(text);
}

// A UID as the log can hold it: control and 8-bit characters as \xNN.
QString printableUid(const QString &uid)
{
    QString out;
    for (const QChar c : uid)
        out += c.unicode() >= 0x20 && c.unicode() < 0x7f
            ? QString(c) : QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
    return out;
}

// The first line of a short message's file, without its line end.
QByteArray firstLineOf(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QByteArray line = f.readLine(4096);
    // Strips every trailing CR and LF, so "From x\r\n" yields "From x".
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return line;
}

} // namespace

PopJobResult DoRecpop(const PopJobContext &ctx, const PopJobData &d)
{
    Pop3Client *client = ctx.pools ? ctx.pools->popClient(d.popindex) : nullptr;
    PopJobResult result = PopJobResult::Failed;
    QString rawPath, tempPath;
    try {
        const QString uidPath = PopUidPath(d.userid);
        DirCreate(UidlDir(d.userid));
        DirCreate(InDir(d.userid));
        // Checked only when a client exists. Without one, the next test returns NoClient instead.
        if (client && !Pop3Client::isValidUid(d.mailuid)) {
            // Neither stored nor recorded: a UID line cannot hold it, and it is reported
            // again on every run until the server's list is mended.
            wLog(logHead(d) + QStringLiteral("003pop skipped  Indxe = ") + d.mailindex + QStringLiteral(" -- UID \"")
                 + printableUid(d.mailuid) + QStringLiteral("\" is empty or holds blanks or control characters"));
            showStatus(ctx, client->settings().user + QStringLiteral(" -- 邮件 ") + d.mailindex
                                + QStringLiteral(" 的 UID 无效，未接收"));
            if (ctx.pools && d.popindex >= 0)
                ctx.pools->releasePop(d.popindex);
            return PopJobResult::Skipped;
        }
        // A missing client, a cancel, or a failed open all give NoClient, and the slot is released
        // before returning because the final release below is skipped.
        if (!client || cancelled(ctx) || !OpenPOPServer(*client, 0)) {
            if (ctx.pools && d.popindex >= 0)
                ctx.pools->releasePop(d.popindex);
            return PopJobResult::NoClient;
        }
        const QString fileDate = FileDateOf(QTime::currentTime());
        const QString fileGuid = NewFileGuid();
        rawPath = RawMessagePath(d.userid, fileDate, fileGuid);
        try {
            if (ctx.beforeFetch)
                ctx.beforeFetch(d);
            if (cancelled(ctx))
                throw MailError(MailErrorKind::Cancelled, QStringLiteral("cancelled"));
            // The number came from a listing on another connection: another client may have
            // deleted messages since, so make sure it still names this UID.
            int number = d.mailindex.toInt();
            QString current;
            try {
                current = client->uidl(number);
            } catch (const MailError &e) {
                if (e.kind() != MailErrorKind::Server)
                    throw;
            }
            // An empty or different answer falls back to scanning the whole UIDL listing for the
            // UID.
            if (current != d.mailuid) {
                number = 0;
                for (const auto &entry : client->uidl())
                    if (entry.second == d.mailuid) {
                        number = entry.first;
                        break;
                    }
                // Not found in the listing: it is recorded as taken so later runs stop asking for
                // it.
                if (number == 0) {
                    recordVanished(d, uidPath, QStringLiteral("UID ") + d.mailuid + QStringLiteral(" is no longer on the server"));
                    result = PopJobResult::Vanished;
                }
            }
            if (number > 0) {
                const qint64 cap = client->settings().maxMessageBytes;
                // A refused LIST leaves -1, which is never over the cap, so RETR's own cap check
                // decides instead.
                qint64 size = -1;
                try {
                    size = client->list(number);
                } catch (const MailError &e) {
                    if (e.kind() != MailErrorKind::Server)
                        throw;
                }
                Pop3Client::RetrStats got;
                bool tooLarge = size > cap;
                if (!tooLarge) {
                    // Streamed into the receipt's temporary raw file: until the commit below
                    // nothing of the message is visible, and what a break leaves is removed.
                    tempPath = ReceiptBatch::rawTempPath(InDir(d.userid), fileGuid);
                    QFile raw(tempPath);
                    if (!raw.open(QIODevice::WriteOnly | QIODevice::Truncate))
                        throw std::runtime_error(("cannot write " + tempPath + ": " + raw.errorString()).toStdString());
                    try {
                        got = client->retr(number, raw, cap);
                    } catch (const MailError &e) {
                        // RETR stopping at the cap is the same outcome as LIST reporting too much;
                        // any other error propagates to the catch below.
                        if (e.kind() != MailErrorKind::TooLarge)
                            throw;
                        tooLarge = true;
                    }
                    if (!tooLarge && !raw.flush())
                        throw std::runtime_error(("cannot write " + tempPath + ": " + raw.errorString()).toStdString());
                }
                if (tooLarge) {
                    // Taken as read, like a vanished message: a message this size would
                    // otherwise be downloaded up to the cap on every run.
                    const QString mb = QString::number(cap / (1024 * 1024));
                    recordVanished(d, uidPath, QStringLiteral("UID ") + d.mailuid + QStringLiteral(" skipped: larger than ")
                                                   + mb + QStringLiteral(" MB; left on the server"));
                    showStatus(ctx, client->settings().user + QStringLiteral(" -- 邮件 ") + d.mailindex
                                        + QStringLiteral(" 大于 ") + mb + QStringLiteral(" MB，未接收"));
                    result = PopJobResult::Skipped;
                } else if (got.lines <= 5 && TooShortForMessage(firstLineOf(tempPath), got.lines)) {
                    // Neither stored nor recorded: asked for again next run.
                    wLog(logHead(d) + QStringLiteral("004pop not stored  Indxe = ") + d.mailindex + QStringLiteral(" -- UID ")
                         + d.mailuid + QStringLiteral(" too short for a message (") + QString::number(got.bytes)
                         + QStringLiteral(" bytes); left on the server"));
                    result = PopJobResult::TooShort;
                } else {
                    ReceiveJob job;
                    job.poptype = QStringLiteral("pop");
                    job.uid = QString::number(d.userid);
                    job.path = rawPath;
                    job.fguid = fileGuid;
                    job.udlid = d.mailuid;
                    job.udlindex = QString::number(number);
                    job.status = QStringLiteral("0");
                    job.dirid = -5;
                    job.sdate = fileDate;
                    job.gb = d.gb;
                    job.mread = 0;
                    job.uidpath = uidPath;
                    // The UID list's lock keeps the lines of parallel jobs apart, and the
                    // commit shows the decoder a message only once its UID line is on disk.
                    ReceiptBatch batch(InDir(d.userid), uidPath, false);
                    batch.adopt(job, got.bytes);
                    QString failure;
                    // A commit must publish exactly this one message. Zero means another job took
                    // the UID first, and that case is reported with its own text when no failure
                    // is given.
                    if (batch.commit(&failure) != 1)
                        throw std::runtime_error((failure.isEmpty() ? QStringLiteral("the message was taken meanwhile")
                                                                    : failure).toStdString());
                    // The commit now owns the temporary file, so clearing the path keeps the
                    // removal below from deleting it.
                    tempPath.clear();
                    result = PopJobResult::Stored;
                }
                // For a skipped or too-short message, the partly written temporary file is removed
                // here.
                if (!tempPath.isEmpty())
                    QFile::remove(tempPath);
            }
        } catch (const std::exception &e) {
            if (!tempPath.isEmpty())
                QFile::remove(tempPath);
            const QString text = QString::fromUtf8(e.what());
            // Blanks are removed before matching, so "-ERR  no such  message" still matches
            // "ERRNosuchmessage" without regard to case, and the message is treated as vanished.
            QString squeezed = TrimText(text);
            squeezed.remove(QLatin1Char(' '));
            if (squeezed.contains(QLatin1String("ERRNosuchmessage"), Qt::CaseInsensitive)) {
                recordVanished(d, uidPath, text);
                result = PopJobResult::Vanished;
            } else {
                result = PopJobResult::Failed;
                // Errors caused by a cancel are not logged.
                if (!cancelled(ctx))
                    wLog(logHead(d) + QStringLiteral("002pop error  Indxe = ") + d.mailindex + QStringLiteral(" -- ") + text);
            }
        }
    } catch (const std::exception &e) {
        result = PopJobResult::Failed;
        if (!cancelled(ctx))
            wLog(QStringLiteral("011pop --") + QString::fromUtf8(e.what()));
    }
    // Reached by every path that did not return early, including the outer catch, so the slot is
    // released exactly once.
    if (ctx.pools && d.popindex >= 0)
        ctx.pools->releasePop(d.popindex);
    return result;
}

} // namespace mt::reception
