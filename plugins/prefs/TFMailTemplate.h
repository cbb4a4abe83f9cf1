#pragma once
// The template list (options page 104): the templates by name in the order they were
// made, with the selected one shown beside the list; add, modify and delete through the
// template editor.
#include <QDialog>
#include <QString>

class QToolBar;
class QTreeWidget;
class QWebEngineView;
class TEditPage;
class TFMailTemplateEdt;

class TFMailTemplate : public QDialog
{
    Q_OBJECT
public:
    explicit TFMailTemplate(QWidget *parent = nullptr);
    ~TFMailTemplate() override;

    QTreeWidget *list() const { return m_list; }
    QWebEngineView *preview() const { return m_preview; }
    // Fills the list from the table.
    void GetDate();
    // Opens the editor for a new template ("添加") or the focused one ("修改"), modally;
    // on OK the row is inserted or renamed and the list reloaded.
    void ShowMailTemplateEdit(bool modify);
    // "删除": asks, then removes the focused template's row and file.
    void deleteTemplate();

signals:
    // The editor is open (before it runs modally): tests drive it from here.
    void editorOpened(TFMailTemplateEdt *editor);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void showPreview();
    QTreeWidget *m_list = nullptr;
    QToolBar *m_bar = nullptr;
    QWebEngineView *m_preview = nullptr;
    TEditPage *m_page = nullptr;
    bool m_firstShow = true;
};
