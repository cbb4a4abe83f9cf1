#pragma once
// The folder picker of the rule editor's move action: the mail folder tree docked in its
// panel; OK gives the chosen folder as SelectFolderJson ("popid", "folderid", "text").
#include "Public/tree/MailTree.h"

#include <QDialog>

class QWidget;

namespace workbench {
// The folder focused in the docked "FolderGroveMoveBox" tree when a rule can file mail
// there (the tree warns about any other): its node and SelectFolderJson. Throws when the
// tree is not there.
bool ChosenRuleFolder(MailTree &node, QString &selectFolderJson);
} // namespace workbench

class TFMailGuizeSelectMailFolder : public QDialog
{
    Q_OBJECT
public:
    explicit TFMailGuizeSelectMailFolder(QWidget *parent = nullptr);
    QString SelectFolderJson;
    QWidget *Panel() const { return m_panel; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void BtnOkClick();
    QWidget *m_panel = nullptr;
    bool m_docked = false;
};
