#pragma once
// The IMAP replay form (registered "imapsynmail"): no controls; every 30 seconds it posts
// one replay pass of the work list to the worker pool, never a second while one runs.
#include "Public/gui/TFBasefrom.h"
#include "Public/reception/ImapWorkList.h"
#include "Public/uHotIntf.h"

#include <QTimer>
#include <memory>

class TFImapSynMail : public TFBasefrom, public IImapSynMail
{
    Q_OBJECT
    Q_INTERFACES(IImapSynMail)
public:
    Q_INVOKABLE explicit TFImapSynMail(QWidget *parent = nullptr);
    ~TFImapSynMail() override;

    void SynMailStop() override;

    QTimer &TimerSyn() { return m_timer; }
    mt::reception::ImapReplay &replay() { return *m_replay; }
    // Passes started by the timer so far.
    int passesPosted() const { return m_posted; }

private:
    void TimerSynTimer();

    QTimer m_timer;
    // Shared with the posted pass, which may outlive a stop that gave up waiting.
    std::shared_ptr<mt::reception::ImapReplay> m_replay;
    int m_posted = 0;
};
