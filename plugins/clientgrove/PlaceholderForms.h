#pragma once
// Stand-in forms and services of the ClientGrove module: they implement the module
// interfaces and record every call they get, until the real ones replace them.
#include "Public/gui/TPlaceholderForm.h"
#include "Public/uHotIntf.h"

class TFClientGrove : public TPlaceholderForm, public IClientGrove
{
    Q_OBJECT
    Q_INTERFACES(IClientGrove)
public:
    Q_INVOKABLE explicit TFClientGrove(QWidget *parent = nullptr);
    void GetTreeCount(int Mode) override;
    void ReloadTree() override;
};

class TFClientGroveEx : public TPlaceholderForm, public IClientGrove
{
    Q_OBJECT
    Q_INTERFACES(IClientGrove)
public:
    Q_INVOKABLE explicit TFClientGroveEx(QWidget *parent = nullptr);
    void GetTreeCount(int Mode) override;
    void ReloadTree() override;
};

