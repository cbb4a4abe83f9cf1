#include "plugins/letterpad/PlaceholderForms.h"

#include "Public/Globals.h"

TFLetterPadGroup::TFLetterPadGroup(QWidget *parent) : TPlaceholderForm(parent)
{
    setObjectName(QStringLiteral("TFLetterPadGroup"));
    SetFormTag(this, 300);
}

void TFLetterPadGroup::setMailMode(quint8 MailMode, const QString &MailID, QWidget *FromForm)
{
    record(QStringLiteral("setMailMode"), {QString::number(MailMode), MailID, QString::fromLatin1(FromForm ? "ptr" : "null")});
    SetFormHint(this, MailID);
}

void TFLetterPadGroup::GetFastSend(const QString &Text, quint8 Flag)
{
    record(QStringLiteral("GetFastSend"), {Text, QString::number(Flag)});
}

void TFLetterPadGroup::SetToMail(const QString &Address)
{
    record(QStringLiteral("SetToMail"), {Address});
}

