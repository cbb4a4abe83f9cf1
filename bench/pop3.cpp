// POP3 reception beside fetchmail: the shared anchor script loads the anchor mix into a
// private Dovecot, times fetchmail on it, then runs this program again (--project) against
// the same mailbox. That pass runs the ReceiveMail driver four times, each on a fresh
// program folder and database:
//   unpaced   download alone, then to stored mail (LetterLens with a stand-in host storing
//             into PostgreSQL), queueing as fast as the four slots free up;
//   paced     the same with the queue loop's real pacing (50 ms poll, 100 ms pause, four
//             jobs), on the newest PACED messages only (the others marked taken), and the
//             rate set against what that pacing allows.
// Prints msgs/s, CPU ms per message (ReceiveMail's user + system time) and ReceiveMail's
// peak RSS. The anchor's own project_pop3_* lines time the whole --project pass (all four
// runs and their set-up), so read the bench_pop3_* lines for the figures.
// Needs the test cluster (PGHOST) and root or sudo-free apt for fetchmail (the anchor script
// installs it when missing).
// Usage: bench_pop3 [N=2000] [PACED=300]; env CORPUS=dir reuses a corpus.py output,
// ANCHORS=dir the anchor scripts' folder.
#include "Public/ReceptionFiles.h"
#include "Public/uDesStr.h"
#include "Public/uQvunit.h"
#include "platform/mail/Pop3Client.h"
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
#include <cstdio>

namespace {

// The pacing's bound: one job queued per 50 ms poll plus 100 ms pause.
constexpr double kPacedBound = 1000.0 / 150.0;

QString env(const char *name, const QString &def = {})
{
    const QString v = qEnvironmentVariable(name);
    return v.isEmpty() ? def : v;
}

QString anchorsDir()
{
    const QString given = env("ANCHORS");
    if (!given.isEmpty())
        return given;
    // The project root's sibling "shared", also from a worktree one level further down.
    for (const char *rel : {"/../shared/anchors", "/../../shared/anchors"}) {
        const QString d = QDir::cleanPath(QStringLiteral(MT_SOURCE_DIR) + QLatin1String(rel));
        if (QFileInfo::exists(d + "/anchor-pop3.sh"))
            return d;
    }
    return {};
}

struct Figures
{
    QString name;
    int messages = 0;
    double seconds = 0;
    double cpuMs = 0;
    long rssKB = 0;
    bool ok = false;
    QString error;
};

// One ReceiveMail run on a fresh program folder and database. paced: the real queue;
// keepNew > 0: all but the newest keepNew messages are marked taken beforehand.
Figures receive(const QString &name, bool paced, bool toStored, int keepNew)
{
    Figures f;
    f.name = name;
    mt::test::TestDb db;
    mt::test::ProgramFolder pf;
    SetExePathForTesting(pf.path());
    const QString user = env("MAIL_USER", "test");
    db.exec(QStringLiteral(R"(INSERT INTO emailuser ("Userid", "SortID", "EmailAddr", "PassWord", "Ispop", "IsUse",
               "Status", "Popadd", "Popssl", "popPort", "RecGB", "isTarvo")
               VALUES (1, 1, '%1', '%2', 1, 0, 0, '%3', 0, %4, 1, 2))")
                .arg(user, EncryptStr(env("MAIL_PASS", "test")), env("MAIL_HOST", "127.0.0.1"), env("POP3_PORT")));

    mt::mail::Pop3Client client;
    mt::mail::ServerSettings st;
    st.host = env("MAIL_HOST", "127.0.0.1");
    st.port = env("POP3_PORT").toInt();
    st.user = user;
    st.password = env("MAIL_PASS", "test");
    client.setSettings(st);
    int total = 0;
    try {
        client.open();
        const auto uids = client.uidl();
        total = int(uids.size());
        if (keepNew > 0 && keepNew < total) {
            DirCreate(mt::reception::UidlDir(1));
            QFile file(mt::reception::PopUidPath(1));
            file.open(QIODevice::WriteOnly);
            const QByteArray date = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")).toLatin1();
            for (int i = 0; i < total - keepNew; ++i)
                file.write(uids[i].second.toLatin1() + "&&" + date + "\r\n");
            total = keepNew;
        }
        client.close();
    } catch (const std::exception &e) {
        f.error = QString::fromUtf8(e.what());
        return f;
    }
    f.messages = total;

    QProcess host, lens;
    if (toStored) {
        pf.install(mt::test::ProgramFolder::toolPath("standin_host"), "Host");
        pf.startHost(host);
        lens.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        lens.setStandardOutputFile(QProcess::nullDevice());
        lens.start(pf.file("LetterLens"), {"bench"});
        lens.waitForStarted();
    }
    QStringList args{"1"};
    if (!paced)
        args.prepend("--unpaced");
    QElapsedTimer clock;
    clock.start();
    const auto run = mt::test::runMeasured(pf.file("ReceiveMail"), args, 30 * 60 * 1000);
    f.cpuMs = run.cpuMs;
    f.rssKB = run.maxRssKB;
    f.seconds = run.wallMs / 1000;
    const QString stored = QStringLiteral("stored %1,").arg(total);
    if (!run.finished || run.exitCode != 0 || !run.output.contains(stored.toUtf8())) {
        f.error = QStringLiteral("ReceiveMail exit %1: %2").arg(run.exitCode).arg(QString::fromUtf8(run.output.right(300)));
    } else if (toStored) {
        int rows = 0;
        while (clock.elapsed() < 30 * 60 * 1000) {
            rows = db.scalar("SELECT count(*) FROM mulid").toInt();
            if (rows >= total)
                break;
            QThread::msleep(50);
        }
        f.seconds = double(clock.nsecsElapsed()) / 1e9;
        if (rows < total)
            f.error = QStringLiteral("only %1 of %2 stored").arg(rows).arg(total);
    }
    f.ok = f.error.isEmpty();
    for (QProcess *p : {&lens, &host})
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished(3000);
        }
    SetExePathForTesting(QString());
    return f;
}

void print(FILE *out, const Figures &f, bool paced)
{
    const QByteArray n = ("bench_pop3_" + f.name).toUtf8();
    if (!f.ok) {
        std::fprintf(out, "%s_error: %s\n", n.constData(), f.error.toUtf8().constData());
        return;
    }
    const double rate = f.messages / f.seconds;
    std::fprintf(out, "%s_messages: %d msgs\n%s_time: %.2f s\n%s_rate: %.1f msgs/s\n", n.constData(), f.messages,
                 n.constData(), f.seconds, n.constData(), rate);
    std::fprintf(out, "%s_cpu: %.2f ms/msg\n%s_peak_rss: %.1f MB\n", n.constData(), f.cpuMs / f.messages,
                 n.constData(), f.rssKB / 1024.0);
    if (paced)
        std::fprintf(out, "%s_of_pacing_bound: %.1f %% (bound %.2f msgs/s)\n", n.constData(), 100 * rate / kPacedBound,
                     kPacedBound);
}

int project(int pacedCount)
{
    if (!mt::test::serverAvailable()) {
        std::fprintf(stderr, "no PostgreSQL on port 5433 (set PGHOST)\n");
        return 1;
    }
    const QString outPath = env("BENCH_POP3_OUT");
    FILE *out = outPath.isEmpty() ? stdout : std::fopen(outPath.toLocal8Bit().constData(), "w");
    if (!out)
        return 1;
    bool ok = true;
    for (const auto &[name, paced, toStored] :
         {std::tuple{"unpaced_download", false, false}, std::tuple{"unpaced_to_stored", false, true},
          std::tuple{"paced_download", true, false}, std::tuple{"paced_to_stored", true, true}}) {
        const Figures f = receive(QString::fromLatin1(name), paced, toStored, paced ? pacedCount : 0);
        print(out, f, paced);
        std::fflush(out);
        ok = ok && f.ok;
    }
    if (out != stdout)
        std::fclose(out);
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.value(0) == QLatin1String("--project"))
        return project(env("BENCH_POP3_PACED", "300").toInt());

    const int count = args.isEmpty() ? 2000 : std::max(1, args[0].toInt());
    const int paced = args.size() > 1 ? std::max(1, args[1].toInt()) : std::min(300, count);
    const QString anchors = anchorsDir();
    if (anchors.isEmpty()) {
        std::fprintf(stderr, "anchor scripts not found (set ANCHORS)\n");
        return 1;
    }
    QTemporaryDir tmp;
    const QString results = tmp.filePath("project.txt");
    QProcess anchor;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("PROJECT_CMD", QStringLiteral("'%1' --project").arg(QCoreApplication::applicationFilePath()));
    e.insert("BENCH_POP3_OUT", results);
    e.insert("BENCH_POP3_PACED", QString::number(paced));
    if (!e.contains("TMO"))
        e.insert("TMO", "1800");
    anchor.setProcessEnvironment(e);
    anchor.setProcessChannelMode(QProcess::ForwardedChannels);
    anchor.start(anchors + "/anchor-pop3.sh", {QString::number(count)});
    if (!anchor.waitForFinished(-1) || anchor.exitCode() != 0)
        std::fprintf(stderr, "anchor-pop3.sh ended with %d\n", anchor.exitCode());
    QFile f(results);
    if (!f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "no project figures\n");
        return 1;
    }
    std::fwrite(f.readAll().constData(), 1, size_t(f.size()), stdout);
    return 0;
}
