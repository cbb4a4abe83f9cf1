#pragma once
// The rule manager: the accounts, the focused account's rules in the order they are
// evaluated, the focused rule's summary, and new / edit / delete through the rule editor.
// A rule's node changes only after its row was written; a failed write says so.
#include "Public/gui/TFBasefrom.h"

class QPlainTextEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

class TFMailGuiZe : public TFBasefrom
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit TFMailGuiZe(QWidget *parent = nullptr);

    QTreeWidget *Accounts() const { return m_accounts; }
    QTreeWidget *Rules() const { return m_rules; }
    QPlainTextEdit *Memo() const { return m_memo; }

    void BtnAppendClick();
    void BtnEdtClick();
    void BtnDelClick();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void LoadAccounts();
    void Getrulelist(qint64 popid);
    qint64 FocusedAccount() const;
    void Fail(const char *method, const QString &message);
    static QString T(int key, const char *def);

    QTreeWidget *m_accounts = nullptr;
    QTreeWidget *m_rules = nullptr;
    QPlainTextEdit *m_memo = nullptr;
    QPushButton *m_new = nullptr, *m_edit = nullptr, *m_del = nullptr;
};
