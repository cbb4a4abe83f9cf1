#pragma once
// The group compose window: the compose window with a recipient grid instead of the
// address fields, macros in subject and body, and a send that makes one personalised
// mail per recipient and hands the group to the sending window.
#include "plugins/letterpad/GroupSend.h"
#include "plugins/letterpad/TFLetterPad.h"

class QTabWidget;
class QTableWidget;
class QToolButton;

class TFLetterPadGroup : public TFLetterPad
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit TFLetterPadGroup(QWidget *parent = nullptr);

    bool barSaveMailClick() override;
    void BarMailSendClick() override;

    // The grid rows as records (cells and the row's own data).
    QList<mt::compose::MailGroupAdds> gridRows() const;
    void setGridRows(const QList<mt::compose::MailGroupAdds> &rows);
    // Rows added after the present ones (the spreadsheet import).
    void appendGridRows(const QList<mt::compose::MailGroupAdds> &rows);
    // The grid's address check: false after the warning box.
    bool checkGridAddresses();
    // Inserts a macro menu item's macro at the subject's caret or the editor's.
    void BtnHong1Click(const QString &caption);

    QTabWidget *tabs() const { return m_tabs; }
    QTableWidget *grid() const { return m_grid; }

protected:
    QString captionKind() const override;
    QWidget *settledFocus() const override;
    void afterFill() override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildGroupUi();
    void setRow(int row, const mt::compose::MailGroupAdds &rec);
    void markRow(int row);
    void commitGridEdit();
    void BtnLinksClick();
    void BtnListAddClick();
    void BtnListDelClick();
    void BtnImpexcelClick();
    void BtnClearListClick();
    void GetLinkerList();
    // Save of the master copy and its rows; false after an error box.
    bool saveGroup(bool forSend);
    void showWait(const QString &text);
    void closeWait();

    QTabWidget *m_tabs = nullptr;
    QTableWidget *m_grid = nullptr;
    QToolButton *m_macroButton = nullptr;
    bool m_marking = false;
};
