#pragma once
// Filing decisions taken while a mail is stored: customer matching (GetGB), the
// account's mail rules (GetruleMail) and the rule target check (GetCHkMoveDir).
//
// Address comparisons against the database are case-insensitive equalities: "%", "_"
// and "\" in an address are literal characters, never wildcards.
#include <QString>

namespace mt::db { class Connection; class Result; struct Statement; }

struct GBData
{
    QString CustID;
    QString CustLinkID;
    bool rstul = false;   // exactly one contact carries the sender's address
};

struct ruleInData
{
    QString isRec;      // "1" = evaluate the receive rules
    QString isSend;     // "1" = evaluate the send rules (wins when both are "1")
    QString popid;
    QString SendAdds;   // From list
    QString RecAdds;    // To list
    QString CCAdds;     // CC list
    QString MSubjects;
};

struct ruleOutData
{
    bool MailMove = false;
    QString MoveFolderID;
    QString MovePopID;
    bool MailDelete = false;
    // What the deciding rule sends once the mail is stored: a forward to these
    // comma-separated addresses, and an automatic answer with this text.
    bool MailForward = false;
    QString ForwardAdds;
    bool MailReply = false;
    QString ReplyText;
};

// Customer matching for the account's received (IsSend 0) or sent mail. Database
// errors are thrown (mt::db::DbError); the caller decides what a failure means.
// conn: an open connection to use, or nullptr for a pooled one of its own.
void GetGB(const QString &accountId, const QString &addressList, int IsSend, GBData &out,
           mt::db::Connection *conn = nullptr);

// The first matching rule of the account decides; errors are logged and leave the
// result as far as it was set. Addresses in conditions on the sender, recipients and CC
// compare without regard to case; the subject condition is a case-sensitive substring.
// A forward that asks to delete the forwarded mail deletes it as a delete rule does.
void GetruleMail(const ruleInData &in, ruleOutData &out, mt::db::Connection *conn = nullptr);

// True when the account has exactly one live folder with this id. Errors: logged, false.
bool GetCHkMoveDir(const QString &accountId, const QString &folderId, mt::db::Connection *conn = nullptr);

namespace mt::store {
// Parses an id that travels as decimal text ("" counts as 0); false for anything else.
bool parseId(const QString &text, qint64 *value);
// True when the address appears (case-insensitively, bare) in the address list text.
bool addressListHas(const QString &list, const QString &address);

// GetGB and GetruleMail in two steps, so that their reads can travel in one batch with
// others: the statement (false: nothing to look up, the result stays as it is), then the
// decision from its rows. gbDecide and ruleDecide behave as GetGB and GetruleMail do.
bool gbStatement(const QString &accountId, const QString &addressList, int IsSend, mt::db::Statement &st);
void gbDecide(const QString &addressList, const mt::db::Result &rows, GBData &out);
bool ruleStatement(const ruleInData &in, mt::db::Statement &st);
void ruleDecide(const ruleInData &in, const mt::db::Result &rules, ruleOutData &out, mt::db::Connection *conn);
}
