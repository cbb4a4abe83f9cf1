#pragma once
// The customer list of one tree group, without widgets: its rows, deleting a customer,
// storing a new order, the follow-up summary with its filters, and the rows of the
// customer export (one per contact).
#include "Public/customers/FollowUps.h"
#include "platform/db/Db.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <optional>
#include <vector>

namespace mt::db { class Connection; }

namespace mt::customers {

struct CustomerListRow
{
    qint64 custId = 0;
    qint64 sortId = 0; // custsortid; the customer's id where none is stored
    QString custNo, custName, grade, typeName, fromName, country, custUrl, telNo, faxNo, continent, address, createDate;
    int custColor = 0;
};

// The rows as the server sent them: ids are read at once, texts when a row is shown.
class CustomerList
{
public:
    enum Field { CustNo, CustName, Grade, TypeName, FromName, Country, CustUrl, TelNo, FaxNo, Continent, Address, CreateDate, FieldCount };
    CustomerList() = default;
    explicit CustomerList(mt::db::Result result);

    int size() const { return int(m_ids.size()); }
    qint64 custId(int row) const { return m_ids[size_t(row)]; }
    qint64 sortId(int row) const { return m_sort[size_t(row)]; }
    QString text(int row, Field field) const;
    CustomerListRow row(int row) const;
    // The row showing the customer, -1 for none.
    int rowOf(qint64 custId) const;

private:
    mt::db::Result m_result;
    std::vector<qint64> m_ids, m_sort;
    int m_cols[FieldCount] = {};
};

// The group's customers in custsortid order: 0 every customer, -1 the frequent ones,
// any other id the customers of that type.
CustomerList LoadCustomerList(mt::db::Connection &conn, qint64 groupId);
// The statement LoadCustomerList runs for every customer (group 0).
QString CustomerListSql();

// Deletes the customer and its contacts in one transaction unless mail of any box is
// filed under it; follow-ups and the customer's folders stay. Returns the mail count
// found (the customer is deleted when it is 0).
qint64 DeleteCustomer(mt::db::Connection &conn, qint64 custId);

// Stores custsortid for each (CustID, value) in one transaction.
void StoreCustomerOrder(mt::db::Connection &conn, const std::vector<std::pair<qint64, qint64>> &changes);

// ---- follow-up summary ----

struct SummaryFilter
{
    bool byRemind = false;
    QDate remindFrom, remindTo;
    bool byCreate = false;
    QDate createFrom, createTo;
    int status = 0;                 // 0 all
    qint64 label = 0, stage = 0, way = 0; // 0 all
    QString memo, situation;        // case-insensitive regular expressions
};

// A filter the query refuses to run, as shown to the user.
struct FilterRefusal
{
    QString caption, text;
};
std::optional<FilterRefusal> CheckSummaryFilter(const SummaryFilter &f);

struct SummaryRow
{
    TrackListRow track;
    QString custNo, shortName, custName;
};
// The follow-ups the filter finds, by next follow-up date. Throws mt::db::DbError; a
// pattern PostgreSQL refuses has the SQL state InvalidRegexState.
std::vector<SummaryRow> LoadSummary(mt::db::Connection &conn, const SummaryFilter &f);
inline const char *InvalidRegexState = "2201B";

// ---- customer export ----

// The export's rows as the server sent them: every customer (any status) with each of its
// contacts, a customer without contacts once; by custsortid, then CustID, then the contacts'
// order. Ids are read at once, texts when a row is shown or written.
class ExportRows
{
public:
    enum Field {
        CustNo, CustName, Grade, TypeName, FromName, Country, CustUrl, TelNo, FaxNo, Continent, Address,
        LinkName, LinkEmail, HeadShip, LinkTel, LinkMobile, SoonAddr, LinkMemo, FieldCount
    };
    ExportRows() = default;
    explicit ExportRows(mt::db::Result result);

    int size() const { return int(m_ids.size()); }
    qint64 custId(int row) const { return m_ids[size_t(row)]; }
    qint64 sortId(int row) const;
    // True when the row is the first of its customer's.
    bool startsCustomer(int row) const { return row == 0 || m_ids[size_t(row)] != m_ids[size_t(row) - 1]; }
    int customers() const { return m_customers; }
    bool hasContact(int row) const;
    QString text(int row, Field field) const;
    QDateTime createDate(int row) const;

private:
    mt::db::Result m_result;
    std::vector<qint64> m_ids;
    int m_customers = 0;
};
ExportRows LoadExportRows(mt::db::Connection &conn);
// The statement LoadExportRows runs.
QString ExportRowsSql();

} // namespace mt::customers
