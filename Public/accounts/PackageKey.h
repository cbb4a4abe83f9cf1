#pragma once
// The key that protects the shipped known-server list (local.db) and the update packages.
// It is no secret worth the name (every installation holds it); it only keeps casual
// readers out. What an update installs is vouched for by TLS and the list's MD5s, not by it.
//
// Where it comes from, first found wins: the key file <program folder>/package.key (one
// line; it must be owner-only, a key file others can read is refused), then the setting
// "PackageKey" of section "Update" in Option/Upkeep.ini. Never logged or shown.
#include <QByteArray>
#include <QString>

// The key, or empty with *error telling why (without the key).
QByteArray ReadPackageKey(const QString &programDir, QString *error = nullptr);
