#pragma once
// A new account from the add-mailbox wizard's second page: its display name and its
// emailuser row with the values every new account gets.
#include <QString>

class TFUserAdd;

namespace mt::db {
class Connection;
}

// The folder-tree name of a new account: the domain without ".com.cn", ".net.cn",
// ".org.cn", ".gov.cn" and ".edu.cn" (any case) or, when it held none of them, cut before
// its last "."; then the local part in brackets ("sales@a.b.c" gives "a.b(sales)").
QString NewAccountDispname(const QString &address);

// A fresh account id from the account sequence; 0 when none came back.
qint64 NewAccountId(mt::db::Connection &conn);

// Appends the account's row as page 2 of the finished wizard describes it, with Status
// status (3 while the account settings form is open, 0 otherwise). The password is
// stored encrypted exactly as typed. Throws on failure.
void AppendWizardAccount(mt::db::Connection &conn, const TFUserAdd &wizard, qint64 userid, int status);
