#pragma once
// The result window of a merge run: every proposed mail with its contact and customer, each
// with a check box (checked at first); "全不选"/"全选" flips them all, "归并" files the checked
// ones, "取消" leaves everything as it is.
#include "Public/tree/MailFiling.h"
#include "plugins/sorter/ClassifyMatch.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <vector>

class QPushButton;
class QTreeView;

namespace sorter {

class ProposalModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { ColCheck, ColSubject, ColDate, ColFrom, ColTo, ColContact, ColCustomer, ColumnCount };
    explicit ProposalModel(QList<Proposal> rows, QObject *parent = nullptr);
    ~ProposalModel() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    void setAllChecked(bool checked);
    bool isChecked(int row) const { return m_checked[size_t(row)]; }
    const Proposal &proposal(int row) const { return m_rows[row]; }
    // What filing the checked rows takes: mail and contact only, so a click copies no texts.
    QList<mt::tree::ContactFiling> checkedFilings() const;

private:
    QList<Proposal> m_rows;
    std::vector<bool> m_checked;
};

} // namespace sorter

class TFMailClassify : public QDialog
{
    Q_OBJECT
public:
    explicit TFMailClassify(QList<sorter::Proposal> proposals, QWidget *parent = nullptr);

    sorter::ProposalModel *model() const { return m_model; }
    QTreeView *view() const { return TreeListGuiBing; }
    // While the filing runs: nothing can be pressed.
    void setBusy(bool busy);

signals:
    // "归并" with the checked proposals.
    void applyRequested(const QList<mt::tree::ContactFiling> &checked);

protected:
    void reject() override;

private:
    void btnSelectGbClick();

    sorter::ProposalModel *m_model = nullptr;
    QTreeView *TreeListGuiBing = nullptr;
    QPushButton *btnSelectGb = nullptr;
    QPushButton *BtnOK = nullptr;
    QPushButton *btnCancel = nullptr;
    bool SAll = true;
    bool m_busy = false;
};
