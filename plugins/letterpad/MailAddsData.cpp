/*
 * Loads the address chooser's contacts from the database and shapes them for display and for
 * picking. LoadContactTree builds the customer tree and a personal-contact tree. NodeRows maps a
 * tree node to a LinkerRows or PersonalRows query. ContactSearch loads every contact once, caches
 * pinyin keys per row and filters by text. EntryText, RecordOf and AddEntry turn a chosen row into
 * a list entry and an optional mailing record, refusing duplicate addresses.
 */
#include "plugins/letterpad/MailAddsData.h"

#include "Public/mime/AddressList.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"

namespace mt::compose {

using mt::db::Connection;
using mt::db::Result;

namespace {

// Contacts of active customers of active types; conditions are appended with bound values.
const char *const kLinkerSql =
    "SELECT cl.\"LinkNAME\", cl.\"LinkEMAIL\", cl.\"HeadShip\", cc.\"CustName\" FROM custlinker AS cl"
    " JOIN clientcard AS cc ON cc.\"CustID\" = cl.\"CustID\" AND cc.\"Status\" = 0"
    " JOIN custtype AS ct ON ct.\"CtypeID\" = cc.\"GroupType\" AND ct.\"Status\" = 0"
    " WHERE cl.\"Status\" = 0";
// Appended after any extra conditions, so rows come grouped by customer, then by each contact's
// sort order.
const char *const kLinkerOrder = " ORDER BY cc.\"CustID\", cl.\"SortID\", cl.\"LinkID\"";

// Parses a trimmed integer id, or gives nullopt when the text is empty or not a whole number (" 42
// " gives 42, "12a" gives nothing), so callers never bind a non-number.
std::optional<qint64> idOf(const QString &text)
{
    bool ok = false;
    const qint64 v = text.trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

// Personal rows leave position and company empty; the personal query selects neither column.
void appendResult(std::vector<ContactRow> &rows, const Result &r, bool personal)
{
    for (int i = 0; i < r.rowCount(); ++i)
        AppendContactRows(rows, r.text(i, "LinkNAME"), r.text(i, "LinkEMAIL"), personal ? QString() : r.text(i, "HeadShip"),
                          personal ? QString() : r.text(i, "CustName"));
}

// A name as it may stand in an entry: no line breaks or other control characters.
QString cleanName(const QString &name)
{
    // Control characters become spaces before trimming, so "Li\nWei " gives "Li Wei" and the entry
    // stays on one line.
    QString out = name;
    for (QChar &c : out)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = u' ';
    return out.trimmed();
}

} // namespace

// Passes the key as a decimal string and the default as UTF-8 text.
QString MailAddsText(int key, const char *def) { return LangText(QStringLiteral("2006"), QString::number(key), QString::fromUtf8(def)); }

// The customer half comes from LoadCustomerGroves with the list and frequent-group labels. The
// personal half is built here from plinker, ordered by id.
ContactTree LoadContactTree(Connection &conn)
{
    ContactTree tree;
    tree.customers = mt::customers::LoadCustomerGroves(
        conn, mt::customers::SortSetting(), {MailAddsText(414, "客户列表"), MailAddsText(415, "常用"), true});

    ClientGrove root;
    root.CustType = QStringLiteral("PLIST");
    root.isPList = true;
    // The root's CustType "PLIST" makes NodeRows list every personal contact.
    root.CustID = QStringLiteral("0");
    root.CustGuid = QStringLiteral("PLIST");
    root.SName = MailAddsText(416, "通讯录");
    root.ImageIndex = 0;
    tree.personal.data = root;
    const Result r = conn.exec(QStringLiteral("SELECT plinkid, pname, pemail FROM plinker ORDER BY plinkid"));
    for (int i = 0; i < r.rowCount(); ++i) {
        ClientGrove n;
        n.CustType = QStringLiteral("PCUST");
        n.CustID = r.text(i, "plinkid");
        // CustGuid carries the plinker id so NodeRows can parse it back with idOf for a
        // single-contact query.
        n.CustGuid = n.CustID;
        n.SName = r.text(i, "pname").trimmed();
        // A contact with a blank name is shown by its address instead.
        if (n.SName.isEmpty())
            n.SName = r.text(i, "pemail").trimmed();
        n.ImageIndex = 1;
        tree.personal.children.push_back({n, {}});
    }
    return tree;
}

// One contact field may hold several addresses, and each non-blank one gives a row. The contact's
// own name wins; when it is blank, each row takes the name the address list gives for that
// address.
void AppendContactRows(std::vector<ContactRow> &rows, const QString &name, const QString &emails, const QString &headShip,
                       const QString &custName)
{
    for (const MailAddress &a : ParseAddressList(emails)) {
        const QString email = a.email.trimmed();
        if (email.isEmpty())
            continue;
        QString n = name.trimmed();
        if (n.isEmpty())
            n = a.name.trimmed();
        rows.push_back({email, n, headShip.trimmed(), custName.trimmed()});
    }
}

// Conditions are added with a bound $1 value rather than spliced text. For kind "LIST" with value
// "7", ct.CtypeID = $1 is added with 7 bound. Value "LIST" adds nothing, so every contact is
// returned. An unknown kind returns no rows without querying.
std::vector<ContactRow> LinkerRows(Connection &conn, const QString &kind, const QString &value)
{
    QString sql = QString::fromLatin1(kLinkerSql);
    QVariantList params;
    // The CYLIST value is matched before the numeric parse, so it is never taken as an id.
    if (kind == QLatin1String("LIST")) {
        if (value == QLatin1String("CYLIST")) {
            sql += QStringLiteral(" AND cc.\"ClientRollType\" = 1");
        } else if (value != QLatin1String("LIST")) {
            const auto id = idOf(value);
            if (!id)
                return {};
            sql += QStringLiteral(" AND ct.\"CtypeID\" = $1");
            params << *id;
        }
    } else if (kind == QLatin1String("CUST")) {
        const auto id = idOf(value);
        if (!id)
            return {};
        sql += QStringLiteral(" AND cc.\"CustID\" = $1");
        params << *id;
    } else {
        return {};
    }
    std::vector<ContactRow> rows;
    appendResult(rows, conn.exec(sql + QString::fromLatin1(kLinkerOrder), params), false);
    return rows;
}

std::vector<ContactRow> PersonalRows(Connection &conn, std::optional<qint64> id)
{
    QString sql = QStringLiteral("SELECT plinkid, pname AS \"LinkNAME\", pemail AS \"LinkEMAIL\" FROM plinker");
    QVariantList params;
    // Without an id, every personal contact is returned.
    if (id) {
        sql += QStringLiteral(" WHERE plinkid = $1");
        params << *id;
    }
    std::vector<ContactRow> rows;
    appendResult(rows, conn.exec(sql + QStringLiteral(" ORDER BY plinkid"), params), true);
    return rows;
}

// A LIST node with an empty CustGuid, a PCUST node with a non-numeric id and any other type all
// give no rows.
std::vector<ContactRow> NodeRows(Connection &conn, const ClientGrove &node)
{
    if (node.CustType == QLatin1String("LIST") && !node.CustGuid.isEmpty())
        return LinkerRows(conn, QStringLiteral("LIST"), node.CustGuid);
    if (node.CustType == QLatin1String("CUST"))
        return LinkerRows(conn, QStringLiteral("CUST"), node.CustGuid);
    if (node.CustType == QLatin1String("PLIST"))
        return PersonalRows(conn);
    if (node.CustType == QLatin1String("PCUST")) {
        const auto id = idOf(node.CustGuid);
        return id ? PersonalRows(conn, id) : std::vector<ContactRow>{};
    }
    return {};
}

void ContactSearch::load(Connection &conn)
{
    std::vector<ContactRow> rows;
    // The view's "LinkEMail" column is aliased to "LinkEMAIL", the name appendResult reads.
    const Result r = conn.exec(QStringLiteral("SELECT \"LinkNAME\", \"LinkEMail\" AS \"LinkEMAIL\", \"CustName\", \"HeadShip\" FROM vquerylinker"));
    appendResult(rows, r, false);
    // Personal contacts come after the customer contacts, and search keeps this order.
    for (ContactRow &row : PersonalRows(conn))
        rows.push_back(std::move(row));
    setRows(std::move(rows));
}

// Replaces every entry. Pinyin keys are computed here once per row, so search only compares.
// Position gets no pinyin key.
void ContactSearch::setRows(std::vector<ContactRow> rows)
{
    m_rows.clear();
    m_rows.reserve(rows.size());
    for (ContactRow &row : rows) {
        Entry e{std::move(row), {}, {}, {}};
        e.name = PinyinKey(e.row.name);
        e.email = PinyinKey(e.row.email);
        e.company = PinyinKey(e.row.custName);
        m_rows.push_back(std::move(e));
    }
}

// A linear scan that keeps row order. Plain fields are matched case-insensitively and the pinyin
// keys through their own contains.
std::vector<ContactRow> ContactSearch::search(const QString &text) const
{
    std::vector<ContactRow> out;
    for (const Entry &e : m_rows) {
        const ContactRow &r = e.row;
        if (text.isEmpty() || r.name.contains(text, Qt::CaseInsensitive) || r.email.contains(text, Qt::CaseInsensitive)
            || r.custName.contains(text, Qt::CaseInsensitive) || r.headShip.contains(text, Qt::CaseInsensitive)
            || e.name.contains(text) || e.email.contains(text) || e.company.contains(text))
            out.push_back(r);
    }
    return out;
}

QString EntryText(const QString &name, const QString &email)
{
    QString n = cleanName(name);
    if (n.isEmpty())
        return email.trimmed();
    // Backslashes are doubled before quotes are escaped; the other order would double the
    // backslash added for each quote. A name Li "Jo" gives "Li \"Jo\"" <a@b>.
    n.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    n.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + n + QStringLiteral("\" <") + email.trimmed() + QLatin1Char('>');
}

// Company fills both shortName and GSName. SendOK starts at "0". Each call draws a new KGuid, so
// two records of one row still differ.
MailGroupAdds RecordOf(const ContactRow &row)
{
    MailGroupAdds r;
    r.LinkerName = row.name;
    r.LinkerMail = row.email;
    r.shortName = row.custName;
    r.HeadShip = row.headShip;
    r.GSName = row.custName;
    r.SendOK = QStringLiteral("0");
    r.KGuid = NewGuidPlain();
    return r;
}

bool AddEntry(QList<ChosenAddress> &list, const QString &name, const QString &email, const std::optional<MailGroupAdds> &record)
{
    const QString key = email.trimmed().toUpper();
    if (key.isEmpty())
        return false;
    for (const ChosenAddress &e : list)
        if (FirstEmail(e.text).trimmed().toUpper() == key)
            return false;
    list.append({EntryText(name, email), record});
    return true;
}

} // namespace mt::compose
