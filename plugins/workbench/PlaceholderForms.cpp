/*
 * Constructs the Workbench module's placeholder forms, each giving itself its own class name as
 * object name; TFMailPrint also passes every GetPrintMail call, with its mail ID as the only
 * argument, to the record helper it inherits.
 */
#include "plugins/workbench/PlaceholderForms.h"

#include "Public/Globals.h"

TFShowlog::TFShowlog(QWidget *parent) : TPlaceholderForm(parent)
{
    setObjectName(QStringLiteral("TFShowlog"));
}

TFMoveMailBox::TFMoveMailBox(QWidget *parent) : TPlaceholderForm(parent)
{
    setObjectName(QStringLiteral("TFMoveMailBox"));
}

TFMailPrint::TFMailPrint(QWidget *parent) : TPlaceholderForm(parent)
{
    setObjectName(QStringLiteral("TFMailPrint"));
}

void TFMailPrint::GetPrintMail(const QString &MailID)
{
    record(QStringLiteral("GetPrintMail"), {MailID});
}

TFMailGuiZe::TFMailGuiZe(QWidget *parent) : TPlaceholderForm(parent)
{
    setObjectName(QStringLiteral("TFMailGuiZe"));
}

TFGuizeMoveFolder::TFGuizeMoveFolder(QWidget *parent) : TPlaceholderForm(parent)
{
    setObjectName(QStringLiteral("TFGuizeMoveFolder"));
}
