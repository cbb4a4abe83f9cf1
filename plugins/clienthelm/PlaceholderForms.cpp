/*
 * Each interface call is recorded by name with its arguments turned into strings; nothing else is
 * done with them.
 */
#include "plugins/clienthelm/PlaceholderForms.h"

#include "Public/Globals.h"

TFClientHelm::TFClientHelm(QWidget *parent) : TPlaceholderForm(parent)
{
    setObjectName(QStringLiteral("TFClientHelm"));
}

void TFClientHelm::GetClientCard(ClientGrove *Data)
{
    // Only whether Data is null is recorded, never what it points to.
    record(QStringLiteral("GetClientCard"), {QString::fromLatin1(Data ? "ptr" : "null")});
}

void TFClientHelm::GetOPenMenu(int X, int Y)
{
    record(QStringLiteral("GetOPenMenu"), {QString::number(X), QString::number(Y)});
}

