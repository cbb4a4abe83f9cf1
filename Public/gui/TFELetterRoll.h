#pragma once
// The address list editor: one row per address of a comma-separated list; rows are
// added, edited in place and deleted. The rule editor uses it for forward addresses and
// the customer details form for a contact's addresses.
#include <QDialog>

class QTableWidget;

class Q_DECL_EXPORT TFELetterRoll : public QDialog
{
    Q_OBJECT
public:
    explicit TFELetterRoll(QWidget *parent = nullptr);

    // Kept for callers; the editor does not use them.
    int CustID = 0;
    int LinkerID = 0;
    // The list: set before showing, read after OK ("" when every row was removed).
    QString EMailAdds;

    QTableWidget *table() const { return m_table; }

    void AddRow();
    void DeleteRows();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void GetShowELetterRoll();
    void SetELetterRoll();
    static QString Text(int key, const char *def);
    QTableWidget *m_table = nullptr;
    bool m_filled = false;
};
