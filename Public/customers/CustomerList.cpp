/*
 * Reads customers for the customer grid, deletes a customer, stores a manual order, loads the
 * follow-up summary and prepares the rows of the customer export, all through the mt::db
 * connection. CustomerList and ExportRows each own a query Result. They parse ids and sort keys
 * once at construction, while text fields are read from the Result on demand. The grid and the
 * export both order customers by custsortid, falling back to CustID, so the cached sort keys agree
 * with the statements' order. Summary filters are checked by CheckSummaryFilter before LoadSummary
 * turns them into bound parameters.
 */
#include "Public/customers/CustomerList.h"

#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"

#include <algorithm>
#include <cstdlib>

namespace mt::customers {

using mt::db::Connection;
using mt::db::Result;

namespace {

// Outer joins keep customers whose type, source or grade has no matching row; those names then
// come back null. The trailing space lets a WHERE clause be appended directly.
const QString BaseSql = QStringLiteral(
    "SELECT cinfo.*, ctype.\"TypeName\" AS typename, cf.custfromname, ds.dname FROM clientcard AS cinfo "
    "LEFT OUTER JOIN custtype AS ctype ON cinfo.\"GroupType\" = ctype.\"CtypeID\" "
    "LEFT OUTER JOIN custfrom AS cf ON cf.custfromid = cinfo.\"CustFrom\" "
    "LEFT OUTER JOIN dictionaries AS ds ON ds.did = cinfo.\"CustGrade\" ");

// The grid's order whatever the statement's: custsortid, a customer without one by its id.
const QString ListOrder = QStringLiteral(" ORDER BY COALESCE(cinfo.custsortid, cinfo.\"CustID\"), cinfo.\"CustID\"");

} // namespace

QString CustomerListSql()
{
    return BaseSql + ListOrder;
}

CustomerList::CustomerList(Result result) : m_result(std::move(result))
{
    // Names are in Field order; text() returns an empty string for any field whose stored index is
    // negative.
    static const char *const names[FieldCount] = {"CustNo", "CustName", "dname",   "typename",  "custfromname", "Country",
                                                  "CustUrl", "TelNo",   "FaxNo",   "Continent", "Address",      "CreateDate"};
    for (int f = 0; f < FieldCount; ++f)
        m_cols[f] = m_result.columnIndex(QLatin1String(names[f]));
    const int cId = m_result.columnIndex(QStringLiteral("CustID")), cSort = m_result.columnIndex(QStringLiteral("custsortid"));
    const int n = m_result.rowCount();
    m_ids.reserve(size_t(n));
    m_sort.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        const qint64 id = std::strtoll(m_result.raw(i, cId), nullptr, 10);
        m_ids.push_back(id);
        // A null custsortid takes the customer's id, matching ListOrder's COALESCE: a customer
        // with id 42 and no sort value sorts as 42.
        m_sort.push_back(m_result.isNull(i, cSort) ? id : std::strtoll(m_result.raw(i, cSort), nullptr, 10));
    }
}

QString CustomerList::text(int row, Field field) const
{
    const QString t = m_cols[field] < 0 ? QString() : m_result.text(row, m_cols[field]);
    // Cutting to 19 characters keeps "yyyy-MM-dd HH:mm:ss" and drops anything after the seconds.
    return field == CreateDate ? t.left(19) : t;
}

CustomerListRow CustomerList::row(int i) const
{
    CustomerListRow r;
    r.custId = custId(i);
    r.sortId = sortId(i);
    r.custNo = text(i, CustNo);
    r.custName = text(i, CustName);
    r.grade = text(i, Grade);
    r.typeName = text(i, TypeName);
    r.fromName = text(i, FromName);
    r.country = text(i, Country);
    r.custUrl = text(i, CustUrl);
    r.telNo = text(i, TelNo);
    r.faxNo = text(i, FaxNo);
    r.continent = text(i, Continent);
    r.address = text(i, Address);
    r.createDate = text(i, CreateDate);
    return r;
}

int CustomerList::rowOf(qint64 id) const
{
    // This is a linear search. It gives -1 when the id is not in the list, and the first row when
    // the id occurs twice.
    const auto it = std::find(m_ids.begin(), m_ids.end(), id);
    return it == m_ids.end() ? -1 : int(it - m_ids.begin());
}

CustomerList LoadCustomerList(Connection &conn, qint64 groupId)
{
    QString sql = BaseSql;
    QVariantList params;
    // -1 selects the frequent customers, 0 every customer, and any other value the customers of
    // that type id; no Status filter is applied here.
    if (groupId == -1) {
        sql += QStringLiteral("WHERE cinfo.\"ClientRollType\" = 1");
    } else if (groupId != 0) {
        sql += QStringLiteral("WHERE cinfo.\"GroupType\" = $1");
        params << groupId;
    }
    return CustomerList(conn.exec(sql + ListOrder, params));
}

qint64 DeleteCustomer(Connection &conn, qint64 custId)
{
    mt::db::Transaction tx(conn);
    // The row lock keeps a filing of mail to this customer from slipping in between the
    // count and the delete (filing reads the customer before it writes the mail's row).
    conn.exec(QStringLiteral("SELECT 1 FROM clientcard WHERE \"CustID\" = $1 FOR UPDATE"), {custId});
    const qint64 mails = conn.exec(QStringLiteral("SELECT count(*) AS countcust FROM vmaction WHERE \"CustID\" = $1"), {custId})
                             .toInt(0, QStringLiteral("countcust"));
    // A customer with filed mail is kept, and the mail count is returned before the commit. A
    // return of 0 means the customer and its contacts were deleted.
    if (mails > 0)
        return mails;
    conn.exec(QStringLiteral("DELETE FROM clientcard WHERE \"CustID\" = $1"), {custId});
    conn.exec(QStringLiteral("DELETE FROM custlinker WHERE \"CustID\" = $1"), {custId});
    tx.commit();
    return 0;
}

void StoreCustomerOrder(Connection &conn, const std::vector<std::pair<qint64, qint64>> &changes)
{
    // An empty list opens no transaction.
    if (changes.empty())
        return;
    mt::db::Transaction tx(conn);
    for (const auto &[custId, value] : changes)
        conn.exec(QStringLiteral("UPDATE clientcard SET custsortid = $1 WHERE \"CustID\" = $2"), {value, custId});
    tx.commit();
}

std::optional<FilterRefusal> CheckSummaryFilter(const SummaryFilter &f)
{
    const QString section = QStringLiteral("1003");
    const QString caption = LangText(section, QStringLiteral("511"), QStringLiteral("查询终止"));
    // Equal dates pass and select a single day. The remind range is checked first, so when both
    // ranges are reversed only the remind message is returned.
    if (f.byRemind && f.remindFrom > f.remindTo)
        return FilterRefusal{caption, LangText(section, QStringLiteral("510"), QStringLiteral("提醒时间填写有误")) + QStringLiteral("？")};
    if (f.byCreate && f.createFrom > f.createTo)
        return FilterRefusal{caption, LangText(section, QStringLiteral("512"), QStringLiteral("创建时间填写有误")) + QStringLiteral("？")};
    return std::nullopt;
}

std::vector<SummaryRow> LoadSummary(Connection &conn, const SummaryFilter &f)
{
    // The base condition trackid > 0 drops customers that the left join pairs with no follow-up,
    // since a null trackid fails the comparison.
    QString sql = QStringLiteral(
        "SELECT tracklabel, trackstage, clientcard.\"CustID\", custtrack.custid, \"CustNo\", \"ShortName\", \"CustName\", trackid, "
        "custtrack.createdate, custtrack.reminddate, trackmemo, tracksituation, remind, trackremarks, trackstatus, "
        "ds1.dname AS tracklinkertoolsname, ds2.dname AS tracklabelname, ds3.dname AS trackstagename, custlinker.\"LinkNAME\" "
        "FROM clientcard LEFT JOIN custtrack ON clientcard.\"CustID\" = custtrack.custid "
        "LEFT JOIN custlinker ON custtrack.tracklinkerid = custlinker.\"LinkID\" "
        "LEFT JOIN dictionaries AS ds1 ON custtrack.tracklinkertools = ds1.did "
        "LEFT JOIN dictionaries AS ds2 ON custtrack.tracklabel = ds2.did "
        "LEFT JOIN dictionaries AS ds3 ON custtrack.trackstage = ds3.did "
        "WHERE trackid > 0");
    QVariantList params;
    // Each call appends a value and returns its placeholder, numbered by the list's new size, so
    // the first value bound becomes $1.
    const auto bind = [&params](const QVariant &v) {
        params << v;
        return QStringLiteral("$%1").arg(params.size());
    };
    // Whole days: from the first day's midnight up to, not including, the midnight after the last.
    if (f.byRemind)
        sql += QStringLiteral(" AND custtrack.reminddate >= %1 AND custtrack.reminddate < %2")
                   .arg(bind(f.remindFrom), bind(f.remindTo.addDays(1)));
    if (f.byCreate)
        sql += QStringLiteral(" AND custtrack.createdate >= %1 AND custtrack.createdate < %2")
                   .arg(bind(f.createFrom), bind(f.createTo.addDays(1)));
    // A zero status, label, stage or way means no filter on that field.
    if (f.status != 0)
        sql += QStringLiteral(" AND custtrack.trackstatus = ") + bind(f.status);
    if (f.label != 0)
        sql += QStringLiteral(" AND tracklabel = ") + bind(f.label);
    if (f.stage != 0)
        sql += QStringLiteral(" AND trackstage = ") + bind(f.stage);
    if (f.way != 0)
        sql += QStringLiteral(" AND tracklinkertools = ") + bind(f.way);
    // Memo and situation conditions are always added and use PostgreSQL's case-insensitive regular
    // expression match. An empty trimmed text becomes an empty pattern, which matches any text.
    sql += QStringLiteral(" AND custtrack.trackmemo ~* %1 AND custtrack.tracksituation ~* %2")
               .arg(bind(TrimText(f.memo)), bind(TrimText(f.situation)));
    sql += QStringLiteral(" ORDER BY reminddate, trackid");
    const Result r = conn.exec(sql, params);
    std::vector<SummaryRow> out;
    out.reserve(size_t(r.rowCount()));
    for (int i = 0; i < r.rowCount(); ++i) {
        SummaryRow row;
        row.track = TrackRowOf(r, i);
        row.custNo = r.text(i, QStringLiteral("CustNo"));
        row.shortName = r.text(i, QStringLiteral("ShortName"));
        row.custName = r.text(i, QStringLiteral("CustName"));
        out.push_back(std::move(row));
    }
    return out;
}

namespace {

// "YYYY-MM-DD HH24:MI:SS" as the statement writes it; read by position, since a format
// parser costs more than the rest of a row at tens of thousands of rows.
QDateTime StampOf(const QString &t)
{
    // An empty or differently shaped text, such as a null CreateDate, gives an invalid QDateTime.
    // Non-numeric parts read as 0, which makes the year, month or day invalid.
    if (t.size() != 19)
        return {};
    const auto num = [&t](int at, int n) { return QStringView(t).mid(at, n).toInt(); };
    const QDate d(num(0, 4), num(5, 2), num(8, 2));
    const QTime h(num(11, 2), num(14, 2), num(17, 2));
    return d.isValid() && h.isValid() ? QDateTime(d, h) : QDateTime();
}

} // namespace

QString ExportRowsSql()
{
    // Gives one row per contact, and one row with null contact columns for a customer that has
    // none. Ordering by sortkey and then CustID keeps all rows of a customer adjacent, which the
    // workbook's merging needs. to_char gives the create date the 19-character shape StampOf
    // reads.
    return QStringLiteral("SELECT cinfo.\"CustID\", COALESCE(cinfo.custsortid, cinfo.\"CustID\") AS sortkey, "
                          "cinfo.\"CustNo\", cinfo.\"CustName\", ds.dname, ctype.\"TypeName\", cf.custfromname, "
                          "cinfo.\"Country\", cinfo.\"CustUrl\", cinfo.\"TelNo\", cinfo.\"FaxNo\", cinfo.\"Continent\", "
                          "cinfo.\"Address\", to_char(cinfo.\"CreateDate\", 'YYYY-MM-DD HH24:MI:SS'), cl.\"LinkID\", "
                          "cl.\"LinkNAME\", cl.\"LinkEMAIL\", cl.\"HeadShip\", cl.\"LinkTEL\", cl.\"LinkMOBILE\", "
                          "cl.\"SoonAddr\", cl.\"LinkMEMO\" FROM clientcard AS cinfo "
                          "LEFT OUTER JOIN custtype AS ctype ON cinfo.\"GroupType\" = ctype.\"CtypeID\" "
                          "LEFT OUTER JOIN custfrom AS cf ON cf.custfromid = cinfo.\"CustFrom\" "
                          "LEFT OUTER JOIN dictionaries AS ds ON ds.did = cinfo.\"CustGrade\" "
                          "LEFT OUTER JOIN custlinker AS cl ON cl.\"CustID\" = cinfo.\"CustID\" "
                          "ORDER BY 2, 1, cl.\"SortID\", cl.\"LinkID\"");
}

namespace {

// Positions in ExportRowsSql's select list.
constexpr int ExportIdCol = 0, ExportSortCol = 1, ExportCreateCol = 13, ExportLinkIdCol = 14;
// Entries follow the Field order. They skip position 13, the create date, and position 14, the
// contact id, because both have their own readers.
constexpr int ExportFieldCols[ExportRows::FieldCount] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15, 16, 17, 18, 19, 20, 21};

} // namespace

ExportRows::ExportRows(Result result) : m_result(std::move(result))
{
    const int n = m_result.rowCount();
    m_ids.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        m_ids.push_back(std::strtoll(m_result.raw(i, ExportIdCol), nullptr, 10));
        // Customers are counted while ids are filled, after row i's id has been stored.
        m_customers += startsCustomer(i) ? 1 : 0;
    }
}

qint64 ExportRows::sortId(int row) const
{
    // Parsed from the result on each call rather than cached.
    return std::strtoll(m_result.raw(row, ExportSortCol), nullptr, 10);
}

bool ExportRows::hasContact(int row) const
{
    // A null LinkID marks the row of a customer without contacts.
    return !m_result.isNull(row, ExportLinkIdCol);
}

QString ExportRows::text(int row, Field field) const
{
    return m_result.text(row, ExportFieldCols[field]);
}

QDateTime ExportRows::createDate(int row) const
{
    return StampOf(m_result.text(row, ExportCreateCol));
}

ExportRows LoadExportRows(Connection &conn)
{
    // The whole table is read in one statement, with no filter.
    return ExportRows(conn.exec(ExportRowsSql()));
}

} // namespace mt::customers
