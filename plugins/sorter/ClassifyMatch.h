#pragma once
// Matching listed mails to customer contacts by address, without widgets: the address map of
// the active contacts of active customers, and the proposals for a snapshot of list rows.
#include "Public/frame/EMailDisp.h"
#include "Public/gui/MailListCtl.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <atomic>
#include <functional>

namespace mt::db { class Connection; }

namespace sorter {

// Merge modes 0..4: which rows are visited (0, 3, 4 the selected rows; 1 all rows; 2 all
// read rows) and which address of the mail is matched (sender; 3 recipients; 4 reply-to).
bool ValidMode(int mode);
bool VisitsSelectedRows(int mode);

struct Contact
{
    qint64 linkId = 0;
    qint64 custId = 0;
    QString linkName;
    QString shortName;
};
// Lower-cased bare address -> contact. An address that several contacts share keeps the one
// with the lowest LinkID, so the choice does not depend on the order rows come back in.
using ContactMap = QHash<QString, Contact>;
ContactMap LoadContactMap(mt::db::Connection &conn);

// The rows of a list selection as a walk reads them.
QList<MailRowBrief> Briefs(const QList<EMailDisp> &rows);

// One mail proposed for a contact.
struct Proposal
{
    qint64 mailId = 0;
    QString subject;
    QDateTime sendDate;
    QString fromMail;
    QString toMail;
    Contact contact;
};

// The proposals for rows (a snapshot of the list, in list order) in mode, in that order.
// Group rows (MailID <= 0) are skipped, in mode 2 unread mails too; only the first address
// of the mode's field counts. Subject and send date come from the mail's row. The addresses
// (and the matches' subjects) are read per shard, a batch of rows at a time;
// progress gets the number of rows done after each batch. Once stop is set the walk ends
// and what was found so far is returned. Throws mt::db::DbError.
QList<Proposal> MatchRows(mt::db::Connection &conn, const ContactMap &contacts, const QList<MailRowBrief> &rows, int mode,
                          const std::atomic_bool &stop, const std::function<void(int done)> &progress = {});

} // namespace sorter
