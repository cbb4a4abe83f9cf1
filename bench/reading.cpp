// Reading pane speed: a mail of about 155 KB (HTML body with an inline picture, two
// attachments) stored by the real store step, shown in the real pane offscreen.
//   first view: the cache is removed before each view, so the view builds it
//   cached:     two cached mails selected in turn
// Each figure is the time from the selection to the page's load finishing; warm (three
// rounds first), median of 50. Needs the test database (PGHOST etc. as for the tests):
//   QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1 \
//   QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu build/bench/bench_reading
#include "Public/reading/DisplayCache.h"
#include "Public/uHotIntf.h"
#include "tests/reading/ReadingFixture.h"
#include "tests/support/ModuleHost.h"
#include "Public/gui/HostServices.h"
#include "Public/Globals.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QDir>
#include <QWidget>
#include <algorithm>
#include <cstdio>

using namespace mt::reading;
using namespace mt::test::reading;

namespace {

QByteArray bigMail(int n)
{
    QString html = QStringLiteral("<html><body><h1>季度报告 %1</h1><img src=\"cid:img1@x\">").arg(n);
    // About 100 KB of Chinese and Latin paragraphs (GB2312 two bytes a character).
    for (int i = 0; html.size() < 73000; ++i)
        html += QStringLiteral("<p style=\"border:0.5pt solid #ccc\">第%1段：本季度销售额同比增长，华东地区表现突出。"
                               "The quarter closed ahead of plan in every region.</p>")
                    .arg(i);
    html += QStringLiteral("</body></html>");
    MailParts p{html, {}, attachmentPart("report.pdf", "application/pdf", QByteArray(12000, 'p'))
                              + attachmentPart("data.xlsx", "application/octet-stream", QByteArray(12000, 'x'))};
    p.unusedInline = false;
    return composeMail(p);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    // As the host does: the browser comes in with a plug-in, after the application object.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    THostServices *host = mt::test::ModuleHost({QStringLiteral("Glance")});
    Env env;
    const QByteArray rawA = bigMail(1), rawB = bigMail(2);
    std::printf("mail size: %lld bytes\n", static_cast<long long>(rawA.size()));
    const qint64 a = storeMail(env, rawA), b = storeMail(env, rawB);

    const int i = host->GetFormIndex(QStringLiteral("Glance"));
    QWidget *pane = host->CreateForm(i, nullptr);
    auto *glance = qobject_cast<IGlance *>(pane);
    if (!glance) {
        std::printf("no reading pane\n");
        return 1;
    }
    pane->resize(1000, 800);
    pane->show();

    QEventLoop loop;
    bool loaded = false;
    QObject::connect(pane, SIGNAL(mailPageLoaded(bool)), &loop, SLOT(quit()));
    const auto view = [&](qint64 id) {
        QElapsedTimer t;
        t.start();
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
        guard.start(10000);
        glance->GetDispMail(int(id), true);
        loop.exec();
        loaded = guard.isActive();
        return double(t.nsecsElapsed()) / 1e6;
    };
    DisplayRequest reqA;
    RequestFromDb(a, reqA);
    const QString cacheA = CacheFolder(reqA.FileGuid);

    std::vector<double> first, cached;
    for (int r = 0; r < 53; ++r) {
        QDir(cacheA).removeRecursively();
        const double ms = view(a);
        if (r >= 3)
            first.push_back(ms);
    }
    view(b);
    for (int r = 0; r < 106; ++r) {
        const double ms = view(r % 2 ? a : b);
        if (r >= 6 && cached.size() < 50)
            cached.push_back(ms);
    }
    std::printf("first view (cache build) to page loaded: median %.1f ms (min %.1f, max %.1f, n=%zu)\n", median(first),
                *std::min_element(first.begin(), first.end()), *std::max_element(first.begin(), first.end()), first.size());
    std::printf("cached mail selection to page loaded:   median %.1f ms (min %.1f, max %.1f, n=%zu)\n", median(cached),
                *std::min_element(cached.begin(), cached.end()), *std::max_element(cached.begin(), cached.end()), cached.size());
    std::printf("last load %s\n", loaded ? "finished" : "timed out");
    delete pane;
    return 0;
}
