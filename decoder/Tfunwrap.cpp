#include "decoder/Tfunwrap.h"
#include "Public/accounts/AccountTables.h"

#include "Public/reception/DecoderNotices.h"
#include "Public/reception/ReceptionFiles.h"
#include "Public/rules/RuleAnswers.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"
#include "platform/win/HostChannel.h"
#include "platform/win/System.h"
#include "platform/win/WorkerPool.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QPointer>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

// The debugger output of a pass: silent unless asked for (QT_LOGGING_RULES).
Q_LOGGING_CATEGORY(lcPass, "mailtarvo.letterlens", QtInfoMsg)

namespace {

// A pass this large or long says in the log where its time went.
constexpr int kLoggedPassFiles = 10;
constexpr qint64 kLoggedPassMs = 1000;

QString nowLogText(const QString &where, const std::exception &e)
{
    return where + QString::fromUtf8(e.what());
}

// Stored mails made durable together.
constexpr size_t kFlushEvery = 32;
// Mails stored at once. A mail's store is mostly the server keeping the search indexes of
// its body and addresses current, which runs on one core per connection: beside a server
// on eight cores six lanes store a burst about 1.15 times as fast as four (eight lanes are
// no faster); the outcomes are still taken in job order.
constexpr int kStoreLanes = 6;
// Stored mails whose outcome may wait behind an earlier job's: a lane that stalls (the
// server merging an index's pending entries can take a quarter second) holds back the
// taking of outcomes, not the other lanes.
constexpr size_t kOutcomesAhead = 64;
constexpr qint64 kFlushAfterMs = 250;
// Messages decoded ahead of their stores: a few at once, so that on a busy machine their
// waits for a core overlap; enough waiting that every store lane finds its next mail ready;
// and no more message bytes among them than this, whatever their number.
constexpr size_t kDecodeThreads = 3;
constexpr size_t kDecodedAhead = 2 * kStoreLanes;
constexpr qint64 kDecodedAheadBytes = 64 * 1024 * 1024;
// Mail ids drawn in one round trip: on a busy machine each trip costs a wait for the server
// and for a core again, and the pass thread draws the ids of every lane. Ids left over when
// the pass ends early are gaps in the sequence, as those of a failed store always were.
constexpr int kIdsAtOnce = 32;
const QString kDrawIdsSql =
    QStringLiteral("SELECT nextval('mtid_mailid_seq'::regclass) AS mid FROM generate_series(1, $1::int)");

QString storageRoot() { return GetExePath() + QStringLiteral("Storage/"); }

// An absolute path with "." and ".." and every symbolic link resolved; a last part that
// does not exist is kept by name under its resolved folder, and a path whose folder is
// missing too is only cleaned (nothing there can be touched). Empty for a relative path
// or a dangling link.
QString resolved(const QString &path)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return {};
    const QFileInfo fi(path);
    if (fi.exists())
        return fi.canonicalFilePath();
    if (fi.isSymLink())
        return {};
    const QString dir = QFileInfo(fi.absolutePath()).canonicalFilePath();
    if (dir.isEmpty())
        return QDir::cleanPath(path);
    if (fi.fileName().isEmpty() || fi.fileName() == QLatin1String(".."))
        return {};
    return dir + QLatin1Char('/') + fi.fileName();
}

// True when the resolved path lies strictly below the folder (resolved, or as written
// when it does not exist).
bool below(const QString &resolvedPath, const QString &folder)
{
    if (resolvedPath.isEmpty())
        return false;
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    const QString root = canonical.isEmpty() ? QDir::cleanPath(folder) : canonical;
    return resolvedPath.startsWith(root + QLatin1Char('/'));
}

// The account whose queue (Storage/<id>/In) holds the job file, 0 when none.
qint64 queueAccountOf(const QString &jobPath)
{
    const QString rel = QDir(storageRoot()).relativeFilePath(jobPath);
    bool ok = false;
    const qint64 id = rel.section(QLatin1Char('/'), 0, 0).toLongLong(&ok);
    return ok && rel.section(QLatin1Char('/'), 1, 1) == QLatin1String("In") ? id : 0;
}

// Marked for deletion or deleted. The deletion marks the account before it lists the
// account's folder: what the decoder left there before a check that found the account live
// goes with that folder, what it made afterwards it takes away itself. An unanswered check
// counts as live, as the store's own check would fail then anyway.
bool accountGone(qint64 account)
{
    try {
        mt::db::Connection conn;
        return conn
                   .exec(QStringLiteral("SELECT 1 FROM emailuser WHERE \"Userid\" = $1 AND \"Status\" <> 1"),
                         {account})
                   .rowCount()
            == 0;
    } catch (const std::exception &) {
        return false;
    }
}

// A deleted account's folders that a decode's files kept from going with the deletion
// (a folder holding a file cannot be removed): from the message's folder up to the
// account's own, each only when empty by now.
void removeEmptiedFolders(const Tfunwrap::JobFiles &files)
{
    const QString account = QFileInfo(storageRoot() + QString::number(files.account)).canonicalFilePath();
    if (account.isEmpty())
        return;
    for (QString dir = QFileInfo(files.raw).absolutePath();
         dir == account || dir.startsWith(account + QLatin1Char('/')); dir = QFileInfo(dir).absolutePath()) {
        if (!QDir().rmdir(dir))
            return;
    }
}

// Takes back what a decode wrote for a job that is not stored; when the account was deleted
// meanwhile, also the folders those files kept.
void discardDecoded(const StoreMail::Decoded &decoded, const std::optional<Tfunwrap::JobFiles> &files)
{
    StoreMail::discard(decoded);
    if (files && !decoded.written.isEmpty() && accountGone(files->account))
        removeEmptiedFolders(*files);
}

// Moves a file into a folder of the account's store under a name not yet taken there;
// the target path, or "" when it could not be moved. The account's own folder is never
// made again here: without it the account is gone.
QString parkFile(const QString &file, qint64 account, const QString &folder)
{
    const QString accountDir = storageRoot() + QString::number(account);
    if (!QFileInfo(accountDir).isDir())
        return {};
    const QString dir = accountDir + QLatin1Char('/') + folder;
    mt::makeOwnerOnlyDir(dir);
    const QString name = QFileInfo(file).fileName();
    QString target = dir + QLatin1Char('/') + name;
    for (int i = 1; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++i) {
        if (i > 1000)
            return {};
        target = dir + QLatin1Char('/') + name + QStringLiteral(".%1").arg(i);
    }
    return QFile::rename(file, target) ? target : QString();
}

// The read that finds a job's stored row; none when the ids are no numbers (no row).
std::optional<mt::db::Statement> mailRowStatement(bool isPop, const QString &uidl, const QString &dirId,
                                                  const QString &popId)
{
    bool okPop = false;
    const qint64 pop = popId.trimmed().toLongLong(&okPop);
    if (!okPop)
        return std::nullopt;
    if (isPop)
        return mt::db::Statement{QStringLiteral("SELECT 1 FROM mulid WHERE popid = $1 AND \"UIDL\" = $2 LIMIT 1"),
                                 {pop, uidl}};
    bool okDir = false;
    const qint64 dir = dirId.trimmed().toLongLong(&okDir);
    if (!okDir)
        return std::nullopt;
    return mt::db::Statement{
        QStringLiteral("SELECT 1 FROM mulid WHERE popid = $1 AND folderid = $2 AND \"UIDL\" = $3 LIMIT 1"),
        {pop, dir, uidl}};
}

// The stored row of a job's message; throws when the database does not answer.
bool mailRowExists(bool isPop, const QString &uidl, const QString &dirId, const QString &popId)
{
    const auto st = mailRowStatement(isPop, uidl, dirId, popId);
    if (!st)
        return false;
    mt::db::Connection conn;
    return conn.exec(st->sql, st->params).rowCount() > 0;
}

// The threads of a pass that store mails side by side, each taking the next store handed
// to it: a thread started for every mail cost about a tenth of the program's time.
// Ending waits for every store handed over, so nothing a store refers to goes first.
template <class Outcome>
class StoreLanes
{
public:
    explicit StoreLanes(int count)
    {
        for (int i = 0; i < count; ++i)
            m_threads.emplace_back([this] { run(); });
    }
    ~StoreLanes()
    {
        {
            std::lock_guard lk(m_lock);
            m_closed = true;
        }
        m_ready.notify_all();
        for (auto &t : m_threads)
            t.join();
    }
    StoreLanes(const StoreLanes &) = delete;
    StoreLanes &operator=(const StoreLanes &) = delete;

    template <class F>
    std::future<Outcome> post(F &&store)
    {
        std::packaged_task<Outcome()> task(std::forward<F>(store));
        std::future<Outcome> done = task.get_future();
        {
            std::lock_guard lk(m_lock);
            m_queue.push_back(std::move(task));
            ++m_unfinished;
        }
        m_ready.notify_one();
        return done;
    }

    // Until a lane is free: every store handed over so far has a lane, one more would wait.
    void waitForFreeLane()
    {
        std::unique_lock lk(m_lock);
        m_ended.wait(lk, [this] { return m_unfinished < m_threads.size(); });
    }

private:
    void run()
    {
        for (;;) {
            std::packaged_task<Outcome()> task;
            {
                std::unique_lock lk(m_lock);
                m_ready.wait(lk, [this] { return m_closed || !m_queue.empty(); });
                if (m_queue.empty())
                    return;
                task = std::move(m_queue.front());
                m_queue.pop_front();
            }
            task();
            {
                std::lock_guard lk(m_lock);
                --m_unfinished;
            }
            m_ended.notify_all();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_ready;
    std::condition_variable m_ended;
    std::deque<std::packaged_task<Outcome()>> m_queue;
    size_t m_unfinished = 0;  // handed over, not yet done
    bool m_closed = false;
    std::vector<std::thread> m_threads;
};

} // namespace

// Reads and decodes the jobs of a pass ahead of their stores, on a few threads of its own:
// while mails are stored, the next ones are decoded side by side, so that on a busy machine
// one decode's wait for a core overlaps another's and the stores' waits for the server. Jobs
// are handed out and taken in the pass's order. At most `depth` jobs past the last one taken
// are being decoded or wait to be taken, and the messages being decoded, waiting or being
// stored hold at most `bytes` between them (by the size of their files; a message larger
// than that alone still goes, by itself). What was decoded and never taken (the pass ended
// early) is taken back. Outlives every job it handed out.
class Tfunwrap::DecodeAhead
{
public:
    struct Limits
    {
        size_t threads = 1;
        size_t depth = 1;
        qint64 bytes = 0;
    };

    DecodeAhead(const QStringList &files, const StoreMail &store, const Limits &limits)
        : m_files(files), m_store(store), m_bytes(limits.bytes), m_count(size_t(files.size())),
          m_slots(std::max<size_t>(1, limits.depth))
    {
        const size_t threads = std::clamp<size_t>(limits.threads, 1, std::max<size_t>(1, m_count));
        for (size_t i = 0; i < threads; ++i)
            m_threads.emplace_back([this] { run(); });
    }
    ~DecodeAhead()
    {
        {
            std::lock_guard lk(m_mutex);
            m_stop = true;
        }
        m_cv.notify_all();
        for (std::thread &t : m_threads)
            t.join();
        for (std::optional<PreparedJob> &p : m_slots) {
            if (p && p->decoded)
                discardDecoded(*p->decoded, p->files);
            p.reset();
        }
    }
    DecodeAhead(const DecodeAhead &) = delete;
    DecodeAhead &operator=(const DecodeAhead &) = delete;

    // The next job of the pass; waits for it.
    PreparedJob take()
    {
        std::unique_lock lk(m_mutex);
        std::optional<PreparedJob> &slot = m_slots[m_taken % m_slots.size()];
        m_cv.wait(lk, [&] { return slot.has_value(); });
        PreparedJob p = std::move(*slot);
        slot.reset();
        ++m_taken;
        lk.unlock();
        m_cv.notify_all();
        return p;
    }

private:
    // The message's share of the budget, given back when the job holding it goes.
    std::shared_ptr<void> hold(qint64 size)
    {
        m_held += size;
        return std::shared_ptr<void>(nullptr, [this, size](void *) {
            {
                std::lock_guard lk(m_mutex);
                m_held -= size;
            }
            m_cv.notify_all();
        });
    }

    void run()
    {
        for (;;) {
            size_t i = 0;
            {
                std::unique_lock lk(m_mutex);
                m_cv.wait(lk, [this] { return m_stop || m_next >= m_count || m_next < m_taken + m_slots.size(); });
                if (m_stop || m_next >= m_count)
                    return;
                i = m_next++;
            }
            const QString &path = m_files[int(i)];
            PreparedJob p;
            bool known = true;
            try {
                p = prepareJob(path);
            } catch (...) {
                known = false;
            }
            const qint64 size = known && p.files ? std::max<qint64>(0, QFileInfo(p.files->raw).size()) : 0;
            bool decodeNow = false;
            {
                // Admitted one at a time in the pass's order: whether an earlier job names the
                // same message is known then, and the budget never waits for a later job.
                std::unique_lock lk(m_mutex);
                m_cv.wait(lk, [&] { return m_stop || m_admitted == i; });
                if (m_stop)
                    return;
                if (known && p.files) {
                    // A message named by two jobs of one pass is decoded at its own turn: the
                    // store of the first may move or remove it.
                    if (m_raws.contains(p.files->raw)) {
                        p.sharedRaw = true;
                    } else {
                        m_raws.insert(p.files->raw);
                        m_cv.wait(lk, [&] { return m_stop || m_held == 0 || m_held + size <= m_bytes; });
                        if (m_stop)
                            return;
                        p.aheadBytes = hold(size);
                        decodeNow = true;
                    }
                }
                ++m_admitted;
            }
            m_cv.notify_all();
            if (decodeNow) {
                try {
                    p.decoded = m_store.decode(p.job->udlid, p.files->raw, p.recv, p.job->sdate,
                                               QString::number(p.files->account), p.job->fguid);
                } catch (...) {
                    known = false;
                }
            }
            if (!known) {
                // Read again and decoded at its turn, where a failure is reported.
                if (p.decoded)
                    discardDecoded(*p.decoded, p.files);
                p = PreparedJob();
                p.jobPath = path;
                p.present = true;
                p.sharedRaw = true;  // not known: it waits for the stores before it
            }
            std::unique_lock lk(m_mutex);
            if (m_stop) {
                lk.unlock();
                if (p.decoded)
                    discardDecoded(*p.decoded, p.files);
                return;
            }
            m_slots[i % m_slots.size()] = std::move(p);
            lk.unlock();
            m_cv.notify_all();
        }
    }

    const QStringList m_files;
    const StoreMail &m_store;
    const qint64 m_bytes;
    const size_t m_count;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    // Decoded and not yet taken, by the job's place in the pass: job i in slot i % depth,
    // free once job i - depth was taken.
    std::vector<std::optional<PreparedJob>> m_slots;
    QSet<QString> m_raws;   // messages of the jobs admitted so far
    size_t m_next = 0;      // the next job to hand to a thread
    size_t m_admitted = 0;  // jobs past the in-order admission
    size_t m_taken = 0;     // jobs taken by the pass
    qint64 m_held = 0;      // bytes of the messages decoded ahead and not yet let go
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};

Tfunwrap::Tfunwrap(QObject *parent) : QObject(parent), m_host(GetExePath())
{
    m_timerStartMime.setInterval(3000);
    m_timer1.setInterval(4000);
    m_timer1.setSingleShot(true);
    m_timerMailInputAdd.setInterval(15000);
    m_timer2.setInterval(500);
    m_timer2.setSingleShot(true);
    m_timerSoon.setInterval(20);
    m_timerSoon.setSingleShot(true);
    connect(&m_timerSoon, &QTimer::timeout, this, &Tfunwrap::GetChkMime);
    connect(&m_queues, &QFileSystemWatcher::directoryChanged, this, &Tfunwrap::queueChanged);
    connect(&m_timerStartMime, &QTimer::timeout, this, &Tfunwrap::TimerStartMimeTimer);
    connect(&m_timer1, &QTimer::timeout, this, &Tfunwrap::Timer1Timer);
    connect(&m_timerMailInputAdd, &QTimer::timeout, this, &Tfunwrap::TimerMailInputAddTimer);
    connect(&m_timer2, &QTimer::timeout, this, &Tfunwrap::Timer2Timer);
}

Tfunwrap::~Tfunwrap()
{
    StopMime();
}

void Tfunwrap::start()
{
    m_timerStartMime.start();
    m_timerMailInputAdd.start();
    m_timer2.start();
}

void Tfunwrap::StopMime()
{
    try {
        {
            std::lock_guard lk(m_lock);
            m_stopping = true;
        }
        m_timerStartMime.stop();
        m_timerSoon.stop();
        mt::WorkerPool::instance().cancel(this);
    } catch (const std::exception &e) {
        wLog(nowLogText(QStringLiteral("TfunwrapEXE.StopMime --"), e));
    }
}

void Tfunwrap::Timer2Timer()
{
    // The decoder belongs to the host of its own folder: without it, it ends at once.
    bool hostRuns = false;
    try {
        hostRuns = !mt::findProcessesByExe(GetExePath() + QStringLiteral("Host")).isEmpty();
    } catch (...) {
        hostRuns = true;  // a failed check is no reason to stop
    }
    if (!hostRuns) {
        StopMime();
        QCoreApplication::exit(0);
        return;
    }
    m_timer2.start();
}

void Tfunwrap::TimerStartMimeTimer()
{
    // Queued so that a pass never starts inside another handler.
    QMetaObject::invokeMethod(this, &Tfunwrap::GetChkMime, Qt::QueuedConnection);
}

void Tfunwrap::queueChanged()
{
    // A burst of job files starts one pass, not one per file; the timer is not pushed back
    // while they keep coming.
    if (!m_timerSoon.isActive())
        m_timerSoon.start();
}

void Tfunwrap::passEnded(const QStringList &queues, bool again, bool dbDown)
{
    const QStringList watched = m_queues.directories();
    for (const QString &dir : watched)
        if (!queues.contains(dir))
            m_queues.removePath(dir);
    for (const QString &dir : queues)
        if (!watched.contains(dir))
            m_queues.addPath(dir);
    bool woken = false;
    {
        std::lock_guard lk(m_lock);
        woken = m_wokenInPass;
        m_wokenInPass = false;
    }
    // A queue still filling is worked without waiting for the next tick; without the
    // database, or with nothing done, the tick paces the passes.
    if ((again || woken) && !dbDown)
        GetChkMime();
    emit passFinished();
}

void Tfunwrap::GetChkMime()
{
    try {
        {
            std::lock_guard lk(m_lock);
            if (m_stopping)
                return;
            if (m_unwrapOk || m_countMime != 0) {
                m_wokenInPass = true;
                return;
            }
            m_countMime = -1;
            m_unwrapOk = true;
        }
        mt::WorkerPool::instance().post([this] { DoUnwrap(); }, this);
    } catch (const std::exception &e) {
        std::lock_guard lk(m_lock);
        m_countMime = 0;
        m_unwrapOk = false;
        wLog(nowLogText(QStringLiteral("TfunwrapEXE.GetChkMime --"), e));
    }
}

QStringList Tfunwrap::CollectJobFiles(QStringList *queues)
{
    QStringList files;
    mt::db::Connection conn;
    const auto r = conn.exec(mt::accounts::ReaderSql(mt::accounts::Reader::Reception));
    conn.release();
    for (int i = 0; i < r.rowCount(); ++i) {
        const qint64 id = r.toInt(i, QStringLiteral("Userid"));
        if (id <= 0)
            continue;
        const QString in = GetExePath() + QStringLiteral("Storage/") + QString::number(id) + QStringLiteral("/In");
        if (!QFileInfo(in).isDir())
            continue;
        if (queues)
            *queues << in;
        // Names begin with their creation time: name order is arrival order.
        QStringList account;
        QDirIterator it(in, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (mt::reception::IsJobFileName(QFileInfo(path).fileName()))
                account << path;
        }
        std::sort(account.begin(), account.end(), [](const QString &a, const QString &b) {
            return QFileInfo(a).fileName() < QFileInfo(b).fileName();
        });
        files << account;
    }
    return files;
}

void Tfunwrap::DoUnwrap()
{
    QStringList queues;
    bool progress = false;  // a job file of the pass was taken off the queue
    try {
        qCDebug(lcPass) << "线程处理解码";
        QElapsedTimer passClock;
        passClock.start();
        QStringList files;
        try {
            files = CollectJobFiles(&queues);
            noteDatabaseBack();
        } catch (const std::exception &e) {
            if (mt::db::isUnavailable(e))
                noteOutage(QString::fromUtf8(e.what()));
            else
                wLog(nowLogText(QStringLiteral("TfunwrapEXE.DoUnwrap --"), e));
        }
        const qint64 collectMs = passClock.elapsed();
        if (!files.isEmpty())
            qCDebug(lcPass) << "线程处理解码 " << files.size();
        qint64 storeNs = 0;
        qint64 waitNs = 0;  // of storeNs: waiting for the decode ahead

        StoreMail::Options options;
        options.deferFlush = true;
        const StoreMail decoder(options);
        std::optional<DecodeAhead> ahead;
        if (!files.isEmpty())
            ahead.emplace(files, decoder, DecodeAhead::Limits{kDecodeThreads, kDecodedAhead, kDecodedAheadBytes});
        // Up to kStoreLanes mails are stored at once, each on a connection of its own: the
        // server's work on one mail (its search indexes above all) runs beside another's.
        // Their ids are drawn here in the order of the jobs, and their outcomes are taken in
        // that order too: notices and status texts follow the jobs.
        // A store's future may be done long before its outcome is taken.
        std::optional<StoreLanes<JobOutcome>> storeLanes;
        if (!files.isEmpty())
            storeLanes.emplace(std::min(kStoreLanes, int(files.size())));
        std::deque<std::future<JobOutcome>> lanes;
        std::optional<mt::db::Connection> idConn;
        std::deque<qint64> ids;  // drawn, not yet given to a store; ascending
        // The id of the next store; draws a block when none is left, no more than the jobs
        // still to come can use.
        const auto nextId = [&](int jobsLeft) {
            if (ids.empty()) {
                if (!idConn)
                    idConn.emplace();
                const mt::db::Result r = idConn->exec(kDrawIdsSql, {std::clamp(jobsLeft, 1, kIdsAtOnce)});
                std::vector<qint64> drawn;
                for (int row = 0; row < r.rowCount(); ++row)
                    drawn.push_back(r.toInt(row, QStringLiteral("mid"), 0));
                // In the jobs' order whatever order the rows came in.
                std::sort(drawn.begin(), drawn.end());
                ids.assign(drawn.begin(), drawn.end());
                if (ids.empty())
                    throw std::runtime_error("no mail id from mtid_mailid_seq");
            }
            const qint64 id = ids.front();
            ids.pop_front();
            return id;
        };
        bool goOn = true;
        // One flush for many mails (notices at most about a quarter second late): every
        // mail whose outcome was taken committed before it.
        const auto takeOldest = [&] {
            JobOutcome out = lanes.front().get();
            lanes.pop_front();
            if (!out.outage.isEmpty()) {
                noteOutage(out.outage);
                goOn = false;
            }
            if (!out.notices.empty() || out.done) {
                if (m_unflushedNotices.empty() && m_unflushedJobs.isEmpty())
                    m_unflushedSinceMs = QDateTime::currentMSecsSinceEpoch();
                m_unflushedNotices.insert(m_unflushedNotices.end(), out.notices.begin(), out.notices.end());
                if (out.done) {
                    m_unflushedJobs << out.jobPath;
                    m_unflushedSends << out.sends;
                }
            }
            if (goOn && m_unflushedSinceMs >= 0
                && (m_unflushedNotices.size() + size_t(m_unflushedJobs.size()) >= kFlushEvery
                    || QDateTime::currentMSecsSinceEpoch() - m_unflushedSinceMs >= kFlushAfterMs))
                goOn = flushStored();
        };
        for (int i = 0; i < files.size() && goOn; ++i) {
            {
                std::lock_guard lk(m_lock);
                m_countMime = i + 1;
                m_unwrapOk = true;
                if (m_stopping)
                    break;
            }
            if (mt::WorkerPool::instance().isShuttingDown())
                break;
            QElapsedTimer jobClock;
            jobClock.start();
            PreparedJob job = ahead->take();
            waitNs += jobClock.nsecsElapsed();
            if (ScreenJob(job)) {
                // A message named by an earlier job too waits until that job's store is done.
                if (job.sharedRaw)
                    while (!lanes.empty() && goOn)
                        takeOldest();
                if (!goOn)
                    break;
                qint64 id = 0;
                try {
                    id = nextId(int(files.size()) - i);
                } catch (const std::exception &e) {
                    if (job.decoded)
                        discardDecoded(*job.decoded, job.files);
                    // Without the database every further job would fail the same way; they
                    // all stay as they are for a pass after it answers again.
                    if (mt::db::isUnavailable(e)) {
                        noteOutage(QString::fromUtf8(e.what()));
                        break;
                    }
                    throw;
                }
                lanes.push_back(storeLanes->post([this, options, id, job = std::move(job)]() mutable {
                    JobOutcome out;
                    out.jobPath = job.jobPath;
                    StoreMail store(options);
                    store.setNotifier([&out](const StoredMail &mail) { out.notices.push_back(mail); });
                    store.setNewMailId(id);
                    StoreJob(store, job, out);
                    job.aheadBytes.reset();
                    return out;
                }));
            }
            const auto frontReady = [&] {
                return lanes.front().wait_for(std::chrono::seconds(0)) == std::future_status::ready;
            };
            while (!lanes.empty() && goOn && (lanes.size() >= kOutcomesAhead || frontReady()))
                takeOldest();
            if (goOn && storeLanes)
                storeLanes->waitForFreeLane();
            storeNs += jobClock.nsecsElapsed();
        }
        // What is under way ends, the database away or not; a mail it committed is kept.
        while (!lanes.empty())
            takeOldest();
        idConn.reset();
        // The stores let go of their messages' share of the decode ahead before it goes.
        storeLanes.reset();
        ahead.reset();
        flushStored();
        progress = std::any_of(files.cbegin(), files.cend(), [](const QString &f) { return !QFileInfo::exists(f); });
        toMainThread([this] { DspMsg(QString()); });
        {
            std::lock_guard lk(m_lock);
            m_countMime = 0;
            m_unwrapOk = false;
        }
        qCDebug(lcPass) << "线程处理解码完成本次结束";
        const qint64 passMs = passClock.elapsed();
        if (files.size() >= kLoggedPassFiles || (!files.isEmpty() && passMs >= kLoggedPassMs)) {
            // Where the time of a pass went, for a pass worth a line; notices are those the
            // main thread wrote since the last such line.
            wLog(QStringLiteral("TfunwrapEXE.DoUnwrap --pass files=%1 total_ms=%2 collect_ms=%3 jobs_ms=%4 "
                                "notices_ms=%5 decode_wait_ms=%6")
                     .arg(files.size())
                     .arg(passMs)
                     .arg(collectMs)
                     .arg(storeNs / 1000000)
                     .arg(m_noticeNs.exchange(0) / 1000000)
                     .arg(waitNs / 1000000));
        }
    } catch (const std::exception &e) {
        wLog(nowLogText(QStringLiteral("TfunwrapEXE.DoUnwrap --"), e));
        std::lock_guard lk(m_lock);
        m_countMime = 0;
        m_unwrapOk = false;
        qCDebug(lcPass) << "线程处理解码完成本次结束-错误抛出";
    }
    const bool down = m_dbDown;
    toMainThread([this, queues, progress, down] { passEnded(queues, progress, down); });
}

std::optional<Tfunwrap::JobFiles> Tfunwrap::CheckJob(const mt::reception::ReceiveJob &job, qint64 queueAccount,
                                                    QString *why)
{
    const auto refuse = [why](const QString &text) {
        if (why)
            *why = text;
        return std::nullopt;
    };
    bool ok = false;
    const qint64 account = job.uid.trimmed().toLongLong(&ok);
    if (!ok || account <= 0)
        return refuse(QStringLiteral("the account id is no number: ") + job.uid);
    if (account != queueAccount)
        return refuse(QStringLiteral("the account id %1 is not the account of its queue %2").arg(account).arg(queueAccount));
    const QString store = storageRoot() + QString::number(account) + QLatin1Char('/');
    JobFiles files;
    files.account = account;
    files.raw = resolved(job.path);
    if (!below(files.raw, store + QStringLiteral("Mails")) || QFileInfo(files.raw).isDir())
        return refuse(QStringLiteral("the message file is not in the account's message store: ") + job.path);
    if (!job.uidpath.isEmpty()) {
        files.uidList = resolved(job.uidpath);
        if (!below(files.uidList, store + QStringLiteral("Uidl")) || QFileInfo(files.uidList).isDir())
            return refuse(QStringLiteral("the UID list is not in the account's store: ") + job.uidpath);
    }
    return files;
}

Tfunwrap::PreparedJob Tfunwrap::prepareJob(const QString &jobPath)
{
    PreparedJob p;
    p.jobPath = jobPath;
    if (!QFileInfo::exists(jobPath))
        return p;
    p.present = true;
    {
        QFile f(jobPath);
        if (!f.open(QIODevice::ReadOnly)) {
            p.readError = f.errorString();
            return p;
        }
        p.text = f.readAll();
    }
    p.job = mt::reception::ReceiveJob::parse(p.text);
    if (!p.job)
        return p;
    p.queueAccount = queueAccountOf(jobPath);
    p.files = CheckJob(*p.job, p.queueAccount, &p.why);
    if (!p.files)
        return p;

    const auto &job = p.job;
    Mailrecv &recv = p.recv;
    recv.MStatus = QStringLiteral("0");
    if (!job->isImap()) {
        recv.ImapDirID = QString::number(job->dirid);
        recv.isSend = QStringLiteral("0");
        recv.MRead = QStringLiteral("0");
    } else {
        const qint64 status = job->status.trimmed().toLongLong();
        if (status < 100)
            recv.MStatus = QString::number(status);
        if (job->dirid > 0)
            recv.CustFolderID = QString::number(job->dirid);
        recv.ImapDirID = QString::number(job->dirid);
        if (status == 20)
            recv.isSend = QStringLiteral("1");
        recv.MRead = QString::number(job->mread);
        recv.ImapIid = job->folderid.trimmed();
    }
    recv.PopType = job->poptype;
    recv.gb = int(job->gb);
    return p;
}

bool Tfunwrap::ScreenJob(PreparedJob &prepared)
{
    const QString &jobPath = prepared.jobPath;
    if (!prepared.present || !QFileInfo::exists(jobPath)) {
        // Gone with its account's deletion, mostly.
        if (prepared.decoded)
            discardDecoded(*prepared.decoded, prepared.files);
        return false;
    }
    if (!prepared.readError.isEmpty()) {
        wLog(QStringLiteral("TfunwrapEXE.DoUnwrap LoadJSon --") + prepared.readError);
        return false;
    }
    if (!prepared.job && prepared.text.isEmpty() && prepared.readError.isEmpty()) {
        // Not read ahead: read now.
        PreparedJob again = prepareJob(jobPath);
        if (!again.present)
            return false;
        prepared = std::move(again);
        if (!prepared.readError.isEmpty()) {
            wLog(QStringLiteral("TfunwrapEXE.DoUnwrap LoadJSon --") + prepared.readError);
            return false;
        }
    }
    const QByteArray &text = prepared.text;
    const auto &job = prepared.job;
    if (!job) {
        // Not (yet) a whole JSON object: leave it for the next pass, and say so once for
        // this version of the file rather than every 3 s.
        const QString seen = jobPath + QLatin1Char('|')
            + QString::number(QFileInfo(jobPath).lastModified().toMSecsSinceEpoch()) + QLatin1Char('|')
            + QString::number(text.size());
        if (!m_reportedJobs.contains(seen)) {
            m_reportedJobs.insert(seen);
            wLog(QStringLiteral("TfunwrapEXE.DoUnwrap LoadJSon --not a JSON object: ") + jobPath);
        }
        return false;
    }

    // The job names the files it makes us move and change: only those of its own account's
    // store. A refused job is set aside (never deleted) so it is reported once.
    const qint64 queueAccount = prepared.queueAccount;
    if (!prepared.files) {
        const QString parked = queueAccount > 0 ? parkFile(jobPath, queueAccount, QStringLiteral("Refused")) : QString();
        wLog(QStringLiteral("TfunwrapEXE.DoUnwrap refused job ") + jobPath + QStringLiteral(" -- ") + prepared.why
             + (parked.isEmpty() ? QString() : QStringLiteral(" -- set aside as ") + parked));
        return false;
    }
    return true;
}

void Tfunwrap::StoreJob(StoreMail &store, PreparedJob &prepared, JobOutcome &out)
{
    const QString &jobPath = prepared.jobPath;
    const auto &job = prepared.job;
    const auto &files = prepared.files;
    Mailrecv recv = prepared.recv;

    const QString uidText = QString::number(files->account);
    QString mailId;
    StoreMail::Decoded decoded = prepared.decoded
        ? std::move(*prepared.decoded)
        : store.decode(job->udlid, files->raw, recv, job->sdate, uidText, job->fguid);
    prepared.decoded.reset();
    // The stored row is looked for in the round trip of the commit.
    store.setFollowUp([&](const QString &dirId) { return mailRowStatement(!job->isImap(), job->udlid, dirId, uidText); });
    const bool ok = store.storeDecoded(std::move(decoded), recv, mailId);
    store.setFollowUp({});
    const ruleOutData rule = store.lastRule();
    if (ok) {
        bool found = false;
        try {
            const auto &after = store.followUpResult();
            if (after)
                found = after->get().rowCount() > 0;
            else
                found = mailRowExists(!job->isImap(), job->udlid, recv.ResultDir, uidText);
        } catch (const std::exception &e) {
            if (mt::db::isUnavailable(e)) {
                out.outage = QString::fromUtf8(e.what());
                return;
            }
            wLog(QStringLiteral("TfunwrapEXE.DoUnwrap.GetMailOK --") + QString::fromUtf8(e.what())
                 + QStringLiteral("\n  ERROR SQL"));
        }
        // Without its server-identity row the mail is not safely stored: try again later.
        out.done = found;
        // The mail is stored before anything a rule sends for it is made; the job is gone
        // only after both, so a restart never makes them twice.
        if (found)
            out.sends = mt::rules::FileRuleAnswers(store, mailId.toLongLong(), rule);
        return;
    }

    if (store.lastResult() == StoreMail::Result::Unavailable) {
        out.outage = store.lastError();
        return;
    }
    // A message the deletion took away meanwhile fails as missing: neither parked nor given
    // back to reception then, which would make files in a folder the deletion removes.
    if (store.lastResult() == StoreMail::Result::AccountGone || accountGone(files->account)) {
        // Its queue and files go with its folder; what the decode wrote there is gone already.
        const QString why = store.lastResult() == StoreMail::Result::AccountGone
            ? store.lastError()
            : QStringLiteral("account %1 is deleted").arg(files->account);
        wLog(QStringLiteral("TfunwrapEXE.DoUnwrap --") + why + QStringLiteral(", job left: ") + jobPath);
        removeEmptiedFolders(*files);
        return;
    }

    switch (store.lastResult()) {
    case StoreMail::Result::EmptyMail: {
        // Fetching it again would give the same empty message for ever: keep its UID line
        // and park the raw file where a person can look at it.
        const QString kept = parkFile(files->raw, files->account, QStringLiteral("Failed"));
        wLog(QStringLiteral("UnwrapDec Error empty message kept in ") + (kept.isEmpty() ? files->raw : kept)
             + QStringLiteral(" -- ") + job->udlid);
        QFile::remove(jobPath);
        return;
    }
    default:
        break;
    }

    // Refused for itself: reception fetches it again, and this copy is kept for a person.
    wLog(QStringLiteral("UnwrapDec Error") + job->uidpath + QStringLiteral(" -- ") + job->udlid
         + QStringLiteral(" -- ") + job->path);
    if (QFileInfo(files->raw).isFile()) {
        const QString kept = parkFile(files->raw, files->account, QStringLiteral("Failed"));
        if (kept.isEmpty())
            wLog(QStringLiteral("TfunwrapEXE.DoUnwrap --cannot move the message into Failed: ") + files->raw);
    }
    if (!files->uidList.isEmpty())
        DelUid(files->uidList, job->udlid);
    QFile::remove(jobPath);
}

bool Tfunwrap::flushStored(bool durable)
{
    if (m_unflushedNotices.empty() && m_unflushedJobs.isEmpty())
        return true;
    try {
        if (!durable)
            StoreMail::flushCommits();
        durable = true;
    } catch (const std::exception &e) {
        if (mt::db::isUnavailable(e))
            noteOutage(QString::fromUtf8(e.what()));
        else
            wLog(nowLogText(QStringLiteral("TfunwrapEXE.DoUnwrap --"), e));
    }
    if (durable) {
        for (const StoredMail &mail : m_unflushedNotices)
            toMainThread([this, mail] { afterStored(mail); });
        for (const QString &job : std::as_const(m_unflushedJobs))
            QFile::remove(job);
        for (qint64 id : std::as_const(m_unflushedSends))
            QMetaObject::invokeMethod(this, [this, id] { SendToSending(id); }, Qt::QueuedConnection);
    }
    m_unflushedNotices.clear();
    m_unflushedJobs.clear();
    m_unflushedSends.clear();
    m_unflushedSinceMs = -1;
    return durable;
}

void Tfunwrap::toMainThread(std::function<void()> fn)
{
    // Through the pool's hand-over, not a queued Qt call: what the pass wrote is then seen
    // ordered before fn by the thread sanitizer too, which cannot look into Qt's event queue.
    mt::WorkerPool::instance().postToMainThread([self = QPointer<Tfunwrap>(this), fn = std::move(fn)] {
        if (self)
            fn();
    });
}

void Tfunwrap::noteOutage(const QString &error)
{
    if (m_dbDown)
        return;
    m_dbDown = true;
    wLog(QStringLiteral("TfunwrapEXE.DoUnwrap --the database is unavailable; the queue waits until it answers -- ")
         + error.simplified());
}

void Tfunwrap::noteDatabaseBack()
{
    if (!m_dbDown)
        return;
    m_dbDown = false;
    wLog(QStringLiteral("TfunwrapEXE.DoUnwrap --the database answers again; the queue goes on"));
}

bool Tfunwrap::GetMailOK(bool isPop, const QString &uidl, const QString &dirId, const QString &popId)
{
    try {
        return mailRowExists(isPop, uidl, dirId, popId);
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TfunwrapEXE.DoUnwrap.GetMailOK --") + QString::fromUtf8(e.what())
             + QStringLiteral("\n  ERROR SQL"));
        return false;
    }
}

void Tfunwrap::DelUid(const QString &uidPath, const QString &uidl)
{
    try {
        if (QFileInfo::exists(uidPath))
            mt::reception::DelUid(uidPath, uidl);
    } catch (const std::exception &e) {
        wLog(nowLogText(QStringLiteral("TfunwrapEXE.DoUnwrap.DelUid --"), e));
    }
}

void Tfunwrap::afterStored(const StoredMail &mail)
{
    QElapsedTimer clock;
    clock.start();
    try {
        if (!m_timer1.isActive())
            m_timer1.start();
        mt::notices::NewMailToNode(mail.nodeJson());
        // Mail a rule purged or the blacklist put away is not shown off in the status bar.
        const std::string status = mail.node.value("Status", std::string());
        if (status != "200" && status != "50")
            DspMsg(mail.subject);
    } catch (const std::exception &e) {
        wLog(nowLogText(QStringLiteral("TRcvJsonToDB.DoJsonToDBJob.NewMailToNode --"), e));
    }
    m_noticeNs += clock.nsecsElapsed();
}

void Tfunwrap::Timer1Timer()
{
    m_timer1.stop();
    mt::notices::SetReceiveFlag(QString::fromLatin1(mt::notices::kTreeCountKey),
                                QString::fromLatin1(mt::notices::kTreeCountValue));
}

void Tfunwrap::TimerMailInputAddTimer()
{
    {
        std::lock_guard lk(m_lock);
        if (m_sendMailAdds || m_stopping)
            return;
        m_sendMailAdds = true;
    }
    mt::WorkerPool::instance().post([this] { DoSendMailAdds(); }, this);
}

void Tfunwrap::DoSendMailAdds()
{
    try {
        if (QFileInfo::exists(GetOptionDir() + QStringLiteral("SendMail.Bin"))) {
            qCDebug(lcPass) << "--------SendMail  EMailAdds To Input List------";
            mt::WorkerPool::instance().runInMainThread([] {
                mt::notices::SetReceiveFlag(QString::fromLatin1(mt::notices::kAddListKey),
                                            QString::fromLatin1(mt::notices::kAddListValue));
            });
        }
    } catch (const std::exception &e) {
        wLog(nowLogText(QStringLiteral("TfunwrapEXE.DoSendMailAdds --"), e));
    }
    std::lock_guard lk(m_lock);
    m_sendMailAdds = false;
}

void Tfunwrap::DspMsg(const QString &text)
{
    try {
        m_edit1 = text;
        m_host.post(300, text);
    } catch (const std::exception &e) {
        wLog(nowLogText(QStringLiteral("TfunwrapEXE.DspMsg --"), e));
    }
}

void Tfunwrap::SendToSending(qint64 mailId)
{
    try {
        if (!mt::sendToHost(GetExePath(), mt::notices::kSendMailCode, QString::number(mailId), 2000))
            wLog(QStringLiteral("TfunwrapEXE.SendToSending --the host did not take mail %1; it stays in the drafts box").arg(mailId));
    } catch (const std::exception &e) {
        wLog(nowLogText(QStringLiteral("TfunwrapEXE.SendToSending --"), e));
    }
}
