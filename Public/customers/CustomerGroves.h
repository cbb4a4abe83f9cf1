#pragma once
// The customer groups as the customer tree and the address chooser show them: a root with
// the frequent customers and one group per active type that has active customers, in the
// types' SortID order, customers in the order the user chose for the customer tree.
#include "Public/frame/MailRecords.h"

#include <QString>
#include <vector>

namespace mt::db { class Connection; }

namespace mt::customers {

struct GroveNode
{
    ClientGrove data;
    std::vector<GroveNode> children;
};

// The column customers are ordered by: "CustName" or "custsortid"; any other value of the
// setting counts as "custsortid".
QString SortColumn(const QString &setting);
// Option/Listlayout.ini [LISTSORT] SORTNAME, checked.
QString SortSetting();
void WriteSortSetting(const QString &column);

struct GroveCaptions
{
    QString root;      // "客户列表"
    QString frequent;  // "常用"
    // The frequent group is shown even when no customer is in it.
    bool keepEmptyFrequent = false;
};

// The whole tree under one root node. Groups are "LIST" nodes (CustGuid "LIST" for the
// root, "CYLIST" for the frequent group, the type id for a type), customers "CUST" nodes
// (CustGuid = customer id).
GroveNode LoadCustomerGroves(mt::db::Connection &conn, const QString &sortColumn, const GroveCaptions &captions);

} // namespace mt::customers
