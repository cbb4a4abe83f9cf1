// Receive-mode decoding speed on one core. Two generated corpora of the same mix of kinds
// (plain text, text+HTML alternative, GBK HTML, HTML with an inline image, text with a
// binary attachment):
//   mix    realistic sizes, attachments up to 1 MB
//   20k    every message scaled to about 20 KB
// Each corpus is decoded in a child process of its own (so peak memory is per corpus),
// pinned to one CPU. Prints messages/s, MB/s and peak RSS per corpus.
// Given messages instead (a folder of *.eml, or a file naming one message a line, as the
// anchor scripts hand over), each is linked into a scratch mail folder and decoded there
// once, in this process; the folder goes at the end. MB there are 10^6 bytes, as the
// anchors count them.
// Usage: bench_decode [count] [--only mix|20k]   (count defaults to 5000)
//        bench_decode --dir FOLDER | --list FILE  [--out FOLDER]
//   --out: the scratch program folder goes there and stays (the anchors' OUT_DIR, which
//   they remove untimed); otherwise a temporary folder removed at the end.
#include "Public/mime/MailMessageMyEx.h"
#include "Public/core/uQvunit.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>

namespace {

constexpr int kKinds = 5;

QByteArray randomBytes(int n, QRandomGenerator &rng)
{
    QByteArray b(n, Qt::Uninitialized);
    for (char &c : b)
        c = char(rng.bounded(256));
    return b;
}

QByteArray base64Lines(const QByteArray &data)
{
    const QByteArray b = data.toBase64();
    QByteArray out;
    out.reserve(b.size() + b.size() / 76 * 2 + 2);
    for (qsizetype i = 0; i < b.size(); i += 76)
        out += b.mid(i, 76) + "\r\n";
    return out;
}

// About `bytes` of English text as paragraphs.
QByteArray plainText(int bytes, int seed)
{
    static const char *words[] = {"order", "shipment", "invoice", "meeting", "quarter", "report", "customer", "price",
                                  "delivery", "schedule", "please", "confirm", "attached", "regards", "thank", "you"};
    QByteArray out;
    out.reserve(bytes + 100);
    int w = seed;
    while (out.size() < bytes) {
        for (int k = 0; k < 12; ++k)
            out += QByteArray(words[(w++ * 7) % 16]) + ' ';
        out += "\r\n";
    }
    return out;
}

QByteArray htmlText(int bytes, int seed)
{
    QByteArray out = "<html><head><style>p{margin:0}</style></head><body><table width=\"100%\"><tr><td>";
    int k = 0;
    while (out.size() < bytes) {
        out += "<p>Dear&nbsp;customer, <b>item " + QByteArray::number(seed + k) + "</b> "
               + plainText(120, seed + k).trimmed() + " <a href=\"https://example.com/o/" + QByteArray::number(k)
               + "\">details</a></p>\r\n";
        ++k;
    }
    return out + "</td></tr></table></body></html>\r\n";
}

QByteArray gbkHtml(int bytes)
{
    // "中文邮件测试 " in GBK, with a GBK-only character (镕) now and then.
    const QByteArray line = QByteArray("\xd6\xd0\xce\xc4\xd3\xca\xbc\xfe\xb2\xe2\xca\xd4 ").repeated(6) + "\xe9\x46<br>\r\n";
    QByteArray out = "<html><body><div>";
    while (out.size() < bytes)
        out += line;
    return out + "</div></body></html>\r\n";
}

// One message of kind i % kKinds. small: about 20 KB; else realistic sizes.
QByteArray makeMessage(int i, bool small, QRandomGenerator &rng)
{
    const QByteArray n = QByteArray::number(i);
    QByteArray h = "Received: from mx.example.com by mail.example.net; Tue, 14 Jan 2020 10:30:05 +0800\r\n"
                   "From: =?utf-8?B?" + QString::fromUtf8("发件人 %1").arg(i).toUtf8().toBase64() + "?= <s" + n + "@example.com>\r\n"
                   "To: Team <team@example.net>, r" + n + "@example.net\r\nCc: Copy <copy@example.org>\r\n"
                   "Date: Tue, 14 Jan 2020 10:30:00 +0800\r\nMessage-ID: <" + n + "@bench.example.com>\r\n"
                   "MIME-Version: 1.0\r\n";
    switch (i % kKinds) {
    case 0:
        return h + "Subject: text " + n + "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + plainText(small ? 19000 : 17000, i);
    case 1:
        return h + "Subject: =?utf-8?Q?html_" + n + "?=\r\nContent-Type: multipart/alternative; boundary=A\r\n\r\n--A\r\n"
                   "Content-Type: text/plain; charset=utf-8\r\n\r\n" + plainText(small ? 6000 : 7000, i)
            + "\r\n--A\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + htmlText(small ? 13000 : 12000, i) + "\r\n--A--\r\n";
    case 2:
        return h + "Subject: =?gbk?B?1tDOxNPKvP4=?=\r\nContent-Type: text/html; charset=gbk\r\n\r\n" + gbkHtml(small ? 19000 : 16000);
    case 3: {
        const int img = small ? 7000 : int(rng.bounded(5000, 60000));
        return h + "Subject: related " + n + "\r\nContent-Type: multipart/related; boundary=R\r\n\r\n--R\r\n"
                   "Content-Type: text/html; charset=utf-8\r\n\r\n" + htmlText(small ? 9000 : 10000, i)
            + "<img src=\"cid:logo" + n + "\">\r\n--R\r\nContent-Type: image/png; name=\"logo.png\"\r\nContent-ID: <logo" + n
            + ">\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64Lines(randomBytes(img, rng)) + "--R--\r\n";
    }
    default: {
        const int att = small ? 11000 : int(rng.bounded(1000, 1024 * 1024));
        return h + "Subject: attachment " + n + "\r\nContent-Type: multipart/mixed; boundary=M\r\n\r\n--M\r\n"
                   "Content-Type: text/plain; charset=utf-8\r\n\r\n" + plainText(4000, i)
            + "\r\n--M\r\nContent-Type: application/octet-stream; name=\"data" + n + ".bin\"\r\n"
              "Content-Disposition: attachment; filename=\"data" + n + ".bin\"\r\n"
              "Content-Transfer-Encoding: base64\r\n\r\n" + base64Lines(randomBytes(att, rng)) + "--M--\r\n";
    }
    }
}

qint64 threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void pinToOneCpu()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cpu = sched_getcpu();
    CPU_SET(cpu < 0 ? 0 : cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
}

struct Totals
{
    qint64 elapsedNs = 0, cpuNs = 0, bytes = 0;
};

// Decodes one message in receive mode, as the decoder program does, and adds its time.
void decodeTimed(const QString &path, Totals &t)
{
    QElapsedTimer timer;
    timer.start();
    const qint64 cpu0 = threadCpuNs();
    {
        TclMailMessageMyEx m;
        m.SetMailGuid(GuidNoBraces());
        m.LoadMessage(path);
    }
    t.elapsedNs += timer.nsecsElapsed();
    t.cpuNs += threadCpuNs() - cpu0;
}

// The store step would keep what the decoder wrote; the benchmark keeps the disk small.
void emptyFolder(const QString &folder)
{
    QDir d(folder);
    for (const QString &e : d.entryList(QDir::Files | QDir::System))
        d.remove(e);
}

double peakRssMb()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss / 1024.0;
}

int runFiles(const QStringList &files, const QString &outDir)
{
    if (files.isEmpty()) {
        std::fprintf(stderr, "no messages given\n");
        return 2;
    }
    pinToOneCpu();
    QTemporaryDir tmp;
    const QString root = outDir.isEmpty() ? tmp.path() : QDir(outDir).absolutePath();
    SetExePathForTesting(root + QLatin1Char('/'));
    const QString mails = root + QStringLiteral("/Storage/1/Mails/1/");
    QDir().mkpath(mails);
    Totals t;
    QElapsedTimer wall;
    wall.start();
    for (int i = 0; i < files.size(); ++i) {
        // A link, not a copy: the parts land beside it, the message is read from the corpus.
        // What the decoder writes stays until the end, as the store step would keep it.
        const QString path = mails + QString::number(i);
        const QString target = QFileInfo(files[i]).absoluteFilePath();
        if (!QFile::link(target, path) && !QFile::copy(target, path)) {
            std::fprintf(stderr, "cannot use %s\n", qPrintable(files[i]));
            return 1;
        }
        t.bytes += QFileInfo(target).size();
        decodeTimed(path, t);
    }
    const double wallSecs = wall.nsecsElapsed() / 1e9;
    const int n = int(files.size());
    const double secs = t.elapsedNs / 1e9, cpu = t.cpuNs / 1e9;
    std::printf("messages: %d msgs\ncorpus_size: %.1f MB\ndecode_time: %.2f s\ndecode_cpu: %.2f s\n"
                "decode_rate: %.0f msgs/s\ndecode_rate_cpu: %.0f msgs/s\ndecode_throughput: %.1f MB/s\n"
                "total_time: %.2f s\npeak_rss: %.1f MB\n",
                n, t.bytes / 1e6, secs, cpu, n / secs, n / cpu, t.bytes / 1e6 / secs, wallSecs, peakRssMb());
    std::fflush(stdout);
    return 0;
}

QStringList filesOf(const QString &dirOrList, bool isDir)
{
    QStringList out;
    if (isDir) {
        QDir d(dirOrList);
        for (const QString &e : d.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name))
            out << d.filePath(e);
        return out;
    }
    QFile f(dirOrList);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return out;
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        if (!line.isEmpty())
            out << line;
    }
    return out;
}

int runCorpus(const QString &which, int n)
{
    pinToOneCpu();
    const bool small = which == QLatin1String("20k");
    QTemporaryDir dir;
    SetExePathForTesting(dir.path() + QLatin1Char('/'));
    const QString mails = dir.path() + QStringLiteral("/Storage/1/Mails/1/");
    QDir().mkpath(mails);
    QRandomGenerator rng(42);
    // Distinct messages, reused round-robin; a multiple of the kinds keeps the mix exact.
    QList<QByteArray> corpus;
    for (int i = 0; i < kKinds * 20; ++i)
        corpus << makeMessage(i, small, rng);
    Totals t;
    for (int i = 0; i < n; ++i) {
        const QString path = mails + QString::number(i);
        const QByteArray &raw = corpus[i % corpus.size()];
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(raw);
        f.close();
        t.bytes += raw.size();
        decodeTimed(path, t);
        emptyFolder(mails);
    }
    const qint64 bytes = t.bytes;
    const double secs = t.elapsedNs / 1e9;
    const qint64 cpu = t.cpuNs;
    // CPU time as well: wall time on a shared machine also counts other processes.
    std::printf("%-4s messages: %d, average %.1f KB, decode time %.2f s (CPU %.2f s): %.0f messages/s (%.0f per CPU second), "
                "%.1f MB/s, peak RSS %.1f MB\n",
                qPrintable(which), n, bytes / 1024.0 / n, secs, cpu / 1e9, n / secs, n / (cpu / 1e9),
                bytes / 1048576.0 / secs, peakRssMb());
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int n = 5000;
    QString only, outDir, files;
    bool filesIsDir = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc)
            only = QString::fromLatin1(argv[++i]);
        else if ((std::strcmp(argv[i], "--dir") == 0 || std::strcmp(argv[i], "--list") == 0) && i + 1 < argc) {
            filesIsDir = argv[i][2] == 'd';
            files = QString::fromLocal8Bit(argv[++i]);
        } else if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc)
            outDir = QString::fromLocal8Bit(argv[++i]);
        else
            n = std::max(1, atoi(argv[i]));
    }
    if (!files.isEmpty())
        return runFiles(filesOf(files, filesIsDir), outDir);
    if (!only.isEmpty())
        return runCorpus(only, n);
    int rc = 0;
    for (const char *which : {"mix", "20k"}) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QString::number(n), QStringLiteral("--only"), QString::fromLatin1(which)});
        child.waitForFinished(-1);
        rc |= child.exitCode();
    }
    return rc;
}
