#pragma once
// Files through which reception and the decoder program meet in each account's store:
//   Storage/<id>/Mails/<FileDate>/<FileGuid>   the raw message, CR LF lines, bytes as received
//   Storage/<id>/In/<time><guid tail>.json      one job per fetched message (7-bit ASCII JSON)
//   Storage/<id>/Uidl/pop.uid | <iid>.uid       "UID&&YYYY-MM-DD" per message already taken
// Job files appear only complete (temporary name, then rename); UID files are changed
// under a cross-process lock.
#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace mt::reception {

// "zzz" of the given time: spreads raw files over at most 1,000 folders.
QString FileDateOf(const QTime &time);
// A new GUID, 36 upper-case characters without braces.
QString NewFileGuid();
// "yyyyMMddHHmmsszzz" + "-XXXX-XXXXXXXXXXXX" + ".json" (35 characters before the extension).
QString NewJobFileName(const QDateTime &now);
// The same at the current time, later than every name this process made before: readers take
// job and node files in name order, and a burst written within one millisecond must keep it.
QString NewJobFileName();

QString AccountDir(qint64 accountId);                 // Storage/<id>
QString InDir(qint64 accountId);                      // Storage/<id>/In
QString UidlDir(qint64 accountId);                    // Storage/<id>/Uidl
QString PopUidPath(qint64 accountId);                 // Storage/<id>/Uidl/pop.uid
QString ImapUidPath(qint64 accountId, qint64 iid);    // Storage/<id>/Uidl/<iid>.uid
QString RawMessagePath(qint64 accountId, const QString &fileDate, const QString &fileGuid);

// True when the name is a job file name (".json" compared case-insensitively; temporary
// files never match).
bool IsJobFileName(const QString &fileName);

// Writes the retrieved source line by line, each line + CR LF, with its bytes as received.
// Nothing is written (false) when the source is empty or TooShortForMessage.
bool SaveRawMessage(const QString &path, const QList<QByteArray> &lines);
// Splits a retrieved source (CR LF or LF line ends) into lines first. startedOnly: the
// file is complete on return but not yet on disk (ReceiptBatch syncs it).
bool SaveRawMessage(const QString &path, const QByteArray &source, bool startedOnly = false);
QList<QByteArray> SplitLines(const QByteArray &source);
// The number of lines SplitLines finds.
qsizetype CountLines(const QByteArray &source);
// A retrieved source of 5 lines or fewer is taken for a broken answer, not a message, unless
// its first line is a header field: a short message ("Subject: hi", a blank line, a word) is
// still a message, however few headers it has.
bool TooShortForMessage(const QByteArray &firstLine, qsizetype lines);
bool TooShortForMessage(const QByteArray &source);
// Creates the folder of a raw message file, for a writer that streams into it (same
// lines, same line ends as SaveRawMessage).
bool MakeRawMessageDir(const QString &path);

struct ReceiveJob
{
    QString poptype = QStringLiteral("pop");  // "pop" or "imap"
    QString uid;        // account id
    QString path;       // raw message file
    QString fguid;
    QString udlid;      // POP UIDL or IMAP UID
    QString udlindex;   // message number on the server
    QString folderid;   // IMAP only: emaildirimap.iid
    QString status = QStringLiteral("0");
    qint64 dirid = -5;
    QString sdate;      // FileDate
    qint64 gb = 0;
    qint64 mread = 0;
    QString uidpath;

    bool isImap() const { return poptype == QLatin1String("imap"); }
    // One line of ASCII JSON, members in the order the reception jobs write them.
    QByteArray toJson() const;
    // Lenient reader: numbers and numeric texts are both accepted; nullopt when the text
    // is not one JSON object.
    static std::optional<ReceiveJob> parse(const QByteArray &json);
};

// Writes the job into dir under NewJobFileName(); returns the final path, "" on failure.
QString WriteJobFile(const QString &dir, const ReceiveJob &job);
// UID list: uid -> date text of its first line.
struct UidList
{
    QHash<QString, QString> dates;
    bool contains(const QString &uid) const { return dates.contains(uid); }
};
UidList ReadUidList(const QString &path);
// Holds the UID list's cross-process lock for a scope. Reception keeps it across writing
// a job file and appending its UID line, so the decoder's removal of a failed UID waits
// until the line exists.
class UidListLock
{
public:
    explicit UidListLock(const QString &uidPath);
    ~UidListLock();
    UidListLock(const UidListLock &) = delete;
    UidListLock &operator=(const UidListLock &) = delete;

private:
    struct Impl;
    Impl *d;
};

// Appends "uid&&yyyy-MM-dd" (creates the file when missing). lockHeld: the caller holds a
// UidListLock on path (taking it again in the same process would wait for ever).
bool AppendUidLine(const QString &path, const QString &uid, const QDate &date = QDate::currentDate(),
                   bool lockHeld = false);
// The same for several UIDs in one write.
bool AppendUidLines(const QString &path, const QStringList &uids, const QDate &date = QDate::currentDate(),
                    bool lockHeld = false);

// Messages of one fetch made durable together: a sync per file waits for a disk commit
// each, a group shares one. A raw file is written under a temporary name in In/ (add(), or
// a writer that streams into rawTempPath() and hands it over with adopt()); commit() puts
// every raw file and a temporary copy of every job file on disk, then, under the UID
// list's lock, appends the UID lines and makes them durable, and only then gives raw and
// job files their names. A message whose UID line already exists (taken meanwhile by
// another writer) is dropped. So at any moment each message is either invisible to the
// decoder or complete with its raw file, job file and UID line; what fails on the way, or
// is never committed, leaves nothing behind but temporary files that
// CleanReceptionLeftovers() finishes or removes.
class ReceiptBatch
{
public:
    // dropTaken: look for UID lines written meanwhile by another writer (the work-list
    // replay writes IMAP folders' lists; nothing but reception writes pop.uid).
    ReceiptBatch(const QString &inDir, const QString &uidPath, bool dropTaken = true);
    ~ReceiptBatch();
    ReceiptBatch(const ReceiptBatch &) = delete;
    ReceiptBatch &operator=(const ReceiptBatch &) = delete;

    // Where the raw file of a message (its FileGuid) waits for the commit.
    static QString rawTempPath(const QString &inDir, const QString &fileGuid);
    // Writes source as the raw file of job (final name job.path at commit); false when
    // nothing was written.
    bool add(const ReceiveJob &job, const QByteArray &source);
    // Takes over the raw file a writer completed at rawTempPath(inDir, job.fguid).
    void adopt(const ReceiveJob &job, qint64 bytes);
    qsizetype size() const { return m_jobs.size(); }
    qint64 bytes() const { return m_bytes; }
    // The number of messages committed (all added since the last commit, less those taken
    // meanwhile), or -1 with error set when one or more could not be (those leave nothing).
    int commit(QString *error = nullptr);

private:
    void discard();

    QString m_inDir;
    QString m_uidPath;
    bool m_dropTaken = true;
    QList<ReceiveJob> m_jobs;
    qint64 m_bytes = 0;
};

// Holds an account's reception for as long as it lives, across processes: only the
// holder receives the account and may clear what an earlier reception left.
class AccountReceptionLock
{
public:
    explicit AccountReceptionLock(qint64 accountId);
    ~AccountReceptionLock();
    AccountReceptionLock(const AccountReceptionLock &) = delete;
    AccountReceptionLock &operator=(const AccountReceptionLock &) = delete;
    // False when another reception of the account holds it, or the lock file was refused.
    bool isHeld() const;
    // Why the lock file itself was refused (a link, not a plain file, cannot be created);
    // empty when it is held or merely held elsewhere.
    QString refusal() const;
    // Tries again to take it; true once held.
    bool tryLock();
    // For an account found deleted once the lock was taken: gives the lock back and takes
    // the lock file, and the account folder when nothing else is in it, away again.
    void dropWithFolder();

private:
    struct Impl;
    Impl *d;
};

struct LeftoverCounts
{
    int completed = 0;  // messages whose UID line was written: their raw and job files named
    int removed = 0;    // temporary files of messages never taken (they come again)
};
// What a reception cut short (a kill, a crash, power loss) left in the account's In/: a
// message whose UID line exists is finished (raw and job file get their names), every
// other temporary file goes. Call only while holding the account's AccountReceptionLock.
LeftoverCounts CleanReceptionLeftovers(qint64 accountId);

// A raw message file written as the message arrives: under a temporary name in the
// folder of the path it is given (a receipt's ReceiptBatch::rawTempPath()), so a reader
// never meets it half written, and given that name by finish() with its write-back
// started (ReceiptBatch makes it durable). Dropped when not finished.
class RawMessageStream
{
public:
    explicit RawMessageStream(const QString &finalPath);
    ~RawMessageStream();
    RawMessageStream(const RawMessageStream &) = delete;
    RawMessageStream &operator=(const RawMessageStream &) = delete;

    QString path() const { return m_final; }
    // nullptr when the file could not be made (error() says why).
    QIODevice *device();
    QString error() const { return m_error; }
    bool finish();

private:
    QString m_final;
    QString m_error;
    std::unique_ptr<QFile> m_file;
    bool m_done = false;
};

// Removes the first line whose trimmed text without its last 12 characters equals uid;
// every other line stays byte-identical. True when a line was removed. lockHeld: as for
// AppendUidLine.
bool DelUid(const QString &path, const QString &uid, bool lockHeld = false);

} // namespace mt::reception
