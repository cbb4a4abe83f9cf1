#pragma once
// The customer tree without widgets: the root, the frequent customers and one group per
// active type with its active customers; the sort setting; the search over customers and
// contacts; the frequent flag. The forms put the nodes into their model.
#include "Public/customers/CustomerGroves.h"

#include <QString>
#include <vector>

namespace mt::db { class Connection; }

namespace mt::customers {

// Language texts of section "1001".
QString GroveText(int key, const QString &def);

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
