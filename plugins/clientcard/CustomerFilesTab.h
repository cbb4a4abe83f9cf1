#pragma once
// The customer card's "相关文件" tab: the customer's folder with a breadcrumb, "添加" through
// the file chooser, "另存为" into another folder and "转发附件" into a new mail. The view
// stays inside the customer's folder.
#include <QFileIconProvider>
#include <QStringList>
#include <QWidget>

class QFileSystemModel;
class QHBoxLayout;
class QListView;

// File and folder icons (of the icon theme, else of the widget style) for every file view;
// one provider, as the views' models and their worker threads may outlive any one form.
QFileIconProvider *SharedFileIcons();

class TCustomerFilesTab : public QWidget
{
    Q_OBJECT
    // The breadcrumb's texts, for the tests' checks.
    Q_PROPERTY(QStringList Crumbs READ Crumbs)
public:
    explicit TCustomerFilesTab(QWidget *parent = nullptr);

    // Makes folder (created when missing) the root of the view and shows it.
    void GetFilePathList(const QString &folder);
    QString CustomPath() const { return m_customPath; }
    // The folder the view shows.
    QString CurrentFolder() const { return m_current; }
    // Shows folder when it lies inside the customer's folder; false otherwise.
    bool EnterFolder(const QString &folder);
    QStringList Crumbs() const { return m_crumbs; }
    // A click on breadcrumb item k.
    void ClickCrumb(int k);
    // Chooses these names of the current folder in the view.
    void SelectNames(const QStringList &names);
    QStringList SelectedPaths() const;

    // The toolbar.
    void AddFiles();
    void SaveAs();
    void ForwardAsAttachments();
    // Copies paths into the current folder as "添加" does after the chooser.
    void CopyIn(const QStringList &paths);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    template <class Fn>
    void Guarded(const char *where, Fn &&fn);
    void ShowFolder(const QString &folder);
    void RebuildCrumbs();
    void CopyShowing(const QStringList &paths, const QString &target, int busyKey, const char *busyDef);

    QString m_customPath;
    QString m_current;
    QStringList m_crumbs;
    QFileSystemModel *m_model = nullptr;
    QListView *m_view = nullptr;
    QHBoxLayout *m_crumbRow = nullptr;
};
