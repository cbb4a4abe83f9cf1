/*
 * A TFSatchel that only records each module call by name with its arguments: the card as "ptr" or
 * "null", and the menu point as its two numbers.
 */
#include "plugins/satchel/PlaceholderForms.h"

#include "Public/Globals.h"

TFSatchel::TFSatchel(QWidget *parent) : TPlaceholderForm(parent)
{
    setObjectName(QStringLiteral("TFSatchel"));
}

void TFSatchel::GetClientCard(ClientGrove *Data)
{
    record(QStringLiteral("GetClientCard"), {QString::fromLatin1(Data ? "ptr" : "null")});
}

void TFSatchel::GetOPenMenu(int X, int Y)
{
    record(QStringLiteral("GetOPenMenu"), {QString::number(X), QString::number(Y)});
}

