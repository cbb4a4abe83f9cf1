#pragma once
// The records the tree, list and customer-tree modules hand to other modules by pointer
// (IBoxTree.GetNode, the list controls, IModulesGetCustInof.GetClientCard). Fields and
// their order are shared by every module, so they are declared once here.
#include <QDateTime>
#include <QMetaType>
#include <QString>

#include "Public/frame/EMailDisp.h"
#include "Public/tree/MailTree.h"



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
