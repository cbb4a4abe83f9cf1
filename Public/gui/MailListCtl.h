#pragma once
// What other modules may do with a mail-list control (vMList, vCList, vCurrList): read
// its selected and focused rows, and remove or select rows. The list widget implements
// it; callers reach it with qobject_cast<IMailListCtl *>(vCurrList.data()).
#include "Public/frame/MailRecords.h"
#include <QList>
#include <QObject>
#include <QString>

// What a walk over a whole list takes of each row on the main thread, cheap enough at
// 100,000 rows: the list's records stay with the main thread, which changes them meanwhile,
// and what else the walk needs of a mail it reads from the database.
struct MailRowBrief
{
    int MailID = 0;  // 0 or -1 for a date-group row, as in EMailDisp
    int hasRead = 0; // the read mark as the list shows it; only when asked for
};

class IMailListCtl
{
public:
    virtual ~IMailListCtl() = default;
    // Selected rows, group rows included, in the order the list shows them.
    virtual QList<EMailDisp> SelectedRows() const = 0;
    // The id of every mail row, in the order the list shows them (group rows left out).
    virtual QList<qint64> AllMailIDs() const = 0;
    // Every row, group rows included, in the order the list shows them; the mails of a
    // folded group too. withRead fills hasRead, which costs a look at every record.
    virtual QList<MailRowBrief> AllRows(bool withRead) const = 0;
    // The focused row; false when none.
    virtual bool FocusedRow(EMailDisp &row) const = 0;
    // The mail row shown after the mail MailID; 0 when there is none.
    virtual qint64 NextMailID(qint64 MailID) const = 0;
    virtual void RemoveMail(qint64 MailID) = 0;
    // Removes these mails' rows in one update of the control (filing many at once).
    virtual void RemoveMails(const QList<qint64> &MailIDs) = 0;
    // Shows every row as read (after the whole box was marked read).
    virtual void SetAllRead() = 0;
    // Makes the mail the only selected, focused row.
    virtual void SelectMail(qint64 MailID) = 0;
};
#define IMailListCtl_iid "MailTarvo.IMailListCtl/1"
Q_DECLARE_INTERFACE(IMailListCtl, IMailListCtl_iid)
