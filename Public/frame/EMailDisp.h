#pragma once
// One row of the mail list, handed by pointer to the reading pane and the reading window.
// A date-group row carries MailID 0 (expanded) or -1 (collapsed) and its caption in Subject.
#include <QDateTime>
#include <QString>
#include <QtGlobal>

struct EMailDisp
{
    int MailID = 0;
    QString FromMail;      // sender, or the recipients in drafts and sent mail
    QString ToMail;        // not filled by the list
    QDateTime SendDate;    // local time
    QString Subject;
    qint64 Mailsize = 0;
    int hasRead = 0;
    int Pri = 1;
    int hasAtta = 0;
    int MailTop = 0;
    QString FileGuid;
    QString FileNGuid;
    QString FileDate;
    QString RecpopID;
    QString CustId;        // not filled by the list
    QString CustLinkId;    // not filled by the list
    QString ReadReceiptTo;
    int MStatus = 0;
    int MReID = 0;
    int isSend = 0;
    int RowColor = 0;      // BGR colour value of "MColor"; 0 none
    // SendDate as a plain number (Julian day * 86400000 + ms of the day): sorting 100,000
    // rows by it needs no time-zone look-ups.
    qint64 DateKey = 0;
};
