/*
 * Builds the updater settings from Option/Upkeep.ini and never throws: problems go into error and
 * the object returns early. programDir gets its trailing '/', keys are read into defaults, the
 * host and decoder names and the CA path are cleaned, DownloadUrl inherits UpdateUrl, and both
 * bases are then checked. Callers must test error before using the URLs.
 */
#include "updater/UpkeepConfig.h"

#include "Public/core/uQvunit.h"

#include <QFileInfo>
#include <QUrl>

#include <utility>

namespace upkeep {

UpkeepConfig UpkeepConfig::load(const QString &programDir)
{
    UpkeepConfig c;
    c.programDir = programDir.endsWith(QLatin1Char('/')) ? programDir : programDir + QLatin1Char('/');
    const QString ini = c.iniPath();
    const QString where = QStringLiteral("Option/Upkeep.ini");
    if (!QFileInfo(ini).isFile()) {
        c.error = QStringLiteral("未设置升级服务器：请在 %1 的 [Update] 节中填写 UpdateUrl（https:// 地址）。").arg(where);
        return c;
    }
    // A blank or absent key keeps the field's default.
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
    // A name holding '/' or starting with '.' falls back to the default name.
    if (c.hostName.contains(QLatin1Char('/')) || c.hostName.startsWith(QLatin1Char('.')))
        c.hostName = defaults.hostName;
    if (c.decoderName.contains(QLatin1Char('/')) || c.decoderName.startsWith(QLatin1Char('.')))
        c.decoderName = defaults.decoderName;
    // Example: "certs/ca.pem" becomes programDir + "certs/ca.pem".
    if (!c.caFile.isEmpty() && QFileInfo(c.caFile).isRelative())
        c.caFile = c.programDir + c.caFile;
    // Defaulting before the check means an inherited DownloadUrl is validated too.
    if (c.downloadUrl.isEmpty())
        c.downloadUrl = c.updateUrl;
    if (c.updateUrl.isEmpty()) {
        c.error = QStringLiteral("未设置升级服务器：请在 %1 的 [Update] 节中填写 UpdateUrl（https:// 地址）。").arg(where);
        return c;
    }
    // The list and the packages come over TLS only; plain HTTP is the fallback keys' job.
    for (const auto &[key, value] : {std::pair{"UpdateUrl", c.updateUrl}, std::pair{"DownloadUrl", c.downloadUrl}}) {
        const QUrl url(value);
        if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0 || url.host().isEmpty()) {
            c.error = QStringLiteral("%1 的 [Update] %2 必须是 https:// 地址（现为 %3），未连接升级服务器。")
                          .arg(where, QLatin1String(key), value);
            return c;
        }
    }
    return c;
}

} // namespace upkeep
