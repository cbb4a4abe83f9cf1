#pragma once
// The base-data editor ("客户基础数据"): one tab each for customer types, sources and grades
// and for follow-up labels, stages and ways. Rows are edited in the grids and stored as
// soon as a cell is left; a row is deleted only while nothing refers to it.
#include <QDialog>

class QTabWidget;
class QTableView;
class TDbRowModel;

class TFCustBaseInfo : public QDialog
{
    Q_OBJECT
    // The text of the last refusal shown, for the tests' checks.
    Q_PROPERTY(QString LastMessage READ LastMessage)
public:
    explicit TFCustBaseInfo(QWidget *parent = nullptr);

    // Shows the tab at this position (types 0, sources 1, grades 2, labels 3, stages 4, ways 5).
    void SetPageindex(int PageIndex);
    int PageIndex() const;
    QTableView *Grid(int page) const;
    TDbRowModel *Rows(int page) const;
    QString LastMessage() const { return m_lastMessage; }

    // The toolbar, on the active tab.
    void AddRow();
    void DeleteRow();
    void RefreshRows();

    void done(int r) override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    template <class Fn>
    void Guarded(const char *where, Fn &&fn);
    void OpenAll();
    void Open(int page);
    // Stores what is being typed into the active grid.
    void CommitEdit(int page);
    int ActiveKind() const;

    QTabWidget *m_tabs = nullptr;
    std::vector<QTableView *> m_grids;
    std::vector<TDbRowModel *> m_rows;
    bool m_opened = false;
    QString m_lastMessage;
};
