/*
 * Shows one customer's file folder as a list view over a read-only QFileSystemModel, with a
 * breadcrumb row and buttons to add, save as and forward. The view stays disabled and m_current
 * empty until GetFilePathList sets m_customPath. Navigation goes through EnterFolder, which
 * requires the folder to be inside m_customPath, and then ShowFolder, which re-roots the view and
 * rebuilds the crumbs. Copies in (button or drop) and out (save as) go through CopyShowing, which
 * runs CopyIntoFolder under a progress dialog and gathers its warnings into one box.
 */
#include "plugins/clientcard/CustomerFilesTab.h"

#include "Public/core/Globals.h"
#include "Public/core/LogGuard.h"
#include "Public/gui/Prompts.h"
#include "Public/frame/uIntFunct.h"
#include "Public/core/uQvunit.h"
#include "plugins/clientcard/CustomerCard.h"
#include "plugins/clientcard/CustomerFiles.h"
#include "plugins/clientcard/TFSelectFile.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMimeData>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

using namespace mt::customers;

// The provider is created on first use and never deleted, so it outlives every model and crumb
// button that uses it.
QFileIconProvider *SharedFileIcons()
{
    static QFileIconProvider *const icons = new QFileIconProvider;
    return icons;
}

TCustomerFilesTab::TCustomerFilesTab(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("FilePage"));
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    auto *bar = new QHBoxLayout;
    // Each button is owned by this widget and added to the bar in the order of the calls.
    const auto button = [this, bar](const char *name, int key, const char *def) {
        auto *b = new QToolButton(this);
        b->setObjectName(QLatin1String(name));
        b->setText(CardText(key, QString::fromUtf8(def)));
        bar->addWidget(b);
        return b;
    };
    QToolButton *add = button("BtnFileAdd", 401, "添加");
    QToolButton *saveAs = button("BtnFileSaveAs", 403, "另存为");
    QToolButton *forward = button("BtnFileForward", 404, "转发附件");
    bar->addSpacing(16);
    m_crumbRow = new QHBoxLayout;
    m_crumbRow->setSpacing(0);
    bar->addLayout(m_crumbRow);
    bar->addStretch(1);
    lay->addLayout(bar);

    m_model = new QFileSystemModel(this);
    m_model->setIconProvider(SharedFileIcons());
    // Read-only together with NoEditTriggers keeps the view from renaming or moving files.
    m_model->setReadOnly(true);
    m_model->setFilter(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    m_view = new QListView(this);
    m_view->setObjectName(QStringLiteral("FileView"));
    m_view->setModel(m_model);
    m_view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setViewMode(QListView::ListMode);
    m_view->setFlow(QListView::TopToBottom);
    m_view->setWrapping(true);
    m_view->setResizeMode(QListView::Adjust);
    m_view->setAcceptDrops(true);
    m_view->setDragDropMode(QAbstractItemView::DropOnly);
    // Key presses reach the view, while drag and drop events reach its viewport; eventFilter tells
    // them apart by the watched object.
    m_view->installEventFilter(this);
    m_view->viewport()->installEventFilter(this);
    // Nothing to show until a customer is loaded.
    m_view->setEnabled(false);
    lay->addWidget(m_view, 1);

    connect(add, &QToolButton::clicked, this, [this] { AddFiles(); });
    connect(saveAs, &QToolButton::clicked, this, [this] { SaveAs(); });
    connect(forward, &QToolButton::clicked, this, [this] { ForwardAsAttachments(); });
    // Activating a folder enters it; activating a file does nothing.
    connect(m_view, &QListView::activated, this, [this](const QModelIndex &i) {
        if (m_model->isDir(i))
            EnterFolder(m_model->filePath(i));
    });
}

// Every handler runs through LogGuarded under "TFClientCard", with its own name.
template <class Fn>
void TCustomerFilesTab::Guarded(const char *where, Fn &&fn)
{
    LogGuarded("TFClientCard", where, std::forward<Fn>(fn));
}

void TCustomerFilesTab::GetFilePathList(const QString &folder)
{
    Guarded("GetFilePathList", [&] {
        // DirCreate runs first, and the isDir check throws when the folder is still missing, so
        // the view is enabled only on a real folder.
        DirCreate(folder);
        if (!QFileInfo(folder).isDir())
            throw std::runtime_error("customer folder could not be made: " + folder.toStdString());
        // The cleaned form matters because Backspace compares m_current with this exact text.
        m_customPath = QDir::cleanPath(folder);
        m_view->setEnabled(true);
        ShowFolder(m_customPath);
    });
}

void TCustomerFilesTab::ShowFolder(const QString &folder)
{
    m_current = QDir::cleanPath(folder);
    // setRootPath starts loading the folder and returns the index the view is rooted on.
    m_view->setRootIndex(m_model->setRootPath(m_current));
    // A selection from the previous folder would point at rows of another folder.
    m_view->clearSelection();
    RebuildCrumbs();
}

bool TCustomerFilesTab::EnterFolder(const QString &folder)
{
    // Links inside the folder may point anywhere: the view follows none out of it.
    if (m_customPath.isEmpty() || !QFileInfo(folder).isDir() || !InsideFolder(m_customPath, folder))
        return false;
    ShowFolder(folder);
    return true;
}

void TCustomerFilesTab::RebuildCrumbs()
{
    // takeAt(0) until the row is empty removes labels and buttons alike, deleting both the widget
    // and its layout item.
    while (QLayoutItem *item = m_crumbRow->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // The crumbs are empty when m_current lies outside the root, which leaves the row empty.
    m_crumbs = FolderCrumbs(m_customPath, m_current, CardText(525, QStringLiteral("主目录")));
    for (int k = 0; k < m_crumbs.size(); ++k) {
        if (k > 0)
            m_crumbRow->addWidget(new QLabel(QStringLiteral(" › "), this));
        auto *b = new QToolButton(this);
        b->setObjectName(QStringLiteral("Crumb%1").arg(k));
        b->setText(m_crumbs[k]);
        b->setAutoRaise(true);
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setIcon(SharedFileIcons()->icon(QAbstractFileIconProvider::Folder));
        // k is captured by value, so each button keeps its own index; ClickCrumb checks it against
        // the current list.
        connect(b, &QToolButton::clicked, this, [this, k] { ClickCrumb(k); });
        m_crumbRow->addWidget(b);
    }
}

void TCustomerFilesTab::ClickCrumb(int k)
{
    Guarded("FilePathListClick", [&] {
        // An index outside the current crumbs is ignored.
        if (k < 0 || k >= m_crumbs.size())
            return;
        EnterFolder(CrumbFolder(m_customPath, m_crumbs, k));
    });
}

void TCustomerFilesTab::SelectNames(const QStringList &names)
{
    m_view->clearSelection();
    // A name that is not in the current folder gives an invalid index and selects nothing.
    for (const QString &n : names)
        m_view->selectionModel()->select(m_model->index(QDir(m_current).filePath(n)), QItemSelectionModel::Select);
}

QStringList TCustomerFilesTab::SelectedPaths() const
{
    QModelIndexList rows = m_view->selectionModel()->selectedIndexes();
    // Sorting by row makes the paths follow the view's order, not the order of clicking; keeping
    // only column 0 gives one path per row.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    QStringList out;
    for (const QModelIndex &i : rows)
        if (i.column() == 0)
            out << m_model->filePath(i);
    return out;
}

void TCustomerFilesTab::CopyShowing(const QStringList &paths, const QString &target, int busyKey, const char *busyDef)
{
    QStringList warnings;
    // warnings is filled inside the job and read after RunWithProgress returns.
    mt::gui::RunWithProgress(this, CardText(busyKey, QString::fromUtf8(busyDef)),
                             [&](const mt::gui::JobProgress &progress) { warnings = CopyIntoFolder(paths, target, progress); });
    // One box for all items the copy left out, each with its own line.
    if (!warnings.isEmpty())
        mt::gui::ShowMessage(this, QMessageBox::Warning, CardText(515, QStringLiteral("警告")), warnings.join(QLatin1Char('\n')));
}

void TCustomerFilesTab::CopyIn(const QStringList &paths)
{
    // Nothing is copied before a customer folder is shown.
    if (m_current.isEmpty() || paths.isEmpty())
        return;
    CopyShowing(paths, m_current, 513, "文件正在导入请稍等............");
}

void TCustomerFilesTab::AddFiles()
{
    Guarded("BtnAddClick", [&] {
        if (m_current.isEmpty())
            return;
        TFSelectFile chooser(this);
        if (chooser.exec() != QDialog::Accepted)
            return;
        CopyIn(chooser.SelectedPaths());
    });
}

void TCustomerFilesTab::SaveAs()
{
    Guarded("BtnSaveAsClick", [&] {
        const QStringList paths = SelectedPaths();
        if (paths.isEmpty())
            return;
        // A non-native dialog that shows only folders and starts in the home folder; a cancel or
        // an empty choice ends the action.
        QFileDialog dialog(this, CardText(517, QStringLiteral("请选择文件保存的路径")));
        dialog.setObjectName(QStringLiteral("SaveAsFolder"));
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setDirectory(QDir::homePath());
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return;
        const QString target = dialog.selectedFiles().first();
        if (target.isEmpty())
            return;
        CopyShowing(paths, target, 518, "文件正在复制请稍等............");
    });
}

void TCustomerFilesTab::ForwardAsAttachments()
{
    Guarded("BtnForwardClick", [&] {
        const QStringList paths = SelectedPaths();
        if (paths.isEmpty())
            return;
        // The global list is refilled on every forward and folders in the selection are skipped;
        // the mail is opened even when only folders were selected.
        MailForwardToAttaPath.clear();
        for (const QString &p : paths)
            if (QFileInfo(p).isFile())
                MailForwardToAttaPath << p;
        OpenNewMail(0, QStringLiteral("-1"), nullptr);
    });
}

bool TCustomerFilesTab::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_view && event->type() == QEvent::KeyPress) {
        auto *k = static_cast<QKeyEvent *>(event);
        // Backspace is consumed even at the root, so the view's own handling of it never runs.
        if (k->key() == Qt::Key_Backspace) {
            // Up one folder, never above the customer's own.
            if (!m_current.isEmpty() && QDir::cleanPath(m_current) != m_customPath)
                EnterFolder(QFileInfo(m_current).absolutePath());
            return true;
        }
    }
    if (watched == m_view->viewport()) {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto *e = static_cast<QDropEvent *>(event);
            // The view's own drags, drags without URLs and drags before a folder is shown are all
            // refused.
            if (!m_current.isEmpty() && e->mimeData()->hasUrls() && e->source() != m_view)
                e->acceptProposedAction();
            else
                e->ignore();
            return true;
        }
        case QEvent::Drop: {
            auto *e = static_cast<QDropEvent *>(event);
            QStringList paths;
            // Non-local URLs are dropped without a warning.
            for (const QUrl &u : e->mimeData()->urls())
                if (u.isLocalFile())
                    paths << u.toLocalFile();
            // The action is reported as a copy, so the source keeps its files.
            e->setDropAction(Qt::CopyAction);
            e->accept();
            // The copy shows its busy dialog after the drop has ended.
            QMetaObject::invokeMethod(
                this, [this, paths] { Guarded("ShellListViewDragDrop", [&] { CopyIn(paths); }); }, Qt::QueuedConnection);
            return true;
        }
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}
