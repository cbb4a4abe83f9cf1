#pragma once
// The attachment manager ("附件管理"): every attachment of every stored mail, by date range
// or account on the main page, by contact on the customer page, searchable by file name;
// a row can be opened, saved, forwarded in a new mail or traced back to its mail.
#include "Public/frame/MailRecords.h"
#include "Public/gui/TFBasefrom.h"
#include "Public/frame/uHotIntf.h"
#include "plugins/satchel/AttaQuery.h"

#include <QDate>
#include <optional>

class QAction;
class QLineEdit;
class QMenu;
class QStackedWidget;
class QStandardItem;
class QStandardItemModel;
class QTreeView;
class TFAttaList;

class TFSatchel : public TFBasefrom, public IModulesGetCustInof, public IToolsMenu
{
    Q_OBJECT
    Q_INTERFACES(IModulesGetCustInof IToolsMenu)
public:
    Q_INVOKABLE explicit TFSatchel(QWidget *parent = nullptr);
    ~TFSatchel() override;

    void GetClientCard(ClientGrove *Data) override;
    void GetOPenMenu(int X, int Y) override;

    // The day the date ranges count from; today unless set (tests).
    void setToday(const QDate &day) { m_today = day; }

    // For tests and the benchmark.
    TFAttaList *mainList() const { return FAttaList1; }
    TFAttaList *customerList() const { return FAttaList2; }
    TFAttaList *currentList() const;
    QTreeView *mainTree() const { return AttaListBox; }
    QTreeView *customerTree() const { return FolderGrove; }
    QLineEdit *searchBox() const { return EdtQuery; }
    int pageIndex() const;
    QMenu *rowMenu() const { return m_rowMenu; }
    QMenu *toolsMenu() const { return m_toolsMenu; }
    QString currentCustomer() const { return CurrCust; }

    // The row commands, on the current page's list.
    void openFile();
    void saveAs();
    void forward();
    void openMail();
    // Enter in the search box.
    void search();

protected:
    void FormCreate() override;
    void FormShow() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildMainTree();
    void buildCustomerTree(qint64 custId);
    void mainNodeChanged(const QModelIndex &current);
    void customerNodeChanged(const QModelIndex &current);
    void startLoad(TFAttaList *list, const satchel::AttaFilter &filter);
    void loadEnded();
    void warnMissing(const QStringList &names);
    QDate today() const { return m_today.isValid() ? m_today : QDate::currentDate(); }

    QStackedWidget *m_pages = nullptr;
    QTreeView *AttaListBox = nullptr;
    QStandardItemModel *m_mainModel = nullptr;
    QTreeView *FolderGrove = nullptr;
    QStandardItemModel *m_custModel = nullptr;
    TFAttaList *FAttaList1 = nullptr;
    TFAttaList *FAttaList2 = nullptr;
    QLineEdit *EdtQuery = nullptr;
    QMenu *m_rowMenu = nullptr;
    QMenu *m_toolsMenu = nullptr;
    QList<QAction *> m_commands;

    QString CurrCust;
    std::optional<satchel::AttaFilter> AttaListSQL;     // filter of the main page's chosen node
    std::optional<satchel::AttaFilter> AttaListCustSQL; // and of the customer page's
    QString m_saveFolder;                               // where the last save went
    QDate m_today;
    int m_loads = 0;                                    // lists loading (the wait text shows)
};
