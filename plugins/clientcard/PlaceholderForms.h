#pragma once
// Stand-in forms and services of the ClientCard module: they implement the module
// interfaces and record every call they get, until the real ones replace them.
#include "Public/gui/TPlaceholderForm.h"
#include "Public/uHotIntf.h"

class TFClientCard : public TPlaceholderForm, public IClientCard
{
    Q_OBJECT
    Q_INTERFACES(ICustCurrData IClientCard)
public:
    Q_INVOKABLE explicit TFClientCard(QWidget *parent = nullptr);
    void GetCurrData(ClientGrove *Data) override;
    void CustAppend(const QString &Mode, int ID) override;
    void MailAddToCust(const QString &CustID, const QString &Value) override;
    void ShowCust(const QString &CustID) override;
};

class TFClientCardEx : public TPlaceholderForm, public IClientCard
{
    Q_OBJECT
    Q_INTERFACES(ICustCurrData IClientCard)
public:
    Q_INVOKABLE explicit TFClientCardEx(QWidget *parent = nullptr);
    void GetCurrData(ClientGrove *Data) override;
    void CustAppend(const QString &Mode, int ID) override;
    void MailAddToCust(const QString &CustID, const QString &Value) override;
    void ShowCust(const QString &CustID) override;
};

