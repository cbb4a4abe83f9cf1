#pragma once
// The signature service as the options module offers it, over files a test wrote:
// Temp/display/<fileguid>/qm.html of the program folder.
#include "Public/reading/DisplayCache.h"
#include "Public/frame/uHotIntf.h"

#include <QFileInfo>
#include <QObject>

namespace mt::test {

class SignatureFiles : public QObject, public ISignedDecode
{
    Q_OBJECT
    Q_INTERFACES(ISignedDecode)
public:
    void GetSigendHtml(const QString &, const QString &FileGuid, QString &HtmlFile) override
    {
        const QString path = mt::reading::CacheFolder(FileGuid) + QStringLiteral("qm.html");
        if (QFileInfo::exists(path))
            HtmlFile = path;
    }
};

} // namespace mt::test
