#pragma once
// Where the updater looks and what it trusts: Option/Upkeep.ini, section "Update".
//   UpdateUrl        base of the update list, https:// only; no default: without it the
//                    updater says so and asks nothing of anyone
//   DownloadUrl      base of the packages, https:// only (default: UpdateUrl)
//   HttpUpdateUrl    an http:// base tried for the list when HTTPS fails; empty (the
//   HttpDownloadUrl  default) means none: a plain-HTTP list could name any package
//   CaFile           extra CA certificates (PEM) trusted beside the system store
//   HostName         the client program to close and start again (default Host)
//   DecoderName      the decoder program waited for (default LetterLens)
#include <QString>

namespace upkeep {

struct UpkeepConfig
{
    QString programDir;  // with trailing '/'
    QString updateUrl;
    QString downloadUrl;
    QString httpUpdateUrl;
    QString httpDownloadUrl;
    QString caFile;
    QString hostName = QStringLiteral("Host");
    QString decoderName = QStringLiteral("LetterLens");

    // Why the settings cannot be used ("" when they can): no update server, or one that
    // is not https://.
    QString error;

    static UpkeepConfig load(const QString &programDir);
    QString iniPath() const { return programDir + QStringLiteral("Option/Upkeep.ini"); }
};

} // namespace upkeep
