#pragma once
// The IMAP replay form (registered "imapsynmail"): no controls; every 30 seconds it posts
// one replay pass of the work list to the worker pool, never a second while one runs.
#include "Public/gui/TFBasefrom.h"
#include "Public/reception/ImapWorkList.h"
#include "Public/frame/uHotIntf.h"

#include <QTimer>
#include <memory>

class TFImapSynMail : public TFBasefrom, public IImapSynMail
{
    Q_OBJECT
    Q_INTERFACES(IImapSynMail)
    // The replay timer's interval in ms (30,000; tests shorten it).
    Q_PROPERTY(int SynInterval READ synInterval WRITE setSynInterval)
    // Passes the timer handed to the worker pool so far.
    Q_PROPERTY(int PassesPosted READ passesPosted)
public:
    Q_INVOKABLE explicit TFImapSynMail(QWidget *parent = nullptr);
    ~TFImapSynMail() override;

    void SynMailStop() override;

    int synInterval() const { return m_timer.interval(); }
    void setSynInterval(int ms) { m_timer.setInterval(ms); }
    int passesPosted() const { return m_posted; }

private:
    void TimerSynTimer();

    QTimer m_timer;
    // Shared with the posted pass, which may outlive a stop that gave up waiting.
    std::shared_ptr<mt::reception::ImapReplay> m_replay;
    int m_posted = 0;
};
