// Receive-mode decoding speed: a generated mix of text, HTML, GBK and attachment mails
// (N messages, default 5000) decoded on one thread. Prints messages/s, MB/s, peak memory.
#include "Public/mime/MailMessageMyEx.h"
#include "Public/uQvunit.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <sys/resource.h>

namespace {

// Builds message i as raw CRLF-terminated MIME bytes; rng is used only for the attachment case.
QByteArray makeMessage(int i, QRandomGenerator &rng)
{
    QByteArray h = "From: Sender " + QByteArray::number(i) + " <s@example.com>\r\nTo: r@example.net\r\n"
                   "Date: Tue, 14 Jan 2020 10:30:00 +0800\r\nMessage-ID: <" + QByteArray::number(i) + "@x>\r\n"
                   "MIME-Version: 1.0\r\n";
    const QByteArray para = QByteArray("Lorem ipsum dolor sit amet, consectetur adipiscing elit. ").repeated(3) + "\r\n";
    const QByteArray gbk = QByteArray("\xd6\xd0\xce\xc4\xd3\xca\xbc\xfe\xb2\xe2\xca\xd4 ").repeated(20) + "\r\n";
    // i % 4 picks the kind: 0 plain UTF-8 text, 1 multipart/alternative text plus HTML, 2 GBK HTML
    // with an encoded-word subject, 3 multipart/mixed with a base64 attachment.
    switch (i % 4) {
    case 0:
        return h + "Subject: text\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + para.repeated(100);
    case 1:
        return h + "Subject: html\r\nContent-Type: multipart/alternative; boundary=A\r\n\r\n--A\r\n"
                   "Content-Type: text/plain\r\n\r\n" + para.repeated(40) + "\r\n--A\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><body><p>"
            + para.repeated(60) + "</p></body></html>\r\n--A--\r\n";
    case 2:
        return h + "Subject: =?gbk?B?1tDOxA==?=\r\nContent-Type: text/html; charset=gbk\r\n\r\n<p>" + gbk.repeated(60) + "</p>\r\n";
    default: {
        // Attachment size is drawn from 1000 up to just under 1 MiB and filled with random bytes;
        // base64 makes it about a third larger in the message.
        QByteArray att(int(rng.bounded(1000, 1024 * 1024)), 'x');
        for (char &c : att)
            c = char(rng.bounded(256));
        return h + "Subject: attachment\r\nContent-Type: multipart/mixed; boundary=M\r\n\r\n--M\r\nContent-Type: text/plain\r\n\r\n"
            + para.repeated(20) + "\r\n--M\r\nContent-Type: application/octet-stream; name=\"data.bin\"\r\n"
              "Content-Transfer-Encoding: base64\r\n\r\n" + att.toBase64() + "\r\n--M--\r\n";
    }
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int n = argc > 1 ? atoi(argv[1]) : 5000;
    QTemporaryDir dir;
    SetExePathForTesting(dir.path() + QLatin1Char('/'));
    const QString mails = dir.path() + QStringLiteral("/Storage/1/Mails/1/");
    QDir().mkpath(mails);
    // The fixed seed makes the corpus, and so the byte totals, the same on every run.
    QRandomGenerator rng(42);
    QList<QByteArray> corpus;
    // 64 messages give 16 of each kind; the timed loop then cycles through them.
    for (int i = 0; i < 64; ++i)
        corpus << makeMessage(i, rng);
    qint64 bytes = 0;
    QElapsedTimer t;
    qint64 elapsed = 0;
    for (int i = 0; i < n; ++i) {
        const QString path = mails + QString::number(i);
        // Message i reuses corpus[i % 64]: i = 70 takes entry 6, a GBK mail.
        const QByteArray &raw = corpus[i % corpus.size()];
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(raw);
        f.close();
        bytes += raw.size();
        // Only the scoped block is timed: the file write before it and the cleanup after it are
        // not.
        t.start();
        {
            // The block scope ends the decoder's life before the clock is read, so its teardown
            // counts as decode time.
            TclMailMessageMyEx m;
            m.SetMailGuid(GuidNoBraces());
            m.LoadMessage(path);
        }
        elapsed += t.nsecsElapsed();
        // Keep the disk small: the store step would keep these.
        QDir(mails).removeRecursively();
        QDir().mkpath(mails);
    }
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    const double secs = elapsed / 1e9;
    std::printf("messages: %d, bytes: %.1f MB, decode time: %.2f s\n", n, bytes / 1048576.0, secs);
    // ru_maxrss is in kilobytes on Linux; it is the process-wide peak, corpus included.
    std::printf("messages/s: %.0f\nMB/s: %.1f\npeak RSS: %.1f MB\n", n / secs, bytes / 1048576.0 / secs, ru.ru_maxrss / 1024.0);
    return 0;
}
