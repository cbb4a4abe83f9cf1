#include "plugins/clientgrove/CustomerGrove.h"

#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"

namespace mt::customers {

using mt::db::Connection;
using mt::db::Result;

QString GroveText(int key, const QString &def)
{
    return LangText(QStringLiteral("1001"), QString::number(key), def);
}

GroveNode LoadGroves(Connection &conn, const QString &sortColumn)
{
    return LoadCustomerGroves(conn, sortColumn, {GroveText(115, QStringLiteral("客户列表")), GroveText(116, QStringLiteral("常用")), false});
}

std::vector<SearchRow> SearchCustomers(Connection &conn, const QString &input)
{
    QString sql = QStringLiteral("SELECT ci.\"CustID\", ci.\"CustNo\", ci.\"CustName\", ck.\"LinkNAME\", ck.\"LinkEMAIL\" "
                                 "FROM clientcard AS ci FULL JOIN custlinker ck ON ci.\"CustID\" = ck.\"CustID\"");
    QVariantList params;
    if (!input.isEmpty()) {
        // The user's "%" and "_" stay wildcards; a backslash is taken literally.
        QString pattern = input;
        pattern.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
        params << QStringLiteral("%") + pattern + QStringLiteral("%");
        sql += QStringLiteral(" WHERE \"CustNo\" ILIKE $1 OR \"CustName\" ILIKE $1 OR \"LinkNAME\" ILIKE $1 OR \"LinkEMAIL\" ILIKE $1");
    }
    sql += QStringLiteral(" ORDER BY \"CustID\", ck.\"SortID\", ck.\"LinkID\"");
    const Result r = conn.exec(sql, params);
    std::vector<SearchRow> out;
    out.reserve(size_t(r.rowCount()));
    for (int i = 0; i < r.rowCount(); ++i)
        out.push_back({r.text(i, 0), r.text(i, 1), r.text(i, 2), r.text(i, 3), r.text(i, 4)});
    return out;
}

void ToggleFrequent(Connection &conn, qint64 custId, int custCY)
{
    conn.exec(QStringLiteral("UPDATE clientcard SET \"ClientRollType\" = $1 WHERE \"CustID\" = $2"), {custCY == 1 ? 0 : 1, custId});
}

} // namespace mt::customers
