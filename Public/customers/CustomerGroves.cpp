/*
 * Builds the customer tree from clientcard and custtype: a root node, an optional frequent group
 * and one group per active type, each holding customer leaves. The ordering column comes from
 * Listlayout.ini in the option folder and passes through SortColumn before it reaches any
 * statement, so only two column names are ever quoted into SQL. Customers of every active type are
 * fetched in one statement and handed to their types through a hash of row indices.
 */
#include "Public/customers/CustomerGroves.h"

#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"

#include <QHash>
#include <cstdlib>

namespace mt::customers {

using mt::db::Connection;
using mt::db::Result;

namespace {

const QString SortFile = QStringLiteral("Listlayout.ini");

// Positions of the columns a customer node reads, looked up once per statement.
struct NodeColumns
{
    // Column positions are looked up once per result, so each row is read by index.
    int id, name, group, color;
    explicit NodeColumns(const Result &r)
        : id(r.columnIndex(QStringLiteral("CustID"))), name(r.columnIndex(QStringLiteral("CustName"))),
          group(r.columnIndex(QStringLiteral("GroupType"))), color(r.columnIndex(QStringLiteral("CustColor")))
    {
    }
};

ClientGrove CustomerNode(const Result &r, const NodeColumns &c, int i, int custCY)
{
    ClientGrove n;
    n.CustID = r.text(i, c.id);
    n.CustType = QStringLiteral("CUST");
    n.SName = r.text(i, c.name);
    n.ImageIndex = 1;
    n.isCount = true;
    n.CustGuid = n.CustID;
    // strtol gives 0 for an empty or non-numeric value.
    n.CustGroupID = int(std::strtol(r.raw(i, c.group), nullptr, 10));
    n.CustColor = int(std::strtol(r.raw(i, c.color), nullptr, 10));
    // 1 for a leaf under the frequent group, 0 for a leaf under a type group.
    n.CustCY = custCY;
    return n;
}

ClientGrove GroupNode(const QString &id, const QString &guid, const QString &name, int image, int groupId, int color)
{
    ClientGrove n;
    n.CustID = id;
    n.CustType = QStringLiteral("LIST");
    n.CustGuid = guid;
    n.SName = name;
    n.ImageIndex = image;
    n.CustGroupID = groupId;
    n.CustColor = color;
    return n;
}

} // namespace

QString SortColumn(const QString &setting)
{
    // The column name goes into the statement: only these two ever do.
    return setting == QLatin1String("CustName") ? QStringLiteral("CustName") : QStringLiteral("custsortid");
}

QString SortSetting()
{
    // A missing key defaults to custsortid, and any stored value is checked again by SortColumn.
    return SortColumn(ReadIniFile(GetOptionDir() + SortFile, QStringLiteral("LISTSORT"), QStringLiteral("SORTNAME"),
                                  QStringLiteral("custsortid")));
}

void WriteSortSetting(const QString &column)
{
    // The column is normalized before writing, so the file only ever holds one of the two names.
    WriteIniFile(GetOptionDir() + SortFile, QStringLiteral("LISTSORT"), QStringLiteral("SORTNAME"), SortColumn(column));
}

GroveNode LoadCustomerGroves(Connection &conn, const QString &sortColumn, const GroveCaptions &captions)
{
    // CustID breaks ties, so customers with the same sort value keep a fixed order.
    const QString order = QStringLiteral(" ORDER BY \"%1\", \"CustID\"").arg(SortColumn(sortColumn));
    GroveNode root;
    root.data = GroupNode(QStringLiteral("0"), QStringLiteral("LIST"), captions.root, 0, -1, -1);

    const Result freq = conn.exec(QStringLiteral("SELECT * FROM clientcard WHERE \"Status\" = 0 AND \"ClientRollType\" = 1") + order);
    // Frequent customers are those with ClientRollType 1. The type query below does not exclude
    // them, so such a customer also appears under its type group.
    if (freq.rowCount() > 0 || captions.keepEmptyFrequent) {
        GroveNode group;
        group.data = GroupNode(QStringLiteral("-1"), QStringLiteral("CYLIST"), captions.frequent, 3, -1, -1);
        const NodeColumns cols(freq);
        group.children.reserve(size_t(freq.rowCount()));
        for (int i = 0; i < freq.rowCount(); ++i)
            group.children.push_back({CustomerNode(freq, cols, i, 1), {}});
        root.children.push_back(std::move(group));
    }

    const Result types = conn.exec(QStringLiteral("SELECT * FROM custtype WHERE \"Status\" = 0 ORDER BY \"SortID\", \"CtypeID\""));
    // All customers of active types at once, then grouped in the statement's order.
    const Result custs = conn.exec(QStringLiteral("SELECT * FROM clientcard WHERE \"Status\" = 0 AND \"GroupType\" IN "
                                                  "(SELECT \"CtypeID\" FROM custtype WHERE \"Status\" = 0)")
                                   + order);
    const NodeColumns cols(custs);
    QHash<qint64, std::vector<int>> byType;
    for (int i = 0; i < custs.rowCount(); ++i)
        byType[std::strtoll(custs.raw(i, cols.group), nullptr, 10)].push_back(i);
    for (int t = 0; t < types.rowCount(); ++t) {
        const qint64 typeId = types.toInt(t, "CtypeID");
        const auto it = byType.constFind(typeId);
        // Types without any active customer get no group.
        if (it == byType.constEnd())
            continue;
        GroveNode group;
        group.data = GroupNode(QString::number(typeId), QString::number(typeId), types.text(t, "TypeName"), 2, int(typeId), 0);
        group.children.reserve(it->size());
        for (int i : *it)
            group.children.push_back({CustomerNode(custs, cols, i, 0), {}});
        root.children.push_back(std::move(group));
    }
    return root;
}

} // namespace mt::customers
