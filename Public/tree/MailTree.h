#pragma once
// The folder-tree node record. Other modules receive a pointer to it (IBoxTree.GetNode,
// GetGuizeMovFolder); the tree owns it and keeps it alive while the node exists.
#include <QString>

struct MailTree
{
    QString POPID;          // account id; "-1" global part; "0" customer tree; label id on labels
    QString POPIndexID;     // account id on account nodes
    QString BoxType;        // "0" global, "1" account or box, "2" user folder, "label", "CUST"
    QString SName;          // caption
    QString BoxID;          // box code; "-1" account/top; "2" folder; label id; "-2" contacts; "-3" customer folders
    QString DispName;       // long caption: hint and folder paths
    QString FolderID;       // BoxTreeID of a box, DirID of a folder, contact id, "-1"/"-2" customer roots
    QString FolderParentID; // ParentID of a folder
    int LabColor = 0;       // label colour, BGR
    QString MsgCount;       // "(n)" or empty
    QString Cust_GS_Guid;   // customer id in the customer tree
    QString CustGuid;       // contact id or customer-folder id
    QString EMailAdds;      // account address / contact address
    int ImageIndex = 0;
    bool isCount = false;
    QString poptype;        // the account's Ispop: "1" POP3, "0" IMAP
    QString ImapFolderName; // sdirname directly followed by dirid
    QString ImapFolderUTF7; // server name (modified UTF-7)
    QString ImapFolderVer;  // sdirver (UIDVALIDITY)
};
