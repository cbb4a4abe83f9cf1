#include "plugins/intake/PlaceholderForms.h"

#include "Public/Globals.h"

TFImapSynMail::TFImapSynMail(QWidget *parent) : TPlaceholderForm(parent)
{
    setObjectName(QStringLiteral("TFImapSynMail"));
}

void TFImapSynMail::SynMailStop()
{
    record(QStringLiteral("SynMailStop"), {});
}

TRecEaLinker::TRecEaLinker()
{
    setObjectName(QStringLiteral("TRecEaLinker"));
}

void TRecEaLinker::GetTarvoEa(const QString &EMail, const QString &PassWord)
{
    record(QStringLiteral("GetTarvoEa"), {EMail, PassWord});
}

