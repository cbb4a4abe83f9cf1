#pragma once
// Group mailing without the window: the recipient rows (table groupsendlink), the
// macros and their one-pass replacement, the grid's address check, the chooser hand-over
// and the generation of one personalised stored mail per recipient.
#include "plugins/letterpad/AddressChooser.h"
#include "plugins/letterpad/DraftSave.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

namespace mt::compose {

// Grid columns by data index.
enum GroupColumn { ColLinkerName = 0, ColLinkerMail = 1, ColShortName = 2, ColHeadShip = 3, ColCustName = 4, GroupColumns = 5 };

struct GroupMacro
{
    QString macro;    // "[%ToName%]"
    int key;          // language key of its text (section 2006)
    QString text;     // default text, "收件人名称"
    bool hidden;      // the menu item is not shown
    QString MailGroupAdds::*field;
};
// In replacement order.
const QList<GroupMacro> &GroupMacros();

// The macro a menu item inserts: its caption up to and including the first "]".
QString MacroOfCaption(const QString &caption);

enum class MacroTarget {
    Html,    // values HTML-escaped: they arrive as text, never as markup
    Header   // values without line breaks: they cannot start a header of their own
};
// Every occurrence (case-sensitive) of each macro replaced by the record's value in one
// pass: a value that holds a macro text is not expanded again.
QString HongReplace(const QString &text, const MailGroupAdds &rec, MacroTarget target);

// A group address is one bare address and nothing else: a second address or a name in
// the cell would put another recipient into the mail.
bool IsGroupAddress(const QString &cell);
// A row with a blank address is kept but never gets a mail.
inline bool IsBlankAddress(const QString &cell) { return cell.trimmed().isEmpty(); }

// The first row (from 0) whose non-blank address is no group address, -1 when none.
int FirstBadAddressRow(const QList<MailGroupAdds> &rows);
// The warning of the address check for row (from 0).
QString BadAddressMessage(int row, const QString &address);

// The chooser's To list for the grid rows: "name" <address> with a copy of the record.
QList<ChosenAddress> ChooserEntriesFromRows(const QList<MailGroupAdds> &rows);
// The grid after the chooser's OK: its To entries that carry a record, in order.
QList<MailGroupAdds> RowsFromChooser(const QList<ChosenAddress> &to);

// The rows of a master copy, in key order (GetLinkerList).
QList<MailGroupAdds> LoadGroupLinks(qint64 sendId);
// Rewrites the rows of a master copy in one transaction: mailid 0, sendok 0, in order.
void SaveGroupLinks(qint64 sendId, const QList<MailGroupAdds> &rows);

// Temp/groupsend/<send id>/ of the program folder.
QString GroupWorkDir(qint64 sendId);

// What every recipient's mail shares.
struct GroupMaster
{
    qint64 sendId = 0;
    int senderId = -1;
    QString fromCaption;
    QString subject;
    QString html;
    QStringList attachmentCopies;  // files already copied for this send
    int priority = 1;
    bool readReceipt = false;
    bool tracking = false;
    QString listGuid;              // the master copy's tracking GUID
};

// Writes one message file per row with a usable address into GroupWorkDir (named by
// gkey); with tracking each row gets its GUID first. between() runs after each row (the
// window lets its wait text paint). Returns the number of files written; throws when a
// recipient's file cannot be made, so that nobody is left out unnoticed.
int SaveMailFile(const GroupMaster &master, const std::function<void()> &between = {});

// Moves each written file into the store, files it as a recipient's draft (isGroup 1)
// and records its mail id in the row. Returns the number of mails filed; throws at the
// first recipient that cannot be filed (its file is removed, its row keeps mailid 0).
int SaveGroupMailFileToDB(qint64 sendId, int senderId, const std::function<void()> &between = {});

} // namespace mt::compose
