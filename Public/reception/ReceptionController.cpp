#include "Public/reception/ReceptionController.h"

#include "Public/MailServers.h"
#include "Public/ReceptionFiles.h"
#include "Public/reception/MxLookup.h"
#include "Public/uDesStr.h"
#include "Public/uQvunit.h"
#include "platform/db/Db.h"
#include "platform/win/WorkerPool.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QThread>

using mt::mail::Pop3Client;

namespace mt::reception {

// Per-run state: owned by the run job, so a run that replaces another never frees the
// other's pools or clients.
struct ReceptionController::Run
{
    QString userId;
    std::atomic<bool> cancel{false};
    std::atomic<bool> done{false};
    QMutex clientLock;  // guards clpop and the pools against a concurrent stop
    std::unique_ptr<Pop3Client> clpop;
    MailClientPools pools;
    std::atomic<int> pending{0};
    mutable QMutex figuresLock;
    ReceptionFigures figures;

    void cancelClients()
    {
        QMutexLocker lock(&clientLock);
        if (clpop)
            clpop->cancel();
        for (int i = 0; i < MailClientPools::kSlots; ++i)
            if (Pop3Client *c = pools.popClient(i))
                c->cancel();
    }
    void count(const std::function<void(ReceptionFigures &)> &fn)
    {
        QMutexLocker lock(&figuresLock);
        fn(figures);
    }
};

// The sink as the posted hand-overs see it: cleared when the controller goes.
struct ReceptionController::SinkRef
{
    QMutex lock;
    ReceptionSink *sink = nullptr;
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
    try {
        if (m_run)
            stopRun(m_run);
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

void ReceptionController::status(const QString &text)
{
    auto ref = m_sink;
    const bool ran = WorkerPool::instance().runInMainThread([&] {
        QMutexLocker lock(&ref->lock);
        if (ref->sink)
            ref->sink->ShowStatusMsg(text);
    });
    if (!ran)
        wLog(QStringLiteral("TMailReceive.DspMsg --the application is ending"));
}

void ReceptionController::alert(const QString &caption, const QString &text, int imageIndex)
{
    auto ref = m_sink;
    WorkerPool::instance().runInMainThread([&] {
        QMutexLocker lock(&ref->lock);
        if (ref->sink)
            ref->sink->ShowAlert(caption, text, imageIndex);
    });
}

void ReceptionController::RecMail(const QString &UserID)
{
    try {
        isRecAllOK = false;
        if (m_run)
            stopRun(m_run);
        auto run = std::make_shared<Run>();
        run->userId = TrimText(UserID);
        m_run = run;
        // The run job itself is never dropped by a cancel: it must get to its end to free the run.
        WorkerPool::instance().post([this, run] { DoRecMail(run); }, m_sink.get());
    } catch (const std::exception &e) {
        isRecAllOK = true;
        wLog(QStringLiteral("TMailReceive.RecMail --") + errorText(e));
    }
}

void ReceptionController::Stoppop()
{
    try {
        if (m_run)
            stopRun(m_run);
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TMailReceive.Stoppop --") + errorText(e));
    }
}

void ReceptionController::stopRun(const std::shared_ptr<Run> &run)
{
    // Cancel flags and aborted waits only: a client is never pointed at another server,
    // so no reconnect can hand the account's login to whatever listens there.
    run->cancel = true;
    run->cancelClients();
    WorkerPool::instance().cancel(run.get());
    QElapsedTimer clock;
    clock.start();
    while (!run->done) {
        if (onMainThread())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
        if (clock.elapsed() > 2000 && clock.elapsed() % 1000 < 3)
            run->cancelClients();  // a client opened after the first cancel
    }
}

int ReceptionController::GetRecWorkCount() const
{
    return (m_run && !m_run->done) || !isRecAllOK ? 100 : 0;
}

bool ReceptionController::waitForRun(int timeoutMs)
{
    auto run = m_run;
    if (!run)
        return true;
    QElapsedTimer clock;
    clock.start();
    while (!run->done) {
        if (timeoutMs >= 0 && clock.elapsed() > timeoutMs)
            return false;
        if (onMainThread())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

ReceptionFigures ReceptionController::lastFigures() const
{
    if (!m_run)
        return {};
    QMutexLocker lock(&m_run->figuresLock);
    return m_run->figures;
}

void ReceptionController::DoRecMail(const std::shared_ptr<Run> &run)
{
    status(m_texts.s准备接收邮件);
    try {
        mt::db::Connection conn;
        QString sql = QStringLiteral("SELECT * FROM emailuser WHERE \"Status\" = 0 AND \"IsUse\" = 0");
        QVariantList params;
        bool all = run->userId.isEmpty();
        bool idOk = true;
        if (!all) {
            const qint64 id = run->userId.toLongLong(&idOk);
            sql += QStringLiteral(" AND \"Userid\" = $1");
            params << id;
        }
        sql += QStringLiteral(" ORDER BY \"SortID\"");
        mt::db::Query q(&conn);
        q.setSql(sql);
        q.setParams(params);
        if (idOk)
            q.open();
        for (; idOk && !q.eof() && !run->cancel; q.next()) {
            const qint64 userid = q.intValue(QStringLiteral("Userid"));
            const int recGb = int(q.intValue(QStringLiteral("RecGB")));
            const QString address = q.value(QStringLiteral("EmailAddr"));
            MailServer server;
            try {
                ReadMailServer(q, server);
                const int isTarvo = q.isNull(QStringLiteral("isTarvo")) ? 0 : int(q.intValue(QStringLiteral("isTarvo")));
                checkTarvo(*run, userid, isTarvo, address, server.Password);
                status(m_texts.s准备接收 + QStringLiteral(" :") + address);
                if (q.intValue(QStringLiteral("Ispop"), -1) == 1)
                    popBranch(run, userid, recGb, server.DelMailDay, address, server);
                else if (m_seams.imapBranch)
                    m_seams.imapBranch(userid);
            } catch (const std::exception &e) {
                run->count([](ReceptionFigures &f) { ++f.errors; });
                wLog(QStringLiteral("EMailReceive Error --") + address + QStringLiteral(" -- ") + errorText(e));
                alert(m_texts.s错误, address + QStringLiteral(" -- ") + errorText(e), 2);
            }
            if (run->cancel)
                break;
            run->count([](ReceptionFigures &f) { ++f.accounts; });
            WriteIniFile(GetOptionDir() + QStringLiteral("Receive.ini"), QStringLiteral("REC"),
                         QStringLiteral("P") + QString::number(userid),
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmm")));
        }
    } catch (const std::exception &e) {
        wLog(QStringLiteral("DoRecMail --") + errorText(e));
    }
    status(m_texts.s接收完成);
    {
        QMutexLocker lock(&run->clientLock);
        if (run->clpop) {
            try {
                run->clpop->close();
            } catch (...) {
            }
            run->clpop.reset();
        }
        run->pools.PopListFree();
        run->pools.ImapListFree();
    }
    if (m_run == run)
        isRecAllOK = true;
    run->done = true;
}

void ReceptionController::checkTarvo(Run &run, qint64 userid, int isTarvo, const QString &address,
                                     const QString &passwordHex)
{
    if (isTarvo == 2)
        return;
    if (isTarvo != 1) {
        status(QStringLiteral("接收 ") + address + QStringLiteral(" 判断是否Tarvo企业邮箱"));
        const QString brand = MxBrand();
        int answer = 0;
        for (const QString &resolver : MxResolvers()) {
            if (run.cancel)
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
    std::weak_ptr<SinkRef> ref = m_sink;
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

void ReceptionController::popBranch(const std::shared_ptr<Run> &run, qint64 userid, int recGb, int delMailDay,
                                    const QString &address, const MailServer &server)
{
    QStringList serverUids;
    try {
        {
            QMutexLocker lock(&run->clientLock);
            if (!run->clpop)
                run->clpop = std::make_unique<Pop3Client>();
            try {
                run->clpop->close();
            } catch (...) {
            }
            SetPop(*run->clpop, server);
            run->pools.PopListFree();
            run->pools.popListCreate(server);
        }
        if (!run->cancel)
            OpenPOPServer(*run->clpop, 1);
    } catch (const std::exception &e) {
        wLog(QStringLiteral("MailReceive.DoRecMail POP --") + errorText(e) + QStringLiteral(" -- ") + address);
        alert(m_texts.s错误 + address, errorText(e), 2);
    }
    if (run->cancel)
        return;
    if (run->clpop->isConnected()) {
        try {
            for (const auto &entry : run->clpop->uidl())
                serverUids << entry.second;
        } catch (const std::exception &e) {
            wLog(QStringLiteral("MailReceive.DoRecMail POPGetList --") + errorText(e) + QStringLiteral(" -- ") + address);
        }
    } else {
        run->count([](ReceptionFigures &f) { ++f.errors; });
    }
    const QString nothingNew = m_texts.s正在接收 + QStringLiteral(" ") + address + QStringLiteral(" ") + m_texts.s没有新邮件;
    if (serverUids.isEmpty()) {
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
        QMutexLocker lock(&run->clientLock);
        try {
            run->clpop->close();
        } catch (...) {
        }
    }
    if (m_seams.afterListing)
        m_seams.afterListing(userid);

    const int total = int(newLines.size());
    PopJobContext ctx;
    ctx.pools = &run->pools;
    ctx.cancelled = &run->cancel;
    ctx.beforeFetch = m_seams.beforeFetch;
    ctx.status = [this](const QString &text) { status(text); };
    auto diskFree = m_seams.diskFreeMB ? m_seams.diskFreeMB : [] { return DiskFreeMB(GetExePath()); };
    run->pending = 0;
    JobGroup group(JobGroup::Kind::Unordered, run.get());
    while (!newLines.isEmpty() && !run->cancel) {
        if (diskFree() <= kMinFreeMB)
            break;
        QThread::msleep(50);
        if (run->pending >= kMaxJobs)
            continue;
        const int index = run->pools.GetRecpop();
        if (index < 0)
            continue;
        PopJobData data;
        GetIndexUid(newLines.first(), data.mailindex, data.mailuid);
        data.userid = userid;
        data.popindex = index;
        data.gb = recGb;
        const int now = ++run->pending;
        run->count([now](ReceptionFigures &f) {
            ++f.queued;
            f.maxPendingJobs = std::max(f.maxPendingJobs, now);
        });
        group.add([run, ctx, data] {
            const PopJobResult r = DoRecpop(ctx, data);
            run->count([r](ReceptionFigures &f) {
                if (r == PopJobResult::Stored)
                    ++f.stored;
                else if (r == PopJobResult::Vanished)
                    ++f.vanished;
                else
                    ++f.failed;
            });
            --run->pending;
        });
        newLines.removeFirst();
        status(m_texts.s正在接收 + address + QStringLiteral(" ") + m_texts.s新邮件 + QStringLiteral(" ")
               + QString::number(total) + QStringLiteral(" ") + m_texts.s正在接收 + QStringLiteral(" ")
               + QString::number(total - newLines.size()));
        QThread::msleep(100);
    }
    QThread::msleep(500);
    while (run->pending > 0 && !run->cancel)
        QThread::msleep(1);
    if (run->cancel)
        group.cancel();
    group.wait();
}

} // namespace mt::reception
