/*
 * Wraps the compose library's signature lookup for the service interface. Its error text and any
 * exception become a log line.
 */
#include "plugins/prefs/TSignedDecode.h"

#include "Public/compose/MimeResource.h"
#include "Public/core/uQvunit.h"

void TSignedDecode::GetSigendHtml(const QString &PopID, const QString &FileGuid, QString &HtmlFile)
{
    // Cleared first, so the caller gets "" when the call throws before assigning.
    HtmlFile.clear();
    try {
        QString error;
        HtmlFile = mt::compose::SignatureHtmlFile(PopID, FileGuid, &error);
        if (!error.isEmpty())
            wLog(QStringLiteral("TSignedDecode.GetSigendHtml --") + error);
    } catch (const std::exception &e) {
        HtmlFile.clear();
        wLog(QStringLiteral("TSignedDecode.GetSigendHtml --") + QString::fromUtf8(e.what()));
    }
}
