#include "plugins/intake/PlaceholderForms.h"

#include "Public/Globals.h"

TMailReceive::TMailReceive(QWidget *parent) : TPlaceholderForm(parent)
{
    setObjectName(QStringLiteral("TMailReceive"));
}

void TMailReceive::Stoppop()
{
    record(QStringLiteral("Stoppop"), {});
}

void TMailReceive::RecMail(const QString &UserID)
{
    record(QStringLiteral("RecMail"), {UserID});
}

int TMailReceive::GetRecWorkCount()
{
    record(QStringLiteral("GetRecWorkCount"), {});
    return 0;
}

bool TMailReceive::GetUserImapFolder(const QString &UserID, const QString &FolderName, quint8 Op, const QString &OldName)
{
    record(QStringLiteral("GetUserImapFolder"), {UserID, FolderName, QString::number(Op), OldName});
    return false;
}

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

