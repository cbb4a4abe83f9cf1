/*
 * Starts one address-book download for the given address and password; a standard exception is
 * logged instead of reaching the caller.
 */
#include "plugins/intake/TRecEaLinker.h"

#include "Public/reception/EaBook.h"
#include "Public/core/uQvunit.h"

TRecEaLinker::TRecEaLinker()
{
    setObjectName(QStringLiteral("TRecEaLinker"));
}

void TRecEaLinker::GetTarvoEa(const QString &EMail, const QString &PassWord)
{
    try {
        mt::reception::EaBookDownload::start(EMail, PassWord);
    } catch (const std::exception &e) {
        wLog(QStringLiteral("GetTarvoEa --") + QString::fromUtf8(e.what()));
    }
}
