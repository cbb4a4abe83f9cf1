#pragma once
// The customer list ("ClientRoll"): the customers of the group focused in the customer
// tree, the focused customer's follow-ups in a panel below, and the follow-up summary on
// a second tab; add, open, delete, reorder by drag and drop, and the export.
#include "Public/customers/CustomerList.h"
#include "Public/customers/gui/FollowUpPanel.h"
#include "Public/gui/TFBasefrom.h"
#include "Public/frame/uHotIntf.h"

#include <QAbstractTableModel>
#include <QTableView>
#include <functional>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QSplitter;
class QTabWidget;

namespace mt::customers {

// The customer rows, read-only, in custsortid order.
class CustomerListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { CustNo, CustName, Grade, TypeName, FromName, Country, CustUrl, TelNo, FaxNo, Address, CreateDate, ColumnCount };
    using QAbstractTableModel::QAbstractTableModel;

    void SetList(CustomerList list);
    const CustomerList &List() const { return m_list; }
    bool HasRow(int row) const { return row >= 0 && row < m_list.size(); }
    int RowOfCustomer(qint64 custId) const { return m_list.rowOf(custId); }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction; }
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;

private:
    CustomerList m_list;
};

// The customer grid: rows dragged onto another row of the same grid reorder the list.
class CustomerGrid : public QTableView
{
    Q_OBJECT
public:
    explicit CustomerGrid(QWidget *parent = nullptr);
    std::function<void(int target)> onDrop;

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
};

// The summary rows: the follow-up grid's columns with the customer's name in front.
class SummaryModel : public FollowUpModel
{
    Q_OBJECT
public:
    explicit SummaryModel(QObject *parent = nullptr);
    void SetSummary(std::vector<SummaryRow> rows);
    const std::vector<SummaryRow> &Summary() const { return m_summary; }

    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::vector<SummaryRow> m_summary;
};

} // namespace mt::customers

class TFClientRoll : public TFBasefrom, public IClientRoll
{
    Q_OBJECT
    Q_INTERFACES(ICustCurrData IClientRoll)
public:
    Q_INVOKABLE explicit TFClientRoll(QWidget *parent = nullptr);

    void GetCurrData(ClientGrove *Data) override;

    // The group filter: 0 every customer, -1 the frequent ones, else one type.
    void GetDate(qint64 groupId);
    qint64 CustGroupID() const { return m_custGroupId; }

    // Toolbar and grid actions, as the buttons run them.
    void AddCustomer();
    void OpenCustomer(int row);
    // Deletes the focused customer after the question; true when it was deleted.
    bool DeleteCustomer();
    Q_INVOKABLE void RefreshList();
    void ShowExport();
    // The rows at these positions (selection order) dropped on the target row; true when
    // a new order was stored.
    bool MoveCustomers(const std::vector<int> &rows, int target);
    // Shows the follow-ups of the customer on this row.
    void FocusCustomer(int row);

    // The summary tab.
    mt::customers::SummaryFilter Filter() const;
    // "查询": true when the query ran (the grid then shows its rows).
    bool RunSummary();
    // "导出" of the summary to path (.xlsx added); true when written.
    bool ExportSummary(const QString &path);
    void SetClock(std::function<QDateTime()> clock);

    mt::customers::CustomerListModel *Model() const { return m_model; }
    mt::customers::CustomerGrid *Grid() const { return m_grid; }
    mt::customers::TFollowUpPanel *Panel() const { return m_panel; }
    mt::customers::SummaryModel *SummaryRows() const { return m_summary; }
    QTableView *SummaryGrid() const { return m_summaryGrid; }
    QSplitter *Splitter() const { return m_splitter; }
    QTabWidget *Tabs() const { return m_tabs; }
    // The lower panel's height, as stored in layout.ini.
    int PanelHeight() const;

protected:
    void FormShow() override;

private:
    template <class Fn>
    void Guarded(const char *where, Fn &&fn);
    QWidget *BuildListPage();
    QWidget *BuildSummaryPage();
    void LoadFilterLists();
    void RestoreLayout();
    void SaveLayout();
    void UpdateCount();
    // The group's rows, and the follow-ups of the customer to focus (keep if listed, else
    // the first), read on the worker pool in one go; false when the form was closed or a
    // newer load replaced this one meanwhile.
    struct LoadedList
    {
        mt::customers::CustomerList list;
        int focusRow = -1;
        std::vector<mt::customers::TrackListRow> tracks;
    };
    bool LoadList(qint64 groupId, qint64 keep, LoadedList &out);
    void ShowList(qint64 groupId, LoadedList loaded);
    QString FocusedName() const;
    qint64 FocusedCustomer() const;

    qint64 m_custGroupId = 0;
    qint64 m_listGroup = 0; // the filter the list shows
    quint64 m_loadSerial = 0;
    std::function<QDateTime()> m_clock;
    QTabWidget *m_tabs = nullptr;
    QSplitter *m_splitter = nullptr;
    mt::customers::CustomerListModel *m_model = nullptr;
    mt::customers::CustomerGrid *m_grid = nullptr;
    QLabel *m_count = nullptr;
    mt::customers::TFollowUpPanel *m_panel = nullptr;
    QCheckBox *m_byRemind = nullptr, *m_byCreate = nullptr;
    QDateEdit *m_remindFrom = nullptr, *m_remindTo = nullptr, *m_createFrom = nullptr, *m_createTo = nullptr;
    QComboBox *m_status = nullptr, *m_label = nullptr, *m_stage = nullptr, *m_way = nullptr;
    QLineEdit *m_memo = nullptr, *m_situation = nullptr;
    mt::customers::SummaryModel *m_summary = nullptr;
    QTableView *m_summaryGrid = nullptr;
    bool m_layoutRestored = false;
    bool m_showingList = false; // the list sets its focused row and follow-ups itself
};
