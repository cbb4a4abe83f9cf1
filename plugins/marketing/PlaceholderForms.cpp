/*
 * A TFMarketing on TPlaceholderForm that passes each call's name and arguments to record().
 */
#include "plugins/marketing/PlaceholderForms.h"

#include "Public/Globals.h"

TFMarketing::TFMarketing(QWidget *parent) : TPlaceholderForm(parent)
{
    setObjectName(QStringLiteral("TFMarketing"));
}

void TFMarketing::GetClientCard(ClientGrove *Data)
{
    // Only whether Data is null is recorded, never the pointer.
    record(QStringLiteral("GetClientCard"), {QString::fromLatin1(Data ? "ptr" : "null")});
}

void TFMarketing::GetOPenMenu(int X, int Y)
{
    record(QStringLiteral("GetOPenMenu"), {QString::number(X), QString::number(Y)});
}

