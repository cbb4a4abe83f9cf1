#pragma once
// Stand-in forms of the LetterPad module (group window): they implement
// the module interfaces and record every call they get, until the real ones replace them.
#include "Public/gui/TPlaceholderForm.h"
#include "Public/uHotIntf.h"

class TFLetterPadGroup : public TPlaceholderForm, public INewMail
{
    Q_OBJECT
    Q_INTERFACES(INewMail)
public:
    Q_INVOKABLE explicit TFLetterPadGroup(QWidget *parent = nullptr);
    void setMailMode(quint8 MailMode, const QString &MailID, QWidget *FromForm) override;
    void GetFastSend(const QString &Text, quint8 Flag) override;
    void SetToMail(const QString &Address) override;
};

