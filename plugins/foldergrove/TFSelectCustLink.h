#pragma once
// The contact address picker: one row per address of the customer's contacts, ticked rows
// become the recipients of a new mail.
#include <QDialog>

class QTreeWidget;

class TFSelectCustLink : public QDialog
{
    Q_OBJECT
public:
    explicit TFSelectCustLink(QWidget *parent = nullptr);
    // One unticked row per address of the contact's address field.
    void AddNode(const QString &LinkName, const QString &LinkEmail);
    // The ticked rows as "name"<address>, joined by ";" (set by OK).
    QString SendMailAdds;
    QTreeWidget *list() const { return m_list; }

private:
    void Button1Click();
    static QString Text(int key, const QString &def);
    QTreeWidget *m_list = nullptr;
};
