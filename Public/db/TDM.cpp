/*
 * Holds the process-wide data module state: the "Mail" connection definition with pooling on, and
 * two job groups, one ordered and one unordered, both tagged with one owner address. A single
 * mutex guards that state. DataModuleCreate can run again without replacing groups that already
 * exist. DataModuleDestroy moves the groups out under the lock, then closes the pool, drains both
 * groups, cancels the pool's queued jobs and closes the pool once more. The free functions
 * allocate and release connections and queries for callers.
 */
#include "Public/db/TDM.h"

#include "Public/core/uQvunit.h"
#include "platform/win/WorkerPool.h"

#include <memory>
#include <mutex>
#include <unistd.h>

using namespace mt::db;

namespace {

std::mutex g_mutex;
bool g_created = false;
std::unique_ptr<mt::JobGroup> g_ordered;
std::unique_ptr<mt::JobGroup> g_unordered;
// Only its address matters: it is the owner identity given to both groups and to cancel.
const char g_ownerTag = 0;

} // namespace

void TDM::DataModuleCreate()
{
    std::lock_guard lk(g_mutex);
    // An existing definition keeps its parameters; only pooling is switched on again.
    if (!hasConnectionDef(QStringLiteral("Mail")))
        setConnectionDef(mailConnectionDef());
    setConnectionPooled(QStringLiteral("Mail"), true);

    if (!g_ordered)
        g_ordered = std::make_unique<mt::JobGroup>(mt::JobGroup::Kind::Ordered, &g_ownerTag);
    if (!g_unordered)
        g_unordered = std::make_unique<mt::JobGroup>(mt::JobGroup::Kind::Unordered, &g_ownerTag);
    g_created = true;
}

void TDM::DataModuleDestroy()
{
    try {
        std::unique_ptr<mt::JobGroup> ordered, unordered;
        {
            std::lock_guard lk(g_mutex);
            // Once they are moved out, orderedGroup and unorderedGroup return null to every caller
            // during and after the drain.
            ordered = std::move(g_ordered);
            unordered = std::move(g_unordered);
            g_created = false;
        }
        closeAllPooled();
        // Waited for outside the lock: a job may still ask for the module's groups.
        if (ordered) {
            ordered->wait(-1);
            ordered.reset();
        }
        if (unordered) {
            unordered->wait(-1);
            unordered.reset();
        }
        mt::WorkerPool::instance().cancel(&g_ownerTag);
        mt::WorkerPool::instance().cancel(nullptr);
        // Jobs that ran while the groups drained may have pooled connections again.
        closeAllPooled();
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TDM.DataModuleDestroy -- ") + QString::fromUtf8(e.what()));
        ::_exit(1);
    } catch (...) {
        wLog(QStringLiteral("TDM.DataModuleDestroy -- unknown error"));
        ::_exit(1);
    }
}

bool TDM::created()
{
    std::lock_guard lk(g_mutex);
    return g_created;
}

mt::JobGroup *TDM::orderedGroup()
{
    std::lock_guard lk(g_mutex);
    return g_ordered.get();
}

mt::JobGroup *TDM::unorderedGroup()
{
    std::lock_guard lk(g_mutex);
    return g_unordered.get();
}

const void *TDM::jobOwner()
{
    return &g_ownerTag;
}

Connection *GetNewConn(const QString &defName)
{
    return new Connection(defName);
}

Query *GetNewQuery(Connection *conn)
{
    return new Query(conn);
}

void GetQueryFree(Query *query)
{
    // A null pointer is accepted and does nothing, as in GetConnFree.
    if (!query)
        return;
    query->close();
    query->setSql(QString());
    delete query;
}

void GetConnFree(Connection *conn)
{
    if (!conn)
        return;
    conn->release();
    delete conn;
}

void Exec_SQL(const QString &sql, const QVariantList &params)
{
    Connection conn;
    conn.exec(sql, params);
}
