/*
 * Keeps on disk what mail reception produces: raw message files, JSON job files that tell a later
 * step how to file each message, and per-account UID lists that record which server messages were
 * already taken. A ReceiptBatch collects saved messages with their jobs; commit then syncs them,
 * renames the jobs into the In directory and appends their UIDs under the list's lock, discarding
 * everything on any failure. RawMessageStream writes one message to a hidden temporary file and
 * renames it into place on finish. Readers and writers of a UID list coordinate through a ".lock"
 * file beside the list.
 */
#include "Public/ReceptionFiles.h"

#include "Public/JsonFields.h"
#include "Public/uQvunit.h"
#include "platform/win/System.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <nlohmann/json.hpp>
#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <optional>


namespace mt::reception {

namespace {

QString lockPathFor(const QString &path) { return path + QStringLiteral(".lock"); }

QString ensureDir(const QString &dir)
{
    mt::makeOwnerOnlyDir(dir);
    return dir;
}

} // namespace

QString FileDateOf(const QTime &time)
{
    // Only the milliseconds of the time, padded to three digits: 12:00:00.007 gives "007".
    return QStringLiteral("%1").arg(time.msec(), 3, 10, QLatin1Char('0'));
}

QString NewFileGuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString NewJobFileName(const QDateTime &now)
{
    const QString braced = QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
    // "-XXXX-XXXXXXXXXXXX": from the 20th character up to the closing brace.
    const QString tail = braced.mid(19, braced.size() - 20);
    // The name is the time to the millisecond (17 digits), followed by the 18-character UUID tail
    // and ".json", so names sort by the time they were made.
    return now.toString(QStringLiteral("yyyyMMddHHmmsszzz")) + tail + QStringLiteral(".json");
}

QString NewJobFileName()
{
    // last holds the newest stamp handed out by any thread. The loop stores one past the previous
    // stamp whenever the clock has not moved, so two calls in the same millisecond get stamps 1000
    // and 1001, and names stay distinct and in order.
    static std::atomic<qint64> last{0};
    const QDateTime now = QDateTime::currentDateTime();
    const qint64 ms = now.toMSecsSinceEpoch();
    qint64 prev = last.load();
    qint64 use = ms;
    do {
        use = std::max(ms, prev + 1);
    } while (!last.compare_exchange_weak(prev, use));
    // The time is shifted by the same amount, so the name shows the reserved stamp rather than the
    // clock.
    return NewJobFileName(now.addMSecs(use - ms));
}

// Each account has its own directory under the storage root, holding In for job files and Uidl for
// pop.uid and one "<iid>.uid" file per iid.
QString AccountDir(qint64 accountId) { return GetStorageDir(QString::number(accountId)); }
QString InDir(qint64 accountId) { return AccountDir(accountId) + QStringLiteral("/In"); }
QString UidlDir(qint64 accountId) { return AccountDir(accountId) + QStringLiteral("/Uidl"); }
QString PopUidPath(qint64 accountId) { return UidlDir(accountId) + QStringLiteral("/pop.uid"); }
QString ImapUidPath(qint64 accountId, qint64 iid)
{
    return UidlDir(accountId) + QLatin1Char('/') + QString::number(iid) + QStringLiteral(".uid");
}
QString RawMessagePath(qint64 accountId, const QString &fileDate, const QString &fileGuid)
{
    return GetMailFilePath(QString::number(accountId), fileDate, fileGuid);
}

bool IsJobFileName(const QString &fileName)
{
    // Hidden names, with a leading dot as temporary job files have, never count as jobs; the
    // ".json" test ignores case.
    return !fileName.startsWith(QLatin1Char('.')) && fileName.toLower().endsWith(QStringLiteral(".json"));
}

// Splits at LF and drops one CR before it. A last line without LF is kept, and text ending in LF
// gives no empty last line: "a\r\nb\n" gives "a" and "b".
QList<QByteArray> SplitLines(const QByteArray &source)
{
    QList<QByteArray> lines;
    qsizetype start = 0;
    while (start < source.size()) {
        qsizetype nl = source.indexOf('\n', start);
        if (nl < 0) {
            lines << source.mid(start);
            break;
        }
        qsizetype end = nl;
        if (end > start && source.at(end - 1) == '\r')
            --end;
        lines << source.mid(start, end - start);
        start = nl + 1;
    }
    return lines;
}

bool SaveRawMessage(const QString &path, const QList<QByteArray> &lines)
{
    // A message of five lines or fewer is refused and nothing is written.
    if (lines.size() <= 5)
        return false;
    QByteArray data;
    qsizetype total = 0;
    // Reserves the exact size: each line plus its CR LF.
    for (const auto &l : lines)
        total += l.size() + 2;
    data.reserve(total);
    for (const auto &l : lines) {
        data += l;
        data += "\r\n";
    }
    ensureDir(QFileInfo(path).absolutePath());
    return mt::writeFileAtomic(path, data);
}

bool MakeRawMessageDir(const QString &path)
{
    return QFileInfo(ensureDir(QFileInfo(path).absolutePath())).isDir();
}

qsizetype CountLines(const QByteArray &source)
{
    // Counts the LFs, plus one for a last line without LF: "a\nb" gives 2 and "" gives 0.
    return source.count('\n') + (source.isEmpty() || source.endsWith('\n') ? 0 : 1);
}

// startedOnly asks writeFileAtomic for Durability::Started instead of Synced, which leaves the
// sync to a later step such as ReceiptBatch::commit.
bool SaveRawMessage(const QString &path, const QByteArray &source, bool startedOnly)
{
    if (source.isEmpty())
        return false;
    // Every line already ends in CR LF (as IMAP sends them): the file is the source itself,
    // without splitting it into lines and joining them again.
    if (source.count('\n') == source.count("\r\n")) {
        if (CountLines(source) <= 5)
            return false;
        ensureDir(QFileInfo(path).absolutePath());
        // A source whose last line has no break gets CR LF appended, as the line-splitting paths
        // write it.
        return mt::writeFileAtomic(path, source.endsWith('\n') ? source : source + "\r\n", nullptr,
                                   startedOnly ? mt::Durability::Started : mt::Durability::Synced);
    }
    // The synced path goes through the line-list overload; only the started-only path builds its
    // data here.
    if (!startedOnly)
        return SaveRawMessage(path, SplitLines(source));
    const QList<QByteArray> lines = SplitLines(source);
    if (lines.size() <= 5)
        return false;
    QByteArray data;
    // Each line gains at most one byte (the CR), so source.size() plus the line count covers the
    // result.
    data.reserve(source.size() + lines.size());
    for (const auto &l : lines) {
        data += l;
        data += "\r\n";
    }
    ensureDir(QFileInfo(path).absolutePath());
    return mt::writeFileAtomic(path, data, nullptr, mt::Durability::Started);
}

// ordered_json keeps the fields in the order they are set; folderid is written only for IMAP jobs.
QByteArray ReceiveJob::toJson() const
{
    nlohmann::ordered_json j;
    j["poptype"] = poptype.toStdString();
    j["uid"] = uid.toStdString();
    j["path"] = path.toStdString();
    j["fguid"] = fguid.toStdString();
    j["udlid"] = udlid.toStdString();
    j["udlindex"] = udlindex.toStdString();
    if (isImap())
        j["folderid"] = folderid.toStdString();
    j["status"] = status.toStdString();
    j["dirid"] = dirid;
    j["sdate"] = sdate.toStdString();
    j["gb"] = gb;
    j["mread"] = mread;
    j["uidpath"] = uidpath.toStdString();
    return mt::json::dumpAscii(j);
}

std::optional<ReceiveJob> ReceiveJob::parse(const QByteArray &json)
{
    // The non-throwing parse: malformed JSON or a value that is not an object gives nullopt
    // instead of an exception.
    const auto j = nlohmann::json::parse(json.constBegin(), json.constEnd(), nullptr, false);
    if (j.is_discarded() || !j.is_object())
        return std::nullopt;
    ReceiveJob job;
    job.poptype = mt::json::text(j, "poptype");
    job.uid = mt::json::text(j, "uid");
    job.path = mt::json::text(j, "path");
    job.fguid = mt::json::text(j, "fguid");
    job.udlid = mt::json::text(j, "udlid");
    job.udlindex = mt::json::text(j, "udlindex");
    job.folderid = mt::json::text(j, "folderid");
    job.status = mt::json::text(j, "status");
    // A missing or empty folder id reads as 0; one that is no number files in the inbox.
    job.dirid = mt::json::text(j, "dirid").trimmed().isEmpty() ? 0 : mt::json::integer(j, "dirid", -5);
    job.sdate = mt::json::text(j, "sdate");
    job.gb = mt::json::integer(j, "gb");
    job.mread = mt::json::integer(j, "mread");
    job.uidpath = mt::json::text(j, "uidpath");
    return job;
}

// Returns the new file's path, or an empty string after logging when the write fails.
QString WriteJobFile(const QString &dir, const ReceiveJob &job)
{
    ensureDir(dir);
    const QString path = dir + QLatin1Char('/') + NewJobFileName();
    QString err;
    if (!mt::writeFileAtomic(path, job.toJson(), &err)) {
        wLog(QStringLiteral("ReceiveJob.WriteJobFile --") + err + QStringLiteral(" ") + path);
        return {};
    }
    return path;
}

UidList ReadUidList(const QString &path)
{
    UidList list;
    mt::FileLock lock(lockPathFor(path), false);
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return list;
    const QByteArray all = f.readAll();
    for (const QByteArray &raw : SplitLines(all)) {
        const QString line = QString::fromUtf8(raw);
        // Each line is "<uid>&&yyyy-MM-dd": the last 12 characters are "&&" and the 10-character
        // date, so shorter lines are skipped, and the first line for a UID wins.
        if (line.size() < 12)
            continue;
        const QString uid = line.left(line.size() - 12);
        if (!list.dates.contains(uid))
            list.dates.insert(uid, line.right(10));
    }
    return list;
}

struct UidListLock::Impl
{
    mt::FileLock lock;
    explicit Impl(const QString &path) : lock(lockPathFor(path), true) {}
};

// Creates the list's directory first so the lock file beside the list can be made; the lock lasts
// until the object is destroyed.
UidListLock::UidListLock(const QString &uidPath)
{
    ensureDir(QFileInfo(uidPath).absolutePath());
    d = new Impl(uidPath);
}

UidListLock::~UidListLock() { delete d; }

bool AppendUidLine(const QString &path, const QString &uid, const QDate &date, bool lockHeld)
{
    return AppendUidLines(path, {uid}, date, lockHeld);
}

bool AppendUidLines(const QString &path, const QStringList &uids, const QDate &date, bool lockHeld)
{
    ensureDir(QFileInfo(path).absolutePath());
    // A caller that already holds the list's lock through UidListLock, as ReceiptBatch::commit
    // does, passes lockHeld so that no second lock is taken here.
    std::optional<mt::FileLock> lock;
    if (!lockHeld)
        lock.emplace(lockPathFor(path), true);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    QByteArray lines;
    // A file whose last line lacks its line break must not swallow the new line.
    if (f.size() > 0) {
        QFile r(path);
        char c = 0;
        if (r.open(QIODevice::ReadOnly) && r.seek(r.size() - 1) && r.getChar(&c) && c != '\n')
            lines += "\r\n";
    }
    // Every UID gets "&&" and the date, which is the 12-character tail that ReadUidList and DelUid
    // strip again.
    const QByteArray tail = "&&" + date.toString(QStringLiteral("yyyy-MM-dd")).toLatin1() + "\r\n";
    for (const QString &uid : uids)
        lines += uid.toUtf8() + tail;
    // True only when every byte was written and flushed.
    return f.write(lines) == lines.size() && f.flush();
}

ReceiptBatch::ReceiptBatch(const QString &inDir, const QString &uidPath) : m_inDir(inDir), m_uidPath(uidPath) {}

// Destroying a batch that was never committed removes its raw files; after a commit m_jobs is
// empty and nothing is removed.
ReceiptBatch::~ReceiptBatch()
{
    discard({});
}

bool ReceiptBatch::add(const ReceiveJob &job, const QByteArray &source)
{
    // The raw file is written with Started durability; commit syncs it later together with the job
    // files.
    if (!SaveRawMessage(job.path, source, true))
        return false;
    m_jobs << job;
    m_bytes += source.size();
    return true;
}

// For a message already written elsewhere, such as through RawMessageStream: only the job and its
// size are recorded.
void ReceiptBatch::addWritten(const ReceiveJob &job, qint64 bytes)
{
    m_jobs << job;
    m_bytes += bytes;
}

RawMessageStream::RawMessageStream(const QString &finalPath) : m_final(finalPath) {}

RawMessageStream::~RawMessageStream()
{
    // A stream that was never finished leaves no file behind: the temporary file is closed and
    // deleted.
    if (m_file && !m_done) {
        m_file->close();
        m_file->remove();
    }
}

// Creates the temporary file on first use and returns the same device afterwards; NewOnly refuses
// an existing name. Returns null, with m_error set, when opening fails.
QIODevice *RawMessageStream::device()
{
    if (m_file)
        return m_file.get();
    const QString dir = ensureDir(QFileInfo(m_final).absolutePath());
    // A leading dot and ".tmp", as every file of ours not yet complete is named.
    m_file = std::make_unique<QFile>(dir + QStringLiteral("/.mt-") + NewFileGuid().toLower() + QStringLiteral(".tmp"));
    if (!m_file->open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        m_error = m_file->fileName() + QStringLiteral(": ") + m_file->errorString();
        m_file.reset();
        return nullptr;
    }
    return m_file.get();
}

bool RawMessageStream::finish()
{
    // Without a file, or after a success, this only reports m_done, so a second call after success
    // returns true again.
    if (!m_file || m_done)
        return m_done;
    if (!m_file->flush()) {
        m_error = m_file->errorString();
        return false;
    }
    ::sync_file_range(m_file->handle(), 0, 0, SYNC_FILE_RANGE_WRITE);
    m_file->close();
    // The rename makes the complete file appear at its final path in one step; if it fails, the
    // temporary file stays for the destructor to remove.
    if (!QFile::rename(m_file->fileName(), m_final)) {
        m_error = QStringLiteral("cannot rename ") + m_file->fileName() + QStringLiteral(" to ") + m_final;
        return false;
    }
    m_done = true;
    return true;
}

void ReceiptBatch::discard(const QStringList &jobFiles)
{
    // Removes the given job files and every raw message of the batch, then empties it.
    for (const QString &f : jobFiles)
        QFile::remove(f);
    for (const ReceiveJob &job : std::as_const(m_jobs))
        QFile::remove(job.path);
    m_jobs.clear();
    m_bytes = 0;
}

// Returns the number of jobs committed, 0 for an empty batch, or -1 on failure, with err logged
// and copied to error.
int ReceiptBatch::commit(QString *error)
{
    if (m_jobs.isEmpty())
        return 0;
    QString err;
    QStringList toSync, temps, finals, uids;
    ensureDir(m_inDir);
    for (const ReceiveJob &job : std::as_const(m_jobs)) {
        toSync << job.path;
        uids << job.udlid;
        // Each job gets its final name now; its temporary name adds a leading dot and ".tmp", so
        // IsJobFileName skips the file until the rename.
        const QString name = NewJobFileName();
        finals << m_inDir + QLatin1Char('/') + name;
        // A leading dot: the decoder takes no file for a job before it has its name.
        temps << m_inDir + QStringLiteral("/.") + name + QStringLiteral(".tmp");
        // A failed write stops the loop; err is then non-empty, and the temporary files written so
        // far are discarded below.
        if (!mt::writeFileAtomic(temps.last(), job.toJson(), &err, mt::Durability::Started))
            break;
    }
    // Raw messages and temporary jobs are synced together before any job becomes visible.
    bool ok = err.isEmpty() && mt::syncFiles(toSync + temps, &err);
    if (ok) {
        // The UID list's lock is held from the first rename until the UIDs are appended.
        UidListLock lock(m_uidPath);
        for (qsizetype i = 0; ok && i < temps.size(); ++i) {
            // A renamed entry is replaced by its final name, so a later discard removes the
            // visible job file and not a temporary name that no longer exists.
            if (QFile::rename(temps[i], finals[i])) {
                temps[i] = finals[i];
            } else {
                err = QStringLiteral("cannot rename ") + temps[i];
                ok = false;
            }
        }
        // Syncing the In directory makes the renames durable before the UIDs are recorded.
        ok = ok && mt::syncFiles({}, &err, {m_inDir});
        // Without its UID line a message comes again: no job may stay for it.
        if (ok && !AppendUidLines(m_uidPath, uids, QDate::currentDate(), true)) {
            err = QStringLiteral("cannot append to ") + m_uidPath;
            ok = false;
        }
        if (!ok)
            discard(temps);
    } else {
        discard(temps);
    }
    if (!ok) {
        wLog(QStringLiteral("ReceiptBatch.commit --") + err);
        if (error)
            *error = err;
        return -1;
    }
    const int n = int(m_jobs.size());
    m_jobs.clear();
    m_bytes = 0;
    return n;
}

// Removes only the first line whose UID (the trimmed line without its 12-character "&&date" tail)
// equals uid, and rewrites the file atomically. Returns false when the file cannot be read, no
// line matches or the write fails.
bool DelUid(const QString &path, const QString &uid)
{
    mt::FileLock lock(lockPathFor(path), true);
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray all = f.readAll();
    f.close();
    qsizetype start = 0;
    while (start < all.size()) {
        qsizetype nl = all.indexOf('\n', start);
        // next lies past the line's LF, so cutting [start, next) removes the line break too.
        const qsizetype next = nl < 0 ? all.size() : nl + 1;
        QByteArray raw = all.mid(start, next - start);
        const QString line = TrimText(QString::fromUtf8(raw));
        if (line.size() >= 12 && line.left(line.size() - 12) == uid) {
            QByteArray rest = all.left(start) + all.mid(next);
            QString err;
            if (!mt::writeFileAtomic(path, rest, &err)) {
                wLog(QStringLiteral("TfunwrapEXE.DoUnwrap.DelUid --") + err);
                return false;
            }
            return true;
        }
        start = next;
    }
    return false;
}

} // namespace mt::reception
