#pragma once
// What the window benches do before measuring: the allocator set as the program sets it,
// the offscreen platform unless one is chosen, line-buffered output, and the list benches'
// command line "--mails N --runs N [--name value ...]".
#include "Public/core/uQvunit.h"
#include "platform/win/System.h"
#include "tests/support/TestDb.h"

#include <QByteArray>
#include <QHash>
#include <QTemporaryDir>
#include <QtGlobal>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace mt::test {

struct ListBenchArgs
{
    int mails;
    int runs;
    QHash<QByteArray, QByteArray> other;   // further "--name value" pairs, by name
};

// Before QApplication.
inline void PrepareGuiBench()
{
    mt::tuneMalloc();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
}

inline ListBenchArgs ParseListBenchArgs(int argc, char **argv, int mails, int runs)
{
    ListBenchArgs a{mails, runs, {}};
    for (int i = 1; i + 1 < argc; i += 2) {
        const QByteArray name = argv[i];
        if (name == "--mails")
            a.mails = std::atoi(argv[i + 1]);
        else if (name == "--runs")
            a.runs = std::max(1, std::atoi(argv[i + 1]));
        else
            a.other.insert(name, argv[i + 1]);
    }
    return a;
}

// Points the program folder at dir once PostgreSQL answers; false, said on stderr, when not.
inline bool StartBenchFolder(const QTemporaryDir &dir)
{
    if (!serverAvailable()) {
        std::fprintf(stderr, "no PostgreSQL on port 5433 (PGHOST)\n");
        return false;
    }
    SetExePathForTesting(dir.path() + QStringLiteral("/"));
    return true;
}

// The one POP3 account (id 1) whose inbox the list benches seed.
inline void AddBenchAccount(const TestDb &db)
{
    db.exec(QStringLiteral("INSERT INTO emailuser (\"Userid\", \"SortID\", \"EmailAddr\", \"Ispop\") VALUES (1, 1, 'me@pop.example', 1)"));
}

} // namespace mt::test
