#pragma once
// The records the tree, list and customer-tree modules hand to other modules by pointer
// (IBoxTree.GetNode, the list controls, IModulesGetCustInof.GetClientCard). Fields and
// their order are shared by every module, so they are declared once here.
#include <QDateTime>
#include <QMetaType>
#include <QString>

#include "Public/tree/MailTree.h"


// A mail-list row; MailID 0 or -1 marks a date-group row.
struct EMailDisp
{
    qint64 MailID = 0;
    QString FromMail;
    QString ToMail;
    QDateTime SendDate;
    QString Subject;
    qint64 Mailsize = 0;
    int hasRead = 0;
    int Pri = 0;
    int hasAtta = 0;
    int MailTop = 0;
    QString FileGuid;
    QString FileNGuid;
    QString FileDate;
    QString RecpopID;
    QString CustId;
    QString CustLinkId;
    QString ReadReceiptTo;
    int MStatus = 0;
    qint64 MReID = 0;
    int isSend = 0;
    int RowColor = 0;
};

// A customer-tree node; CustType "CUST" is a customer, "LIST" a group.
struct ClientGrove
{
    QString CustID;
    QString CustType;
    QString SName;
    int ImageIndex = 0;
    bool isCount = false;
    QString MsgCount;
    QString CustGuid;
    int CustGroupID = 0;
    int CustColor = 0;
    int CustCY = 0;
    bool isPList = false;
};

Q_DECLARE_METATYPE(MailTree)
Q_DECLARE_METATYPE(EMailDisp)
Q_DECLARE_METATYPE(ClientGrove)
