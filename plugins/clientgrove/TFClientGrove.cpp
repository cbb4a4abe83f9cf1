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
#include <QStandardItemModel>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <functional>
#include <utility>

using namespace mt::customers;

namespace {

constexpr int RoleSerial = Qt::UserRole + 1;
constexpr int RowHeight = 23;

QIcon GroveIcon(int index)
{
    QStyle *s = QApplication::style();
    switch (index) {
    case 0: return s->standardIcon(QStyle::SP_DirHomeIcon);
    case 1: return s->standardIcon(QStyle::SP_FileIcon);
    case 3: return s->standardIcon(QStyle::SP_DialogYesButton);
    default: return s->standardIcon(QStyle::SP_DirIcon);
    }
}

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

    m_model = new QStandardItemModel(this);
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
    ReloadTree();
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

// A whole tree's items and records, made on a worker before any of it reaches the model.
struct TFClientGrove::Built
{
    QStandardItem *root = nullptr;
    std::unordered_map<Serial, std::unique_ptr<ClientGrove>> nodes;
    QHash<Serial, QStandardItem *> items;
    std::vector<Serial> counted;
    std::vector<Serial> parents; // the nodes with children, parents before their children
    Serial next = 1;
    Serial select = 0; // the node to select; 0 for the root
    ~Built() { delete root; }
};

namespace {

struct BuildArgs
{
    std::array<QIcon, 4> icons;
    qint64 keepId = -1;
    int keepCY = 0;
};

QStandardItem *BuildNode(const GroveNode &node, TFClientGrove::Built &b, const BuildArgs &args)
{
    const quint64 s = b.next++;
    auto rec = std::make_unique<ClientGrove>(node.data);
    auto *item = new QStandardItem(rec->SName);
    item->setData(QVariant::fromValue(s), RoleSerial);
    item->setToolTip(rec->SName);
    item->setIcon(args.icons[size_t(std::clamp(rec->ImageIndex, 0, 3))]);
    if (rec->CustColor > 0)
        item->setForeground(QColor(rec->CustColor & 0xff, (rec->CustColor >> 8) & 0xff, (rec->CustColor >> 16) & 0xff));
    if (rec->isCount)
        b.counted.push_back(s);
    if (args.keepId > 0 && rec->CustType == QLatin1String("CUST") && rec->CustID.toLongLong() == args.keepId
        && (rec->CustCY == 1) == (args.keepCY == 1))
        b.select = s;
    b.items.insert(s, item);
    b.nodes[s] = std::move(rec);
    QList<QStandardItem *> children;
    children.reserve(qsizetype(node.children.size()));
    for (const GroveNode &c : node.children)
        children << BuildNode(c, b, args);
    if (!children.isEmpty()) {
        item->appendRows(children);
        b.parents.push_back(s);
    }
    return item;
}

} // namespace

void TFClientGrove::WatchCurrent()
{
    connect(m_tree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &current) { NodeChanged(current); });
}

ClientGrove *TFClientGrove::NodeOf(const QModelIndex &index) const
{
    if (!index.isValid())
        return nullptr;
    const auto it = m_nodes.find(index.data(RoleSerial).value<Serial>());
    return it == m_nodes.end() ? nullptr : it->second.get();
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
    auto built = QSharedPointer<Built>::create();
    // Anything thrown (also by the load) is logged and leaves the tree as it was.
    Guarded("ReloadTree", [&] {
        m_loadTreeOK = true;
        const ClientGrove *cur = FocusedNode();
        BuildArgs args;
        args.keepId = cur ? cur->CustID.toLongLong() : -1;
        args.keepCY = cur ? cur->CustCY : 0;
        for (int i = 0; i < 4; ++i)
            args.icons[size_t(i)] = GroveIcon(i);
        built->next = m_nextSerial;
        const QString sort = SortSetting();
        mt::gui::LoadOffMainThread(this, QStringLiteral("正在加载客户……"), [built, args, sort] {
            GroveNode root;
            {
                mt::db::Connection conn;
                root = LoadGroves(conn, sort);
            }
            built->root = BuildNode(root, *built, args);
        });
    });
    // Closed meanwhile: nothing of the form may be touched. A newer build replaced this one:
    // it has shown its own tree.
    if (!self)
        return;
    if (load != m_loadSerial || !built->root) {
        if (load == m_loadSerial)
            m_loadTreeOK = false;
        mt::WorkerPool::instance().post([built]() mutable { built.reset(); });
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
        // The old tree is freed on a worker: at thousands of customers that takes a while.
        // The model is swapped while no view watches it: row by row signals to the view (and its
        // layout of every expanded row, twice) cost far more at 10k customers than the swap itself.
        QItemSelectionModel *watch = m_tree->selectionModel();
        watch->disconnect(this);
        m_tree->setModel(nullptr);
        delete watch;
        auto old = QSharedPointer<Built>::create();
        if (m_model->rowCount() > 0)
            old->root = m_model->takeRow(0).value(0);
        m_model->clear();
        old->nodes.swap(m_nodes);
        m_items.clear();
        mt::WorkerPool::instance().post([old]() mutable { old.reset(); });

        m_nodes = std::move(built->nodes);
        m_items = std::move(built->items);
        m_nextSerial = built->next;
        m_model->invisibleRootItem()->appendRow(std::exchange(built->root, nullptr));
        QItemSelectionModel *empty = m_tree->selectionModel();
        m_tree->setModel(m_model);
        delete empty;
        WatchCurrent();
        for (Serial s : built->counted)
            QueueCount(s);
        // Every node with children opens, as expandAll would, without walking the leaves.
        for (Serial s : built->parents)
            if (QStandardItem *item = m_items.value(s))
                m_tree->expand(item->index());
        m_tree->setUpdatesEnabled(true);

        QStandardItem *select = built->select ? m_items.value(built->select) : nullptr;
        m_tree->setCurrentIndex(select ? select->index() : m_model->index(0, 0));
        if (FormTag(this) == 0)
            m_countAll = true;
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

void TFClientGrove::QueueCount(Serial s)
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
            for (const auto &[s, n] : m_nodes)
                if (n->isCount)
                    QueueCount(s);
            m_countAll = true;
        } else if (Mode == 1) {
            const QModelIndex cur = m_tree->currentIndex();
            const ClientGrove *n = NodeOf(cur);
            if (n && n->isCount)
                QueueCount(cur.data(RoleSerial).value<Serial>());
        }
    });
}

void TFClientGrove::PostCounts()
{
    // Counting every customer is one statement; a few customers are counted by id.
    std::optional<std::vector<qint64>> only;
    if (!m_countAll) {
        only.emplace();
        for (Serial s : std::as_const(m_pending))
            if (auto it = m_nodes.find(s); it != m_nodes.end())
                only->push_back(it->second->CustID.toLongLong());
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
                    for (const auto &[s, n] : self->m_nodes)
                        if (n->isCount && !full.contains(n->CustID.toLongLong()))
                            full.insert(n->CustID.toLongLong(), QString());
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
    for (auto &[s, n] : m_nodes) {
        if (!n->isCount)
            continue;
        const auto it = texts.constFind(n->CustID.toLongLong());
        if (it == texts.constEnd())
            continue;
        n->MsgCount = it.value();
        if (QStandardItem *item = m_items.value(s, nullptr))
            item->setData(n->MsgCount, mt::tree::CountRole);
    }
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
    for (const auto &[s, n] : m_nodes)
        if (n->isCount && n->CustID == custId)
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
