// The workspace form itself: creating and showing it, the switch between the mail and the
// customer view, and its event hooks. Its other roles live in the Helm*.cpp files beside it.
#include "plugins/helm/TFHelm.h"
#include "plugins/helm/HelmText.h"

#include "Public/core/Globals.h"
#include "Public/frame/MailRecords.h"
#include "Public/frame/uIntFunct.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"

#include <QToolBar>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

using helm::PositiveId;

namespace {

// Every Lang lookup of this form uses this section, passed as the text "2001".
constexpr int LangSection = 2001;

} // namespace

TFHelm::TFHelm(QWidget *parent) : TFBasefrom(parent)
{
    setObjectName(QStringLiteral("TFHelm"));
    resize(1126, 719);
    // The constructor builds the widgets at once. FormCreate's m_bar check makes any later call do
    // only the base part.
    TFHelm::FormCreate();
}

TFHelm::~TFHelm()
{
    // Sizes are saved only if the form was ever shown, so a form destroyed unshown does not
    // overwrite the kept layout.
    if (m_shownLayout)
        SaveLayout();
}

QString TFHelm::Lang(int key, const QString &def) const
{
    return LangText(QString::number(LangSection), QString::number(key), def);
}

QString TFHelm::TagCaption(int itag) const
{
    // These are the fallback captions for tags 1 to 6, indexed by itag - 1.
    static const char *const defaults[] = {"发件人", "收件人", "抄送", "主题", "全文", "附件名"};
    if (itag < 1 || itag > 6)
        return {};
    // The language key is 113 + itag. For example, itag 5 reads key 118 and falls back to "全文".
    return Lang(113 + itag, QString::fromUtf8(defaults[itag - 1]));
}

bool TFHelm::MailView() const
{
    // Index 0 of BoxPageControl is the mail variant and 1 the customer variant, as GetClientCard
    // sets them.
    return BoxPageControl->currentIndex() == 0;
}

bool TFHelm::CustomerListPage() const
{
    return PageControl->currentIndex() != 0;
}

QString TFHelm::CurrentListName() const
{
    return CustomerListPage() ? QStringLiteral("MailClientRoll") : QStringLiteral("LetterRoll");
}

void TFHelm::SayMissing(const QString &what)
{
    // A command whose window or service is not installed says so instead of doing nothing.
    if (auto *reg = SysHostIntf<IClsRegister>())
        reg->ShowStatusMsg(0, QStringLiteral("%1：此功能尚未安装").arg(what));
}

// ---- creation and showing ---------------------------------------------------------------

void TFHelm::FormCreate()
{
    // The base FormCreate runs first on every call. Returning when m_bar already exists keeps a
    // repeated call from building a second toolbar and layout.
    Guarded("FormCreate", [this] {
        TFBasefrom::FormCreate();
        if (m_bar)
            return;
        RecCount = 0;
        setWindowTitle(Lang(100, QStringLiteral("邮件")));
        auto *lay = new QVBoxLayout(this);
        lay->setContentsMargins(0, 0, 0, 0);
        lay->setSpacing(0);
        buildToolbar();
        buildBody();
        buildQueryList();

        TimerQuery = new QTimer(this);
        TimerQuery->setObjectName(QStringLiteral("TimerQuery"));
        TimerQuery->setInterval(100);
        connect(TimerQuery, &QTimer::timeout, this, &TFHelm::TimerQueryTimer);
        // Only the query timer runs from creation. TimerLoadDisp starts in FormShow, and
        // TimerShowMsg is left stopped here.
        TimerQuery->start();
        TimerLoadDisp = new QTimer(this);
        TimerLoadDisp->setObjectName(QStringLiteral("TimerLoadDisp"));
        TimerLoadDisp->setInterval(500);
        connect(TimerLoadDisp, &QTimer::timeout, this, &TFHelm::FormShowTimerLoadDisp);
        TimerShowMsg = new QTimer(this);
        TimerShowMsg->setObjectName(QStringLiteral("TimerShowMsg"));
        TimerShowMsg->setInterval(3000);
        connect(TimerShowMsg, &QTimer::timeout, this, &TFHelm::TimerShowMsgTimer);

        // Toolbar mode: SET 0 shows the menu button and hides merge.
        bool ok = false;
        // Reads SET from section MODE of Listlayout.ini, with default "1". Text that is not a
        // number leaves ok false and counts as not 0. So "0" shows the menu button, while "1", a
        // missing key or "x" do not.
        const int mode = ReadIniFile(GetOptionDir() + QStringLiteral("Listlayout.ini"), QStringLiteral("MODE"),
                                     QStringLiteral("SET"), QStringLiteral("1"))
                             .trimmed()
                             .toInt(&ok);
        SetGuiBingBtn(ok && mode == 0);
        QueryEdtList->ClearValues();
        LoadLayout();
    });
}

void TFHelm::FormShow()
{
    Guarded("FormShow", [this] {
        TFBasefrom::FormShow();
        // The host is looked up on each show. Without it nothing is embedded, and
        // FormShowTimerLoadDisp later skips the reading pane too.
        Mainintf = SysHostIntf<IClsRegister>();
        if (Mainintf) {
            Mainintf->EmbedForm(QStringLiteral("FolderGrove"), PanelBoxTree, QString());
            Mainintf->EmbedForm(QStringLiteral("MailBoxClientGrove"), PanelClientGrove, QStringLiteral("1"));
            Mainintf->EmbedForm(QStringLiteral("LetterRoll"), PanelBoxList, QString());
            Mainintf->EmbedForm(QStringLiteral("MailClientRoll"), PanelClientRoll, QStringLiteral("1"));
        }
        // The reading pane is embedded 500 ms after showing. FormShowTimerLoadDisp stops this
        // timer on its first tick, so the pane is embedded once per show.
        TimerLoadDisp->start();
        BoxPageControl->setCurrentIndex(0);
        PageControl->setCurrentIndex(0);
        GetPopBtn();
        // The tree keeps m_treeWidth, and the list takes the rest, but never less than MinPane.
        // For example, width 1000, tree 177 and handle 5 give 818, while width 200 would give 18
        // and so becomes 60.
        m_mainSplit->setSizes({m_treeWidth, std::max(MinPane, m_mainSplit->width() - m_treeWidth - m_mainSplit->handleWidth())});
        // From here on, hiding or destroying the form saves its layout.
        m_shownLayout = true;
        SetPageStyle(m_style);
    });
}

void TFHelm::FormShowTimerLoadDisp()
{
    Guarded("FormShowTimerLoadDisp", [this] {
        TimerLoadDisp->stop();
        if (Mainintf)
            Mainintf->EmbedForm(QStringLiteral("Glance"), PanelDisplay, QString());
    });
}

void TFHelm::PageChanged(int index)
{
    Guarded("PageControlPageChanging", [index] { MailPageIndex = index; });
}

bool TFHelm::eventFilter(QObject *watched, QEvent *event)
{
    // Keys on the suggestion list: Enter picks the current item and Escape closes the list and
    // returns focus to the input. Both are consumed.
    if (watched == QueryLists && event->type() == QEvent::KeyPress) {
        auto *ke = static_cast<QKeyEvent *>(event);
        if (ke->key() == Qt::Key_Return || ke->key() == Qt::Key_Enter) {
            QueryChoose(QueryLists->currentItem(), true);
            return true;
        }
        if (ke->key() == Qt::Key_Escape) {
            QueryLists->hide();
            QueryEdtList->Input()->setFocus();
            return true;
        }
    }
    // The toolbar is refitted whenever its parent resizes, shows or relays out.
    if (m_bar && watched == m_bar->parentWidget() && (event->type() == QEvent::Resize || event->type() == QEvent::Show ||
                                                   event->type() == QEvent::LayoutRequest))
        FitToolbar();
    // Pane sizes are reapplied on resize only in style 0, with the reading pane at the bottom.
    if (watched == PanelControl && event->type() == QEvent::Resize)
        Guarded("FormResize", [this] {
            if (m_style == 0)
                ApplyPaneSize();
        });
    return TFBasefrom::eventFilter(watched, event);
}

void TFHelm::resizeEvent(QResizeEvent *event)
{
    TFBasefrom::resizeEvent(event);
    // An open suggestion list is hidden on resize.
    if (QueryLists && QueryLists->isVisible())
        QueryLists->hide();
}

void TFHelm::hideEvent(QHideEvent *event)
{
    if (m_shownLayout)
        SaveLayout();
    TFBasefrom::hideEvent(event);
}

// ---- the customer switch -------------------------------------------------------------------

// The pane shows the focused row of list name again, when that list has a selection.
static void ShowFocusedOf(const QString &name)
{
    // selected stays 0 when the callback does not run, so the pane is refreshed only after a list
    // reported a selection.
    int selected = 0;
    CallFormDropped<IGetLetterRoll>(name, [&selected](IGetLetterRoll *l) { selected = l->GetSelectCount(); });
    if (selected > 0)
        CallFormDropped<IGlance>(QStringLiteral("Glance"), [](IGlance *g) { g->SetWebDisp(); });
}

void TFHelm::GetClientCard(ClientGrove *Data)
{
    Guarded("GetClientCard", [this, Data] {
        // A null Data, or any type other than "CUST", leads to the mail view.
        const bool customer = Data && Data->CustType == QLatin1String("CUST");
        BoxPageControl->setCurrentIndex(customer ? 1 : 0);
        PageControl->setCurrentIndex(customer ? 1 : 0);
        if (!customer) {
            ClearDisplay();
            // The current list and box variables follow the page just shown.
            vCurrList = vMList;
            vCurrBox = vMBox;
            ShowFocusedOf(QStringLiteral("LetterRoll"));
            return;
        }
        vCurrList = vCList;
        vCurrBox = vCustBox;
        qint64 count = 0;
        // The link count is read for CurrCustID before it is updated below. If the query throws,
        // Guarded logs it and count stays 0.
        Guarded("GetClientCard.GetCustCount", [this, &count] {
            mt::db::Connection conn;
            const mt::db::Result r = conn.exec(QStringLiteral("SELECT COUNT(*) as ct FROM custlinker WHERE \"CustID\" = $1"),
                                               {PositiveId(CurrCustID)});
            count = r.rowCount() ? r.toInt(0, QStringLiteral("ct")) : 0;
        });
        // The customer list and tree are reloaded only when the customer or its link count differs
        // from the kept values. Otherwise the pane is cleared and the focused row shown again.
        if (CurrCustID != Data->CustID || count != CurrCustCount) {
            CurrCustID = Data->CustID;
            // The list is emptied before the tree reloads the new customer's groups.
            CallFormDropped<IGetLetterRoll>(QStringLiteral("MailClientRoll"), [](IGetLetterRoll *l) { l->SetListClear(); });
            ClearDisplay();
            const QString id = Data->CustID;
            CallFormDropped<IBoxTree>(QStringLiteral("MailBoxClientGrove"), [&id](IBoxTree *t) { t->GetClientGrove(id); });
        } else {
            ClearDisplay();
            ShowFocusedOf(QStringLiteral("MailClientRoll"));
        }
    });
}
