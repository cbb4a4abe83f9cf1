// Stores generated mails through the store step (decode, blacklist, customer matching,
// rules, one transaction) into a private database and prints mails/s and the p50/p99
// time per mail. Needs the test cluster (PGHOST). Usage: bench_store [count]
#include "tests/store/StoreFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>

using namespace mt::test::store;

namespace {

// Builds mail number i as a multipart/mixed message with an HTML part of twenty lines, so mails
// differ only where i appears. The sender cycles over fifty addresses through i % 50, so sender8
// recurs at i = 58, 108 and so on. The subject is a base64 UTF-8 encoded word.
QByteArray generated(int i)
{
    const QByteArray n = QByteArray::number(i);
    QByteArray m;
    m += "From: Sender " + n + " <sender" + QByteArray::number(i % 50) + "@example.com>\r\n";
    m += "To: Team <team@example.net>, other" + n + "@example.net\r\n";
    m += "Cc: Copy <copy@example.org>\r\n";
    m += "Subject: =?utf-8?B?" + QString::fromUtf8("报价单 %1").arg(i).toUtf8().toBase64() + "?=\r\n";
    m += "Date: Tue, 14 Jan 2020 10:30:00 +0800\r\n";
    m += "Message-ID: <bench-" + n + "@example.com>\r\n";
    m += "MIME-Version: 1.0\r\n";
    m += "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n";
    m += "--b\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><body><p>Hello " + n + "</p>";
    for (int k = 0; k < 20; ++k)
        m += "<p>Line of body text number " + QByteArray::number(k) + ".</p>";
    m += "</body></html>\r\n";
    // Only every fourth mail, where i % 4 == 0, gets a PDF part: 500 of the default 2000 mails.
    if (i % 4 == 0) {
        m += "--b\r\nContent-Type: application/pdf; name=\"quote" + n + ".pdf\"\r\nContent-Disposition: attachment; "
             "filename=\"quote" + n + ".pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
        // The 4096 bytes become 5464 base64 characters on one line.
        m += QByteArray(4096, 'x').toBase64() + "\r\n";
    }
    m += "--b--\r\n";
    return m;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // A count that atoi cannot read gives 0, which std::max raises to 1.
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 2000;
    if (!mt::test::serverAvailable()) {
        std::fprintf(stderr, "no PostgreSQL on port 5433 (set PGHOST)\n");
        return 1;
    }
    Env env;
    // A realistic account: blacklist, contacts and a few rules that do not match.
    env.db().exec(R"(INSERT INTO blacklist (lblackname) VALUES ('spam@bad.com'), ('junk@bad.com'))");
    env.db().exec(R"(INSERT INTO custlinker ("CustID", "LinkEMAIL") SELECT g, 'contact' || g || '@client.com' FROM generate_series(1, 500) g)");
    // Each of the ten rules gets its own value, never-1 through never-10.
    env.db().exec(R"(INSERT INTO emailrule (popid, rec, rulejson) SELECT 1, 1,
        '{"zxtj":"1","rulelist":[{"f1":"2","f2":"0","f3":"never-' || g || '"}],"rulerun":true,"movemail":true,"movefolderid":"12","movefolderpopid":"1"}'
        FROM generate_series(1, 10) g)");

    // All mails are placed before the timer starts, so the times cover only the store step.
    std::vector<Env::Placed> placed;
    placed.reserve(count);
    for (int i = 0; i < count; ++i)
        placed.push_back(env.place(generated(i), QStringLiteral("1"), QString::number(100 + i / 500)));

    StoreMail store;
    std::vector<double> ms;
    ms.reserve(count);
    int failed = 0;
    QElapsedTimer total;
    total.start();
    for (int i = 0; i < count; ++i) {
        QElapsedTimer one;
        one.start();
        QString id;
        // A failed store is counted but its time is still recorded, so failures stay in the
        // percentiles.
        if (!storePlaced(store, placed[i], popRecord(), &id, QStringLiteral("B%1").arg(i)))
            ++failed;
        ms.push_back(one.nsecsElapsed() / 1e6);
    }
    const double seconds = total.nsecsElapsed() / 1e9;
    std::sort(ms.begin(), ms.end());
    // The index is p × size, capped at the last element. For 2000 mails, p50 reads ms[1000] and
    // p99 reads ms[1980]. For one mail, both read ms[0].
    const auto pct = [&](double p) { return ms[std::min<size_t>(ms.size() - 1, size_t(p * ms.size()))]; };
    std::printf("store: %d mails in %.2f s, %.1f mails/s, p50 %.2f ms, p99 %.2f ms, max %.2f ms, failed %d\n", count,
                seconds, count / seconds, pct(0.50), pct(0.99), ms.back(), failed);
    // Returns 2 when any mail failed, so a script can tell failures from timings.
    return failed ? 2 : 0;
}
