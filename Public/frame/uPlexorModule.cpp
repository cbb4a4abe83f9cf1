/*
 * Finds the shared library that holds a given address and, under a registry key, writes or deletes
 * a value named after that library's file name, whose data records the full path and load flag.
 * Forms are handed one by one to the host when Intf casts to IClsRegister.
 */
#include "Public/frame/uPlexorModule.h"

#include "Public/frame/uHotIntf.h"
#include <QFileInfo>
#include <dlfcn.h>

QString ModuleFilePathOf(const void *anchor)
{
    Dl_info info{};
    // A null anchor, an address in no loaded object, or a missing file name all give an empty
    // path.
    if (!anchor || dladdr(anchor, &info) == 0 || !info.dli_fname)
        return {};
    // dladdr gives the path as it was handed to dlopen, which may be relative.
    return QFileInfo(QFile::decodeName(info.dli_fname)).absoluteFilePath();
}

void RegisterModuleKeyOf(const void *anchor, IRegistry *Reg, const QString &Key, bool Load)
{
    if (!Reg)
        return;
    if (!Reg->OpenKey(Key, true))
        return;
    const QString path = ModuleFilePathOf(anchor);
    Reg->WriteString(QFileInfo(path).fileName(),
                     QStringLiteral("Module=%1;load=%2").arg(path, Load ? QStringLiteral("True") : QStringLiteral("False")));
    Reg->CloseKey();
}

void UnRegisterModuleKeyOf(const void *anchor, IRegistry *Reg, const QString &Key)
{
    if (!Reg)
        return;
    if (!Reg->OpenKey(Key, false))
        return;
    if (Reg->DeleteValue(QFileInfo(ModuleFilePathOf(anchor)).fileName()))
        Reg->CloseKey();
}

void RegisterFormsWith(QObject *Intf, const QList<TFormEntry> &forms)
{
    for (const TFormEntry &f : forms) {
        if (auto *reg = qobject_cast<IClsRegister *>(Intf))
            reg->RegisterForm(f.name, f.formClass);
    }
}
