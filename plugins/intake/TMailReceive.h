#pragma once
// The reception module's controller form (registered "popreceive"): no controls of its
// own, it drives the reception engine and hands its status texts, alerts and address-book
// requests to the host.
#include "Public/gui/TFBasefrom.h"
#include "Public/reception/ReceptionController.h"
#include "Public/frame/uHotIntf.h"

#include <QMutex>
#include <QStringList>
#include <memory>

class TMailReceive : public TFBasefrom, public IPReceive, public mt::reception::ReceptionSink
{
    Q_OBJECT
    Q_INTERFACES(IPReceive)
    // The interface calls received, for the module frame's own checks.
    Q_PROPERTY(QStringList Calls READ calls)
public:
    Q_INVOKABLE explicit TMailReceive(QWidget *parent = nullptr);
    ~TMailReceive() override;

    void Stoppop() override;
    void RecMail(const QString &UserID) override;
    int GetRecWorkCount() override;
    bool IsReceiving(const QString &UserID) override;
    bool GetUserImapFolder(const QString &UserID, const QString &FolderName, quint8 Op, const QString &OldName) override;

    void ShowStatusMsg(const QString &text) override;
    void ShowAlert(const QString &caption, const QString &text, int imageIndex) override;
    void GetTarvoEa(const QString &address, const QString &password) override;
    void GetImapBox(const QString &popId) override;

    mt::reception::ReceptionController &engine() { return *m_engine; }
    QStringList calls() const;

private:
    void record(const QString &method, const QStringList &args);

    mutable QMutex m_callsLock;
    QStringList m_calls;
    std::unique_ptr<mt::reception::ReceptionController> m_engine;
};
