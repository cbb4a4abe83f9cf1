#pragma once
// The signature service: a stored signature (Storage/<account>/Signed/<file>) decoded into
// Temp/display/<file>/ for the signature manager and the compose window.
#include "Public/frame/uHotIntf.h"

#include <QObject>

class TSignedDecode : public QObject, public ISignedDecode
{
    Q_OBJECT
    Q_INTERFACES(ISignedDecode)
public:
    // HtmlFile: the full path of the decoded qm.html; "" when the row's names are not a
    // signature's, the file is missing, or the decode failed (logged).
    void GetSigendHtml(const QString &PopID, const QString &FileGuid, QString &HtmlFile) override;
};
