#pragma once
// The customer tree form. Tag 0: the main tree of the customer view (unread counts, menu,
// search); TFClientGroveEx (Tag 1): the modal customer picker; Tag 20: the customer side
// of the move-mail dialog, driving the folder tree "FolderGroveMoveBox".
#include "Public/gui/TFBasefrom.h"
#include "Public/gui/TPlaceholderForm.h"
#include "Public/frame/uHotIntf.h"
#include "plugins/clientgrove/CustomerGrove.h"
#include "plugins/clientgrove/GroveModel.h"

#include <QSet>

class QFrame;
class QLineEdit;
class QMenu;
class QTableWidget;
class QTimer;
class QToolButton;
class QTreeView;

class TFClientGrove : public TFBasefrom, public IClientGrove
{
    Q_OBJECT
    Q_INTERFACES(IClientGrove)
    Q_PROPERTY(bool LoadTreeOK READ LoadTreeOK)
    // The interface calls received, for the frame's own checks.
    Q_PROPERTY(QStringList Calls READ calls)
public:
    Q_INVOKABLE explicit TFClientGrove(QWidget *parent = nullptr);
    ~TFClientGrove() override;

    void GetTreeCount(int Mode) override;
    void ReloadTree() override;

    // One line per node in tree order: indent, text | CustID | CustType | image |
    // CustGroupID | CustColor | CustCY | count text.
    Q_INVOKABLE QString DumpTree() const;
    // Focuses the n-th node (tree order) whose CustID is id and whose CustCY is cy; false when none.
    Q_INVOKABLE bool FocusNode(const QString &id, int cy = -1);
    // The focused node's record, null without one.
    ClientGrove *FocusedNode() const;
    // Hands the focused node to the module page shown now (main tree), as a focus change
    // does: the host calls it when the user switches pages.
    Q_INVOKABLE void DriveCurrentPage();
    // The search pop-up (main tree), opened as the drop-down button does.
    Q_INVOKABLE void OpenSearch();
    // Menu commands on the focused node: 0 refresh, 1 default order, 2 by name, 3 new customer,
    // 4 new contact, 5 frequent.
    Q_INVOKABLE void MenuCommand(int command);
    // The captions of the menu a right click on the focused node shows ("排序/客户名称" for
    // a sub-menu's items); empty where no menu shows.
    Q_INVOKABLE QStringList MenuItems();
    // Count jobs still waiting or running; a build under way or still to come counts as one
    // (its counts follow it).
    Q_INVOKABLE int PendingCounts() const { return int(m_pending.size()) + m_running + (m_countAll ? 1 : 0) + (m_loadTreeOK ? 1 : 0); }
    bool LoadTreeOK() const { return m_loadTreeOK; }
    QTreeView *tree() const { return m_tree; }
    QStringList calls() const { return m_calls.calls(); }
    Q_INVOKABLE void ClearCalls() { m_calls.clearCalls(); }

signals:
    // A drop of mails on a customer has run its dialog and recounts.
    void dropDone();

protected:
    void FormShow() override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    // The picker's OK button.
    void PickerOK();

private:
    using Node = int; // position in the shown tree
    // A member, not a base: the module then exports no type information of its own.
    struct CallLog : TCallRecorder
    {
        using TCallRecorder::record;
    };
    CallLog m_calls;
    template <class Fn>
    void Guarded(const char *where, Fn &&fn);
    ClientGrove *NodeOf(const QModelIndex &index) const;
    void WatchCurrent();
    void NodeChanged(const QModelIndex &current);
    void ShowMenu(const QPoint &pos);
    void BuildMenu(QMenu &menu, const ClientGrove *n);
    bool AcceptsDropAt(const QPoint &pos) const;
    bool DragEvent(QEvent *event);
    void DropOnCustomer(const QString &custId);
    void QueueCount(Node s);
    void PostCounts();
    void ApplyCounts(quint64 generation, const QHash<qint64, QString> &texts);
    void RunSearch();
    void ChooseSearchRow();
    IClientCard *OpenCardWindow();

    QTreeView *m_tree = nullptr;
    mt::customers::GroveModel *m_model = nullptr;
    QTimer *m_countTimer = nullptr;
    quint64 m_loadSerial = 0;
    quint64 m_generation = 0; // grows with every rebuild; counts of older builds are dropped
    QSet<Node> m_pending;
    bool m_countAll = false;
    int m_running = 0;
    bool m_loadTreeOK = false;

    QToolButton *m_searchButton = nullptr;
    QFrame *m_searchPopup = nullptr;
    QLineEdit *m_searchText = nullptr;
    QTableWidget *m_searchGrid = nullptr;
};

class TFClientGroveEx : public TFClientGrove
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit TFClientGroveEx(QWidget *parent = nullptr);
};
