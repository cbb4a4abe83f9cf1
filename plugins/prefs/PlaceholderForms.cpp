/*
 * TSignedDecode names itself, and GetSigendHtml records each call with its three arguments.
 */
#include "plugins/prefs/PlaceholderForms.h"

#include "Public/Globals.h"

TSignedDecode::TSignedDecode()
{
    setObjectName(QStringLiteral("TSignedDecode"));
}

void TSignedDecode::GetSigendHtml(const QString &PopID, const QString &FileGuid, QString &HtmlFile)
{
    record(QStringLiteral("GetSigendHtml"), {PopID, FileGuid, HtmlFile});
}
