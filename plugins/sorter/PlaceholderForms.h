#pragma once
// Stand-in forms and services of the Sorter module: they implement the module
// interfaces and record every call they get, until the real ones replace them.
#include "Public/gui/TPlaceholderForm.h"
#include "Public/uHotIntf.h"

class TClassifyMode : public TPlaceholderService, public IClassify
{
    Q_OBJECT
    Q_INTERFACES(IClassify)
public:
    TClassifyMode();
    void MailClassif(int Mtype) override;
};

