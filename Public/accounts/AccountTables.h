#pragma once
// The account table emailuser: which accounts each kind of reader takes, the values of a
// new account row, and the display name derived from an address.
#include <QString>
#include <QVariant>
#include <QtGlobal>

namespace mt::db { class Connection; }

namespace mt::accounts {

// Status values of emailuser."Status".
constexpr int StatusNormal = 0, StatusDeleted = 1, StatusAdding = 3;

// Who reads the account list: reception and sending take the accounts in use; the folder
// tree and the rule manager also list the inactive ones. None sees deleted accounts or
// accounts still being added in the settings form.
enum class Reader { Reception, Sending, Tree, RuleManager };

// The condition (without WHERE) that selects the reader's accounts.
QString ReaderCondition(Reader reader);
// "SELECT * FROM emailuser WHERE <condition> ORDER BY "SortID"".
QString ReaderSql(Reader reader);

// The folder-tree name of a new account: domain without its country suffixes (or cut
// before its last "."), then the local part in brackets: "sales@a.b.c" -> "a.b(sales)".
QString DispNameFromAddress(const QString &address);

// What the add-mailbox wizard (or the user) gives for a new account.
struct NewAccount
{
    QString address;       // stored trimmed
    QString password;      // stored encrypted, exactly as typed
    bool pop = true;       // POP3 (Ispop 1) or IMAP (Ispop 0)
    QString recvHost;
    bool recvTls = false;
    QString recvPort;      // text; not a number counts as 0
    QString smtpHost;
    bool smtpTls = false;
    QString smtpPort;
    bool plainAuth = false; // PlainAuth: the password may go to a server without TLS
};

// Port text to integer as the settings form reads it: 0 when not a number.
int PortFromText(const QString &text);

// Inserts the row of a new account under userid (already drawn from mtid_mailuser_seq),
// its display name derived from the address (empty while there is none), with the fixed
// defaults: SortID = Userid, Status status (3, adding, while the settings form is open
// around it; 0 when the account is in use at once), IsUse 0, IsRecauot 1,
// RcvTime 15, DelMailDay -1, Timeout 60, RecGB/SendGB 0; the port goes into the column of
// the chosen TLS mode, the other stays NULL. Throws mt::db::DbError.
void InsertNewAccount(mt::db::Connection &conn, qint64 userid, const NewAccount &account, int status = StatusAdding);

// Draws the next Userid; 0 when the sequence gave nothing.
qint64 NextUserid(mt::db::Connection &conn);

} // namespace mt::accounts
