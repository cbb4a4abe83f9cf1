// The completion list rebuilt from scratch: every sent mail's addresses (flag 1), the
// contacts, and the merge into LetterRoll.Bin, over N sent mails in the ten shards and C
// contacts. Prints every run and the median; then the floor in the same run: the same two
// queries read whole through plain libpq, and the files the rebuild must leave written with
// plain system calls (the sent-mail and contact files, then the list's bytes into a new
// file, flushed to disk and renamed over the old list), and the ratio of the two medians.
//   bench_address_lists [mails=50000] [contacts=5000] [runs=7]
// With MT_BENCH_KEEP=<path> set, the last run's LetterRoll.Bin and, from one more run of
// the sent-mail step, MailAddList.Bin are copied to <path>.list and <path>.sent, to compare
// two builds' output.
#include "plugins/workbench/MailInputAdd.h"

#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"
#include "platform/win/System.h"
#include "tests/support/Measure.h"
#include "tests/support/TestDb.h"
#include "tests/support/TestFiles.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <fcntl.h>
#include <libpq-fe.h>
#include <unistd.h>
#include <vector>

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The files a rebuild leaves and the bytes they hold.
struct Output
{
    QByteArray sent, links, list;
};

bool writeAll(int fd, const QByteArray &bytes)
{
    for (qsizetype at = 0; at < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + at, size_t(bytes.size() - at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += n;
    }
    return true;
}

bool writeFile(const std::string &path, const QByteArray &bytes, bool sync)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = writeAll(fd, bytes) && (!sync || ::fsync(fd) == 0);
    return ::close(fd) == 0 && ok;
}

// The statements the service runs, read whole through one plain connection, and the files
// written into dir: the two it merges (removed again, as the merge does), then the list by
// a flushed new file renamed over the old one; ms taken.
double PlainRebuild(PGconn *pg, const Output &out, const std::string &dir, long long *rows)
{
    std::string sentSql = "SELECT * from (";
    for (int d = 0; d <= 9; ++d) {
        const std::string s = std::to_string(d);
        sentSql += (d ? " UNION ALL" : "") + std::string(" SELECT md.\"MailID\",\"FromMail\",\"ToMail\",\"CC\",\"BCC\" from mdfrom") + s
            + " as md LEFT OUTER JOIN mail" + s + " as ml on md.\"MailID\" = ml.\"MailID\" where \"isSend\" =1";
    }
    sentSql += ") as t1 ORDER BY \"MailID\" DESC";
    const char *contacts = "SELECT \"LinkNAME\", \"LinkEMAIL\" FROM custlinker UNION ALL SELECT pname AS \"LinkNAME\", pemail AS "
                           "\"LinkEMAIL\" FROM plinker";
    QElapsedTimer t;
    t.start();
    *rows = 0;
    for (const char *sql : {sentSql.c_str(), contacts}) {
        PGresult *r = PQexecParams(pg, sql, 0, nullptr, nullptr, nullptr, nullptr, 0);
        if (PQresultStatus(r) != PGRES_TUPLES_OK)
            std::fprintf(stderr, "floor query failed: %s\n", PQerrorMessage(pg));
        *rows += PQntuples(r);
        PQclear(r);
    }
    const std::string sent = dir + "/MailAddList.Bin", links = dir + "/MailAddlinks.Bin", temp = dir + "/MailsTemp.Bin";
    if (!writeFile(sent, out.sent, false) || !writeFile(links, out.links, false) || !writeFile(temp, out.list, true)
        || ::rename(temp.c_str(), (dir + "/LetterRoll.Bin").c_str()) != 0)
        std::fprintf(stderr, "floor files could not be written\n");
    ::unlink(sent.c_str());
    ::unlink(links.c_str());
    return double(t.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    mt::tuneMalloc(); // as the program does
    QCoreApplication app(argc, argv);
    const int mails = mt::test::benchArg(argc, argv, 1, 50000);
    const int contacts = mt::test::benchArg(argc, argv, 2, 5000);
    const int runs = mt::test::benchArg(argc, argv, 3, 7);
    if (!mt::test::benchServerReady())
        return 1;
    QTemporaryDir prog;
    SetExePathForTesting(prog.path() + QStringLiteral("/"));
    mt::test::TestDb db;
    // Sent mail to about a fifth as many people as mails, some with Cc and Bcc, names in
    // Chinese and Latin letters; every fourth mail a received one that does not count.
    for (int d = 0; d < 10; ++d) {
        db.exec(QStringLiteral("INSERT INTO mail%1 (\"MailID\", \"isSend\") SELECT g * 10 + %1, (g %% 4 <> 0)::int "
                               "FROM generate_series(0, %2) g;"
                               "INSERT INTO mdfrom%1 (\"MailID\", \"FromMail\", \"ToMail\", \"CC\", \"BCC\") "
                               "SELECT g * 10 + %1, '我 <me@corp.example>', "
                               "'客户' || (g * 10 + %1) %% 9000 || ' <user' || (g * 10 + %1) %% 9000 || '@client' || (g %% 97) || '.example>', "
                               "CASE WHEN g %% 3 = 0 THEN '\"Doe, John\" <john' || g %% 500 || '@partner.example>, team@corp.example' END, "
                               "CASE WHEN g %% 7 = 0 THEN 'audit' || g %% 50 || '@corp.example' END "
                               "FROM generate_series(0, %2) g;")
                    .arg(d)
                    .arg(mails * 4 / 3 / 10)
                    .replace(QStringLiteral("%%"), QStringLiteral("%")));
    }
    db.exec(QStringLiteral("INSERT INTO custlinker (\"CustID\", \"LinkNAME\", \"LinkEMAIL\") "
                           "SELECT g %% 700, '联系人' || g, 'contact' || g || '@cust' || g %% 300 || '.example' FROM generate_series(1, %1) g;"
                           "INSERT INTO plinker (pname, pemail) SELECT 'Person ' || g, 'p' || g || '@people.example' "
                           "FROM generate_series(1, %2) g;"
                           "ANALYZE;")
                .arg(contacts * 4 / 5)
                .arg(contacts / 5)
                .replace(QStringLiteral("%%"), QStringLiteral("%")));
    const QString sentCount = db.scalar(QStringLiteral("SELECT sum(n) FROM (SELECT count(*) n FROM mail0 WHERE \"isSend\" = 1 "
                                                       "UNION ALL SELECT count(*) FROM mail1 WHERE \"isSend\" = 1 UNION ALL SELECT count(*) FROM mail2 WHERE \"isSend\" = 1 "
                                                       "UNION ALL SELECT count(*) FROM mail3 WHERE \"isSend\" = 1 UNION ALL SELECT count(*) FROM mail4 WHERE \"isSend\" = 1 "
                                                       "UNION ALL SELECT count(*) FROM mail5 WHERE \"isSend\" = 1 UNION ALL SELECT count(*) FROM mail6 WHERE \"isSend\" = 1 "
                                                       "UNION ALL SELECT count(*) FROM mail7 WHERE \"isSend\" = 1 UNION ALL SELECT count(*) FROM mail8 WHERE \"isSend\" = 1 "
                                                       "UNION ALL SELECT count(*) FROM mail9 WHERE \"isSend\" = 1) s"));
    std::printf("address lists: %s sent mails, %d contacts\n", qPrintable(sentCount), contacts);

    const QString list = GetOptionDir() + QStringLiteral("LetterRoll.Bin");
    const QString keep = qEnvironmentVariable("MT_BENCH_KEEP");
    std::vector<double> ms, steps[3];
    // The floor's runs take turns with the rebuild's, so that both meet the same machine.
    PGconn *pg = PQconnectdb(mt::test::conninfo(db.name()).c_str());
    if (PQstatus(pg) != CONNECTION_OK) {
        std::fprintf(stderr, "%s\n", PQerrorMessage(pg));
        return 1;
    }
    QTemporaryDir floorDir;
    std::vector<double> floor;
    long long rows = 0;
    Output out;
    for (int r = 0; r < runs; ++r) {
        QFile::remove(list);
        QElapsedTimer t;
        t.start();
        TMailInputAdd service;
        service.SetMailInputAddList(1);
        steps[0].push_back(double(t.nsecsElapsed()) / 1e6);
        service.GetMailLinkList();
        steps[1].push_back(double(t.nsecsElapsed()) / 1e6 - steps[0].back());
        service.GetMailAllNew();
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
        steps[2].push_back(ms.back() - steps[0].back() - steps[1].back());
        if (r == 0) {
            // The bytes of each file the rebuild writes: the list, and the two it merges
            // from one more run of their steps.
            out.list = mt::test::readFile(list);
            service.SetMailInputAddList(1);
            service.GetMailLinkList();
            out.sent = mt::test::readFile(GetOptionDir() + QStringLiteral("MailAddList.Bin"));
            out.links = mt::test::readFile(GetOptionDir() + QStringLiteral("MailAddlinks.Bin"));
            QFile::remove(GetOptionDir() + QStringLiteral("MailAddList.Bin"));
            QFile::remove(GetOptionDir() + QStringLiteral("MailAddlinks.Bin"));
        } else if (mt::test::readFile(list) != out.list) {
            std::fprintf(stderr, "run %d wrote another list\n", r + 1);
        }
        floor.push_back(PlainRebuild(pg, out, QFile::encodeName(floorDir.path()).toStdString(), &rows));
    }
    PQfinish(pg);
    const long long entries = out.list.count('\n');
    if (!keep.isEmpty()) {
        for (const auto &[suffix, bytes] : {std::pair{".list", &out.list}, std::pair{".sent", &out.sent}}) {
            QFile f(keep + QLatin1String(suffix));
            if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(*bytes) != bytes->size())
                std::fprintf(stderr, "cannot keep %s\n", suffix);
        }
    }
    std::printf("rebuild (sent mail, contacts, merge), %lld entries:\n", entries);
    mt::test::printRunTimes(ms, entries * runs);
    std::printf("median steps: sent mail %.1f ms, contacts %.1f ms, merge %.1f ms\n", median(steps[0]), median(steps[1]),
                median(steps[2]));

    std::printf("floor: the same queries through plain libpq and the same files written (%lld, %lld and %lld bytes, "
                "the list flushed and renamed), %lld rows:\n",
                qsizetype(out.sent.size()), qsizetype(out.links.size()), qsizetype(out.list.size()), rows);
    mt::test::printRunTimes(floor, rows * runs);
    std::printf("median rebuild / median floor: %.2f\n", median(ms) / std::max(0.001, median(floor)));
    mt::db::closeAllPooled();
    SetExePathForTesting(QString());
    return 0;
}
