// One pass of the IMAP work-list replay in a process of its own, for the kill tests.
// Usage: replay_pass <program folder> [--stop-after-change | --stop-before-rows | --stop-before-row N]
// The database is the one the PG* variables name. With --stop-after-change the process
// stops itself (SIGSTOP) right after a COPY or APPEND came back from the server, before
// anything of its outcome is recorded, so that a test can kill it exactly there. With
// --stop-before-rows it stops before its first row, its accounts claimed; with
// --stop-before-row N before its Nth row (N-1 rows done).
// Prints "rows N marked M skipped K" (K: accounts another pass held), followed by
// " claims lost" when the pass stopped because its claims had gone.
#include "Public/reception/ImapWorkList.h"
#include "Public/core/uQvunit.h"

#include <QCoreApplication>
#include <csignal>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2)
        return 2;
    SetExePathForTesting(args.at(1));
    mt::reception::ImapReplay replay;
    if (args.contains(QStringLiteral("--stop-after-change")))
        replay.afterServerChange = [](qint64) { std::raise(SIGSTOP); };
    int stopBefore = args.contains(QStringLiteral("--stop-before-rows")) ? 1 : 0;
    if (const qsizetype at = args.indexOf(QStringLiteral("--stop-before-row")); at > 0 && at + 1 < args.size())
        stopBefore = args.at(at + 1).toInt();
    if (stopBefore > 0)
        replay.beforeRow = [stopBefore, seen = 0](qint64) mutable {
            if (++seen == stopBefore)
                std::raise(SIGSTOP);
        };
    const auto f = replay.DoSynMail();
    if (!f)
        return 1;
    std::printf("rows %d marked %d skipped %d%s\n", f->rows, f->marked, f->skippedAccounts,
                f->claimsLost ? " claims lost" : "");
    return 0;
}
