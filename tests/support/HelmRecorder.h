#pragma once
// A workspace that only records what it is handed, registered under "Helm" by tests of
// the modules that notify the workspace (filing, notice files), so they can read the
// notices exactly as sent.
#include "Public/gui/TPlaceholderForm.h"
#include "Public/frame/uHotIntf.h"

namespace mt::test {

class THelmRecorder : public TPlaceholderForm, public IModulesGetCustInof, public IHelm
{
    Q_OBJECT
    Q_INTERFACES(IModulesGetCustInof IHelm)
public:
    Q_INVOKABLE explicit THelmRecorder(QWidget *parent = nullptr) : TPlaceholderForm(parent) {}
    void GetClientCard(ClientGrove *Data) override { record(QStringLiteral("GetClientCard"), {Data ? QStringLiteral("ptr") : QStringLiteral("null")}); }
    void KillQueryText() override { record(QStringLiteral("KillQueryText"), {}); }
    void MailRcvToNode(const QString &Json) override { record(QStringLiteral("MailRcvToNode"), {Json}); }
    void SetPageStyle(int Style) override { record(QStringLiteral("SetPageStyle"), {QString::number(Style)}); }
    void ShowLetterRollPopMenu() override { record(QStringLiteral("ShowLetterRollPopMenu"), {}); }
    void GetPopBtn() override { record(QStringLiteral("GetPopBtn"), {}); }
    void DeleteMail() override { record(QStringLiteral("DeleteMail"), {}); }
    void SetMailtoList(const QString &MailID) override { record(QStringLiteral("SetMailtoList"), {MailID}); }
    void SetGuiBingBtn(bool Show) override { record(QStringLiteral("SetGuiBingBtn"), {Show ? QStringLiteral("true") : QStringLiteral("false")}); }
};

} // namespace mt::test
