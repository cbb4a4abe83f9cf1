#pragma once
// Stand-in forms and services of the Unwrap module: they implement the module
// interfaces and record every call they get, until the real ones replace them.
#include "Public/gui/TPlaceholderForm.h"
#include "Public/uHotIntf.h"

class Tfunwrap : public TPlaceholderForm, public Iunwrap
{
    Q_OBJECT
    Q_INTERFACES(Iunwrap)
public:
    Q_INVOKABLE explicit Tfunwrap(QWidget *parent = nullptr);
    void StopMime() override;
    bool UnwrapDec(const QString &UidlID, const QString &FilePath, Mailrecv *Recv, QString &MailID, const QString &SDate, const QString &Uid, const QString &FGuid) override;
};

