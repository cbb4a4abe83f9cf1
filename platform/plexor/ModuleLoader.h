#pragma once
// Loads the modules named under SYSTEM\LOADMODULE\USER and drives their life cycle:
// create -> Init -> Notify(111, host) -> ... -> final -> delete. Libraries are never
// unloaded: objects made by module code may live until the process ends.
#include "platform/plexor/Plexor.h"
#include <QList>

class QLibrary;
class TIniRegistry;

extern const QString LoadModuleKey; // "SYSTEM\LOADMODULE\USER"

struct TLoadEntry
{
    QString valueName;  // the module's file name
    QString path;       // full path from the value text
    bool load = false;  // the load flag of the value text
};

// Parses "Module=<path>;load=<True|False>". The path may itself contain ';', so the
// last ";load=" separates them. False when the text has another shape.
bool ParseLoadValue(const QString &text, QString *path, bool *load);

struct TLoadedModule
{
    QString valueName;
    QString path;
    QLibrary *library = nullptr;
    const TModuleClass *moduleClass = nullptr;
    TModule *module = nullptr;
    QString error; // why it is not loaded; empty when loaded
};

class TModuleManager
{
public:
    TModuleManager();
    ~TModuleManager(); // calls Finalize()

    // Entries of the registry in the order they were written.
    static QList<TLoadEntry> Entries(const TIniRegistry &reg);
    // Loads every entry with load=True; each gets created and Init'ed. Failures are
    // kept in the module's error text and logged; the others go on.
    void LoadAll(const TIniRegistry &reg);
    // Loads one library and creates its module (Init included); false with error text.
    bool LoadOne(const QString &valueName, const QString &path);
    void NotifyAll(int Flags, QObject *Intf, int Param);
    // final + delete each module, last loaded first. Libraries stay mapped.
    void Finalize();

    const QList<TLoadedModule> &Modules() const { return m_modules; }
    QList<TModule *> LoadedModules() const;

private:
    QList<TLoadedModule> m_modules;
};

// A plug-in file that others could have replaced (world-writable, or owned by another
// non-root user, or in such a folder) is not loaded. Empty when it is safe.
QString UnsafeModuleReason(const QString &path);

// Runs InstallModule / UnInstallModule of the library at path against reg. False with
// an error text when the library cannot be loaded or lacks the export.
bool InstallModuleFile(const QString &path, IRegistry &reg, QString *error = nullptr);
bool UnInstallModuleFile(const QString &path, IRegistry &reg, QString *error = nullptr);
