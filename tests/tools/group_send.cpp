// One send of the sending window in a process of its own, for the tests of two programs
// resuming one group mailing. Usage: group_send <program folder> <mail id> [--stop-after-claim]
// The database is the one the PG* variables name. With --stop-after-claim the process
// stops itself (SIGSTOP) once it holds the group, before it connects to the server.
// Prints the rows the sending window would show ("task|state"), then "sent", "stopped" or
// "failed: <text>".
#include "plugins/courier/CourierSend.h"
#include "Public/core/uQvunit.h"

#include <QCoreApplication>
#include <csignal>
#include <cstdio>

namespace {

class PrintingSink : public mt::courier::CourierSink
{
public:
    explicit PrintingSink(bool stopAfterClaim) : m_stop(stopAfterClaim) {}
    void row(const QString &task, const QString &state) override
    {
        std::printf("%s|%s\n", qPrintable(task), qPrintable(state));
        std::fflush(stdout);
        // The first row after the claim: the courier is about to connect.
        if (m_stop && task == mt::courier::CourierTexts::load().s105) {
            m_stop = false;
            std::raise(SIGSTOP);
        }
    }
    void progress(qint64, qint64) override {}
    void caption(const QString &) override {}
    void groupMailSent(const QString &) override {}

private:
    bool m_stop;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3)
        return 2;
    SetExePathForTesting(args.at(1));
    PrintingSink sink(args.contains(QStringLiteral("--stop-after-claim")));
    mt::courier::MailCourier courier(sink);
    const mt::courier::SendOutcome o = courier.SendMail(args.at(2), QStringLiteral("1"));
    courier.closeConnection();
    switch (o.kind) {
    case mt::courier::SendOutcome::Sent:
        std::printf("sent\n");
        break;
    case mt::courier::SendOutcome::Stopped:
        std::printf("stopped\n");
        break;
    case mt::courier::SendOutcome::Failed:
        std::printf("failed: %s\n", qPrintable(o.error));
        break;
    }
    return 0;
}
