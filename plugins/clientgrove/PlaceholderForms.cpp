#include "plugins/clientgrove/PlaceholderForms.h"

#include "Public/Globals.h"

TFClientGrove::TFClientGrove(QWidget *parent) : TPlaceholderForm(parent)
{
    setObjectName(QStringLiteral("TFClientGrove"));
}

void TFClientGrove::GetTreeCount(int Mode)
{
    record(QStringLiteral("GetTreeCount"), {QString::number(Mode)});
}

void TFClientGrove::ReloadTree()
{
    record(QStringLiteral("ReloadTree"), {});
}

TFClientGroveEx::TFClientGroveEx(QWidget *parent) : TPlaceholderForm(parent)
{
    setObjectName(QStringLiteral("TFClientGroveEx"));
    SetFormTag(this, 1);
}

void TFClientGroveEx::GetTreeCount(int Mode)
{
    record(QStringLiteral("GetTreeCount"), {QString::number(Mode)});
}

void TFClientGroveEx::ReloadTree()
{
    record(QStringLiteral("ReloadTree"), {});
}

