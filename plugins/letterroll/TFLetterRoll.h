#pragma once
// The mail list form: the mails of the chosen tree node from all ten shards under the
// sixteen date groups, the quick search inside the node, new mail row by row.
#include "Public/gui/MailListCtl.h"
#include "Public/gui/TFBasefrom.h"
#include "Public/lists/ShardLoad.h"
#include "Public/frame/uHotIntf.h"
#include "plugins/letterroll/LetterRollModel.h"

#include <QElapsedTimer>
#include <QVariantList>
#include <memory>

class QLabel;
class QTimer;
class QTreeView;
class QWidget;

namespace letterroll { class RowMenu; }

class TFLetterRoll : public TFBasefrom, public IGetLetterRoll, public IMailListCtl
{
    Q_OBJECT
    Q_INTERFACES(IGetLetterRoll IMailListCtl)
public:
    Q_INVOKABLE explicit TFLetterRoll(QWidget *parent = nullptr);
    ~TFLetterRoll() override;

    void GetList(const QString &WhereSQL, const QString &Mode) override;
    void HelmQuery(const QString &Text) override;
    void SetReceiveData(const QString &Json) override;
    int GetSelectCount() override;
    void ShowListHeader() override;
    void ShowListPopMenu() override;
    void SetListClear() override;
    void SaveListLayout() override;
    void Deldraft(const QString &MailID) override;
    void MailPrint() override;
    void AttaToSend() override;

    QList<EMailDisp> SelectedRows() const override;
    QList<qint64> AllMailIDs() const override;
    QList<MailRowBrief> AllRows(bool withRead) const override;
    bool FocusedRow(EMailDisp &row) const override;
    qint64 NextMailID(qint64 MailID) const override;
    void RemoveMail(qint64 MailID) override;
    void RemoveMails(const QList<qint64> &MailIDs) override;
    void SetAllRead() override;
    void SelectMail(qint64 MailID) override;

    // For the workspace, tests and the benchmark.
    QTreeView *view() const { return m_view; }
    letterroll::LetterRollModel *model() const { return m_model; }
    bool loading() const { return m_load.running() || m_model->revealing(); }
    QString whereSql() const { return WhereSQL; }
    QString listMode() const { return ListMode; }
    QString elapsedText() const;
    bool bannerShown() const;
    qint64 lastLoadMs() const { return m_lastLoadMs; }
    // The longest the view's layout held the main thread while the last load's rows came in.
    double lastLayoutMs() const { return m_lastLayoutMs; }
    // Mail rows the view lays out anew per step when a list longer than any it showed comes
    // in; also forgets the longest list shown (tests make the step small).
    void setRevealStep(qsizetype rows)
    {
        m_revealStep = rows;
        m_longestShown = 0;
    }
    letterroll::RowMenu *rowMenu() const { return m_rowMenu; }

signals:
    // The first rows of a load are in the view.
    void firstRowsShown();
    // A load ended (all ten shards answered or failed).
    void loadFinished();

protected:
    void FormCreate() override;
    void FormShow() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void load(const QString &where, const QString &mode, const QVariantList &params);
    void showFirstRows(letterroll::GroupedRows &&rows, bool ascending);
    void finishLoad(letterroll::GroupedRows &&rows, bool ascending);
    void revealStep();
    void layOut();
    void completeLoad();
    void onCurrentChanged(const QModelIndex &current);
    void onClicked(const QModelIndex &index);
    void onDoubleClicked();
    void onHeaderClicked(int section);
    void expandGroups();
    EMailDisp rowAt(const QModelIndex &index) const;
    QString nodeKey() const;

    letterroll::LetterRollModel *m_model = nullptr;
    QTreeView *m_view = nullptr;
    QLabel *m_banner = nullptr;
    QWidget *m_timePanel = nullptr;
    QLabel *m_timeLabel = nullptr;

    QString ListMode;
    QString WhereSQL;
    QString SelectID;
    bool isQueryHtxt = false;
    bool DblClickList = false;

    mt::lists::ShardLoad<letterroll::GroupedRows> m_load;
    QElapsedTimer m_watch;
    qint64 m_lastLoadMs = 0;
    double m_lastLayoutMs = 0;
    // A view's first layout of 200,000 rows writes ~8 MB of row records it never had (the
    // page faults cost more than the walk): rows beyond the longest list the view showed come
    // in steps, so each stall stays small however long the list. A list no longer than one
    // shown before is laid out at once, as the view keeps the room.
    qsizetype m_revealStep = 8192;
    qsizetype m_longestShown = 0;
    QTimer *m_revealTimer = nullptr;
    std::unique_ptr<letterroll::DateBounds> m_bounds;
    letterroll::RowMenu *m_rowMenu = nullptr;
};
