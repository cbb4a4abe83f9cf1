// The decoder program under a burst: job files dropped at once into one account's queue
// of a temporary program folder; LetterLens (the built program, with a stand-in host)
// stores them. Prints the time until all are stored, mails/s (over the run and once the
// pass runs), LetterLens's CPU time and peak RSS, the CPU per mail of LetterLens and of the
// PostgreSQL server (when it runs on this machine: on a few cores the server's share is
// what bounds the rate), and where the time of the passes went.
// The messages are generated (2,000 by default), or a folder of *.eml files such as the
// anchor mix (each hard-linked into the message store, name order; count or N limits them).
// Usage: bench_intake [--dir DIR] [count]   (count also from N, as the anchor scripts set it)
// Needs: a PostgreSQL 15 server on port 5433 (PGHOST: its socket folder; user postgres),
// where it makes the database template "mailtarvo_template" from db/schema.sql when it is
// missing and a scratch database from it; the built LetterLens and tests/standin_host.
// Beside the anchor: PROJECT_CMD="build/bench/bench_intake --dir CORPUS > out.txt" anchor-pg.sh N
// (the anchor keeps no output of its own of the command).
// STANDIN_HOST_BUSY_MS keeps the stand-in host busy that long after each status text.
// The last line is the pass rate: mails over the pass's own clock (from taking the job
// files to the last store).
#include "Public/reception/ReceptionFiles.h"
#include "tests/support/Measure.h"
#include "tests/support/ProgramFolder.h"
#include "tests/support/TestDb.h"
#include "tests/support/TestFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <cstdio>
#include <cstring>
#include <libpq-fe.h>
#include <unistd.h>

namespace {

// The fields of /proc/<pid>/stat after the command name (which is in parentheses and may
// hold spaces): f[0] is the state, f[1] the parent, f[11..14] utime, stime, cutime, cstime.
QList<QByteArray> statFields(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(')') + 2).split(' ');
}

// The program's CPU time (user + system, seconds) and peak resident set (MB) while it runs.
struct ProcessUse
{
    double cpuS = -1;
    double peakMb = -1;
};

ProcessUse processUse(qint64 pid)
{
    ProcessUse u;
    const QList<QByteArray> f = statFields(pid);
    if (f.size() > 13)
        u.cpuS = (f[11].toDouble() + f[12].toDouble()) / double(sysconf(_SC_CLK_TCK));
    u.peakMb = std::max(0L, mt::test::statusFieldKB(long(pid), "VmHWM")) / 1024.0;
    return u;
}

// CPU time (seconds) a local PostgreSQL server has used so far: the postmaster, the backends
// it has ended and reaped, and those still running. Negative when the server is not a
// process of this machine that can be read.
double serverCpuS(qint64 postmaster)
{
    const QList<QByteArray> pm = statFields(postmaster);
    if (postmaster <= 0 || pm.size() <= 14)
        return -1;
    double ticks = pm[11].toDouble() + pm[12].toDouble() + pm[13].toDouble() + pm[14].toDouble();
    const QDir proc(QStringLiteral("/proc"));
    for (const QString &entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok || pid == postmaster)
            continue;
        const QList<QByteArray> f = statFields(pid);
        if (f.size() > 12 && f[1].toLongLong() == postmaster)
            ticks += f[11].toDouble() + f[12].toDouble();
    }
    return ticks / double(sysconf(_SC_CLK_TCK));
}

// Puts the message into the store under name without copying its bytes where it can.
bool placeMessage(const QString &from, const QString &name)
{
    if (::link(QFile::encodeName(from).constData(), QFile::encodeName(name).constData()) == 0)
        return true;
    return QFile::copy(from, name);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString dir;
    int count = qEnvironmentVariableIntValue("N");
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc)
            dir = QString::fromLocal8Bit(argv[++i]);
        else
            count = std::max(1, atoi(argv[i]));
    }
    QStringList messages;
    if (!dir.isEmpty()) {
        const QDir d(dir);
        for (const QString &f : d.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name))
            messages << d.absoluteFilePath(f);
        if (count > 0 && count < messages.size())
            messages = messages.mid(0, count);
        count = int(messages.size());
        if (count == 0) {
            std::fprintf(stderr, "no *.eml in %s\n", qPrintable(dir));
            return 2;
        }
    } else if (count <= 0) {
        count = 2000;
    }
    if (!mt::test::serverAvailable()) {
        std::fprintf(stderr, "no PostgreSQL on port 5433 (set PGHOST)\n");
        return 1;
    }
    mt::test::TestDb db;
    db.exec(R"(INSERT INTO emailuser ("Userid", "SortID", "EmailAddr", "Ispop", "IsUse", "Status")
               VALUES (1, 1, 'team@example.com', 1, 0, 0))");
    mt::test::ProgramFolder pf;
    pf.install(mt::test::ProgramFolder::toolPath("standin_host"), "Host");

    const QString in = pf.path() + "Storage/1/In";
    QDir().mkpath(in);
    QDir().mkpath(pf.path() + "Storage/1/Mails/123");
    for (int i = 0; i < count; ++i) {
        mt::reception::ReceiveJob job;
        job.uid = "1";
        job.fguid = mt::reception::NewFileGuid();
        job.sdate = "123";
        job.path = pf.path() + "Storage/1/Mails/123/" + job.fguid;
        job.udlid = QStringLiteral("U%1").arg(i);
        job.udlindex = QString::number(i + 1);
        job.uidpath = pf.path() + "Storage/1/Uidl/pop.uid";
        QFile j(in + "/" + mt::reception::NewJobFileName());
        if (!messages.isEmpty()) {
            if (!placeMessage(messages[i], job.path)) {
                std::fprintf(stderr, "cannot place %s\n", qPrintable(messages[i]));
                return 2;
            }
            j.open(QIODevice::WriteOnly);
            j.write(job.toJson());
            continue;
        }
        QFile raw(job.path);
        raw.open(QIODevice::WriteOnly);
        raw.write(QStringLiteral("From: \"Sender %1\" <s%1@example.com>\r\nTo: team@example.com\r\n"
                                 "Subject: =?utf-8?B?%2?=\r\nDate: Tue, 01 Dec 2026 10:00:00 +0800\r\n"
                                 "Message-ID: <b%1@example.com>\r\nMIME-Version: 1.0\r\n"
                                 "Content-Type: text/html; charset=utf-8\r\n\r\n<html><body><p>%1</p>%3</body></html>\r\n")
                      .arg(i)
                      .arg(QString::fromLatin1(QStringLiteral("报价 %1").arg(i).toUtf8().toBase64()))
                      .arg(QString("<p>body text line</p>").repeated(40))
                      .toUtf8());
        raw.close();
        j.open(QIODevice::WriteOnly);
        j.write(job.toJson());
    }

    QProcess host;
    pf.startHost(host);

    // LetterLens writes a line for each large pass into its log.
    const QRegularExpression passLineRe("pass files=(\\d+) total_ms=(\\d+) collect_ms=(\\d+) jobs_ms=(\\d+) "
                                        "notices_ms=(\\d+)(?: decode_wait_ms=(\\d+))?");
    const QRegularExpression &kPassLine = passLineRe;
    const auto passLog = [&pf] {
        QByteArray text;
        const QDir logDir(pf.path() + "log");
        for (const QString &f : logDir.entryList(QDir::Files))
            text += mt::test::readFile(logDir.filePath(f));
        return QString::fromUtf8(text);
    };
    // One connection for the polling: a fresh one each time would cost the server a backend
    // start each time beside the pass it measures.
    PGconn *poll = PQconnectdb(mt::test::conninfo(db.name()).c_str());
    // The server's process, when it runs on this machine: its CPU time beside LetterLens's
    // says which side the pass waited for.
    qint64 postmaster = -1;
    const char *serverHost = PQhost(poll);
    const bool localServer = serverHost && serverHost[0] == '/';  // a Unix socket: the pid is one of this machine's
    if (localServer) {
        PGresult *r = PQexec(poll, "SELECT pg_backend_pid()");
        if (PQresultStatus(r) == PGRES_TUPLES_OK) {
            const QList<QByteArray> f = statFields(atoll(PQgetvalue(r, 0, 0)));
            if (f.size() > 1)
                postmaster = f[1].toLongLong();
        }
        PQclear(r);
    }
    const double serverCpuBefore = serverCpuS(postmaster);
    QProcess lens;
    lens.setProcessChannelMode(QProcess::ForwardedChannels);
    QElapsedTimer clock;
    clock.start();
    lens.start(pf.file("LetterLens"), {"bench"});
    lens.waitForStarted();
    qint64 firstMs = -1;
    int stored = 0;
    const auto storedNow = [&] {
        PGresult *r = PQexec(poll, "SELECT count(*) FROM mulid");
        const int n = PQresultStatus(r) == PGRES_TUPLES_OK ? atoi(PQgetvalue(r, 0, 0)) : 0;
        PQclear(r);
        return n;
    };
    while (clock.elapsed() < 30 * 60 * 1000) {
        stored = storedNow();
        if (stored > 0 && firstMs < 0)
            firstMs = clock.elapsed();
        if (stored >= count)
            break;
        // Each count is server work on the cores the pass runs on: a tenth of a second is
        // close enough for the figures taken from this clock.
        QThread::msleep(100);
    }
    const qint64 totalMs = clock.elapsed();
    // The pass reports itself after its last store.
    QElapsedTimer tail;
    tail.start();
    while (!kPassLine.match(passLog()).hasMatch() && tail.elapsed() < 10000 && lens.state() == QProcess::Running)
        QThread::msleep(50);
    const ProcessUse use = processUse(lens.processId());
    lens.terminate();
    lens.waitForFinished(5000);
    // Its backends end with it; what they used is counted whether or not they were reaped.
    const double serverCpuAfter = serverCpuS(postmaster);
    PQfinish(poll);
    host.terminate();
    host.waitForFinished(5000);

    std::printf("intake: %s\n", dir.isEmpty() ? "generated HTML mails" : qPrintable("messages of " + dir));
    std::printf("intake: %d job files, %d stored in %.2f s (first mail after %.2f s: the 3 s timer)\n", count, stored,
                totalMs / 1000.0, firstMs / 1000.0);
    const double busy = (totalMs - firstMs) / 1000.0;
    std::printf("intake: %.1f mails/s over the whole run, %.1f mails/s once the pass started\n",
                stored / (totalMs / 1000.0), busy > 0 ? stored / busy : 0.0);
    std::printf("intake: LetterLens CPU %.2f s, peak RSS %.1f MB\n", use.cpuS, use.peakMb);
    if (serverCpuBefore >= 0 && serverCpuAfter >= serverCpuBefore && stored > 0)
        std::printf("intake: CPU per mail: LetterLens %.2f ms, PostgreSQL server %.2f ms (all its processes while "
                    "LetterLens ran)\n",
                    use.cpuS * 1000.0 / stored, (serverCpuAfter - serverCpuBefore) * 1000.0 / stored);
    else
        std::printf("intake: PostgreSQL server CPU: not a process of this machine that can be read\n");
    double passFiles = 0, passMs = 0;
    auto it = kPassLine.globalMatch(passLog());
    while (it.hasNext()) {
        const auto m = it.next();
        const double files = m.captured(1).toDouble();
        passFiles += files;
        passMs += m.captured(2).toDouble();
        std::printf("pass: %s files, %s ms in all; collecting the job files %s ms; per job %.2f ms; notices "
                    "(node file, status text, in the main thread) %.2f ms per mail\n",
                    qPrintable(m.captured(1)), qPrintable(m.captured(2)), qPrintable(m.captured(3)),
                    m.captured(4).toDouble() / files, m.captured(5).toDouble() / files);
        if (!m.captured(6).isEmpty())
            std::printf("pass: of the per-job time %.2f ms waiting for the message decoded ahead\n",
                        m.captured(6).toDouble() / files);
    }
    if (passMs > 0)
        std::printf("intake_pass_rate: %.0f mails/s\n", passFiles * 1000.0 / passMs);
    else
        std::printf("intake_pass_rate_error: no pass line in the log\n");
    return stored >= count ? 0 : 1;
}
