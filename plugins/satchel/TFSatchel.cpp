/*
 * The attachment manager form: a toolbar of four row commands and a search field above two pages.
 * One page holds a main tree of date ranges and mail accounts, the other a customer tree of
 * contacts and folders, each beside its own TFAttaList. Choosing a node turns its stored key into
 * an AttaFilter, kept in AttaListSQL or AttaListCustSQL, and starts that page's load; a search
 * adds a name match to the kept filter of the page shown. m_loads counts the lists that are
 * loading, so one wait message stays up until the last of them ends. The row commands copy part
 * files through the AttaFiles functions before opening, saving or forwarding them.
 */
#include "plugins/satchel/TFSatchel.h"

#include "Public/core/HelpSite.h"
#include "Public/core/Globals.h"
#include "Public/reading/DisplayCache.h"
#include "Public/reading/ReadingWindow.h"
#include "Public/frame/uIntFunct.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"
#include "plugins/satchel/AttaFiles.h"
#include "plugins/satchel/TFAttaList.h"

#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

using namespace satchel;

namespace {

// The language section shared by every text of the form.
const QString kSection = QStringLiteral("3004");

QString T(int key, const char *def)
{
    return LangText(kSection, QString::number(key), QString::fromUtf8(def));
}

// Each tree item carries its whole MailTree under this role, and nodeOf reads it back.
constexpr int NodeRole = Qt::UserRole + 1;

QStandardItem *nodeItem(const MailTree &n, const QIcon &icon)
{
    auto *item = new QStandardItem(icon, n.SName);
    item->setEditable(false);
    item->setToolTip(n.SName);
    item->setData(QVariant::fromValue(n), NodeRole);
    return item;
}

MailTree nodeOf(const QModelIndex &i)
{
    // An item without node data gives a default MailTree.
    return i.data(NodeRole).value<MailTree>();
}

template <class Fn>
void guarded(const char *where, Fn &&fn)
{
    // Only std::exception is caught; the failure is logged as TFSatchel.<where> and the caller
    // goes on.
    try {
        fn();
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFSatchel.") + QLatin1String(where) + QStringLiteral(" --") + QString::fromUtf8(e.what()));
    }
}

} // namespace

TFSatchel::TFSatchel(QWidget *parent) : TFBasefrom(parent)
{
    setObjectName(QStringLiteral("TFSatchel"));
    FormCreate();
}

TFSatchel::~TFSatchel()
{
    // Loads still running will never report their end to this form, so the wait message is closed
    // here.
    if (m_loads > 0)
        if (auto *w = SysHostIntf<IWaitMessage>())
            w->CloseWait();
}

void TFSatchel::FormCreate()
{
    TFBasefrom::FormCreate();
    setWindowTitle(T(100, "附件管理"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *bar = new QToolBar(this);
    bar->setObjectName(QStringLiteral("ToolBar"));
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    bar->setIconSize(QSize(16, 16));
    const struct
    {
        int key;
        const char *text;
        const char *name;
        QStyle::StandardPixmap icon;
        void (TFSatchel::*slot)();
    } commands[] = {
        {101, "打开", "BtnOpen", QStyle::SP_DialogOpenButton, &TFSatchel::openFile},
        {102, "另存", "BtnSave", QStyle::SP_DialogSaveButton, &TFSatchel::saveAs},
        {103, "转发附件", "BtnForward", QStyle::SP_ArrowForward, &TFSatchel::forward},
        {104, "打开邮件", "BtnOpenMail", QStyle::SP_FileDialogContentsView, &TFSatchel::openMail},
    };
    m_rowMenu = new QMenu(this);
    m_rowMenu->setObjectName(QStringLiteral("RowMenu"));
    // Each action is added to both the toolbar and the row menu, so one QAction serves both
    // places, and its trigger calls the command's member through the stored pointer.
    for (const auto &c : commands) {
        auto *a = new QAction(style()->standardIcon(c.icon), T(c.key, c.text), this);
        a->setObjectName(QLatin1String(c.name));
        const auto slot = c.slot;
        connect(a, &QAction::triggered, this, [this, slot] { (this->*slot)(); });
        bar->addAction(a);
        m_rowMenu->addAction(a);
        m_commands << a;
    }
    bar->addSeparator();
    EdtQuery = new QLineEdit(bar);
    EdtQuery->setObjectName(QStringLiteral("EdtQuery"));
    EdtQuery->setPlaceholderText(T(105, "查找附件"));
    EdtQuery->setToolTip(T(105, "查找附件"));
    EdtQuery->setClearButtonEnabled(true);
    EdtQuery->setMaximumWidth(260);
    EdtQuery->setMinimumWidth(180);
    bar->addWidget(EdtQuery);
    connect(EdtQuery, &QLineEdit::returnPressed, this, [this] { search(); });
    layout->addWidget(bar);

    // The two pages; the tabs between them are not shown (the customer tree chooses).
    m_pages = new QStackedWidget(this);
    m_pages->setObjectName(QStringLiteral("PageControl"));
    // Builds one page: the tree on the left and the list on the right, which takes the extra
    // width. Pages are added in call order, so the main tree is page 0 and the customer tree page
    // 1, as currentList expects.
    auto makePage = [this](QTreeView *&tree, QStandardItemModel *&model, TFAttaList *&list, const char *treeName) {
        auto *split = new QSplitter(Qt::Horizontal, m_pages);
        tree = new QTreeView(split);
        tree->setObjectName(QLatin1String(treeName));
        tree->setHeaderHidden(true);
        tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
        tree->setUniformRowHeights(true);
        model = new QStandardItemModel(tree);
        tree->setModel(model);
        list = new TFAttaList(split);
        split->addWidget(tree);
        split->addWidget(list);
        split->setStretchFactor(1, 1);
        split->setSizes({200, 900});
        m_pages->addWidget(split);
        tree->installEventFilter(this);
        connect(list, &TFAttaList::openRequested, this, [this] { openFile(); });
        connect(list, &TFAttaList::menuRequested, this, [this](const QPoint &p) { m_rowMenu->popup(p); });
        // Each list reports its end to loadEnded, which balances the count kept by startLoad.
        connect(list, &TFAttaList::loadFinished, this, [this] { loadEnded(); });
    };
    makePage(AttaListBox, m_mainModel, FAttaList1, "AttaListBox");
    makePage(FolderGrove, m_custModel, FAttaList2, "FolderGrove");
    FAttaList1->setObjectName(QStringLiteral("FAttaList1"));
    FAttaList2->setObjectName(QStringLiteral("FAttaList2"));
    layout->addWidget(m_pages, 1);
    // Node changes run through guarded, so a database failure is logged instead of being thrown
    // out of the signal.
    connect(AttaListBox->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &cur) { guarded("AttaListBoxFocusChanging", [&] { mainNodeChanged(cur); }); });
    connect(FolderGrove->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &cur) { guarded("FolderGroveFocusChanging", [&] { customerNodeChanged(cur); }); });

    m_toolsMenu = new QMenu(this);
    m_toolsMenu->setObjectName(QStringLiteral("ToolsMenu"));
    QAction *help = m_toolsMenu->addAction(LangText(QStringLiteral("1111"), QStringLiteral("100"), QStringLiteral("帮助")));
    help->setObjectName(QStringLiteral("ActHelp"));
    connect(help, &QAction::triggered, this, [] {
        guarded("Help", [] {
            const QString url = HelpPageUrl(QStringLiteral("help/fujian.html"));
            // When no help address is set, the host's status line says so instead.
            if (!url.isEmpty())
                QDesktopServices::openUrl(QUrl(url));
            else if (auto *reg = SysHostIntf<IClsRegister>())
                reg->ShowStatusMsg(0, T(125, "没有设置帮助页面的地址"));
        });
    });
}

void TFSatchel::FormShow()
{
    TFBasefrom::FormShow();
    // The main tree is rebuilt each time the form is shown.
    guarded("FormShow", [this] { buildMainTree(); });
}

int TFSatchel::pageIndex() const { return m_pages->currentIndex(); }

// Any page other than 1 counts as the main page.
TFAttaList *TFSatchel::currentList() const { return m_pages->currentIndex() == 1 ? FAttaList2 : FAttaList1; }

// ---- trees ----------------------------------------------------------------------------------

void TFSatchel::buildMainTree()
{
    m_mainModel->clear();
    const QIcon dateIcon = style()->standardIcon(QStyle::SP_FileDialogDetailedView);
    const QIcon rangeIcon = style()->standardIcon(QStyle::SP_DirIcon);
    const QIcon accountsIcon = style()->standardIcon(QStyle::SP_DriveNetIcon);
    const QIcon accountIcon = style()->standardIcon(QStyle::SP_DirHomeIcon);
    // Cust_GS_Guid carries the filter key that MainFilter reads.
    auto node = [](const QString &caption, const QString &type, const QString &key) {
        MailTree n;
        n.SName = caption;
        n.DispName = caption;
        n.BoxType = type;
        n.Cust_GS_Guid = key;
        return n;
    };
    // The heading takes NoListKey, so choosing it lists nothing; its child "all" takes the empty
    // key and lists everything.
    QStandardItem *byDate = nodeItem(node(T(115, "按收发日期"), QStringLiteral("LIST"), NoListKey()), dateIcon);
    const struct
    {
        int key;
        const char *text;
        QString filter;
    } ranges[] = {
        {107, "所有的", QString()},    {108, "最近3天", DaysKey(3)},     {109, "最近1周", DaysKey(7)},
        {110, "最近一个月", DaysKey(30)}, {111, "最近3个月", DaysKey(90)}, {112, "半年以内的", DaysKey(180)},
        {113, "一年以内的", DaysKey(365)}, {114, "其他的", OlderKey()},
    };
    for (const auto &r : ranges)
        byDate->appendRow(nodeItem(node(T(r.key, r.text), QStringLiteral("LIST"), r.filter), rangeIcon));
    m_mainModel->appendRow(byDate);

    QStandardItem *byAccount = nodeItem(node(T(116, "按邮箱账号"), QStringLiteral("LIST"), NoListKey()), accountsIcon);
    m_mainModel->appendRow(byAccount);
    // A failed account query leaves the account heading empty but keeps the date nodes.
    guarded("GetBoxTree", [&] {
        mt::db::Connection conn;
        const mt::db::Result r = conn.exec(QStringLiteral("SELECT \"Userid\", \"EmailAddr\" FROM emailuser ORDER BY \"Userid\""));
        for (int i = 0; i < r.rowCount(); ++i) {
            const qint64 id = r.toInt(i, QStringLiteral("Userid"));
            // Each account lists through the AccountKey of its Userid.
            MailTree n = node(r.text(i, QStringLiteral("EmailAddr")), QStringLiteral("pop"), AccountKey(id));
            n.POPID = QString::number(id);
            byAccount->appendRow(nodeItem(n, accountIcon));
        }
    });
    AttaListBox->expandAll();
}

void TFSatchel::buildCustomerTree(qint64 custId)
{
    // The current node is dropped before the model is cleared, so its change handler empties the
    // list and the kept filter while the old items still exist.
    FolderGrove->selectionModel()->clear();
    m_custModel->clear();
    FAttaList2->clear();
    AttaListCustSQL.reset();
    const QString cust = QString::number(custId);
    MailTree contacts;
    contacts.SName = contacts.DispName = T(118, "联系人");
    contacts.BoxType = QStringLiteral("CUST");
    // A FolderID of -1 makes customerNodeChanged list every mail of the customer.
    contacts.BoxID = QStringLiteral("-2");
    contacts.FolderID = QStringLiteral("-1");
    contacts.Cust_GS_Guid = cust;
    QStandardItem *contactsItem = nodeItem(contacts, style()->standardIcon(QStyle::SP_DirHomeIcon));
    m_custModel->appendRow(contactsItem);
    // Nodes in the order made: a folder goes under the first whose FolderID is its parent.
    QList<QStandardItem *> made{contactsItem};
    mt::db::Connection conn;
    // Contacts and folders are read in separate guarded steps on one connection, so a failed
    // contact query still leaves the customer box built.
    guarded("GetClientGrove1", [&] {
        const mt::db::Result r = conn.exec(QStringLiteral("SELECT \"LinkID\", \"LinkNAME\", \"LinkEMAIL\" FROM custlinker "
                                                          "WHERE \"CustID\" = $1 AND \"Status\" = 0 ORDER BY \"SortID\", \"LinkID\""),
                                           {custId});
        for (int i = 0; i < r.rowCount(); ++i) {
            MailTree n;
            n.SName = n.DispName = r.text(i, QStringLiteral("LinkNAME"));
            n.BoxType = QStringLiteral("CUST");
            // A contact's FolderID is its LinkID, which customerNodeChanged passes on as the
            // contact to filter on.
            n.FolderID = n.CustGuid = r.text(i, QStringLiteral("LinkID"));
            n.EMailAdds = r.text(i, QStringLiteral("LinkEMAIL"));
            n.Cust_GS_Guid = cust;
            n.ImageIndex = 17;
            QStandardItem *item = nodeItem(n, style()->standardIcon(QStyle::SP_FileIcon));
            contactsItem->appendRow(item);
            made << item;
        }
    });
    MailTree box;
    box.SName = box.DispName = T(119, "客户箱");
    box.BoxType = QStringLiteral("CUST");
    box.BoxID = QStringLiteral("-3");
    // A FolderID of -2 lists nothing when chosen, but it is the parent id of the box's top
    // folders.
    box.FolderID = QStringLiteral("-2");
    box.Cust_GS_Guid = cust;
    QStandardItem *boxItem = nodeItem(box, style()->standardIcon(QStyle::SP_DirIcon));
    m_custModel->appendRow(boxItem);
    made << boxItem;
    guarded("GetCustBoxData2", [&] {
        const mt::db::Result r = conn.exec(QStringLiteral("SELECT \"DirID\", \"ParentID\", \"DirName\" FROM emaildir "
                                                          "WHERE \"Status\" = 0 AND typeid = 0 AND \"CustID\" = $1 ORDER BY \"DirID\""),
                                           {custId});
        for (int i = 0; i < r.rowCount(); ++i) {
            const QString parent = r.text(i, QStringLiteral("ParentID"));
            QStandardItem *under = nullptr;
            // The parent is looked up among the nodes already made, and the first match wins. Rows
            // come in DirID order, so a folder whose parent has a larger DirID, or does not exist,
            // is left out.
            for (QStandardItem *m : made)
                if (nodeOf(m->index()).FolderID == parent) {
                    under = m;
                    break;
                }
            if (!under)
                continue;
            MailTree n;
            n.SName = n.DispName = r.text(i, QStringLiteral("DirName"));
            n.BoxType = QStringLiteral("CUST");
            n.FolderID = r.text(i, QStringLiteral("DirID"));
            n.FolderParentID = parent;
            n.Cust_GS_Guid = cust;
            QStandardItem *item = nodeItem(n, style()->standardIcon(QStyle::SP_DirClosedIcon));
            under->appendRow(item);
            made << item;
        }
    });
    FolderGrove->expandAll();
}

void TFSatchel::mainNodeChanged(const QModelIndex &current)
{
    // The kept filter, the search text and the list are reset before the key is checked, so a
    // heading node leaves an empty list and no kept filter.
    AttaListSQL.reset();
    EdtQuery->clear();
    FAttaList1->clear();
    if (!current.isValid())
        return;
    AttaFilter f;
    if (!MainFilter(nodeOf(current).Cust_GS_Guid, today(), f))
        return;
    AttaListSQL = f;
    startLoad(FAttaList1, f);
}

void TFSatchel::customerNodeChanged(const QModelIndex &current)
{
    FAttaList2->clear();
    AttaListCustSQL.reset();
    EdtQuery->clear();
    if (!current.isValid())
        return;
    const MailTree n = nodeOf(current);
    bool ok = false;
    // A FolderID that is not a number becomes -10, which lists nothing.
    int v = n.FolderID.toInt(&ok);
    if (!ok)
        v = -10;
    const qint64 cust = n.Cust_GS_Guid.toLongLong();
    // -1 is the contacts node (the whole customer); a positive id, whether a contact's or a
    // folder's, is passed as contactId; 0 and other negatives, such as the box's -2, list nothing.
    if (v == -1)
        AttaListCustSQL = CustomerFilter(cust, 0);
    else if (v > 0)
        AttaListCustSQL = CustomerFilter(cust, v);
    else
        return;
    startLoad(FAttaList2, *AttaListCustSQL);
}

void TFSatchel::search()
{
    guarded("EdtQueryKeyDown", [this] {
        const bool customer = m_pages->currentIndex() == 1;
        // Without a kept filter the search runs on an empty filter and matches names across all
        // attachments.
        const std::optional<AttaFilter> &kept = customer ? AttaListCustSQL : AttaListSQL;
        startLoad(currentList(), WithSearch(kept.value_or(AttaFilter{}), EdtQuery->text()));
    });
}

void TFSatchel::startLoad(TFAttaList *list, const AttaFilter &filter)
{
    // A list that is already loading is only restarted and still sends just one loadFinished, so
    // it is not counted again; the wait message appears when the count leaves 0.
    if (!list->loading()) {
        if (m_loads++ == 0)
            if (auto *w = SysHostIntf<IWaitMessage>())
                w->ShowWait(T(117, "附件正在加载请稍等............"));
    }
    list->load(filter);
}

void TFSatchel::loadEnded()
{
    // The > 0 check keeps the count from going below zero.
    if (m_loads > 0 && --m_loads == 0)
        if (auto *w = SysHostIntf<IWaitMessage>())
            w->CloseWait();
}

// ---- module calls ---------------------------------------------------------------------------

void TFSatchel::GetClientCard(ClientGrove *Data)
{
    guarded("GetClientCard", [&] {
        if (!Data)
            return;
        // A LIST card shows the main page. Any other card shows the customer page, and the tree is
        // rebuilt only when the CustID differs from the current one and is a number.
        if (Data->CustType == QLatin1String("LIST")) {
            m_pages->setCurrentIndex(0);
            return;
        }
        m_pages->setCurrentIndex(1);
        if (Data->CustID == CurrCust)
            return;
        bool ok = false;
        const qint64 id = Data->CustID.toLongLong(&ok);
        if (!ok)
            return;
        // CurrCust is set before the build, so a later card for the same customer keeps the tree
        // even if a query inside the build failed.
        CurrCust = Data->CustID;
        buildCustomerTree(id);
    });
}

void TFSatchel::GetOPenMenu(int X, int Y)
{
    // X and Y are passed straight to popup.
    guarded("GetOPenMenu", [&] { m_toolsMenu->popup(QPoint(X, Y)); });
}

bool TFSatchel::eventFilter(QObject *watched, QEvent *event)
{
    // Backspace in either tree does nothing.
    if ((watched == AttaListBox || watched == FolderGrove) && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Backspace)
        return true;
    return TFBasefrom::eventFilter(watched, event);
}

// ---- row commands ---------------------------------------------------------------------------

void TFSatchel::warnMissing(const QStringList &names)
{
    // Nothing is shown when no names are missing.
    if (names.isEmpty())
        return;
    QMessageBox::warning(this, T(120, "提示"), T(121, "以下附件的文件已不存在，已跳过：") + QLatin1Char('\n') + names.join(QLatin1Char('\n')));
}

void TFSatchel::openFile()
{
    try {
        AttaRow row;
        if (!currentList()->focusedRow(row))
            return;
        // Each open gets a fresh temp folder, so the copy never meets an earlier copy with the
        // same name.
        const Copies c = CopyToTemp({row});
        if (c.files.isEmpty()) {
            warnMissing(c.missing);
            return;
        }
        const QString path = c.files.first();
        // Mail files, .eml in any case, go to the Glance form instead of the desktop.
        if (QFileInfo(path).suffix().toUpper() == QLatin1String("EML")) {
            CallFormDropped<IGlance>(QStringLiteral("Glance"), [&](IGlance *g) { g->ShowEmailFile(path); });
            return;
        }
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    } catch (const std::exception &e) {
        // CopyToTemp throws when it cannot make its folder; that exception lands here and is
        // logged.
        wLog(QStringLiteral("TFAttaList.ClickOpenFile --") + QString::fromUtf8(e.what()));
    }
}

void TFSatchel::saveAs()
{
    try {
        const QList<AttaRow> rows = currentList()->selectedRows();
        if (rows.isEmpty())
            return;
        // The save folder is remembered for the form's lifetime, starting at the home folder.
        if (m_saveFolder.isEmpty())
            m_saveFolder = QDir::homePath();
        // One row opens a save dialog that proposes the safe base name in the last folder; several
        // rows ask for a folder, where CopyToFolder gives each file a free name.
        if (rows.size() == 1) {
            const AttaRow &row = rows.first();
            const QString source = PartFilePath(row);
            // An empty path, or no file at that path, is reported as missing.
            if (source.isEmpty() || !QFileInfo(source).isFile()) {
                warnMissing({row.name});
                return;
            }
            // The dialog asks before it lets an existing file be chosen.
            const QString target = QFileDialog::getSaveFileName(this, T(102, "另存"), QDir(m_saveFolder).filePath(SafeBaseName(row.name)),
                                                                T(122, "全部") + QStringLiteral(" (*)"));
            if (target.isEmpty())
                return;
            // The next save starts in the folder this one went to.
            m_saveFolder = QFileInfo(target).absolutePath();
            if (!mt::reading::CopyOut(source, target, true))
                QMessageBox::warning(this, T(120, "提示"), T(123, "附件保存失败：") + target);
            return;
        }
        const QString folder = QFileDialog::getExistingDirectory(this, T(106, "请选择要保存的文件夹:"), m_saveFolder, QFileDialog::ShowDirsOnly);
        if (folder.isEmpty())
            return;
        m_saveFolder = folder;
        const Copies c = CopyToFolder(rows, folder);
        warnMissing(c.missing);
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFAttaList.SaveAs --") + QString::fromUtf8(e.what()));
    }
}

void TFSatchel::forward()
{
    try {
        const QList<AttaRow> rows = currentList()->selectedRows();
        if (rows.isEmpty())
            return;
        // The list is cleared first, so an empty or failed copy leaves no files from an earlier
        // forward behind.
        MailForwardToAttaPath.clear();
        const Copies c = CopyToTemp(rows);
        warnMissing(c.missing);
        // When nothing was copied, no new mail is opened.
        if (c.files.isEmpty())
            return;
        MailForwardToAttaPath = c.files;
        OpenNewMail(0, QStringLiteral("-1"), nullptr);
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFAttaList.Forward --") + QString::fromUtf8(e.what()));
    }
}

void TFSatchel::openMail()
{
    guarded("OpenMail", [this] {
        AttaRow row;
        // Rows without a positive MailID open nothing.
        if (!currentList()->focusedRow(row) || row.mailId <= 0)
            return;
        mt::reading::OpenReadingWindow(row.mailId);
    });
}
