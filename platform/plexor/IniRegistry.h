#pragma once
// The registry stand-in: an INI file in the program folder, one section per key path
// ("SYSTEM\LOADMODULE\USER"), one line per value.
#include "platform/plexor/Plexor.h"

class TIniRegistry : public IRegistry
{
public:
    explicit TIniRegistry(const QString &iniPath);
    // The registry file of a program folder.
    static QString DefaultPath(const QString &programDir);

    bool OpenKey(const QString &Key, bool CanCreate) override;
    bool DeleteValue(const QString &Name) override;
    void WriteString(const QString &Name, const QString &Value) override;
    void CloseKey() override;

    // Reading, for the loader.
    QStringList ValueNames(const QString &Key) const;
    QString ReadString(const QString &Key, const QString &Name) const;
    bool KeyExists(const QString &Key) const;

    const QString &Path() const { return m_path; }
    QString OpenedKey() const { return m_openKey; }

private:
    QString m_path;
    QString m_openKey;
};
