#pragma once
// The web-account chooser ("登录用户选择"): the accounts in use, the current web account
// highlighted; "确定" or a double click makes the chosen one the only web account.
#include <QDialog>

class QTableWidget;

class TFSelectUser : public QDialog
{
    Q_OBJECT
public:
    explicit TFSelectUser(QWidget *parent = nullptr);

    // The chosen account (0 until one was stored).
    qint64 Userid = 0;
    QTableWidget *Grid() const { return m_grid; }
    // Stores the account on this row as the web account and closes with OK.
    void Choose(int row);

private:
    void Load();
    QTableWidget *m_grid = nullptr;
};
