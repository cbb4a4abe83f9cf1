#pragma once
// The folder tree form: accounts with their boxes and folders, the global views and the
// labels (main tree and chooser), or one customer's contacts and folders (customer tree).
// One class serves the registered variants; the host sets the form's Tag before the first
// show: 0 main tree, 1 customer mailbox tree, 10 contact list dialog, 20 folder chooser.
// Reading the database and counting run on the worker pool; the model is filled here.
// The members live in files by role: GroveNodes (the model), GroveLoading, GroveCounts,
// GroveSelection, GroveFiling, GroveMenu, GroveFolders and GroveContacts.
#include "Public/gui/TFBasefrom.h"
#include "Public/gui/TPlaceholderForm.h"
#include "Public/tree/FolderTree.h"
#include "Public/tree/TreeRoles.h"
#include "Public/frame/uHotIntf.h"

#include <QHash>
#include <QSet>
#include <memory>
#include <optional>
#include <unordered_map>

class QStandardItem;
class QStandardItemModel;
class QMenu;
class QPushButton;
class QTimer;
class QTreeView;
namespace mt::db {
class Connection;
}

class TFFolderGrove : public TFBasefrom, public IBoxTree
{
    Q_OBJECT
    Q_INTERFACES(IBoxTree)
    // The interface calls received, for the frame's own checks.
    Q_PROPERTY(QStringList Calls READ calls)
    Q_PROPERTY(bool LoadTreeOK READ LoadTreeOK)
public:
    Q_INVOKABLE explicit TFFolderGrove(QWidget *parent = nullptr);
    ~TFFolderGrove() override;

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

    QStringList calls() const { return m_calls.calls(); }
    Q_INVOKABLE void ClearCalls() { m_calls.clearCalls(); }
    // One line per node in tree order: indent, caption | BoxType | BoxID | FolderID |
    // FolderParentID | image | counted | count text | IMAP key. What the window shows,
    // for the host's state file and for tests.
    Q_INVOKABLE QString DumpTree() const;
    // The folder submenu: 1 new, 2 rename, 3 delete, on the focused node.
    Q_INVOKABLE void FolderCommand(int Tag);
    // The context menu the focused node would get: its visible captions in menu order
    // ("文件夹/新建文件夹" for submenu items), empty when no menu pops up.
    Q_INVOKABLE QStringList MenuItems();
    // Menu commands on the focused node; true when they changed anything.
    Q_INVOKABLE void ReceiveCommand();
    Q_INVOKABLE bool MarkAllReadCommand();
    Q_INVOKABLE bool EmptyCommand();
    Q_INVOKABLE void LabelsCommand();
    // Files the mails selected in the active list under the focused node of the contact
    // list dialog (variant 10): the dialog's OK.
    Q_INVOKABLE bool SetMailDragCust();
    // Whether a drop of the list's mails onto the node at a point of the tree's viewport
    // would be taken, as the tree answers a drag over it.
    Q_INVOKABLE bool AcceptsDropAt(const QPoint &pos);
    bool LoadTreeOK() const { return m_loadTreeOK; }
    QTreeView *tree() const { return m_tree; }

signals:
    // A filing (drop, move dialog, contact list dialog) ended: ok when mails were filed.
    void filingDone(bool ok);

protected:
    QString Text(int key, const QString &def) const;
    void FormCreate() override;
    void FormShow() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    using Serial = quint64;
    // A member, not a base: the module then exports no type information of its own.
    struct CallLog : TCallRecorder
    {
        using TCallRecorder::record;
    };
    void record(const QString &method, const QStringList &args) { m_calls.record(method, args); }
    CallLog m_calls;
    struct LoadResult;
    // Item data beside the caption: the node's serial, and its count text for the delegate.
    static constexpr int RoleSerial = Qt::UserRole + 1;
    static constexpr int RoleCount = mt::tree::CountRole;

    void Warn(int textKey, const QString &textDef, int titleKey, const QString &titleDef);

    // GroveNodes.cpp
    QString Caption(const MailTree &n) const;
    Serial AddNode(QStandardItem *parent, const mt::tree::TreeNode &node);
    void RemoveChildren(QStandardItem *item);
    MailTree *NodeOf(const QModelIndex &index) const;
    QStandardItem *ItemOf(Serial s) const;
    Serial SerialOf(const QModelIndex &index) const;
    std::vector<const MailTree *> ChainOf(const QModelIndex &index) const;
    void RefreshItem(QStandardItem *item);

    // GroveLoading.cpp
    void StartMainLoad();
    void FinishLoad(quint64 generation, std::vector<mt::tree::TreeNode> nodes, int listType, int contactCount);

    // GroveCounts.cpp
    void QueueCount(Serial s);
    void QueueAllCounts();
    void PostCounts();
    void ApplyCounts(quint64 generation, const std::vector<std::pair<Serial, QString>> &texts);

    // GroveSelection.cpp
    void NodeChanged(const QModelIndex &current, const QModelIndex &previous);
    void TreeClicked(const QModelIndex &index);
    void LoadListFor(const MailTree &n);

    // GroveFiling.cpp
    bool AskMove(const MailTree &t);
    // Files the mails into node t (main tree, customer tree or chooser) after the question.
    bool FileMails(Serial t, const QList<qint64> &ids, bool keepCustFolder = false);
    bool DropEvent(QEvent *event);
    void ShowFilingError(const QString &method, const QString &message);

    // GroveMenu.cpp
    void ShowMenu(const QPoint &pos);
    bool BuildMenu(QMenu &menu, const MailTree &n);
    bool RunBulk(const MailTree &node, const char *where, const QString &busyText,
                 std::optional<qint64> (*bulk)(mt::db::Connection &, const MailTree &));

    // GroveFolders.cpp
    bool AskFolderName(bool isNew, const QString &title, const QString &oldName, bool drawId, QString &name, qint64 &id);
    void ImapFolderCall(const MailTree &f, const QString &path, quint8 op, const QString &oldName);

    bool m_filing = false; // a filing or bulk statement runs: no second one meanwhile
    QTreeView *m_tree = nullptr;
    QStandardItemModel *m_model = nullptr;
    QTimer *m_countTimer = nullptr;
    std::unordered_map<Serial, std::unique_ptr<MailTree>> m_nodes;
    QHash<Serial, QStandardItem *> m_items;
    Serial m_nextSerial = 1;
    quint64 m_generation = 0; // grows with every rebuild; late loads and counts are dropped
    QSet<Serial> m_pendingCounts;
    Serial m_read0Node = 0, m_readLabel = 0; // views 100 and 120 (the labels' parent)
    mt::tree::TreeCaptions m_captions;

    QString m_tag20SelectFolder;
    bool m_isMainBoxList = false;
    QString m_loadOne;
    QString m_refocusKey;  // the node focused before a reload, chosen again after it
    QString m_currCustID;
    int m_isListType = 0;
    bool m_loadTreeOK = false;
};

// The contact list dialog's tree (variant 10): the customer tree of the customer the
// customer view handed over.
class TFFolderGroveEx : public TFFolderGrove
{
    Q_OBJECT
    // 1 when the dialog closed with OK, 2 with Cancel, 0 while open.
    Q_PROPERTY(int ModalResult READ modalResult)
public:
    Q_INVOKABLE explicit TFFolderGroveEx(QWidget *parent = nullptr);
    int modalResult() const { return m_modalResult; }

private:
    int m_modalResult = 0;
};
