#include "plugins/clientcard/TFSelectFile.h"

#include "plugins/clientcard/CustomerCard.h"
#include "plugins/clientcard/CustomerFilesTab.h"

#include <QDir>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QListView>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>

using mt::customers::CardText;

TFSelectFile::TFSelectFile(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TFSelectFile"));
    setWindowTitle(CardText(700, QStringLiteral("文件选择")));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setModal(true);

    m_dirs = new QFileSystemModel(this);
    m_dirs->setIconProvider(SharedFileIcons());
    m_dirs->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
    m_dirs->setReadOnly(true);
    m_dirs->setRootPath(QDir::rootPath());
    m_files = new QFileSystemModel(this);
    m_files->setIconProvider(SharedFileIcons());
    m_files->setFilter(QDir::AllEntries | QDir::NoDotAndDotDot);
    m_files->setReadOnly(true);

    auto *split = new QSplitter(Qt::Horizontal, this);
    m_tree = new QTreeView(split);
    m_tree->setObjectName(QStringLiteral("FolderTree"));
    m_tree->setModel(m_dirs);
    for (int c = 1; c < m_dirs->columnCount(); ++c)
        m_tree->hideColumn(c);
    m_tree->header()->hide();
    m_tree->setRootIndex(m_dirs->index(QDir::rootPath()));
    m_list = new QListView(split);
    m_list->setObjectName(QStringLiteral("FileList"));
    m_list->setModel(m_files);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setViewMode(QListView::ListMode);
    m_list->setFlow(QListView::TopToBottom);
    m_list->setWrapping(true);
    m_list->setResizeMode(QListView::Adjust);
    split->addWidget(m_tree);
    split->addWidget(m_list);
    split->setSizes({240, 420});

    auto *lay = new QVBoxLayout(this);
    lay->addWidget(split, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *ok = new QPushButton(CardText(701, QStringLiteral("选择")), this);
    ok->setObjectName(QStringLiteral("BtnSelect"));
    auto *cancel = new QPushButton(CardText(702, QStringLiteral("取消")), this);
    cancel->setObjectName(QStringLiteral("BtnCancel"));
    ok->setAutoDefault(false);
    cancel->setAutoDefault(false);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    lay->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    connect(m_tree->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { TreeChanged(); });
    connect(m_list, &QListView::doubleClicked, this, [this](const QModelIndex &i) {
        if (m_files->isDir(i))
            ListFolderChanged(m_files->filePath(i));
    });
    resize(700, 460);
    SetFolder(QDir::homePath());
}

void TFSelectFile::SetFolder(const QString &folder)
{
    ListFolderChanged(folder);
}

QString TFSelectFile::Folder() const
{
    return m_files->rootPath();
}

void TFSelectFile::TreeChanged()
{
    const QString path = m_dirs->filePath(m_tree->currentIndex());
    if (path.isEmpty())
        return;
    m_list->setRootIndex(m_files->setRootPath(path));
}

void TFSelectFile::ListFolderChanged(const QString &folder)
{
    m_list->setRootIndex(m_files->setRootPath(folder));
    // The tree follows without telling the list again.
    const QSignalBlocker block(m_tree->selectionModel());
    const QModelIndex at = m_dirs->index(folder);
    m_tree->setCurrentIndex(at);
    m_tree->expand(at);
    m_tree->scrollTo(at);
}

void TFSelectFile::SelectPaths(const QStringList &paths)
{
    if (paths.isEmpty())
        return;
    SetFolder(QFileInfo(paths.first()).absolutePath());
    m_list->clearSelection();
    for (const QString &p : paths)
        m_list->selectionModel()->select(m_files->index(p), QItemSelectionModel::Select);
}

QStringList TFSelectFile::SelectedPaths() const
{
    QModelIndexList rows = m_list->selectionModel()->selectedIndexes();
    std::sort(rows.begin(), rows.end(), [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    QStringList out;
    for (const QModelIndex &i : rows)
        if (i.column() == 0)
            out << m_files->filePath(i);
    return out;
}
