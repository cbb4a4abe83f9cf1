// The unread counts beside the nodes: gathered for a moment, read by one statement on the
// worker pool, and dropped when the tree was rebuilt meanwhile.
#include "plugins/foldergrove/TFFolderGrove.h"

#include "Public/core/Globals.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"
#include "platform/win/WorkerPool.h"

#include <QPointer>
#include <QStandardItem>
#include <QTimer>
#include <QTreeView>

using namespace mt::tree;

void TFFolderGrove::QueueCount(Serial s)
{
    const int tag = FormTag(this);
    if (tag != 0 && tag != 1)
        return; // the chooser and the contact list never count
    m_pendingCounts.insert(s);
    if (!m_countTimer->isActive())
        m_countTimer->start();
}

void TFFolderGrove::QueueAllCounts()
{
    for (const auto &[s, n] : m_nodes)
        if (n->isCount)
            QueueCount(s);
}

void TFFolderGrove::PostCounts()
{
    std::vector<std::pair<Serial, MailTree>> nodes;
    for (Serial s : std::as_const(m_pendingCounts))
        if (auto it = m_nodes.find(s); it != m_nodes.end())
            nodes.emplace_back(s, *it->second);
    m_pendingCounts.clear();
    if (nodes.empty())
        return;
    const bool customer = FormTag(this) == 1;
    const quint64 gen = m_generation;
    const QString cust = m_currCustID;
    QPointer<TFFolderGrove> self(this);
    // The job gets copies of the records: a reload may free the nodes meanwhile.
    mt::WorkerPool::instance().post(
        [self, gen, customer, cust, nodes = std::move(nodes)] {
            std::vector<std::pair<Serial, QString>> texts;
            try {
                mt::db::Connection conn;
                if (customer) {
                    const auto c = IntOf(cust);
                    const QHash<qint64, qint64> byLink = c ? ReadCustomerUnread(conn, *c) : QHash<qint64, qint64>();
                    for (const auto &[s, n] : nodes)
                        texts.emplace_back(s, CountText(CustomerUnreadOf(n, byLink)));
                } else {
                    const std::vector<UnreadGroup> groups = ReadUnreadGroups(conn);
                    for (const auto &[s, n] : nodes)
                        texts.emplace_back(s, CountText(UnreadOf(n, groups)));
                }
            } catch (const std::exception &) {
                return; // a count that fails leaves the shown text as it was
            }
            mt::WorkerPool::instance().postToMainThread([self, gen, texts = std::move(texts)] {
                if (self)
                    self->ApplyCounts(gen, texts);
            });
        },
        this);
}

void TFFolderGrove::ApplyCounts(quint64 generation, const std::vector<std::pair<Serial, QString>> &texts)
{
    if (generation != m_generation)
        return;
    for (const auto &[s, text] : texts) {
        auto it = m_nodes.find(s);
        QStandardItem *item = ItemOf(s);
        if (it == m_nodes.end() || !item)
            continue;
        it->second->MsgCount = text;
        item->setData(text, RoleCount);
    }
}

void TFFolderGrove::GetTreeCount(int Mode)
{
    record(QStringLiteral("GetTreeCount"), {QString::number(Mode)});
    try {
        if (Mode == 0) {
            QueueAllCounts();
        } else if (Mode == 1) {
            const QModelIndex cur = m_tree->currentIndex();
            const MailTree *n = NodeOf(cur);
            if (n && n->isCount)
                QueueCount(cur.data(RoleSerial).value<Serial>());
            if (FormTag(this) == 0 && m_isListType == 1) {
                if (m_read0Node)
                    QueueCount(m_read0Node);
                if (n && KindOf(*n) == NodeKind::Label && m_readLabel)
                    QueueCount(m_readLabel);
            }
        }
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFFolderGrove.GetTreeCount --") + QString::fromUtf8(e.what()));
    }
}

void TFFolderGrove::GetAllReadCount(QString &Count)
{
    record(QStringLiteral("GetAllReadCount"), {Count});
    auto it = m_nodes.find(m_read0Node);
    if (m_read0Node && it != m_nodes.end())
        Count = it->second->MsgCount;
}
