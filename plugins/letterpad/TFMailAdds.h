#pragma once
// The address chooser: customer and personal contacts (tree, list, pinyin search) and the
// saved enterprise address books on the left, the To, Cc and Bcc lists on the right. The
// compose window fills the lists, shows it modally and reads them back after OK; the group
// window uses it in group mode (To only, each entry with its recipient record).
// TFMailAddsTow is the same without the right side: the stand-alone contacts window.
#include "Public/compose/EnterpriseBook.h"
#include "plugins/letterpad/AddressChooser.h"
#include "plugins/letterpad/MailAddsData.h"

#include <QDialog>
#include <memory>

namespace mt::db { class Connection; }

class QGroupBox;
class QLineEdit;
class QMenu;
class QSplitter;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;

class TFMailAdds : public QDialog
{
    Q_OBJECT
public:
    enum Target { ToList = 0, CcList = 1, BccList = 2 };

    explicit TFMailAdds(QWidget *parent = nullptr);
    ~TFMailAdds() override;

    // Tag 1: only the To list, and each entry carries its recipient's record.
    void setGroupMode(bool on);
    bool groupMode() const { return m_group; }
    void setLists(const mt::compose::ChooserLists &lists);
    mt::compose::ChooserLists lists() const;

    // Loads the contact tree and the search rows (on the first show).
    void GetData();
    // Adds the selected rows of the active tab's list to a target list; returns how many.
    int GetAddMails(int target);
    // Removes the selected entries of a target list.
    void GetDelMails(int target);
    // "全选": every row of the active tab's list.
    void SelectAllRows();
    // The import menu's items (tag 100 Foxmail, 200 Outlook): the import dialog, then the
    // contacts are read again and the host told.
    void BtnInFoxMailLinkClick(int tag);

    // Widgets the window is made of, by role (tests and the contacts window use them).
    QTreeWidget *contactTree() const { return m_tree; }
    QTreeWidget *contactList() const { return m_list; }
    QLineEdit *contactSearch() const { return m_query; }
    QTreeWidget *eaTree() const { return m_eaTree; }
    QTreeWidget *eaList() const { return m_eaList; }
    QLineEdit *eaSearch() const { return m_eaQuery; }
    QTreeWidget *targetList(int target) const { return m_targets[target]; }
    QTabWidget *tabs() const { return m_tabs; }
    QMenu *importMenu() const { return m_importMenu; }
    bool enterpriseTabShown() const;

protected:
    enum class Kind { Chooser, Window };
    TFMailAdds(QWidget *parent, Kind kind);

    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildUi();
    QWidget *buildTargets();
    QMenu *buildImportMenu(QWidget *parent);
    void FormShow();
    void GetEaXML();
    void contactNodeChanged(QTreeWidgetItem *item);
    void eaNodeChanged(QTreeWidgetItem *item);
    void EdtLinkQueryPropertiesChange(const QString &text);
    void EdtEaQueryPropertiesChange(const QString &text);
    void fillContactList(std::vector<mt::compose::ContactRow> rows);
    void fillEaList(const std::vector<const mt::compose::EaRow *> &rows);
    void refreshTarget(int target);
    void contactTreeMenu(const QPoint &pos);
    void listMenu(QTreeWidget *list, const QPoint &pos);
    void restoreLayout();
    void saveLayout();
    QString layoutSection() const;
    // Runs a database step on the dialog's connection; a connection the server dropped is
    // replaced once. Errors are logged under the method's name.
    template <class Fn>
    bool withDb(const char *method, Fn &&fn);

    Kind m_kind;
    bool m_group = false;
    bool m_loaded = false;
    std::unique_ptr<mt::db::Connection> m_conn;
    mt::compose::ContactSearch m_search;
    mt::compose::EnterpriseBooks m_books;
    std::vector<mt::compose::ContactRow> m_rows;  // rows of the contact list
    QList<mt::compose::ChosenAddress> m_chosen[3];

    QTabWidget *m_tabs = nullptr;
    QSplitter *m_main = nullptr;
    QSplitter *m_contactSplit = nullptr;
    QSplitter *m_eaSplit = nullptr;
    QTreeWidget *m_tree = nullptr;
    QTreeWidget *m_list = nullptr;
    QLineEdit *m_query = nullptr;
    QTreeWidget *m_eaTree = nullptr;
    QTreeWidget *m_eaList = nullptr;
    QLineEdit *m_eaQuery = nullptr;
    QGroupBox *m_boxes[3] = {nullptr, nullptr, nullptr};
    QTreeWidget *m_targets[3] = {nullptr, nullptr, nullptr};
    QMenu *m_importMenu = nullptr;
};

// The contacts window the workspace opens ("mailaddstow").
class TFMailAddsTow : public TFMailAdds
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit TFMailAddsTow(QWidget *parent = nullptr);
};
