/*
 * Takes filing decisions while a mail is stored: customer matching of the sender against contact
 * rows, and the account's mail rules. Each decision is split into a statement builder and a
 * decider over the returned rows, so the store can batch the read. GetGB and GetruleMail run both
 * steps on a given or borrowed connection. ruleDecide parses each rule's JSON in key order, tests
 * its conditions, and lets the first matching rule alone fill the output, checking a move target
 * through GetCHkMoveDir or the emailuser row.
 */
#include "Public/store/Rules.h"

#include "Public/mime/AddressList.h"
#include "Public/core/JsonFields.h"
#include "Public/rules/MailRule.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"

#include <QSet>
#include <optional>

using mt::db::Connection;

namespace mt::store {

// Trims first. Empty text yields 0 and true; " 42 " yields 42; text that is not a number, or is
// outside the int range (for example 4294967296), yields false and leaves *value untouched.
bool parseId(const QString &text, qint64 *value)
{
    const QString t = TrimText(text);
    if (t.isEmpty()) {
        *value = 0;
        return true;
    }
    bool ok = false;
    const qint64 v = t.toLongLong(&ok);
    if (!ok || v < INT_MIN || v > INT_MAX)
        return false;
    *value = v;
    return true;
}

bool addressListHas(const QString &list, const QString &address)
{
    const QString want = TrimText(address);
    if (want.isEmpty())
        return false;
    for (const MailAddress &a : ParseAddressList(list)) {
        if (TrimText(a.email).compare(want, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace mt::store

namespace {

// Borrows a pooled connection unless the caller handed one in.
class ConnRef
{
public:
    // With no connection given, one is constructed inside m_own and lives exactly as long as this
    // object.
    explicit ConnRef(Connection *given) : m_conn(given)
    {
        if (!m_conn) {
            m_own.emplace();
            m_conn = &*m_own;
        }
    }
    Connection *operator->() { return m_conn; }
    Connection *get() { return m_conn; }

private:
    Connection *m_conn;
    std::optional<Connection> m_own;
};

bool conditionMet(const mt::rules::RuleCondition &cond, const ruleInData &in)
{
    // A field that is not one of the four (for example -1 from an unreadable record) fails the
    // condition whatever the operator, so even "does not contain" is false. An unknown operator is
    // false too.
    bool met;
    switch (cond.field) {
    case mt::rules::FieldSender: met = AddressListsIntersect(in.SendAdds, cond.value, Qt::CaseInsensitive); break;
    case mt::rules::FieldRecipients: met = AddressListsIntersect(in.RecAdds, cond.value, Qt::CaseInsensitive); break;
    case mt::rules::FieldSubject: met = ContainsText(in.MSubjects, cond.value); break;
    case mt::rules::FieldCc: met = AddressListsIntersect(in.CCAdds, cond.value, Qt::CaseInsensitive); break;
    default: return false;
    }
    if (cond.op == mt::rules::OpContains)
        return met;
    if (cond.op == mt::rules::OpNotContains)
        return !met;
    return false;
}

bool ruleMatches(const mt::rules::RuleRecord &rule, const ruleInData &in)
{
    // Mode "1" with no conditions matches every mail, and mode "2" with none matches nothing. Any
    // other mode text matches every mail without testing any condition.
    const QString mode = TrimText(rule.zxtj);
    if (mode == QLatin1String("1")) {
        for (const auto &cond : rule.rulelist)
            if (!conditionMet(cond, in))
                return false;
        return true;
    }
    if (mode == QLatin1String("2")) {
        for (const auto &cond : rule.rulelist)
            if (conditionMet(cond, in))
                return true;
        return false;
    }
    return true;
}

} // namespace

namespace mt::store {

bool gbStatement(const QString &accountId, const QString &addressList, int IsSend, mt::db::Statement &st)
{
    qint64 account = 0;
    if (!parseId(accountId, &account))
        return false;
    // Only the first address of the list is looked up; no sender means no lookup at all.
    const QString sender = TrimText(FirstEmail(addressList));
    if (sender.isEmpty())
        return false;
    // The account's switch gates the scan (a one-time filter): no contact is read when
    // matching is off. The column may hold several addresses: narrow down in SQL
    // (wildcards escaped), then compare each listed address exactly.
    st.sql = QStringLiteral("SELECT \"LinkID\", \"CustID\", \"LinkEMAIL\" FROM custlinker "
                            "WHERE \"LinkEMAIL\" ILIKE $1 ESCAPE '\\' "
                            "AND (SELECT %1 FROM emailuser WHERE \"Userid\" = $2) = 1")
                 .arg(IsSend != 0 ? QStringLiteral("\"SendGB\"") : QStringLiteral("\"RecGB\""));
    st.params = {QStringLiteral("%") + mt::db::escapeLike(sender) + QStringLiteral("%"), account};
    return true;
}

void gbDecide(const QString &addressList, const mt::db::Result &rows, GBData &out)
{
    const QString sender = TrimText(FirstEmail(addressList));
    // Only exactly one matching contact decides: two contacts carrying the same address leave out
    // unchanged, as do none. rstul is not cleared here, so a caller that reuses out must reset it
    // first (GetGB does).
    int found = 0;
    QString custId, linkId;
    for (int i = 0; i < rows.rowCount(); ++i) {
        if (!addressListHas(rows.text(i, QStringLiteral("LinkEMAIL")), sender))
            continue;
        ++found;
        custId = rows.text(i, QStringLiteral("CustID"));
        linkId = rows.text(i, QStringLiteral("LinkID"));
    }
    if (found != 1)
        return;
    out.CustID = custId;
    out.CustLinkID = linkId;
    out.rstul = true;
}

} // namespace mt::store

void GetGB(const QString &accountId, const QString &addressList, int IsSend, GBData &out, Connection *conn)
{
    // Cleared before any early return, so "no lookup" reads as no match.
    out.rstul = false;
    mt::db::Statement st;
    if (!mt::store::gbStatement(accountId, addressList, IsSend, st))
        return;
    ConnRef c(conn);
    mt::store::gbDecide(addressList, c->exec(st.sql, st.params), out);
}

bool GetCHkMoveDir(const QString &accountId, const QString &folderId, Connection *conn)
{
    try {
        qint64 account = 0, folder = 0;
        // An id that is not a number gives false without a query.
        if (!mt::store::parseId(accountId, &account) || !mt::store::parseId(folderId, &folder))
            return false;
        ConnRef c(conn);
        const mt::db::Result r = c->exec(
            QStringLiteral("SELECT \"DirID\" FROM emaildir WHERE popid = $1 AND \"DirID\" = $2 AND \"Status\" = 0"),
            {account, folder});
        // Only a folder whose Status is 0 counts; a deleted or foreign folder returns no row.
        return r.rowCount() == 1;
    } catch (const std::exception &e) {
        wLog(QStringLiteral("GetCHkMoveDir --") + QString::fromUtf8(e.what()));
    }
    return false;
}

namespace mt::store {

bool ruleStatement(const ruleInData &in, mt::db::Statement &st)
{
    QString column;
    // The send rules win when both flags are "1"; with neither, no rules are read and out stays as
    // it is.
    if (in.isSend == QLatin1String("1"))
        column = QStringLiteral("send");
    else if (in.isRec == QLatin1String("1"))
        column = QStringLiteral("rec");
    else
        return false;
    qint64 account = 0;
    if (!parseId(in.popid, &account))
        return false;
    // rulekey order is the order of evaluation, so older rules are tried first.
    st.sql = QStringLiteral("SELECT rulekey, rulejson FROM emailrule WHERE popid = $1 AND %1 = 1 ORDER BY rulekey")
                 .arg(column);
    st.params = {account};
    return true;
}

void ruleDecide(const ruleInData &in, const mt::db::Result &rules, ruleOutData &out, Connection *conn)
{
    try {
        for (int i = 0; i < rules.rowCount(); ++i) {
            mt::rules::RuleRecord rule;
            // A broken record is skipped, and the next rule can still match.
            if (!mt::rules::ParseRuleJson(rules.text(i, QStringLiteral("rulejson")), rule)) {
                wLog(QStringLiteral("GetruleMail -- rule %1 is not a JSON object").arg(rules.text(i, QStringLiteral("rulekey"))));
                continue;
            }
            if (!ruleMatches(rule, in))
                continue;

            // The first matching rule decides alone.
            if (!rule.rulerun) {
                out.MailDelete = true;
                return;
            }
            // A blank answer text turns the answer off even when aotore is set.
            if (rule.aotore && !TrimText(rule.aotoretext).isEmpty()) {
                out.MailReply = true;
                out.ReplyText = rule.aotoretext;
            }
            if (rule.autofwmail && !TrimText(rule.autofwmailadds).isEmpty()) {
                out.MailForward = true;
                out.ForwardAdds = TrimText(rule.autofwmailadds);
                // Keeping the forwarded mail is the default; when it is not kept, the mail is
                // deleted, the answer and forward already set still stand, and no move happens.
                if (!rule.aotofwdel) {
                    out.MailDelete = true;
                    return;
                }
            }
            if (!rule.movemail)
                return;
            const QString folderText = rule.movefolderid;
            const QString popText = rule.movefolderpopid;
            qint64 folder = 0, pop = 0;
            // An unreadable target stops the rule there: answer and forward stay, but the mail is
            // not moved.
            if (!parseId(folderText, &folder) || !parseId(popText, &pop)) {
                wLog(QStringLiteral("GetruleMail -- rule %1 has no valid target folder")
                         .arg(rules.text(i, QStringLiteral("rulekey"))));
                return;
            }
            if (folder > 0) {
                ConnRef c(conn);
                // GetCHkMoveDir logs its own errors and returns false, which also means no move.
                if (!GetCHkMoveDir(QString::number(pop), QString::number(folder), c.get()))
                    return;
            } else {
                // A special box is the box of the account the rule names (its own when it
                // names none); an account deleted since has no boxes to file into.
                qint64 own = 0;
                // For example, with a folder of -5 and a target account of 0, and in.popid "7",
                // the target becomes 7, which is the rule's own account, so no lookup is made.
                parseId(in.popid, &own);
                if (pop == 0)
                    pop = own;
                if (pop <= 0) {
                    wLog(QStringLiteral("GetruleMail -- rule %1 has no valid target account")
                             .arg(rules.text(i, QStringLiteral("rulekey"))));
                    return;
                }
                if (pop != own) {
                    ConnRef c(conn);
                    // Another account named by the rule must still exist with Status 0.
                    const mt::db::Result r = c->exec(
                        QStringLiteral("SELECT 1 FROM emailuser WHERE \"Userid\" = $1 AND \"Status\" = 0"), {pop});
                    if (r.rowCount() != 1) {
                        wLog(QStringLiteral("GetruleMail -- rule %1 moves into a box of account %2, which is gone")
                                 .arg(rules.text(i, QStringLiteral("rulekey")))
                                 .arg(pop));
                        return;
                    }
                }
            }
            out.MailMove = true;
            // The output carries the parsed numbers, so a stored "  12" goes out as "12".
            out.MoveFolderID = QString::number(folder);
            out.MovePopID = QString::number(pop);
            return;
        }
    } catch (const std::exception &e) {
        // A database error ends the rule scan; the fields already set remain in out.
        wLog(QStringLiteral("GetruleMail --") + QString::fromUtf8(e.what()));
    }
}

} // namespace mt::store

void GetruleMail(const ruleInData &in, ruleOutData &out, Connection *conn)
{
    try {
        mt::db::Statement st;
        if (!mt::store::ruleStatement(in, st))
            return;
        ConnRef c(conn);
        // The connection is passed on, so the target checks in ruleDecide run on the same
        // connection instead of borrowing another.
        mt::store::ruleDecide(in, c->exec(st.sql, st.params), out, c.get());
    } catch (const std::exception &e) {
        wLog(QStringLiteral("GetruleMail --") + QString::fromUtf8(e.what()));
    }
}
