#pragma once
// The small name dialog of the option dialogs: the caller sets the caption and the name
// before showing it; OK only with a name that is not empty (blanks count as a name).
#include <QDialog>

class QLineEdit;

class TFSetBoxName : public QDialog
{
    Q_OBJECT
public:
    explicit TFSetBoxName(QWidget *parent = nullptr);
    void SetName(const QString &name);
    QString Name() const;
    // Shows the name without letting it change (a confirmation).
    void SetNameReadOnly(bool on);
    QLineEdit *NameEdit() const { return m_name; }

private:
    void Confirm();
    QLineEdit *m_name = nullptr;
};
