/*
 * Constructs the TFMailAddsTow placeholder form and names its object.
 */
#include "plugins/letterpad/PlaceholderForms.h"

#include "Public/Globals.h"

TFMailAddsTow::TFMailAddsTow(QWidget *parent) : TPlaceholderForm(parent)
{
    setObjectName(QStringLiteral("TFMailAddsTow"));
}

