#include "Public/filing/UnwrapCore.h"

#include "Public/reception/DecoderNotices.h"
#include "Public/core/Globals.h"
#include "Public/reception/ReceptionFiles.h"
#include "Public/core/uQvunit.h"
#include "platform/win/WorkerPool.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutex>
#include <QPointer>
#include <QTimer>
#include <nlohmann/json.hpp>

Q_LOGGING_CATEGORY(lcUnwrap, "mailtarvo.unwrap", QtInfoMsg)

namespace mt::filing {

struct UnwrapCore::State
{
    mutable QMutex lock;
    int countMime = 0;
    bool eUnwrapOK = false;
    int countNode = 0;
    bool chkNodeOK = false;
    bool sendMailAdds = false;
    HostCalls calls;
    // Owner tag of queue-decoding jobs; this service never posts any, StopMime drops them.
    const char queueTag = 0;
};

namespace {

QString what(const std::exception &e) { return QString::fromUtf8(e.what()); }

// The node text as the workspace gets it: the file's lines joined by line breaks.
QString nodeText(const QByteArray &bytes)
{
    QStringList lines;
    for (const QByteArray &l : mt::reception::SplitLines(bytes))
        lines << QString::fromUtf8(l);
    return lines.join(QLatin1Char('\n'));
}

bool isJsonObject(const QByteArray &bytes)
{
    const auto j = nlohmann::ordered_json::parse(bytes.begin(), bytes.end(), nullptr, false);
    return !j.is_discarded() && j.is_object();
}

} // namespace

// Worker thread: every waiting node file, in name order, goes to the workspace once.
static void runNodeJob(const std::shared_ptr<HostCalls> &calls, const std::function<void()> &done)
{
    try {
        qCDebug(lcUnwrap) << "线程处理解码Node";
        const QStringList files = mt::notices::PendingNodeFilesWithSubfolders();
        if (!files.isEmpty())
            qCDebug(lcUnwrap) << "线程处理解码Node " << files.size();
        for (const QString &path : files) {
            if (mt::WorkerPool::currentJobCancelled())
                break;
            if (!QFile::exists(path))
                continue;
            try {
                QFile f(path);
                if (!f.open(QIODevice::ReadOnly))
                    throw std::runtime_error(f.errorString().toStdString());
                const QByteArray bytes = f.readAll();
                f.close();
                // Not complete yet (or never will be): it stays for a later run.
                if (!isJsonObject(bytes)) {
                    qCDebug(lcUnwrap) << "Tfunwrap.DoUnwrap LoadJSon Node --" << files.size();
                    continue;
                }
                const QString text = nodeText(bytes);
                const bool ran = mt::WorkerPool::instance().runInMainThread([&] {
                    try {
                        if (calls->mailRcvToNode)
                            calls->mailRcvToNode(text);
                    } catch (const std::exception &e) {
                        wLog(QStringLiteral("Tfunwrap.NewMailToNode --") + what(e));
                    }
                });
                if (!ran)
                    break; // shutting down: the file stays for the next start
                if (!QFile::remove(path))
                    wLog(QStringLiteral("Tfunwrap.DoMailNode --cannot delete a handled node file"));
            } catch (const std::exception &) {
                qCDebug(lcUnwrap) << "Tfunwrap.DoUnwrap LoadJSon Node --" << files.size();
            }
        }
    } catch (const std::exception &e) {
        wLog(QStringLiteral("Tfunwrap.DoMailNode --") + what(e));
    }
    done();
    qCDebug(lcUnwrap) << "线程处理解码完成本次结束Node";
}

UnwrapCore::UnwrapCore(HostCalls calls, QObject *parent) : QObject(parent), m_state(std::make_shared<State>())
{
    m_state->calls = std::move(calls);
    const auto timer = [this](int ms, bool on) {
        auto *t = new QTimer(this);
        t->setInterval(ms);
        if (on)
            t->start();
        return t;
    };
    // Queue decoding is the decoder program's work: nothing switches these two on.
    m_timerStartMime = timer(3000, false);
    m_timer1 = timer(TreeRecountDelayMs, false);
    m_timerMailInputAdd = timer(6000, false);
    m_timerChkNode = timer(PollIntervalMs, true);
    m_timerCheckIni = timer(PollIntervalMs, true);
    connect(m_timer1, &QTimer::timeout, this, &UnwrapCore::Timer1Timer);
    connect(m_timerCheckIni, &QTimer::timeout, this, &UnwrapCore::CheckIniTimer);
    // The tick posts the message rather than handling it, as the form's message queue did.
    connect(m_timerChkNode, &QTimer::timeout, this,
            [this] { QMetaObject::invokeMethod(this, &UnwrapCore::ChkNodeMessage, Qt::QueuedConnection); });
}

UnwrapCore::~UnwrapCore()
{
    Shutdown();
}

const void *UnwrapCore::JobOwner() const { return m_state.get(); }

int UnwrapCore::CountMime() const
{
    QMutexLocker l(&m_state->lock);
    return m_state->countMime;
}
bool UnwrapCore::EUnwrapOK() const
{
    QMutexLocker l(&m_state->lock);
    return m_state->eUnwrapOK;
}
int UnwrapCore::CountNode() const
{
    QMutexLocker l(&m_state->lock);
    return m_state->countNode;
}
bool UnwrapCore::ChkNodeOK() const
{
    QMutexLocker l(&m_state->lock);
    return m_state->chkNodeOK;
}
bool UnwrapCore::SendMailAdds() const
{
    QMutexLocker l(&m_state->lock);
    return m_state->sendMailAdds;
}

bool UnwrapCore::UnwrapDec(const QString &UidlID, const QString &FilePath, Mailrecv &Recv, QString &MailID,
                           const QString &SDate, const QString &Uid, const QString &FGuid)
{
    try {
        StoreMail::Options options;
        options.writeMrepi = false;
        options.logName = QStringLiteral("Tfunwrap");
        StoreMail store(options);
        QPointer<UnwrapCore> self(this);
        store.setNotifier([self](const StoredMail &mail) {
            mt::WorkerPool::instance().runInMainThread([self, &mail] {
                if (self)
                    self->afterStore(mail);
            });
        });
        if (store.UnwrapDec(UidlID, FilePath, Recv, MailID, SDate, Uid, FGuid))
            return true;
        // The caller's file is often the only copy of the message (a draft, a sent mail):
        // the store step leaves it alone, and the log says that it was not filed.
        const auto result = store.lastResult();
        if (result == StoreMail::Result::Unavailable || result == StoreMail::Result::Failed
            || result == StoreMail::Result::AccountGone) {
            wLog(QStringLiteral("Tfunwrap.UnwrapDec -- ") + FilePath
                 + (result == StoreMail::Result::Unavailable ? QStringLiteral(" -- the database is unavailable")
                                                             : QString())
                 + QStringLiteral(" -- not filed; the file stays where it is -- ") + store.lastError().simplified());
        }
        return false;
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TDM.UnwrapDec -- ") + what(e));
    }
    return false;
}

// Main thread, after the commit of a mail filed here.
void UnwrapCore::afterStore(const StoredMail &mail)
{
    m_timer1->start(); // restarts: the recount follows the last of several filed mails
    if (!loadLetterRoll && !ListIsQuery) {
        try {
            if (m_state->calls.mailRcvToNode)
                m_state->calls.mailRcvToNode(QString::fromUtf8(mail.nodeJson()));
        } catch (const std::exception &e) {
            wLog(QStringLiteral("TRcvJsonToDB.DoJsonToDBJob.NewMailToNode --") + what(e));
        }
    }
    try {
        if (m_state->calls.showStatusMsg)
            m_state->calls.showStatusMsg(1, mail.subject);
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TRcvJsonToDB.DoJsonToDBJob.NewMailToNode --") + what(e));
    }
}

void UnwrapCore::StopMime()
{
    try {
        m_timerStartMime->stop();
        mt::WorkerPool::instance().cancel(&m_state->queueTag);
    } catch (const std::exception &e) {
        wLog(QStringLiteral("Tfunwrap.StopMime --") + what(e));
    }
}

void UnwrapCore::Shutdown()
{
    StopMime();
    for (QTimer *t : {m_timer1, m_timerMailInputAdd, m_timerChkNode, m_timerCheckIni})
        t->stop();
    mt::WorkerPool::instance().cancel(m_state.get());
    // On the main thread this wait keeps serving the jobs' hand-overs.
    mt::WorkerPool::instance().waitIdle(m_state.get(), 30000);
}

void UnwrapCore::Timer1Timer()
{
    m_timer1->stop();
    try {
        if (m_state->calls.recountAllTrees)
            m_state->calls.recountAllTrees();
    } catch (...) {
    }
}

void UnwrapCore::CheckIniTimer()
{
    m_timerCheckIni->stop();
    try {
        if (QFileInfo::exists(GetTempDir() + QStringLiteral("RecJson/Receive.ini"))) {
            // Each flag is read and emptied in one step under the file lock the decoder
            // program writes under, so a flag set meanwhile is never lost.
            if (!mt::notices::TakeReceiveFlag(QString::fromLatin1(mt::notices::kAddListKey)).isEmpty())
                QMetaObject::invokeMethod(this, &UnwrapCore::SendMailAddsMessage, Qt::QueuedConnection);
            if (!mt::notices::TakeReceiveFlag(QString::fromLatin1(mt::notices::kTreeCountKey)).isEmpty()
                && m_state->calls.recountAllTrees)
                m_state->calls.recountAllTrees();
        }
    } catch (const std::exception &e) {
        wLog(QStringLiteral("Tfunwrap.TimerCheckIniTimer --") + what(e));
    }
    m_timerCheckIni->start();
}

void UnwrapCore::ChkNodeMessage()
{
    const std::shared_ptr<State> st = m_state;
    {
        // The guard is taken here, not in the job, so a second tick can never post a
        // second job while the first one waits in the pool.
        QMutexLocker l(&st->lock);
        if (st->chkNodeOK || st->countNode != 0)
            return;
        st->chkNodeOK = true;
        st->countNode = -1;
    }
    auto calls = std::make_shared<HostCalls>(st->calls);
    mt::WorkerPool::instance().post(
        [st, calls] {
            runNodeJob(calls, [st] {
                QMutexLocker l(&st->lock);
                st->countNode = 0;
                st->chkNodeOK = false;
            });
        },
        st.get());
}

void UnwrapCore::SendMailAddsMessage()
{
    const std::shared_ptr<State> st = m_state;
    {
        QMutexLocker l(&st->lock);
        if (st->sendMailAdds)
            return;
        st->sendMailAdds = true;
    }
    mt::WorkerPool::instance().post(
        [st] {
            try {
                if (QFileInfo::exists(GetOptionDir() + QStringLiteral("SendMail.Bin"))) {
                    qCDebug(lcUnwrap) << "--------SendMail  EMailAdds To Input List------";
                    if (st->calls.refreshMailInputList)
                        st->calls.refreshMailInputList();
                }
            } catch (const std::exception &e) {
                wLog(QStringLiteral("Tfunwrap.DoSendMailAdds --") + what(e));
            }
            QMutexLocker l(&st->lock);
            st->sendMailAdds = false;
        },
        st.get());
}

} // namespace mt::filing
