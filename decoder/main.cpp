// LetterLens: the hidden decoder program. Started by the host with one non-empty argument;
// one instance per program folder; ends when the host of its folder is gone.
#include "Public/db/TDM.h"
#include "Public/core/uQvunit.h"
#include "decoder/Tfunwrap.h"
#include "platform/win/System.h"
#include "platform/win/WorkerPool.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    if (argc < 2 || argv[1][0] == '\0')
        return 0;
    // Every date becomes local time; with TZ unset the C library checks the zone file again
    // on each conversion. Naming the default zone has it read once.
    if (!qEnvironmentVariableIsSet("TZ"))
        qputenv("TZ", ":/etc/localtime");
    QCoreApplication app(argc, argv);

    mt::SingleInstance instance(GetExePath() + QStringLiteral("letterlens_tarvovelmora.lock"));
    if (!instance.tryLock()) {
        // Nobody sees the decoder's stderr: the refusal goes to the log, where the host's
        // missing decoding can be traced.
        if (instance.refused()) {
            wLog(QStringLiteral("LetterLens -- not started: ") + instance.error());
            return 1;
        }
        return 0;
    }

    InitLanguagesInIPath();
    TDM::DataModuleCreate();
    int rc = 0;
    {
        Tfunwrap unwrap;
        unwrap.start();
        rc = app.exec();
        unwrap.StopMime();
        mt::WorkerPool::instance().beginShutdown();
        mt::WorkerPool::instance().waitIdle(nullptr, 10000);
    }
    TDM::DataModuleDestroy();
    return rc;
}
