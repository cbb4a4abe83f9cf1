/*
 * Gives both tree form classes bodies that do no tree work: each method records its name and
 * arguments through record, then returns null for GetNode, false for the bool methods, and leaves
 * the out parameters Folder and Count as they came in. The two classes differ only in their object
 * name and in the form tag 10 that TFFolderGroveEx sets when it is built.
 */
#include "plugins/foldergrove/PlaceholderForms.h"

#include "Public/Globals.h"

TFFolderGrove::TFFolderGrove(QWidget *parent) : TPlaceholderForm(parent)
{
    setObjectName(QStringLiteral("TFFolderGrove"));
}

MailTree *TFFolderGrove::GetNode()
{
    record(QStringLiteral("GetNode"), {});
    // Always null, so a caller that asks for the focused node gets none.
    return nullptr;
}

void TFFolderGrove::GetClientGrove(const QString &CustID)
{
    record(QStringLiteral("GetClientGrove"), {CustID});
}

void TFFolderGrove::GetTreeCount(int Mode)
{
    // Mode goes into the log as its decimal text.
    record(QStringLiteral("GetTreeCount"), {QString::number(Mode)});
}

void TFFolderGrove::GetList()
{
    record(QStringLiteral("GetList"), {});
}

bool TFFolderGrove::SetMoveLetterRoll()
{
    record(QStringLiteral("SetMoveLetterRoll"), {});
    // Reports failure on every call.
    return false;
}

void TFFolderGrove::GetSendCustMail()
{
    record(QStringLiteral("GetSendCustMail"), {});
}

void TFFolderGrove::GetChkImapFolder(const QString &PopID)
{
    // PopID is logged as it was passed in.
    record(QStringLiteral("GetChkImapFolder"), {PopID});
}

void TFFolderGrove::GetLabUpdate()
{
    record(QStringLiteral("GetLabUpdate"), {});
}

void TFFolderGrove::GetSelectFolder(QString &Folder)
{
    // Folder is logged as it was passed in and is not assigned, so the caller keeps whatever it
    // held.
    record(QStringLiteral("GetSelectFolder"), {Folder});
}

void TFFolderGrove::GetAllReadCount(QString &Count)
{
    // Count is logged as it was passed in and is left unchanged.
    record(QStringLiteral("GetAllReadCount"), {Count});
}

bool TFFolderGrove::GetGuizeMovFolder(MailTree *&Node)
{
    // The pointer is logged only as "node" or "null", and Node is never set, so the caller's
    // pointer stays as it was.
    record(QStringLiteral("GetGuizeMovFolder"), {QString::fromLatin1(Node ? "node" : "null")});
    return false;
}

TFFolderGroveEx::TFFolderGroveEx(QWidget *parent) : TPlaceholderForm(parent)
{
    setObjectName(QStringLiteral("TFFolderGroveEx"));
    // Tag 10 is set in the constructor, so it is already in place before any show.
    SetFormTag(this, 10);
}

MailTree *TFFolderGroveEx::GetNode()
{
    record(QStringLiteral("GetNode"), {});
    return nullptr;
}

void TFFolderGroveEx::GetClientGrove(const QString &CustID)
{
    record(QStringLiteral("GetClientGrove"), {CustID});
}

void TFFolderGroveEx::GetTreeCount(int Mode)
{
    record(QStringLiteral("GetTreeCount"), {QString::number(Mode)});
}

void TFFolderGroveEx::GetList()
{
    record(QStringLiteral("GetList"), {});
}

bool TFFolderGroveEx::SetMoveLetterRoll()
{
    record(QStringLiteral("SetMoveLetterRoll"), {});
    return false;
}

void TFFolderGroveEx::GetSendCustMail()
{
    record(QStringLiteral("GetSendCustMail"), {});
}

void TFFolderGroveEx::GetChkImapFolder(const QString &PopID)
{
    record(QStringLiteral("GetChkImapFolder"), {PopID});
}

void TFFolderGroveEx::GetLabUpdate()
{
    record(QStringLiteral("GetLabUpdate"), {});
}

void TFFolderGroveEx::GetSelectFolder(QString &Folder)
{
    record(QStringLiteral("GetSelectFolder"), {Folder});
}

void TFFolderGroveEx::GetAllReadCount(QString &Count)
{
    record(QStringLiteral("GetAllReadCount"), {Count});
}

bool TFFolderGroveEx::GetGuizeMovFolder(MailTree *&Node)
{
    record(QStringLiteral("GetGuizeMovFolder"), {QString::fromLatin1(Node ? "node" : "null")});
    return false;
}

