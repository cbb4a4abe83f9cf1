#pragma once
// Stand-in forms and services of the Helm module: they implement the module
// interfaces and record every call they get, until the real ones replace them.
#include "Public/gui/TPlaceholderForm.h"
#include "Public/uHotIntf.h"

class TFHelm : public TPlaceholderForm, public IModulesGetCustInof, public IHelm
{
    Q_OBJECT
    Q_INTERFACES(IModulesGetCustInof IHelm)
public:
    Q_INVOKABLE explicit TFHelm(QWidget *parent = nullptr);
    void GetClientCard(ClientGrove *Data) override;
    void KillQueryText() override;
    void MailRcvToNode(const QString &Json) override;
    void SetPageStyle(int Style) override;
    void ShowLetterRollPopMenu() override;
    void GetPopBtn() override;
    void DeleteMail() override;
    void SetMailtoList(const QString &MailID) override;
    void SetGuiBingBtn(bool Show) override;
    // Runs one of the workspace call helpers from inside this module, so tests can
    // reach forms of other modules the way the workspace does. Returns "ok" or
    // "raised: <message>".
    Q_INVOKABLE QString RunHelper(const QString &helper, int arg = 0);
};

