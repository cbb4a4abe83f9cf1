/*
 * Keeps a mark per group send that survives a crash: a file named by the send id in the GroupSend
 * storage folder, holding one gkey line per row the server accepted. MarkGroupPending creates or
 * empties the file, RecordGroupRowSent appends a gkey and syncs it before returning, GroupRowsSent
 * reads the gkeys back, and ClearGroupPending deletes the file. At start, ResumableGroupSends
 * lists the files, asks the database which of these groups still have unsent or under-way rows,
 * and removes the marks of the rest.
 */
#include "Public/compose/GroupSendQueue.h"

#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

namespace mt::compose {

namespace {

// Always ends in a slash, so a send id can be appended directly to name its mark file.
QString queueDir() { return GetStorageDir(QStringLiteral("GroupSend")) + u'/'; }

} // namespace

void MarkGroupPending(qint64 sendId)
{
    if (sendId <= 0)
        return;
    QFile f(queueDir() + QString::number(sendId));
    // Truncate: marking a group again empties any accepted-row lines an earlier mark held.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error(QStringLiteral("cannot mark group %1: %2").arg(sendId).arg(f.errorString()).toStdString());
    // The mark must outlive a crash that follows at once.
    f.flush();
    ::fsync(f.handle());
}

void ClearGroupPending(qint64 sendId)
{
    if (sendId > 0)
        QFile::remove(queueDir() + QString::number(sendId));
}

bool IsGroupPending(qint64 sendId) { return sendId > 0 && QFile::exists(queueDir() + QString::number(sendId)); }

bool RecordGroupRowSent(qint64 sendId, qint64 gkey)
{
    if (sendId <= 0 || gkey <= 0)
        return false;
    const QString path = queueDir() + QString::number(sendId);
    // Checked before opening, because the append open creates the file and would hide whether the
    // folder gained a new entry.
    const bool existed = QFile::exists(path);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    const QByteArray line = QByteArray::number(gkey) + '\n';
    // A short write or a failed sync gives false, so the caller treats the row as not recorded.
    if (f.write(line) != line.size() || !f.flush() || ::fsync(f.handle()) != 0)
        return false;
    f.close();
    if (!existed) {
        // A new name must reach the disk too.
        const int dir = ::open(QFile::encodeName(queueDir()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }
    return true;
}

QSet<qint64> GroupRowsSent(qint64 sendId)
{
    QSet<qint64> out;
    QFile f(queueDir() + QString::number(sendId));
    if (sendId <= 0 || !f.open(QIODevice::ReadOnly))
        return out;
    // A line cut short by a crash is no number and names no row.
    for (const QByteArray &line : f.readAll().split('\n')) {
        bool ok = false;
        const qint64 gkey = line.trimmed().toLongLong(&ok);
        if (ok && gkey > 0)
            out.insert(gkey);
    }
    return out;
}

QList<qint64> ResumableGroupSends()
{
    QList<qint64> marked;
    for (const QString &name : QDir(queueDir()).entryList(QDir::Files, QDir::Name)) {
        bool ok = false;
        const qint64 id = name.toLongLong(&ok);
        // The round trip through QString::number rejects names such as "007" or "+7". They parse,
        // but they are not how an id is written here.
        if (ok && id > 0 && name == QString::number(id))
            marked << id;
    }
    if (marked.isEmpty())
        return {}; // the usual start: no database work
    // entryList sorts by name, which puts "10" before "9"; sorting the numbers gives id order.
    std::sort(marked.begin(), marked.end());
    QList<qint64> out;
    try {
        mt::db::Connection conn;
        for (qint64 id : std::as_const(marked)) {
            const mt::db::Result r = conn.exec(
                QStringLiteral("SELECT count(*) AS n FROM groupsendlink WHERE sendid = $1 AND sendok IN ($2, $3) AND mailid > 0"),
                {id, kGroupRowUnsent, kGroupRowUnderWay});
            if (r.toInt(0, QStringLiteral("n"), 0) > 0)
                out << id;
            else
                ClearGroupPending(id);
        }
    } catch (const std::exception &e) {
        // A failure part way returns nothing, even for ids already found; marks cleared before the
        // failure stay cleared.
        wLog(QStringLiteral("ResumableGroupSends --") + QString::fromUtf8(e.what()));
        return {};
    }
    return out;
}

} // namespace mt::compose
