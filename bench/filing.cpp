// Filing 500 selected mails by dropping them onto a user folder, through the real list and
// the real folder tree (the FolderGrove module), over an inbox of N mails in the ten shards.
// Each run selects the first 500 rows the list shows, drops them onto the folder, answers
// the move question and times from the answer until the tree reports the filing done (the
// one transaction, the rows leaving the list, the recounts posted). Prints every run and the
// median, and checks that all 500 mails of every run reached the folder. Then the floor:
// the same move of another 500 mails (mulid and the ten maction shards in one transaction)
// sent through plain libpq with no list and no tree, and the ratio of the two medians.
//   bench_filing [mails=100000] [runs=7]
#include "plugins/letterroll/TFLetterRoll.h"

#include "Public/core/Globals.h"
#include "Public/gui/HostServices.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"
#include "tests/support/MailSeed.h"
#include "tests/support/Measure.h"
#include "tests/support/ModuleHost.h"
#include "tests/support/TestDb.h"
#include "tests/support/TestFiles.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <libpq-fe.h>
#include <cstdio>
#include <vector>

namespace {

constexpr int kFolder = 5000;

QModelIndex FindCaption(QAbstractItemModel *m, const QModelIndex &parent, const QString &caption)
{
    for (int r = 0; r < m->rowCount(parent); ++r) {
        const QModelIndex i = m->index(r, 0, parent);
        if (i.data().toString() == caption)
            return i;
        if (const QModelIndex d = FindCaption(m, i, caption); d.isValid())
            return d;
    }
    return {};
}

// The first n mail rows in the order the list shows them, selected as whole row ranges.
int SelectFirst(TFLetterRoll &list, int n)
{
    QItemSelection sel;
    int taken = 0;
    auto *model = list.model();
    for (int g = 0; g < letterroll::GroupCount && taken < n; ++g) {
        const QModelIndex parent = model->groupIndex(g);
        if (!parent.isValid())
            continue;
        const int rows = std::min(model->rowCount(parent), n - taken);
        sel.select(model->index(0, 0, parent), model->index(rows - 1, letterroll::ColumnCount - 1, parent));
        taken += rows;
    }
    list.view()->selectionModel()->select(sel, QItemSelectionModel::ClearAndSelect);
    return taken;
}

// The move of ids onto folder as bare statements over one libpq connection; ms taken.
double PlainMove(PGconn *pg, const std::vector<qint64> &ids, int folder)
{
    std::string all;
    std::string shard[10];
    for (qint64 id : ids) {
        const std::string n = std::to_string(id);
        all += (all.empty() ? "" : ",") + n;
        std::string &s = shard[id % 10];
        s += (s.empty() ? "" : ",") + n;
    }
    const std::string f = std::to_string(folder);
    QElapsedTimer t;
    t.start();
    PQclear(PQexec(pg, "BEGIN"));
    PQclear(PQexec(pg, ("UPDATE mulid SET popid = 1, folderid = " + f + " WHERE \"MailID\" = ANY('{" + all + "}'::bigint[])").c_str()));
    for (int d = 0; d < 10; ++d)
        if (!shard[d].empty())
            PQclear(PQexec(pg, ("UPDATE maction" + std::to_string(d) + " SET \"MPopID\" = 1, \"MStatus\" = 0, \"CustID\" = 0, "
                                "\"CustLinkID\" = 0, \"CustFolderID\" = " + f + " WHERE \"MailID\" = ANY('{" + shard[d] + "}'::bigint[])")
                                   .c_str()));
    PGresult *r = PQexec(pg, "COMMIT");
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    return ok ? t.nsecsElapsed() / 1e6 : -1;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int mails = mt::test::benchArg(argc, argv, 1, 100000);
    const int runs = mt::test::benchArg(argc, argv, 2, 7);
    if (!mt::test::benchServerReady())
        return 1;
    QTemporaryDir prog;
    SetExePathForTesting(prog.path() + QStringLiteral("/"));
    mt::test::TestDb db;
    db.exec(QStringLiteral("INSERT INTO emailuser (\"Userid\", \"SortID\", \"EmailAddr\", \"Dispname\", \"Ispop\") VALUES (1, 1, 'me@pop.example', 'POP', 1);"
                           "INSERT INTO emaildir (\"DirID\", \"ParentID\", \"DirName\", popid, typeid) VALUES (%1, 0, '归档', 1, 1)")
                .arg(kFolder));
    QElapsedTimer seedTimer;
    seedTimer.start();
    db.exec(mt::test::seed::InboxMailsSql(1, mails));
    db.exec(QStringLiteral("INSERT INTO mulid (\"MailID\", popid, folderid) SELECT \"MailID\", 1, -5 FROM vmaction"));
    db.exec(QStringLiteral("VACUUM ANALYZE"));
    std::printf("seeded %d mails over ten shards in %.1f s\n", mails, seedTimer.nsecsElapsed() / 1e9);

    THostServices *host = mt::test::ModuleHost({QStringLiteral("FolderGrove")});
    host->RegisterForm(QStringLiteral("LetterRoll"), &TFLetterRoll::staticMetaObject);
    QWidget panel;
    panel.resize(1200, 900);
    panel.show();
    auto *list = qobject_cast<TFLetterRoll *>(host->EmbedForm(QStringLiteral("LetterRoll"), &panel, QString()));
    QObject *tree = host->EmbedForm(QStringLiteral("FolderGrove"), &panel, QString());
    auto *view = tree ? tree->findChild<QTreeView *>(QStringLiteral("BoxTree")) : nullptr;
    if (!list || !view || !mt::test::pumpUntil([&] { return view->model()->rowCount() > 0 && !tree->property("LoadTreeOK").toBool(); }, 30000)) {
        std::fprintf(stderr, "the tree did not load\n");
        return 1;
    }
    const QModelIndex inbox = FindCaption(view->model(), {}, QStringLiteral("收件箱"));
    {
        QSignalSpy loaded(list, &TFLetterRoll::loadFinished);
        view->setCurrentIndex(inbox);
        mt::test::pumpUntil([&] { return loaded.count() > 0; }, 60000);
    }
    std::printf("inbox listed: %lld rows\n", (long long)list->model()->mailCount());

    // Answers the move question with OK and starts the clock at that moment.
    QElapsedTimer clock;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        clock.start();
        box->button(QMessageBox::Ok)->click();
    });
    answer.start(5);

    std::vector<double> times;
    bool allMoved = true;
    for (int run = 1; run <= runs; ++run) {
        if (SelectFirst(*list, 500) != 500) {
            std::fprintf(stderr, "fewer than 500 rows left\n");
            return 1;
        }
        const qsizetype before = list->model()->mailCount();
        std::unique_ptr<QMimeData> mime(list->model()->mimeData(list->view()->selectionModel()->selectedIndexes()));
        const QModelIndex folder = FindCaption(view->model(), {}, QStringLiteral("归档"));
        view->scrollTo(folder);
        const QPoint p = view->visualRect(folder).center();
        QSignalSpy done(tree, SIGNAL(filingDone(bool)));
        QDragEnterEvent enter(p, Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &enter);
        QDragMoveEvent move(p, Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &move);
        QDropEvent drop(QPointF(p), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &drop);
        if (!mt::test::pumpUntil([&] { return done.count() > 0; }, 60000) || !done.first().first().toBool()) {
            std::fprintf(stderr, "run %d: the filing failed\n", run);
            return 1;
        }
        const double ms = clock.nsecsElapsed() / 1e6;
        times.push_back(ms);
        const int inFolder = db.scalar(QStringLiteral("SELECT count(*) FROM vmaction WHERE \"CustFolderID\" = %1 AND \"MStatus\" = 0").arg(kFolder)).toInt();
        const int inMulid = db.scalar(QStringLiteral("SELECT count(*) FROM mulid WHERE folderid = %1").arg(kFolder)).toInt();
        const bool moved = inFolder == 500 * run && inMulid == 500 * run && list->model()->mailCount() == before - 500;
        allMoved = allMoved && moved;
        std::printf("run %d: %.1f ms  (folder holds %d mails, mulid %d, list %lld rows)%s\n", run, ms, inFolder, inMulid,
                    (long long)list->model()->mailCount(), moved ? "" : "  NOT ALL MOVED");
    }
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    std::printf("\nfiling 500 of %d mails onto a folder: median %.1f ms, min %.1f ms, max %.1f ms over %d runs; all moved: %s\n", mails,
                sorted[sorted.size() / 2], sorted.front(), sorted.back(), runs, allMoved ? "yes" : "NO");

    // The floor: further inbox mails moved by bare statements onto another folder value.
    PGconn *pg = PQconnectdb(("dbname=" + db.name().toStdString()).c_str());
    std::vector<double> floors;
    if (PQstatus(pg) == CONNECTION_OK) {
        for (int run = 0; run < runs; ++run) {
            std::vector<qint64> ids;
            for (const QString &v : db.column(QStringLiteral("SELECT \"MailID\" FROM vmaction WHERE \"CustFolderID\" = 0 "
                                                              "AND \"MStatus\" = 0 ORDER BY \"MailID\" LIMIT 500")))
                ids.push_back(v.toLongLong());
            const double ms = ids.size() == 500 ? PlainMove(pg, ids, kFolder + 1) : -1;
            if (ms < 0)
                break;
            floors.push_back(ms);
        }
    }
    PQfinish(pg);
    if (!floors.empty()) {
        std::sort(floors.begin(), floors.end());
        const double floorMedian = floors[floors.size() / 2];
        std::printf("floor (the same move through plain libpq, no UI): median %.1f ms over %zu runs; filing/floor %.2f\n",
                    floorMedian, floors.size(), sorted[sorted.size() / 2] / floorMedian);
    }
    panel.hide();
    mt::test::FreeLiveForms();
    mt::db::closeAllPooled();
    return allMoved ? 0 : 1;
}
