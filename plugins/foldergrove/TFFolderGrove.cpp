#include "plugins/foldergrove/TFFolderGrove.h"

#include "Public/core/Globals.h"
#include "Public/filing/FilingCalls.h"
#include "Public/gui/WinColor.h"
#include "Public/gui/CountDelegate.h"
#include "Public/gui/MailDrag.h"
#include "Public/gui/MenuItems.h"
#include "Public/gui/MailListCtl.h"
#include "Public/tree/MailFiling.h"
#include "Public/reception/ImapUtf7.h"
#include "Public/frame/uIntFunct.h"
#include "Public/tree/TreeRoles.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"
#include "platform/win/WorkerPool.h"
#include "plugins/foldergrove/TFFolder.h"
#include "plugins/foldergrove/TFSelectCustLink.h"

#include <QApplication>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QPushButton>
#include <QShortcut>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QSharedPointer>
#include <QStandardItemModel>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <functional>

using namespace mt::tree;

namespace {

constexpr int RoleSerial = Qt::UserRole + 1;
constexpr int RoleCount = mt::tree::CountRole;

// The tree's image list by position.
QIcon TreeIcon(int index)
{
    QStyle *s = QApplication::style();
    switch (index) {
    case 0: return s->standardIcon(QStyle::SP_DirIcon);
    case 4: return s->standardIcon(QStyle::SP_DirLinkIcon);
    case 7: return s->standardIcon(QStyle::SP_TrashIcon);
    case 17: return s->standardIcon(QStyle::SP_FileDialogInfoView);
    case 18: return s->standardIcon(QStyle::SP_FileDialogDetailedView);
    case 20: return s->standardIcon(QStyle::SP_DriveNetIcon);
    default: return s->standardIcon(index <= 6 ? QStyle::SP_DirOpenIcon : QStyle::SP_FileDialogListView);
    }
}

QString KindName(NodeKind k)
{
    switch (k) {
    case NodeKind::Top: return QStringLiteral("top");
    case NodeKind::View: return QStringLiteral("view");
    case NodeKind::Label: return QStringLiteral("label");
    case NodeKind::Account: return QStringLiteral("account");
    case NodeKind::AccountBox: return QStringLiteral("box");
    case NodeKind::UserFolder: return QStringLiteral("folder");
    case NodeKind::ContactsRoot: return QStringLiteral("contacts");
    case NodeKind::Contact: return QStringLiteral("contact");
    case NodeKind::CustBoxRoot: return QStringLiteral("custbox");
    case NodeKind::CustFolder: return QStringLiteral("custfolder");
    default: return QStringLiteral("none");
    }
}

QString ListNameOf(int tag)
{
    return tag == 1 ? QStringLiteral("MailClientRoll") : QStringLiteral("LetterRoll");
}

void ClearQuickSearch()
{
    CallFormDropped<IHelm>(QStringLiteral("Helm"), [](IHelm *h) { h->KillQueryText(); });
}

// Runs job on the worker pool and waits for it in a local event loop, so the window keeps
// painting while the database works (or waits for a server that went away); the job's
// exception is raised here.
void RunAndWait(const std::function<void()> &job)
{
    struct State
    {
        std::exception_ptr error;
        bool done = false;
    };
    // Qt's shared pointer: the standard one would export its type information from the module.
    auto state = QSharedPointer<State>::create();
    QEventLoop loop;
    QPointer<QEventLoop> guard(&loop);
    auto finish = [state, guard] {
        mt::WorkerPool::instance().postToMainThread([state, guard] {
            state->done = true;
            if (guard)
                guard->quit();
        });
    };
    mt::WorkerPool::instance().post(
        [state, job, finish] {
            try {
                job();
            } catch (...) {
                state->error = std::current_exception();
            }
            finish();
        },
        nullptr,
        [state, finish] {
            state->error = std::make_exception_ptr(std::runtime_error("the job was not run"));
            finish();
        });
    if (!state->done)
        loop.exec();
    if (state->error)
        std::rethrow_exception(state->error);
}

IMailListCtl *ActiveList()
{
    return qobject_cast<IMailListCtl *>(vCurrList.data());
}

} // namespace

TFFolderGrove::TFFolderGrove(QWidget *parent) : TFBasefrom(parent)
{
    setObjectName(QStringLiteral("TFFolderGrove"));
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    m_model = new QStandardItemModel(this);
    m_tree = new QTreeView(this);
    m_tree->setObjectName(QStringLiteral("BoxTree"));
    m_tree->setModel(m_model);
    m_tree->setHeaderHidden(true);
    m_tree->setItemDelegate(new TCountDelegate(m_tree));
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    m_tree->setUniformRowHeights(true);
    m_tree->installEventFilter(this);
    // Mail rows dragged from the list are dropped here (the tree itself drags nothing).
    m_tree->setDragDropMode(QAbstractItemView::DropOnly);
    m_tree->setAcceptDrops(true);
    m_tree->viewport()->setAcceptDrops(true);
    m_tree->viewport()->installEventFilter(this);
    lay->addWidget(m_tree);
    connect(m_tree->selectionModel(), &QItemSelectionModel::currentChanged, this, &TFFolderGrove::NodeChanged);
    connect(m_tree, &QTreeView::clicked, this, &TFFolderGrove::TreeClicked);
    connect(m_tree, &QWidget::customContextMenuRequested, this, &TFFolderGrove::ShowMenu);

    // A whole load asks for dozens of counts at once: they are gathered for 150 ms and
    // answered by one statement.
    m_countTimer = new QTimer(this);
    m_countTimer->setSingleShot(true);
    m_countTimer->setInterval(150);
    connect(m_countTimer, &QTimer::timeout, this, &TFFolderGrove::PostCounts);
    FormCreate();
}

TFFolderGrove::~TFFolderGrove()
{
    mt::WorkerPool::instance().cancel(this);
    mt::WorkerPool::instance().waitIdle(this, 10000);
}

void TFFolderGrove::FormCreate()
{
    TFBasefrom::FormCreate();
    m_isMainBoxList = false;
    m_captions = TreeCaptions::FromLanguage();
}

QString TFFolderGrove::Text(int key, const QString &def) const
{
    return LangText(QStringLiteral("2002"), QString::number(key), def);
}

void TFFolderGrove::FormShow()
{
    TFBasefrom::FormShow();
    m_loadTreeOK = true;
    switch (FormTag(this)) {
    case 0:
        vMBox = m_tree;
        vCurrBox = m_tree;
        StartMainLoad();
        break;
    case 1:
        vCustBox = m_tree; // empty until the customer view names a customer
        break;
    case 10: {
        const QString cust = ClientGroveTag10CustId;
        ClientGroveTag10CustId.clear();
        GetClientGrove(cust);
        break;
    }
    case 20:
        StartMainLoad();
        break;
    default:
        m_loadTreeOK = false;
    }
}

bool TFFolderGrove::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_tree->viewport()) {
        switch (event->type()) {
        case QEvent::DragEnter: {
            auto *e = static_cast<QDragEnterEvent *>(event);
            const int tag = FormTag(this);
            if (e->mimeData()->hasFormat(mt::gui::MailIdsMimeType()) && (tag == 0 || tag == 1))
                e->acceptProposedAction();
            else
                e->ignore();
            return true;
        }
        case QEvent::DragMove: {
            auto *e = static_cast<QDragMoveEvent *>(event);
            const QPoint pos = e->position().toPoint();
            const bool take = e->mimeData()->hasFormat(mt::gui::MailIdsMimeType()) && AcceptsDropAt(pos);
            if (take)
                e->acceptProposedAction();
            else
                e->ignore();
            // The node that would take the mails shows selected; the focused node (the box
            // the list shows) stays current.
            m_tree->selectionModel()->select(take ? m_tree->indexAt(pos) : m_tree->currentIndex(), QItemSelectionModel::ClearAndSelect);
            return true;
        }
        case QEvent::DragLeave:
            m_tree->selectionModel()->select(m_tree->currentIndex(), QItemSelectionModel::ClearAndSelect);
            return true;
        case QEvent::Drop:
            m_tree->selectionModel()->select(m_tree->currentIndex(), QItemSelectionModel::ClearAndSelect);
            return DropEvent(event);
        default:
            break;
        }
    }
    if (watched == m_tree && event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Backspace)
        return true;
    return TFBasefrom::eventFilter(watched, event);
}

// ---- Model ---------------------------------------------------------------------------------

QString TFFolderGrove::Caption(const MailTree &n) const
{
    static const QSet<QString> codes{"0", "10", "20", "30", "40", "50", "100", "101", "110", "120", "130", "200"};
    const NodeKind k = KindOf(n);
    if ((k == NodeKind::View || k == NodeKind::AccountBox) && codes.contains(n.BoxID))
        return LangText(QStringLiteral("3007"), n.BoxID, n.SName);
    return n.SName;
}

void TFFolderGrove::RefreshItem(QStandardItem *item)
{
    const MailTree *n = NodeOf(item->index());
    if (!n)
        return;
    item->setText(Caption(*n));
    item->setToolTip(n->DispName);
    item->setData(n->MsgCount, RoleCount);
    item->setIcon(TreeIcon(n->ImageIndex));
    if (KindOf(*n) == NodeKind::Label && n->LabColor > 0)
        item->setForeground(winColorToQColor(n->LabColor));
}

TFFolderGrove::Serial TFFolderGrove::AddNode(QStandardItem *parent, const TreeNode &node)
{
    const Serial s = m_nextSerial++;
    m_nodes[s] = std::make_unique<MailTree>(node.data);
    auto *item = new QStandardItem;
    item->setData(QVariant::fromValue(s), RoleSerial);
    (parent ? parent : m_model->invisibleRootItem())->appendRow(item);
    m_items.insert(s, item);
    RefreshItem(item);
    const MailTree &n = node.data;
    if (KindOf(n) == NodeKind::View && n.BoxID == QLatin1String("100"))
        m_read0Node = s;
    if (KindOf(n) == NodeKind::View && n.BoxID == QLatin1String("120"))
        m_readLabel = s;
    if (n.isCount)
        QueueCount(s);
    for (const TreeNode &c : node.children)
        AddNode(item, c);
    return s;
}

void TFFolderGrove::RemoveChildren(QStandardItem *item)
{
    while (item->rowCount() > 0) {
        QStandardItem *c = item->child(0);
        RemoveChildren(c);
        const Serial s = c->data(RoleSerial).value<Serial>();
        m_items.remove(s);
        m_nodes.erase(s);
        m_pendingCounts.remove(s);
        item->removeRow(0);
    }
}

MailTree *TFFolderGrove::NodeOf(const QModelIndex &index) const
{
    if (!index.isValid())
        return nullptr;
    auto it = m_nodes.find(index.data(RoleSerial).value<Serial>());
    return it == m_nodes.end() ? nullptr : it->second.get();
}

QStandardItem *TFFolderGrove::ItemOf(Serial s) const
{
    return m_items.value(s, nullptr);
}

std::vector<const MailTree *> TFFolderGrove::ChainOf(const QModelIndex &index) const
{
    std::vector<const MailTree *> chain;
    for (QModelIndex i = index; i.isValid(); i = i.parent())
        if (const MailTree *n = NodeOf(i))
            chain.push_back(n);
    return chain;
}

QString TFFolderGrove::DumpTree() const
{
    QStringList lines;
    std::function<void(const QModelIndex &, int)> walk = [&](const QModelIndex &parent, int depth) {
        for (int r = 0; r < m_model->rowCount(parent); ++r) {
            const QModelIndex i = m_model->index(r, 0, parent);
            const MailTree *n = NodeOf(i);
            if (!n)
                continue;
            lines << QString(depth * 2, QLatin1Char(' '))
                         + QStringList{i.data().toString(), KindName(KindOf(*n)), n->BoxID, n->FolderID, n->FolderParentID,
                                       QString::number(n->ImageIndex), n->isCount ? "1" : "0", n->MsgCount, n->ImapFolderName}
                               .join(QStringLiteral(" | "));
            walk(i, depth + 1);
        }
    };
    walk(QModelIndex(), 0);
    return lines.join(QLatin1Char('\n'));
}

// ---- Loading -------------------------------------------------------------------------------

void TFFolderGrove::StartMainLoad()
{
    m_isMainBoxList = true;
    CurrMailBoxPoPID = 0;
    const int tag = FormTag(this);
    if (tag != 20 && !m_loadOne.isEmpty()) {
        CallFormDropped<IGetLetterRoll>(QStringLiteral("LetterRoll"), [](IGetLetterRoll *l) { l->SetListClear(); });
        ClearDisplay();
    }
    m_loadOne = QStringLiteral("OK");
    m_isListType = 1;
    m_loadTreeOK = true;
    const quint64 gen = ++m_generation;
    const bool chooser = tag == 20;
    const TreeCaptions cap = m_captions;
    QPointer<TFFolderGrove> self(this);
    mt::WorkerPool::instance().post(
        [self, gen, chooser, cap] {
            std::vector<TreeNode> nodes;
            try {
                mt::db::Connection conn;
                nodes = LoadMainTree(conn, chooser, cap);
            } catch (const std::exception &e) {
                wLog(QStringLiteral("TFFolderGrove.GetList -- ") + QString::fromUtf8(e.what()));
            }
            mt::WorkerPool::instance().postToMainThread([self, gen, nodes = std::move(nodes)]() mutable {
                if (self)
                    self->FinishLoad(gen, std::move(nodes), 1, 0);
            });
        },
        this);
}

void TFFolderGrove::FinishLoad(quint64 generation, std::vector<TreeNode> nodes, int listType, int contactCount)
{
    if (generation != m_generation)
        return; // a newer load replaced this one
    m_loadTreeOK = true;
    m_tree->setUpdatesEnabled(false);
    m_model->clear();
    m_nodes.clear();
    m_items.clear();
    m_pendingCounts.clear();
    m_read0Node = m_readLabel = 0;
    ++m_generation; // counts still in flight belong to the old nodes
    for (const TreeNode &n : nodes)
        AddNode(nullptr, n);
    if (listType == 2 && FormTag(this) == 1)
        CurrCustCount = contactCount;
    m_tree->expandAll();
    m_tree->setUpdatesEnabled(true);
    m_loadTreeOK = false;
}

void TFFolderGrove::GetList()
{
    record(QStringLiteral("GetList"), {});
    StartMainLoad();
}

void TFFolderGrove::GetClientGrove(const QString &CustID)
{
    record(QStringLiteral("GetClientGrove"), {CustID});
    m_isMainBoxList = false;
    m_currCustID = CustID;
    m_isListType = 2;
    m_loadTreeOK = true;
    const int tag = FormTag(this);
    if (tag == 0 || tag == 1)
        ClearDisplay();
    const quint64 gen = ++m_generation;
    const TreeCaptions cap = m_captions;
    QPointer<TFFolderGrove> self(this);
    mt::WorkerPool::instance().post(
        [self, gen, CustID, cap] {
            std::vector<TreeNode> nodes;
            int contacts = 0;
            try {
                mt::db::Connection conn;
                nodes = LoadCustomerTree(conn, CustID, cap, &contacts);
            } catch (const std::exception &e) {
                wLog(QStringLiteral("TFFolderGrove.GetClientGrove -- ") + QString::fromUtf8(e.what()));
            }
            mt::WorkerPool::instance().postToMainThread([self, gen, contacts, nodes = std::move(nodes)]() mutable {
                if (self)
                    self->FinishLoad(gen, std::move(nodes), 2, contacts);
            });
        },
        this);
}

void TFFolderGrove::GetLabUpdate()
{
    record(QStringLiteral("GetLabUpdate"), {});
    if (!m_readLabel)
        return;
    const quint64 gen = m_generation;
    const TreeCaptions cap = m_captions;
    QPointer<TFFolderGrove> self(this);
    mt::WorkerPool::instance().post(
        [self, gen, cap] {
            std::vector<TreeNode> labels;
            try {
                mt::db::Connection conn;
                labels = LoadLabels(conn, cap);
            } catch (const std::exception &e) {
                wLog(QStringLiteral("TFFolderGrove.GetLabUpdate -- ") + QString::fromUtf8(e.what()));
                return;
            }
            mt::WorkerPool::instance().postToMainThread([self, gen, labels = std::move(labels)] {
                if (!self || gen != self->m_generation)
                    return;
                QStandardItem *labNode = self->ItemOf(self->m_readLabel);
                if (!labNode)
                    return;
                self->RemoveChildren(labNode);
                for (const TreeNode &l : labels)
                    self->AddNode(labNode, l);
                self->m_tree->expand(labNode->index());
            });
        },
        this);
}

void TFFolderGrove::GetChkImapFolder(const QString &PopID)
{
    record(QStringLiteral("GetChkImapFolder"), {PopID});
    const auto pop = IntOf(PopID);
    if (!pop || m_isListType != 1)
        return;
    QStringList keys;
    for (const auto &[s, n] : m_nodes)
        if (n->POPID == PopID && !n->ImapFolderName.isEmpty())
            keys << n->ImapFolderName;
    const quint64 gen = m_generation;
    const bool chooser = FormTag(this) == 20;
    QPointer<TFFolderGrove> self(this);
    mt::WorkerPool::instance().post(
        [self, gen, pop = *pop, keys, chooser] {
            std::optional<TreeNode> account;
            try {
                mt::db::Connection conn;
                if (!ImapMirrorChanged(conn, pop, keys))
                    return;
                account = LoadAccountTree(conn, pop, chooser);
            } catch (const std::exception &e) {
                wLog(QStringLiteral("TFFolderGrove.GetChkImapFolder -- ") + QString::fromUtf8(e.what()));
                return;
            }
            if (!account)
                return;
            mt::WorkerPool::instance().postToMainThread([self, gen, account = std::move(*account)] {
                if (!self || gen != self->m_generation)
                    return;
                QStandardItem *accItem = nullptr;
                for (auto it = self->m_items.begin(); it != self->m_items.end(); ++it) {
                    const MailTree *n = self->NodeOf(it.value()->index());
                    if (n && n->POPID == account.data.POPID && KindOf(*n) == NodeKind::Account && n->FolderID == QLatin1String("0"))
                        accItem = it.value();
                }
                if (!accItem)
                    return;
                QString focusedFolder;
                const MailTree *cur = self->NodeOf(self->m_tree->currentIndex());
                if (cur && cur->POPID == account.data.POPID)
                    focusedFolder = cur->FolderID;
                // The list keeps showing the same folder: re-selecting it is no new choice.
                self->m_loadTreeOK = true;
                self->RemoveChildren(accItem);
                *self->NodeOf(accItem->index()) = account.data;
                self->RefreshItem(accItem);
                for (const TreeNode &c : account.children)
                    self->AddNode(accItem, c);
                self->m_tree->expandRecursively(accItem->index());
                if (!focusedFolder.isEmpty()) {
                    std::function<QStandardItem *(QStandardItem *)> find = [&](QStandardItem *it) -> QStandardItem * {
                        for (int r = 0; r < it->rowCount(); ++r) {
                            QStandardItem *c = it->child(r);
                            const MailTree *n = self->NodeOf(c->index());
                            if (n && n->FolderID == focusedFolder)
                                return c;
                            if (QStandardItem *d = find(c))
                                return d;
                        }
                        return nullptr;
                    };
                    if (QStandardItem *again = focusedFolder == QLatin1String("0") ? accItem : find(accItem))
                        self->m_tree->setCurrentIndex(again->index());
                }
                self->m_loadTreeOK = false;
            });
        },
        this);
}

// ---- Counts --------------------------------------------------------------------------------

void TFFolderGrove::QueueCount(Serial s)
{
    const int tag = FormTag(this);
    if (tag != 0 && tag != 1)
        return; // the chooser and the contact list never count
    m_pendingCounts.insert(s);
    if (!m_countTimer->isActive())
        m_countTimer->start();
}

void TFFolderGrove::QueueAllCounts()
{
    for (const auto &[s, n] : m_nodes)
        if (n->isCount)
            QueueCount(s);
}

void TFFolderGrove::PostCounts()
{
    std::vector<std::pair<Serial, MailTree>> nodes;
    for (Serial s : std::as_const(m_pendingCounts))
        if (auto it = m_nodes.find(s); it != m_nodes.end())
            nodes.emplace_back(s, *it->second);
    m_pendingCounts.clear();
    if (nodes.empty())
        return;
    const bool customer = FormTag(this) == 1;
    const quint64 gen = m_generation;
    const QString cust = m_currCustID;
    QPointer<TFFolderGrove> self(this);
    // The job gets copies of the records: a reload may free the nodes meanwhile.
    mt::WorkerPool::instance().post(
        [self, gen, customer, cust, nodes = std::move(nodes)] {
            std::vector<std::pair<Serial, QString>> texts;
            try {
                mt::db::Connection conn;
                if (customer) {
                    const auto c = IntOf(cust);
                    const QHash<qint64, qint64> byLink = c ? ReadCustomerUnread(conn, *c) : QHash<qint64, qint64>();
                    for (const auto &[s, n] : nodes)
                        texts.emplace_back(s, CountText(CustomerUnreadOf(n, byLink)));
                } else {
                    const std::vector<UnreadGroup> groups = ReadUnreadGroups(conn);
                    for (const auto &[s, n] : nodes)
                        texts.emplace_back(s, CountText(UnreadOf(n, groups)));
                }
            } catch (const std::exception &) {
                return; // a count that fails leaves the shown text as it was
            }
            mt::WorkerPool::instance().postToMainThread([self, gen, texts = std::move(texts)] {
                if (self)
                    self->ApplyCounts(gen, texts);
            });
        },
        this);
}

void TFFolderGrove::ApplyCounts(quint64 generation, const std::vector<std::pair<Serial, QString>> &texts)
{
    if (generation != m_generation)
        return;
    for (const auto &[s, text] : texts) {
        auto it = m_nodes.find(s);
        QStandardItem *item = ItemOf(s);
        if (it == m_nodes.end() || !item)
            continue;
        it->second->MsgCount = text;
        item->setData(text, RoleCount);
    }
}

void TFFolderGrove::GetTreeCount(int Mode)
{
    record(QStringLiteral("GetTreeCount"), {QString::number(Mode)});
    try {
        if (Mode == 0) {
            QueueAllCounts();
        } else if (Mode == 1) {
            const QModelIndex cur = m_tree->currentIndex();
            const MailTree *n = NodeOf(cur);
            if (n && n->isCount)
                QueueCount(cur.data(RoleSerial).value<Serial>());
            if (FormTag(this) == 0 && m_isListType == 1) {
                if (m_read0Node)
                    QueueCount(m_read0Node);
                if (n && KindOf(*n) == NodeKind::Label && m_readLabel)
                    QueueCount(m_readLabel);
            }
        }
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFFolderGrove.GetTreeCount --") + QString::fromUtf8(e.what()));
    }
}

void TFFolderGrove::GetAllReadCount(QString &Count)
{
    record(QStringLiteral("GetAllReadCount"), {Count});
    auto it = m_nodes.find(m_read0Node);
    if (m_read0Node && it != m_nodes.end())
        Count = it->second->MsgCount;
}

// ---- Selection -----------------------------------------------------------------------------

MailTree *TFFolderGrove::GetNode()
{
    record(QStringLiteral("GetNode"), {});
    return NodeOf(m_tree->currentIndex());
}

void TFFolderGrove::GetSelectFolder(QString &Folder)
{
    record(QStringLiteral("GetSelectFolder"), {Folder});
    Folder = m_tag20SelectFolder;
}

bool TFFolderGrove::GetGuizeMovFolder(MailTree *&Node)
{
    record(QStringLiteral("GetGuizeMovFolder"), {QString::fromLatin1(Node ? "node" : "null")});
    MailTree *n = NodeOf(m_tree->currentIndex());
    if (!n)
        return false;
    // The mails and a rule go where a rule can file received mail: never into a customer
    // folder, a label, a view or the drafts and group-mail boxes.
    if (m_isListType == 2 || !IsRuleTarget(*n)) {
        Warn(111, QStringLiteral("选择了无效的文件夹，请重新选择"), 112, QStringLiteral("警告"));
        return false;
    }
    Node = n;
    return true;
}

void TFFolderGrove::NodeChanged(const QModelIndex &current, const QModelIndex &previous)
{
    const int tag = FormTag(this);
    if (m_loadTreeOK || tag == 10)
        return;
    const MailTree *n = NodeOf(current);
    if (!n || (previous.isValid() && NodeOf(previous) == n))
        return;
    try {
        const auto chain = ChainOf(current);
        if (tag == 0) {
            // Drafts, sent and group-mail boxes by kind (their lists show recipients): a
            // label whose id is 10 or 20 is no such box.
            bool draftSent = false;
            for (const MailTree *a : chain)
                if (KindOf(*a) == NodeKind::AccountBox
                    && (a->BoxID == QLatin1String("10") || a->BoxID == QLatin1String("20") || a->BoxID == QLatin1String("30")))
                    draftSent = true;
            isBoxTree_Draft_sent = draftSent ? 1 : 0;
        } else if (tag == 1) {
            isBoxTree_Draft_sent = 0;
        }
        if (tag == 20) {
            if (m_isMainBoxList)
                m_tag20SelectFolder = SelectFolderJson(chain);
            return;
        }
        WriteIniFile(GetOptionDir() + QStringLiteral("SetNode.ini"), QStringLiteral("Node"), QStringLiteral("SELECT"), NodeKey(*n));
        ClearDisplay();
        CurrMailBoxPoPID = int(IntOf(n->POPID).value_or(0));
        ClearQuickSearch();
        ListIsQuery = false;
        LoadListFor(*n);
        if (n->isCount)
            QueueCount(current.data(RoleSerial).value<Serial>());
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFFolderGrove.FolderGroveChange -- ") + QString::fromUtf8(e.what()));
    }
}

void TFFolderGrove::TreeClicked(const QModelIndex &index)
{
    const int tag = FormTag(this);
    if (!ListIsQuery || (tag != 0 && tag != 1) || m_loadTreeOK)
        return;
    const MailTree *n = NodeOf(m_tree->currentIndex());
    if (!n)
        return;
    try {
        ClearDisplay();
        CurrMailBoxPoPID = int(IntOf(n->POPID).value_or(0));
        ClearQuickSearch();
        ListIsQuery = false;
        LoadListFor(*n);
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFFolderGrove.FolderGroveClick -- ") + QString::fromUtf8(e.what()));
    }
}

void TFFolderGrove::LoadListFor(const MailTree &n)
{
    CallFormDropped<IGetLetterRoll>(ListNameOf(FormTag(this)), [](IGetLetterRoll *l) { l->SetListClear(); });
    const QString where = WhereClause(n);
    if (where.isEmpty())
        return;
    // The list must be there: its absence raises to the caller.
    if (!n.POPID.isEmpty() && n.POPID != QLatin1String("0")) {
        ClearQuickSearch();
        FormIntf<IGetLetterRoll>(QStringLiteral("LetterRoll"))->GetList(where, QStringLiteral("List"));
    } else if (n.BoxType == QLatin1String("CUST")) {
        ClearQuickSearch();
        FormIntf<IGetLetterRoll>(QStringLiteral("MailClientRoll"))->GetList(where, QStringLiteral("List"));
    }
}

// ---- Filing --------------------------------------------------------------------------------

TFFolderGrove::Serial TFFolderGrove::SerialOf(const QModelIndex &index) const
{
    return index.isValid() ? index.siblingAtColumn(0).data(RoleSerial).value<Serial>() : 0;
}

bool TFFolderGrove::AcceptsDropAt(const QPoint &pos)
{
    if (m_filing)
        return false;
    return AcceptsDrop(FormTag(this), NodeOf(m_tree->indexAt(pos)), NodeOf(m_tree->currentIndex()));
}

bool TFFolderGrove::DropEvent(QEvent *event)
{
    auto *e = static_cast<QDropEvent *>(event);
    const QPoint pos = e->position().toPoint();
    const QList<qint64> ids = mt::gui::MailIdsFromMime(e->mimeData());
    if (ids.isEmpty() || !AcceptsDropAt(pos)) {
        e->ignore();
        return true;
    }
    // Copy: the list removes the rows itself once the database has them moved.
    e->setDropAction(Qt::CopyAction);
    e->accept();
    const Serial t = SerialOf(m_tree->indexAt(pos));
    // The question and the filing run after the drag has ended.
    QTimer::singleShot(0, this, [this, t, ids] { FileMails(t, ids); });
    return true;
}

bool TFFolderGrove::AskMove(const MailTree &t)
{
    QMessageBox ask(QMessageBox::Question, Text(110, QStringLiteral("邮件拖动")),
                    Text(108, QStringLiteral("选中的邮件拖入")) + QStringLiteral("【 ") + t.DispName + QStringLiteral("】")
                        + Text(109, QStringLiteral("里？")),
                    QMessageBox::Ok | QMessageBox::Cancel, this);
    ask.setDefaultButton(QMessageBox::Cancel);
    return ask.exec() == QMessageBox::Ok;
}

void TFFolderGrove::ShowFilingError(const QString &method, const QString &message)
{
    wLog(QStringLiteral("TFFolderGrove.%1 -- %2").arg(method, message));
    QMessageBox::warning(this, Text(112, QStringLiteral("警告")),
                         Text(124, QStringLiteral("邮件移动失败，没有移动任何邮件。")) + QLatin1Char('\n') + message);
}

bool TFFolderGrove::FileMails(Serial ts, const QList<qint64> &idsIn, bool keepCustFolder)
{
    auto it = m_nodes.find(ts);
    if (it == m_nodes.end() || m_filing)
        return false;
    const MailTree t = *it->second; // a reload may free the node while the question shows
    QList<qint64> ids;
    for (qint64 id : idsIn)
        if (id > 0)
            ids << id;
    if (ids.isEmpty())
        return false;
    const int tag = FormTag(this);
    const bool customer = m_isListType == 2;
    if (!AskMove(t)) {
        emit filingDone(false);
        return false;
    }
    QPointer<TFFolderGrove> self(this);
    m_filing = true;
    FilingResult result;
    QString error;
    try {
        RunAndWait([&] {
            mt::db::Connection conn;
            result = customer ? FileUnderCustomer(conn, ids, t, keepCustFolder) : FileIntoNode(conn, ids, t);
        });
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    if (!self)
        return false;
    m_filing = false;
    if (!error.isEmpty()) {
        // Nothing was filed: the list keeps its rows.
        ShowFilingError(tag == 10 ? QStringLiteral("SetMailDragCust") : QStringLiteral("SetMoveLetterRoll"), error);
        emit filingDone(false);
        return false;
    }
    if (result.moved)
        if (IMailListCtl *list = ActiveList())
            list->RemoveMails(ids);
    if (tag == 0) {
        if (result.moved) {
            RefreshListHeader(0);
            GetTreeCount(1);
        }
        if (t.isCount)
            QueueCount(ts);
    } else if (tag == 1) {
        RefreshListHeader(1);
        GetTreeCount(0);
    } else {
        RefreshListHeader(MailPageIndex);
        if (tag == 20)
            mt::filing::RecountAllTrees();
    }
    if (result.moved && !customer)
        ClearDisplay();
    emit filingDone(true);
    return true;
}

bool TFFolderGrove::SetMoveLetterRoll()
{
    record(QStringLiteral("SetMoveLetterRoll"), {});
    try {
        const QModelIndex cur = m_tree->currentIndex();
        const MailTree *n = NodeOf(cur);
        // The box the listed mails come from: drafts and group mail go only to the deleted box.
        MailTree *source = nullptr;
        try {
            source = FormIntf<IBoxTree>(MailPageIndex == 0 ? QStringLiteral("FolderGrove") : QStringLiteral("MailBoxClientGrove"))->GetNode();
        } catch (const std::exception &) {
        }
        if (!n || !IsMoveTarget(m_isListType == 2, *n, source)) {
            Warn(111, QStringLiteral("选择了无效的文件夹，请重新选择"), 112, QStringLiteral("警告"));
            return false;
        }
        IMailListCtl *list = ActiveList();
        const QList<qint64> ids = list ? MailIdsOf(list->SelectedRows()) : QList<qint64>();
        return FileMails(SerialOf(cur), ids);
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFFolderGrove.SetMoveLetterRoll -- ") + QString::fromUtf8(e.what()));
    }
    return false;
}

bool TFFolderGrove::SetMailDragCust()
{
    if (FormTag(this) != 10)
        return false;
    try {
        const QModelIndex cur = m_tree->currentIndex();
        const MailTree *n = NodeOf(cur);
        if (!n || !IsMoveTarget(true, *n)) {
            Warn(111, QStringLiteral("选择了无效的文件夹，请重新选择"), 112, QStringLiteral("警告"));
            return false;
        }
        IMailListCtl *list = ActiveList();
        const QList<qint64> ids = list ? MailIdsOf(list->SelectedRows()) : QList<qint64>();
        return FileMails(SerialOf(cur), ids, true);
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFFolderGrove.SetMailDragCust -- ") + QString::fromUtf8(e.what()));
    }
    return false;
}

// ---- Contact pickers -----------------------------------------------------------------------

void TFFolderGrove::GetSendCustMail()
{
    record(QStringLiteral("GetSendCustMail"), {});
    try {
        QString adds;
        if (const auto cust = IntOf(m_currCustID)) {
            mt::db::Connection conn;
            const mt::db::Result r = conn.exec(QStringLiteral("SELECT \"LinkNAME\", \"LinkEMAIL\" FROM custlinker WHERE \"Status\" = 0 "
                                                              "AND \"CustID\" = $1 ORDER BY \"SortID\", \"LinkID\""),
                                               {*cust});
            conn.release();
            if (r.rowCount() > 0) {
                TFSelectCustLink pick(this);
                for (int i = 0; i < r.rowCount(); ++i)
                    pick.AddNode(r.text(i, QStringLiteral("LinkNAME")), r.text(i, QStringLiteral("LinkEMAIL")));
                if (pick.exec() == QDialog::Accepted)
                    adds = pick.SendMailAdds;
            }
        }
        // A compose window opens in every case, addressed to what was picked.
        NewMailToAddress(adds);
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFFolderGrove.GetSendCustMail -- ") + QString::fromUtf8(e.what()));
    }
}

void TFFolderGrove::Warn(int textKey, const QString &textDef, int titleKey, const QString &titleDef)
{
    QMessageBox::warning(this, Text(titleKey, titleDef), Text(textKey, textDef));
}

// ---- Context menu and box commands ---------------------------------------------------------

bool TFFolderGrove::BuildMenu(QMenu &menu, const MailTree &n)
{
    const int tag = FormTag(this);
    if (tag != 0 && tag != 1)
        return false;
    const NodeKind k = KindOf(n);
    QAction *receive = menu.addAction(Text(100, QStringLiteral("收取")), this, [this] { ReceiveCommand(); });
    QAction *read = menu.addAction(Text(101, QStringLiteral("全部标为已读")), this, [this] { MarkAllReadCommand(); });
    QAction *empty = menu.addAction(QStringLiteral("清空"), this, [this] { EmptyCommand(); });
    QAction *labels = menu.addAction(Text(102, QStringLiteral("标签设置")), this, [this] { LabelsCommand(); });
    QMenu *folder = menu.addMenu(Text(103, QStringLiteral("文件夹")));
    QAction *newFolder = folder->addAction(Text(104, QStringLiteral("新建文件夹")), this, [this] { FolderCommand(1); });
    QAction *rename = folder->addAction(Text(105, QStringLiteral("重命名文件夹")), this, [this] { FolderCommand(2); });
    QAction *remove = folder->addAction(Text(106, QStringLiteral("删除文件夹")), this, [this] { FolderCommand(3); });
    menu.addAction(Text(107, QStringLiteral("导入邮件")))->setVisible(false);
    auto show = [](std::initializer_list<QAction *> actions, bool on) {
        for (QAction *a : actions)
            a->setVisible(on);
    };
    if (tag == 1) {
        receive->setVisible(false);
        // Only a customer folder is renamed or deleted: not the roots, not a contact.
        show({rename, remove}, k == NodeKind::CustFolder);
        read->setVisible(k != NodeKind::CustBoxRoot);
        return true;
    }
    show({receive, read, empty, labels, folder->menuAction(), newFolder, rename, remove}, false);
    const bool box = k == NodeKind::AccountBox;
    if (box && n.BoxID == QLatin1String("40")) {
        empty->setText(QStringLiteral("清空 \"垃圾邮件\""));
        empty->setVisible(true);
    } else if (box && n.BoxID == QLatin1String("50")) {
        empty->setText(QStringLiteral("清空 \"已删除邮件\""));
        empty->setVisible(true);
    }
    bool matched = false;
    if (k == NodeKind::View || k == NodeKind::Label) {
        read->setVisible(true);
        matched = true;
    }
    if (k == NodeKind::Account) {
        show({receive, folder->menuAction(), newFolder}, true);
        matched = true;
    }
    if (box || k == NodeKind::UserFolder) {
        show({read, folder->menuAction(), newFolder}, true);
        matched = true;
    }
    if (k == NodeKind::UserFolder)
        show({rename, remove}, true);
    if ((k == NodeKind::View && n.BoxID == QLatin1String("120")) || k == NodeKind::Label)
        labels->setVisible(true);
    // The group-mail box and the tracked view get no menu.
    const bool none = (box && n.BoxID == QLatin1String("30")) || (k == NodeKind::View && n.BoxID == QLatin1String("101"));
    return matched && !none;
}

QStringList TFFolderGrove::MenuItems()
{
    QStringList out;
    const MailTree *n = NodeOf(m_tree->currentIndex());
    QMenu menu;
    if (!n || !BuildMenu(menu, *n))
        return out;
    return mt::gui::VisibleMenuItems(menu);
}

void TFFolderGrove::ShowMenu(const QPoint &pos)
{
    const QModelIndex at = m_tree->indexAt(pos);
    if (at.isValid())
        m_tree->setCurrentIndex(at);
    const MailTree *n = NodeOf(m_tree->currentIndex());
    if (!n)
        return;
    QMenu menu(this);
    if (BuildMenu(menu, *n))
        menu.exec(m_tree->viewport()->mapToGlobal(pos));
}

void TFFolderGrove::ReceiveCommand()
{
    if (CurrMailBoxPoPID > 0)
        if (IClsRegister *reg = SysHostIntf<IClsRegister>())
            reg->ReceiveMail(QString::number(CurrMailBoxPoPID));
}

void TFFolderGrove::LabelsCommand()
{
    try {
        if (const auto options = SysQuery<IMailOptions>())
            options->MailOptions(101);
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFFolderGrove.LabelsCommand -- ") + QString::fromUtf8(e.what()));
    }
}

// Runs a bulk statement over the focused node's mail on the worker pool, then recounts;
// false when the node has no clause, the statement failed or the form went away.
bool TFFolderGrove::RunBulk(const MailTree &node, const char *where,
                            std::optional<qint64> (*bulk)(mt::db::Connection &, const MailTree &))
{
    // One piece of database work at a time: the wait below lets the menu and drops run.
    if (m_filing)
        return false;
    QPointer<TFFolderGrove> self(this);
    m_filing = true;
    std::optional<qint64> changed;
    try {
        RunAndWait([&] {
            mt::db::Connection conn;
            changed = bulk(conn, node);
        });
    } catch (const std::exception &e) {
        if (self) {
            m_filing = false;
            wLog(QStringLiteral("TFFolderGrove.") + QLatin1String(where) + QStringLiteral(" -- ") + QString::fromUtf8(e.what()));
        }
        return false;
    }
    if (!self)
        return false;
    m_filing = false;
    if (!changed)
        return false;
    if (FormTag(this) == 1)
        RecountClientTrees();
    else
        GetTreeCount(0);
    return true;
}

bool TFFolderGrove::MarkAllReadCommand()
{
    const MailTree *n = NodeOf(m_tree->currentIndex());
    // A node without a bulk clause has nothing to mark; no statement runs.
    if (!n || ReadClause(*n).empty())
        return false;
    const MailTree node = *n; // the tree may reload while the statement runs
    if (!RunBulk(node, "SetAllRead", &MarkAllRead))
        return false;
    if (IMailListCtl *list = ActiveList())
        list->SetAllRead();
    return true;
}

bool TFFolderGrove::EmptyCommand()
{
    const MailTree *n = NodeOf(m_tree->currentIndex());
    if (!n || ReadClause(*n).empty())
        return false;
    const MailTree node = *n;
    QMessageBox ask(QMessageBox::Information, QStringLiteral("确认"), QStringLiteral("您要永久删除这些邮件？"),
                    QMessageBox::Ok | QMessageBox::Cancel, this);
    ask.setDefaultButton(QMessageBox::Cancel);
    if (ask.exec() != QMessageBox::Ok)
        return false;
    if (!RunBulk(node, "EmptyBox", &PurgeAll))
        return false;
    if (auto *list = qobject_cast<IGetLetterRoll *>(vCurrList.data()))
        list->SetListClear();
    return true;
}

bool TFFolderGrove::AskFolderName(bool isNew, const QString &title, const QString &oldName, bool drawId, QString &name, qint64 &id)
{
    TFFolder dlg(this);
    if (isNew)
        dlg.SetNew(title, drawId);
    else
        dlg.SetRename(oldName);
    if (dlg.exec() != QDialog::Accepted)
        return false;
    name = dlg.BoxName();
    id = dlg.BoxID().toLongLong();
    return !drawId || id != 0;
}

void TFFolderGrove::ImapFolderCall(const MailTree &f, const QString &path, quint8 op, const QString &oldName)
{
    IWaitMessage *wait = SysHostIntf<IWaitMessage>();
    if (wait)
        wait->ShowWait(Text(114, QStringLiteral("正在同步Imap邮箱文件夹请稍等")));
    // The outcome shows when reception mirrors the server's folders back.
    CallFormDropped<IPReceive>(QStringLiteral("popreceive"),
                               [&](IPReceive *r) { r->GetUserImapFolder(f.POPID, path, op, oldName); });
    if (wait)
        wait->CloseWait();
}

void TFFolderGrove::FolderCommand(int Tag)
{
    const int tag = FormTag(this);
    const QModelIndex cur = m_tree->currentIndex();
    MailTree *f = NodeOf(cur);
    if (!f || (tag != 0 && tag != 1))
        return;
    auto *item = m_model->itemFromIndex(cur);
    const NodeKind k = KindOf(*f);
    const bool customer = m_isListType == 2;
    const bool imap = !customer && f->poptype == QLatin1String("0");
    try {
        if (Tag == 1) {
            if (customer ? (k != NodeKind::CustBoxRoot && k != NodeKind::CustFolder)
                         : (k != NodeKind::Account && k != NodeKind::AccountBox && k != NodeKind::UserFolder))
                return;
            QString name;
            qint64 id = 0;
            if (imap) {
                if (!AskFolderName(true, Text(113, QStringLiteral("新建Imap文件夹")), {}, false, name, id))
                    return;
                ImapFolderCall(*f, ImapNewPath(f->ImapFolderUTF7, name), 1, QString());
                return;
            }
            if (!AskFolderName(true, {}, {}, true, name, id))
                return;
            const qint64 parent = IntOf(f->FolderID).value_or(0);
            TreeNode node;
            node.data.BoxType = customer ? QStringLiteral("CUST") : QStringLiteral("2");
            node.data.SName = node.data.DispName = name;
            node.data.FolderID = QString::number(id);
            node.data.FolderParentID = f->FolderID;
            mt::db::Connection conn;
            if (customer) {
                const auto cust = IntOf(f->Cust_GS_Guid);
                if (!cust)
                    return;
                InsertCustomerFolder(conn, id, parent, name, *cust);
                node.data.POPID = QStringLiteral("0");
                node.data.BoxID = QStringLiteral("-3");
                node.data.Cust_GS_Guid = f->Cust_GS_Guid;
                node.data.CustGuid = node.data.FolderID;
            } else {
                const auto pop = IntOf(f->POPID);
                if (!pop)
                    return;
                InsertAccountFolder(conn, id, parent, name, *pop);
                node.data.POPID = f->POPID;
                node.data.BoxID = QStringLiteral("2");
                node.data.poptype = f->poptype;
            }
            // A new folder gets its count with the next recount, not at once.
            node.data.isCount = false;
            const Serial s = AddNode(item, node);
            m_nodes[s]->isCount = true;
            m_tree->expand(cur);
            return;
        }
        if (k != NodeKind::UserFolder && k != NodeKind::CustFolder)
            return;
        const auto dirId = IntOf(f->FolderID);
        if (!dirId)
            return;
        if (Tag == 2) {
            QString name;
            qint64 id = 0;
            if (!AskFolderName(false, {}, f->SName, false, name, id))
                return;
            if (imap) {
                if (!f->ImapFolderUTF7.isEmpty())
                    ImapFolderCall(*f, ImapRenamePath(f->ImapFolderUTF7, name), 2, TclImapUtf7Encoder::Decode(f->ImapFolderUTF7));
                return;
            }
            mt::db::Connection conn;
            RenameFolder(conn, *dirId, name);
            f->SName = f->DispName = name;
            RefreshItem(item);
            return;
        }
        if (Tag == 3) {
            QMessageBox ask(QMessageBox::Question, Text(116, QStringLiteral("提示")),
                            Text(115, QStringLiteral("是否删除文件夹")) + QStringLiteral("【") + f->SName + QStringLiteral("】？"),
                            QMessageBox::Ok | QMessageBox::Cancel, this);
            ask.setDefaultButton(QMessageBox::Cancel);
            if (ask.exec() != QMessageBox::Ok)
                return;
            mt::db::Connection conn;
            // The database decides whether the folder still holds mail, not the list on
            // screen (a search or a running load shows fewer rows than the folder holds).
            if (FolderHoldsMail(conn, *dirId, customer)) {
                Warn(119, QStringLiteral("请在删除文件夹前先删除此文件夹中的所有邮件"), 118, QStringLiteral("删除失败"));
                return;
            }
            if (imap) {
                if (!f->ImapFolderUTF7.isEmpty())
                    ImapFolderCall(*f, TclImapUtf7Encoder::Decode(f->ImapFolderUTF7), 0, QString());
                return;
            }
            switch (DeleteFolder(conn, *dirId, customer)) {
            case DeleteRefusal::HasSubfolders:
                Warn(117, QStringLiteral("请先删除子目录"), 118, QStringLiteral("删除失败"));
                return;
            case DeleteRefusal::HoldsMail:
                Warn(119, QStringLiteral("请在删除文件夹前先删除此文件夹中的所有邮件"), 118, QStringLiteral("删除失败"));
                return;
            case DeleteRefusal::None:
                break;
            }
            const Serial s = cur.data(RoleSerial).value<Serial>();
            RemoveChildren(item);
            m_items.remove(s);
            m_pendingCounts.remove(s);
            m_model->removeRow(cur.row(), cur.parent());
            m_nodes.erase(s);
        }
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFFolderGrove.FolderCommand -- ") + QString::fromUtf8(e.what()));
    }
}

TFFolderGroveEx::TFFolderGroveEx(QWidget *parent) : TFFolderGrove(parent)
{
    setObjectName(QStringLiteral("TFFolderGroveEx"));
    SetFormTag(this, 10);
    setWindowTitle(Text(200, QStringLiteral("客户联系人列表")));
    setAttribute(Qt::WA_DeleteOnClose);
    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(8, 6, 8, 8);
    buttons->addStretch(1);
    auto *ok = new QPushButton(Text(201, QStringLiteral("确定")), this);
    ok->setObjectName(QStringLiteral("OK"));
    auto *cancel = new QPushButton(Text(202, QStringLiteral("取消")), this);
    cancel->setObjectName(QStringLiteral("Cancel"));
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    static_cast<QBoxLayout *>(layout())->addLayout(buttons);
    auto accept = [this] {
        if (SetMailDragCust()) {
            m_modalResult = 1;
            close();
        }
    };
    auto reject = [this] {
        m_modalResult = 2;
        close();
    };
    connect(ok, &QPushButton::clicked, this, accept);
    connect(cancel, &QPushButton::clicked, this, reject);
    // A window of its own, not a dialog: Enter and Escape are given their dialog meaning.
    for (auto key : {Qt::Key_Return, Qt::Key_Enter})
        connect(new QShortcut(QKeySequence(key), this), &QShortcut::activated, this, accept);
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this, reject);
    resize(320, 460);
    tree()->setFocus();
}
