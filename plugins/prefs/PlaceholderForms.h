#pragma once
// Stand-in forms and services of the Prefs module: they implement the module
// interfaces and record every call they get, until the real ones replace them.
#include "Public/gui/TPlaceholderForm.h"
#include "Public/uHotIntf.h"

class TMailOptions : public TPlaceholderService, public IMailOptions
{
    Q_OBJECT
    Q_INTERFACES(IMailOptions)
public:
    TMailOptions();
    void MailOptions(int Page) override;
};
