#pragma once
// The hidden filing form of the Unwrap module: files single messages for other modules
// (Iunwrap) and consumes the decoder program's notices while the host runs.
#include "Public/filing/UnwrapCore.h"
#include "Public/gui/TFBasefrom.h"
#include "Public/frame/uHotIntf.h"

class Tfunwrap : public TFBasefrom, public Iunwrap
{
    Q_OBJECT
    Q_INTERFACES(Iunwrap)
public:
    Q_INVOKABLE explicit Tfunwrap(QWidget *parent = nullptr);
    ~Tfunwrap() override;

    void StopMime() override;
    bool UnwrapDec(const QString &UidlID, const QString &FilePath, Mailrecv *Recv, QString &MailID,
                   const QString &SDate, const QString &Uid, const QString &FGuid) override;

    mt::filing::UnwrapCore *Core() const { return m_core; }

protected:
    void FormCreate() override;
    void closeEvent(QCloseEvent *event) override;

private:
    mt::filing::UnwrapCore *m_core = nullptr;
};
