#pragma once
// The blacklist editor: mail from the listed addresses is moved to the deleted box as it
// is stored. Every change is written at once.
#include <QDialog>

class QTableView;
class TDbRowModel;

class TFBlacklist : public QDialog
{
    Q_OBJECT
public:
    explicit TFBlacklist(QWidget *parent = nullptr);

    // The button handlers, also driven by tests.
    void AddClick();
    void DeleteClick();
    void EditClick();

    TDbRowModel *Rows() const { return m_rows; }
    QTableView *Grid() const { return m_grid; }

protected:
    void done(int r) override;

private:
    void Reload(qint64 currentKey);
    int CurrentRow() const;

    TDbRowModel *m_rows = nullptr;
    QTableView *m_grid = nullptr;
};
