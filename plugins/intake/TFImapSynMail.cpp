/*
 * A 30-second timer posts one replay pass to the worker pool per tick. It skips any tick while the
 * shared replay object reports busy. Stopping asks the replay to stop, cancels this form's queued
 * pool work and waits up to 10 seconds for it to end.
 */
#include "plugins/intake/TFImapSynMail.h"

#include "Public/core/uQvunit.h"
#include "platform/win/WorkerPool.h"

TFImapSynMail::TFImapSynMail(QWidget *parent)
    : TFBasefrom(parent), m_replay(mt::reception::ImapReplay::create())
{
    setObjectName(QStringLiteral("TFImapSynMail"));
    m_timer.setInterval(30000);
    connect(&m_timer, &QTimer::timeout, this, &TFImapSynMail::TimerSynTimer);
    m_timer.start();
}

TFImapSynMail::~TFImapSynMail()
{
    m_timer.stop();
    // The timer is stopped first, so no new pass can be posted while the stop waits.
    SynMailStop();
}

void TFImapSynMail::TimerSynTimer()
{
    try {
        if (m_replay->busy())
            return;
        ++m_posted;
        // The pass holds its own shared_ptr copy, which keeps the replay alive even if this form
        // is destroyed first.
        auto replay = m_replay;
        mt::WorkerPool::instance().post([replay] { replay->DoSynMail(); }, this);
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFImapSynMail.TimerSynTimer --") + QString::fromUtf8(e.what()));
    }
}

void TFImapSynMail::SynMailStop()
{
    try {
        m_replay->SynMailStop();
        mt::WorkerPool::instance().cancel(this);
        // The pass hands nothing to the main thread, so waiting here cannot block it.
        if (!mt::WorkerPool::instance().waitIdle(this, 10000))
            wLog(QStringLiteral("TFImapSynMail.SynMailStop --the replay pass did not end within 10 s"));
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFImapSynMail.SynMailStop --") + QString::fromUtf8(e.what()));
    }
}
