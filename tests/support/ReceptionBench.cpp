#include "tests/support/ReceptionBench.h"

#include "Public/core/uQvunit.h"
#include "platform/mail/TlsPolicy.h"
#include "tests/support/Measure.h"
#include "tests/support/ProgramFolder.h"
#include "tests/support/TestDb.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <tuple>

namespace mt::test {

QString benchEnv(const char *name, const QString &def)
{
    const QString v = qEnvironmentVariable(name);
    // An empty variable counts as unset, so NAME= falls back to def.
    return v.isEmpty() ? def : v;
}

bool benchImplicitTls()
{
    const QString ca = benchEnv("CA_CERT");
    if (!ca.isEmpty()) {
        // The CA is also written to Mail.ini in the option folder, so that the programs of the
        // current folder trust it too.
        mt::mail::setExtraCaFile(ca);
        WriteIniFile(GetOptionDir() + QStringLiteral("Mail.ini"), QStringLiteral("TLS"), QStringLiteral("CAFile"), ca);
    }
    // Any other TLS value, or none at all, selects the plain port.
    return benchEnv("TLS") == QLatin1String("implicit");
}

namespace {

QString anchorsDir(const QString &script)
{
    // ANCHORS is used as given, without checking that the script is there.
    const QString given = benchEnv("ANCHORS");
    if (!given.isEmpty())
        return given;
    // The project root's sibling "shared", also from a worktree one level further down.
    for (const char *rel : {"/../shared/anchors", "/../../shared/anchors"}) {
        const QString d = QDir::cleanPath(QStringLiteral(MT_SOURCE_DIR) + QLatin1String(rel));
        if (QFileInfo::exists(d + "/" + script))
            return d;
    }
    // An empty result tells benchMain that the scripts were not found.
    return {};
}

} // namespace

BenchFigures benchReceive(const QString &name, bool paced, bool toStored, const std::function<int(QString &)> &setUp)
{
    BenchFigures f;
    f.name = name;
    // The database comes first: its constructor sets MAILTARVO_DBNAME, which setUp and every child
    // started here then inherit.
    TestDb db;
    ProgramFolder pf;
    // This is set before setUp and reset on both return paths below, so no later run sees this
    // folder.
    SetExePathForTesting(pf.path());
    const int total = setUp(f.error);
    // A negative count means setUp filled f.error; f.ok stays false.
    if (total < 0) {
        SetExePathForTesting(QString());
        return f;
    }
    f.messages = total;
    QProcess host, lens;
    if (toStored) {
        pf.install(ProgramFolder::toolPath("standin_host"), "Host");
        pf.startHost(host);
        lens.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // LetterLens output is discarded, while its errors still reach the bench's stderr.
        lens.setStandardOutputFile(QProcess::nullDevice());
        lens.start(pf.file("LetterLens"), {"bench"});
        lens.waitForStarted();
    }
    // The argument "1" is the account number; --unpaced is placed in front of it.
    QStringList args{"1"};
    if (!paced)
        args.prepend("--unpaced");
    QElapsedTimer clock;
    clock.start();
    // ReceiveMail gets up to 30 minutes.
    const auto run = runMeasured(pf.file("ReceiveMail"), args, 30 * 60 * 1000);
    f.cpuMs = run.cpuMs;
    f.rssKB = run.maxRssKB;
    f.seconds = run.wallMs / 1000;
    const QString stored = QStringLiteral("stored %1,").arg(total);
    // Success needs a clean exit and output containing "stored N," for exactly setUp's count. The
    // trailing comma keeps "stored 200" from matching inside "stored 2000,".
    if (!run.finished || run.exitCode != 0 || !run.output.contains(stored.toUtf8())) {
        // Only the last 300 bytes of output go into the error.
        f.error = QStringLiteral("ReceiveMail exit %1: %2").arg(run.exitCode).arg(QString::fromUtf8(run.output.right(300)));
    } else if (toStored) {
        int rows = 0;
        // The clock started before ReceiveMail, so this wait shares the same 30 minute limit and
        // the time covers both download and storing.
        while (clock.elapsed() < 30 * 60 * 1000) {
            rows = db.scalar("SELECT count(*) FROM mulid").toInt();
            if (rows >= total)
                break;
            QThread::msleep(50);
        }
        // This replaces the ReceiveMail wall time with the time until every row was stored.
        f.seconds = double(clock.nsecsElapsed()) / 1e9;
        if (rows < total)
            f.error = QStringLiteral("only %1 of %2 stored").arg(rows).arg(total);
    }
    f.ok = f.error.isEmpty();
    // Each process still running is killed and given 3 s to end, the lens before the host.
    for (QProcess *p : {&lens, &host})
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished(3000);
        }
    SetExePathForTesting(QString());
    return f;
}

void printBenchFigures(FILE *out, const QString &prefix, const BenchFigures &f, double pacingBound)
{
    const QByteArray n = (prefix + f.name).toUtf8();
    if (!f.ok) {
        std::fprintf(out, "%s_error: %s\n", n.constData(), f.error.toUtf8().constData());
        return;
    }
    // For example, 2000 messages in 40 s give 50.0 msgs/s.
    const double rate = f.messages / f.seconds;
    std::fprintf(out, "%s_messages: %d msgs\n%s_time: %.2f s\n%s_rate: %.1f msgs/s\n", n.constData(), f.messages,
                 n.constData(), f.seconds, n.constData(), rate);
    // For example, 8000 ms of CPU over 2000 messages prints 4.00 ms/msg; peak RSS is converted
    // from KB to MB.
    std::fprintf(out, "%s_cpu: %.2f ms/msg\n%s_peak_rss: %.1f MB\n", n.constData(), f.cpuMs / f.messages,
                 n.constData(), f.rssKB / 1024.0);
    // For example, a rate of 45 against a bound of 50 prints 90.0 %.
    if (pacingBound > 0)
        std::fprintf(out, "%s_of_pacing_bound: %.1f %% (bound %.2f msgs/s)\n", n.constData(), 100 * rate / pacingBound,
                     pacingBound);
}

int runReceptionBenches(FILE *out, const QString &prefix, int pacedCount,
                        const std::function<int(int keep, QString &error)> &setUp,
                        const std::function<double(int messages)> &pacingBound)
{
    bool ok = true;
    for (const auto &[name, paced, toStored] :
         {std::tuple{"unpaced_download", false, false}, std::tuple{"unpaced_to_stored", false, true},
          std::tuple{"paced_download", true, false}, std::tuple{"paced_to_stored", true, true}}) {
        // Unpaced runs pass keep 0, which means all messages; paced runs keep pacedCount.
        const int keep = paced ? pacedCount : 0;
        const auto f = benchReceive(QString::fromLatin1(name), paced, toStored,
                                    [&setUp, keep](QString &error) { return setUp(keep, error); });
        // Only paced runs get a bound; 0 suppresses the pacing line.
        printBenchFigures(out, prefix, f, paced ? pacingBound(f.messages) : 0);
        // Flushing after each run puts finished figures in the file even if a later run never
        // returns.
        std::fflush(out);
        // One failed run makes the result 1, but the remaining runs still go ahead.
        ok = ok && f.ok;
    }
    return ok ? 0 : 1;
}

int benchMain(int argc, char **argv, const QString &kind, int defaultPaced,
              const std::function<int(FILE *, int)> &project)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    // The anchor script calls back through PROJECT_CMD with --project, which lands here.
    if (args.value(0) == QLatin1String("--project")) {
        if (!serverAvailable()) {
            std::fprintf(stderr, "no PostgreSQL on port 5433 (set PGHOST)\n");
            return 1;
        }
        const QString outPath = benchEnv("BENCH_OUT");
        // BENCH_OUT is set by the driving run below; without it the figures go to stdout.
        FILE *out = outPath.isEmpty() ? stdout : std::fopen(outPath.toLocal8Bit().constData(), "w");
        if (!out)
            return 1;
        // BENCH_PACED carries the paced count the driver chose, falling back to defaultPaced.
        const int rc = project(out, benchEnv("BENCH_PACED", QString::number(defaultPaced)).toInt());
        if (out != stdout)
            std::fclose(out);
        return rc;
    }
    // With no arguments this gives 2000 messages, paced min(defaultPaced, 2000); a non-numeric
    // count becomes 1 through std::max.
    const int count = args.isEmpty() ? 2000 : std::max(1, args[0].toInt());
    const int paced = args.size() > 1 ? std::max(1, args[1].toInt()) : std::min(defaultPaced, count);
    const QString script = QStringLiteral("anchor-%1.sh").arg(kind);
    const QString anchors = anchorsDir(script);
    if (anchors.isEmpty()) {
        std::fprintf(stderr, "anchor scripts not found (set ANCHORS)\n");
        return 1;
    }
    QTemporaryDir tmp;
    const QString results = tmp.filePath("project.txt");
    QProcess anchor;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    // The path is wrapped in single quotes so that it stays one word in the command string.
    e.insert("PROJECT_CMD", QStringLiteral("'%1' --project").arg(QCoreApplication::applicationFilePath()));
    e.insert("BENCH_OUT", results);
    e.insert("BENCH_PACED", QString::number(paced));
    // A TMO already in the environment is kept.
    if (!e.contains("TMO"))
        e.insert("TMO", "1800");
    anchor.setProcessEnvironment(e);
    anchor.setProcessChannelMode(QProcess::ForwardedChannels);
    anchor.start(anchors + "/" + script, {QString::number(count)});
    // A failing anchor is only reported; the project figures are still printed if they were
    // written.
    if (!anchor.waitForFinished(-1) || anchor.exitCode() != 0)
        std::fprintf(stderr, "%s ended with %d\n", qPrintable(script), anchor.exitCode());
    QFile f(results);
    if (!f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "no project figures\n");
        return 1;
    }
    std::fwrite(f.readAll().constData(), 1, size_t(f.size()), stdout);
    return 0;
}

} // namespace mt::test
