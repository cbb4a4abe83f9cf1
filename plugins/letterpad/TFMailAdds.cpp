/*
 * Builds and runs the address chooser and, in its window form, the stand-alone contacts window,
 * both from one dialog class. FormShow on the first show opens the dialog's database connection,
 * loads the contact tree and the search rows, and then loads the enterprise address books. Picking
 * a tree node or typing a search refills the matching list. Its selected rows are copied into
 * m_chosen, and the three target lists on the right are rebuilt from it. Every database step goes
 * through withDb, and most handlers run inside guarded so that errors are logged under their
 * method names. Column widths and splitter sizes are read from layout.ini when the dialog is built
 * and written back each time it hides.
 */
#include "plugins/letterpad/TFMailAdds.h"
#include "Public/core/LogGuard.h"

#include "Public/gui/TFBasefrom.h"
#include "Public/frame/uIntFunct.h"
#include "Public/core/uQvunit.h"
#include "plugins/letterpad/TFGroupLinkerImpExcel.h"
#include "platform/db/Db.h"

#include <QAction>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QStyle>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

using namespace mt::compose;

namespace {

// Item data roles: RoleIndex holds a list row's index into m_rows or m_books.rows, RoleBook and
// RoleNode place an enterprise tree item, and RoleGrove holds a contact tree node's record.
enum Roles { RoleIndex = Qt::UserRole + 1, RoleBook, RoleNode, RoleGrove };

// Looks up the window's text by key, with def as the fallback.
QString T(int key, const char *def) { return MailAddsText(key, def); }

QString layoutIni() { return GetOptionDir() + QStringLiteral("layout.ini"); }

// Runs fn under LogGuarded with the class name "TFMailAdds" and the given method name, so failures
// are logged with both.
template <class Fn>
void guarded(const char *method, Fn &&fn)
{
    LogGuarded("TFMailAdds", method, std::forward<Fn>(fn));
}

// Rows compare by their text without regard to case, so the address column sorts as
// people read it.
class RowItem : public QTreeWidgetItem
{
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    // The case-insensitive compare decides first, and only ties fall back to the case-sensitive
    // one, so the order is strict. For example, "alice" and "Alice" tie without case, and then
    // "Alice" sorts first because uppercase letters have lower code points.
    bool operator<(const QTreeWidgetItem &other) const override
    {
        // Sorts by the tree's current sort column, or by column 0 when the item is not yet in a
        // tree.
        const int col = treeWidget() ? treeWidget()->sortColumn() : 0;
        const int c = text(col).compare(other.text(col), Qt::CaseInsensitive);
        return c != 0 ? c < 0 : text(col) < other.text(col);
    }
};

// Shared setup for every list: flat rows, multi-row selection for adding several contacts at once,
// and no in-place editing.
QTreeWidget *makeList(QWidget *parent, const char *name, const QStringList &headers)
{
    auto *list = new QTreeWidget(parent);
    list->setObjectName(QString::fromLatin1(name));
    list->setHeaderLabels(headers);
    list->setRootIsDecorated(false);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setUniformRowHeights(true);
    list->setAlternatingRowColors(true);
    return list;
}

// Only errors whose SQLSTATE starts with "08" or "57P" count as a lost connection, and only these
// get the single retry in withDb.
bool connectionLost(const mt::db::DbError &e)
{
    return e.sqlState().startsWith(QLatin1String("08")) || e.sqlState().startsWith(QLatin1String("57P"));
}

// "->收件人", "->抄送", "->暗送".
QString targetCaption(int target)
{
    // target must be 0, 1 or 2 (To, Cc, Bcc), matching the text keys 407 to 409 and this array.
    static const char *const names[] = {"收件人", "抄送", "暗送"};
    return QStringLiteral("->") + T(407 + target, names[target]);
}

} // namespace

// The public constructor always builds the chooser, and TFMailAddsTow uses the protected one to
// build the window form.
TFMailAdds::TFMailAdds(QWidget *parent) : TFMailAdds(parent, Kind::Chooser) {}

TFMailAdds::TFMailAdds(QWidget *parent, Kind kind) : QDialog(parent), m_kind(kind)
{
    setObjectName(kind == Kind::Chooser ? QStringLiteral("TFMailAdds") : QStringLiteral("TFMailAddsTow"));
    // Building runs inside guarded, so a failure while building is logged as FormCreate rather
    // than propagating out of the constructor.
    guarded("FormCreate", [&] {
        setFont(TFBasefrom::FormFont());
        setWindowTitle(kind == Kind::Chooser ? T(400, "选择联系人")
                                             : LangText(QStringLiteral("2001"), QStringLiteral("128"), QStringLiteral("企业通讯录")));
        buildUi();
        restoreLayout();
    });
}

TFMailAdds::~TFMailAdds()
{
    // The connection is released inside guarded, so an error while closing it is logged and does
    // not escape the destructor.
    guarded("FormDestroy", [&] { m_conn.reset(); });
}

// ---- Layout --------------------------------------------------------------------------------

void TFMailAdds::buildUi()
{
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(8, 8, 8, 8);
    root->setSpacing(6);

    // Only the contacts window gets the import toolbar; the chooser reaches the same menu from the
    // contact tree's context menu.
    if (m_kind == Kind::Window) {
        auto *bar = new QToolBar(this);
        bar->setObjectName(QStringLiteral("BarImport"));
        auto *importButton = new QToolButton(bar);
        importButton->setObjectName(QStringLiteral("BtnImport"));
        importButton->setText(T(410, "通讯录导入"));
        importButton->setIcon(style()->standardIcon(QStyle::SP_DialogOpenButton));
        importButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        importButton->setPopupMode(QToolButton::InstantPopup);
        importButton->setMenu(buildImportMenu(importButton));
        bar->addWidget(importButton);
        root->addWidget(bar);
    }

    m_main = new QSplitter(Qt::Horizontal, this);
    m_main->setObjectName(QStringLiteral("SplitMain"));
    m_main->setChildrenCollapsible(false);
    root->addWidget(m_main, 1);

    // Tab index 0 is the contacts page and index 1 the enterprise page; enterpriseTabShown,
    // GetAddMails and SelectAllRows all rely on this order.
    m_tabs = new QTabWidget(m_main);
    m_tabs->setObjectName(QStringLiteral("PageLinker"));
    m_main->addWidget(m_tabs);

    const QStringList contactHeaders = {T(403, "联系人EMail"), T(404, "联系人"), T(405, "职务"), T(406, "公司名称")};
    const QString hint = T(402, "搜索联系人....");

    // Contacts tab: tree | search over the list.
    auto *contactPage = new QWidget(m_tabs);
    auto *cl = new QVBoxLayout(contactPage);
    cl->setContentsMargins(4, 4, 4, 4);
    m_contactSplit = new QSplitter(Qt::Horizontal, contactPage);
    m_contactSplit->setChildrenCollapsible(false);
    m_tree = new QTreeWidget(m_contactSplit);
    m_tree->setObjectName(QStringLiteral("TreeLinker"));
    m_tree->setHeaderHidden(true);
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    m_tree->setMinimumWidth(120);
    auto *listSide = new QWidget(m_contactSplit);
    auto *ll = new QVBoxLayout(listSide);
    ll->setContentsMargins(0, 0, 0, 0);
    m_query = new QLineEdit(listSide);
    m_query->setObjectName(QStringLiteral("EdtLinkQuery"));
    m_query->setPlaceholderText(hint);
    m_query->setClearButtonEnabled(true);
    ll->addWidget(m_query);
    m_list = makeList(listSide, "ListLinker", contactHeaders);
    m_list->setSortingEnabled(true);
    m_list->sortByColumn(0, Qt::AscendingOrder);
    ll->addWidget(m_list, 1);
    m_contactSplit->addWidget(m_tree);
    m_contactSplit->addWidget(listSide);
    m_contactSplit->setStretchFactor(1, 1);
    cl->addWidget(m_contactSplit);
    m_tabs->addTab(contactPage, T(401, "联系人列表"));

    // Enterprise tab: the saved address books.
    auto *eaPage = new QWidget(m_tabs);
    auto *el = new QVBoxLayout(eaPage);
    el->setContentsMargins(4, 4, 4, 4);
    m_eaSplit = new QSplitter(Qt::Horizontal, eaPage);
    m_eaSplit->setChildrenCollapsible(false);
    m_eaTree = new QTreeWidget(m_eaSplit);
    m_eaTree->setObjectName(QStringLiteral("TreeEa"));
    m_eaTree->setHeaderHidden(true);
    m_eaTree->setMinimumWidth(120);
    auto *eaSide = new QWidget(m_eaSplit);
    auto *eal = new QVBoxLayout(eaSide);
    eal->setContentsMargins(0, 0, 0, 0);
    m_eaQuery = new QLineEdit(eaSide);
    m_eaQuery->setObjectName(QStringLiteral("EdtEaQuery"));
    m_eaQuery->setPlaceholderText(hint);
    m_eaQuery->setClearButtonEnabled(true);
    eal->addWidget(m_eaQuery);
    m_eaList = makeList(eaSide, "ListEa", {contactHeaders.at(0), contactHeaders.at(1)});
    eal->addWidget(m_eaList, 1);
    m_eaSplit->addWidget(m_eaTree);
    m_eaSplit->addWidget(eaSide);
    m_eaSplit->setStretchFactor(1, 1);
    el->addWidget(m_eaSplit);
    m_tabs->addTab(eaPage, T(413, "Tarvo企业邮箱通讯录"));
    // Shown once a saved address book is found.
    m_tabs->setTabVisible(1, false);

    // Sizes are multiples of one CJK glyph's width, so the layout scales with the form font.
    const int em = fontMetrics().horizontalAdvance(QStringLiteral("联"));
    m_tree->setMinimumWidth(em * 9);
    m_eaTree->setMinimumWidth(em * 9);
    m_list->setColumnWidth(0, em * 14);
    m_list->setColumnWidth(1, em * 6);
    m_list->setColumnWidth(2, em * 5);
    m_eaList->setColumnWidth(0, em * 14);

    // Changing the current tree node refills the list, so setting the current item in GetData and
    // GetEaXML is also what fills the lists initially.
    connect(m_tree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem *item) { guarded("vstLinkerFocusChanged", [&] { contactNodeChanged(item); }); });
    connect(m_eaTree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem *item) { guarded("vstXMLFocusChanged", [&] { eaNodeChanged(item); }); });
    connect(m_query, &QLineEdit::textChanged, this,
            [this](const QString &t) { guarded("EdtLinkQueryPropertiesChange", [&] { EdtLinkQueryPropertiesChange(t); }); });
    connect(m_eaQuery, &QLineEdit::textChanged, this,
            [this](const QString &t) { guarded("EdtEaQueryPropertiesChange", [&] { EdtEaQueryPropertiesChange(t); }); });
    connect(m_tree, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint &p) { contactTreeMenu(p); });

    m_contactSplit->setSizes({em * 13, em * 42});
    m_eaSplit->setSizes({em * 13, em * 42});
    // The window form stops here, so m_boxes and m_targets stay null; refreshTarget, setGroupMode
    // and GetDelMails all check for that.
    if (m_kind == Kind::Window) {
        resize(em * 64, em * 38);
        return;
    }

    // The chooser: lists can be added from by double click, Enter, buttons and menu.
    for (QTreeWidget *list : {m_list, m_eaList}) {
        list->setContextMenuPolicy(Qt::CustomContextMenu);
        list->installEventFilter(this);
        connect(list, &QTreeWidget::itemDoubleClicked, this, [this] { GetAddMails(ToList); });
        connect(list, &QTreeWidget::customContextMenuRequested, this, [this, list](const QPoint &p) { listMenu(list, p); });
    }
    QWidget *targets = buildTargets();
    m_main->addWidget(targets);
    m_main->setStretchFactor(0, 3);
    m_main->setStretchFactor(1, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setObjectName(QStringLiteral("BtnOK"));
    auto *cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setObjectName(QStringLiteral("BtnCancel"));
    for (QPushButton *b : {ok, cancel}) {
        // Enter in the search field or a list must not close the dialog.
        b->setAutoDefault(false);
        b->setMinimumWidth(b->fontMetrics().horizontalAdvance(b->text()) + em * 4);
        buttons->addWidget(b);
    }
    root->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Ctrl+Return still accepts the dialog, because plain Enter is taken by the lists and the
    // buttons are not default.
    auto *okKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), this);
    connect(okKey, &QShortcut::activated, this, &QDialog::accept);
    // Room for the whole entries ("name" <address>) in the right-hand lists.
    m_main->setSizes({em * 56, em * 24});
    resize(em * 82, em * 40);
}

QWidget *TFMailAdds::buildTargets()
{
    auto *side = new QWidget(m_main);
    side->setObjectName(QStringLiteral("PanelTargets"));
    auto *sl = new QVBoxLayout(side);
    sl->setContentsMargins(0, 0, 0, 0);
    // Index t is the Target value (ToList 0, CcList 1, BccList 2), used both for the widget names
    // and for m_boxes and m_targets.
    static const char *const names[] = {"To", "Cc", "Bcc"};
    static const char *const titles[] = {"收件人", "抄送", "暗送"};
    for (int t = 0; t < 3; ++t) {
        auto *box = new QGroupBox(T(407 + t, titles[t]), side);
        box->setObjectName(QStringLiteral("Box") + QLatin1String(names[t]));
        auto *bl = new QHBoxLayout(box);
        bl->setContentsMargins(4, 4, 4, 4);
        auto *arrows = new QVBoxLayout;
        auto *add = new QToolButton(box);
        add->setObjectName(QStringLiteral("BtnAdd") + QLatin1String(names[t]));
        add->setArrowType(Qt::RightArrow);
        add->setToolTip(targetCaption(t));
        auto *del = new QToolButton(box);
        del->setObjectName(QStringLiteral("BtnDel") + QLatin1String(names[t]));
        del->setArrowType(Qt::LeftArrow);
        del->setToolTip(QStringLiteral("移除选中的联系人"));
        arrows->addStretch(1);
        arrows->addWidget(add);
        arrows->addWidget(del);
        arrows->addStretch(1);
        bl->addLayout(arrows);
        auto *list = makeList(box, "", {T(404, "联系人")});
        list->setObjectName(QStringLiteral("List") + QLatin1String(names[t]));
        // The filter makes Delete in a target list remove its selected entries.
        list->installEventFilter(this);
        bl->addWidget(list, 1);
        sl->addWidget(box, 1);
        m_boxes[t] = box;
        m_targets[t] = list;
        // t is captured by value, so each box's arrows act on their own target.
        connect(add, &QToolButton::clicked, this, [this, t] { GetAddMails(t); });
        connect(del, &QToolButton::clicked, this, [this, t] { GetDelMails(t); });
    }
    return side;
}

QMenu *TFMailAdds::buildImportMenu(QWidget *parent)
{
    // The menu is kept in m_importMenu, so contactTreeMenu can reuse it instead of building
    // another.
    m_importMenu = new QMenu(T(410, "通讯录导入"), parent);
    m_importMenu->setObjectName(QStringLiteral("MenuImport"));
    QAction *fox = m_importMenu->addAction(T(411, "FoxMail通讯录(.csv)"));
    fox->setObjectName(QStringLiteral("ActImportFoxmail"));
    // The action data is the tag passed to BtnInFoxMailLinkClick and to the import dialog.
    fox->setData(100);
    QAction *outlook = m_importMenu->addAction(T(412, "outlook通讯录(.csv)"));
    outlook->setObjectName(QStringLiteral("ActImportOutlook"));
    outlook->setData(200);
    for (QAction *a : {fox, outlook})
        connect(a, &QAction::triggered, this, [this, a] { guarded("BtnInFoxMailLinkClick", [&] { BtnInFoxMailLinkClick(a->data().toInt()); }); });
    return m_importMenu;
}

void TFMailAdds::BtnInFoxMailLinkClick(int tag)
{
    TFGroupLinkerImpExcel dlg(tag, this);
    if (dlg.exec() != QDialog::Accepted)
        return;
    // Only the Outlook tag takes the Outlook path, and any other tag is imported as Foxmail.
    const ContactImportResult r = tag == TFGroupLinkerImpExcel::OutlookUse ? dlg.OutlookLinkToDB() : dlg.FoxLinkToDB();
    // Nothing is reloaded when no contact was inserted, including when the import fails.
    if (r.inserted == 0)
        return;
    // Reloads the tree and the search rows so that the new contacts show up here.
    GetData();
    // Without a host (or its registry) there is nobody else to tell.
    try {
        HostRegister()->RefreshLinkers();
    } catch (const EModuleCall &) {
    }
}

bool TFMailAdds::enterpriseTabShown() const { return m_tabs->isTabVisible(1); }

// The Cc and Bcc boxes are hidden but their entries stay in m_chosen, so lists() still returns
// them. In the window form only the flag changes.
void TFMailAdds::setGroupMode(bool on)
{
    m_group = on;
    if (m_boxes[CcList]) {
        m_boxes[CcList]->setVisible(!on);
        m_boxes[BccList]->setVisible(!on);
    }
}

// Replaces all three chosen lists and then rebuilds each target widget from them.
void TFMailAdds::setLists(const ChooserLists &lists)
{
    m_chosen[ToList] = lists.to;
    m_chosen[CcList] = lists.cc;
    m_chosen[BccList] = lists.bcc;
    for (int t = 0; t < 3; ++t)
        refreshTarget(t);
}

ChooserLists TFMailAdds::lists() const { return {m_chosen[ToList], m_chosen[CcList], m_chosen[BccList]}; }

// ---- Showing and loading ---------------------------------------------------------------------

void TFMailAdds::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // m_loaded limits the data load to the first show; later shows of the same dialog keep the
    // loaded data.
    if (!m_loaded) {
        m_loaded = true;
        guarded("FormShow", [&] { FormShow(); });
    }
}

void TFMailAdds::hideEvent(QHideEvent *event)
{
    // The layout is saved on every hide, which is logged under FormDestroy.
    guarded("FormDestroy", [&] { saveLayout(); });
    QDialog::hideEvent(event);
}

void TFMailAdds::FormShow()
{
    // The dialog's own connection, kept until it is destroyed.
    m_conn = std::make_unique<mt::db::Connection>();
    // The contacts load before the enterprise books, and focus goes to the contact search last.
    GetData();
    GetEaXML();
    m_query->setFocus();
}

template <class Fn>
bool TFMailAdds::withDb(const char *method, Fn &&fn)
{
    // At most two tries: a lost connection on the first try repeats fn once, and any other error,
    // or a second failure, is logged and returns false.
    for (int attempt = 0;; ++attempt) {
        try {
            // Also creates the connection when a call comes before FormShow, for example GetData
            // after an import.
            if (!m_conn)
                m_conn = std::make_unique<mt::db::Connection>();
            fn(*m_conn);
            return true;
        } catch (const mt::db::DbError &e) {
            if (attempt == 0 && connectionLost(e))
                continue;  // the next statement borrows a sound connection
            wLog(QStringLiteral("TFMailAdds.") + QString::fromLatin1(method) + QStringLiteral(" --") + QString::fromUtf8(e.what()));
            return false;
        } catch (const std::exception &e) {
            wLog(QStringLiteral("TFMailAdds.") + QString::fromLatin1(method) + QStringLiteral(" --") + QString::fromUtf8(e.what()));
            return false;
        }
    }
}

void TFMailAdds::GetData()
{
    ContactTree tree;
    // If the tree cannot be loaded, the old tree, list and search rows are all left as they were.
    if (!withDb("GetData", [&](mt::db::Connection &c) { tree = LoadContactTree(c); }))
        return;
    m_tree->clear();
    const QIcon folder = style()->standardIcon(QStyle::SP_DirIcon);
    const QIcon person = style()->standardIcon(QStyle::SP_FileIcon);
    // A recursive lambda that receives itself as self, because a lambda cannot name itself; it
    // returns the item it built for the node.
    const auto add = [&](auto &&self, QTreeWidgetItem *parent, const mt::customers::GroveNode &node) -> QTreeWidgetItem * {
        auto *item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(m_tree);
        const ClientGrove &d = node.data;
        item->setText(0, d.SName);
        item->setToolTip(0, d.SName);
        // CUST and PCUST nodes are people and get the file icon, and all other nodes get the
        // folder icon.
        item->setIcon(0, d.CustType == QLatin1String("CUST") || d.CustType == QLatin1String("PCUST") ? person : folder);
        if (d.CustType == QLatin1String("CUST") && d.CustColor > 0)
            item->setForeground(0, QColor(d.CustColor & 0xff, (d.CustColor >> 8) & 0xff, (d.CustColor >> 16) & 0xff));
        // The node's record travels with the item, for contactNodeChanged and contactTreeMenu.
        item->setData(0, RoleGrove, QVariant::fromValue(d));
        for (const auto &c : node.children)
            self(self, item, c);
        return item;
    };
    QTreeWidgetItem *customers = add(add, nullptr, tree.customers);
    add(add, nullptr, tree.personal);
    m_tree->expandAll();
    // Selecting the customer root fills the contact list through currentItemChanged.
    m_tree->setCurrentItem(customers);

    // A failure to load the search rows is only logged, and the tree stays usable.
    withDb("GetDataQuery", [&](mt::db::Connection &c) { m_search.load(c); });
}

void TFMailAdds::GetEaXML()
{
    m_books = LoadEnterpriseBooks(EnterpriseBookFolder());
    m_eaTree->clear();
    const QIcon folder = style()->standardIcon(QStyle::SP_DirIcon);
    const QIcon person = style()->standardIcon(QStyle::SP_FileIcon);
    for (int b = 0; b < int(m_books.books.size()); ++b) {
        const EaBook &book = m_books.books[size_t(b)];
        auto *top = new QTreeWidgetItem(m_eaTree, {book.domain});
        top->setIcon(0, folder);
        top->setData(0, RoleBook, b);
        // The book's top item uses node -1, the value EaListRows receives for a whole book.
        top->setData(0, RoleNode, -1);
        std::vector<QTreeWidgetItem *> items;
        items.reserve(book.nodes.size());
        for (int n = 0; n < int(book.nodes.size()); ++n) {
            const EaNode &node = book.nodes[size_t(n)];
            // items is filled in node order, so a node's parent index must be lower than its own
            // index. A parent index below zero hangs the node under the book's top item.
            QTreeWidgetItem *parent = node.parent >= 0 ? items[size_t(node.parent)] : top;
            auto *item = new QTreeWidgetItem(parent, {node.text});
            item->setIcon(0, node.person ? person : folder);
            item->setData(0, RoleBook, b);
            item->setData(0, RoleNode, n);
            items.push_back(item);
        }
    }
    m_eaTree->expandAll();
    // Shows the enterprise tab only when at least one book was loaded.
    m_tabs->setTabVisible(1, !m_books.books.empty());
    if (m_eaTree->topLevelItemCount() > 0)
        m_eaTree->setCurrentItem(m_eaTree->topLevelItem(0));
}

// ---- Lists -------------------------------------------------------------------------------------

void TFMailAdds::contactNodeChanged(QTreeWidgetItem *item)
{
    if (!item)
        return;
    const ClientGrove node = item->data(0, RoleGrove).value<ClientGrove>();
    std::vector<ContactRow> rows;
    // Nodes with isPList set, or of type PCUST, are logged as GetPLinkerData and all others as
    // GetLinkerData. If the query fails, the list keeps its old rows.
    if (withDb(node.isPList || node.CustType == QLatin1String("PCUST") ? "GetPLinkerData" : "GetLinkerData",
               [&](mt::db::Connection &c) { rows = NodeRows(c, node); }))
        fillContactList(std::move(rows));
}

void TFMailAdds::EdtLinkQueryPropertiesChange(const QString &text) { fillContactList(m_search.search(text)); }

void TFMailAdds::fillContactList(std::vector<ContactRow> rows)
{
    m_rows = std::move(rows);
    m_list->setUpdatesEnabled(false);
    // Sorting is off while items are added so they are not re-sorted on each insert, and turning
    // it back on sorts once by the current column.
    m_list->setSortingEnabled(false);
    m_list->clear();
    QList<QTreeWidgetItem *> items;
    items.reserve(qsizetype(m_rows.size()));
    for (int i = 0; i < int(m_rows.size()); ++i) {
        const ContactRow &r = m_rows[size_t(i)];
        auto *item = new RowItem(QStringList{r.email, r.name, r.headShip, r.custName});
        // The list's order no longer matches m_rows once it is sorted, so each item keeps its
        // row's index for GetAddMails.
        item->setData(0, RoleIndex, i);
        items << item;
    }
    m_list->addTopLevelItems(items);
    m_list->setSortingEnabled(true);
    m_list->setUpdatesEnabled(true);
}

void TFMailAdds::eaNodeChanged(QTreeWidgetItem *item)
{
    if (!item)
        return;
    fillEaList(EaListRows(m_books, item->data(0, RoleBook).toInt(), item->data(0, RoleNode).toInt()));
}

void TFMailAdds::EdtEaQueryPropertiesChange(const QString &text) { fillEaList(SearchEaRows(m_books, text)); }

void TFMailAdds::fillEaList(const std::vector<const EaRow *> &rows)
{
    m_eaList->setUpdatesEnabled(false);
    m_eaList->clear();
    QList<QTreeWidgetItem *> items;
    for (const EaRow *r : rows) {
        auto *item = new RowItem(QStringList{r->email, r->name});
        // mid counts from 1, so for example mid 1 becomes index 0 in m_books.rows; GetAddMails
        // skips any index outside that range.
        item->setData(0, RoleIndex, r->mid - 1);
        items << item;
    }
    m_eaList->addTopLevelItems(items);
    m_eaList->setUpdatesEnabled(true);
}

void TFMailAdds::refreshTarget(int target)
{
    QTreeWidget *list = m_targets[target];
    if (!list)
        return;
    // Rebuilt in m_chosen's order, so widget row i is always entry i, which GetDelMails relies on.
    list->clear();
    for (const ChosenAddress &e : m_chosen[target])
        new QTreeWidgetItem(list, {e.text});
}

int TFMailAdds::GetAddMails(int target)
{
    int added = 0;
    guarded("GetAddMails", [&] {
        // Adds nothing, and returns 0, for a target outside 0..2, in the window form, or to Cc or
        // Bcc in group mode.
        if (target < 0 || target > 2 || m_kind == Kind::Window || (m_group && target != ToList))
            return;
        const bool fromEa = m_tabs->currentIndex() == 1;
        QTreeWidget *source = fromEa ? m_eaList : m_list;
        // In the list's order, as the user sees it.
        for (int i = 0; i < source->topLevelItemCount(); ++i) {
            QTreeWidgetItem *item = source->topLevelItem(i);
            if (!item->isSelected())
                continue;
            const int index = item->data(0, RoleIndex).toInt();
            QString name, email;
            std::optional<MailGroupAdds> record;
            if (fromEa) {
                if (index < 0 || index >= int(m_books.rows.size()))
                    continue;
                const EaRow &r = m_books.rows[size_t(index)];
                name = r.name;
                email = r.email;
                // In group mode an enterprise entry's record carries only the name and address.
                if (m_group) {
                    MailGroupAdds rec;
                    rec.LinkerName = r.name;
                    rec.LinkerMail = r.email;
                    record = rec;
                }
            } else {
                if (index < 0 || index >= int(m_rows.size()))
                    continue;
                const ContactRow &r = m_rows[size_t(index)];
                name = r.name;
                email = r.email;
                if (m_group)
                    record = RecordOf(r);
            }
            // Only entries that AddEntry reports as added are counted.
            if (AddEntry(m_chosen[target], name, email, record))
                ++added;
        }
        refreshTarget(target);
    });
    return added;
}

void TFMailAdds::GetDelMails(int target)
{
    guarded("GetDelMails", [&] {
        if (target < 0 || target > 2 || !m_targets[target])
            return;
        QTreeWidget *list = m_targets[target];
        // Walking from the end means removing entry i does not shift the entries still to be
        // checked. For example, with rows 1 and 3 selected, 3 is removed and then 1.
        for (int i = list->topLevelItemCount() - 1; i >= 0; --i)
            if (list->topLevelItem(i)->isSelected() && i < m_chosen[target].size())
                m_chosen[target].removeAt(i);
        refreshTarget(target);
    });
}

void TFMailAdds::SelectAllRows() { (m_tabs->currentIndex() == 1 ? m_eaList : m_list)->selectAll(); }

bool TFMailAdds::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Only a plain Enter adds to To, and with any modifier the key is left to the list.
        if ((watched == m_list || watched == m_eaList) && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            && key->modifiers() == Qt::NoModifier) {
            GetAddMails(ToList);
            // Returning true stops the list from also handling the key.
            return true;
        }
        for (int t = 0; t < 3; ++t) {
            if (watched == m_targets[t] && key->key() == Qt::Key_Delete) {
                GetDelMails(t);
                return true;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

// ---- Menus -------------------------------------------------------------------------------------

void TFMailAdds::contactTreeMenu(const QPoint &pos)
{
    guarded("vstLinkerContextPopup", [&] {
        QTreeWidgetItem *item = m_tree->itemAt(pos);
        // The menu only opens on nodes whose record has isPList set.
        if (!item || !item->data(0, RoleGrove).value<ClientGrove>().isPList)
            return;
        if (!m_importMenu)
            buildImportMenu(this);
        // popup does not block; the menu stays owned by the dialog.
        m_importMenu->popup(m_tree->viewport()->mapToGlobal(pos));
    });
}

void TFMailAdds::listMenu(QTreeWidget *list, const QPoint &pos)
{
    QMenu menu(this);
    // In group mode only the To item is offered, matching what GetAddMails accepts.
    for (int t = 0; t < (m_group ? 1 : 3); ++t)
        menu.addAction(targetCaption(t), this, [this, t] { GetAddMails(t); });
    menu.addSeparator();
    menu.addAction(QStringLiteral("全选"), this, [this] { SelectAllRows(); });
    menu.exec(list->viewport()->mapToGlobal(pos));
}

// ---- Layout settings -------------------------------------------------------------------------

QString TFMailAdds::layoutSection() const
{
    // The two forms keep their layouts in separate sections.
    return m_kind == Kind::Chooser ? QStringLiteral("FMailAdds") : QStringLiteral("FMailAddsTow");
}

void TFMailAdds::restoreLayout()
{
    const QString ini = layoutIni();
    const QString section = layoutSection();
    const auto ints = [&](const char *key) {
        QList<int> out;
        for (const QString &part : ReadIniFile(ini, section, QString::fromLatin1(key)).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            bool ok = false;
            const int v = part.trimmed().toInt(&ok);
            // One bad part (not a number, or outside 0..10000) discards the whole key. For
            // example, "120,abc" gives an empty list and the built-in sizes stay.
            if (!ok || v < 0 || v > 10000)
                return QList<int>();
            out << v;
        }
        return out;
    };
    const QList<int> cols = ints("ListLinkerWidths");
    for (int c = 0; c < cols.size() && c < m_list->columnCount(); ++c)
        if (cols[c] > 0)
            m_list->setColumnWidth(c, cols[c]);
    const QList<int> eaCols = ints("ListEaWidths");
    for (int c = 0; c < eaCols.size() && c < m_eaList->columnCount(); ++c)
        if (eaCols[c] > 0)
            m_eaList->setColumnWidth(c, eaCols[c]);
    if (const QList<int> s = ints("TreeLinker"); s.size() == 2)
        m_contactSplit->setSizes(s);
    if (const QList<int> s = ints("TreeEa"); s.size() == 2)
        m_eaSplit->setSizes(s);
    // Target sizes apply only in the chooser, the only form where m_main holds two widgets.
    if (const QList<int> s = ints("PanelTargets"); s.size() == 2 && m_main->count() == 2)
        m_main->setSizes(s);
}

void TFMailAdds::saveLayout()
{
    const QString ini = layoutIni();
    const QString section = layoutSection();
    const auto join = [](const QList<int> &v) {
        QStringList parts;
        for (int i : v)
            parts << QString::number(i);
        return parts.join(QLatin1Char(','));
    };
    QList<int> cols, eaCols;
    for (int c = 0; c < m_list->columnCount(); ++c)
        cols << m_list->columnWidth(c);
    for (int c = 0; c < m_eaList->columnCount(); ++c)
        eaCols << m_eaList->columnWidth(c);
    WriteIniFile(ini, section, QStringLiteral("ListLinkerWidths"), join(cols));
    WriteIniFile(ini, section, QStringLiteral("ListEaWidths"), join(eaCols));
    WriteIniFile(ini, section, QStringLiteral("TreeLinker"), join(m_contactSplit->sizes()));
    // The enterprise splitter is saved only while its tab is shown.
    if (enterpriseTabShown())
        WriteIniFile(ini, section, QStringLiteral("TreeEa"), join(m_eaSplit->sizes()));
    if (m_main->count() == 2)
        WriteIniFile(ini, section, QStringLiteral("PanelTargets"), join(m_main->sizes()));
}

// ---- Contacts window -----------------------------------------------------------------------

TFMailAddsTow::TFMailAddsTow(QWidget *parent) : TFMailAdds(parent, Kind::Window)
{
    // A window of its own, never owned by another.
    setWindowFlags(Qt::Window);
}
