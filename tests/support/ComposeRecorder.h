#pragma once
// A compose window that records its interface calls as "Method(arg,arg)" in the property
// "Calls": tests of the modules that open compose windows put it in place of the real
// window, so they see what was asked without a database or an editor behind it.
#include "Public/gui/TPlaceholderForm.h"
#include "Public/frame/uHotIntf.h"

namespace mt::test {

class TComposeRecorder : public TPlaceholderForm, public INewMail
{
    Q_OBJECT
    Q_INTERFACES(INewMail)
public:
    Q_INVOKABLE explicit TComposeRecorder(QWidget *parent = nullptr);
    void setMailMode(quint8 MailMode, const QString &MailID, QWidget *FromForm) override;
    void GetFastSend(const QString &Text, quint8 Flag) override;
    void SetToMail(const QString &Address) override;
};

// The same for the group compose window (Tag 300).
class TGroupComposeRecorder : public TComposeRecorder
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit TGroupComposeRecorder(QWidget *parent = nullptr);
};

// From now on the host creates recorders for "newmail" and "newmailgroup" (call after
// the modules registered their forms).
void RecordComposeWindows();

} // namespace mt::test
