#pragma once
// The file chooser of the customer files tab ("文件选择"): a folder tree on the left, the
// chosen folder's files and folders on the right; several items can be chosen. The two
// panes follow each other.
#include <QDialog>
#include <QStringList>

class QFileSystemModel;
class QListView;
class QTreeView;

class TFSelectFile : public QDialog
{
    Q_OBJECT
public:
    explicit TFSelectFile(QWidget *parent = nullptr);

    // Shows folder in both panes.
    void SetFolder(const QString &folder);
    QString Folder() const;
    // Chooses these items (all in one folder) in the right pane.
    void SelectPaths(const QStringList &paths);
    // The chosen items, full paths, in the order shown.
    QStringList SelectedPaths() const;

private:
    void TreeChanged();
    void ListFolderChanged(const QString &folder);

    QFileSystemModel *m_dirs = nullptr;
    QFileSystemModel *m_files = nullptr;
    QTreeView *m_tree = nullptr;
    QListView *m_list = nullptr;
};
