/*
 * Reads the load entries under LoadModuleKey, checks each plug-in file and its folder for owner
 * and permissions, and loads it with QLibrary. It then takes the class reference from the
 * GetModuleClass export, and creates and initialises the module. Every attempt, failed or not, is
 * kept in m_modules with its error text. NotifyAll and Finalize walk that list, Finalize
 * last-loaded first. Every library opened here joins one process-wide list that is never freed, so
 * module code and install exports stay mapped until exit.
 */
#include "platform/plexor/ModuleLoader.h"

#include "platform/plexor/IniRegistry.h"
#include <QFileInfo>
#include <QLibrary>
#include <QLoggingCategory>
#include <memory>
#include <mutex>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcPlexor, "mailtarvo.plexor")

const QString LoadModuleKey = QStringLiteral("SYSTEM\\LOADMODULE\\USER");

using InstallFn = void (*)(IRegistry *);
using GetClassFn = const TModuleClass *(*)();

bool ParseLoadValue(const QString &text, QString *path, bool *load)
{
    static const QString head = QStringLiteral("Module=");
    static const QString sep = QStringLiteral(";load=");
    if (!text.startsWith(head, Qt::CaseInsensitive))
        return false;
    // The last separator is used because the path itself may contain ';'. For example,
    // "Module=/opt/a;b.so;load=true" gives path "/opt/a;b.so" and load true.
    const int at = text.lastIndexOf(sep, -1, Qt::CaseInsensitive);
    // This also rejects a missing separator (-1) and a separator that overlaps "Module=".
    if (at < head.size())
        return false;
    const QString p = text.mid(head.size(), at - head.size());
    if (p.isEmpty())
        return false;
    if (path)
        *path = p;
    if (load)
        *load = text.mid(at + sep.size()).trimmed().compare(QLatin1String("True"), Qt::CaseInsensitive) == 0;
    return true;
}

// True means refuse, with the reason in why. A path that cannot be stat'ed is refused too.
static bool unsafeStat(const QString &path, QString *why)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        *why = QStringLiteral("cannot stat %1").arg(path);
        return true;
    }
    if (st.st_mode & S_IWOTH) {
        // A sticky world-writable folder (like /tmp) still keeps others from replacing our file.
        if (!(S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX))) {
            *why = QStringLiteral("%1 is writable by everyone").arg(path);
            return true;
        }
    }
    // The owner must be root or the effective user.
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
        *why = QStringLiteral("%1 belongs to another user").arg(path);
        return true;
    }
    return false;
}

QString UnsafeModuleReason(const QString &path)
{
    QString why;
    const QFileInfo fi(path);
    // The file is checked first, then the folder holding it, and the first reason found is
    // returned.
    if (unsafeStat(fi.absoluteFilePath(), &why))
        return why;
    if (unsafeStat(fi.absolutePath(), &why))
        return why;
    return {};
}

// A plug-in is never unloaded (its factories and statics may be used until exit): its
// handle is held for the life of the process, which also keeps Qt's clean-up at exit
// from unloading it under the code still running.
static QLibrary *openLibrary(const QString &path, QString *error)
{
    auto lib = std::make_unique<QLibrary>(path);
    if (!lib->load()) {
        if (error)
            *error = lib->errorString();
        return nullptr;
    }
    // The list is created with new and never deleted, so no destructor runs on it at exit. The
    // mutex serialises concurrent loads.
    static std::mutex heldLock;
    static auto *held = new std::vector<std::unique_ptr<QLibrary>>;
    const std::lock_guard<std::mutex> lock(heldLock);
    held->push_back(std::move(lib));
    // The vector holds unique_ptrs, so the returned QLibrary stays at the same address when the
    // vector grows.
    return held->back().get();
}

static bool runInstallExport(const QString &path, IRegistry &reg, const char *exportName, QString *error)
{
    // Loaded for good: the library's factories and statics may be referenced later.
    QLibrary *lib = openLibrary(path, error);
    if (!lib)
        return false;
    auto fn = reinterpret_cast<InstallFn>(lib->resolve(exportName));
    if (!fn) {
        if (error)
            *error = QStringLiteral("%1 has no export %2").arg(path, QLatin1String(exportName));
        return false;
    }
    fn(&reg);
    return true;
}

bool InstallModuleFile(const QString &path, IRegistry &reg, QString *error)
{
    return runInstallExport(path, reg, "InstallModule", error);
}

bool UnInstallModuleFile(const QString &path, IRegistry &reg, QString *error)
{
    return runInstallExport(path, reg, "UnInstallModule", error);
}

TModuleManager::TModuleManager() = default;

TModuleManager::~TModuleManager()
{
    Finalize();
}

QList<TLoadEntry> TModuleManager::Entries(const TIniRegistry &reg)
{
    QList<TLoadEntry> out;
    // The registry's own order is the loading order (and so the order forms register in).
    const QStringList names = reg.ValueNames(LoadModuleKey);
    for (const QString &name : names) {
        TLoadEntry e;
        e.valueName = name;
        // Values whose text does not parse are skipped without a log line.
        if (!ParseLoadValue(reg.ReadString(LoadModuleKey, name), &e.path, &e.load))
            continue;
        out.append(e);
    }
    return out;
}

void TModuleManager::LoadAll(const TIniRegistry &reg)
{
    for (const TLoadEntry &e : Entries(reg)) {
        // Entries with load=False get no record in m_modules at all.
        if (e.load)
            LoadOne(e.valueName, e.path);
    }
}

bool TModuleManager::LoadOne(const QString &valueName, const QString &path)
{
    TLoadedModule m;
    m.valueName = valueName;
    m.path = path;
    // Records the attempt with its reason, logs it and returns false. A library already opened
    // stays held.
    auto fail = [&](const QString &why) {
        m.error = why;
        qCWarning(lcPlexor).noquote() << "module" << valueName << "not loaded:" << why;
        m_modules.append(m);
        return false;
    };
    // A relative path would depend on the current directory, so it is refused before any file
    // check.
    if (!QFileInfo(path).isAbsolute())
        return fail(QStringLiteral("the path is not absolute"));
    const QString unsafe = UnsafeModuleReason(path);
    if (!unsafe.isEmpty())
        return fail(unsafe);
    QString err;
    m.library = openLibrary(path, &err);
    if (!m.library)
        return fail(err);
    auto get = reinterpret_cast<GetClassFn>(m.library->resolve("GetModuleClass"));
    if (!get)
        return fail(QStringLiteral("no export GetModuleClass"));
    m.moduleClass = get();
    if (!m.moduleClass)
        return fail(QStringLiteral("no module class stored"));
    // The version is compared before Create, so a module built against another layout is never
    // constructed.
    if (m.moduleClass->abiVersion != PlexorAbiVersion)
        return fail(QStringLiteral("built for framework version %1").arg(m.moduleClass->abiVersion));
    // When Init throws, the created module is still recorded, together with the error text. It is
    // then notified, finalised and deleted like a loaded one.
    try {
        m.module = m.moduleClass->Create();
        if (m.module)
            m.module->Init();
    } catch (const std::exception &ex) {
        return fail(QStringLiteral("start failed: %1").arg(QString::fromLocal8Bit(ex.what())));
    } catch (...) {
        return fail(QStringLiteral("start failed"));
    }
    if (!m.module)
        return fail(QStringLiteral("the module could not be created"));
    m_modules.append(m);
    return true;
}

void TModuleManager::NotifyAll(int Flags, QObject *Intf, int Param)
{
    // A module that throws is logged, and the remaining modules are still notified.
    for (const TLoadedModule &m : std::as_const(m_modules)) {
        if (!m.module)
            continue;
        try {
            m.module->Notify(Flags, Intf, Param);
        } catch (const std::exception &ex) {
            qCWarning(lcPlexor).noquote() << "module" << m.valueName << "Notify failed:" << ex.what();
        } catch (...) {
            qCWarning(lcPlexor).noquote() << "module" << m.valueName << "Notify failed";
        }
    }
}

void TModuleManager::Finalize()
{
    for (auto it = m_modules.rbegin(); it != m_modules.rend(); ++it) {
        if (!it->module)
            continue;
        // Exceptions from final are swallowed so that delete still runs.
        try {
            it->module->final();
        } catch (...) {
        }
        delete it->module;
        // Clearing the pointer makes a second Finalize, such as the one in the destructor, skip
        // this module.
        it->module = nullptr;
    }
}

QList<TModule *> TModuleManager::LoadedModules() const
{
    QList<TModule *> out;
    for (const TLoadedModule &m : m_modules)
        if (m.module)
            out.append(m.module);
    return out;
}
