#include "plugins/clientgrove/TFClientGrove.h"

#include "Public/core/Globals.h"
#include "Public/core/LogGuard.h"
#include "Public/gui/CountDelegate.h"
#include "Public/gui/MailDrag.h"
#include "Public/gui/MenuItems.h"
#include "Public/gui/Prompts.h"
#include "Public/tree/FolderTree.h"
#include "Public/tree/TreeRoles.h"
#include "Public/frame/uIntFunct.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"
#include "platform/win/WorkerPool.h"

#include <QApplication>
#include <QDropEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSharedPointer>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <functional>

using namespace mt::customers;

namespace {

constexpr int RowHeight = 23;

bool IsCustomer(const ClientGrove *n)
{
    return n && n->CustType == QLatin1String("CUST") && n->CustID.toLongLong() > 0;
}

} // namespace

template <class Fn>
void TFClientGrove::Guarded(const char *where, Fn &&fn)
{
    LogGuarded("TFClientGrove", where, std::forward<Fn>(fn));
}

TFClientGrove::TFClientGrove(QWidget *parent) : TFBasefrom(parent)
{
    setObjectName(QStringLiteral("TFClientGrove"));
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(2);

    m_searchButton = new QToolButton(this);
    m_searchButton->setObjectName(QStringLiteral("SearchButton"));
    m_searchButton->setText(GroveText(101, QStringLiteral("搜索客户")));
    m_searchButton->setToolTip(GroveText(101, QStringLiteral("搜索客户")));
    m_searchButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_searchButton->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
    m_searchButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_searchButton->hide();
    lay->addWidget(m_searchButton);
    connect(m_searchButton, &QToolButton::clicked, this, [this] { OpenSearch(); });

    m_model = new GroveModel(this);
    m_tree = new QTreeView(this);
    m_tree->setObjectName(QStringLiteral("CustTree"));
    m_tree->setModel(m_model);
    m_tree->setHeaderHidden(true);
    m_tree->setItemDelegate(new TCountDelegate(m_tree, RowHeight));
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tree->setUniformRowHeights(true);
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    m_tree->installEventFilter(this);
    // Mail rows dragged from the customer view's list are dropped on a customer.
    m_tree->setDragDropMode(QAbstractItemView::DropOnly);
    m_tree->setAcceptDrops(true);
    m_tree->viewport()->setAcceptDrops(true);
    m_tree->viewport()->installEventFilter(this);
    lay->addWidget(m_tree, 1);
    WatchCurrent();
    connect(m_tree, &QWidget::customContextMenuRequested, this, &TFClientGrove::ShowMenu);

    // The counts asked for within 150 ms go out as one statement.
    m_countTimer = new QTimer(this);
    m_countTimer->setSingleShot(true);
    m_countTimer->setInterval(150);
    connect(m_countTimer, &QTimer::timeout, this, &TFClientGrove::PostCounts);
    FormCreate();
}

TFClientGrove::~TFClientGrove()
{
    mt::WorkerPool::instance().cancel(this);
    mt::WorkerPool::instance().waitIdle(this, 10000);
}

void TFClientGrove::FormShow()
{
    TFBasefrom::FormShow();
    if (FormTag(this) == 0) {
        vCurrClientGrove = m_tree;
        m_searchButton->show();
    }
    // Built once the window is on screen: then the read runs on the worker pool while the
    // window paints, instead of holding up the show.
    m_loadTreeOK = true;
    const quint64 shownAt = m_loadSerial;
    QTimer::singleShot(0, this, [this, shownAt] {
        if (m_loadSerial == shownAt)
            ReloadTree();
    });
}

bool TFClientGrove::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_tree->viewport()) {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            return DragEvent(event);
        case QEvent::DragLeave:
            m_tree->selectionModel()->select(m_tree->currentIndex(), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            return true;
        default:
            break;
        }
    }
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (watched == m_tree && key == Qt::Key_Backspace)
            return true;
        if (watched == m_searchGrid && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
            ChooseSearchRow();
            return true;
        }
    }
    if (watched == m_searchText && event->type() == QEvent::KeyRelease) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Down) {
            m_searchGrid->setFocus();
            if (m_searchGrid->rowCount() > 0 && m_searchGrid->currentRow() < 0)
                m_searchGrid->setCurrentCell(0, 0);
        } else if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (m_searchGrid->rowCount() > 0) {
                if (m_searchGrid->currentRow() < 0)
                    m_searchGrid->setCurrentCell(0, 0);
                ChooseSearchRow();
            }
        } else {
            RunSearch();
        }
        return false;
    }
    return TFBasefrom::eventFilter(watched, event);
}

// ---- building ----------------------------------------------------------------------------

void TFClientGrove::WatchCurrent()
{
    connect(m_tree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &current) { NodeChanged(current); });
}

ClientGrove *TFClientGrove::NodeOf(const QModelIndex &index) const
{
    return m_model->Record(m_model->NodeAt(index));
}

ClientGrove *TFClientGrove::FocusedNode() const
{
    return NodeOf(m_tree->currentIndex());
}

void TFClientGrove::ReloadTree()
{
    m_calls.record(QStringLiteral("ReloadTree"), {});
    const QPointer<TFClientGrove> self(this);
    const quint64 load = ++m_loadSerial;
    auto built = QSharedPointer<std::unique_ptr<GroveModel::Tree>>::create();
    // Anything thrown (also by the load) is logged and leaves the tree as it was.
    Guarded("ReloadTree", [&] {
        m_loadTreeOK = true;
        const ClientGrove *cur = FocusedNode();
        const qint64 keepId = cur ? cur->CustID.toLongLong() : -1;
        const int keepCY = cur ? cur->CustCY : 0;
        const QString sort = SortSetting();
        mt::gui::LoadOffMainThread(this, QStringLiteral("正在加载客户……"), [built, keepId, keepCY, sort] {
            GroveNode root;
            {
                mt::db::Connection conn;
                root = LoadGroves(conn, sort);
            }
            *built = GroveModel::Flatten(std::move(root), keepId, keepCY);
        });
    });
    // Closed meanwhile: nothing of the form may be touched. A newer build replaced this one:
    // it has shown its own tree.
    if (!self)
        return;
    if (load != m_loadSerial || !*built) {
        if (load == m_loadSerial)
            m_loadTreeOK = false;
        mt::WorkerPool::instance().post([built = std::move(built)]() mutable { built.reset(); });
        return;
    }
    Guarded("ReloadTree", [&] {
        struct Done { bool &flag; ~Done() { flag = false; } } done{m_loadTreeOK};
        m_tree->setUpdatesEnabled(false);
        m_countTimer->stop();
        m_pending.clear();
        m_countAll = false;
        // Counts still in flight belong to the freed nodes and are dropped on arrival.
        ++m_generation;
        const GroveModel::Tree &tree = **built;
        const bool anyCounted = !tree.counted.empty();
        const std::vector<int> parents = tree.parents;
        const int select = tree.select;
        // The old tree is freed on a worker: at thousands of customers that takes a while.
        // Moved into the job, so no reference left here can end up the last one.
        auto old = QSharedPointer<std::unique_ptr<GroveModel::Tree>>::create(m_model->SetTree(std::move(*built)));
        mt::WorkerPool::instance().post([old = std::move(old)]() mutable { old.reset(); });
        // Every node with children opens, as expandAll would, without walking the leaves. The
        // reset above left the view's layout pending, so each call only notes the node.
        for (Node s : parents)
            m_tree->expand(m_model->IndexOf(s));
        m_tree->setUpdatesEnabled(true);
        m_tree->setCurrentIndex(m_model->IndexOf(select));
        // Counting every customer is one statement: no need to queue each node.
        if (FormTag(this) == 0 && anyCounted) {
            m_countAll = true;
            m_countTimer->start();
        }
    });
}

QString TFClientGrove::DumpTree() const
{
    QStringList lines;
    std::function<void(const QModelIndex &, int)> walk = [&](const QModelIndex &parent, int depth) {
        for (int r = 0; r < m_model->rowCount(parent); ++r) {
            const QModelIndex i = m_model->index(r, 0, parent);
            if (const ClientGrove *n = NodeOf(i))
                lines << QString(depth * 2, QLatin1Char(' '))
                             + QStringList{n->SName, n->CustID, n->CustType, QString::number(n->ImageIndex),
                                           QString::number(n->CustGroupID), QString::number(n->CustColor), QString::number(n->CustCY),
                                           n->MsgCount}
                                   .join(QStringLiteral(" | "));
            walk(i, depth + 1);
        }
    };
    walk(QModelIndex(), 0);
    return lines.join(QLatin1Char('\n'));
}

bool TFClientGrove::FocusNode(const QString &id, int cy)
{
    QModelIndex hit;
    std::function<void(const QModelIndex &)> walk = [&](const QModelIndex &parent) {
        for (int r = 0; r < m_model->rowCount(parent) && !hit.isValid(); ++r) {
            const QModelIndex i = m_model->index(r, 0, parent);
            const ClientGrove *n = NodeOf(i);
            if (n && n->CustID == id && (cy < 0 || n->CustCY == cy))
                hit = i;
            else
                walk(i);
        }
    };
    walk(QModelIndex());
    if (hit.isValid())
        m_tree->setCurrentIndex(hit);
    return hit.isValid();
}

// ---- counts ------------------------------------------------------------------------------

void TFClientGrove::QueueCount(Node s)
{
    if (FormTag(this) != 0)
        return; // the picker and the move-box variant show no counts
    m_pending.insert(s);
    if (!m_countTimer->isActive())
        m_countTimer->start();
}

void TFClientGrove::GetTreeCount(int Mode)
{
    m_calls.record(QStringLiteral("GetTreeCount"), {QString::number(Mode)});
    Guarded("GetTreeCount", [&] {
        if (Mode == 0) {
            const GroveModel::Tree *t = m_model->tree();
            if (FormTag(this) == 0 && t && !t->counted.empty()) {
                m_countAll = true;
                if (!m_countTimer->isActive())
                    m_countTimer->start();
            }
        } else if (Mode == 1) {
            const Node cur = m_model->NodeAt(m_tree->currentIndex());
            const ClientGrove *n = m_model->Record(cur);
            if (n && n->isCount)
                QueueCount(cur);
        }
    });
}

void TFClientGrove::PostCounts()
{
    // Counting every customer is one statement; a few customers are counted by id.
    std::optional<std::vector<qint64>> only;
    if (!m_countAll) {
        only.emplace();
        for (Node s : std::as_const(m_pending))
            if (const ClientGrove *n = m_model->Record(s))
                only->push_back(n->CustID.toLongLong());
        if (only->empty()) {
            m_pending.clear();
            return;
        }
    }
    m_pending.clear();
    m_countAll = false;
    const quint64 gen = m_generation;
    QPointer<TFClientGrove> self(this);
    ++m_running;
    mt::WorkerPool::instance().post(
        [self, gen, only] {
            QHash<qint64, QString> texts;
            bool ok = true;
            try {
                mt::db::Connection conn;
                const QHash<qint64, qint64> counts = mt::tree::ReadUnreadByCustomer(conn, only);
                if (only)
                    for (qint64 id : *only)
                        texts.insert(id, mt::tree::CountText(counts.value(id, 0)));
                else
                    for (auto it = counts.begin(); it != counts.end(); ++it)
                        texts.insert(it.key(), mt::tree::CountText(it.value()));
            } catch (const std::exception &) {
                ok = false; // a failed count leaves the shown texts as they were
            }
            const bool all = !only;
            mt::WorkerPool::instance().postToMainThread([self, gen, texts, ok, all] {
                if (!self)
                    return;
                --self->m_running;
                if (!ok)
                    return;
                if (all && gen == self->m_generation) {
                    // Customers without unread mail are absent from the answer: their text empties.
                    QHash<qint64, QString> full = texts;
                    if (const GroveModel::Tree *t = self->m_model->tree())
                        for (Node s : t->counted)
                            if (!full.contains(t->nodes[size_t(s)].id))
                                full.insert(t->nodes[size_t(s)].id, QString());
                    self->ApplyCounts(gen, full);
                } else {
                    self->ApplyCounts(gen, texts);
                }
            });
        },
        this);
}

void TFClientGrove::ApplyCounts(quint64 generation, const QHash<qint64, QString> &texts)
{
    if (generation != m_generation)
        return; // the nodes these counts were made for are gone
    m_model->SetCounts(texts);
}

// ---- focus and commands --------------------------------------------------------------------

void TFClientGrove::DriveCurrentPage()
{
    if (m_loadTreeOK || FormTag(this) != 0 || !SysHostIntf<IClsRegister>())
        return;
    ClientGrove *n = FocusedNode();
    if (!n)
        return;
    const int i = CurrModulesID;
    QObject *page = i >= 0 && i < int(FCurrFrom.size()) ? FCurrFrom[size_t(i)].data() : nullptr;
    if (auto *target = qobject_cast<IModulesGetCustInof *>(page))
        target->GetClientCard(n);
}

void TFClientGrove::NodeChanged(const QModelIndex &current)
{
    if (m_loadTreeOK)
        return;
    ClientGrove *n = NodeOf(current);
    if (!n)
        return;
    Guarded("ClientGroveFocusChanged", [&] {
        switch (FormTag(this)) {
        case 0:
            DriveCurrentPage();
            break;
        case 20: {
            const QString id = n->CustID;
            if (n->CustType == QLatin1String("LIST"))
                CallFormDropped<IBoxTree>(QStringLiteral("FolderGroveMoveBox"), [](IBoxTree *t) { t->GetList(); });
            else
                CallFormDropped<IBoxTree>(QStringLiteral("FolderGroveMoveBox"), [&id](IBoxTree *t) { t->GetClientGrove(id); });
            break;
        }
        default:
            break;
        }
    });
}

IClientCard *TFClientGrove::OpenCardWindow()
{
    IClsRegister *reg = SysHostIntf<IClsRegister>();
    QWidget *form = reg ? reg->ShowForm(QStringLiteral("ClientCardEx"), ShowFormWindow, -1) : nullptr;
    return qobject_cast<IClientCard *>(form);
}

void TFClientGrove::MenuCommand(int command)
{
    Guarded("MenuClick", [&] {
        const ClientGrove *n = FocusedNode();
        switch (command) {
        case 0:
            ReloadTree();
            break;
        case 1:
        case 2:
            WriteSortSetting(command == 1 ? QStringLiteral("custsortid") : QStringLiteral("CustName"));
            ReloadTree();
            break;
        case 3: {
            // Without a focused node the new customer gets no type.
            const int group = n ? n->CustGroupID : -1;
            if (IClientCard *card = OpenCardWindow())
                card->CustAppend(QStringLiteral("append"), group);
            break;
        }
        case 4: {
            bool ok = false;
            const int id = n ? n->CustID.toInt(&ok) : -1;
            if (IClientCard *card = OpenCardWindow())
                card->CustAppend(QStringLiteral("show"), ok ? id : -1);
            break;
        }
        case 5:
            if (IsCustomer(n)) {
                mt::db::Connection conn;
                ToggleFrequent(conn, n->CustID.toLongLong(), n->CustCY);
                ReloadTree();
            }
            break;
        default:
            break;
        }
    });
}

void TFClientGrove::BuildMenu(QMenu &menu, const ClientGrove *n)
{
    menu.addAction(GroveText(107, QStringLiteral("刷新")), this, [this] { MenuCommand(0); });
    QMenu *sort = menu.addMenu(GroveText(108, QStringLiteral("排序")));
    const QString current = SortSetting();
    QAction *byDefault = sort->addAction(GroveText(109, QStringLiteral("默认排序")), this, [this] { MenuCommand(1); });
    QAction *byName = sort->addAction(GroveText(110, QStringLiteral("客户名称")), this, [this] { MenuCommand(2); });
    byDefault->setCheckable(true);
    byName->setCheckable(true);
    (current == QLatin1String("CustName") ? byName : byDefault)->setChecked(true);
    menu.addAction(GroveText(111, QStringLiteral("添加新客户")), this, [this] { MenuCommand(3); });
    if (IsCustomer(n)) {
        menu.addAction(GroveText(112, QStringLiteral("添加联系人")), this, [this] { MenuCommand(4); });
        menu.addAction(n->CustCY == 1 ? GroveText(114, QStringLiteral("取消常用")) : GroveText(113, QStringLiteral("设为常用")), this,
                       [this] { MenuCommand(5); });
    }
}

QStringList TFClientGrove::MenuItems()
{
    if (FormTag(this) != 0 || !FocusedNode())
        return {};
    QMenu menu;
    BuildMenu(menu, FocusedNode());
    return mt::gui::VisibleMenuItems(menu);
}

void TFClientGrove::ShowMenu(const QPoint &pos)
{
    if (FormTag(this) != 0)
        return;
    const QModelIndex at = m_tree->indexAt(pos);
    if (!at.isValid())
        return;
    m_tree->setCurrentIndex(at);
    QMenu menu(this);
    BuildMenu(menu, NodeOf(at));
    menu.exec(m_tree->viewport()->mapToGlobal(pos));
}

// ---- mail dropped on a customer ------------------------------------------------------------

bool TFClientGrove::AcceptsDropAt(const QPoint &pos) const
{
    if (FormTag(this) != 0)
        return false;
    const QModelIndex at = m_tree->indexAt(pos);
    return at.isValid() && IsCustomer(NodeOf(at)) && at != m_tree->currentIndex();
}

bool TFClientGrove::DragEvent(QEvent *event)
{
    auto *e = static_cast<QDropEvent *>(event);
    const bool ours = FormTag(this) == 0 && e->mimeData()->hasFormat(mt::gui::MailIdsMimeType());
    if (event->type() == QEvent::DragEnter) {
        if (ours)
            e->acceptProposedAction();
        else
            e->ignore();
        return true;
    }
    const QPoint pos = e->position().toPoint();
    const bool take = ours && AcceptsDropAt(pos);
    // The customer that would take the mails shows selected; the focused one stays current.
    m_tree->selectionModel()->select(take && event->type() == QEvent::DragMove ? m_tree->indexAt(pos) : m_tree->currentIndex(),
                                     QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    if (!take) {
        e->ignore();
        return true;
    }
    if (event->type() == QEvent::DragMove) {
        e->acceptProposedAction();
        return true;
    }
    // Copy: the list removes the rows itself once the dialog has filed them.
    e->setDropAction(Qt::CopyAction);
    e->accept();
    const QString custId = NodeOf(m_tree->indexAt(pos))->CustID;
    // The dialog runs after the drag has ended.
    QTimer::singleShot(0, this, [this, custId] { Guarded("ClientGroveDragDrop", [&] { DropOnCustomer(custId); }); });
    return true;
}

void TFClientGrove::DropOnCustomer(const QString &custId)
{
    ClientGroveTag10CustId.clear();
    IClsRegister *reg = SysHostIntf<IClsRegister>();
    if (!reg || custId.toLongLong() <= 0)
        return;
    // The contact list dialog lets the user pick the contact or folder and files the
    // mails selected in the list, through the folder tree's filing.
    ClientGroveTag10CustId = custId;
    reg->ShowForm(QStringLiteral("MailBoxClientGroveEx"), ShowFormModal, -1);
    // The customer that took the mails counts them too, wherever it shows.
    if (const GroveModel::Tree *t = m_model->tree())
        for (Node s : t->counted)
            if (t->nodes[size_t(s)].data.CustID == custId)
                QueueCount(s);
    if (MailPageIndex != 0)
        RecountClientTrees();
    else
        RecountFocusedBox();
    emit dropDone();
}

// ---- search ------------------------------------------------------------------------------

void TFClientGrove::OpenSearch()
{
    if (FormTag(this) != 0)
        return;
    if (!m_searchPopup) {
        m_searchPopup = new QFrame(this, Qt::Popup);
        m_searchPopup->setObjectName(QStringLiteral("SearchPopup"));
        m_searchPopup->setFrameShape(QFrame::Box);
        auto *lay = new QVBoxLayout(m_searchPopup);
        m_searchText = new QLineEdit(m_searchPopup);
        m_searchText->setObjectName(QStringLiteral("SearchText"));
        m_searchText->setPlaceholderText(GroveText(102, QStringLiteral("查询客户")));
        m_searchText->installEventFilter(this);
        lay->addWidget(m_searchText);
        m_searchGrid = new QTableWidget(0, 4, m_searchPopup);
        m_searchGrid->setObjectName(QStringLiteral("SearchGrid"));
        m_searchGrid->setHorizontalHeaderLabels({GroveText(103, QStringLiteral("编号")), GroveText(104, QStringLiteral("名称")),
                                                 GroveText(105, QStringLiteral("联系人")), GroveText(106, QStringLiteral("邮箱"))});
        m_searchGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
        m_searchGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
        m_searchGrid->setSelectionMode(QAbstractItemView::SingleSelection);
        m_searchGrid->verticalHeader()->hide();
        m_searchGrid->verticalHeader()->setDefaultSectionSize(22);
        m_searchGrid->horizontalHeader()->setStretchLastSection(true);
        m_searchGrid->installEventFilter(this);
        lay->addWidget(m_searchGrid, 1);
        auto *buttons = new QHBoxLayout;
        buttons->addStretch();
        auto *ok = new QPushButton(GroveText(117, QStringLiteral("确定")), m_searchPopup);
        ok->setObjectName(QStringLiteral("SearchOK"));
        auto *cancel = new QPushButton(GroveText(118, QStringLiteral("取消")), m_searchPopup);
        cancel->setObjectName(QStringLiteral("SearchCancel"));
        buttons->addWidget(ok);
        buttons->addWidget(cancel);
        lay->addLayout(buttons);
        connect(ok, &QPushButton::clicked, this, [this] { ChooseSearchRow(); });
        connect(cancel, &QPushButton::clicked, m_searchPopup, &QWidget::hide);
        connect(m_searchGrid, &QTableWidget::cellDoubleClicked, this, [this] { ChooseSearchRow(); });
        m_searchPopup->resize(520, 320);
    }
    m_searchPopup->move(m_searchButton->mapToGlobal(QPoint(0, m_searchButton->height())));
    m_searchPopup->show();
    m_searchText->setFocus();
    RunSearch();
}

void TFClientGrove::RunSearch()
{
    Guarded("SearchChange", [this] {
        std::vector<SearchRow> rows;
        {
            mt::db::Connection conn;
            rows = SearchCustomers(conn, m_searchText->text());
        }
        m_searchGrid->setRowCount(0);
        m_searchGrid->setRowCount(int(rows.size()));
        for (int r = 0; r < int(rows.size()); ++r) {
            const SearchRow &row = rows[size_t(r)];
            const QString cells[] = {row.custNo, row.custName, row.linkName, row.linkEmail};
            for (int c = 0; c < 4; ++c) {
                auto *item = new QTableWidgetItem(cells[c]);
                if (c == 0)
                    item->setData(Qt::UserRole, row.custId);
                m_searchGrid->setItem(r, c, item);
            }
        }
    });
}

void TFClientGrove::ChooseSearchRow()
{
    const int r = m_searchGrid->currentRow();
    const QString id = r >= 0 && m_searchGrid->item(r, 0) ? m_searchGrid->item(r, 0)->data(Qt::UserRole).toString() : QString();
    if (!id.isEmpty()) {
        // Selection only: the focused node and the page shown stay as they are.
        std::function<bool(const QModelIndex &)> walk = [&](const QModelIndex &parent) {
            for (int i = 0; i < m_model->rowCount(parent); ++i) {
                const QModelIndex at = m_model->index(i, 0, parent);
                const ClientGrove *n = NodeOf(at);
                if (n && n->CustType == QLatin1String("CUST") && n->CustID == id) {
                    m_tree->selectionModel()->select(at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
                    m_tree->scrollTo(at);
                    return true;
                }
                if (walk(at))
                    return true;
            }
            return false;
        };
        walk(QModelIndex());
    }
    m_searchPopup->hide();
}

// ---- picker --------------------------------------------------------------------------------

void TFClientGrove::PickerOK()
{
    const ClientGrove *n = FocusedNode();
    if (!IsCustomer(n))
        return; // the root and the groups are no choice
    ClientGroveTag1CustId = n->CustID;
    setProperty("ModalResult", 1);
    close();
}

TFClientGroveEx::TFClientGroveEx(QWidget *parent) : TFClientGrove(parent)
{
    setObjectName(QStringLiteral("TFClientGroveEx"));
    SetFormTag(this, 1);
    ClientGroveTag1CustId.clear();
    setWindowFlags(Qt::Dialog);
    setWindowTitle(GroveText(200, QStringLiteral("客户列表")));
    resize(320, 480);
    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(6, 4, 6, 6);
    buttons->addStretch();
    auto *ok = new QPushButton(GroveText(201, QStringLiteral("确定")), this);
    ok->setObjectName(QStringLiteral("BtnOK"));
    ok->setDefault(true);
    auto *cancel = new QPushButton(GroveText(202, QStringLiteral("取消")), this);
    cancel->setObjectName(QStringLiteral("BtnCancel"));
    cancel->setShortcut(QKeySequence(Qt::Key_Escape));
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    static_cast<QVBoxLayout *>(layout())->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, [this] { PickerOK(); });
    connect(cancel, &QPushButton::clicked, this, &QWidget::close);
    connect(tree(), &QTreeView::doubleClicked, this, [this] { PickerOK(); });
}
