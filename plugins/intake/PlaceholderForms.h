#pragma once
// Stand-in services of the Intake module: they implement the module interfaces and
// record every call they get, until the real ones replace them.
#include "Public/gui/TPlaceholderForm.h"
#include "Public/uHotIntf.h"

class TRecEaLinker : public TPlaceholderService, public IRecEaLinker
{
    Q_OBJECT
    Q_INTERFACES(IRecEaLinker)
public:
    TRecEaLinker();
    void GetTarvoEa(const QString &EMail, const QString &PassWord) override;
};

