/*
 * The customer list form has two tabs. The list tab shows one group's customers in a read-only
 * grid with band captions above it, and below a splitter the focused customer's follow-ups;
 * dragging rows reorders them by rewriting their sort values. The summary tab filters follow-ups
 * across customers by dates, status, dictionary choices and text, and exports them to a workbook.
 * Lists load through LoadList, whose serial discards any load overtaken by a newer one. ShowList
 * then hands the rows and the follow-ups already loaded to the grid and the panel together.
 */
#include "plugins/clientroll/TFClientRoll.h"

#include "Public/core/LogGuard.h"
#include "Public/frame/MailRecords.h"
#include "Public/customers/CustomerExport.h"
#include "Public/customers/SortOrder.h"
#include "Public/customers/gui/TFTrackInfo.h"
#include "Public/gui/Prompts.h"
#include "Public/gui/RowNumberHeader.h"
#include "Public/frame/uIntFunct.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"
#include "platform/win/WorkerPool.h"
#include "plugins/clientroll/BandBar.h"
#include "plugins/clientroll/TFCustExcelExp.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDragMoveEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QSharedPointer>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace mt::customers {

namespace {

// Texts here come from section "1003"; Text turns the numeric key into its string.
const QString Section = QStringLiteral("1003");
// Drag payload type: the dragged customer ids joined by commas.
const char *const DragType = "application/x-mailtarvo-custids";

QString Text(int key, const char *def)
{
    return LangText(Section, QString::number(key), QString::fromUtf8(def));
}

QString LayoutFile()
{
    return GetOptionDir() + QStringLiteral("layout.ini");
}

const QString LayoutSection = QStringLiteral("TFClientRoll");
const QString PanelHeightKey = QStringLiteral("Panel1.Height");
// Follow-up pane height used when layout.ini holds no positive number.
constexpr int DefaultPanelHeight = 200;
// Smallest height of either splitter pane; RestoreLayout needs room for two.
constexpr int MinPane = 60;

} // namespace

// ---- customer rows ------------------------------------------------------------------------

void CustomerListModel::SetList(CustomerList list)
{
    // The outgoing list is swapped into a shared holder inside the reset, so the view never sees a
    // half-replaced list, and the holder is released on a worker.
    auto old = QSharedPointer<CustomerList>::create();
    beginResetModel();
    std::swap(*old, m_list);
    m_list = std::move(list);
    endResetModel();
    // Tens of thousands of rows take a while to free: not in the main thread.
    mt::WorkerPool::instance().post([old = std::move(old)]() mutable { old.reset(); });
}

int CustomerListModel::rowCount(const QModelIndex &parent) const
{
    // Flat table: a valid parent has no children.
    return parent.isValid() ? 0 : m_list.size();
}

int CustomerListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant CustomerListModel::data(const QModelIndex &index, int role) const
{
    // Only the display and tooltip roles have text, and both give the same value.
    if (!index.isValid() || !HasRow(index.row()) || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    // Maps column number to list field; the order must match the header captions and the widths
    // set in BuildListPage.
    static const CustomerList::Field fields[ColumnCount] = {
        CustomerList::CustNo,  CustomerList::CustName, CustomerList::Grade, CustomerList::TypeName,
        CustomerList::FromName, CustomerList::Country, CustomerList::CustUrl, CustomerList::TelNo,
        CustomerList::FaxNo,   CustomerList::Address,  CustomerList::CreateDate};
    if (index.column() < 0 || index.column() >= ColumnCount)
        return {};
    return m_list.text(index.row(), fields[index.column()]);
}

QVariant CustomerListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    static const char *const defaults[ColumnCount] = {"编号", "全称", "等级", "客户类型", "客户来源", "国家",
                                                      "网址", "电话", "传真", "地址", "创建时间"};
    // Captions use keys 106 to 116, one per column, with the default beside it.
    static const int keys[ColumnCount] = {106, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116};
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < ColumnCount)
        return Text(keys[section], defaults[section]);
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags CustomerListModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Every valid cell can be dragged and dropped on; the grid decides which drops it accepts.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
}

QStringList CustomerListModel::mimeTypes() const
{
    return {QLatin1String(DragType)};
}

QMimeData *CustomerListModel::mimeData(const QModelIndexList &indexes) const
{
    QStringList ids;
    // With whole-row selection, each row arrives once per column. seen keeps one id per row, e.g.
    // 2 rows × 11 columns give 22 indexes but 2 ids.
    QSet<int> seen;
    for (const QModelIndex &i : indexes)
        if (HasRow(i.row()) && !seen.contains(i.row())) {
            seen.insert(i.row());
            ids << QString::number(m_list.custId(i.row()));
        }
    auto *mime = new QMimeData;
    // Latin-1 suffices since only digits and commas go in.
    mime->setData(QLatin1String(DragType), ids.join(QLatin1Char(',')).toLatin1());
    return mime;
}

CustomerGrid::CustomerGrid(QWidget *parent) : QTableView(parent)
{
    setDragEnabled(true);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::CopyAction);
    setDropIndicatorShown(true);
}

void CustomerGrid::dragEnterEvent(QDragEnterEvent *event)
{
    // Only drags started in this grid and carrying the id type are accepted.
    if (event->source() == this && event->mimeData()->hasFormat(QLatin1String(DragType)))
        event->acceptProposedAction();
    else
        event->ignore();
}

void CustomerGrid::dragMoveEvent(QDragMoveEvent *event)
{
    const QModelIndex at = indexAt(event->position().toPoint());
    // Hovering over a selected row, one being moved, is refused.
    if (event->source() == this && at.isValid() && !selectionModel()->isRowSelected(at.row(), {}))
        event->acceptProposedAction();
    else
        event->ignore();
}

void CustomerGrid::dropEvent(QDropEvent *event)
{
    const QModelIndex at = indexAt(event->position().toPoint());
    if (event->source() != this || !at.isValid()) {
        event->ignore();
        return;
    }
    // Copy, so that the view removes nothing itself; the list is reloaded in the new order.
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // onDrop gets the target row; if it is unset, the drop is accepted but nothing moves.
    if (onDrop)
        onDrop(at.row());
}

// ---- summary rows -------------------------------------------------------------------------

SummaryModel::SummaryModel(QObject *parent) : FollowUpModel(FollowUpTexts::List(), parent) {}

void SummaryModel::SetSummary(std::vector<SummaryRow> rows)
{
    // The follow-up part of each row goes to the base model, and the full rows stay in m_summary
    // for the customer names, in the same order.
    std::vector<TrackListRow> tracks;
    tracks.reserve(rows.size());
    for (const SummaryRow &r : rows)
        tracks.push_back(r.track);
    m_summary = std::move(rows);
    SetRows(std::move(tracks));
}

int SummaryModel::columnCount(const QModelIndex &parent) const
{
    // One more column than the follow-up model: column 0 holds the customer name.
    return parent.isValid() ? 0 : FollowUpModel::ColumnCount + 1;
}

QVariant SummaryModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_summary.size()))
        return {};
    if (index.column() == 0) {
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
            return m_summary[size_t(index.row())].custName;
        // Roles other than text on column 0 borrow the base model's column 0.
        return FollowUpModel::data(FollowUpModel::index(index.row(), 0), role);
    }
    // Every other column is shifted by one into the base model; e.g. column 3 here reads base
    // column 2.
    return FollowUpModel::data(FollowUpModel::index(index.row(), index.column() - 1), role);
}

QVariant SummaryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return SummaryCaptions().value(section);
    return FollowUpModel::headerData(section, orientation, role);
}

} // namespace mt::customers

using namespace mt::customers;

// ---- form ---------------------------------------------------------------------------------

TFClientRoll::TFClientRoll(QWidget *parent) : TFBasefrom(parent)
{
    setObjectName(QStringLiteral("TFClientRoll"));
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("PageControl"));
    m_tabs->addTab(BuildListPage(), Text(100, "客户信息"));
    m_tabs->addTab(BuildSummaryPage(), Text(300, "跟进汇总"));
    lay->addWidget(m_tabs);
    FormCreate();
}

template <class Fn>
void TFClientRoll::Guarded(const char *where, Fn &&fn)
{
    LogGuarded("TFClientRoll", where, std::forward<Fn>(fn));
}

QWidget *TFClientRoll::BuildListPage()
{
    auto *page = new QWidget(this);
    auto *lay = new QVBoxLayout(page);
    lay->setContentsMargins(2, 2, 2, 2);
    auto *bar = new QHBoxLayout;
    const auto button = [&](const char *name, int key, const char *def, QKeySequence keys) {
        auto *b = new QToolButton(page);
        b->setObjectName(QLatin1String(name));
        b->setText(Text(key, def));
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        b->setMinimumWidth(56);
        // An empty key sequence sets no shortcut.
        if (!keys.isEmpty())
            b->setShortcut(keys);
        bar->addWidget(b);
        return b;
    };
    QToolButton *add = button("BtnAdd", 101, "添加", QKeySequence(Qt::CTRL | Qt::Key_N));
    QToolButton *del = button("BtnDelete", 102, "删除", QKeySequence(Qt::Key_Delete));
    QToolButton *refresh = button("BtnRefresh", 103, "刷新", QKeySequence(Qt::Key_F5));
    QToolButton *exp = button("BtnExport", 302, "导出", QKeySequence());
    bar->addStretch(1);
    m_count = new QLabel(page);
    m_count->setObjectName(QStringLiteral("GroupCount"));
    bar->addWidget(m_count);
    lay->addLayout(bar);

    m_splitter = new QSplitter(Qt::Vertical, page);
    m_splitter->setObjectName(QStringLiteral("cxSplitter1"));
    // Neither pane can collapse; each is held to at least MinPane.
    m_splitter->setChildrenCollapsible(false);
    m_model = new CustomerListModel(this);
    auto *upper = new QWidget(m_splitter);
    auto *ul = new QVBoxLayout(upper);
    ul->setContentsMargins(0, 0, 0, 0);
    ul->setSpacing(0);
    m_grid = new CustomerGrid(upper);
    m_grid->setObjectName(QStringLiteral("CustGrid"));
    m_grid->setModel(m_model);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->setWordWrap(false);
    m_grid->verticalHeader()->setDefaultSectionSize(22);
    upper->setMinimumHeight(MinPane);
    TRowNumberHeader::Install(m_grid, 40);
    const int widths[CustomerListModel::ColumnCount] = {80, 200, 60, 90, 90, 70, 150, 100, 100, 200, 135};
    for (int c = 0; c < CustomerListModel::ColumnCount; ++c)
        m_grid->setColumnWidth(c, widths[c]);
    // The selected rows, sorted ascending, go to MoveCustomers with the target row.
    m_grid->onDrop = [this](int target) {
        Guarded("cxGridClientDragDrop", [&] {
            std::vector<int> rows;
            for (const QModelIndex &i : m_grid->selectionModel()->selectedRows())
                rows.push_back(i.row());
            std::sort(rows.begin(), rows.end());
            MoveCustomers(rows, target);
        });
    };
    // Band ranges are inclusive: CustNo to CustName, then Grade to CreateDate.
    ul->addWidget(new TBandBar(m_grid, {{Text(104, "基本信息"), CustomerListModel::CustNo, CustomerListModel::CustName},
                                        {Text(105, "辅助信息"), CustomerListModel::Grade, CustomerListModel::CreateDate}},
                               upper));
    ul->addWidget(m_grid, 1);
    auto *lower = new QTabWidget(m_splitter);
    lower->setObjectName(QStringLiteral("Panel1"));
    lower->setMinimumHeight(MinPane);
    m_panel = new TFollowUpPanel(FollowUpTexts::List(), lower);
    // The panel asks for its caption each time, getting the focused customer's name.
    m_panel->SetCaptionSource([this] { return FocusedName(); });
    lower->addTab(m_panel, Text(200, "商机跟进"));
    m_splitter->addWidget(upper);
    m_splitter->addWidget(lower);
    // Extra height goes to the customer grid; the follow-up pane keeps its size.
    m_splitter->setStretchFactor(0, 1);
    m_splitter->setStretchFactor(1, 0);
    lay->addWidget(m_splitter, 1);

    connect(add, &QToolButton::clicked, this, [this] { AddCustomer(); });
    connect(del, &QToolButton::clicked, this, [this] { DeleteCustomer(); });
    connect(refresh, &QToolButton::clicked, this, [this] { RefreshList(); });
    connect(exp, &QToolButton::clicked, this, [this] { ShowExport(); });
    // A double-click opens the row's card, and moving the current row refreshes the follow-up
    // panel.
    connect(m_grid, &QTableView::doubleClicked, this, [this](const QModelIndex &i) { OpenCustomer(i.row()); });
    connect(m_grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &current) { FocusCustomer(current.row()); });
    // Every splitter drag writes the follow-up pane's height to layout.ini.
    connect(m_splitter, &QSplitter::splitterMoved, this, [this] { Guarded("cxSplitter1Moved", [this] { SaveLayout(); }); });
    return page;
}

QWidget *TFClientRoll::BuildSummaryPage()
{
    auto *page = new QWidget(this);
    auto *lay = new QVBoxLayout(page);
    lay->setContentsMargins(4, 4, 4, 4);
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(6);
    const auto dateEdit = [page](const char *name) {
        auto *e = new QDateEdit(page);
        e->setObjectName(QLatin1String(name));
        e->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        e->setCalendarPopup(true);
        e->setMinimumWidth(110);
        return e;
    };
    const auto combo = [page](const char *name) {
        auto *c = new QComboBox(page);
        c->setObjectName(QLatin1String(name));
        c->setMinimumWidth(110);
        return c;
    };
    m_byRemind = new QCheckBox(Text(303, "下次跟进时间"), page);
    m_byRemind->setObjectName(QStringLiteral("ChkRemind"));
    m_remindFrom = dateEdit("RemindFrom");
    m_remindTo = dateEdit("RemindTo");
    m_byCreate = new QCheckBox(Text(305, "创建日期"), page);
    m_byCreate->setObjectName(QStringLiteral("ChkCreate"));
    m_createFrom = dateEdit("CreateFrom");
    m_createTo = dateEdit("CreateTo");
    m_status = combo("CbStatus");
    // Status data is 0 for all, 3 and 2 for the other two choices; Filter passes the number on.
    m_status->addItem(Text(513, "所有"), 0);
    m_status->addItem(QStringLiteral("正在跟进"), 3);
    m_status->addItem(Text(204, "跟进完成"), 2);
    m_label = combo("CbLabel");
    m_stage = combo("CbStage");
    m_way = combo("CbWay");
    m_memo = new QLineEdit(page);
    m_memo->setObjectName(QStringLiteral("EdMemo"));
    m_situation = new QLineEdit(page);
    m_situation->setObjectName(QStringLiteral("EdSituation"));
    auto *query = new QPushButton(Text(301, "查询"), page);
    query->setObjectName(QStringLiteral("BtnQuery"));
    query->setDefault(true);
    auto *exp = new QPushButton(Text(302, "导出"), page);
    exp->setObjectName(QStringLiteral("BtnSummaryExport"));

    grid->addWidget(m_byRemind, 0, 0);
    grid->addWidget(m_remindFrom, 0, 1);
    grid->addWidget(new QLabel(Text(304, "至"), page), 0, 2);
    grid->addWidget(m_remindTo, 0, 3);
    grid->addWidget(new QLabel(Text(307, "跟进状态"), page), 0, 4);
    grid->addWidget(m_status, 0, 5);
    grid->addWidget(new QLabel(Text(308, "跟进标签"), page), 0, 6);
    grid->addWidget(m_label, 0, 7);
    grid->addWidget(new QLabel(Text(311, "商机"), page), 0, 8);
    grid->addWidget(m_memo, 0, 9);
    grid->addWidget(query, 0, 10);
    grid->addWidget(m_byCreate, 1, 0);
    grid->addWidget(m_createFrom, 1, 1);
    grid->addWidget(new QLabel(Text(306, "至"), page), 1, 2);
    grid->addWidget(m_createTo, 1, 3);
    grid->addWidget(new QLabel(Text(309, "跟进阶段"), page), 1, 4);
    grid->addWidget(m_stage, 1, 5);
    grid->addWidget(new QLabel(Text(310, "跟进方式"), page), 1, 6);
    grid->addWidget(m_way, 1, 7);
    grid->addWidget(new QLabel(Text(312, "跟进内容"), page), 1, 8);
    grid->addWidget(m_situation, 1, 9);
    grid->addWidget(exp, 1, 10);
    // Column 9, holding the two text fields, takes the spare width.
    grid->setColumnStretch(9, 1);
    lay->addLayout(grid);

    m_summary = new SummaryModel(this);
    m_summaryGrid = new QTableView(page);
    m_summaryGrid->setObjectName(QStringLiteral("SummaryGrid"));
    m_summaryGrid->setModel(m_summary);
    m_summaryGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_summaryGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_summaryGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_summaryGrid->setWordWrap(false);
    m_summaryGrid->verticalHeader()->setDefaultSectionSize(22);
    TRowNumberHeader::Install(m_summaryGrid, 40);
    // Widths for the first ten columns, customer name first; the last section also stretches.
    const int widths[] = {180, 200, 70, 70, 70, 70, 110, 135, 135, 70};
    for (int c = 0; c < 10; ++c)
        m_summaryGrid->setColumnWidth(c, widths[c]);
    m_summaryGrid->horizontalHeader()->setStretchLastSection(true);
    lay->addWidget(m_summaryGrid, 1);

    // Must come after m_summary exists, since the clock is passed to it; an empty clock sets all
    // four date fields to the system's current date.
    SetClock({});
    connect(query, &QPushButton::clicked, this, [this] { RunSummary(); });
    connect(m_memo, &QLineEdit::returnPressed, this, [this] { RunSummary(); });
    connect(m_situation, &QLineEdit::returnPressed, this, [this] { RunSummary(); });
    connect(exp, &QPushButton::clicked, this, [this] {
        Guarded("BtnSummaryExportClick", [this] {
            // The file name defaults to a workbook in the documents folder; cancelling writes
            // nothing.
            const QString name = QFileDialog::getSaveFileName(this, Text(302, "导出"), mt::gui::InDocuments(QStringLiteral("跟进汇总.xlsx")),
                                                              QStringLiteral("Excel (*.xlsx)"));
            if (!name.isEmpty())
                ExportSummary(name);
        });
    });
    connect(m_summaryGrid, &QTableView::doubleClicked, this, [this](const QModelIndex &i) {
        Guarded("cxGridSummaryDblClick", [&] {
            // A double-click outside the loaded rows does nothing.
            if (i.row() < 0 || i.row() >= int(m_summary->Summary().size()))
                return;
            const SummaryRow &r = m_summary->Summary()[size_t(i.row())];
            const QString caption = Text(506, "客户跟进情况") + QStringLiteral(" - ") + r.custName;
            // A true result from the follow-up dialog reruns the query so the grid shows the
            // change.
            if (TFTrackInfo::Run(this, 2, r.track.trackId, caption))
                RunSummary();
        });
    });
    return page;
}

void TFClientRoll::SetClock(std::function<QDateTime()> clock)
{
    m_clock = std::move(clock);
    // Today comes from the given clock when there is one, otherwise from system time; e.g. a clock
    // returning noon of some day sets each date field to that day.
    const QDate today = (m_clock ? m_clock() : QDateTime::currentDateTime()).date();
    for (QDateEdit *e : {m_remindFrom, m_remindTo, m_createFrom, m_createTo})
        e->setDate(today);
    m_summary->SetClock(m_clock);
    if (m_panel)
        m_panel->SetClock(m_clock);
}

void TFClientRoll::FormShow()
{
    TFBasefrom::FormShow();
    Guarded("FormShow", [this] {
        // Filter lists reload on every show, and the customer list loads with group id 0.
        LoadFilterLists();
        GetDate(0);
    });
    // Sizes are known once the form is laid out.
    QTimer::singleShot(0, this, [this] { Guarded("FormShow", [this] { RestoreLayout(); }); });
}

void TFClientRoll::LoadFilterLists()
{
    mt::db::Connection conn;
    // Each combo starts with an "all" entry of id 0, then the dictionary rows of one dtype: labels
    // 0, stages 1, ways 3.
    const auto fill = [&](QComboBox *box, int dtype) {
        box->clear();
        box->addItem(Text(513, "所有"), qint64(0));
        for (const Choice &c : DictionaryChoices(conn, dtype))
            box->addItem(c.text, c.id);
        box->setCurrentIndex(0);
    };
    fill(m_label, 0);
    fill(m_stage, 1);
    fill(m_way, 3);
}

int TFClientRoll::PanelHeight() const
{
    bool ok = false;
    // A missing or unparsable value, or one not above zero, falls back to 200.
    const int h = ReadIniFile(LayoutFile(), LayoutSection, PanelHeightKey).trimmed().toInt(&ok);
    return ok && h > 0 ? h : DefaultPanelHeight;
}

void TFClientRoll::RestoreLayout()
{
    // total excludes the handle. Below 2 × MinPane, that is 120, both minimums cannot fit, so the
    // sizes stay as they are.
    const int total = m_splitter->height() - m_splitter->handleWidth();
    if (total < 2 * MinPane)
        return;
    // The stored height is clamped so both panes keep MinPane; e.g. total 500 and stored 480 gives
    // a panel of 440 and a grid of 60.
    const int panel = std::clamp(PanelHeight(), MinPane, total - MinPane);
    m_splitter->setSizes({total - panel, panel});
    m_layoutRestored = true;
}

void TFClientRoll::SaveLayout()
{
    const QList<int> sizes = m_splitter->sizes();
    // Only a two-pane layout with a lower pane taller than zero is written.
    if (sizes.size() == 2 && sizes[1] > 0)
        WriteIniFile(LayoutFile(), LayoutSection, PanelHeightKey, QString::number(sizes[1]));
}

void TFClientRoll::GetCurrData(ClientGrove *Data)
{
    Guarded("GetCurrData", [&] {
        if (!Data)
            return;
        // The group id is kept for AddCustomer. The list then loads for the trimmed CustID read as
        // a number, and text that isn't a number reads as 0.
        m_custGroupId = Data->CustGroupID;
        GetDate(Data->CustID.trimmed().toLongLong());
    });
}

bool TFClientRoll::LoadList(qint64 groupId, qint64 keep, LoadedList &out)
{
    // Each load takes a new serial; only the most recent one may show its result.
    const quint64 load = ++m_loadSerial;
    const QPointer<TFClientRoll> self(this);
    auto got = QSharedPointer<LoadedList>::create();
    // The lambda writes only into got, which the shared pointer keeps alive even if the form goes
    // away. It reads the list, picks the row holding keep or else row 0, and loads that customer's
    // follow-ups.
    mt::gui::LoadOffMainThread(this, QStringLiteral("正在加载客户列表……"), [got, groupId, keep] {
        mt::db::Connection conn;
        got->list = LoadCustomerList(conn, groupId);
        // An empty list leaves focusRow and tracks at their defaults.
        if (got->list.size() == 0)
            return;
        const int row = keep > 0 ? got->list.rowOf(keep) : -1;
        got->focusRow = row >= 0 ? row : 0;
        got->tracks = LoadCustomerTracks(conn, got->list.custId(got->focusRow));
    });
    // Closed meanwhile, or a newer load (another group focused) replaced this one.
    if (!self || load != m_loadSerial) {
        // Discarded results are freed on a worker too.
        mt::WorkerPool::instance().post([got = std::move(got)]() mutable { got.reset(); });
        return false;
    }
    out = std::move(*got);
    return true;
}

void TFClientRoll::ShowList(qint64 groupId, LoadedList loaded)
{
    m_listGroup = groupId;
    m_model->SetList(std::move(loaded.list));
    UpdateCount();
    // focusRow is checked against the model, so an empty list focuses nothing and the panel gets
    // customer 0 with no follow-ups.
    const int row = m_model->HasRow(loaded.focusRow) ? loaded.focusRow : -1;
    if (row >= 0) {
        // The follow-ups came with the rows: focusing the row must not read them again.
        const QScopedValueRollback<bool> quiet(m_showingList, true);
        m_grid->setCurrentIndex(m_model->index(row, 0));
    }
    m_panel->ShowCustomer(row >= 0 ? m_model->List().custId(row) : 0, row >= 0 ? std::move(loaded.tracks) : std::vector<TrackListRow>{});
}

void TFClientRoll::GetDate(qint64 groupId)
{
    LoadedList loaded;
    if (LoadList(groupId, 0, loaded))
        ShowList(groupId, std::move(loaded));
}

void TFClientRoll::UpdateCount()
{
    // Shows the loaded row count, e.g. "共计 12".
    m_count->setText(QStringLiteral("共计 %1").arg(m_model->rowCount()));
}

qint64 TFClientRoll::FocusedCustomer() const
{
    const int row = m_grid->currentIndex().row();
    return m_model->HasRow(row) ? m_model->List().custId(row) : 0;
}

QString TFClientRoll::FocusedName() const
{
    const int row = m_grid->currentIndex().row();
    return m_model->HasRow(row) ? m_model->List().text(row, CustomerList::CustName) : QString();
}

void TFClientRoll::FocusCustomer(int row)
{
    // Focus moves made by ShowList are ignored here, since the panel already got those follow-ups.
    if (m_showingList)
        return;
    Guarded("cxGridClientCellClick", [&] {
        // A row outside the list sets customer 0.
        m_panel->SetCustomer(m_model->HasRow(row) ? m_model->List().custId(row) : 0);
    });
}

void TFClientRoll::RefreshList()
{
    Guarded("BtnRefreshClick", [this] {
        LoadedList loaded;
        // Reloads the group last shown, trying to keep focus on the same customer.
        if (LoadList(m_listGroup, FocusedCustomer(), loaded))
            ShowList(m_listGroup, std::move(loaded));
    });
}

void TFClientRoll::AddCustomer()
{
    Guarded("BtnAddClick", [this] {
        IClsRegister *reg = SysHostIntf<IClsRegister>();
        // Without a registry or a card form nothing happens; otherwise the card opens in append
        // mode with this form's group id, narrowed to int.
        QWidget *form = reg ? reg->ShowForm(QStringLiteral("ClientCardEx"), ShowFormWindow, -1) : nullptr;
        if (auto *card = qobject_cast<IClientCard *>(form))
            card->CustAppend(QStringLiteral("append"), int(m_custGroupId));
    });
}

void TFClientRoll::OpenCustomer(int row)
{
    Guarded("cxGridClientDblClick", [&] {
        if (!m_model->HasRow(row))
            return;
        const qint64 custId = m_model->List().custId(row);
        IClsRegister *reg = SysHostIntf<IClsRegister>();
        QWidget *form = reg ? reg->ShowForm(QStringLiteral("ClientCardEx"), ShowFormWindow, -1) : nullptr;
        if (auto *card = qobject_cast<IClientCard *>(form))
            card->CustAppend(QStringLiteral("show"), int(custId));
    });
}

bool TFClientRoll::DeleteCustomer()
{
    // True only when the delete went through and the list was reloaded; an empty row, a cancel or
    // remaining mails leave it false.
    bool deleted = false;
    Guarded("BtnDeleteClick", [&] {
        const int row = m_grid->currentIndex().row();
        if (!m_model->HasRow(row))
            return;
        const qint64 custId = m_model->List().custId(row);
        const QString custNo = m_model->List().text(row, CustomerList::CustNo);
        const QString question = Text(500, "你真的要删除") + QStringLiteral("【") + Text(501, "编号") + QStringLiteral(":") + custNo
            + QStringLiteral("】") + Text(502, "的客户") + QStringLiteral("？");
        if (!mt::gui::AskOkCancel(this, Text(503, "删除"), question))
            return;
        qint64 mails = 0;
        {
            mt::db::Connection conn;
            // The returned count of mails is checked; a positive one shows a refusal and skips the
            // reload.
            mails = mt::customers::DeleteCustomer(conn, custId);
        }
        if (mails > 0) {
            mt::gui::ShowMessage(this, QMessageBox::Warning, Text(505, "删除失败"),
                                 Text(501, "编号") + QStringLiteral(":") + custNo + QStringLiteral(" ") + Text(504, "客户目录下存在邮件无法删除"));
            return;
        }
        deleted = true;
        // After a delete, the list reloads here and the customer tree reloads through the
        // ClientGrove form.
        RefreshList();
        CallFormDropped<IClientGrove>(QStringLiteral("ClientGrove"), [](IClientGrove *t) { t->ReloadTree(); });
    });
    return deleted;
}

bool TFClientRoll::MoveCustomers(const std::vector<int> &rows, int target)
{
    bool stored = false;
    Guarded("cxGridClientDragDrop", [&] {
        const CustomerList &all = m_model->List();
        std::vector<qint64> values;
        values.reserve(size_t(all.size()));
        // Sort values are read in list order and recomputed for the moved rows and target. Only
        // rows whose value changed are stored, so a move that changes nothing stores and reloads
        // nothing.
        for (int i = 0; i < all.size(); ++i)
            values.push_back(all.sortId(i));
        const std::vector<qint64> moved = MoveSortValues(values, rows, target);
        std::vector<std::pair<qint64, qint64>> changes;
        for (int i = 0; i < all.size(); ++i)
            if (moved[size_t(i)] != values[size_t(i)])
                changes.emplace_back(all.custId(i), moved[size_t(i)]);
        if (changes.empty())
            return;
        std::vector<qint64> movedIds;
        // Ids are taken before the reload so the selection can follow the moved rows to their new
        // positions.
        for (int row : rows)
            if (all.size() > row && row >= 0)
                movedIds.push_back(all.custId(row));
        {
            // The connection's scope ends before RefreshList loads again.
            mt::db::Connection conn;
            StoreCustomerOrder(conn, changes);
        }
        stored = true;
        RefreshList();
        // The moved rows stay selected where they landed.
        m_grid->clearSelection();
        for (qint64 id : movedIds)
            if (const int at = m_model->RowOfCustomer(id); at >= 0)
                m_grid->selectionModel()->select(m_model->index(at, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    });
    return stored;
}

void TFClientRoll::ShowExport()
{
    Guarded("BtnExportClick", [this] {
        TFCustExcelExp dialog(window());
        // Read once the dialog is on screen: only then do the rows come off the main thread,
        // behind its busy box. A failed read closes it again.
        QTimer::singleShot(0, &dialog, [this, &dialog] {
            bool loaded = false;
            Guarded("BtnExportClick", [&] {
                dialog.Load();
                loaded = true;
            });
            if (!loaded)
                dialog.reject();
        });
        dialog.exec();
    });
}

SummaryFilter TFClientRoll::Filter() const
{
    SummaryFilter f;
    f.byRemind = m_byRemind->isChecked();
    f.remindFrom = m_remindFrom->date();
    f.remindTo = m_remindTo->date();
    f.byCreate = m_byCreate->isChecked();
    f.createFrom = m_createFrom->date();
    f.createTo = m_createTo->date();
    // Status is read as int, and the dictionary choices as 64-bit ids where 0 means all.
    f.status = m_status->currentData().toInt();
    f.label = m_label->currentData().toLongLong();
    f.stage = m_stage->currentData().toLongLong();
    f.way = m_way->currentData().toLongLong();
    f.memo = m_memo->text();
    f.situation = m_situation->text();
    return f;
}

bool TFClientRoll::RunSummary()
{
    // ran stays false when the filter is refused or a pattern is invalid.
    bool ran = false;
    Guarded("BtnQueryClick", [&] {
        const SummaryFilter f = Filter();
        // A filter that CheckSummaryFilter refuses is explained and not run.
        if (const auto refusal = CheckSummaryFilter(f)) {
            mt::gui::ShowMessage(this, QMessageBox::Information, refusal->caption, refusal->text);
            return;
        }
        std::vector<SummaryRow> rows;
        try {
            mt::db::Connection conn;
            rows = LoadSummary(conn, f);
        } catch (const mt::db::DbError &e) {
            // Only the invalid-pattern SQL state is handled here; every other database error goes
            // on to the guard.
            if (e.sqlState() != QLatin1String(InvalidRegexState))
                throw;
            // A pattern the server cannot read: say so and keep what the grid shows.
            mt::gui::ShowMessage(this, QMessageBox::Information, Text(511, "查询终止"),
                                 QStringLiteral("“商机”或“跟进内容”不是有效的正则表达式：\n") + QString::fromUtf8(e.what()).trimmed());
            return;
        }
        m_summary->SetSummary(std::move(rows));
        ran = true;
    });
    return ran;
}

bool TFClientRoll::ExportSummary(const QString &path)
{
    // XlsxFileName decides the final file name, and that name is also the one reported.
    const QString file = XlsxFileName(path);
    try {
        WriteSummaryWorkbook(file, m_summary->Summary());
    } catch (const std::exception &e) {
        // A failure is logged and reported, and false is returned; the summary grid stays as
        // shown.
        wLog(QStringLiteral("TFClientRoll.BtnSummaryExportClick --") + QString::fromUtf8(e.what()));
        mt::gui::ShowMessage(this, QMessageBox::Warning, Text(302, "导出"), QStringLiteral("导出失败：") + QString::fromUtf8(e.what()));
        return false;
    }
    mt::gui::ShowMessage(this, QMessageBox::Information, Text(302, "导出"), QStringLiteral("已导出到 ") + file);
    return true;
}
