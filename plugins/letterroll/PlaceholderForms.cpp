/*
 * Gives TFLetterRoll the IGetLetterRoll calls. Each one passes its name and arguments to record()
 * and does nothing else, and GetSelectCount always answers 0.
 */
#include "plugins/letterroll/PlaceholderForms.h"

#include "Public/Globals.h"

TFLetterRoll::TFLetterRoll(QWidget *parent) : TPlaceholderForm(parent)
{
    setObjectName(QStringLiteral("TFLetterRoll"));
}

void TFLetterRoll::GetList(const QString &WhereSQL, const QString &Mode)
{
    record(QStringLiteral("GetList"), {WhereSQL, Mode});
}

void TFLetterRoll::HelmQuery(const QString &Text)
{
    record(QStringLiteral("HelmQuery"), {Text});
}

void TFLetterRoll::SetReceiveData(const QString &Json)
{
    record(QStringLiteral("SetReceiveData"), {Json});
}

int TFLetterRoll::GetSelectCount()
{
    record(QStringLiteral("GetSelectCount"), {});
    // No selection is tracked, so the count is always 0.
    return 0;
}

void TFLetterRoll::ShowListHeader()
{
    record(QStringLiteral("ShowListHeader"), {});
}

void TFLetterRoll::ShowListPopMenu()
{
    record(QStringLiteral("ShowListPopMenu"), {});
}

void TFLetterRoll::SetListClear()
{
    record(QStringLiteral("SetListClear"), {});
}

void TFLetterRoll::SaveListLayout()
{
    record(QStringLiteral("SaveListLayout"), {});
}

void TFLetterRoll::Deldraft(const QString &MailID)
{
    record(QStringLiteral("Deldraft"), {MailID});
}

void TFLetterRoll::MailPrint()
{
    record(QStringLiteral("MailPrint"), {});
}

void TFLetterRoll::AttaToSend()
{
    record(QStringLiteral("AttaToSend"), {});
}

