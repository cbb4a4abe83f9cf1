#pragma once
// Stand-in forms and services of the ClientRoll module: they implement the module
// interfaces and record every call they get, until the real ones replace them.
#include "Public/gui/TPlaceholderForm.h"
#include "Public/uHotIntf.h"

class TFClientRoll : public TPlaceholderForm, public IClientRoll
{
    Q_OBJECT
    Q_INTERFACES(ICustCurrData IClientRoll)
public:
    Q_INVOKABLE explicit TFClientRoll(QWidget *parent = nullptr);
    void GetCurrData(ClientGrove *Data) override;
};

