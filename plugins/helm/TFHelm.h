#pragma once
// The mail workspace: docks the folder tree, the mail list and the reading pane (each in
// a mail and a customer variant), carries the mail toolbar with the quick search, and
// turns new-mail notices into list rows and one alert per account and folder.
#include "Public/gui/TFBasefrom.h"
#include "Public/core/LogGuard.h"
#include "Public/frame/uHotIntf.h"
#include "plugins/helm/QueryEdit.h"

#include <QSet>
#include <QPointer>
#include <utility>

class QMenu;
class QSplitter;
class QStackedWidget;
class QTimer;
class QToolBar;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

class TFHelm : public TFBasefrom, public IModulesGetCustInof, public IHelm
{
    Q_OBJECT
    Q_INTERFACES(IModulesGetCustInof IHelm)
public:
    Q_INVOKABLE explicit TFHelm(QWidget *parent = nullptr);
    ~TFHelm() override;

    // IModulesGetCustInof
    void GetClientCard(ClientGrove *Data) override;
    // IHelm
    void KillQueryText() override;
    void MailRcvToNode(const QString &Json) override;
    void SetPageStyle(int Style) override;
    void ShowLetterRollPopMenu() override;
    void GetPopBtn() override;
    void DeleteMail() override;
    void SetMailtoList(const QString &MailID) override;
    void SetGuiBingBtn(bool Show) override;

protected:
    void FormCreate() override;
    void FormShow() override;
    void resizeEvent(QResizeEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    static constexpr int TreeWidth = 177; // the folder tree's width until one is kept
    static constexpr int MinPane = 60;

    // Runs fn and logs what it throws under the handler's name; handlers never throw.
    template <class Fn>
    static void Guarded(const char *where, Fn &&fn)
    {
        LogGuarded("TFHelm", where, std::forward<Fn>(fn));
    }

    QString Lang(int key, const QString &def) const;
    QString TagCaption(int itag) const;
    bool MailView() const;
    bool CustomerListPage() const;
    QString CurrentListName() const;
    void SayMissing(const QString &what);

    // widgets
    void buildToolbar();
    void buildOverflow();
    void FitToolbar();
    void buildBody();
    void buildQueryList();

    // toolbar commands
    void BarMailRcvClick();
    void BarMailRcvStopClick();
    void WriteClick();
    void BtnGroupMailClick();
    void ReplyClick(int tag);
    void ForwardAsAttachmentClick();
    void DeleteClick();
    void GuiBingClick(int mode);
    void BtnPrintClick();
    void BtnEntLinkerClick();
    void BtnMenuClick();

    // quick search
    void QueryKeyUp(int key);
    void QueryEnter();
    void QueryTextChanged(const QString &text);
    void QueryDown();
    void QueryChoose(QTreeWidgetItem *item, bool byEnter);
    void QueryClear();
    void TimerQueryTimer();
    void RunQuery();

    // layout
    void LoadLayout();
    void SaveLayout();
    void SplitterMoved();
    double Ratio(const QString &key, double def) const;
    void ApplyPaneSize();

    // notices
    void ShowPendingAlert();
    void TimerShowMsgTimer();
    bool ReceivingPendingAccount() const;
    bool DecoderHasJobsOfPendingAccount() const;
    QString GetMailUserAddr(const QString &Userid) const;

    void FormShowTimerLoadDisp();
    void PageChanged(int index);

    IClsRegister *Mainintf = nullptr;

    QToolBar *m_bar = nullptr;
    QToolButton *m_more = nullptr; // "»": the commands that did not fit
    QMenu *m_moreMenu = nullptr;
    QSet<QAction *> m_narrowed;    // hidden for lack of width
    bool m_mergeShown = true;      // merge belongs on the bar in this toolbar mode
    QToolButton *m_rcv = nullptr, *m_write = nullptr, *m_reply = nullptr, *m_replyAll = nullptr,
                *m_forward = nullptr, *m_delete = nullptr, *m_merge = nullptr, *m_print = nullptr,
                *m_entLinker = nullptr, *m_btnClear = nullptr, *m_btnMenu = nullptr;
    QAction *m_mergeAction = nullptr;
    QMenu *m_rcvMenu = nullptr;
    QWidget *PanelQueryTools = nullptr;
    TQueryEdit *QueryEdtList = nullptr;
    QTreeWidget *QueryLists = nullptr;

    QSplitter *m_mainSplit = nullptr;
    QStackedWidget *BoxPageControl = nullptr, *PageControl = nullptr;
    QWidget *PanelBoxTree = nullptr, *PanelClientGrove = nullptr, *PanelBoxList = nullptr,
            *PanelClientRoll = nullptr, *PanelDisplay = nullptr, *PanelControl = nullptr;
    QSplitter *cxSplitter1 = nullptr;
    int m_style = 0;           // 0 pane at the bottom, 1 at the right, 2 hidden
    int m_treeWidth = TreeWidth;
    bool m_shownLayout = false; // the form was shown: its sizes are worth keeping

    QTimer *TimerQuery = nullptr, *TimerLoadDisp = nullptr, *TimerShowMsg = nullptr;

    int RecCount = 0;
    bool m_heldForReception = false; // the pending group waited for its account's reception
    int m_heldForJobs = 0;           // quiet times waited after it for the decoder's last jobs
    QString RecPop, RecFolder, RecSubject, RecFromMail;
    QueryValue currlv;
    QString CurrCustID;
    bool iskey13list = false;
};
