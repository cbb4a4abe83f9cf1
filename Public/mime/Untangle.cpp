/*
 * Loads the decoding library at run time, calls its UntangleD export once on a message file and an
 * output folder, and copies the returned record into an UntangleResult before unloading the
 * library, so no text owned by the library outlives the call.
 */
#include "Public/mime/Untangle.h"

#include "Public/mime/MailMessage.h"
#include "Public/core/uQvunit.h"

#include <QFile>
#include <dlfcn.h>

namespace mt::mime {

UntangleResult callUntangle(const QString &messageFile, const QString &outDir, const QString &libraryPath)
{
    UntangleResult r;
    // The library shares the process's GMime; initialise it before any thread can race.
    ensureGMime();
    const QString path = libraryPath.isEmpty() ? GetExePath() + QStringLiteral("Untangle.so") : libraryPath;
    void *lib = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        return r;
    auto fn = reinterpret_cast<UntangleDFunc>(dlsym(lib, "UntangleD"));
    if (fn) {
        r.loaded = true;
        const QByteArray f = QFile::encodeName(messageFile), o = QFile::encodeName(outDir);
        if (const clMail *m = fn(f.constData(), o.constData())) {
            r.ok = true;
            r.TextCharSet = m->TextCharSet ? QString::fromUtf8(m->TextCharSet) : QString();
            r.HtmlCharSet = m->HtmlCharSet ? QString::fromUtf8(m->HtmlCharSet) : QString();
            r.HasText = m->HasText;
            r.HasHtml = m->HasHtml;
            r.HasMsg = m->HasMsg;
        }
    }
    // Only after every field has been copied: the record and its charset texts stop being valid
    // once the library is unloaded.
    dlclose(lib);
    return r;
}

} // namespace mt::mime
