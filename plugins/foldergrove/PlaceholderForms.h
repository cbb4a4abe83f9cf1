/*
 * Declares two widget classes that each implement IBoxTree on top of TPlaceholderForm, with the
 * same set of overrides. Q_INTERFACES lets the host reach the interface through qobject_cast, and
 * the Q_INVOKABLE constructors let the meta-object system build them by class name.
 */
#pragma once
// Stand-in forms and services of the FolderGrove module: they implement the module
// interfaces and record every call they get, until the real ones replace them.
#include "Public/gui/TPlaceholderForm.h"
#include "Public/uHotIntf.h"

class TFFolderGrove : public TPlaceholderForm, public IBoxTree
{
    Q_OBJECT
    Q_INTERFACES(IBoxTree)
public:
    Q_INVOKABLE explicit TFFolderGrove(QWidget *parent = nullptr);
    MailTree *GetNode() override;
    void GetClientGrove(const QString &CustID) override;
    void GetTreeCount(int Mode) override;
    void GetList() override;
    bool SetMoveLetterRoll() override;
    void GetSendCustMail() override;
    void GetChkImapFolder(const QString &PopID) override;
    void GetLabUpdate() override;
    void GetSelectFolder(QString &Folder) override;
    void GetAllReadCount(QString &Count) override;
    // Node is a reference to a pointer so an implementation can hand back the chosen node; the
    // bool says whether it did.
    bool GetGuizeMovFolder(MailTree *&Node) override;
};

// Not derived from TFFolderGrove: it repeats every override and differs only in its constructor.
class TFFolderGroveEx : public TPlaceholderForm, public IBoxTree
{
    Q_OBJECT
    Q_INTERFACES(IBoxTree)
public:
    Q_INVOKABLE explicit TFFolderGroveEx(QWidget *parent = nullptr);
    MailTree *GetNode() override;
    void GetClientGrove(const QString &CustID) override;
    void GetTreeCount(int Mode) override;
    void GetList() override;
    bool SetMoveLetterRoll() override;
    void GetSendCustMail() override;
    void GetChkImapFolder(const QString &PopID) override;
    void GetLabUpdate() override;
    void GetSelectFolder(QString &Folder) override;
    void GetAllReadCount(QString &Count) override;
    bool GetGuizeMovFolder(MailTree *&Node) override;
};

