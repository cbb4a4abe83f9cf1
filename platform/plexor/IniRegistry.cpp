/*
 * Maps the registry interface onto one INI file: each key path is a section and each value a line
 * in it. Every call opens the file afresh through mt::IniFile, so nothing is cached between calls.
 * WriteString and DeleteValue act on the key remembered by OpenKey, while the reading methods take
 * their key directly and need no open key.
 */
#include "platform/plexor/IniRegistry.h"

#include "platform/win/IniFile.h"
#include <QDir>

TIniRegistry::TIniRegistry(const QString &iniPath) : m_path(iniPath) {}

QString TIniRegistry::DefaultPath(const QString &programDir)
{
    return QDir(programDir).filePath(QStringLiteral("Plexor.reg"));
}

bool TIniRegistry::KeyExists(const QString &Key) const
{
    return mt::IniFile(m_path).load().hasSection(Key);
}

bool TIniRegistry::OpenKey(const QString &Key, bool CanCreate)
{
    // Opening closes whatever was open, so a key left open by a caller leaks nothing.
    m_openKey.clear();
    // A blank or whitespace-only key is refused, and nothing stays open because the old key was
    // cleared first.
    if (Key.trimmed().isEmpty())
        return false;
    if (!KeyExists(Key) && !CanCreate)
        return false;
    // A created key is written together with its first value.
    m_openKey = Key;
    return true;
}

bool TIniRegistry::DeleteValue(const QString &Name)
{
    if (m_openKey.isEmpty())
        return false;
    bool found = false;
    const QString key = m_openKey;
    mt::IniFile ini(m_path);
    // found is carried out of the transaction, so the result is true only when the value existed
    // and the transaction reported success.
    const bool written = ini.transact([&](mt::IniDocument &doc) {
        found = doc.removeKey(key, Name);
        return found;
    });
    return found && written;
}

void TIniRegistry::WriteString(const QString &Name, const QString &Value)
{
    // Without an open key the write is dropped silently.
    if (m_openKey.isEmpty())
        return;
    mt::IniFile(m_path).writeString(m_openKey, Name, Value);
}

void TIniRegistry::CloseKey()
{
    m_openKey.clear();
}

QStringList TIniRegistry::ValueNames(const QString &Key) const
{
    return mt::IniFile(m_path).keys(Key);
}

QString TIniRegistry::ReadString(const QString &Key, const QString &Name) const
{
    return mt::IniFile(m_path).readString(Key, Name);
}
