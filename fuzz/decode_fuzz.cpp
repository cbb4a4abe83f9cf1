// libFuzzer target: the bytes are one message file, decoded in receive mode in a
// temporary program folder. Besides crashes, hangs and sanitizer findings it stops on a
// decode that leaves a file anywhere but the mail's own folder (a part name that got
// out, or a scratch file left in Temp/).
#include "Public/mime/MailMessageMyEx.h"
#include "Public/core/uQvunit.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

QCoreApplication *g_app = nullptr;
QTemporaryDir *g_root = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    g_app = new QCoreApplication(*argc, *argv);
    g_root = new QTemporaryDir();
    if (!g_root->isValid())
        std::abort();
    SetExePathForTesting(g_root->path() + QLatin1Char('/'));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString root = g_root->path() + QLatin1Char('/');
    const QString folder = root + QStringLiteral("Storage/1/Mails/1/");
    QDir().mkpath(folder);
    const QString msgPath = folder + QStringLiteral("MESSAGE");
    {
        QFile f(msgPath);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        f.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    {
        TclMailMessageMyEx m;
        m.SetMailMode(DecodeMode::MRec);
        m.SetMailGuid(QStringLiteral("6A1F2C3D-0000-4000-8000-00000000A11C"));
        m.LoadMessage(msgPath);
        (void)m.HtmlText();
    }
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        if (!p.startsWith(folder) && !p.startsWith(root + QStringLiteral("log/"))) {
            std::fprintf(stderr, "decode left a file outside the mail folder: %s\n", qPrintable(p));
            std::abort();
        }
    }
    // Each input starts from an empty program folder; the log would only grow.
    QDir(root + QStringLiteral("Storage")).removeRecursively();
    QDir(root + QStringLiteral("log")).removeRecursively();
    return 0;
}
