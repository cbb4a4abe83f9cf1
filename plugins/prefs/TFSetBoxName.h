#pragma once
// The small name dialog of the option dialogs: label "名称", a name box, "确定" and "取消".
// The caller sets the caption and the name before showing it modally; "确定" closes only
// with a name that is not empty (blanks count, and the name is not trimmed).
#include <QDialog>

class QLineEdit;
class QPushButton;

class TFSetBoxName : public QDialog
{
    Q_OBJECT
public:
    explicit TFSetBoxName(QWidget *parent = nullptr);

    QString name() const;
    void setName(const QString &name);
    // Shows the name without letting it change (a confirmation).
    void setNameReadOnly(bool on);
    QLineEdit *nameBox() const { return m_name; }

private:
    void BtnOkClick();
    QLineEdit *m_name = nullptr;
};
