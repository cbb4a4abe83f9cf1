#pragma once
// The customer tree without widgets: the root, the frequent customers and one group per
// active type with its active customers; the sort setting; the search over customers and
// contacts; the frequent flag. The forms put the nodes into their model.
#include "Public/MailRecords.h"

#include <QString>
#include <vector>

namespace mt::db { class Connection; }

namespace mt::customers {

struct GroveNode
{
    ClientGrove data;
    std::vector<GroveNode> children;
};

// Language texts of section "1001".
QString GroveText(int key, const QString &def);

// The column customers are ordered by: "CustName" or "custsortid"; any other value of the
// setting counts as "custsortid".
QString SortColumn(const QString &setting);
// Option/Listlayout.ini [LISTSORT] SORTNAME, checked.
QString SortSetting();
void WriteSortSetting(const QString &column);

// The whole tree: one root node holding the frequent group (when it has customers) and
// the type groups that have active customers, in the types' SortID order.
GroveNode LoadGroves(mt::db::Connection &conn, const QString &sortColumn);

// The search grid's rows: every customer with each contact, and contacts without a
// customer. The input is matched anywhere in number, name, contact name or address,
// ignoring case; "%" and "_" typed by the user act as wildcards.
struct SearchRow
{
    QString custId, custNo, custName, linkName, linkEmail;
};
std::vector<SearchRow> SearchCustomers(mt::db::Connection &conn, const QString &input);

// "设为常用" on a node: a node under the frequent group (CustCY 1) leaves the group, any
// other joins it.
void ToggleFrequent(mt::db::Connection &conn, qint64 custId, int custCY);

} // namespace mt::customers
