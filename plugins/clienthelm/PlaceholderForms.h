#pragma once
// Stand-in forms and services of the ClientHelm module: they implement the module
// interfaces and record every call they get, until the real ones replace them.
#include "Public/gui/TPlaceholderForm.h"
#include "Public/uHotIntf.h"

class TFClientHelm : public TPlaceholderForm, public IModulesGetCustInof, public IToolsMenu
{
    Q_OBJECT
    Q_INTERFACES(IModulesGetCustInof IToolsMenu)
public:
    Q_INVOKABLE explicit TFClientHelm(QWidget *parent = nullptr);
    void GetClientCard(ClientGrove *Data) override;
    void GetOPenMenu(int X, int Y) override;
};

