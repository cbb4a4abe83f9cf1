#include "decoder/Tfunwrap.h"

#include "Public/DecoderNotices.h"
#include "Public/ReceptionFiles.h"
#include "Public/uQvunit.h"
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
#include <QtDebug>
#include <algorithm>

namespace {

QString nowLogText(const QString &where, const std::exception &e)
{
    return where + QString::fromUtf8(e.what());
}

} // namespace

Tfunwrap::Tfunwrap(QObject *parent) : QObject(parent)
{
    m_timerStartMime.setInterval(3000);
    m_timer1.setInterval(4000);
    m_timer1.setSingleShot(true);
    m_timerMailInputAdd.setInterval(15000);
    m_timer2.setInterval(500);
    m_timer2.setSingleShot(true);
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

void Tfunwrap::GetChkMime()
{
    try {
        {
            std::lock_guard lk(m_lock);
            if (m_unwrapOk || m_countMime != 0 || m_stopping)
                return;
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

QStringList Tfunwrap::CollectJobFiles()
{
    QStringList files;
    mt::db::Connection conn;
    const auto r = conn.exec(QStringLiteral(
        "SELECT \"Userid\" FROM emailuser WHERE \"Status\" = 0 AND \"IsUse\" = 0 ORDER BY \"SortID\""));
    conn.release();
    for (int i = 0; i < r.rowCount(); ++i) {
        const qint64 id = r.toInt(i, QStringLiteral("Userid"));
        if (id <= 0)
            continue;
        const QString in = GetExePath() + QStringLiteral("Storage/") + QString::number(id) + QStringLiteral("/In");
        if (!QFileInfo(in).isDir())
            continue;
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
    try {
        qDebug() << "线程处理解码";
        QElapsedTimer passClock;
        passClock.start();
        QStringList files;
        try {
            files = CollectJobFiles();
        } catch (const std::exception &e) {
            wLog(nowLogText(QStringLiteral("TfunwrapEXE.DoUnwrap --"), e));
        }
        const qint64 collectMs = passClock.elapsed();
        if (!files.isEmpty())
            qDebug() << "线程处理解码 " << files.size();
        qint64 storeNs = 0;

        StoreMail store;
        store.setNotifier([this](const StoredMail &mail) {
            mt::WorkerPool::instance().runInMainThread([this, &mail] { afterStored(mail); });
        });
        for (int i = 0; i < files.size(); ++i) {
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
            UnwrapOneJob(store, files.at(i));
            storeNs += jobClock.nsecsElapsed();
        }
        mt::WorkerPool::instance().runInMainThread([this] { DspMsg(QString()); });
        {
            std::lock_guard lk(m_lock);
            m_countMime = 0;
            m_unwrapOk = false;
        }
        qDebug() << "线程处理解码完成本次结束";
        if (!files.isEmpty()) {
            // One line per pass that did work: where the time of a pass goes.
            qDebug().noquote() << QStringLiteral("pass files=%1 total_ms=%2 collect_ms=%3 jobs_ms=%4 notices_ms=%5")
                                      .arg(files.size())
                                      .arg(passClock.elapsed())
                                      .arg(collectMs)
                                      .arg(storeNs / 1000000)
                                      .arg(m_noticeNs.exchange(0) / 1000000);
        }
    } catch (const std::exception &e) {
        wLog(nowLogText(QStringLiteral("TfunwrapEXE.DoUnwrap --"), e));
        std::lock_guard lk(m_lock);
        m_countMime = 0;
        m_unwrapOk = false;
        qDebug() << "线程处理解码完成本次结束-错误抛出";
    }
    QMetaObject::invokeMethod(this, &Tfunwrap::passFinished, Qt::QueuedConnection);
}

void Tfunwrap::UnwrapOneJob(StoreMail &store, const QString &jobPath)
{
    if (!QFileInfo::exists(jobPath))
        return;
    QByteArray text;
    {
        QFile f(jobPath);
        if (!f.open(QIODevice::ReadOnly)) {
            wLog(QStringLiteral("TfunwrapEXE.DoUnwrap LoadJSon --") + f.errorString());
            return;
        }
        text = f.readAll();
    }
    const auto job = mt::reception::ReceiveJob::parse(text);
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
        return;
    }

    Mailrecv recv;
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
    }
    recv.PopType = job->poptype;
    recv.gb = int(job->gb);

    QString mailId;
    const bool ok = store.UnwrapDec(job->udlid, job->path, recv, mailId, job->sdate, job->uid, job->fguid);
    if (ok) {
        bool found = false;
        try {
            found = GetMailOK(!job->isImap(), job->udlid, recv.ResultDir, job->uid);
        } catch (...) {
        }
        // Without its server-identity row the mail is not safely stored: try again later.
        if (found)
            QFile::remove(jobPath);
        return;
    }

    if (store.lastResult() == StoreMail::Result::EmptyMail) {
        // Fetching it again would give the same empty message for ever: keep its UID line
        // and park the raw file where a person can look at it.
        const QString failedDir = GetExePath() + QStringLiteral("Storage/") + job->uid + QStringLiteral("/Failed");
        mt::makeOwnerOnlyDir(failedDir);
        const QString target = failedDir + QLatin1Char('/') + QFileInfo(job->path).fileName();
        const bool moved = QFile::rename(job->path, target);
        wLog(QStringLiteral("UnwrapDec Error empty message kept in ") + (moved ? target : job->path)
             + QStringLiteral(" -- ") + job->udlid);
        QFile::remove(jobPath);
        return;
    }

    wLog(QStringLiteral("UnwrapDec Error") + job->uidpath + QStringLiteral(" -- ") + job->udlid
         + QStringLiteral(" -- ") + job->path);
    DelUid(job->uidpath, job->udlid);
    QFile::remove(jobPath);
}

bool Tfunwrap::GetMailOK(bool isPop, const QString &uidl, const QString &dirId, const QString &popId)
{
    try {
        bool okPop = false;
        const qint64 pop = popId.trimmed().toLongLong(&okPop);
        if (!okPop)
            return false;
        mt::db::Connection conn;
        mt::db::Result r;
        if (isPop) {
            r = conn.exec(QStringLiteral("SELECT 1 FROM mulid WHERE popid = $1 AND \"UIDL\" = $2 LIMIT 1"),
                          {pop, uidl});
        } else {
            bool okDir = false;
            const qint64 dir = dirId.trimmed().toLongLong(&okDir);
            if (!okDir)
                return false;
            r = conn.exec(QStringLiteral(
                              "SELECT 1 FROM mulid WHERE popid = $1 AND folderid = $2 AND \"UIDL\" = $3 LIMIT 1"),
                          {pop, dir, uidl});
        }
        return r.rowCount() > 0;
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
            qDebug() << "--------SendMail  EMailAdds To Input List------";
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
        mt::sendToHost(GetExePath(), 300, text, 2000);
    } catch (const std::exception &e) {
        wLog(nowLogText(QStringLiteral("TfunwrapEXE.DspMsg --"), e));
    }
}
