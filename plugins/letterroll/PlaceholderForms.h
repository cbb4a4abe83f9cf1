#pragma once
// Stand-in forms and services of the LetterRoll module: they implement the module
// interfaces and record every call they get, until the real ones replace them.
#include "Public/gui/TPlaceholderForm.h"
#include "Public/uHotIntf.h"

class TFLetterRoll : public TPlaceholderForm, public IGetLetterRoll
{
    Q_OBJECT
    Q_INTERFACES(IGetLetterRoll)
public:
    Q_INVOKABLE explicit TFLetterRoll(QWidget *parent = nullptr);
    void GetList(const QString &WhereSQL, const QString &Mode) override;
    void HelmQuery(const QString &Text) override;
    void SetReceiveData(const QString &Json) override;
    int GetSelectCount() override;
    void ShowListHeader() override;
    void ShowListPopMenu() override;
    void SetListClear() override;
    void SaveListLayout() override;
    void Deldraft(const QString &MailID) override;
    void MailPrint() override;
    void AttaToSend() override;
};

