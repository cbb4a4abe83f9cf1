/*
 * Lists each open of one tracked mail with its time, masked address and location. GetMailTrack
 * posts ImageGuid to query-guid, and QueryDone accepts even a partially parsed answer. The row
 * texts, including the location lookup, are built on a worker thread. The three columns are filled
 * on the main thread before trackLoaded is emitted.
 */
#include "plugins/glance/uShowOneMailTrack.h"

#include "Public/reading/QueryIPLocal.h"
#include "Public/core/uQvunit.h"
#include "platform/win/WorkerPool.h"

#include <QHeaderView>
#include <QPointer>
#include <QStandardItemModel>
#include <QTableView>

namespace {

struct Row
{
    QString time, ip, location;
};

} // namespace

TFShowOneMailTrack::TFShowOneMailTrack(QWidget *parent)
    : TFTrackView(parent, "FShowOneMailTrack", QSize(741, 352))
{
    Model()->setHorizontalHeaderLabels({Text("404", "打开时间"), Text("405", "IP地址"), Text("406", "位置")});
    Grid()->setColumnWidth(0, 170);
    Grid()->setColumnWidth(1, 150);
    Grid()->horizontalHeader()->setStretchLastSection(true);
}

void TFShowOneMailTrack::GetMailTrack()
{
    try {
        Model()->setRowCount(0);
        // Without a GUID the view loads empty and the service is not asked.
        if (TrimText(ImageGuid).isEmpty()) {
            Loaded();
            return;
        }
        Query(QStringLiteral("query-guid"), QStringLiteral("guid"), ImageGuid);
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFShowOneMailTrack.GetMailTrack -- ") + QString::fromUtf8(e.what()));
        Loaded();
    }
}

void TFShowOneMailTrack::QueryDone(const QByteArray &body, const QString &error)
{
    // A damaged answer keeps the rows before the damage.
    const auto answer = Answer(body, error, "TFShowOneMailTrack", true);
    if (!answer)
        return;
    const std::vector<TrackOpen> &opens = *answer;
    // The location file is read once per address: off the main thread.
    QPointer<TFShowOneMailTrack> self(this);
    mt::WorkerPool::instance().post([self, opens] {
        std::vector<Row> rows;
        rows.reserve(opens.size());
        for (const TrackOpen &o : opens) {
            Row r;
            r.time = TrackTimeText(o.createTimeMs);
            r.ip = o.hasIp ? MaskedIp(o.ip) : QStringLiteral("127.0.0.1");
            r.location = o.hasIp ? IPLocationText(o.ip) : QString();
            rows.push_back(std::move(r));
        }
        mt::WorkerPool::instance().postToMainThread([self, rows = std::move(rows)] {
            // The dialog may have been destroyed while the worker ran.
            if (!self)
                return;
            QStandardItemModel *m = self->Model();
            m->setRowCount(int(rows.size()));
            for (int i = 0; i < int(rows.size()); ++i) {
                m->setItem(i, 0, new QStandardItem(rows[size_t(i)].time));
                m->setItem(i, 1, new QStandardItem(rows[size_t(i)].ip));
                m->setItem(i, 2, new QStandardItem(rows[size_t(i)].location));
            }
            self->Loaded();
        });
    }, this);
}
