/*
 * Keeps the on-disk side of reception: raw message files, job files in the account's In folder,
 * the per-account UID lists with their lock files, and the account's reception lock. A received
 * message goes through a ReceiptBatch: its raw source is saved as a dot-named temp file, then
 * commit writes dot-named job temps, syncs both, appends and syncs the UID lines under the list's
 * lock, and only then renames raw and job file to their visible names. CleanReceptionLeftovers
 * replays that order after an interruption: a job temp whose UID line is on disk is finished, and
 * every other dot-named file is removed so its message is fetched again.
 */
#include "Public/reception/ReceptionFiles.h"

#include "Public/core/JsonFields.h"
#include "Public/core/uQvunit.h"
#include "platform/win/System.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUuid>
#include <nlohmann/json.hpp>
#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <optional>


namespace mt::reception {

namespace {

// The lock sits beside the list it guards, e.g. ".../Uidl/pop.uid" is locked through
// ".../Uidl/pop.uid.lock", so every reader and writer of one list meets the same lock file.
QString lockPathFor(const QString &path) { return path + QStringLiteral(".lock"); }

// Returns the folder unchanged so callers can chain it; whether creation worked is not checked
// here, and MakeRawMessageDir asks QFileInfo afterwards.
QString ensureDir(const QString &dir)
{
    mt::makeOwnerOnlyDir(dir);
    return dir;
}

} // namespace

// Only the milliseconds are used, zero-padded to three digits: a time with 7 ms gives "007";
// hours, minutes and seconds play no part.
QString FileDateOf(const QTime &time)
{
    return QStringLiteral("%1").arg(time.msec(), 3, 10, QLatin1Char('0'));
}

QString NewFileGuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// The fixed-width 17-digit local time leads the name, so job names sort by creation time and the
// UUID tail separates names made in the same millisecond.
QString NewJobFileName(const QDateTime &now)
{
    const QString braced = QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
    // "-XXXX-XXXXXXXXXXXX": from the 20th character up to the closing brace.
    const QString tail = braced.mid(19, braced.size() - 20);
    return now.toString(QStringLiteral("yyyyMMddHHmmsszzz")) + tail + QStringLiteral(".json");
}

// Process-wide guarantee of strictly increasing stamps: each call uses max(now, last + 1), so with
// last at 1000 and now at 1000 it uses 1001.
QString NewJobFileName()
{
    static std::atomic<qint64> last{0};
    const QDateTime now = QDateTime::currentDateTime();
    const qint64 ms = now.toMSecsSinceEpoch();
    qint64 prev = last.load();
    qint64 use = ms;
    do {
        // On a lost race compare_exchange_weak reloads prev with the other thread's value and the
        // max is taken again.
        use = std::max(ms, prev + 1);
    } while (!last.compare_exchange_weak(prev, use));
    // The name's time is pushed forward by the same amount the stamp was raised, here 1 ms.
    return NewJobFileName(now.addMSecs(use - ms));
}

// The account folder holds In (job files), Uidl (UID lists: pop.uid for POP3, one "<iid>.uid" per
// iid) and the mail store that GetMailFilePath names.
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

// Dot-named files are this file's unfinished work (".<guid>.raw", ".<name>.json.tmp"), so they
// never count as jobs; the extension test ignores case.
bool IsJobFileName(const QString &fileName)
{
    return !fileName.startsWith(QLatin1Char('.')) && fileName.toLower().endsWith(QStringLiteral(".json"));
}

// Splits at LF and drops one CR before it, so CRLF and bare LF both work; a final LF adds no empty
// line. "a\n\nb" gives "a", "", "b"; an empty source gives no lines.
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

// Only sources of five lines or fewer are judged; those pass only when the first line opens with a
// header field. "+OK" alone is too short, "Subject: x" is not.
bool TooShortForMessage(const QByteArray &firstLine, qsizetype lines)
{
    if (lines > 5)
        return false;
    // A field name: printable ASCII without the colon, then the colon (blanks before it are
    // the obsolete form, still met).
    qsizetype i = 0;
    while (i < firstLine.size() && firstLine.at(i) > ' ' && firstLine.at(i) < 127 && firstLine.at(i) != ':')
        ++i;
    // A first line that is empty or starts with a blank or colon has no field name.
    if (i == 0)
        return true;
    while (i < firstLine.size() && (firstLine.at(i) == ' ' || firstLine.at(i) == '\t'))
        ++i;
    // Too short when the line ends after the name or something other than a colon follows it.
    return i >= firstLine.size() || firstLine.at(i) != ':';
}

// An empty source is always too short; CountLines also counts a last line without LF.
bool TooShortForMessage(const QByteArray &source)
{
    const qsizetype nl = source.indexOf('\n');
    QByteArray first = nl < 0 ? source : source.left(nl);
    if (first.endsWith('\r'))
        first.chop(1);
    return source.isEmpty() || TooShortForMessage(first, CountLines(source));
}

// Rejects without touching the disk; otherwise every line, the last included, gets CR LF, and the
// buffer is reserved to that exact size first.
bool SaveRawMessage(const QString &path, const QList<QByteArray> &lines)
{
    if (lines.isEmpty() || TooShortForMessage(lines.first(), lines.size()))
        return false;
    QByteArray data;
    qsizetype total = 0;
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

// True only when the message's folder exists as a folder afterwards, whether or not it existed
// before.
bool MakeRawMessageDir(const QString &path)
{
    return QFileInfo(ensureDir(QFileInfo(path).absolutePath())).isDir();
}

// "a\nb" and "a\nb\n" both count 2 lines, "" counts 0.
qsizetype CountLines(const QByteArray &source)
{
    return source.count('\n') + (source.isEmpty() || source.endsWith('\n') ? 0 : 1);
}

// startedOnly writes with Durability::Started instead of Synced: ReceiptBatch::commit syncs the
// raw files itself before any UID line is written.
bool SaveRawMessage(const QString &path, const QByteArray &source, bool startedOnly)
{
    if (source.isEmpty())
        return false;
    // Every line already ends in CR LF (as IMAP sends them): the file is the source itself,
    // without splitting it into lines and joining them again.
    if (source.count('\n') == source.count("\r\n")) {
        if (TooShortForMessage(source))
            return false;
        ensureDir(QFileInfo(path).absolutePath());
        // A source with no LF at all also passes the equal-count test and gets CR LF appended; one
        // ending in LF is written as it stands.
        return mt::writeFileAtomic(path, source.endsWith('\n') ? source : source + "\r\n", nullptr,
                                   startedOnly ? mt::Durability::Started : mt::Durability::Synced);
    }
    // Synced saves of bare-LF or mixed sources go through the line version, which normalizes them
    // to CR LF.
    if (!startedOnly)
        return SaveRawMessage(path, SplitLines(source));
    // Started saves normalize the same way here rather than through the line version, so the
    // Started durability can be passed to writeFileAtomic.
    const QList<QByteArray> lines = SplitLines(source);
    if (lines.isEmpty() || TooShortForMessage(lines.first(), lines.size()))
        return false;
    QByteArray data;
    data.reserve(source.size() + lines.size());
    for (const auto &l : lines) {
        data += l;
        data += "\r\n";
    }
    ensureDir(QFileInfo(path).absolutePath());
    return mt::writeFileAtomic(path, data, nullptr, mt::Durability::Started);
}

// Keys keep their insertion order; folderid is written only for IMAP jobs, and dirid, gb and mread
// go out as numbers, the rest as strings.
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

// Parsing without exceptions: malformed JSON or a top level that is not an object gives nullopt
// instead of throwing.
std::optional<ReceiveJob> ReceiveJob::parse(const QByteArray &json)
{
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

// Returns the job file's full path, or an empty string after logging the failure; the name is
// unique within the process through NewJobFileName.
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

namespace {

// The UID list's lines, first occurrence of a UID winning; the caller holds the lock.
UidList readUidLines(const QString &path)
{
    // A line is the UID followed by a 12-character suffix, "&&" and the date as yyyy-MM-dd; for
    // "abc" plus that suffix the UID is "abc" and the date text is the last 10 characters. Shorter
    // lines are skipped; a missing file gives an empty list.
    UidList list;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return list;
    const QByteArray all = f.readAll();
    for (const QByteArray &raw : SplitLines(all)) {
        const QString line = QString::fromUtf8(raw);
        if (line.size() < 12)
            continue;
        const QString uid = line.left(line.size() - 12);
        if (!list.dates.contains(uid))
            list.dates.insert(uid, line.right(10));
    }
    return list;
}

// Which of uids the UID list already holds, in one pass over its bytes; the caller holds
// the lock.
QSet<QString> takenAmong(const QString &path, const QStringList &uids)
{
    // Compares raw bytes without decoding each line and trims only a CR, so a batch's UIDs cost
    // one read of the list; a missing file means nothing is taken yet.
    QSet<QString> taken;
    if (uids.isEmpty())
        return taken;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return taken;
    QSet<QByteArray> wanted;
    for (const QString &uid : uids)
        wanted.insert(uid.toUtf8());
    const QByteArray all = f.readAll();
    qsizetype start = 0;
    while (start < all.size()) {
        qsizetype end = all.indexOf('\n', start);
        if (end < 0)
            end = all.size();
        qsizetype stop = end;
        if (stop > start && all.at(stop - 1) == '\r')
            --stop;
        if (stop - start >= 12) {
            const QByteArray uid = all.mid(start, stop - start - 12);
            if (wanted.contains(uid))
                taken.insert(QString::fromUtf8(uid));
        }
        start = end + 1;
    }
    return taken;
}

} // namespace

// Passes false to FileLock where the writers in this file pass true.
UidList ReadUidList(const QString &path)
{
    mt::FileLock lock(lockPathFor(path), false);
    return readUidLines(path);
}

// The lock lives exactly as long as the UidListLock that owns this Impl.
struct UidListLock::Impl
{
    mt::FileLock lock;
    explicit Impl(const QString &path) : lock(lockPathFor(path), true) {}
};

// The Uidl folder is created first so the lock file beside the list can be made.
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

// lockHeld is true when the caller already holds a UidListLock (commit, clean-up, DelUid callers);
// otherwise the lock is taken only for this append.
bool AppendUidLines(const QString &path, const QStringList &uids, const QDate &date, bool lockHeld)
{
    ensureDir(QFileInfo(path).absolutePath());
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
    // The same "&&yyyy-MM-dd" suffix that readUidLines and DelUid strip as the last 12 characters.
    const QByteArray tail = "&&" + date.toString(QStringLiteral("yyyy-MM-dd")).toLatin1() + "\r\n";
    for (const QString &uid : uids)
        lines += uid.toUtf8() + tail;
    // True only when every byte was written and flushed to the OS; durability on disk is the
    // caller's affair, as commit's syncFiles shows.
    return f.write(lines) == lines.size() && f.flush();
}

// dropTaken makes commit skip jobs whose UID the list already holds; without it no UID is looked
// up.
ReceiptBatch::ReceiptBatch(const QString &inDir, const QString &uidPath, bool dropTaken)
    : m_inDir(inDir), m_uidPath(uidPath), m_dropTaken(dropTaken)
{
}

// A batch dropped without commit leaves none of its raw temp files behind.
ReceiptBatch::~ReceiptBatch()
{
    discard();
}

QString ReceiptBatch::rawTempPath(const QString &inDir, const QString &fileGuid)
{
    // A leading dot: neither the decoder nor anybody listing jobs takes it for one.
    return inDir + QStringLiteral("/.") + fileGuid + QStringLiteral(".raw");
}

// The job counts in the batch only after its raw temp file was written; a rejected or failed save
// leaves the batch as it was.
bool ReceiptBatch::add(const ReceiveJob &job, const QByteArray &source)
{
    if (!SaveRawMessage(rawTempPath(m_inDir, job.fguid), source, true))
        return false;
    adopt(job, source.size());
    return true;
}

// For a raw temp file the caller wrote itself at rawTempPath; bytes only adds to the running
// total.
void ReceiptBatch::adopt(const ReceiveJob &job, qint64 bytes)
{
    m_jobs << job;
    m_bytes += bytes;
}

RawMessageStream::RawMessageStream(const QString &finalPath) : m_final(finalPath) {}

// A stream whose finish never succeeded removes its temp file, renamed or not.
RawMessageStream::~RawMessageStream()
{
    if (m_file && !m_done) {
        m_file->close();
        m_file->remove();
    }
}

// Opens lazily and returns the same file on later calls; NewOnly refuses an existing name, and
// after a failure m_error is set and the next call tries a fresh name.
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
    // Nothing opened gives false; a second finish after success gives true without work.
    if (!m_file || m_done)
        return m_done;
    if (!m_file->flush()) {
        m_error = m_file->errorString();
        return false;
    }
    ::sync_file_range(m_file->handle(), 0, 0, SYNC_FILE_RANGE_WRITE);
    m_file->close();
    // A failed rename leaves the closed temp file for the destructor to remove.
    if (!QFile::rename(m_file->fileName(), m_final)) {
        m_error = QStringLiteral("cannot rename ") + m_file->fileName() + QStringLiteral(" to ") + m_final;
        return false;
    }
    m_done = true;
    return true;
}

// Removes the raw temps of every job still in the batch, whether it failed or was skipped.
void ReceiptBatch::discard()
{
    for (const ReceiveJob &job : std::as_const(m_jobs))
        QFile::remove(rawTempPath(m_inDir, job.fguid));
    m_jobs.clear();
    m_bytes = 0;
}

// Returns how many messages became visible; the count can be above 0 even when an error is
// reported.
int ReceiptBatch::commit(QString *error)
{
    if (m_jobs.isEmpty())
        return 0;
    struct Item
    {
        ReceiveJob job;
        QString raw, temp, final;
    };
    QString err;
    QList<Item> items;
    QStringList toSync;
    ensureDir(m_inDir);
    for (const ReceiveJob &job : std::as_const(m_jobs)) {
        const QString name = NewJobFileName();
        Item it{job, rawTempPath(m_inDir, job.fguid), m_inDir + QStringLiteral("/.") + name + QStringLiteral(".tmp"),
                m_inDir + QLatin1Char('/') + name};
        // The first job file that cannot be written stops the loop and sets err, so nothing of the
        // batch is committed and its raw temps go in discard.
        if (!mt::writeFileAtomic(it.temp, job.toJson(), &err, mt::Durability::Started))
            break;
        toSync << it.raw << it.temp;
        items << it;
    }
    int committed = 0;
    // Raw and job temps reach the disk before any UID line, so a UID line on disk always has both
    // files behind it.
    if (err.isEmpty() && mt::syncFiles(toSync, &err)) {
        // Under the lock the decoder's removal of a failed UID waits until the line it
        // removes exists, and no other writer appends meanwhile.
        UidListLock lock(m_uidPath);
        QStringList all;
        // With dropTaken false the list stays empty and takenAmong returns at once with nothing
        // taken.
        if (m_dropTaken)
            for (const Item &it : std::as_const(items))
                all << it.job.udlid;
        const QSet<QString> taken = takenAmong(m_uidPath, all);
        QList<const Item *> go;
        QStringList uids;
        for (const Item &it : std::as_const(items)) {
            // Taken meanwhile (the work-list replay named its own copy): a second job
            // would store the server message twice.
            if (taken.contains(it.job.udlid))
                continue;
            go << &it;
            uids << it.job.udlid;
        }
        QString uidErr;
        // When every job was taken already, nothing is appended and the step counts as done.
        const bool lines = uids.isEmpty()
            || (AppendUidLines(m_uidPath, uids, QDate::currentDate(), true) && mt::syncFiles({m_uidPath}, &uidErr));
        if (!lines) {
            // Whatever part of the lines reached the file goes again: nothing of these
            // messages is visible, so they must come again.
            for (const QString &uid : std::as_const(uids))
                DelUid(m_uidPath, uid, true);
            err = QStringLiteral("cannot append to ") + m_uidPath + (uidErr.isEmpty() ? QString() : QStringLiteral(": ") + uidErr);
        } else {
            QStringList dirs{m_inDir};
            for (const Item *it : std::as_const(go)) {
                const QString rawDir = QFileInfo(it->job.path).absolutePath();
                ensureDir(rawDir);
                // The raw file is named before the job file, so the decoder never sees a job whose
                // message file is missing.
                const bool rawNamed = QFile::rename(it->raw, it->job.path);
                if (rawNamed && QFile::rename(it->temp, it->final)) {
                    ++committed;
                    if (!dirs.contains(rawDir))
                        dirs << rawDir;
                    continue;
                }
                // This message leaves nothing the decoder could see, and comes again.
                if (rawNamed)
                    QFile::remove(it->job.path);
                // Dropping the UID line makes the next run fetch this message again.
                DelUid(m_uidPath, it->job.udlid, true);
                err = QStringLiteral("cannot name the files of ") + it->job.path;
            }
            // Names a power cut loses are finished by the next reception's clean-up: their
            // UID lines are on disk.
            QString dirErr;
            if (!mt::syncFiles({}, &dirErr, dirs))
                wLog(QStringLiteral("ReceiptBatch.commit --") + dirErr);
        }
    }
    // Removes job temps still dot-named; those already renamed no longer exist there.
    for (const Item &it : std::as_const(items))
        QFile::remove(it.temp);
    // Deletes the raw temps not renamed: skipped, failed or never committed jobs.
    discard();
    if (!err.isEmpty()) {
        wLog(QStringLiteral("ReceiptBatch.commit --") + err);
        if (error)
            *error = err;
    }
    return committed;
}

// tryLock runs once at construction and held records its outcome.
struct AccountReceptionLock::Impl
{
    QString dir;
    QString path;
    mt::SingleInstance lock;
    bool held = false;
    Impl(const QString &folder, const QString &file) : dir(folder), path(file), lock(file) { held = lock.tryLock(); }
};

// The account folder is created first because the lock file lives in it.
AccountReceptionLock::AccountReceptionLock(qint64 accountId)
{
    const QString dir = ensureDir(AccountDir(accountId));
    d = new Impl(dir, dir + QStringLiteral("/reception.lock"));
}

AccountReceptionLock::~AccountReceptionLock() { delete d; }

bool AccountReceptionLock::isHeld() const { return d->held; }

// Text only when the lock was refused and is not held; empty otherwise.
QString AccountReceptionLock::refusal() const { return !d->held && d->lock.refused() ? d->lock.error() : QString(); }

// Lets a refused owner try again later; an already held lock returns true without another attempt.
bool AccountReceptionLock::tryLock()
{
    if (!d->held)
        d->held = d->lock.tryLock();
    return d->held;
}

// The lock file is removed before release; a lock not held touches nothing.
void AccountReceptionLock::dropWithFolder()
{
    if (!d->held)
        return;
    QFile::remove(d->path);
    d->lock.release();
    d->held = false;
    // Only an empty folder goes: whatever else is there belongs to the deletion.
    QDir().rmdir(d->dir);
}

LeftoverCounts CleanReceptionLeftovers(qint64 accountId)
{
    LeftoverCounts counts;
    const QString in = InDir(accountId);
    const QDir dir(in);
    // An account without an In folder has nothing to clean: both counts stay 0.
    if (!dir.exists())
        return counts;
    const QString uidDir = QDir::cleanPath(UidlDir(accountId));
    const QString mailsDir = QDir::cleanPath(AccountDir(accountId) + QStringLiteral("/Mails"));
    // Compares cleaned paths, so a job naming a UID list or message outside this account's Uidl or
    // Mails folder is never finished, only removed.
    auto inside = [](const QString &path, const QString &folder) {
        return QDir::cleanPath(path).startsWith(folder + QLatin1Char('/'));
    };
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    QStringList synced;
    // Job files waiting for their name: finished when their UID line was written.
    for (const QString &name : names) {
        // Only job temps, ".<name>.json.tmp", are candidates for finishing; other dot files wait
        // for the second pass.
        if (!name.startsWith(QLatin1Char('.')) || !name.endsWith(QStringLiteral(".json.tmp"), Qt::CaseInsensitive))
            continue;
        const QString temp = in + QLatin1Char('/') + name;
        QFile f(temp);
        // An unreadable or malformed job temp is removed like any unfinished one.
        const auto job = f.open(QIODevice::ReadOnly) ? ReceiveJob::parse(f.readAll()) : std::nullopt;
        f.close();
        bool finished = false;
        if (job && !job->fguid.isEmpty() && !job->udlid.isEmpty() && inside(job->uidpath, uidDir)
            && inside(job->path, mailsDir)) {
            const QString raw = ReceiptBatch::rawTempPath(in, job->fguid);
            UidListLock lock(job->uidpath);
            if (readUidLines(job->uidpath).contains(job->udlid)) {
                // The raw file may already carry its final name when the interruption came after
                // that rename.
                if (QFile::exists(raw)) {
                    ensureDir(QFileInfo(job->path).absolutePath());
                    QFile::rename(raw, job->path);
                }
                // ".X.json.tmp" becomes "X.json": the leading dot and the last four characters are
                // dropped.
                const QString final = in + QLatin1Char('/') + name.mid(1, name.size() - 5);
                finished = QFileInfo(job->path).isFile() && QFile::rename(temp, final);
                if (finished) {
                    synced << QFileInfo(job->path).absolutePath();
                    ++counts.completed;
                } else {
                    // Its raw file is lost: the message is not taken after all.
                    DelUid(job->uidpath, job->udlid, true);
                }
            }
            // With no UID line the message was never taken, so its raw temp goes and the server
            // copy comes again.
            if (!finished)
                QFile::remove(raw);
        }
        if (!finished) {
            QFile::remove(temp);
            ++counts.removed;
        }
    }
    // Everything else temporary belongs to messages never taken: they come again.
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name))
        if (name.startsWith(QLatin1Char('.')) && QFile::remove(in + QLatin1Char('/') + name))
            ++counts.removed;
    // Folders are synced only when a rename happened, so the finished names survive a power cut.
    if (counts.completed > 0) {
        QString err;
        synced << in;
        if (!mt::syncFiles({}, &err, synced))
            wLog(QStringLiteral("TMailReceive.CleanReceptionLeftovers --") + err);
    }
    if (counts.completed > 0 || counts.removed > 0)
        wLog(QStringLiteral("TMailReceive.CleanReceptionLeftovers -- account %1: %2 interrupted receipts finished, "
                            "%3 temporary files removed")
                 .arg(accountId)
                 .arg(counts.completed)
                 .arg(counts.removed));
    return counts;
}

// Removes the first line whose UID matches, keeping every other byte as it was, and rewrites the
// file through writeFileAtomic.
bool DelUid(const QString &path, const QString &uid, bool lockHeld)
{
    std::optional<mt::FileLock> lock;
    if (!lockHeld)
        lock.emplace(lockPathFor(path), true);
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray all = f.readAll();
    f.close();
    qsizetype start = 0;
    while (start < all.size()) {
        qsizetype nl = all.indexOf('\n', start);
        const qsizetype next = nl < 0 ? all.size() : nl + 1;
        QByteArray raw = all.mid(start, next - start);
        const QString line = TrimText(QString::fromUtf8(raw));
        // TrimText strips the line ending first, so the 12-character suffix is measured on the
        // line's own text.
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
    // False also when the file cannot be read or holds no such UID.
    return false;
}

} // namespace mt::reception
