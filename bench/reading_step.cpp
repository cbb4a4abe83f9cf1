// Prior/next in the reading window over a long list: the cost of one step.
//   indexed: every row taken as a persistent index, then searched (the former walk)
//   anchor:  the shown row kept as one persistent index, the neighbour found from it
//   search:  no usable anchor (the list was reloaded): the row found by its id, then stepped
// A list of 16 date groups holding 100,000 mails (a QStandardItemModel answering the
// list's roles); median of 21 steps from the middle of the list, in ms.
//   build/bench/bench_reading_step [mails]
#include "Public/reading/ListRows.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStandardItemModel>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace mt::reading;

namespace {

double medianMs(const std::function<void()> &step)
{
    std::vector<double> ms;
    for (int i = 0; i < 21; ++i) {
        QElapsedTimer t;
        t.start();
        step();
        ms.push_back(t.nsecsElapsed() / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int mails = argc > 1 ? std::max(16, atoi(argv[1])) : 100000;
    QStandardItemModel model;
    qint64 id = 1;
    for (int g = 0; g < 16; ++g) {
        auto *group = new QStandardItem(QStringLiteral("group %1").arg(g));
        group->setData(0, MailIdRole);
        QList<QStandardItem *> rows;
        for (int r = 0; r < mails / 16; ++r) {
            auto *row = new QStandardItem;
            row->setData(id++, MailIdRole);
            row->setData(1, HasReadRole);
            rows << row;
        }
        group->appendRows(rows);
        model.appendRow(group);
    }
    const qint64 shown = id / 2;
    qint64 found = 0;

    const double indexed = medianMs([&] {
        const auto rows = ListRowsInOrder(&model);
        size_t start = rows.size();
        for (size_t i = 0; i < rows.size(); ++i)
            if (RowMailId(rows[i]) == shown) {
                start = i;
                break;
            }
        for (size_t i = start; i < rows.size(); ++i)
            if (const qint64 m = RowMailId(rows[i]); m > 0 && m != shown) {
                found = m;
                break;
            }
    });
    const QPersistentModelIndex anchor = FindMailRow(&model, shown);
    const double fromAnchor = medianMs([&] {
        for (QModelIndex i = FindMailRow(&model, shown, anchor); i.isValid(); i = NextRowInOrder(i))
            if (const qint64 m = RowMailId(i); m > 0 && m != shown) {
                found = m;
                break;
            }
    });
    const double search = medianMs([&] {
        for (QModelIndex i = FindMailRow(&model, shown); i.isValid(); i = NextRowInOrder(i))
            if (const qint64 m = RowMailId(i); m > 0 && m != shown) {
                found = m;
                break;
            }
    });
    std::printf("mails=%d next=%lld\n", mails, static_cast<long long>(found));
    std::printf("indexed_ms=%.3f anchor_ms=%.4f search_ms=%.3f\n", indexed, fromAnchor, search);
    return 0;
}
