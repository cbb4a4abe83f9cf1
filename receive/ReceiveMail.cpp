// ReceiveMail [--unpaced] [Userid]: runs one reception for that account, or for every active
// account, and exits. Status texts go to standard output (and to the host when one listens),
// alerts to standard error. --unpaced (for benchmarks) queues message jobs without the queue
// loop's pauses. Exit status: 0 all went well, 1 an account or a message failed or the
// run could not start (the database unreachable; see the log), 2 wrong arguments.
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
            std::fprintf(stdout, "accounts %d, queued %d, stored %d, vanished %d, skipped %d, failed %d, account errors %d\n",
                         f.accounts, f.queued, f.stored, f.vanished, f.skipped, f.failed, f.errors);
            if (!f.runError.isEmpty())
                std::fprintf(stderr, "reception failed: %s\n", f.runError.toUtf8().constData());
            exitCode = (f.errors > 0 || f.failed > 0 || !f.runError.isEmpty()) ? 1 : 0;
            app.quit();
        });
        app.exec();
    }
    return exitCode;
}
