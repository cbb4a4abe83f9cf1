// ReceiveMail [--unpaced] [Userid]: runs one reception for that account, or for every active
// account, and exits. Status texts go to standard output (and to the host when one listens),
// alerts to standard error. --unpaced (for benchmarks) queues message jobs without the queue
// loop's pauses. Exit status (the first that applies):
//   1  an account or a message failed (server unreachable, login refused, folder list or
//      folder not read, time limit), or the run could not start (database unreachable)
//   3  an account was skipped: another reception of it was running
//   4  an account was deleted during its reception: stopped, nothing of it kept
//   0  every account received
//   2  wrong arguments
#include "Public/reception/ReceptionController.h"
#include "Public/core/uQvunit.h"
#include "platform/win/HostChannel.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>

namespace {

class ConsoleSink : public mt::reception::ReceptionSink
{
public:
    void ShowStatusMsg(const QString &text) override
    {
        std::fprintf(stdout, "%s\n", text.toUtf8().constData());
        std::fflush(stdout);
        mt::sendToHost(GetExePath(), 300, text, 500);
    }
    void ShowAlert(const QString &caption, const QString &text, int) override
    {
        std::fprintf(stderr, "%s: %s\n", caption.toUtf8().constData(), text.toUtf8().constData());
    }
    void GetTarvoEa(const QString &address, const QString &) override
    {
        // The address-book download belongs to the Intake module inside the host.
        std::fprintf(stderr, "address book of %s: left to the host\n", address.toUtf8().constData());
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const bool unpaced = args.removeAll(QStringLiteral("--unpaced")) > 0;
    QString account;
    if (args.size() > 1 || (args.size() == 1 && (args[0].startsWith(QLatin1Char('-')) || args[0].toLongLong() <= 0))) {
        std::fprintf(stderr, "usage: ReceiveMail [--unpaced] [account id]\n");
        return 2;
    }
    if (!args.isEmpty())
        account = args[0];

    ConsoleSink sink;
    int exitCode = 0;
    {
        mt::reception::ReceptionController controller(&sink);
        mt::reception::ReceptionSeams seams;
        seams.unpaced = unpaced;
        controller.setSeams(seams);
        QTimer::singleShot(0, &app, [&] {
            controller.RecMail(account);
            controller.waitForRun();
            const auto f = controller.lastFigures();
            std::fprintf(stdout,
                         "accounts %d, queued %d, stored %d, vanished %d, skipped %d, failed %d, account errors %d, "
                         "held by another reception %d, deleted during reception %d\n",
                         f.accounts, f.queued, f.stored, f.vanished, f.skipped, f.failed, f.errors, f.held, f.deleted);
            if (!f.runError.isEmpty())
                std::fprintf(stderr, "reception failed: %s\n", f.runError.toUtf8().constData());
            if (f.errors > 0 || f.failed > 0 || !f.runError.isEmpty())
                exitCode = 1;
            else if (f.held > 0)
                exitCode = 3;
            else if (f.deleted > 0)
                exitCode = 4;
            else
                exitCode = 0;
            app.quit();
        });
        app.exec();
    }
    return exitCode;
}
