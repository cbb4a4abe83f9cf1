#include "plugins/prefs/PlaceholderForms.h"

#include "Public/Globals.h"

TMailOptions::TMailOptions()
{
    setObjectName(QStringLiteral("TMailOptions"));
}

void TMailOptions::MailOptions(int Page)
{
    record(QStringLiteral("MailOptions"), {QString::number(Page)});
}

TSignedDecode::TSignedDecode()
{
    setObjectName(QStringLiteral("TSignedDecode"));
}

void TSignedDecode::GetSigendHtml(const QString &PopID, const QString &FileGuid, QString &HtmlFile)
{
    record(QStringLiteral("GetSigendHtml"), {PopID, FileGuid, HtmlFile});
}

