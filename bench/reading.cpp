// Reading pane speed: a mail of about 155 KB (HTML body with an inline picture, two
// attachments) stored by the real store step, shown in the real pane offscreen.
//   first view: the cache is removed before each view, so the view builds it
//   cached:     two cached mails selected in turn
// Each figure is the time from the selection to the page's load finishing; warm (three
// rounds first), median of 50. Beside it, where the time went: the pane's own work until
// the selection call returns, then the browser until the load starts and until it ends,
// and how often the page changed its render process. Needs the test database (PGHOST etc. as for the tests):
//   QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1 QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu build/bench/bench_reading
#include "Public/reading/DisplayCache.h"
#include "Public/frame/uHotIntf.h"
#include "tests/reading/ReadingFixture.h"
#include "tests/support/ModuleHost.h"
#include "Public/gui/HostServices.h"
#include "Public/core/Globals.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QDir>
#include <QWebEnginePage>
#include <QWebEngineView>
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

// The phases of one view, in ms from the selection.
struct Phases
{
    std::vector<double> total, call, started;
    int processChanges = 0;
    void add(double t, double c, double s)
    {
        total.push_back(t);
        call.push_back(c);
        started.push_back(s);
    }
    void print(const char *what) const
    {
        std::printf("%s to page loaded: median %.1f ms (min %.1f, max %.1f, n=%zu)\n", what, median(total),
                    *std::min_element(total.begin(), total.end()), *std::max_element(total.begin(), total.end()), total.size());
        std::printf("    selection call returned %.1f ms, load started %.1f ms, render process changes %d\n", median(call),
                    median(started), processChanges);
    }
};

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
    auto *browser = pane->findChild<QWebEngineView *>(QStringLiteral("Browser"));
    QElapsedTimer t;
    double startedAt = 0;
    int pidChanges = 0;
    QObject::connect(browser->page(), &QWebEnginePage::loadStarted, [&] {
        if (browser->url().isLocalFile())
            startedAt = double(t.nsecsElapsed()) / 1e6;
    });
    QObject::connect(browser->page(), &QWebEnginePage::renderProcessPidChanged, [&] { ++pidChanges; });
    const auto view = [&](qint64 id, Phases *into) {
        startedAt = -1;
        const int pidsBefore = pidChanges;
        t.start();
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
        guard.start(10000);
        glance->GetDispMail(int(id), true);
        const double call = double(t.nsecsElapsed()) / 1e6;
        loop.exec();
        loaded = guard.isActive();
        const double total = double(t.nsecsElapsed()) / 1e6;
        if (into) {
            into->add(total, call, startedAt);
            into->processChanges += pidChanges - pidsBefore;
        }
    };
    DisplayRequest reqA;
    RequestFromDb(a, reqA);
    const QString cacheA = CacheFolder(reqA.FileGuid);

    Phases first, cached;
    for (int r = 0; r < 53; ++r) {
        QDir(cacheA).removeRecursively();
        view(a, r >= 3 ? &first : nullptr);
    }
    view(b, nullptr);
    for (int r = 0; r < 56; ++r)
        view(r % 2 ? a : b, r >= 6 ? &cached : nullptr);
    first.print("first view (cache build)");
    cached.print("cached mail selection  ");
    std::printf("last load %s\n", loaded ? "finished" : "timed out");
    delete pane;
    return 0;
}
