/*
 * Shows a group mailing's recipients with how often and when each opened it. GetMailTrack posts
 * the mailing's ImageGuid to query-list, and QueryDone accepts only a complete answer.
 * GetGroupLink then counts the opens per recipient GUID and joins them with the recipient rows of
 * groupsendlink on a worker thread. The grid is filled on the main thread. A hidden GUID column
 * lets a double click open the single view for that recipient.
 */
#include "plugins/glance/uShowGroupMailTrack.h"

#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"
#include "platform/win/WorkerPool.h"
#include "plugins/glance/uShowOneMailTrack.h"

#include <QHash>
#include <QHeaderView>
#include <QPointer>
#include <QStandardItemModel>
#include <QTableView>

namespace {

// Model column order; it matches the order of the header labels set in the constructor.
enum Column { ColName, ColMail, ColLast, ColCount, ColGuid };

struct Row
{
    QString name, mail, guid, last;
    int count = 0;
};

} // namespace

TFShowGroupMailTrack::TFShowGroupMailTrack(QWidget *parent)
    : TFTrackView(parent, "FShowGroupMailTrack", QSize(718, 448))
{
    Model()->setHorizontalHeaderLabels({Text("400", "联系人姓名"), Text("401", "联系人Email"), Text("402", "最后被打开时间"),
                                        Text("403", "打开次数"), QStringLiteral("imgguid")});
    Grid()->setColumnHidden(ColGuid, true);
    Grid()->setColumnWidth(ColName, 140);
    Grid()->setColumnWidth(ColMail, 230);
    Grid()->setColumnWidth(ColLast, 170);
    Grid()->horizontalHeader()->setStretchLastSection(true);
    connect(Grid(), &QTableView::doubleClicked, this, [this](const QModelIndex &index) {
        if (index.isValid())
            CellDblClick(index.row());
    });
}

void TFShowGroupMailTrack::GetMailTrack()
{
    try {
        Model()->setRowCount(0);
        // A view without a GUID or a positive MailsId loads empty without asking the service.
        if (TrimText(ImageGuid).isEmpty() || MailsId <= 0) {
            Loaded();
            return;
        }
        // Query's result is not needed here: when nothing is sent, it has already set the status
        // and emitted trackLoaded.
        Query(QStringLiteral("query-list"), QStringLiteral("list"), ImageGuid);
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFShowGroupMailTrack.GetMailTrack -- ") + QString::fromUtf8(e.what()));
        Loaded();
    }
}

void TFShowGroupMailTrack::QueryDone(const QByteArray &body, const QString &error)
{
    // Counts from part of an answer would read as fact: a damaged answer gives no rows.
    const auto answer = Answer(body, error, "TFShowGroupMailTrack", false);
    if (!answer)
        return;
    const std::vector<TrackOpen> &opens = *answer;
    GetGroupLink(opens);
}

void TFShowGroupMailTrack::GetGroupLink(const std::vector<TrackOpen> &opens)
{
    // The worker runs after this call returns. self turns null if the dialog is destroyed first,
    // and sendId is copied so the worker never reads the member.
    QPointer<TFShowGroupMailTrack> self(this);
    const qint64 sendId = MailsId;
    mt::WorkerPool::instance().post([self, sendId, opens] {
        std::vector<Row> rows;
        QString error;
        try {
            // Count and last open per recipient GUID: the last element in answer order wins.
            QHash<QString, std::pair<int, qint64>> seen;
            for (const TrackOpen &o : opens) {
                if (o.guid.isEmpty())
                    continue;
                auto &s = seen[o.guid];
                ++s.first;
                // Example: opens for GUID A at 100 and then at 50 give a count of 2 and a last
                // time of 50, not the larger time.
                s.second = o.createTimeMs;
            }
            mt::db::Connection conn;
            const mt::db::Result r = conn.exec(QStringLiteral("SELECT linker_name, linker_mail, imgguid FROM groupsendlink "
                                                              "WHERE sendid = $1 ORDER BY gkey"),
                                               {sendId});
            // Recipients come in gkey order. One with no opens keeps a count of 0 and an empty
            // last-open text.
            for (int i = 0; i < r.rowCount(); ++i) {
                Row row;
                row.name = r.text(i, 0);
                row.mail = r.text(i, 1);
                row.guid = r.text(i, 2);
                // A recipient without a GUID has no opens of its own.
                const auto it = row.guid.isEmpty() ? seen.constEnd() : seen.constFind(row.guid);
                if (it != seen.constEnd()) {
                    row.count = it->first;
                    row.last = TrackTimeText(it->second);
                }
                rows.push_back(std::move(row));
            }
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
            // A database failure shows no recipients rather than only some of them.
            rows.clear();
        }
        // The model may only be touched on the main thread, so the rows travel back there.
        mt::WorkerPool::instance().postToMainThread([self, rows = std::move(rows), error] {
            if (!self)
                return;
            if (!error.isEmpty()) {
                wLog(QStringLiteral("TFShowGroupMailTrack.GetGroupLink -- ") + error);
                // After a failure the grid is still emptied and trackLoaded is still emitted.
                self->SetStatus(QStringLiteral("读取群发收件人失败。"));
            }
            QStandardItemModel *m = self->Model();
            m->setRowCount(int(rows.size()));
            for (int i = 0; i < int(rows.size()); ++i) {
                const Row &row = rows[size_t(i)];
                m->setItem(i, ColName, new QStandardItem(row.name));
                m->setItem(i, ColMail, new QStandardItem(row.mail));
                m->setItem(i, ColLast, new QStandardItem(row.last));
                auto *count = new QStandardItem(QString::number(row.count));
                count->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
                m->setItem(i, ColCount, count);
                m->setItem(i, ColGuid, new QStandardItem(row.guid));
            }
            self->Loaded();
        });
    }, this);
}

void TFShowGroupMailTrack::CellDblClick(int row)
{
    try {
        // A row without a GUID has no single view to open.
        const QString guid = Model()->item(row, ColGuid) ? Model()->item(row, ColGuid)->text() : QString();
        if (TrimText(guid).isEmpty())
            return;
        TFShowOneMailTrack view(this);
        view.ImageGuid = guid;
        // Every filled row has items in all five columns, set in GetGroupLink, so the name and
        // mail are present whenever a GUID is.
        view.setWindowTitle(windowTitle() + QStringLiteral(" - ") + Model()->item(row, ColName)->text() + QStringLiteral(" - ")
                            + Model()->item(row, ColMail)->text());
        // Emitted before exec, so a listener can reach the view while it runs modally; the view is
        // destroyed when this method returns.
        emit singleViewOpening(&view);
        view.exec();
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFShowGroupMailTrack.cxGrid1TableView1CellDblClick -- ") + QString::fromUtf8(e.what()));
    }
}
