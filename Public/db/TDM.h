#pragma once
// The data module: the connection definition "Mail", the pool, the two process-wide
// job groups, and the helpers every module uses to open and free connections and queries.
#include "platform/db/Db.h"

namespace mt { class JobGroup; }

class TDM
{
public:
    // DataModuleCreate: defines "Mail" when missing (else only turns pooling on again),
    // starts the ordered and unordered job groups. Safe to call more than once.
    static void DataModuleCreate();
    // DataModuleDestroy: closes the pool, waits for the job groups, cancels the module's jobs.
    static void DataModuleDestroy();
    static bool created();
    // The module's job groups while it is created (null before and after).
    static mt::JobGroup *orderedGroup();
    static mt::JobGroup *unorderedGroup();
    // Owner tag of the module's jobs in the worker pool.
    static const void *jobOwner();
};

mt::db::Connection *GetNewConn(const QString &defName = QStringLiteral("Mail"));
mt::db::Query *GetNewQuery(mt::db::Connection *conn);
void GetQueryFree(mt::db::Query *query);
void GetConnFree(mt::db::Connection *conn);
// One statement on a connection of "Mail"; throws mt::db::DbError.
void Exec_SQL(const QString &sql, const QVariantList &params = {});
