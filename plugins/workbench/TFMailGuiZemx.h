#pragma once
// The rule editor: name, trigger, condition mode, the table of conditions and the
// actions (move into a folder, delete, forward, answer). OK checks the form in a fixed
// order, warning about the first gap, and builds the rule record and its summary.
#include "Public/rules/MailRule.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTableWidget;

class TFMailGuiZemx : public QDialog
{
    Q_OBJECT
public:
    explicit TFMailGuiZemx(QWidget *parent = nullptr);

    int zt = 1;                  // 1 new rule, 2 edit the rule LoadJsonDBID
    QString LoadJsonDBID;
    // Built by OK.
    QString AllJson;
    QString jsMemo;
    QString movefolderid, movefolderpopid;

    // What the form holds, as the rule record OK would write.
    mt::rules::RuleRecord Record() const;
    QString RuleName() const;
    bool ReceiveChecked() const;
    bool SendChecked() const;
    // The table row of the rule OK built, for the account popid (key 0: a new rule).
    mt::rules::RuleRow Row(qint64 popid, qint64 rulekey) const;

    // The condition table: rows, and the glyph columns' actions on a row.
    QTableWidget *Conditions() const { return m_table; }
    void InsertConditionAt(int row);
    void DeleteConditionAt(int row);
    // Sets a row's field (0 sender, 1 recipients, 2 subject, 3 CC), operator and value.
    void SetCondition(int row, int field, int op, const QString &value);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void FormShow();
    void LoadRule(qint64 key);
    void Fill(const mt::rules::RuleRecord &rule);
    void AddCondition(int at, int field, int op, const QString &value);
    int RowOfCellWidget(QWidget *w) const;
    void PickFolder();
    void PickForwardAddresses();
    void UpdateEnabled();
    void BtnOkClick();
    bool Validate();
    void Warn(const QString &text);
    static QString T(int key, const char *def);

    bool m_shown = false;
    QLineEdit *m_name = nullptr;
    QCheckBox *m_rec = nullptr, *m_send = nullptr;
    QRadioButton *m_all = nullptr, *m_any = nullptr, *m_none = nullptr;
    QTableWidget *m_table = nullptr;
    QRadioButton *m_run = nullptr, *m_delete = nullptr;
    QCheckBox *m_move = nullptr, *m_forward = nullptr, *m_reply = nullptr;
    QLineEdit *m_target = nullptr, *m_forwardAdds = nullptr;
    QPushButton *m_pickTarget = nullptr, *m_pickForward = nullptr;
    QRadioButton *m_keep = nullptr, *m_dropForwarded = nullptr;
    QPlainTextEdit *m_replyText = nullptr;
};
