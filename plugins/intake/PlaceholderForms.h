#pragma once
// Stand-in forms and services of the Intake module: they implement the module
// interfaces and record every call they get, until the real ones replace them.
#include "Public/gui/TPlaceholderForm.h"
#include "Public/uHotIntf.h"

class TFImapSynMail : public TPlaceholderForm, public IImapSynMail
{
    Q_OBJECT
    Q_INTERFACES(IImapSynMail)
public:
    Q_INVOKABLE explicit TFImapSynMail(QWidget *parent = nullptr);
    void SynMailStop() override;
};

class TRecEaLinker : public TPlaceholderService, public IRecEaLinker
{
    Q_OBJECT
    Q_INTERFACES(IRecEaLinker)
public:
    TRecEaLinker();
    void GetTarvoEa(const QString &EMail, const QString &PassWord) override;
};

