#pragma once
// Stand-in services of the Workbench module: they implement the module interfaces and
// record every call they get, until the real ones replace them.
#include "Public/gui/TPlaceholderForm.h"
#include "Public/uHotIntf.h"

class TMailInputAdd : public TPlaceholderService, public IMailInputAddList
{
    Q_OBJECT
    Q_INTERFACES(IMailInputAddList)
public:
    TMailInputAdd();
    void SetMailInputAddList(int Flag) override;
    void GetMailLinkList() override;
    void GetMailAllNew() override;
};
