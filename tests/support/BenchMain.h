#pragma once
// What the list benches do before measuring: the offscreen platform unless one is chosen,
// line-buffered output, and their command line "--mails N --runs N [--name value ...]".
#include <QByteArray>
#include <QHash>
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

} // namespace mt::test
