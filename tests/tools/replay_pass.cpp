// One pass of the IMAP work-list replay in a process of its own, for the kill tests.
// Usage: replay_pass <program folder> [--stop-after-change | --stop-before-rows]
// The database is the one the PG* variables name. With --stop-after-change the process
// stops itself (SIGSTOP) right after a COPY or APPEND came back from the server, before
// anything of its outcome is recorded, so that a test can kill it exactly there. With
// --stop-before-rows it stops before its first row, its accounts claimed.
// Prints "rows N marked M skipped K" (K: accounts another pass held).
#include "Public/reception/ImapWorkList.h"
#include "Public/core/uQvunit.h"

#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <utility>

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
    if (args.contains(QStringLiteral("--stop-before-rows")))
        replay.beforeRow = [stopped = false](qint64) mutable {
            if (!std::exchange(stopped, true))
                std::raise(SIGSTOP);
        };
    const auto f = replay.DoSynMail();
    if (!f)
        return 1;
    std::printf("rows %d marked %d skipped %d\n", f->rows, f->marked, f->skippedAccounts);
    return 0;
}
