/*
 * Names the service object and records each MailClassif call with its mode as text.
 */
#include "plugins/sorter/PlaceholderForms.h"

#include "Public/Globals.h"

TClassifyMode::TClassifyMode()
{
    setObjectName(QStringLiteral("TClassifyMode"));
}

void TClassifyMode::MailClassif(int Mtype)
{
    record(QStringLiteral("MailClassif"), {QString::number(Mtype)});
}

