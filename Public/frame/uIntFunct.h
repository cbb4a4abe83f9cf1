#pragma once
// Module calls by registered name: the host's form registry gives the index, the live
// form at that index is cast to the module interface and the method is called. Most
// helpers drop every failure (no host, no live form, form without the interface, error
// inside the method) silently, so a module keeps running while the module it calls is
// not loaded; GetFocusedBoxNode and the compose helpers raise EModuleCall instead.
// Form look-ups run in the main thread only. The helpers are compiled into each caller
// (they reach the framework); EModuleCall and form creation live in Common.
#include "Public/core/Globals.h"
#include "Public/frame/uHotIntf.h"
#include "platform/plexor/Plexor.h"
#include "platform/win/WorkerPool.h"
#include <QPointer>
#include <QLoggingCategory>
#include <QMetaObject>
#include <stdexcept>

class QWidget;

class Q_DECL_EXPORT EModuleCall : public std::runtime_error
{
public:
    explicit EModuleCall(const QString &message);
    ~EModuleCall() override;
};

// Trace of dropped calls: a debug category, never the monthly log.
Q_DECLARE_LOGGING_CATEGORY(lcModuleCall)

// Steps 1 and 2: the host's registry and the index of name; raises when either is missing.
inline IClsRegister *HostRegister()
{
    IClsRegister *reg = SysHostIntf<IClsRegister>();
    if (!reg)
        throw EModuleCall(QStringLiteral("no host form registry"));
    return reg;
}

inline int RegisteredFormIndex(const QString &name)
{
    const int i = HostRegister()->GetFormIndex(name);
    if (i < 0 || i >= int(obj.size()))
        throw EModuleCall(QStringLiteral("form \"%1\" is not registered").arg(name));
    return i;
}

// Steps 3: the live form registered under name, cast to I; raises when it is missing.
template <class I>
I *FormIntf(const QString &name)
{
    const int i = RegisteredFormIndex(name);
    QObject *form = i < int(FCurrFrom.size()) ? FCurrFrom[size_t(i)].data() : nullptr;
    if (!form)
        throw EModuleCall(QStringLiteral("form \"%1\" is not open").arg(name));
    I *intf = qobject_cast<I *>(form);
    if (!intf)
        throw EModuleCall(QStringLiteral("form \"%1\" lacks %2").arg(name, QLatin1String(qobject_interface_iid<I *>())));
    return intf;
}

// The swallowing pattern: fn(I *) runs when every step succeeds; every failure is dropped.
template <class I, class Fn>
void CallFormDropped(const QString &name, Fn &&fn) noexcept
{
    try {
        fn(FormIntf<I>(name));
    } catch (const std::exception &ex) {
        qCDebug(lcModuleCall) << "dropped call to" << name << ex.what();
    } catch (...) {
        qCDebug(lcModuleCall) << "dropped call to" << name;
    }
}

// A new, shown instance of the form registered under name (compose windows are never
// taken from the live list), cast to I; raises on every failure.
QObject *CreateRegisteredForm(int index);
template <class I>
I *NewFormIntf(const QString &name, QObject **formOut = nullptr)
{
    const int i = RegisteredFormIndex(name);
    QObject *form = CreateRegisteredForm(i);
    I *intf = qobject_cast<I *>(form);
    if (!intf) {
        delete form;
        throw EModuleCall(QStringLiteral("form \"%1\" lacks %2").arg(name, QLatin1String(qobject_interface_iid<I *>())));
    }
    QMetaObject::invokeMethod(form, "show");
    if (formOut)
        *formOut = form;
    return intf;
}

// ---- Workspace helpers ---------------------------------------------------------------------
inline void ClearDisplay()
{
    CallFormDropped<IGlance>(QStringLiteral("Glance"), [](IGlance *g) { g->WebNull(); });
}

// Raises: the caller relies on the node.
inline MailTree *GetFocusedBoxNode()
{
    return FormIntf<IBoxTree>(QStringLiteral("FolderGrove"))->GetNode();
}

// Runs IClsRegister.ShowAlert in the main thread and returns after it ran; any thread.
inline void GetShowAlert(const QString &ACaption, const QString &ASubject, int tg, const QString &Hints, int ImgIndex)
{
    try {
        QPointer<QObject> host = SysService()->Host();
        if (!qobject_cast<IClsRegister *>(host.data()))
            return;
        mt::WorkerPool::instance().runInMainThread([=] {
            if (auto *reg = qobject_cast<IClsRegister *>(host.data()))
                reg->ShowAlert(ACaption, ASubject, Hints, ImgIndex, tg);
        });
    } catch (...) {
    }
}

inline void OpenNewMailGroup()
{
    NewFormIntf<INewMail>(QStringLiteral("newmailgroup"))->setMailMode(0, QStringLiteral("-1"), nullptr);
}

inline void RefreshListHeader(int Which)
{
    CallFormDropped<IGetLetterRoll>(Which == 0 ? QStringLiteral("LetterRoll") : QStringLiteral("MailClientRoll"),
                                    [](IGetLetterRoll *l) { l->ShowListHeader(); });
}

inline void RecountBoxTree(int Which)
{
    CallFormDropped<IBoxTree>(Which == 0 ? QStringLiteral("FolderGrove") : QStringLiteral("MailBoxClientGrove"),
                              [](IBoxTree *t) { t->GetTreeCount(0); });
}

inline void FetchDisplayHtml()
{
    CallFormDropped<IGlance>(QStringLiteral("Glance"), [](IGlance *g) { g->GetDisplayHtml(); });
}

// A new compose window for a new mail, addressed to Addresses when it is not empty.
// Errors reach the caller.
inline void NewMailToAddress(const QString &Addresses)
{
    INewMail *mail = NewFormIntf<INewMail>(QStringLiteral("newmail"));
    mail->setMailMode(0, QStringLiteral("-1"), nullptr);
    if (!Addresses.isEmpty())
        mail->SetToMail(Addresses);
}

// The reading pane shows this memo for its mail (and keeps it in the mail's cache).
inline void SetDisplayMemo(const QString &Memo)
{
    CallFormDropped<IGlance>(QStringLiteral("Glance"), [&Memo](IGlance *g) { g->SetMemo(Memo); });
}

// The workspace deletes the selected rows of the active list.
inline void DeleteSelectedMails()
{
    CallFormDropped<IHelm>(QStringLiteral("Helm"), [](IHelm *h) { h->DeleteMail(); });
}

inline void OpenNewMail(quint8 Mode, const QString &MailID, QWidget *FromForm)
{
    NewFormIntf<INewMail>(QStringLiteral("newmail"))->setMailMode(Mode, MailID, FromForm);
}

// GetTreeCount(1) on the main tree: the focused node and the views that follow it.
inline void RecountFocusedBox()
{
    CallFormDropped<IBoxTree>(QStringLiteral("FolderGrove"), [](IBoxTree *t) { t->GetTreeCount(1); });
}

// GetTreeCount(1) on the customer mailbox tree, then on the customer tree.
inline void RecountClientTrees()
{
    CallFormDropped<IBoxTree>(QStringLiteral("MailBoxClientGrove"), [](IBoxTree *t) { t->GetTreeCount(1); });
    CallFormDropped<IClientGrove>(QStringLiteral("ClientGrove"), [](IClientGrove *c) { c->GetTreeCount(1); });
}

// After mails were marked read or unread: the focused node of the trees of the view the
// workspace shows (customer view: both customer trees; mail view: the folder tree).
inline void RecountAfterRead()
{
    if (MailPageIndex != 0)
        RecountClientTrees();
    else
        RecountFocusedBox();
}
