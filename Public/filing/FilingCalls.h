#pragma once
// The module calls of the filing service, by registered name through the module-call
// helpers. Header only: they reach the module framework, so they are compiled into the
// module that makes them, never into Common.
#include "Public/filing/UnwrapCore.h"
#include "Public/frame/uIntFunct.h"

namespace mt::filing {

// Folder tree, its customer variant, then the customer tree; the first failure ends the
// routine and is dropped.
inline void RecountAllTrees()
{
    try {
        FormIntf<IBoxTree>(QStringLiteral("FolderGrove"))->GetTreeCount(0);
        FormIntf<IBoxTree>(QStringLiteral("MailBoxClientGrove"))->GetTreeCount(0);
        FormIntf<IClientGrove>(QStringLiteral("ClientGrove"))->GetTreeCount(0);
    } catch (const std::exception &ex) {
        qCDebug(lcModuleCall) << "RecountAllTrees dropped:" << ex.what();
    } catch (...) {
    }
}

// The address-list service; skipped when no module offers it. Any thread.
inline void RefreshMailInputList()
{
    const std::shared_ptr<IMailInputAddList> service = SysQuery<IMailInputAddList>();
    if (!service)
        return;
    service->SetMailInputAddList(0);
    service->GetMailAllNew();
}

// One new-mail node to the workspace. A workspace that is not there drops the notice;
// an error inside its handler reaches the caller, which logs it.
inline void HandNodeToWorkspace(const QString &json)
{
    IHelm *helm = nullptr;
    try {
        helm = FormIntf<IHelm>(QStringLiteral("Helm"));
    } catch (const EModuleCall &ex) {
        qCDebug(lcModuleCall) << "dropped call to Helm" << ex.what();
        return;
    }
    helm->MailRcvToNode(json);
}

inline void ShowFilingStatus(int type, const QString &text)
{
    if (IClsRegister *reg = SysHostIntf<IClsRegister>())
        reg->ShowStatusMsg(type, text);
}

// The calls of the filing service in a host with loaded modules.
inline HostCalls ModuleHostCalls()
{
    // Closures rather than function pointers: their type information stays inside the
    // module, which exports nothing but its three entry points.
    HostCalls c;
    c.mailRcvToNode = [](const QString &json) { HandNodeToWorkspace(json); };
    c.recountAllTrees = [] { RecountAllTrees(); };
    c.refreshMailInputList = [] { RefreshMailInputList(); };
    c.showStatusMsg = [](int type, const QString &text) { ShowFilingStatus(type, text); };
    return c;
}

} // namespace mt::filing
