/*
 * Moves one customer card between the clientcard and custlinker tables and the in-memory CardData.
 * LoadCustomer or NewCustomer produces a card, the caller edits it, and the save checks
 * CheckRequired and DuplicateAddresses come before SaveCard. SaveCard writes both tables in one
 * transaction and changes the card only after commit: it copies in the new LinkIDs and empties
 * deletedLinkIds. AddFromAddressText and AddFromPage append contacts through the shared
 * AppendAddress, whose SortIDs come from NewContact.
 */
#include "plugins/clientcard/CustomerCard.h"

#include "Public/mime/AddressList.h"
#include "Public/customers/SortOrder.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <algorithm>

namespace mt::customers {

using mt::db::Connection;
using mt::db::Result;

namespace {

// A page may claim any number of contacts; only members actually present are read, and
// never more than this many.
constexpr int MaxPageContacts = 1000;

// A missing column, SQL NULL or a value that is blank after trimming gives nullopt, so Bind later
// stores NULL instead of 0.
std::optional<qint64> OptInt(const Result &r, const QString &col)
{
    if (r.columnIndex(col) < 0 || r.isNull(0, col) || r.text(0, col).trimmed().isEmpty())
        return std::nullopt;
    return r.toInt(0, col);
}

// A column the result lacks reads as an empty string, so a table without an optional column still
// loads.
QString Col(const Result &r, int row, const QString &col)
{
    return r.columnIndex(col) < 0 ? QString() : r.text(row, col);
}

// nullopt becomes a null QVariant, which stands for SQL NULL in the parameter list; a stored 0
// stays 0.
QVariant Bind(const std::optional<qint64> &v)
{
    return v ? QVariant(*v) : QVariant();
}

// The key an address is compared by.
QString AddressKey(const QString &address)
{
    return TrimText(address).toLower();
}

// Gives every address of a stored LinkEMAIL list as its comparison key, with empty keys dropped;
// DuplicateAddresses uses it to turn a substring hit into an exact match.
QStringList AddressesOf(const QString &list)
{
    QStringList out;
    for (const MailAddress &a : ParseAddressList(list)) {
        const QString k = AddressKey(a.email);
        if (!k.isEmpty())
            out << k;
    }
    return out;
}

// A key that is missing or is not a JSON string (a number, say) reads as empty.
QString PageText(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? v.toString() : QString();
}

} // namespace

// The key is passed as its decimal text, e.g. 507 becomes "507".
QString CardText(int key, const QString &def)
{
    return LangText(QStringLiteral("1004"), QString::number(key), def);
}

CardData LoadCustomer(Connection &conn, qint64 custId)
{
    // Only row 0 is read; no row throws runtime_error instead of returning an empty card.
    const Result c = conn.exec(QStringLiteral("SELECT * FROM clientcard WHERE \"CustID\" = $1"), {custId});
    if (c.rowCount() == 0)
        throw std::runtime_error("customer " + std::to_string(custId) + " does not exist");
    CardData card;
    CustomerRow &r = card.cust;
    r.custId = custId;
    r.custNo = Col(c, 0, "CustNo");
    r.shortName = Col(c, 0, "ShortName");
    r.custName = Col(c, 0, "CustName");
    r.groupType = OptInt(c, "GroupType");
    r.custGrade = OptInt(c, "CustGrade");
    r.custFrom = OptInt(c, "CustFrom");
    r.country = Col(c, 0, "Country");
    r.address = Col(c, 0, "Address");
    r.custUrl = Col(c, 0, "CustUrl");
    r.urlkey = Col(c, 0, "urlkey");
    r.telNo = Col(c, 0, "TelNo");
    r.faxNo = Col(c, 0, "FaxNo");
    r.memo = Col(c, 0, "Memo");
    r.continent = Col(c, 0, "Continent");
    r.custColor = int(c.toInt(0, "CustColor"));
    r.clientRollType = int(c.toInt(0, "ClientRollType"));
    r.custSortId = c.toInt(0, "custsortid");
    r.status = int(c.toInt(0, "Status"));
    r.createDate = c.toDateTime(0, "CreateDate");

    // Every contact of the customer is read, whatever its Status, in LinkID order so the stable
    // sort below has a fixed tie order.
    const Result l = conn.exec(QStringLiteral("SELECT * FROM custlinker WHERE \"CustID\" = $1 ORDER BY \"LinkID\""), {custId});
    // For example, LinkIDs 4, 7, 9 with SortIDs 2, 1, 2 end up in the order 7, 4, 9.
    for (int i = 0; i < l.rowCount(); ++i) {
        ContactRow k;
        k.linkId = l.toInt(i, "LinkID");
        k.name = Col(l, i, "LinkNAME");
        k.email = Col(l, i, "LinkEMAIL");
        k.headShip = Col(l, i, "HeadShip");
        k.tel = Col(l, i, "LinkTEL");
        k.mobile = Col(l, i, "LinkMOBILE");
        k.soonAddr = Col(l, i, "SoonAddr");
        k.memo = Col(l, i, "LinkMEMO");
        k.color = int(l.toInt(i, "LinkColor"));
        k.sortId = int(l.toInt(i, "SortID"));
        k.status = int(l.toInt(i, "Status"));
        card.contacts.push_back(k);
    }
    // The grid shows the contacts by SortID; equal values keep the LinkID order.
    std::stable_sort(card.contacts.begin(), card.contacts.end(),
                     [](const ContactRow &a, const ContactRow &b) { return a.sortId < b.sortId; });
    return card;
}

CardData NewCustomer(Connection &conn, int groupType)
{
    // The id is taken from the sequence before anything is stored, so an unsaved card already has
    // its CustID; an abandoned card leaves a gap in the sequence.
    const Result r = conn.exec(QStringLiteral("SELECT nextval('mtid_custid_seq'::regclass) AS cid"));
    CardData card;
    card.cust.custId = r.toInt(0, "cid");
    // custsortid starts equal to the new id.
    card.cust.custSortId = card.cust.custId;
    // isNew makes SaveCard INSERT the customer instead of UPDATE it.
    card.cust.isNew = true;
    card.cust.createDate = QDateTime::currentDateTime();
    // A type of 0 or less leaves groupType empty, which saves as NULL.
    if (groupType > 0)
        card.cust.groupType = groupType;
    return card;
}

ContactRow NewContact(const CardData &card)
{
    ContactRow k;
    // Uses the last row in vector order, not the largest SortID: rows 1, 2, 5 give 6, but after a
    // reorder that ends in 5, 2 it gives 3.
    k.sortId = card.contacts.empty() ? 1 : card.contacts.back().sortId + 1;
    return k;
}

// Stops at the first failure, in the order name, type, contacts, with one shared caption; noTypes
// only lengthens the type message.
std::optional<Refusal> CheckRequired(const CardData &card, const QString &typeText, bool noTypes)
{
    const QString caption = CardText(507, QStringLiteral("警告-无法保存"));
    // isEmpty, not a trimmed test, so a name of only spaces passes.
    if (card.cust.custName.isEmpty())
        return Refusal{caption, CardText(506, QStringLiteral("客户名称* - 不能为空"))};
    if (typeText.isEmpty()) {
        QString text = CardText(508, QStringLiteral("客户类型* - 不能为空"));
        if (noTypes)
            text += QStringLiteral("\n还没有可选的客户类型：请先在 客户管理 → 工具 → 客户类型 中添加。");
        return Refusal{caption, text};
    }
    // The first nameless contact in grid order refuses the save; one message covers them all.
    for (const ContactRow &k : card.contacts)
        if (k.name.isEmpty())
            return Refusal{caption, CardText(509, QStringLiteral("客户联系人【姓名】不能为空"))};
    return std::nullopt;
}

QStringList DuplicateAddresses(Connection &conn, const CardData &card)
{
    // The card's own contacts (also those removed in it) are judged by what the card
    // holds now, not by their stored rows.
    QSet<qint64> own(card.deletedLinkIds.begin(), card.deletedLinkIds.end());
    // Unsaved contacts have linkId 0 and no stored row, so only positive ids join the set. An
    // address moved between the card's own contacts, or freed by a deleted one, is therefore not
    // reported.
    for (const ContactRow &k : card.contacts)
        if (k.linkId > 0)
            own.insert(k.linkId);

    // Builds one message from language keys 519–523 with the 1-based row, the address as written
    // (not its key) and the holder's CustNo and CustName.
    const auto message = [&](int row, const QString &address, const QString &no, const QString &name) {
        return CardText(519, QStringLiteral("第")) + QStringLiteral("[%1]").arg(row) + CardText(520, QStringLiteral("行邮箱")) + ":"
               + address + " " + CardText(521, QStringLiteral("和编号")) + ":" + no + " " + CardText(522, QStringLiteral("名称")) + ":"
               + name + " " + CardText(523, QStringLiteral("客户重复【保存失败】!"));
    };

    QStringList out;
    QHash<QString, int> seenInCard; // address -> first row holding it
    for (size_t i = 0; i < card.contacts.size(); ++i) {
        const ContactRow &k = card.contacts[i];
        const int row = int(i) + 1;
        for (const MailAddress &a : ParseAddressList(k.email)) {
            const QString address = TrimText(a.email);
            const QString key = AddressKey(address);
            if (key.isEmpty())
                continue;
            // Only a different row counts: "a@x; A@x" within one contact gives nothing, while the
            // same address on rows 1 and 3 reports row 3 with this card's own number and name.
            if (seenInCard.contains(key) && seenInCard.value(key) != row)
                out << message(row, address, card.cust.custNo, card.cust.custName);
            // value(key, row) keeps the first row once stored, so every later row is compared with
            // the first one.
            seenInCard.insert(key, seenInCard.value(key, row));

            const Result r = conn.exec(
                QStringLiteral("SELECT \"CustNo\",\"ShortName\",\"CustName\",\"LinkNAME\",\"LinkEMAIL\",\"LinkID\" FROM custlinker "
                               "LEFT JOIN clientcard ON custlinker.\"CustID\" = clientcard.\"CustID\" "
                               "WHERE \"LinkEMAIL\" ILIKE $1 ESCAPE '\\' ORDER BY \"LinkID\""),
                {QStringLiteral("%") + mt::db::escapeLike(address) + QStringLiteral("%")});
            for (int j = 0; j < r.rowCount(); ++j) {
                if (own.contains(r.toInt(j, "LinkID")))
                    continue;
                // A stored row counts once, however many of its addresses match.
                if (AddressesOf(r.text(j, "LinkEMAIL")).contains(key))
                    out << message(row, address, r.text(j, "CustNo"), r.text(j, "CustName"));
            }
        }
    }
    return out;
}

void SaveCard(Connection &conn, CardData &card)
{
    const CustomerRow &c = card.cust;
    // A card never given a customer would store its contacts under customer 0.
    if (c.custId <= 0)
        throw SaveRefused(QStringLiteral("没有选定客户，无法保存。请先在客户列表中选择客户，或添加新客户。"));
    // The list order is the parameter order: $1..$17 are the SET values and custId is $18 for the
    // WHERE; the INSERT reuses the list and appends createDate as $19.
    const QVariantList custValues = {c.custNo,   c.shortName,      c.custName,  Bind(c.groupType), Bind(c.custGrade),
                                     Bind(c.custFrom), c.country,   c.address,   c.custUrl,         c.urlkey,
                                     c.telNo,    c.faxNo,          c.memo,      c.custColor,       c.clientRollType,
                                     c.custSortId, c.status,       c.custId};
    // Holds one LinkID per contact in card order, filled inside the transaction. They are copied
    // into the card only after commit, so a failed save leaves new contacts at linkId 0.
    std::vector<qint64> newIds;
    {
        mt::db::Transaction tx(conn);
        if (c.isNew) {
            QVariantList v = custValues;
            v << c.createDate;
            conn.exec(QStringLiteral(
                          "INSERT INTO clientcard (\"CustNo\",\"ShortName\",\"CustName\",\"GroupType\",\"CustGrade\",\"CustFrom\","
                          "\"Country\",\"Address\",\"CustUrl\",urlkey,\"TelNo\",\"FaxNo\",\"Memo\",\"CustColor\",\"ClientRollType\","
                          "custsortid,\"Status\",\"CustID\",\"CreateDate\") "
                          "VALUES ($1,$2,$3,$4,$5,$6,$7,$8,$9,$10,$11,$12,$13,$14,$15,$16,$17,$18,$19)"),
                      v);
        } else {
            const Result updated = conn.exec(QStringLiteral(
                          "UPDATE clientcard SET \"CustNo\"=$1,\"ShortName\"=$2,\"CustName\"=$3,\"GroupType\"=$4,\"CustGrade\"=$5,"
                          "\"CustFrom\"=$6,\"Country\"=$7,\"Address\"=$8,\"CustUrl\"=$9,urlkey=$10,\"TelNo\"=$11,\"FaxNo\"=$12,"
                          "\"Memo\"=$13,\"CustColor\"=$14,\"ClientRollType\"=$15,custsortid=$16,\"Status\"=$17 WHERE \"CustID\"=$18"),
                      custValues);
            // Zero rows means the customer row is gone; refusing keeps the edits in the window
            // instead of writing contacts for a missing customer.
            if (updated.affectedRows() == 0)
                throw SaveRefused(QStringLiteral("该客户已被删除，无法保存。修改的内容仍保留在窗口中。"));
        }
        // Deletes run before the updates and inserts. The CustID condition keeps an id that
        // belongs to another customer from being removed.
        for (qint64 id : card.deletedLinkIds)
            conn.exec(QStringLiteral("DELETE FROM custlinker WHERE \"LinkID\" = $1 AND \"CustID\" = $2"), {id, c.custId});
        for (const ContactRow &k : card.contacts) {
            // These fill $1..$11, with custId as $11; an update appends linkId as $12.
            const QVariantList v = {k.name, k.email, k.headShip, k.tel, k.mobile, k.soonAddr, k.memo,
                                    k.color, k.sortId, k.status, c.custId};
            if (k.linkId > 0) {
                const Result updated = conn.exec(QStringLiteral("UPDATE custlinker SET \"LinkNAME\"=$1,\"LinkEMAIL\"=$2,\"HeadShip\"=$3,\"LinkTEL\"=$4,"
                                         "\"LinkMOBILE\"=$5,\"SoonAddr\"=$6,\"LinkMEMO\"=$7,\"LinkColor\"=$8,\"SortID\"=$9,"
                                         "\"Status\"=$10 WHERE \"CustID\"=$11 AND \"LinkID\"=$12"),
                          QVariantList(v) << k.linkId);
                // A contact deleted elsewhere matches no row; the throw leaves before commit.
                if (updated.affectedRows() == 0)
                    throw SaveRefused(QStringLiteral("联系人【%1】已被删除，无法保存。修改的内容仍保留在窗口中。").arg(k.name));
                newIds.push_back(k.linkId);
            } else {
                const Result r = conn.exec(QStringLiteral("INSERT INTO custlinker (\"LinkNAME\",\"LinkEMAIL\",\"HeadShip\",\"LinkTEL\","
                                                          "\"LinkMOBILE\",\"SoonAddr\",\"LinkMEMO\",\"LinkColor\",\"SortID\",\"Status\","
                                                          "\"CustID\") VALUES ($1,$2,$3,$4,$5,$6,$7,$8,$9,$10,$11) RETURNING \"LinkID\""),
                                           v);
                // RETURNING gives the new id without a second query.
                newIds.push_back(r.toInt(0, "LinkID"));
            }
        }
        tx.commit();
    }
    // Only a committed save changes the card.
    for (size_t i = 0; i < card.contacts.size(); ++i)
        card.contacts[i].linkId = newIds[i];
    // Cleared so that a second save does not repeat the deletes.
    card.deletedLinkIds.clear();
    // From now on a save updates the customer row instead of inserting it.
    card.cust.isNew = false;
}

qint64 ContactMailCount(Connection &conn, qint64 custId, qint64 linkId)
{
    // Counts the vmaction rows that carry both this customer and this contact.
    const Result r = conn.exec(QStringLiteral("SELECT count(*) AS ct FROM vmaction WHERE \"CustID\" = $1 AND \"CustLinkID\" = $2"),
                               {custId, linkId});
    return r.toInt(0, "ct");
}

namespace {

// The returned reference points into card.contacts and stays valid only until the next push_back.
ContactRow &AppendAddress(CardData &card, const QString &value)
{
    ContactRow k = NewContact(card);
    k.email = value;
    const QList<MailAddress> list = ParseAddressList(value);
    if (list.size() == 1 && !list.front().name.isEmpty() && list.front().name != list.front().email) {
        k.email = list.front().email;
        k.name = list.front().name;
    }
    if (TrimText(k.name).isEmpty() && list.size() == 1) {
        const qsizetype at = k.email.indexOf(QLatin1Char('@'));
        k.name = at > 0 ? k.email.left(at) : QString();
    }
    card.contacts.push_back(k);
    return card.contacts.back();
}

} // namespace

void AddFromAddressText(CardData &card, const QString &value)
{
    // An empty text adds nothing; any other text adds exactly one contact.
    if (!value.isEmpty())
        AppendAddress(card, value);
}

std::optional<PageData> ParsePageData(const QString &value)
{
    // Text that does not start with '{' returns none without being parsed.
    if (!value.startsWith(QLatin1Char('{')))
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(value.toUtf8());
    if (!doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    PageData p;
    p.url = PageText(o, "url");
    // A blank url means no page data, even when the JSON is valid.
    if (TrimText(p.url).isEmpty())
        return std::nullopt;
    p.company = PageText(o, "company");
    p.tel = PageText(o, "tel");
    p.fax = PageText(o, "fax");
    p.address = PageText(o, "address");
    p.country = PageText(o, "country");
    const QJsonValue all = o.value(QLatin1String("allnum"));
    // allnum may be a string or a number: "5" and 5 both give 5, and a non-numeric string gives 0.
    const qint64 claimed = all.isString() ? all.toString().toLongLong() : qint64(all.toDouble());
    // The claim is capped at MaxPageContacts, and 0 or less runs no loop. Only the keys "0".."n-1"
    // are looked up, and a member that is not an object is skipped.
    const qint64 n = std::min<qint64>(claimed, MaxPageContacts);
    for (qint64 i = 0; i < n; ++i) {
        const QJsonValue m = o.value(QString::number(i));
        if (!m.isObject())
            continue;
        const QJsonObject person = m.toObject();
        p.people.push_back({PageText(person, "email"), PageText(person, "name"), PageText(person, "position")});
    }
    return p;
}

std::optional<qint64> CustomerOfUrl(Connection &conn, const QString &url)
{
    const Result r = conn.exec(QStringLiteral("SELECT \"CustID\" FROM clientcard WHERE urlkey = $1"), {url});
    // Both no match and several matches give none, so an ambiguous url never picks a customer.
    if (r.rowCount() != 1)
        return std::nullopt;
    return r.toInt(0, "CustID");
}

void AddFromPage(CardData &card, const PageData &page)
{
    // Duplicates are found by comparing the whole email text lowercased, untrimmed, against the
    // card's contacts and the addresses already taken from this page.
    QSet<QString> have;
    for (const ContactRow &k : card.contacts)
        have.insert(k.email.toLower());
    for (const PageData::Person &p : page.people) {
        const QString e = p.email.toLower();
        if (have.contains(e))
            continue;
        have.insert(e);
        // The address is stored lowercased; the page's name and position replace what
        // AppendAddress derived, but only when they are not blank.
        ContactRow &k = AppendAddress(card, e);
        if (!TrimText(p.name).isEmpty())
            k.name = TrimText(p.name);
        if (!TrimText(p.position).isEmpty())
            k.headShip = TrimText(p.position);
    }
    // The company fields are overwritten even when the page leaves them blank.
    CustomerRow &c = card.cust;
    c.custName = TrimText(page.company);
    c.telNo = TrimText(page.tel);
    c.faxNo = TrimText(page.fax);
    c.address = TrimText(page.address);
    c.custUrl = QStringLiteral("http://") + TrimText(page.url);
    c.urlkey = TrimText(page.url);
    c.country = TrimText(page.country);
}

std::vector<int> MoveSortIds(const std::vector<int> &sortIds, const std::vector<int> &selected, int target)
{
    // Widens the values to qint64 for MoveSortValues and narrows the result back to int.
    const std::vector<qint64> moved = MoveSortValues(std::vector<qint64>(sortIds.begin(), sortIds.end()), selected, target);
    return std::vector<int>(moved.begin(), moved.end());
}

} // namespace mt::customers
