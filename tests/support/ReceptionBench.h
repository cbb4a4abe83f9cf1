#pragma once
// What the reception benchmarks share: the anchor script they run beside, and one
// measured ReceiveMail run on a fresh program folder and database, alone or on to
// stored mail (LetterLens with a stand-in host storing into PostgreSQL).
#include <QString>
#include <cstdio>
#include <functional>

namespace mt::test {

QString benchEnv(const char *name, const QString &def = {});

struct BenchFigures
{
    QString name;
    int messages = 0;
    double seconds = 0;
    double cpuMs = 0;
    long rssKB = 0;
    bool ok = false;
    QString error;
};

// The anchor server's TLS for the run: its CA (CA_CERT) trusted in this process and by the
// programs of the current program folder. true when TLS=implicit asks for the TLS port
// (IMAPS_PORT / POP3S_PORT); otherwise the plain port, where STARTTLS is taken when offered.
bool benchImplicitTls();

// Runs ReceiveMail for account 1 (prepared by setUp, which returns the number of messages
// the run should store, or -1 with the error set) and measures it.
BenchFigures benchReceive(const QString &name, bool paced, bool toStored,
                          const std::function<int(QString &error)> &setUp);
// name_messages, _time, _rate, _cpu, _peak_rss; with pacingBound > 0 also the share of it.
void printBenchFigures(FILE *out, const QString &prefix, const BenchFigures &f, double pacingBound);

// The four runs every reception bench prints (unpaced and paced, downloaded and on to stored
// mail); setUp(keep, error) prepares the account with keep new messages (0: all), and
// pacingBound(messages) gives the paced runs' bound. 0 when every run went through.
int runReceptionBenches(FILE *out, const QString &prefix, int pacedCount,
                        const std::function<int(int keep, QString &error)> &setUp,
                        const std::function<double(int messages)> &pacingBound);

// The driver's main: without "--project" it runs the anchor script (anchor-<kind>.sh N)
// with this program as its PROJECT_CMD and prints the project figures after the anchor's;
// with "--project" it runs project(pacedCount) writing to BENCH_OUT.
int benchMain(int argc, char **argv, const QString &kind, int defaultPaced,
              const std::function<int(FILE *out, int pacedCount)> &project);

} // namespace mt::test
