/*
 * TRecEaLinker names itself and records each GetTarvoEa call with both its arguments.
 */
#include "plugins/intake/PlaceholderForms.h"

#include "Public/Globals.h"

TRecEaLinker::TRecEaLinker()
{
    setObjectName(QStringLiteral("TRecEaLinker"));
}

void TRecEaLinker::GetTarvoEa(const QString &EMail, const QString &PassWord)
{
    record(QStringLiteral("GetTarvoEa"), {EMail, PassWord});
}

