/*
 * Describes the six kinds of base data (customer types, sources, grades and tracking entries),
 * looks a kind up by page or by kind number, and builds the SQL to list, seed, check and delete
 * its rows. Kinds 0 and 1 have their own tables; the rest share one dictionary table split by
 * dtype. A delete locks the referring table, checks for references and deletes in one transaction,
 * and the refusal text names the row that is still in use.
 */
#include "plugins/clienthelm/BaseData.h"

#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"

#include <stdexcept>

namespace mt::customers {

const std::vector<BaseKind> &BaseKinds()
{
    // A function-local static is built once, on the first call, so the references that the lookups
    // below return stay valid for the life of the program.
    static const std::vector<BaseKind> kinds = {
        {0, 0, "100", "客户类型", "custtype", "CtypeID", "TypeName", -1, "clientcard", "GroupType", "702", "有客户引用",
         {{"TypeName", "101", "类别名称"}, {"SortID", "102", "排序"}, {"Memo", "103", "备注"}}},
        {1, 1, "200", "客户来源", "custfrom", "custfromid", "custfromname", -1, "clientcard", "CustFrom", "702", "有客户引用",
         {{"custfromname", "201", "客户来源"}, {"custfrommemo", "202", "备注"}}},
        {2, 4, "300", "客户等级", "dictionaries", "did", "dname", 2, "clientcard", "CustGrade", "706", "有客户等级引用",
         {{"dname", "301", "等级名称"}, {"dmemo", "302", "备注"}}},
        {3, 2, "400", "跟进标签", "dictionaries", "did", "dname", 0, "custtrack", "tracklabel", "704", "有跟进引用",
         {{"dname", "401", "标签名称"}, {"dmemo", "402", "备注"}}},
        {4, 3, "501", "跟进阶段", "dictionaries", "did", "dname", 1, "custtrack", "trackstage", "705", "有跟进阶段引用",
         {{"dname", "502", "阶段名称"}, {"dmemo", "503", "备注"}}},
        {5, 5, "600", "跟进方式", "dictionaries", "did", "dname", 3, "custtrack", "tracklinkertools", "704", "有跟进引用",
         {{"dname", "601", "跟进方式"}, {"dmemo", "602", "备注"}}},
    };
    return kinds;
}

const BaseKind &BaseKindOfPage(int page)
{
    // Linear scan returning the first match; an unknown number throws out_of_range instead of
    // returning a default kind.
    for (const BaseKind &k : BaseKinds())
        if (k.page == page)
            return k;
    throw std::out_of_range("no base-data page " + std::to_string(page));
}

const BaseKind &BaseKindOfKind(int kind)
{
    for (const BaseKind &k : BaseKinds())
        if (k.kind == kind)
            return k;
    throw std::out_of_range("no base-data kind " + std::to_string(kind));
}

namespace {

QString Quoted(const char *name)
{
    return QLatin1Char('"') + QLatin1String(name) + QLatin1Char('"');
}

} // namespace

QString BaseSelectSql(const BaseKind &k)
{
    // Only the default branch carries a $1 placeholder, so it must pair with the one-element list
    // that BaseSelectParams gives for a non-negative dtype.
    switch (k.kind) {
    case 0:
        return QStringLiteral("SELECT * FROM custtype ORDER BY \"SortID\", \"CtypeID\"");
    case 1:
        return QStringLiteral("SELECT * FROM custfrom ORDER BY custfromid");
    default:
        return QStringLiteral("SELECT * FROM dictionaries WHERE dtype = $1 ORDER BY did");
    }
}

QVariantList BaseSelectParams(const BaseKind &k)
{
    // A negative dtype gives an empty list, which suits the two queries above that have no
    // placeholder.
    return k.dtype >= 0 ? QVariantList{k.dtype} : QVariantList{};
}

QVariantMap BaseNewRow(const BaseKind &k)
{
    // Defaults for a new row: custtype gets Status 0, dictionary rows get their kind's dtype, and
    // custfrom gets none.
    switch (k.kind) {
    case 0:
        return {{QStringLiteral("Status"), 0}};
    case 1:
        return {};
    default:
        return {{QStringLiteral("dtype"), k.dtype}};
    }
}

QString BaseUsageSql(const BaseKind &k)
{
    // Names from the table above only; the key is bound.
    return QStringLiteral("SELECT 1 FROM %1 WHERE %2 = $1 LIMIT 1").arg(QLatin1String(k.usageTable), Quoted(k.usageColumn));
}

bool BaseRowInUse(mt::db::Connection &conn, const BaseKind &k, qint64 id)
{
    // One returned row is enough to count as in use; LIMIT 1 keeps the query from scanning
    // further.
    return conn.exec(BaseUsageSql(k), {id}).rowCount() > 0;
}

bool DeleteBaseRow(mt::db::Connection &conn, const BaseKind &k, qint64 id)
{
    mt::db::Transaction tx(conn);
    // Writers of the referring table wait until this ends, so no row that refers to this
    // one can appear between the check and the delete.
    conn.exec(QStringLiteral("LOCK TABLE %1 IN SHARE MODE").arg(QLatin1String(k.usageTable)));
    // On this path the function returns before commit, so the delete never runs.
    if (BaseRowInUse(conn, k, id))
        return false;
    conn.exec(QStringLiteral("DELETE FROM %1 WHERE %2 = $1").arg(QLatin1String(k.table), Quoted(k.keyColumn)), {id});
    tx.commit();
    return true;
}

QString HelmText(const char *key, const QString &def)
{
    return LangText(QStringLiteral("1002"), QLatin1String(key), def);
}

QString BaseRefusal(const BaseKind &k, const QString &name)
{
    // For example, a row named "A" gives the text of key 701, then 【A】, then the kind's own
    // refusal text, then a full-width exclamation mark.
    return HelmText("701", QStringLiteral("删除失败")) + QStringLiteral("【") + name + QStringLiteral("】")
        + HelmText(k.refusalKey, QString::fromUtf8(k.refusalDef)) + QStringLiteral("！");
}

} // namespace mt::customers
