// A second process writing Receive.ini as the decoder program does, for the flag race of
// the notice consumer. Usage: receive_flag_writer <program folder> <milliseconds>
// For the given time it raises "REC"/"TREECOUNT" whenever the reader has emptied it and
// keeps rewriting "ADDLIST"; each raise is counted in "TEST"/"RAISED" in the same locked
// step. Prints the number of raises at the end.
#include "Public/reception/DecoderNotices.h"
#include "Public/core/uQvunit.h"
#include "platform/win/IniFile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3)
        return 2;
    SetExePathForTesting(args.at(1));
    const int ms = args.at(2).toInt();
    const QString rec = QStringLiteral("REC");
    const QString tree = QString::fromLatin1(mt::notices::kTreeCountKey);
    const QString add = QString::fromLatin1(mt::notices::kAddListKey);
    mt::IniFile ini(mt::notices::ReceiveIniPath());
    int raised = 0;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        const bool ok = ini.transact([&](mt::IniDocument &doc) {
            if (doc.value(rec, tree).isEmpty()) {
                doc.setValue(rec, tree, QString::fromLatin1(mt::notices::kTreeCountValue));
                doc.setValue(QStringLiteral("TEST"), QStringLiteral("RAISED"), QString::number(++raised));
            }
            doc.setValue(rec, add, QString::fromLatin1(mt::notices::kAddListValue));
            return true;
        });
        if (!ok) {
            std::fprintf(stderr, "write failed: %s\n", qPrintable(ini.lastError()));
            return 1;
        }
        QThread::usleep(300);
    }
    std::printf("%d\n", raised);
    return 0;
}
