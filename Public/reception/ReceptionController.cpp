#include "Public/reception/ReceptionController.h"
#include "Public/accounts/AccountTables.h"

#include "Public/accounts/MailServers.h"
#include "Public/reception/ReceptionFiles.h"
#include "Public/reception/ImapReception.h"
#include "Public/reception/MxLookup.h"
#include "Public/accounts/uDesStr.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"
#include "platform/win/WorkerPool.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using mt::mail::ImapClient;
using mt::mail::Pop3Client;

namespace mt::reception {

// The sink as the run and its hand-overs see it: cleared when the controller goes.
struct ReceptionController::SinkRef
{
    QMutex lock;
    ReceptionSink *sink = nullptr;
};

// Per-run state: owned by the run job and its message jobs, and holding all a run needs,
// so a run that replaces another never frees the other's pools or clients, and a run that
// outlasts a stop never reaches into a controller that is gone.
struct ReceptionController::Run : std::enable_shared_from_this<Run>
{
    QString userId;
    ReceiveTexts texts;
    ReceptionSeams seams;
    std::shared_ptr<SinkRef> sink;
    std::atomic<bool> cancel{false};
    // The current account is to end: the run was cancelled, or the account's time is up.
    std::atomic<bool> accountStop{false};
    bool accountFailed = false;  // counted once among the errors
    QString failureWhy;          // the first failure of the account, in a few words
    QStringList failedAccounts;  // "<address> <why>" of every account that failed in this run
    // A message job of the current account met a database failure (it kept nothing of it).
    std::atomic<bool> jobDatabaseFailed{false};
    std::atomic<bool> done{false};
    std::atomic<qint64> account{0};  // the account being received, 0 between accounts
    QMutex clientLock;  // guards clpop and the pools against a concurrent stop
    std::unique_ptr<Pop3Client> clpop;
    std::unique_ptr<ImapClient> climap;
    MailClientPools pools;
    std::atomic<int> pending{0};
    // A job's end wakes the queue loop (pending drops under jobsLock, so no wake-up is lost).
    // The standard pair, not Qt's: a QWaitCondition's wait unlocks a QMutex inside Qt, where
    // the thread sanitizer cannot see it, and the next lock looks like a double lock.
    std::mutex jobsLock;
    std::condition_variable jobEnded;
    mutable QMutex figuresLock;
    ReceptionFigures figures;

    // Cancelled by a stop, or the application is ending.
    bool runStopped() const { return cancel || WorkerPool::instance().isShuttingDown(); }
    // The same, or the current account's time is up.
    bool stopped() const { return accountStop || runStopped(); }
    void accountError(const QString &why = {})
    {
        if (failureWhy.isEmpty())
            failureWhy = why;
        if (accountFailed)
            return;
        accountFailed = true;
        count([](ReceptionFigures &f) { ++f.errors; });
    }
    void cancelClients()
    {
        QMutexLocker lock(&clientLock);
        if (clpop)
            clpop->cancel();
        if (climap)
            climap->cancel();
        for (int i = 0; i < MailClientPools::kSlots; ++i) {
            if (Pop3Client *c = pools.popClient(i))
                c->cancel();
            if (ImapClient *c = pools.imapClient(i))
                c->cancel();
        }
    }
    void count(const std::function<void(ReceptionFigures &)> &fn)
    {
        QMutexLocker lock(&figuresLock);
        fn(figures);
    }
    void status(const QString &text);
    void alert(const QString &caption, const QString &text, int imageIndex);
    void DoRecMail();
    void finish();
    void checkTarvo(qint64 userid, int isTarvo, const QString &address, const QString &passwordHex);
    // The run's last status line: done, and which accounts failed.
    QString runEndText() const;
    void popBranch(qint64 userid, int recGb, int delMailDay, const QString &address, const MailServer &server);
    void imapBranch(qint64 userid, int recGb, int delMailDay, const QString &address, const MailServer &server);
    void closeImap();
    // Waits until fewer than limit jobs are pending, or the run stops.
    void waitForJobs(int limit);
    // The queue loop of both protocols: at most kMaxJobs jobs pending, paced unless the
    // seams say otherwise. makeJob(slot, n) gives the job of the n-th item (0-based) on
    // the pool slot that takeSlot reserved; a job dropped unrun gives its slot back
    // through release. status(n) is shown after the n-th item was queued.
    void queueJobs(int total, const std::function<int()> &takeSlot, const std::function<void(int)> &release,
                   const std::function<std::function<void()>(int slot, int n)> &makeJob,
                   const std::function<QString(int queued)> &statusText);
};

ReceiveTexts ReceiveTexts::load()
{
    const QString s = QStringLiteral("2005");
    ReceiveTexts t;
    t.s错误 = LangText(s, QStringLiteral("100"), QStringLiteral("错误"));
    t.s文件夹创建失败 = LangText(s, QStringLiteral("101"), QStringLiteral("文件夹创建失败"));
    t.s文件夹删除失败 = LangText(s, QStringLiteral("102"), QStringLiteral("文件夹删除失败"));
    t.s文件夹修改失败 = LangText(s, QStringLiteral("103"), QStringLiteral("文件夹修改失败"));
    t.s准备接收邮件 = LangText(s, QStringLiteral("104"), QStringLiteral("准备接收邮件"));
    t.s准备接收 = LangText(s, QStringLiteral("105"), QStringLiteral("准备接收"));
    t.s正在接收 = LangText(s, QStringLiteral("106"), QStringLiteral("正在接收"));
    t.s新邮件 = LangText(s, QStringLiteral("107"), QStringLiteral("新邮件"));
    t.s没有新邮件 = LangText(s, QStringLiteral("108"), QStringLiteral("没有新邮件"));
    t.s有新邮件 = LangText(s, QStringLiteral("109"), QStringLiteral("有新邮件"));
    t.s封 = LangText(s, QStringLiteral("110"), QStringLiteral("封"));
    t.s文件夹 = LangText(s, QStringLiteral("111"), QStringLiteral("文件夹"));
    t.s文件夹没有新邮件 = LangText(s, QStringLiteral("112"), QStringLiteral("文件夹没有新邮件"));
    t.s文件夹有新邮件 = LangText(s, QStringLiteral("113"), QStringLiteral("文件夹有新邮件"));
    t.s接收完成 = LangText(s, QStringLiteral("114"), QStringLiteral("接收完成"));
    t.s接收失败 = LangText(s, QStringLiteral("115"), QStringLiteral("接收失败"));
    t.s详见日志 = LangText(s, QStringLiteral("116"), QStringLiteral("部分邮件或文件夹未能接收，详见日志"));
    t.s数据库出错 = LangText(s, QStringLiteral("117"), QStringLiteral("数据库出错"));
    return t;
}

namespace {

QString mailIni()
{
    return GetOptionDir() + QStringLiteral("Mail.ini");
}

QString errorText(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

// The account's failure in a few words for its status line.
QString failureText(const std::exception &e, const ReceiveTexts &texts)
{
    if (dynamic_cast<const mt::db::DbError *>(&e))
        return texts.s数据库出错;
    return MailFailureShort(e);
}

bool onMainThread()
{
    QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

} // namespace

QStringList MxResolvers()
{
    const QString text = ReadIniFile(mailIni(), QStringLiteral("Reception"), QStringLiteral("Resolvers"));
    QStringList list = text.split(QRegularExpression(QStringLiteral("[,;\\s]+")), Qt::SkipEmptyParts);
    while (list.size() > 5)
        list.removeLast();
    if (list.isEmpty())
        list << QString();  // the system's resolvers
    return list;
}

QString MxBrand()
{
    const QString v = ReadIniFile(mailIni(), QStringLiteral("Reception"), QStringLiteral("MxBrand"));
    return v.isEmpty() ? QStringLiteral("Tarvo") : v;
}

bool AccountDeletedNow(qint64 userid)
{
    try {
        const mt::db::Result r =
            mt::db::execSql(QStringLiteral("SELECT \"Status\" FROM emailuser WHERE \"Userid\" = $1"), {userid});
        return r.rowCount() == 0 || r.toInt(0, QStringLiteral("Status")) != 0;
    } catch (const std::exception &) {
        return false;
    }
}

int AccountTimeLimitMs()
{
    bool ok = false;
    const int seconds =
        TrimText(ReadIniFile(mailIni(), QStringLiteral("Reception"), QStringLiteral("AccountLimitSeconds"))).toInt(&ok);
    return (ok && seconds > 0 ? std::min(seconds, 24 * 3600) : 1800) * 1000;
}

namespace {

// Ends one account's part of a run at its time limit, or as soon as the account is found
// deleted (asked every kDeletionPollMs, so a deletion in another program stops us too): from
// then on every client of the run is cancelled again and again (one opened meanwhile clears
// its cancel) until the account has let go.
class AccountWatch
{
public:
    template <class Run>
    AccountWatch(Run &run, qint64 userid, int limitMs)
    {
        m_thread = std::thread([this, &run, userid, limitMs] {
            QElapsedTimer clock;
            clock.start();
            std::unique_lock<std::mutex> lock(m_lock);
            for (;;) {
                const qint64 left = limitMs - clock.elapsed();
                if (left <= 0) {
                    m_expired = true;
                    break;
                }
                const auto slice = std::chrono::milliseconds(std::min<qint64>(left, ReceptionController::kDeletionPollMs));
                if (m_wake.wait_for(lock, slice, [this] { return m_done; }))
                    return;
                if (clock.elapsed() >= limitMs)
                    continue;
                lock.unlock();
                const bool gone = AccountDeletedNow(userid);
                lock.lock();
                if (m_done)
                    return;
                if (gone) {
                    m_deleted = true;
                    break;
                }
            }
            run.accountStop = true;
            do {
                lock.unlock();
                run.cancelClients();
                lock.lock();
            } while (!m_wake.wait_for(lock, std::chrono::milliseconds(100), [this] { return m_done; }));
        });
    }
    ~AccountWatch()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_done = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    bool expired()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_expired;
    }
    bool deleted()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_deleted;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_done = false;
    bool m_expired = false;
    bool m_deleted = false;
    std::thread m_thread;
};

} // namespace

ReceptionController::ReceptionController(ReceptionSink *sink)
    : m_sink(std::make_shared<SinkRef>()), m_texts(ReceiveTexts::load())
{
    m_sink->sink = sink;
    std::weak_ptr<SinkRef> ref = m_sink;
    SetMailAlertHandler([ref](const QString &caption, const QString &text, int image) {
        WorkerPool::instance().runInMainThread([&] {
            if (auto r = ref.lock()) {
                QMutexLocker lock(&r->lock);
                if (r->sink)
                    r->sink->ShowAlert(caption, text, image);
            }
        });
    });
}

ReceptionController::~ReceptionController()
{
    m_closing = true;
    try {
        stopRuns(QStringLiteral("TMailReceive.FormDestroy --"));
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TMailReceive.FormDestroy --") + errorText(e));
    }
    {
        QMutexLocker lock(&m_sink->lock);
        m_sink->sink = nullptr;
    }
    SetMailAlertHandler(nullptr);
}

void ReceptionController::setSeams(const ReceptionSeams &seams)
{
    m_seams = seams;
}

void ReceptionController::Run::status(const QString &text)
{
    auto ref = sink;
    const bool ran = WorkerPool::instance().runInMainThread([&] {
        QMutexLocker lock(&ref->lock);
        // One line: an account's value never breaks it (its address may hold anything).
        if (ref->sink)
            ref->sink->ShowStatusMsg(ShownAccountText(text));
    });
    if (!ran)
        wLog(QStringLiteral("TMailReceive.DspMsg --the application is ending"));
}

void ReceptionController::Run::alert(const QString &caption, const QString &text, int imageIndex)
{
    auto ref = sink;
    WorkerPool::instance().runInMainThread([&] {
        QMutexLocker lock(&ref->lock);
        if (ref->sink)
            ref->sink->ShowAlert(caption, text, imageIndex);
    });
}

void ReceptionController::RecMail(const QString &UserID)
{
    if (m_closing)
        return;
    try {
        stopRuns(QStringLiteral("TMailReceive.RecMail --"));
        auto run = std::make_shared<Run>();
        run->userId = TrimText(UserID);
        run->texts = m_texts;
        run->seams = m_seams;
        run->sink = m_sink;
        m_run = run;
        m_runs.push_back(run);
        // A run dropped before it starts (the pool's jobs cancelled, as at shutdown) has
        // ended as far as anybody waiting for it is concerned.
        WorkerPool::instance().post([run] { run->DoRecMail(); }, run.get(), [run] { run->finish(); });
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TMailReceive.RecMail --") + errorText(e));
    }
}

void ReceptionController::Stoppop()
{
    try {
        stopRuns(QStringLiteral("TMailReceive.Stoppop --"));
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TMailReceive.Stoppop --") + errorText(e));
    }
}

bool ReceptionController::stopRuns(const QString &logPrefix)
{
    // Cancel flags and aborted waits only: a client is never pointed at another server,
    // so no reconnect can hand the account's login to whatever listens there.
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        // Every pass takes in runs started meanwhile (a RecMail served by the wait below)
        // and cancels clients opened since the last pass (opening clears a client's cancel).
        std::erase_if(m_runs, [](const std::shared_ptr<Run> &r) { return r->done.load(); });
        if (m_runs.empty())
            return true;
        // A copy: a RecMail served below may add to the list.
        const auto runs = m_runs;
        for (const auto &r : runs) {
            r->cancel = true;
            r->accountStop = true;
            r->cancelClients();
            WorkerPool::instance().cancel(r.get());
        }
        if (clock.elapsed() > kStopWaitMs) {
            wLog(logPrefix + QStringLiteral("the reception run did not end within %1 ms; it is left to end by itself")
                                 .arg(kStopWaitMs));
            return false;
        }
        if (onMainThread())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
}

int ReceptionController::GetRecWorkCount() const
{
    return m_run && !m_run->done ? 100 : 0;
}

bool ReceptionController::IsReceiving(qint64 userid) const
{
    return userid > 0 && m_run && !m_run->done && m_run->account == userid;
}

bool ReceptionController::waitForRun(int timeoutMs)
{
    auto run = m_run;
    if (!run)
        return true;
    QElapsedTimer clock;
    clock.start();
    // The run's hand-overs wake this thread; the timer only bounds the wait for its end.
    QTimer tick;
    const bool main = onMainThread();
    if (main)
        tick.start(10);
    while (!run->done) {
        if (timeoutMs >= 0 && clock.elapsed() > timeoutMs)
            return false;
        if (main)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        else
            QThread::msleep(2);
    }
    return true;
}

bool ReceptionController::GetUserImapFolder(const QString &UserID, const QString &FolderName, quint8 Op,
                                            const QString &OldName)
{
    bool idOk = false;
    const qint64 userid = TrimText(UserID).toLongLong(&idOk);
    if (!idOk)
        return false;
    struct Outcome
    {
        std::atomic<bool> done{false};
        bool result = false;
        QString error;
    };
    auto out = std::make_shared<Outcome>();
    const QString name = FolderName, old = OldName;
    const int op = Op;
    WorkerPool::instance().post(
        [out, userid, name, op, old] {
            try {
                out->result = ImapFolderCommand(userid, name, op, old, &out->error);
            } catch (const std::exception &e) {
                wLog(QStringLiteral("TMailReceive.GetUserImapFolder --") + errorText(e));
            }
            out->done = true;
        },
        out.get(), [out] { out->done = true; });
    // A slow server keeps the caller's window alive: events are served while it works.
    const bool main = onMainThread();
    QTimer tick;
    if (main)
        tick.start(10);
    while (!out->done) {
        if (main)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        else
            QThread::msleep(2);
    }
    QMutexLocker lock(&m_sink->lock);
    if (m_sink->sink && !out->error.isEmpty())
        m_sink->sink->ShowAlert(m_texts.s错误, out->error, 2);
    if (m_sink->sink && out->result && op >= 0 && op <= 2)
        m_sink->sink->GetImapBox(QString::number(userid));
    return out->result;
}

ReceptionFigures ReceptionController::lastFigures() const
{
    if (!m_run)
        return {};
    QMutexLocker lock(&m_run->figuresLock);
    return m_run->figures;
}

void ReceptionController::Run::finish()
{
    {
        QMutexLocker lock(&clientLock);
        if (clpop) {
            try {
                clpop->close();
            } catch (...) {
            }
            clpop.reset();
        }
        if (climap) {
            try {
                climap->close();
            } catch (...) {
            }
            climap.reset();
        }
        pools.PopListFree();
        pools.ImapListFree();
    }
    done = true;
}

void ReceptionController::Run::DoRecMail()
{
    status(texts.s准备接收邮件);
    try {
        mt::db::Connection conn;
        QString sql = QStringLiteral("SELECT * FROM emailuser WHERE ")
            + mt::accounts::ReaderCondition(mt::accounts::Reader::Reception);
        QVariantList params;
        bool all = userId.isEmpty();
        bool idOk = true;
        if (!all) {
            const qint64 id = userId.toLongLong(&idOk);
            sql += QStringLiteral(" AND \"Userid\" = $1");
            params << id;
        }
        sql += QStringLiteral(" ORDER BY \"SortID\"");
        mt::db::Query q(&conn);
        q.setSql(sql);
        q.setParams(params);
        if (idOk && !stopped())
            q.open();
        const int limitMs = AccountTimeLimitMs();
        for (; idOk && !q.eof() && !runStopped(); q.next()) {
            const qint64 userid = q.intValue(QStringLiteral("Userid"));
            const int recGb = int(q.intValue(QStringLiteral("RecGB")));
            const QString address = q.value(QStringLiteral("EmailAddr"));
            MailServer server;
            account = userid;
            accountFailed = false;
            failureWhy.clear();
            jobDatabaseFailed = false;
            accountStop = cancel.load();
            ReceptionFigures before;
            count([&before](ReceptionFigures &f) { before = f; });
            bool deletedMeanwhile = false;
            AccountWatch watch(*this, userid, limitMs);
            try {
                ReadMailServer(q, server);
                // Read before anything of the account is touched on disk: one deleted since
                // the list was read is passed over without a trace.
                if (AccountDeletedNow(userid)) {
                    deletedMeanwhile = true;
                } else {
                    const int isTarvo =
                        q.isNull(QStringLiteral("isTarvo")) ? 0 : int(q.intValue(QStringLiteral("isTarvo")));
                    checkTarvo(userid, isTarvo, address, server.Password);
                    status(texts.s准备接收 + QStringLiteral(" :") + address);
                    // One reception of an account at a time, across processes; the holder clears
                    // what a reception cut short left behind before it fetches anything. A
                    // deletion takes the same lock before it removes the account's folder.
                    AccountReceptionLock receiving(userid);
                    if (!receiving.refusal().isEmpty()) {
                        // Not another reception: nothing guards the account's files, so it is left alone.
                        throw std::runtime_error(("无法使用接收锁文件，此账号未接收: " + receiving.refusal()).toStdString());
                    }
                    if (!receiving.isHeld()) {
                        count([](ReceptionFigures &f) { ++f.held; });
                        wLog(QStringLiteral("EMailReceive Error --") + address
                             + QStringLiteral(" -- another reception of this account is running; skipped"));
                        status(texts.s正在接收 + QStringLiteral(" ") + address
                               + QStringLiteral(" 已跳过：另一个接收（本程序或另一个程序）正在接收此账号"));
                    } else if (AccountDeletedNow(userid)) {
                        // Deleted while we waited for the lock: the folder the lock made goes again.
                        deletedMeanwhile = true;
                        receiving.dropWithFolder();
                    } else {
                        CleanReceptionLeftovers(userid);
                        if (q.intValue(QStringLiteral("Ispop"), -1) == 1)
                            popBranch(userid, recGb, server.DelMailDay, address, server);
                        else if (seams.imapBranch)
                            seams.imapBranch(userid);
                        else
                            imapBranch(userid, recGb, server.DelMailDay, address, server);
                        // Asked once more while the lock still keeps the deletion waiting, so a
                        // deletion is never missed between the last poll and the end.
                        if (!watch.deleted() && AccountDeletedNow(userid))
                            deletedMeanwhile = true;
                    }
                }
            } catch (const std::exception &e) {
                if (!watch.deleted()) {
                    accountError(failureText(e, texts));
                    wLog(QStringLiteral("EMailReceive Error --") + address + QStringLiteral(" -- ") + errorText(e));
                    alert(texts.s错误, ShownAccountText(address) + QStringLiteral(" -- ") + errorText(e), 2);
                }
            }
            if (watch.deleted() || deletedMeanwhile) {
                // What this run wrote for the account is the deletion's to remove: nothing of
                // it counts as stored, and a failure its stop caused is no account error.
                count([&before, this](ReceptionFigures &f) {
                    f.stored = before.stored;
                    f.failed = before.failed;
                    ++f.deleted;
                    if (accountFailed)
                        --f.errors;
                });
                accountFailed = false;
                wLog(QStringLiteral("MailReceive.DoRecMail -- ") + address
                     + QStringLiteral(" -- the account was deleted during the reception; stopped, nothing of it kept"));
                status(texts.s正在接收 + QStringLiteral(" ") + address
                       + QStringLiteral(" 账号已被删除，接收已停止，未保存任何邮件"));
                account = 0;
                count([](ReceptionFigures &f) { ++f.accounts; });
                continue;
            }
            if (watch.expired() && !runStopped()) {
                // What arrived whole is kept; the rest comes at the next run.
                const QString seconds = QString::number(limitMs / 1000);
                // What the stop broke off is no cause of its own.
                failureWhy = QStringLiteral("超过 ") + seconds + QStringLiteral(" 秒未完成，其余邮件下次接收");
                accountError();
                count([](ReceptionFigures &f) { ++f.timeLimited; });
                wLog(QStringLiteral("MailReceive.DoRecMail -- ") + address + QStringLiteral(" -- stopped after ") + seconds
                     + QStringLiteral(" s, the account's time limit; the rest follows at the next reception"));
                status(texts.s正在接收 + QStringLiteral(" ") + address + QStringLiteral(" 超过 ") + seconds
                       + QStringLiteral(" 秒未完成，已停止，其余邮件下次接收"));
            }
            if (accountFailed && !runStopped()) {
                // The account's last word says it failed, never "done" or "nothing new".
                const QString why = failureWhy.isEmpty() ? texts.s详见日志 : failureWhy;
                status(texts.s接收失败 + QStringLiteral(" ") + address + QStringLiteral("：") + why);
                failedAccounts << address + QLatin1Char(' ') + why;
            }
            account = 0;
            // Every account taken up gets its stamp, one cut short by a stop too.
            count([](ReceptionFigures &f) { ++f.accounts; });
            WriteIniFile(GetOptionDir() + QStringLiteral("Receive.ini"), QStringLiteral("REC"),
                         QStringLiteral("P") + QString::number(userid),
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmm")));
        }
    } catch (const std::exception &e) {
        wLog(QStringLiteral("DoRecMail --") + errorText(e));
        const QString why = errorText(e);
        count([&why](ReceptionFigures &f) { f.runError = why; });
    }
    status(runEndText());
    finish();
}

QString ReceptionController::Run::runEndText() const
{
    // The run's last line stays in the status bar: it must not hide that an account failed,
    // nor which one and why (the first few; the log has all).
    if (failedAccounts.isEmpty())
        return texts.s接收完成;
    constexpr int kNamed = 3;
    QString text = texts.s接收完成 + QStringLiteral("，%1 个账号接收失败：").arg(failedAccounts.size())
        + failedAccounts.mid(0, kNamed).join(QStringLiteral("；"));
    if (failedAccounts.size() > kNamed)
        text += QStringLiteral("；…");
    return text;
}

void ReceptionController::Run::checkTarvo(qint64 userid, int isTarvo, const QString &address,
                                          const QString &passwordHex)
{
    if (isTarvo == 2)
        return;
    if (isTarvo != 1) {
        status(QStringLiteral("接收 ") + address + QStringLiteral(" 判断是否Tarvo企业邮箱"));
        const QString brand = MxBrand();
        int answer = 0;
        for (const QString &resolver : MxResolvers()) {
            if (stopped())
                return;
            answer = GetDoMainMx(address, resolver, brand);
            if (answer != 0)
                break;
        }
        if (answer == 0)
            return;
        mt::db::execSql(QStringLiteral("UPDATE emailuser SET \"isTarvo\" = $1 WHERE \"Userid\" = $2"),
                        {answer, userid});
        if (answer != 1)
            return;
    }
    status(QStringLiteral("接收 ") + address + QStringLiteral(" EA企业通讯录"));
    QString password;
    try {
        password = DecryptStr(passwordHex);
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TMailReceive.GetEAMsg --") + errorText(e) + QStringLiteral(" -- ") + address);
        return;
    }
    // Address and password travel as two values, so a password with "+" or blanks arrives whole.
    std::weak_ptr<SinkRef> ref = sink;
    WorkerPool::instance().postToMainThread([ref, address, password] {
        auto r = ref.lock();
        if (!r)
            return;
        QMutexLocker lock(&r->lock);
        try {
            if (r->sink)
                r->sink->GetTarvoEa(address, password);
        } catch (const std::exception &e) {
            wLog(QStringLiteral("TMailReceive.GetEAMsg --") + QString::fromUtf8(e.what()));
        }
    });
}

namespace {

// A queued message job's hold on its run: the pending count and, should the job be dropped
// before it runs, its pool client are given back when the job goes, whichever way.
template <class Run>
struct JobTicket
{
    std::shared_ptr<Run> run;
    std::function<void(int)> release;
    int slot = -1;
    bool ran = false;
    ~JobTicket()
    {
        if (!ran && release)
            release(slot);
        std::lock_guard lock(run->jobsLock);
        --run->pending;
        run->jobEnded.notify_all();
    }
};

} // namespace

void ReceptionController::Run::waitForJobs(int limit)
{
    std::unique_lock lock(jobsLock);
    // Slices: a stop sets its flag without taking the lock.
    while (pending >= limit && !stopped())
        jobEnded.wait_for(lock, std::chrono::milliseconds(20));
}

void ReceptionController::Run::queueJobs(int total, const std::function<int()> &takeSlot,
                                         const std::function<void(int)> &release,
                                         const std::function<std::function<void()>(int, int)> &makeJob,
                                         const std::function<QString(int)> &statusText)
{
    auto diskFree = seams.diskFreeMB ? seams.diskFreeMB : [] { return DiskFreeMB(GetExePath()); };
    const bool paced = !seams.unpaced;
    pending = 0;
    JobGroup group(JobGroup::Kind::Unordered, this);
    QElapsedTimer queuedAt;  // when the last job was queued
    bool justQueued = false;
    int queued = 0;
    while (queued < total && !stopped()) {
        if (diskFree() <= kMinFreeMB)
            break;
        // Right after a job the poll's 50 ms follow the planned end of the 100 ms pause, so
        // a late wake-up is not paid twice and jobs go at most one per 150 ms, no slower.
        if (paced) {
            const qint64 poll = justQueued ? 150 - queuedAt.elapsed() : 50;
            if (poll > 0)
                QThread::msleep(poll);
        } else {
            // Unpaced: the next job goes as soon as one ends, no polling.
            waitForJobs(kMaxJobs);
        }
        justQueued = false;
        if (pending >= kMaxJobs)
            continue;
        const int slot = takeSlot();
        if (slot < 0) {
            if (!paced)
                QThread::msleep(1);
            continue;
        }
        // The pause after queuing counts from this moment, so the status hand-over below
        // takes nothing from the queue's pace.
        queuedAt.start();
        justQueued = true;
        const int now = ++pending;
        count([now](ReceptionFigures &f) { f.maxPendingJobs = std::max(f.maxPendingJobs, now); });
        auto ticket = std::make_shared<JobTicket<Run>>();
        ticket->run = shared_from_this();
        ticket->release = release;
        ticket->slot = slot;
        auto job = makeJob(slot, queued);
        group.add([ticket, job] {
            ticket->ran = true;
            job();
        });
        ++queued;
        status(statusText(queued));
        if (paced && queuedAt.elapsed() < 100)
            QThread::msleep(100 - queuedAt.elapsed());
    }
    // Every job counts as pending from the moment it is queued, so waiting for the count to
    // drop is enough: no pause first for the last job to start, no polling.
    waitForJobs(1);
    if (stopped())
        group.cancel();
    group.wait();
}

void ReceptionController::Run::popBranch(qint64 userid, int recGb, int delMailDay, const QString &address,
                                         const MailServer &server)
{
    QStringList serverUids;
    std::optional<mt::mail::MailError> openFailure;
    try {
        {
            QMutexLocker lock(&clientLock);
            if (!clpop) {
                clpop = std::make_unique<Pop3Client>();
                clpop->setOwnThread(true);
            }
            try {
                clpop->close();
            } catch (...) {
            }
            SetPop(*clpop, server);
            pools.PopListFree();
            pools.popListCreate(server);
        }
        if (!stopped())
            clpop->inSession([&] { OpenPOPServer(*clpop, 1, nullptr, &openFailure); });
    } catch (const std::exception &e) {
        wLog(QStringLiteral("MailReceive.DoRecMail POP --") + errorText(e) + QStringLiteral(" -- ") + address);
        alert(texts.s错误 + ShownAccountText(address), MailFailureText(e) + QLatin1Char('\n') + ShownAccountText(errorText(e)), 2);
    }
    if (stopped())
        return;
    if (clpop->isConnected()) {
        try {
            clpop->inSession([&] {
                for (const auto &entry : clpop->uidl())
                    serverUids << entry.second;
            });
        } catch (const std::exception &e) {
            wLog(QStringLiteral("MailReceive.DoRecMail POPGetList --") + errorText(e) + QStringLiteral(" -- ") + address);
            accountError(failureText(e, texts));
        }
    } else {
        accountError(openFailure ? failureText(*openFailure, texts) : QString());
    }
    const QString nothingNew = texts.s正在接收 + QStringLiteral(" ") + address + QStringLiteral(" ") + texts.s没有新邮件;
    if (serverUids.isEmpty()) {
        if (!accountFailed)
            status(nothingNew);
        return;
    }
    QStringList expired, newLines;
    RcvMailUID(userid, 0, expired, newLines, serverUids, delMailDay);
    newLines = GetUidList(newLines);
    if (newLines.isEmpty()) {
        status(nothingNew);
        return;
    }
    {
        QMutexLocker lock(&clientLock);
        try {
            clpop->close();
        } catch (...) {
        }
    }
    if (seams.afterListing)
        seams.afterListing(userid);

    const int total = int(newLines.size());
    PopJobContext ctx;
    ctx.pools = &pools;
    ctx.cancelled = &accountStop;
    ctx.beforeFetch = seams.beforeFetch;
    ctx.status = [this](const QString &text) { status(text); };
    queueJobs(
        total, [this] { return pools.GetRecpop(); }, [this](int slot) { pools.releasePop(slot); },
        [&](int slot, int n) -> std::function<void()> {
            PopJobData data;
            GetIndexUid(newLines.at(n), data.mailindex, data.mailuid);
            data.userid = userid;
            data.popindex = slot;
            data.gb = recGb;
            count([](ReceptionFigures &f) { ++f.queued; });
            auto run = shared_from_this();
            return [run, ctx, data] {
                // The job runs in its client's own thread, where the client's socket stays.
                Pop3Client *client = run->pools.popClient(data.popindex);
                const PopJobResult r = client ? client->inSession([&] { return DoRecpop(ctx, data); })
                                              : DoRecpop(ctx, data);
                run->count([r](ReceptionFigures &f) {
                    if (r == PopJobResult::Stored)
                        ++f.stored;
                    else if (r == PopJobResult::Vanished)
                        ++f.vanished;
                    else if (r == PopJobResult::Skipped)
                        ++f.skipped;
                    else
                        ++f.failed;
                });
            };
        },
        [&](int queued) {
            return texts.s正在接收 + address + QStringLiteral(" ") + texts.s新邮件 + QStringLiteral(" ")
                + QString::number(total) + QStringLiteral(" ") + texts.s正在接收 + QStringLiteral(" ")
                + QString::number(queued);
        });
}

void ReceptionController::Run::closeImap()
{
    QMutexLocker lock(&clientLock);
    try {
        if (climap)
            climap->close();
    } catch (...) {
    }
}

void ReceptionController::Run::imapBranch(qint64 userid, int recGb, int delMailDay, const QString &address,
                                          const MailServer &server)
{
    std::optional<mt::mail::MailError> openFailure;
    auto openControl = [&](int showAlert) {
        if (stopped() || !OpenImap(*climap, showAlert, nullptr, &openFailure))
            return false;
        try {
            climap->id();
        } catch (...) {
        }
        return true;
    };
    try {
        {
            QMutexLocker lock(&clientLock);
            if (!climap)
                climap = std::make_unique<ImapClient>();
            try {
                climap->close();
            } catch (...) {
            }
            Setimap(*climap, server);
            pools.ImapListFree();
            pools.imapListCreate(server);
            climap->clearSelected();
        }
        QString error;
        if (!stopped() && !OpenImap(*climap, 0, &error, &openFailure))
            throw std::runtime_error(error.toStdString());
        try {
            climap->id();
        } catch (...) {
        }
    } catch (const std::exception &e) {
        wLog(QStringLiteral("MailReceive.DoRecMail Imap Open --") + address + QStringLiteral(" - ") + errorText(e));
        // The cause in words first; the servers' own answers follow.
        alert(texts.s错误 + ShownAccountText(address),
              (openFailure ? MailFailureText(*openFailure) + QLatin1Char('\n') : QString()) + ShownAccountText(errorText(e)), 2);
    }
    if (stopped())
        return;
    if (climap->isConnected()) {
        if (!GetImapFolder(userid, *climap) && !stopped()) {
            // The folders already known are still received, but the run does not say all went well.
            accountError(QStringLiteral("读取服务器文件夹列表失败"));
            wLog(QStringLiteral("MailReceive.DoRecMail Imap --") + address
                 + QStringLiteral(" - the server's folder list could not be read (cut or connection lost); "
                                  "folders new or renamed on the server are not received"));
            status(texts.s正在接收 + QStringLiteral(" ") + address + QStringLiteral(" 读取服务器文件夹列表失败"));
        }
        if (seams.afterFolderList)
            seams.afterFolderList(userid);
        if (!SetImapFolderAll(userid) && !stopped())
            accountError(texts.s数据库出错);
        auto ref = sink;
        const QString popId = QString::number(userid);
        WorkerPool::instance().runInMainThread([&] {
            QMutexLocker lock(&ref->lock);
            if (ref->sink)
                ref->sink->GetImapBox(popId);
        });
    } else {
        accountError(openFailure ? failureText(*openFailure, texts) : QString());
        // The same refusal would come back for every folder.
        if (openFailure && mt::mail::isPermanentRefusal(*openFailure))
            return;
    }
    QList<ImapFolderRow> rows;
    try {
        rows = ImapFolderRows(userid);
    } catch (const std::exception &e) {
        wLog(QStringLiteral("MailReceive.DoRecMail Imap --") + address + QStringLiteral(" - ") + errorText(e));
        if (!stopped())
            accountError(failureText(e, texts));
    }
    for (const ImapFolderRow &row : rows) {
        if (stopped())
            break;
        // Folders that only hold others are never selected.
        if (row.sdirver < 0)
            continue;
        // Local sent mail waiting for its server copy is queued whatever becomes of the
        // folder's own reception below.
        struct QueueSentCopies
        {
            qint64 userid;
            bool sent;
            ~QueueSentCopies()
            {
                if (sent)
                    GetImapAppendMail(userid);
            }
        } queueSentCopies{userid, row.dirid == -7};
        const QString shown = row.dirid < 0 ? LangText(QStringLiteral("3007"), QString::number(row.dirindex), row.dispname)
                                            : row.dispname;
        const QString nothingNew = texts.s正在接收 + QStringLiteral(" ") + address + QStringLiteral(" ") + shown
            + QStringLiteral(" ") + texts.s文件夹没有新邮件;
        QStringList serverUids;
        QStringList newLines;
        qint64 validity = 0;
        try {
            climap->clearSelected();
            if (!climap->isConnected() && !openControl(0)) {
                if (!stopped()) {
                    accountError(openFailure ? failureText(*openFailure, texts) : QString());
                    wLog(QStringLiteral("MailReceive.DoRecMail Imap --") + address + QStringLiteral(" - ") + row.sdirname
                         + QStringLiteral(" - not received: the connection could not be opened again"));
                }
                if (openFailure && mt::mail::isPermanentRefusal(*openFailure))
                    break;
                continue;
            }
            const auto info = climap->select(row.sdirname);
            validity = info.uidValidity;
            // A folder whose UIDVALIDITY moved since the mirror is left to the next run's mirror;
            // nothing of it is received now, which the run says.
            if (qint64(validity) != row.sdirver) {
                accountError();
                wLog(QStringLiteral("MailReceive.DoRecMail Imap --") + address + QStringLiteral(" - UIDVALIDITY of ")
                     + row.sdirname + QStringLiteral(" changed since the folder list was read; the folder was not received"));
                status(texts.s正在接收 + QStringLiteral(" ") + address + QStringLiteral(" ") + shown
                       + QStringLiteral(" 文件夹标识（UIDVALIDITY）已变化，本次未接收"));
                continue;
            }
            if (info.exists > 0)
                for (const quint32 uid : climap->fetchUidList(QStringLiteral("1:*")))
                    serverUids << QString::number(uid);
        } catch (const std::exception &e) {
            wLog(QStringLiteral("MailReceive.DoRecMail Imap --") + address + QStringLiteral(" - ") + row.sdirname
                 + QStringLiteral(" - ") + errorText(e));
            if (!stopped())
                accountError();
            continue;
        }
        if (!serverUids.isEmpty()) {
            QStringList expired;
            RcvMailUID(userid, row.iid, expired, newLines, serverUids, delMailDay);
            newLines = GetUidList(newLines);
        }
        if (newLines.isEmpty()) {
            status(nothingNew);
        } else {
            closeImap();
            if (seams.afterListing)
                seams.afterListing(userid);
            const int total = int(newLines.size());
            // One UID FETCH per job; small folders still spread over the four connections.
            const int batch = std::clamp((total + kMaxJobs - 1) / kMaxJobs, 1, kImapBatch);
            const int jobs = (total + batch - 1) / batch;
            ImapJobContext ctx;
            ctx.pools = &pools;
            ctx.cancelled = &accountStop;
            ctx.status = [this](const QString &text) { status(text); };
            queueJobs(
                jobs, [this] { return pools.GetRecImap(); }, [this](int slot) { pools.releaseImap(slot); },
                [&](int slot, int n) -> std::function<void()> {
                    ImapJobData data;
                    data.imapfolder = row.sdirname;
                    data.imapfolderid = row.iid;
                    data.uidValidity = validity;
                    data.dirindex = row.dirindex;
                    data.dirid = row.dirid;
                    data.userid = userid;
                    data.imapindex = slot;
                    data.gb = recGb;
                    for (int i = n * batch; i < std::min(total, (n + 1) * batch); ++i) {
                        QString index, uid;
                        GetIndexUid(newLines.at(i), index, uid);
                        data.mails << qMakePair(index, uid);
                    }
                    const int size = int(data.mails.size());
                    count([size](ReceptionFigures &f) { f.queued += size; });
                    auto run = shared_from_this();
                    return [run, ctx, data] {
                        const ImapJobCounts c = DoRecImap(ctx, data);
                        if (c.databaseFailed)
                            run->jobDatabaseFailed = true;
                        run->count([c](ReceptionFigures &f) {
                            f.stored += c.stored;
                            f.recorded += c.recorded;
                            f.skipped += c.skipped;
                            f.failed += c.failed;
                        });
                    };
                },
                [&](int queued) {
                    return texts.s正在接收 + QStringLiteral(" ") + address + QStringLiteral(" ") + texts.s文件夹
                        + QStringLiteral(" ") + shown + QStringLiteral(" ") + texts.s新邮件 + QStringLiteral(" ")
                        + QString::number(total) + texts.s封 + QStringLiteral(" ") + texts.s正在接收
                        + QString::number(std::min(total, queued * batch)) + QStringLiteral(" ") + texts.s封;
                });
            // What the jobs could not record is fetched again next run; the run says it failed.
            if (jobDatabaseFailed.exchange(false) && !stopped()) {
                accountError(texts.s数据库出错);
                wLog(QStringLiteral("MailReceive.DoRecMail Imap --") + address + QStringLiteral(" - ") + row.sdirname
                     + QStringLiteral(" - the database failed during the download; the rest follows at the next reception"));
                break;
            }
        }
    }
    closeImap();
    if (!accountFailed)
        status(texts.s接收完成 + QStringLiteral(" ") + address);
}

} // namespace mt::reception
