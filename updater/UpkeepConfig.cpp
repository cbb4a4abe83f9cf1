#include "updater/UpkeepConfig.h"

#include "Public/core/uQvunit.h"

#include <QFileInfo>

namespace upkeep {

UpkeepConfig UpkeepConfig::load(const QString &programDir)
{
    UpkeepConfig c;
    c.programDir = programDir.endsWith(QLatin1Char('/')) ? programDir : programDir + QLatin1Char('/');
    const QString ini = c.iniPath();
    if (!QFileInfo(ini).isFile())
        return c;
    auto read = [&](const char *key, QString &value) {
        const QString v = ReadIniFile(ini, QStringLiteral("Update"), QLatin1String(key)).trimmed();
        if (!v.isEmpty())
            value = v;
    };
    read("UpdateUrl", c.updateUrl);
    read("DownloadUrl", c.downloadUrl);
    read("HttpUpdateUrl", c.httpUpdateUrl);
    read("HttpDownloadUrl", c.httpDownloadUrl);
    read("CaFile", c.caFile);
    read("HostName", c.hostName);
    read("DecoderName", c.decoderName);
    // A plain-HTTP base only counts when it says so itself.
    for (QString *u : {&c.httpUpdateUrl, &c.httpDownloadUrl})
        if (!u->startsWith(QLatin1String("http://"), Qt::CaseInsensitive))
            u->clear();
    // The host and decoder are programs of this folder, nothing else.
    const UpkeepConfig defaults;
    if (c.hostName.contains(QLatin1Char('/')) || c.hostName.startsWith(QLatin1Char('.')))
        c.hostName = defaults.hostName;
    if (c.decoderName.contains(QLatin1Char('/')) || c.decoderName.startsWith(QLatin1Char('.')))
        c.decoderName = defaults.decoderName;
    if (!c.caFile.isEmpty() && QFileInfo(c.caFile).isRelative())
        c.caFile = c.programDir + c.caFile;
    return c;
}

} // namespace upkeep
