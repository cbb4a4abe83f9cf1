#pragma once
// Stand-in for the signature service of the Prefs module: it implements the interface and
// records every call it gets, until the real one replaces it.
#include "Public/gui/TPlaceholderForm.h"
#include "Public/uHotIntf.h"

class TSignedDecode : public TPlaceholderService, public ISignedDecode
{
    Q_OBJECT
    Q_INTERFACES(ISignedDecode)
public:
    TSignedDecode();
    void GetSigendHtml(const QString &PopID, const QString &FileGuid, QString &HtmlFile) override;
};
