// The decoder program under a burst: 2,000 job files dropped at once into one account's
// queue of a temporary program folder; LetterLens (the built program, with a stand-in
// host) stores them. Prints the time until all are stored, mails/s, and where the time of
// the passes went (job collection and notices apart from the store step).
// Needs the test cluster (PGHOST). Usage: bench_intake [count]
#include "Public/ReceptionFiles.h"
#include "tests/support/ProgramFolder.h"
#include "tests/support/TestDb.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 2000;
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
        QFile j(in + "/" + mt::reception::NewJobFileName());
        j.open(QIODevice::WriteOnly);
        j.write(job.toJson());
    }

    QProcess host;
    host.start(pf.file("Host"), {});
    host.waitForStarted();
    QElapsedTimer wait;
    wait.start();
    while (!QFile::exists(pf.file("host-ready")) && wait.elapsed() < 5000)
        QThread::msleep(20);

    QProcess lens;
    lens.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer clock;
    clock.start();
    lens.start(pf.file("LetterLens"), {"bench"});
    lens.waitForStarted();
    qint64 firstMs = -1;
    int stored = 0;
    while (clock.elapsed() < 30 * 60 * 1000) {
        stored = db.scalar("SELECT count(*) FROM mulid").toInt();
        if (stored > 0 && firstMs < 0)
            firstMs = clock.elapsed();
        if (stored >= count)
            break;
        QThread::msleep(100);
    }
    const qint64 totalMs = clock.elapsed();
    lens.terminate();
    lens.waitForFinished(5000);
    host.terminate();
    host.waitForFinished(5000);
    const QString err = QString::fromUtf8(lens.readAllStandardError());

    std::printf("intake: %d job files, %d stored in %.2f s (first mail after %.2f s: the 3 s timer)\n", count, stored,
                totalMs / 1000.0, firstMs / 1000.0);
    const double busy = (totalMs - firstMs) / 1000.0;
    std::printf("intake: %.1f mails/s over the whole run, %.1f mails/s once the pass started\n",
                stored / (totalMs / 1000.0), busy > 0 ? stored / busy : 0.0);
    const QRegularExpression passLine("pass files=(\\d+) total_ms=(\\d+) collect_ms=(\\d+) jobs_ms=(\\d+) notices_ms=(\\d+)");
    auto it = passLine.globalMatch(err);
    while (it.hasNext()) {
        const auto m = it.next();
        const double jobs = m.captured(4).toDouble();
        const double notices = m.captured(5).toDouble();
        std::printf("pass: %s files, %s ms in all; collecting the job files %s ms; per job %.2f ms, of which "
                    "notices (node file, status text) %.2f ms and the store step %.2f ms\n",
                    qPrintable(m.captured(1)), qPrintable(m.captured(2)), qPrintable(m.captured(3)),
                    jobs / m.captured(1).toDouble(), notices / m.captured(1).toDouble(),
                    (jobs - notices) / m.captured(1).toDouble());
    }
    return stored >= count ? 0 : 1;
}
