/*
 * Each recorder derives from TPlaceholderForm and one workspace interface, and every interface
 * method does nothing but pass its own name and its arguments, turned into strings, to the
 * inherited record. Anything a caller expects back is fixed: a null node, false or zero. Reference
 * parameters are read for the record but never written. A test can therefore compare the calls and
 * their arguments as the workspace made them, without any real tree, list or pane behind them.
 */
#pragma once
// A folder tree, a mail list and a reading pane that only record what they are handed,
// registered under the real forms' names by tests of the workspace, so they can read the
// workspace's calls exactly as made.
#include "Public/frame/MailRecords.h"
#include "Public/gui/TPlaceholderForm.h"
#include "Public/frame/uHotIntf.h"

namespace mt::test {

// Q_INTERFACES lets qobject_cast reach IBoxTree through the QObject, so code holding only the
// widget can still find the interface.
class TTreeRecorder : public TPlaceholderForm, public IBoxTree
{
    Q_OBJECT
    Q_INTERFACES(IBoxTree)
public:
    // The Q_INVOKABLE constructor lets QMetaObject::newInstance build the recorder from its
    // meta-object with a parent widget.
    Q_INVOKABLE explicit TTreeRecorder(QWidget *parent = nullptr) : TPlaceholderForm(parent) {}
    MailTree *GetNode() override { record(QStringLiteral("GetNode"), {}); return nullptr; }
    void GetClientGrove(const QString &CustID) override { record(QStringLiteral("GetClientGrove"), {CustID}); }
    void GetTreeCount(int Mode) override { record(QStringLiteral("GetTreeCount"), {QString::number(Mode)}); }
    void GetList() override { record(QStringLiteral("GetList"), {}); }
    bool SetMoveLetterRoll() override { record(QStringLiteral("SetMoveLetterRoll"), {}); return false; }
    void GetSendCustMail() override { record(QStringLiteral("GetSendCustMail"), {}); }
    void GetChkImapFolder(const QString &PopID) override { record(QStringLiteral("GetChkImapFolder"), {PopID}); }
    void GetLabUpdate() override { record(QStringLiteral("GetLabUpdate"), {}); }
    // Folder is an out-parameter that stays as the caller passed it, and that passed value is what
    // gets recorded; the same holds for Count below.
    void GetSelectFolder(QString &Folder) override { record(QStringLiteral("GetSelectFolder"), {Folder}); }
    void GetAllReadCount(QString &Count) override { record(QStringLiteral("GetAllReadCount"), {Count}); }
    bool GetGuizeMovFolder(MailTree *&Node) override
    {
        // Only whether Node is set is recorded ("node" or "null"); the reference is never
        // reassigned.
        record(QStringLiteral("GetGuizeMovFolder"), {QString::fromLatin1(Node ? "node" : "null")});
        return false;
    }
};

class TListRecorder : public TPlaceholderForm, public IGetLetterRoll
{
    Q_OBJECT
    Q_INTERFACES(IGetLetterRoll)
public:
    Q_INVOKABLE explicit TListRecorder(QWidget *parent = nullptr) : TPlaceholderForm(parent) {}
    void GetList(const QString &WhereSQL, const QString &Mode) override { record(QStringLiteral("GetList"), {WhereSQL, Mode}); }
    void HelmQuery(const QString &Text) override { record(QStringLiteral("HelmQuery"), {Text}); }
    void SetReceiveData(const QString &Json) override { record(QStringLiteral("SetReceiveData"), {Json}); }
    // Returns 0, so a caller that branches on the selection sees nothing selected.
    int GetSelectCount() override { record(QStringLiteral("GetSelectCount"), {}); return 0; }
    void ShowListHeader() override { record(QStringLiteral("ShowListHeader"), {}); }
    void ShowListPopMenu() override { record(QStringLiteral("ShowListPopMenu"), {}); }
    void SetListClear() override { record(QStringLiteral("SetListClear"), {}); }
    void SaveListLayout() override { record(QStringLiteral("SaveListLayout"), {}); }
    void Deldraft(const QString &MailID) override { record(QStringLiteral("Deldraft"), {MailID}); }
    void MailPrint() override { record(QStringLiteral("MailPrint"), {}); }
    void AttaToSend() override { record(QStringLiteral("AttaToSend"), {}); }
};

class TPaneRecorder : public TPlaceholderForm, public IGlance
{
    Q_OBJECT
    Q_INTERFACES(IGlance)
public:
    Q_INVOKABLE explicit TPaneRecorder(QWidget *parent = nullptr) : TPlaceholderForm(parent) {}
    // All three overloads record under "GetDispMail", and only the arguments tell them apart: a
    // mail id or "null" here, a row below (-1 for an invalid index), or an id followed by "true"
    // or "false".
    void GetDispMail(EMailDisp *p) override { record(QStringLiteral("GetDispMail"), {p ? QString::number(p->MailID) : QStringLiteral("null")}); }
    void GetDispMail(const QModelIndex &Node) override { record(QStringLiteral("GetDispMail"), {QString::number(Node.row())}); }
    void GetDispMail(int DispMailID, bool ShowMenu) override
    {
        record(QStringLiteral("GetDispMail"), {QString::number(DispMailID), ShowMenu ? QStringLiteral("true") : QStringLiteral("false")});
    }
    void WebNull() override { record(QStringLiteral("WebNull"), {}); }
    void SetWebDisp() override { record(QStringLiteral("SetWebDisp"), {}); }
    void GetDisplayHtml() override { record(QStringLiteral("GetDisplayHtml"), {}); }
    void SetMemo(const QString &Memo) override { record(QStringLiteral("SetMemo"), {Memo}); }
    void ShowEmailFile(const QString &FileName) override { record(QStringLiteral("ShowEmailFile"), {FileName}); }
    void ShowDispExMenu(int Value) override { record(QStringLiteral("ShowDispExMenu"), {QString::number(Value)}); }
};

} // namespace mt::test
