#include "plugins/workbench/PlaceholderForms.h"


TMailInputAdd::TMailInputAdd()
{
    setObjectName(QStringLiteral("TMailInputAdd"));
}

void TMailInputAdd::SetMailInputAddList(int Flag)
{
    record(QStringLiteral("SetMailInputAddList"), {QString::number(Flag)});
}

void TMailInputAdd::GetMailLinkList()
{
    record(QStringLiteral("GetMailLinkList"), {});
}

void TMailInputAdd::GetMailAllNew()
{
    record(QStringLiteral("GetMailAllNew"), {});
}
