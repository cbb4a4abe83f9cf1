#pragma once
// The module frame every plug-in carries: the module-class holder, the registry value
// that makes the framework load the module, the three exports and TUserModule, whose
// Notify(111) registers the plug-in's forms with the host.
//
// A plug-in instantiates it once, in its module unit:
//   MT_PLEXOR_MODULE("Glance",
//       {QStringLiteral("Glance"), &TFGlance::staticMetaObject},
//       {QStringLiteral("GlanceEx"), &TFGlanceEx::staticMetaObject})
#include "platform/plexor/Plexor.h"
#include <QList>

// One form of a plug-in, registered under name.
struct TFormEntry
{
    QString name;
    const QMetaObject *formClass = nullptr;
};

// The registry key under which every module's load entry lives.
#define MT_LOAD_MODULE_KEY "SYSTEM\\LOADMODULE\\USER"

// Full path of the library holding address anchor ("" when it cannot be found).
QString ModuleFilePathOf(const void *anchor);
// The frame's routines for the library holding anchor (the plug-in's own file).
void RegisterModuleKeyOf(const void *anchor, IRegistry *Reg, const QString &Key, bool Load);
void UnRegisterModuleKeyOf(const void *anchor, IRegistry *Reg, const QString &Key);
// Registers each form with the host: a fresh cast of Intf to IClsRegister before each call.
void RegisterFormsWith(QObject *Intf, const QList<TFormEntry> &forms);

// ---- Per plug-in (defined by MT_PLEXOR_MODULE, hidden in each plug-in) -----------------
extern const char mtModuleAnchor;

void RegisterModuleClass(const TModuleClass *ModuleClass);

inline void RegisterModuleKey(IRegistry *Reg, const QString &Key, bool Load)
{
    RegisterModuleKeyOf(&mtModuleAnchor, Reg, Key, Load);
}

inline void UnRegisterModuleKey(IRegistry *Reg, const QString &Key)
{
    UnRegisterModuleKeyOf(&mtModuleAnchor, Reg, Key);
}

class TUserModule : public TModule
{
public:
    TUserModule() = default;
    ~TUserModule() override = default;
    void Init() override { TModule::Init(); }
    void final() override { TModule::final(); }
    void Notify(int Flags, QObject *Intf, int Param) override
    {
        TModule::Notify(Flags, Intf, Param);
        if (Flags == NotifyRegisterForms)
            RegisterFormsWith(Intf, Forms());
    }
    static void RegisterModule(IRegistry *Reg) { RegisterModuleKey(Reg, QStringLiteral(MT_LOAD_MODULE_KEY), true); }
    static void UnRegisterModule(IRegistry *Reg) { UnRegisterModuleKey(Reg, QStringLiteral(MT_LOAD_MODULE_KEY)); }
    // The plug-in's forms in registration order (none for service-only modules).
    static QList<TFormEntry> Forms();
};

#define MT_PLEXOR_MODULE(ModuleName, ...)                                                     \
    const char mtModuleAnchor = 0;                                                            \
    static const TModuleClass *mtModuleClassHolder = nullptr;                                 \
    void RegisterModuleClass(const TModuleClass *ModuleClass) { mtModuleClassHolder = ModuleClass; } \
    QList<TFormEntry> TUserModule::Forms() { return QList<TFormEntry>{__VA_ARGS__}; }         \
    static const TModuleClass mtUserModuleClass = {                                           \
        PlexorAbiVersion, ModuleName, []() -> TModule * { return new TUserModule(); },        \
        &TUserModule::RegisterModule, &TUserModule::UnRegisterModule};                        \
    static const bool mtUserModuleClassStored = (RegisterModuleClass(&mtUserModuleClass), true); \
    extern "C" Q_DECL_EXPORT void InstallModule(IRegistry *Reg)                               \
    {                                                                                         \
        if (mtModuleClassHolder)                                                              \
            mtModuleClassHolder->RegisterModule(Reg);                                         \
    }                                                                                         \
    extern "C" Q_DECL_EXPORT void UnInstallModule(IRegistry *Reg)                             \
    {                                                                                         \
        if (mtModuleClassHolder)                                                              \
            mtModuleClassHolder->UnRegisterModule(Reg);                                       \
    }                                                                                         \
    extern "C" Q_DECL_EXPORT const TModuleClass *GetModuleClass() { return mtModuleClassHolder; }
