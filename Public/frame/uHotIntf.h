#pragma once
// The module interfaces: what one module may call on another module's form or factory
// service, and what the modules may call on the host. Each carries its fixed GUID as the
// Qt interface id, so a form found by name is reached with qobject_cast<I *>() across
// separately loaded modules. Types only, no code.
#include <QModelIndex>
#include <QObject>
#include <QString>

class QWidget;

// Records passed between modules by pointer; they belong to the caller and are valid
// during the call. Each is defined with the module that owns its layout.
struct MailTree;   // folder-tree node
struct EMailDisp;  // mail-list row
struct ClientGrove; // customer-tree node
struct Mailrecv;   // one received message handed to filing

// ---- Host services ------------------------------------------------------------------
// Modes of ShowForm.
constexpr int ShowFormWindow = 1;
constexpr int ShowFormModal = 2;
// Kinds of FindOpenForm, also the Tag of the windows they look for.
constexpr int OpenFormReading = 100;
constexpr int OpenFormCompose = 200;
constexpr int OpenFormGroupCompose = 300;

class IClsRegister
{
public:
    virtual ~IClsRegister() = default;
    // The host can create FormClass (a form with Q_INVOKABLE Class(QWidget *parent)) under Name.
    virtual void RegisterForm(const QString &Name, const QMetaObject *FormClass) = 0;
    // Mode 1: a new window, reachable by index afterwards; mode 2: modal, returns after
    // it closed (the form is then freed later, not at once). Null for an unknown name.
    virtual QWidget *ShowForm(const QString &Name, int Mode, int Param = -1) = 0;
    // A new instance docked in Parent and reachable by index; TagText "" (tag 0), "1"
    // customer variant, "20" chooser variant, set before the form is first shown.
    virtual QWidget *EmbedForm(const QString &Name, QWidget *Parent, const QString &TagText) = 0;
    // Index into FCurrFrom and obj; -1 for an unknown name.
    virtual int GetFormIndex(const QString &Name) = 0;
    // Sends the stored mail (Group 0 single, 1 group mailing).
    virtual void SendSavedMail(const QString &MailID, int Group) = 0;
    // True when a window of Kind (100 reading, 200 compose, 300 group compose) shows MailID;
    // that window is brought to the front and the caller opens none.
    virtual bool FindOpenForm(const QString &MailID, int Kind) = 0;
    // IType 0 reception, 1 filing.
    virtual void ShowStatusMsg(int IType, const QString &Text) = 0;
    // Starts reception of one account (decimal id) or, with an empty text, of all.
    virtual void ReceiveMail(const QString &AccountID) = 0;
    virtual void RefreshLinkers() = 0;
    virtual void ShowAlert(const QString &ACaption, const QString &ASubject, const QString &Hints, int ImgIndex, int tg) = 0;
    virtual void ShowMainMenu(int X, int Y) = 0;
    // Twelfth slot, never called.
    virtual void Reserved12() = 0;
};
#define IClsRegister_iid "{16AACD7D-7FCD-4C09-8D6A-4B0F462F7AC5}"
Q_DECLARE_INTERFACE(IClsRegister, IClsRegister_iid)

class IWaitMessage
{
public:
    virtual ~IWaitMessage() = default;
    // Shows the wait text or replaces the one shown.
    virtual void ShowWait(const QString &Text) = 0;
    // The slot between the two, called by no module.
    virtual void ReservedWait() = 0;
    virtual void CloseWait() = 0;
};
#define IWaitMessage_iid "{B5D75EE6-AA74-461F-817F-2944C4D7A2AE}"
Q_DECLARE_INTERFACE(IWaitMessage, IWaitMessage_iid)

// ---- Module interfaces --------------------------------------------------------------
// IClientCard and IClientRoll share one GUID; only their first method means the same.
// ICustCurrData carries that GUID and that method; a caller that casts a "ClientCard" or
// "ClientRoll" form by the GUID gets ICustCurrData. The two own ids below only serve a
// cast to the full interface inside the owning modules.

class IBoxTree
{
public:
    virtual ~IBoxTree() = default;
    virtual MailTree *GetNode() = 0;
    virtual void GetClientGrove(const QString &CustID) = 0;
    virtual void GetTreeCount(int Mode) = 0;
    virtual void GetList() = 0;
    virtual bool SetMoveLetterRoll() = 0;
    virtual void GetSendCustMail() = 0;
    virtual void GetChkImapFolder(const QString &PopID) = 0;
    virtual void GetLabUpdate() = 0;
    virtual void GetSelectFolder(QString &Folder) = 0;
    virtual void GetAllReadCount(QString &Count) = 0;
    virtual bool GetGuizeMovFolder(MailTree *&Node) = 0;
};
#define IBoxTree_iid "{B28184CC-D1A8-4C2B-A76F-1CADA14325CE}"
Q_DECLARE_INTERFACE(IBoxTree, IBoxTree_iid)

class IGetLetterRoll
{
public:
    virtual ~IGetLetterRoll() = default;
    virtual void GetList(const QString &WhereSQL, const QString &Mode) = 0;
    virtual void HelmQuery(const QString &Text) = 0;
    virtual void SetReceiveData(const QString &Json) = 0;
    virtual int GetSelectCount() = 0;
    virtual void ShowListHeader() = 0;
    virtual void ShowListPopMenu() = 0;
    virtual void SetListClear() = 0;
    virtual void SaveListLayout() = 0;
    virtual void Deldraft(const QString &MailID) = 0;
    virtual void MailPrint() = 0;
    virtual void AttaToSend() = 0;
};
#define IGetLetterRoll_iid "{0B2CCB01-D257-4777-B163-38D6A3DA8EF9}"
Q_DECLARE_INTERFACE(IGetLetterRoll, IGetLetterRoll_iid)

class IGlance
{
public:
    virtual ~IGlance() = default;
    virtual void GetDispMail(EMailDisp *p) = 0;
    virtual void GetDispMail(const QModelIndex &Node) = 0;
    virtual void GetDispMail(int DispMailID, bool ShowMenu) = 0;
    virtual void WebNull() = 0;
    virtual void SetWebDisp() = 0;
    virtual void GetDisplayHtml() = 0;
    virtual void SetMemo(const QString &Memo) = 0;
    virtual void ShowEmailFile(const QString &FileName) = 0;
    virtual void ShowDispExMenu(int Value) = 0;
};
#define IGlance_iid "{78644F5F-8AA9-4477-8BD3-197EC0057664}"
Q_DECLARE_INTERFACE(IGlance, IGlance_iid)

class INewMail
{
public:
    virtual ~INewMail() = default;
    virtual void setMailMode(quint8 MailMode, const QString &MailID, QWidget *FromForm) = 0;
    virtual void GetFastSend(const QString &Text, quint8 Flag) = 0;
    virtual void SetToMail(const QString &Address) = 0;
};
#define INewMail_iid "{249A0B22-8B71-4206-AE03-46AE3EE0C059}"
Q_DECLARE_INTERFACE(INewMail, INewMail_iid)

class Iunwrap
{
public:
    virtual ~Iunwrap() = default;
    virtual void StopMime() = 0;
    virtual bool UnwrapDec(const QString &UidlID, const QString &FilePath, Mailrecv *Recv, QString &MailID, const QString &SDate, const QString &Uid, const QString &FGuid) = 0;
};
#define Iunwrap_iid "{672FCC6B-05CB-4F0F-9D77-35460BD5D018}"
Q_DECLARE_INTERFACE(Iunwrap, Iunwrap_iid)

class IHelm
{
public:
    virtual ~IHelm() = default;
    virtual void KillQueryText() = 0;
    virtual void MailRcvToNode(const QString &Json) = 0;
    virtual void SetPageStyle(int Style) = 0;
    virtual void ShowLetterRollPopMenu() = 0;
    virtual void GetPopBtn() = 0;
    virtual void DeleteMail() = 0;
    virtual void SetMailtoList(const QString &MailID) = 0;
    virtual void SetGuiBingBtn(bool Show) = 0;
};
#define IHelm_iid "{149836CD-0473-4311-B48A-0FB1C30F1A52}"
Q_DECLARE_INTERFACE(IHelm, IHelm_iid)

class IModulesGetCustInof
{
public:
    virtual ~IModulesGetCustInof() = default;
    virtual void GetClientCard(ClientGrove *Data) = 0;
};
#define IModulesGetCustInof_iid "{25654B2C-354F-4198-A782-4FD0940B5B1B}"
Q_DECLARE_INTERFACE(IModulesGetCustInof, IModulesGetCustInof_iid)

class IToolsMenu
{
public:
    virtual ~IToolsMenu() = default;
    virtual void GetOPenMenu(int X, int Y) = 0;
};
#define IToolsMenu_iid "{BA4FC6B3-01AC-4535-A872-0A6F0EE71CE2}"
Q_DECLARE_INTERFACE(IToolsMenu, IToolsMenu_iid)

class ICustCurrData
{
public:
    virtual ~ICustCurrData() = default;
    virtual void GetCurrData(ClientGrove *Data) = 0;
};
#define ICustCurrData_iid "{CB81CA74-C0F4-469E-9A1C-41E668E80B45}"
Q_DECLARE_INTERFACE(ICustCurrData, ICustCurrData_iid)

class IClientCard : public ICustCurrData
{
public:
    virtual void CustAppend(const QString &Mode, int ID) = 0;
    virtual void MailAddToCust(const QString &CustID, const QString &Value) = 0;
    virtual void ShowCust(const QString &CustID) = 0;
};
#define IClientCard_iid "{CB81CA74-C0F4-469E-9A1C-41E668E80B45}.IClientCard"
Q_DECLARE_INTERFACE(IClientCard, IClientCard_iid)

class IClientRoll : public ICustCurrData
{
public:
};
#define IClientRoll_iid "{CB81CA74-C0F4-469E-9A1C-41E668E80B45}.IClientRoll"
Q_DECLARE_INTERFACE(IClientRoll, IClientRoll_iid)

class IClientGrove
{
public:
    virtual ~IClientGrove() = default;
    virtual void GetTreeCount(int Mode) = 0;
    virtual void ReloadTree() = 0;
};
#define IClientGrove_iid "{3F41392E-078B-4348-B6FA-0F87F062486A}"
Q_DECLARE_INTERFACE(IClientGrove, IClientGrove_iid)

class IPReceive
{
public:
    virtual ~IPReceive() = default;
    virtual void Stoppop() = 0;
    virtual void RecMail(const QString &UserID) = 0;
    virtual int GetRecWorkCount() = 0;
    virtual bool GetUserImapFolder(const QString &UserID, const QString &FolderName, quint8 Op, const QString &OldName) = 0;
    // True while a run is receiving that account (its job files are still being written).
    virtual bool IsReceiving(const QString &UserID)
    {
        Q_UNUSED(UserID);
        return GetRecWorkCount() != 0;
    }
};
#define IPReceive_iid "{E96DAC93-795B-4E85-956D-6F41B59C308D}"
Q_DECLARE_INTERFACE(IPReceive, IPReceive_iid)

class IImapSynMail
{
public:
    virtual ~IImapSynMail() = default;
    virtual void SynMailStop() = 0;
};
#define IImapSynMail_iid "{C7D449B9-B823-4870-8F1B-BFED60917A1C}"
Q_DECLARE_INTERFACE(IImapSynMail, IImapSynMail_iid)

class IMailSend
{
public:
    virtual ~IMailSend() = default;
    virtual void SetSend(const QString &MailID, int GroupMails) = 0;
};
#define IMailSend_iid "{E8C1F274-61BD-421E-A575-542D17C128BC}"
Q_DECLARE_INTERFACE(IMailSend, IMailSend_iid)

class IMailPrint
{
public:
    virtual ~IMailPrint() = default;
    virtual void GetPrintMail(const QString &MailID) = 0;
};
#define IMailPrint_iid "{B07730CD-A72D-400B-86A9-993C715360D6}"
Q_DECLARE_INTERFACE(IMailPrint, IMailPrint_iid)

class IMailInputAddList
{
public:
    virtual ~IMailInputAddList() = default;
    virtual void SetMailInputAddList(int Flag) = 0;
    virtual void GetMailLinkList() = 0;
    virtual void GetMailAllNew() = 0;
};
#define IMailInputAddList_iid "{9C141128-1F19-43A3-91AB-0EFD464D5370}"
Q_DECLARE_INTERFACE(IMailInputAddList, IMailInputAddList_iid)

class IEmlFileMime
{
public:
    virtual ~IEmlFileMime() = default;
    virtual void GetEmlFileMime(const QString &FileName, int Mode, QString &Folder) = 0;
};
#define IEmlFileMime_iid "{E050A250-A8FE-4CE8-9335-F91ABE42E9E7}"
Q_DECLARE_INTERFACE(IEmlFileMime, IEmlFileMime_iid)

class IDelMailFiles
{
public:
    virtual ~IDelMailFiles() = default;
    virtual void DelFilesMail(const QString &MailID) = 0;
};
#define IDelMailFiles_iid "{B6196952-C9FB-4005-9027-2FE55EFE4DFA}"
Q_DECLARE_INTERFACE(IDelMailFiles, IDelMailFiles_iid)

class IRecEaLinker
{
public:
    virtual ~IRecEaLinker() = default;
    virtual void GetTarvoEa(const QString &EMail, const QString &PassWord) = 0;
};
#define IRecEaLinker_iid "{7F6F63ED-8EF7-4DC3-8313-69FA56A62B02}"
Q_DECLARE_INTERFACE(IRecEaLinker, IRecEaLinker_iid)

class IMailOptions
{
public:
    virtual ~IMailOptions() = default;
    virtual void MailOptions(int Page) = 0;
};
#define IMailOptions_iid "{D28FCDF9-83E3-44EA-B6CA-EFAE16EDCE9F}"
Q_DECLARE_INTERFACE(IMailOptions, IMailOptions_iid)

// The add-mailbox wizard for a first start without any account (options module): shows
// the wizard over Parent without blocking; once it closes with OK the account is stored,
// the folder tree and the receive menu are rebuilt and the account is received.
class IMailUserAdd
{
public:
    virtual ~IMailUserAdd() = default;
    virtual void AddMailUser(QWidget *Parent) = 0;
};
#define IMailUserAdd_iid "{D1F966FA-7FE3-4EB3-A237-C0DCA8205FBE}"
Q_DECLARE_INTERFACE(IMailUserAdd, IMailUserAdd_iid)

class ISignedDecode
{
public:
    virtual ~ISignedDecode() = default;
    virtual void GetSigendHtml(const QString &PopID, const QString &FileGuid, QString &HtmlFile) = 0;
};
#define ISignedDecode_iid "{32ECE88D-2ADA-4709-BCD6-1CA157C8FB62}"
Q_DECLARE_INTERFACE(ISignedDecode, ISignedDecode_iid)

class IReadReceiptTo
{
public:
    virtual ~IReadReceiptTo() = default;
    virtual bool SendReadReceiptTo(const QString &Json) = 0;
};
#define IReadReceiptTo_iid "{1481F0B3-C2F1-4CBF-97BE-C37A780547A9}"
Q_DECLARE_INTERFACE(IReadReceiptTo, IReadReceiptTo_iid)

class IClassify
{
public:
    virtual ~IClassify() = default;
    virtual void MailClassif(int Mtype) = 0;
};
#define IClassify_iid "{DEE19158-A58A-47CF-A282-F4787092F382}"
Q_DECLARE_INTERFACE(IClassify, IClassify_iid)
