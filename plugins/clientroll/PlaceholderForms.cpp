/*
 * GetCurrData is recorded by name with one argument telling whether the Data pointer was null.
 */
#include "plugins/clientroll/PlaceholderForms.h"

#include "Public/Globals.h"

TFClientRoll::TFClientRoll(QWidget *parent) : TPlaceholderForm(parent)
{
    setObjectName(QStringLiteral("TFClientRoll"));
}

void TFClientRoll::GetCurrData(ClientGrove *Data)
{
    record(QStringLiteral("GetCurrData"), {QString::fromLatin1(Data ? "ptr" : "null")});
}

