#pragma once
// The decoding library's record and the loader that display-mode callers use.
#include <QString>

#include "Public/mime/clMail.h"

namespace mt::mime {

// Result of one library call, copied out of the library's record.
struct UntangleResult
{
    bool loaded = false;   // library and export found
    bool ok = false;       // the call returned a record
    QString TextCharSet, HtmlCharSet;
    bool HasText = false, HasHtml = false, HasMsg = false;
};

// dlopen()s <program folder>/Untangle.so (or libraryPath when given), calls UntangleD
// once and unloads it. A missing library or export gives loaded == false.
UntangleResult callUntangle(const QString &messageFile, const QString &outDir, const QString &libraryPath = {});

} // namespace mt::mime
