#pragma once
// One customer and its contacts as the card edits them, without widgets: loading, a new
// customer or contact, the save checks (required fields, addresses already taken), saving
// both tables in one transaction, the mail count that guards deleting a contact, contacts
// taken from an address text or from the marketing page's data, and the contact reorder.
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>
#include <vector>

namespace mt::db { class Connection; }

namespace mt::customers {

struct ContactRow
{
    qint64 linkId = 0; // 0 until saved
    QString name, email, headShip, tel, mobile, soonAddr, memo;
    int color = 0;
    int sortId = 0;
    int status = 0;
};

struct CustomerRow
{
    qint64 custId = 0;
    bool isNew = false; // not in clientcard yet
    QString custNo, shortName, custName;
    std::optional<qint64> groupType, custGrade, custFrom;
    QString country, address, custUrl, urlkey, telNo, faxNo, memo, continent;
    int custColor = 0;
    int clientRollType = 0;
    qint64 custSortId = 0;
    int status = 0;
    QDateTime createDate;
};

struct CardData
{
    CustomerRow cust;
    std::vector<ContactRow> contacts;   // in the grid's order
    std::vector<qint64> deletedLinkIds; // stored contacts removed in the card
};

// The stored customer with all its contacts (every status) in "LinkID" order; throws
// when the customer does not exist.
CardData LoadCustomer(mt::db::Connection &conn, qint64 custId);
// A new customer: id (and custsortid) from the sequence, type when groupType > 0.
CardData NewCustomer(mt::db::Connection &conn, int groupType);
// A new contact for the card: its customer, SortID one more than the last row's (1 for none).
ContactRow NewContact(const CardData &card);

// Language texts of section "1004".
QString CardText(int key, const QString &def);

struct Refusal
{
    QString caption, text;
};
// Required fields in the order the save checks them: name, type (its shown text), the
// contacts' names. A blank-but-not-empty text passes. With no active type to choose from,
// the refusal also says where types are added.
std::optional<Refusal> CheckRequired(const CardData &card, const QString &typeText, bool noTypes = false);
// One message per address that another contact already holds (compared without case and
// surrounding blanks), stored or elsewhere in this card. Empty when none.
QStringList DuplicateAddresses(mt::db::Connection &conn, const CardData &card);
// A save the card refuses by itself; what() is the text shown to the user.
class SaveRefused : public std::runtime_error
{
public:
    explicit SaveRefused(const QString &text) : std::runtime_error(text.toStdString()) {}
};
// Writes the customer and its contacts in one transaction; on success the new contacts
// get their LinkIDs and the deleted list empties. On failure nothing is written, the card
// is unchanged and the error is thrown: SaveRefused for a card that names no customer, and
// for a customer or contact that is no longer stored (deleted elsewhere while the card
// was open), whose edits would otherwise vanish.
void SaveCard(mt::db::Connection &conn, CardData &card);

// Mails of the customer filed under the contact, in every box.
qint64 ContactMailCount(mt::db::Connection &conn, qint64 custId, qint64 linkId);

// Contacts from an address text: one contact holding the text; a single address with a
// display name splits into address and name; the name defaults to the part before "@".
void AddFromAddressText(CardData &card, const QString &value);
// The marketing page's data ("url" present and not blank), or none.
struct PageData
{
    QString url, company, tel, fax, address, country;
    struct Person { QString email, name, position; };
    std::vector<Person> people;
};
std::optional<PageData> ParsePageData(const QString &value);
// The one customer whose urlkey is url, or none when no or several match.
std::optional<qint64> CustomerOfUrl(mt::db::Connection &conn, const QString &url);
// Adds the page's addresses the card does not hold yet (once each) and takes its company data.
void AddFromPage(CardData &card, const PageData &page);

// Drag-and-drop reorder by SortID: sortIds are the rows' values, selected the rows moved
// (in selection order), target the row dropped on. Returns the new values.
std::vector<int> MoveSortIds(const std::vector<int> &sortIds, const std::vector<int> &selected, int target);

} // namespace mt::customers
