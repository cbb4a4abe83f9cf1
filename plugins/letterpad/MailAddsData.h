#pragma once
// The address chooser's data without its widgets: the contact tree, the contact rows of a
// tree node, the search over all contacts (names, addresses, companies, positions and
// their pinyin), and the chooser lists' entries with the duplicate rule.
#include "Public/frame/MailRecords.h"
#include "Public/compose/AddressFields.h"
#include "Public/customers/CustomerGroves.h"
#include "plugins/letterpad/AddressChooser.h"

#include <QString>
#include <optional>
#include <vector>

namespace mt::db { class Connection; }

namespace mt::compose {

// Language texts of the chooser (section "2006").
QString MailAddsText(int key, const char *def);

// One row of the contact list: one address of a contact.
struct ContactRow
{
    QString email, name, headShip, custName;
};

// The contact tree: the customer groups under "客户列表" (with "常用" even when empty) and
// the personal contacts under "通讯录" (a "PLIST" root with one "PCUST" node each).
struct ContactTree
{
    mt::customers::GroveNode customers;
    mt::customers::GroveNode personal;
};
ContactTree LoadContactTree(mt::db::Connection &conn);

// The rows of one contact text: one per address with a non-empty bare address.
void AppendContactRows(std::vector<ContactRow> &rows, const QString &name, const QString &emails,
                       const QString &headShip, const QString &custName);

// Contacts of active customers of active types. kind "LIST": value "LIST" all, "CYLIST"
// the frequent customers, otherwise a type id; kind "CUST": a customer id. An id that is
// not a number gives no rows.
std::vector<ContactRow> LinkerRows(mt::db::Connection &conn, const QString &kind, const QString &value);
// Personal contacts: all, or the one with this id.
std::vector<ContactRow> PersonalRows(mt::db::Connection &conn, std::optional<qint64> id = std::nullopt);
// The rows a tree node lists.
std::vector<ContactRow> NodeRows(mt::db::Connection &conn, const ClientGrove &node);

// Every contact, with the pinyin of its name, address and company worked out once.
class ContactSearch
{
public:
    // The customer contacts the chooser offers, then the personal contacts.
    void load(mt::db::Connection &conn);
    void setRows(std::vector<ContactRow> rows);
    // Rows whose name, address, company or position contains the text (Latin letters in
    // any case; the text is taken literally) or whose name, address or company spells it
    // in pinyin, whole or by initials. An empty text gives every row.
    std::vector<ContactRow> search(const QString &text) const;
    size_t size() const { return m_rows.size(); }

private:
    struct Entry
    {
        ContactRow row;
        PinyinKey name, email, company;
    };
    std::vector<Entry> m_rows;
};

// An entry of a chooser list: "name" <address> (quotes in the name escaped), or the
// bare address when there is no name.
QString EntryText(const QString &name, const QString &email);
// The recipient record a row carries into a group mailing.
MailGroupAdds RecordOf(const ContactRow &row);
// Adds the entry unless its address is blank or an entry of the list has the same first
// address (trimmed, case ignored). True when added.
bool AddEntry(QList<ChosenAddress> &list, const QString &name, const QString &email,
              const std::optional<MailGroupAdds> &record);

} // namespace mt::compose
