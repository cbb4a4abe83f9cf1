// Building and sending composed mail: N mails of about 100 KB (an HTML body with Chinese
// text and one attachment) built with the shared message builder and sent, as the sending
// window sends them (Bcc taken out, envelope from the headers), over one connection to the
// local SMTP peer (aiosmtpd on loopback, plain text, every message written to disk).
// Prints mails/s and how the time splits between building and the wire.
// Usage: bench_send [N=200]   (N also from the environment)
// With PORT set it sends to the SMTP server at 127.0.0.1:PORT instead of a peer of its own,
// as the anchor script runs it: PROJECT_CMD="build/bench/bench_send" anchor-send.sh 200.
#include "Public/compose/MimeBuilder.h"
#include "platform/mail/SmtpClient.h"
#include "plugins/courier/CourierSend.h"
#include "tests/support/Peers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <algorithm>
#include <cstdio>
#include <vector>
#include <optional>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int envN = qEnvironmentVariableIntValue("N");
    const int n = argc > 1 ? std::max(1, atoi(argv[1])) : envN > 0 ? envN : 200;
    const int givenPort = qEnvironmentVariableIntValue("PORT");

    std::optional<mt::test::SmtpPeer> peer;
    if (givenPort <= 0) {
        peer.emplace();
        if (!peer->ok()) {
            std::fprintf(stderr, "SMTP peer: %s\n", qPrintable(peer->error()));
            return 1;
        }
    }
    // 72 KB of attachment become about 98 KB of base64.
    QByteArray attachment(72 * 1024, Qt::Uninitialized);
    QRandomGenerator rng(20);
    for (char &c : attachment)
        c = char(rng.bounded(256));
    QString html = QStringLiteral("<html><body><div style=\"font-family:微软雅黑\">");
    for (int i = 0; i < 20; ++i)
        html += QStringLiteral("<p>第%1段：季度报告的数据见附件，请查收。Quarterly figures are attached.</p>").arg(i);
    html += QStringLiteral("</div></body></html>");

    mt::mail::SmtpClient smtp;
    mt::mail::ServerSettings st;
    st.host = peer ? peer->host() : QStringLiteral("127.0.0.1");
    st.port = peer ? peer->port() : givenPort;
    st.timeoutMs = 30000;
    smtp.setSettings(st);
    smtp.open();

    qint64 buildNs = 0, wireNs = 0, bytes = 0;
    std::vector<double> wireMs; // per mail: a stall shows as a second hump
    wireMs.reserve(size_t(n));
    QElapsedTimer all, t;
    all.start();
    for (int i = 0; i < n; ++i) {
        t.start();
        mt::compose::MimeFields f;
        f.from = QStringLiteral("发件人<sender@example.test>");
        f.to = QStringLiteral("张三<zhang@example.test>;");
        f.cc = QStringLiteral("li@example.test");
        f.bcc = QStringLiteral("hidden@example.test");
        f.subject = QStringLiteral("季度报告 %1").arg(i);
        f.html = html;
        f.attachments = {{QString(), QStringLiteral("第三季度报告-%1.bin").arg(i), attachment, QString()}};
        const mt::compose::MimeBuilt built = mt::compose::BuildMimeMessage(f);
        if (!built.ok) {
            std::fprintf(stderr, "build failed: %s\n", qPrintable(built.error));
            return 1;
        }
        buildNs += t.nsecsElapsed();
        t.start();
        smtp.sendMail(QStringLiteral("sender@example.test"), mt::courier::EnvelopeRecipients(built.bytes),
                      mt::courier::WithoutBcc(built.bytes));
        wireNs += t.nsecsElapsed();
        wireMs.push_back(double(t.nsecsElapsed()) / 1e6);
        bytes += built.bytes.size();
    }
    const double total = double(all.nsecsElapsed()) / 1e9;
    smtp.close();
    if (peer && !peer->waitForMessages(n, 30000)) {
        std::fprintf(stderr, "the peer recorded %lld of %d messages\n", qlonglong(peer->messages().size()), n);
        return 1;
    }
    const double sum = double(buildNs + wireNs);
    std::printf("bench_send_mails %d\n", n);
    std::printf("bench_send_avg_kb %.1f\n", double(bytes) / n / 1024.0);
    std::printf("bench_send_mails_per_s %.1f\n", n / total);
    std::printf("bench_send_build_ms_per_mail %.2f\n", double(buildNs) / 1e6 / n);
    std::printf("bench_send_wire_ms_per_mail %.2f\n", double(wireNs) / 1e6 / n);
    std::sort(wireMs.begin(), wireMs.end());
    std::printf("bench_send_wire_ms_p50 %.2f\n", wireMs[wireMs.size() / 2]);
    std::printf("bench_send_wire_ms_p90 %.2f\n", wireMs[wireMs.size() * 9 / 10]);
    std::printf("bench_send_build_share_pct %.1f\n", 100.0 * double(buildNs) / sum);
    std::printf("bench_send_wire_share_pct %.1f\n", 100.0 * double(wireNs) / sum);
    return 0;
}
