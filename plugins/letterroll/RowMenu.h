#pragma once
// The mail list's row menu and its commands: reply and forward, forward as attachment,
// memo and follow-up, read state, pin, row colour, label, junk, move, delete, export,
// print, always-move rule, subject editing and the source viewer. It acts on the focused
// row or the selected rows of its list form.
#include <QObject>
#include <QPoint>

class QAction;
class QMenu;
class QModelIndex;
class TFLetterRoll;
struct EMailDisp;

namespace letterroll {

class RowMenu : public QObject
{
    Q_OBJECT
public:
    explicit RowMenu(TFLetterRoll *list);
    ~RowMenu() override;

    // Pops the menu up at pos (global). fromList: a right click over a row shows pin and
    // junk; the workspace's menu hides them.
    void popupAt(const QPoint &pos, bool fromList);
    // A left click in a cell: column 0 toggles read state, column 7 the pin.
    void cellClicked(const QModelIndex &index);

    QMenu *menu() const { return m_menu; }
    QMenu *labelMenu() const { return m_labels; }
    // The item with this caption key (section "2003"), or null.
    QAction *action(int key) const;

    // The commands (also reachable from the workspace).
    void reply(int tag); // 0 reply, 1 reply all, 2 forward, 3 edit again
    void forwardAsAttachment();
    void memo();
    void remind();
    void remindOff();
    void setRead(int read);
    void togglePin(const QModelIndex &index);
    void setColour();
    void clearColour();
    void setLabel(int labelId);
    void junk();
    void moveTo();
    void alwaysMove();
    void remove();
    void exportMail();
    void print();
    void editSubject();
    void showSource();

private:
    void build();
    void rebuildLabels();
    EMailDisp *focusedMail() const;
    QAction *add(QMenu *menu, int key, const char *caption, void (RowMenu::*slot)());

    TFLetterRoll *m_list;
    QMenu *m_menu = nullptr;
    QMenu *m_labels = nullptr;
    QAction *m_alwaysMove = nullptr;
};

} // namespace letterroll
