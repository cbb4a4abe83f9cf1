#include "plugins/helm/TFHelm.h"
#include "Public/accounts/AccountTables.h"

#include "Public/core/Globals.h"
#include "Public/frame/MailRecords.h"
#include "Public/db/TDM.h"
#include "Public/gui/MailListCtl.h"
#include "Public/frame/uIntFunct.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"
#include "platform/win/IniFile.h"

#include <QCursor>
#include <QEvent>
#include <QHBoxLayout>
#include <QHash>
#include <QStyle>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace {

constexpr int LangSection = 2001;
const QString PlacementSection = QStringLiteral("TFHelm");
const QString RatioSection = QStringLiteral("Helm");
constexpr double DefaultBottom = 0.65;
constexpr double DefaultLeft = 0.35;
constexpr int TreeWidth = 177;
constexpr int MinPane = 60;

QString LayoutFile()
{
    return GetOptionDir() + QStringLiteral("layout.ini");
}

void LogError(const char *where, const std::exception &e)
{
    wLog(QStringLiteral("TFHelm.") + QLatin1String(where) + QStringLiteral(" --") + QString::fromUtf8(e.what()));
}

// Runs fn and logs what it throws under the handler's name; handlers never throw.
template <class Fn>
void Guarded(const char *where, Fn &&fn)
{
    try {
        fn();
    } catch (const std::exception &e) {
        LogError(where, e);
    } catch (...) {
        wLog(QStringLiteral("TFHelm.") + QLatin1String(where) + QStringLiteral(" --unknown error"));
    }
}

// A positive mail or account id, or 0.
qint64 PositiveId(const QString &text)
{
    bool ok = false;
    const qint64 v = text.trimmed().toLongLong(&ok);
    return ok && v > 0 ? v : 0;
}

// JSON text with every non-ASCII character written as \uXXXX, as the other modules'
// readers and writers of these texts do.
QString AsciiJson(const QJsonObject &o, QJsonDocument::JsonFormat format)
{
    const QString text = QString::fromUtf8(QJsonDocument(o).toJson(format));
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c.unicode() < 0x80)
            out += c;
        else
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    return out;
}

// A member of a notice as text, whether written as a string or a number.
QString Text(const QJsonObject &o, const char *key)
{
    return o.value(QLatin1String(key)).toVariant().toString();
}

IMailListCtl *CurrentListCtl()
{
    return qobject_cast<IMailListCtl *>(vCurrList.data());
}

QFrame *NewPanel(const QString &name, QWidget *parent)
{
    auto *p = new QFrame(parent);
    p->setObjectName(name);
    auto *lay = new QVBoxLayout(p);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    return p;
}

} // namespace

TFHelm::TFHelm(QWidget *parent) : TFBasefrom(parent)
{
    setObjectName(QStringLiteral("TFHelm"));
    resize(1126, 719);
    TFHelm::FormCreate();
}

TFHelm::~TFHelm()
{
    if (m_shownLayout)
        SaveLayout();
}

QString TFHelm::Lang(int key, const QString &def) const
{
    return LangText(QString::number(LangSection), QString::number(key), def);
}

QString TFHelm::TagCaption(int itag) const
{
    static const char *const defaults[] = {"发件人", "收件人", "抄送", "主题", "全文", "附件名"};
    if (itag < 1 || itag > 6)
        return {};
    return Lang(113 + itag, QString::fromUtf8(defaults[itag - 1]));
}

bool TFHelm::MailView() const
{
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
        const int mode = ReadIniFile(GetOptionDir() + QStringLiteral("Listlayout.ini"), QStringLiteral("MODE"),
                                     QStringLiteral("SET"), QStringLiteral("1"))
                             .trimmed()
                             .toInt(&ok);
        SetGuiBingBtn(ok && mode == 0);
        QueryEdtList->ClearValues();
        LoadLayout();
    });
}

void TFHelm::buildToolbar()
{
    m_bar = new QToolBar(QStringLiteral("MailMenu"), this);
    m_bar->setObjectName(QStringLiteral("MailMenu"));
    m_bar->setMovable(false);
    m_bar->setFloatable(false);
    m_bar->setContextMenuPolicy(Qt::PreventContextMenu);
    m_bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_bar->setIconSize(QSize(20, 20));
    m_bar->setMinimumHeight(39);
    layout()->addWidget(m_bar);

    // Theme icons where the desktop has them, the style's own otherwise.
    const auto icon = [this](const QString &theme, QStyle::StandardPixmap fallback) {
        return QIcon::fromTheme(theme, style()->standardIcon(fallback));
    };
    const QHash<QString, QStyle::StandardPixmap> fallbacks = {
        {QStringLiteral("mail-receive"), QStyle::SP_ArrowDown},
        {QStringLiteral("mail-message-new"), QStyle::SP_FileIcon},
        {QStringLiteral("mail-reply-sender"), QStyle::SP_ArrowBack},
        {QStringLiteral("mail-reply-all"), QStyle::SP_MediaSeekBackward},
        {QStringLiteral("mail-forward"), QStyle::SP_ArrowForward},
        {QStringLiteral("edit-delete"), QStyle::SP_TrashIcon},
        {QStringLiteral("view-sort"), QStyle::SP_FileDialogDetailedView},
        {QStringLiteral("document-print-preview"), QStyle::SP_FileDialogContentsView},
        {QStringLiteral("x-office-address-book"), QStyle::SP_DirHomeIcon}};
    auto button = [this, icon, fallbacks](const QString &name, const QString &text, const QString &theme, QKeySequence key = {}) {
        auto *b = new QToolButton(m_bar);
        b->setObjectName(name);
        b->setText(text);
        b->setIcon(icon(theme, fallbacks.value(theme, QStyle::SP_FileIcon)));
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setAutoRaise(true);
        if (!key.isEmpty()) {
            b->setShortcut(key);
            b->setToolTip(text + QStringLiteral(" (") + key.toString(QKeySequence::NativeText) + QLatin1Char(')'));
        }
        m_bar->addWidget(b);
        return b;
    };

    m_rcv = button(QStringLiteral("BarMailRcv"), Lang(101, QStringLiteral("收取")), QStringLiteral("mail-receive"),
                   QKeySequence(Qt::Key_F5));
    m_rcvMenu = new QMenu(m_rcv);
    m_rcvMenu->setObjectName(QStringLiteral("PopRcvMenu"));
    m_rcv->setMenu(m_rcvMenu);
    m_rcv->setPopupMode(QToolButton::MenuButtonPopup);
    connect(m_rcv, &QToolButton::clicked, this, [this] { BarMailRcvClick(); });

    m_write = button(QStringLiteral("dxBarLargeButton1"), Lang(102, QStringLiteral("写邮件")),
                     QStringLiteral("mail-message-new"), QKeySequence(Qt::CTRL | Qt::Key_N));
    auto *writeMenu = new QMenu(m_write);
    writeMenu->addAction(Lang(103, QStringLiteral("新建群发")), this, [this] { BtnGroupMailClick(); })
        ->setObjectName(QStringLiteral("BtnGroupMail"));
    m_write->setMenu(writeMenu);
    m_write->setPopupMode(QToolButton::MenuButtonPopup);
    connect(m_write, &QToolButton::clicked, this, [this] { WriteClick(); });

    m_reply = button(QStringLiteral("dxBarLargeButton2"), Lang(104, QStringLiteral("回复")),
                     QStringLiteral("mail-reply-sender"), QKeySequence(Qt::CTRL | Qt::Key_R));
    connect(m_reply, &QToolButton::clicked, this, [this] { ReplyClick(0); });
    m_replyAll = button(QStringLiteral("dxBarLargeButton3"), Lang(105, QStringLiteral("回复全部")),
                        QStringLiteral("mail-reply-all"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));
    connect(m_replyAll, &QToolButton::clicked, this, [this] { ReplyClick(1); });
    m_forward = button(QStringLiteral("dxBarLargeButton6"), Lang(106, QStringLiteral("转发")),
                       QStringLiteral("mail-forward"), QKeySequence(Qt::CTRL | Qt::Key_L));
    auto *fwdMenu = new QMenu(m_forward);
    fwdMenu->addAction(QStringLiteral("作为附件转发"), this, [this] { ForwardAsAttachmentClick(); })
        ->setObjectName(QStringLiteral("BtnForwardAtta"));
    m_forward->setMenu(fwdMenu);
    m_forward->setPopupMode(QToolButton::MenuButtonPopup);
    connect(m_forward, &QToolButton::clicked, this, [this] { ReplyClick(2); });
    m_delete = button(QStringLiteral("dxBarLargeButton7"), Lang(107, QStringLiteral("删除")),
                      QStringLiteral("edit-delete"));
    connect(m_delete, &QToolButton::clicked, this, [this] { DeleteClick(); });

    m_merge = new QToolButton(m_bar);
    m_merge->setObjectName(QStringLiteral("BtnGuiBing"));
    m_merge->setText(Lang(108, QStringLiteral("归并")));
    m_merge->setIcon(icon(QStringLiteral("view-sort"), QStyle::SP_FileDialogDetailedView));
    m_merge->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_merge->setAutoRaise(true);
    auto *mergeMenu = new QMenu(m_merge);
    static const char *const modes[] = {"归并(选中的)", "归并(全部)", "归并已读邮件(全部)", "按收件人地址归并(选中的)",
                                        "按回复地址归并(选中的)"};
    for (int i = 0; i < 5; ++i)
        mergeMenu->addAction(Lang(109 + i, QString::fromUtf8(modes[i])), this, [this, i] { GuiBingClick(i); })
            ->setObjectName(QStringLiteral("GuiBingSelect%1").arg(i));
    m_merge->setMenu(mergeMenu);
    m_merge->setPopupMode(QToolButton::MenuButtonPopup);
    connect(m_merge, &QToolButton::clicked, this, [this] { GuiBingClick(0); });
    m_mergeAction = m_bar->addWidget(m_merge);

    m_print = button(QStringLiteral("BtnPrint"), Lang(127, QStringLiteral("打印预览")),
                     QStringLiteral("document-print-preview"));
    connect(m_print, &QToolButton::clicked, this, [this] { BtnPrintClick(); });
    m_entLinker = button(QStringLiteral("BtnEntLinker"), Lang(128, QStringLiteral("企业通讯录")),
                         QStringLiteral("x-office-address-book"));
    connect(m_entLinker, &QToolButton::clicked, this, [this] { BtnEntLinkerClick(); });

    auto *spacer = new QWidget(m_bar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_bar->addWidget(spacer);

    PanelQueryTools = new QWidget(m_bar);
    PanelQueryTools->setObjectName(QStringLiteral("PanelQueryTools"));
    auto *q = new QHBoxLayout(PanelQueryTools);
    q->setContentsMargins(2, 2, 2, 2);
    q->setSpacing(2);
    m_btnClear = new QToolButton(PanelQueryTools);
    m_btnClear->setObjectName(QStringLiteral("btnClear"));
    m_btnClear->setText(QStringLiteral("×"));
    m_btnClear->setToolTip(QStringLiteral("清除"));
    m_btnClear->setAutoRaise(true);
    m_btnClear->hide();
    connect(m_btnClear, &QToolButton::clicked, this, [this] { QueryClear(); });
    q->addWidget(m_btnClear);
    QueryEdtList = new TQueryEdit(PanelQueryTools);
    QueryEdtList->setMinimumWidth(260);
    q->addWidget(QueryEdtList, 1);
    m_btnMenu = new QToolButton(PanelQueryTools);
    m_btnMenu->setObjectName(QStringLiteral("BtnMenu"));
    m_btnMenu->setIcon(QIcon::fromTheme(QStringLiteral("open-menu-symbolic"), QIcon::fromTheme(QStringLiteral("application-menu"))));
    m_btnMenu->setText(QStringLiteral("≡"));
    m_btnMenu->setToolTip(QStringLiteral("主菜单"));
    // Without a themed icon the sign itself is the button's face.
    if (m_btnMenu->icon().isNull())
        m_btnMenu->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_btnMenu->setAutoRaise(true);
    connect(m_btnMenu, &QToolButton::clicked, this, [this] { BtnMenuClick(); });
    q->addWidget(m_btnMenu);
    m_bar->addWidget(PanelQueryTools);

    connect(QueryEdtList, &TQueryEdit::keyUp, this, &TFHelm::QueryKeyUp);
    connect(QueryEdtList, &TQueryEdit::enterPressed, this, &TFHelm::QueryEnter);
    connect(QueryEdtList, &TQueryEdit::downPressed, this, &TFHelm::QueryDown);
    connect(QueryEdtList, &TQueryEdit::typedTextChanged, this, &TFHelm::QueryTextChanged);
    connect(QueryEdtList, &TQueryEdit::valueDeleted, this, [this] { RunQuery(); });
    auto *focusSearch = new QAction(this);
    focusSearch->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    focusSearch->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(focusSearch, &QAction::triggered, this, [this] { QueryEdtList->Input()->setFocus(); });
    addAction(focusSearch);
}

void TFHelm::buildBody()
{
    m_mainSplit = new QSplitter(Qt::Horizontal, this);
    m_mainSplit->setObjectName(QStringLiteral("MainSplitter"));
    m_mainSplit->setChildrenCollapsible(false);
    layout()->addWidget(m_mainSplit);

    BoxPageControl = new QStackedWidget(m_mainSplit);
    BoxPageControl->setObjectName(QStringLiteral("BoxPageControl"));
    BoxPageControl->setMinimumWidth(MinPane);
    BoxPageControl->setFrameShape(QFrame::StyledPanel);
    auto *boxTree = NewPanel(QStringLiteral("BoxTree"), BoxPageControl);
    PanelBoxTree = NewPanel(QStringLiteral("PanelBoxTree"), boxTree);
    boxTree->layout()->addWidget(PanelBoxTree);
    auto *custTree = NewPanel(QStringLiteral("CustTree"), BoxPageControl);
    PanelClientGrove = NewPanel(QStringLiteral("PanelClientGrove"), custTree);
    custTree->layout()->addWidget(PanelClientGrove);
    BoxPageControl->addWidget(boxTree);
    BoxPageControl->addWidget(custTree);

    PanelControl = NewPanel(QStringLiteral("PanelControl"), m_mainSplit);
    PanelControl->installEventFilter(this);
    cxSplitter1 = new QSplitter(Qt::Vertical, PanelControl);
    cxSplitter1->setObjectName(QStringLiteral("cxSplitter1"));
    cxSplitter1->setChildrenCollapsible(false);
    PanelControl->layout()->addWidget(cxSplitter1);
    PageControl = new QStackedWidget(cxSplitter1);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    PageControl->setMinimumSize(MinPane, MinPane);
    PageControl->setFrameShape(QFrame::StyledPanel);
    auto *boxList = NewPanel(QStringLiteral("BoxList"), PageControl);
    PanelBoxList = NewPanel(QStringLiteral("PanelBoxList"), boxList);
    boxList->layout()->addWidget(PanelBoxList);
    auto *custList = NewPanel(QStringLiteral("CustList"), PageControl);
    PanelClientRoll = NewPanel(QStringLiteral("PanelClientRoll"), custList);
    custList->layout()->addWidget(PanelClientRoll);
    PageControl->addWidget(boxList);
    PageControl->addWidget(custList);
    auto *display = NewPanel(QStringLiteral("PanelDisplay"), cxSplitter1);
    display->setFrameShape(QFrame::StyledPanel);
    PanelDisplay = display;
    PanelDisplay->setMinimumSize(MinPane, MinPane);
    cxSplitter1->addWidget(PageControl);
    cxSplitter1->addWidget(PanelDisplay);

    m_mainSplit->addWidget(BoxPageControl);
    m_mainSplit->addWidget(PanelControl);
    m_mainSplit->setStretchFactor(0, 0);
    m_mainSplit->setStretchFactor(1, 1);
    m_mainSplit->setSizes({TreeWidth, width() - TreeWidth});

    connect(cxSplitter1, &QSplitter::splitterMoved, this, [this] { Guarded("cxSplitter1Moved", [this] { SplitterMoved(); }); });
    connect(m_mainSplit, &QSplitter::splitterMoved, this, [this] { Guarded("cxSplitter1Moved", [this] { SaveLayout(); }); });
    connect(PageControl, &QStackedWidget::currentChanged, this, &TFHelm::PageChanged);
}

void TFHelm::buildQueryList()
{
    QueryLists = new QTreeWidget(this);
    QueryLists->setObjectName(QStringLiteral("QueryLists"));
    QueryLists->setColumnCount(2);
    QueryLists->setHeaderHidden(true);
    QueryLists->setRootIsDecorated(false);
    QueryLists->setColumnWidth(0, 70);
    QueryLists->setColumnWidth(1, 125);
    QueryLists->setFrameShape(QFrame::Box);
    QueryLists->hide();
    QueryLists->installEventFilter(this);
    connect(QueryLists, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem *item) { QueryChoose(item, false); });
}

void TFHelm::FormShow()
{
    Guarded("FormShow", [this] {
        TFBasefrom::FormShow();
        Mainintf = SysHostIntf<IClsRegister>();
        if (Mainintf) {
            Mainintf->EmbedForm(QStringLiteral("FolderGrove"), PanelBoxTree, QString());
            Mainintf->EmbedForm(QStringLiteral("MailBoxClientGrove"), PanelClientGrove, QStringLiteral("1"));
            Mainintf->EmbedForm(QStringLiteral("LetterRoll"), PanelBoxList, QString());
            Mainintf->EmbedForm(QStringLiteral("MailClientRoll"), PanelClientRoll, QStringLiteral("1"));
        }
        TimerLoadDisp->start();
        BoxPageControl->setCurrentIndex(0);
        PageControl->setCurrentIndex(0);
        GetPopBtn();
        m_mainSplit->setSizes({m_treeWidth, std::max(MinPane, m_mainSplit->width() - m_treeWidth - m_mainSplit->handleWidth())});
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

// ---- receive ------------------------------------------------------------------------------

// Starts reception of one account, or of all with an empty id.
static void Receive(const QString &id)
{
    Guarded("BarMailRcvClick", [&id] {
        if (auto *reg = SysHostIntf<IClsRegister>())
            reg->ReceiveMail(id);
    });
}

void TFHelm::BarMailRcvClick()
{
    const int pop = CurrMailBoxPoPID;
    Receive(pop > 0 ? QString::number(pop) : QString());
}

void TFHelm::BarMailRcvStopClick()
{
    Guarded("BarMailRcvStopClick", [this] {
        CallFormDropped<IPReceive>(QStringLiteral("popreceive"), [](IPReceive *r) { r->Stoppop(); });
        if (auto *reg = SysHostIntf<IClsRegister>())
            reg->ShowStatusMsg(0, Lang(120, QStringLiteral("取消接收邮件")));
    });
}

void TFHelm::GetPopBtn()
{
    Guarded("GetPopBtn", [this] {
        m_rcvMenu->clear();
        mt::db::Connection conn;
        const mt::db::Result r = conn.exec(mt::accounts::ReaderSql(mt::accounts::Reader::Reception));
        for (int i = 0; i < r.rowCount(); ++i) {
            const QString name = TrimText(r.text(i, QStringLiteral("Sendname")));
            const QString addr = TrimText(r.text(i, QStringLiteral("EmailAddr")));
            const QString id = r.text(i, QStringLiteral("Userid"));
            QAction *a = m_rcvMenu->addAction(name.isEmpty() ? addr : name + QLatin1Char('<') + addr + QLatin1Char('>'));
            a->setData(id);
            connect(a, &QAction::triggered, this, [id] { Receive(id); });
        }
        if (r.rowCount() == 0)
            return;
        QAction *first = m_rcvMenu->actions().value(0);
        auto *stop = new QAction(Lang(121, QStringLiteral("取消所有接收")), m_rcvMenu);
        stop->setData(0);
        connect(stop, &QAction::triggered, this, [this] { BarMailRcvStopClick(); });
        m_rcvMenu->insertAction(first, stop);
        auto *all = new QAction(Lang(122, QStringLiteral("收取所有账号")), m_rcvMenu);
        all->setData(0);
        connect(all, &QAction::triggered, this, [] { Receive(QString()); });
        m_rcvMenu->insertAction(stop, all);
    });
}

// ---- write, reply, forward --------------------------------------------------------------

void TFHelm::WriteClick()
{
    Guarded("dxBarLargeButton1Click", [this] {
        MailForwardToAttaPath.clear();
        if (MailView()) {
            try {
                OpenNewMail(0, QStringLiteral("-1"), nullptr);
            } catch (const EModuleCall &) {
                SayMissing(m_write->text());
            }
        } else {
            CallFormDropped<IBoxTree>(QStringLiteral("MailBoxClientGrove"), [](IBoxTree *t) { t->GetSendCustMail(); });
        }
    });
}

void TFHelm::BtnGroupMailClick()
{
    Guarded("BtnGroupMailClick", [this] {
        try {
            OpenNewMailGroup();
        } catch (const EModuleCall &) {
            SayMissing(Lang(103, QStringLiteral("新建群发")));
        }
    });
}

void TFHelm::ReplyClick(int tag)
{
    static const char *const names[] = {"dxBarLargeButton2Click", "dxBarLargeButton3Click", "dxBarLargeButton6Click"};
    Guarded(names[tag], [this, tag] {
        IMailListCtl *list = CurrentListCtl();
        EMailDisp row;
        if (!list || !list->FocusedRow(row) || row.MailID <= 0)
            return;
        const QString id = QString::number(row.MailID);
        auto *reg = SysHostIntf<IClsRegister>();
        if (!reg || reg->FindOpenForm(id, OpenFormCompose))
            return;
        CurrHtml.clear();
        FetchDisplayHtml();
        static const quint8 modes[] = {1, 2, 4};
        try {
            // The workspace is no requesting window: the compose window would close it.
            OpenNewMail(modes[tag], id, nullptr);
        } catch (const EModuleCall &) {
            SayMissing(tag == 0 ? m_reply->text() : tag == 1 ? m_replyAll->text() : m_forward->text());
        }
    });
}

void TFHelm::ForwardAsAttachmentClick()
{
    Guarded("dxBarLargeButton6Click", [this] {
        CallFormDropped<IGetLetterRoll>(CurrentListName(), [](IGetLetterRoll *l) { l->AttaToSend(); });
    });
}

// ---- delete -------------------------------------------------------------------------------

void TFHelm::DeleteClick()
{
    Guarded("dxBarLargeButton7Click", [this] {
        if (MailView()) {
            MailTree *node = GetFocusedBoxNode();
            if (!node)
                return;
            if (node->FolderID == QLatin1String("-10")) {
                QMessageBox box(QMessageBox::Information, Lang(124, QStringLiteral("警告")),
                                Lang(123, QStringLiteral("是否彻底删除选中邮件？")), QMessageBox::Ok | QMessageBox::Cancel,
                                this);
                box.setObjectName(QStringLiteral("PurgeQuestion"));
                box.setDefaultButton(QMessageBox::Cancel);
                if (box.exec() != QMessageBox::Ok)
                    return;
            }
        }
        DeleteMail();
    });
}

void TFHelm::DeleteMail()
{
    Guarded("DeleteMail", [this] {
        IMailListCtl *list = CurrentListCtl();
        if (!list)
            return;
        const QList<EMailDisp> rows = list->SelectedRows();
        qint64 following = 0;
        std::exception_ptr failure;
        {
            mt::db::Connection conn;
            for (const EMailDisp &row : rows) {
                if (row.MailID <= 0)
                    continue;
                following = list->NextMailID(row.MailID);
                const bool purge = row.MStatus == 50;
                const int status = purge ? 200 : 50;
                const int target = purge ? -11 : -10;
                try {
                    // The three statements of a row stand or fall together; rows done
                    // before a failure stay done.
                    mt::db::Transaction tx(conn);
                    conn.exec(QStringLiteral("update ") + mt::db::shardTable(QStringLiteral("maction"), row.MailID)
                                  + QStringLiteral(" set \"MStatus\"=$1,\"CustFolderID\"=0,\"CustID\" = 0,\"CustLinkID\" =0"
                                                   " where \"MailID\"=$2"),
                              {status, row.MailID});
                    const mt::db::Result m =
                        conn.exec(QStringLiteral("SELECT * FROM mulid  WHERE \"MailID\" =$1"), {row.MailID});
                    if (m.rowCount() == 1) {
                        const qint64 pop = m.toInt(0, QStringLiteral("popid"));
                        const mt::db::Result u =
                            conn.exec(QStringLiteral("SELECT \"Ispop\" FROM emailuser WHERE \"Userid\" = $1"), {pop});
                        if (u.rowCount() == 1 && u.text(0, QStringLiteral("Ispop")) == QLatin1String("0")) {
                            conn.exec(QStringLiteral("INSERT INTO imapworklist(mailid,oldpop,oldpoptype,newpop,newpoptype,"
                                                     "oldboxid,newboxid,listtype) VALUES($1,$2,0,$2,0,$3,$4,0)"),
                                      {row.MailID, pop, m.toInt(0, QStringLiteral("folderid")), target});
                            conn.exec(QStringLiteral("UPDATE mulid SET folderid = $1 WHERE \"MailID\"= $2"),
                                      {target, row.MailID});
                        }
                    }
                    tx.commit();
                } catch (...) {
                    failure = std::current_exception();
                    following = 0;
                    break;
                }
                list->RemoveMail(row.MailID);
            }
        }
        // The tree counts, the list header and the pane follow what was changed, also
        // when a row failed.
        if (CustomerListPage()) {
            RecountBoxTree(1);
            RecountBoxTree(0);
            RefreshListHeader(1);
        } else {
            RecountBoxTree(0);
            RefreshListHeader(0);
        }
        ClearDisplay();
        if (following > 0)
            list->SelectMail(following);
        if (failure)
            std::rethrow_exception(failure);
    });
}

// ---- merge, print, address book, menu -----------------------------------------------------

void TFHelm::GuiBingClick(int mode)
{
    Guarded(mode == 0 ? "GetGuiBing" : "GuiBingSelectClick", [this, mode] {
        auto svc = SysQuery<IClassify>();
        if (!svc) {
            SayMissing(m_merge->text());
            return;
        }
        svc->MailClassif(mode);
    });
}

void TFHelm::BtnPrintClick()
{
    Guarded("BtnPrintClick", [this] {
        CallFormDropped<IGetLetterRoll>(CurrentListName(), [](IGetLetterRoll *l) { l->MailPrint(); });
    });
}

void TFHelm::BtnEntLinkerClick()
{
    Guarded("BtnEntLinkerClick", [this] {
        auto *reg = SysHostIntf<IClsRegister>();
        if (!reg || !reg->ShowForm(QStringLiteral("mailaddstow"), ShowFormWindow, -1))
            SayMissing(m_entLinker->text());
    });
}

void TFHelm::BtnMenuClick()
{
    Guarded("BtnMenuClick", [] {
        if (auto *reg = SysHostIntf<IClsRegister>()) {
            const QPoint p = QCursor::pos();
            reg->ShowMainMenu(p.x(), p.y());
        }
    });
}

void TFHelm::SetGuiBingBtn(bool Show)
{
    // The host's menu (options, rules, log, exit) has no other way in: its button stays
    // in every toolbar mode; the mode only decides about merge.
    m_btnMenu->setVisible(true);
    m_mergeAction->setVisible(!Show);
}

void TFHelm::ShowLetterRollPopMenu()
{
    Guarded("ShowLetterRollPopMenu", [this] {
        CallFormDropped<IGetLetterRoll>(CurrentListName(), [](IGetLetterRoll *l) { l->ShowListPopMenu(); });
    });
}

// ---- quick search -------------------------------------------------------------------------

void TFHelm::QueryEnter()
{
    // Enter commits the typed text as a value; the search runs when the key goes up.
    if (!iskey13list && QueryEdtList->CommitTyped([this](int t) { return TagCaption(t); }))
        currlv = QueryEdtList->Values().last();
}

void TFHelm::QueryKeyUp(int key)
{
    Guarded("QueryMail1", [this, key] {
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (!iskey13list)
                RunQuery();
            QueryLists->hide();
            QueryLists->clear();
            iskey13list = false;
        }
        if (QueryEdtList->TypedText().isEmpty())
            return;
        if (key == Qt::Key_Down && QueryLists->isVisible()) {
            QueryLists->setFocus();
            QueryLists->setCurrentItem(QueryLists->topLevelItem(0));
            return;
        }
        const QPoint at = PanelQueryTools->mapTo(this, QPoint(0, 0));
        QueryLists->setGeometry(at.x() + QueryEdtList->x(), at.y() + PanelQueryTools->height() + 5,
                                QueryEdtList->width(), 6 * 22 + 4);
        QueryLists->raise();
        QueryLists->show();
    });
}

void TFHelm::QueryDown()
{
    if (QueryLists->isVisible() && QueryLists->topLevelItemCount() > 0) {
        QueryLists->setFocus();
        QueryLists->setCurrentItem(QueryLists->topLevelItem(0));
    }
}

void TFHelm::QueryTextChanged(const QString &text)
{
    QueryLists->clear();
    const QString typed = text.trimmed();
    if (typed.isEmpty())
        return;
    for (int itag = 1; itag <= 6; ++itag) {
        auto *item = new QTreeWidgetItem(QueryLists, {TagCaption(itag), typed});
        item->setData(0, Qt::UserRole, itag);
    }
}

void TFHelm::QueryChoose(QTreeWidgetItem *item, bool byEnter)
{
    Guarded("QueryMail2", [this, item, byEnter] {
        if (!item)
            return;
        // Enter in the list goes up in the editor: that key-up must not search again. A
        // click has no key-up to come, so it leaves the flag alone.
        iskey13list = byEnter;
        QueryValue v;
        v.ITAG = item->data(0, Qt::UserRole).toInt();
        v.Text = item->text(1);
        v.Display = item->text(0) + QLatin1Char(':') + v.Text;
        QueryEdtList->SetCurrentValue(v);
        currlv = v;
        QueryLists->hide();
        QueryLists->clear();
        QueryEdtList->Input()->setFocus();
        RunQuery();
    });
}

void TFHelm::QueryClear()
{
    Guarded("QueryMail1", [this] {
        QueryEdtList->ClearValues();
        QueryEdtList->Input()->clear();
        RunQuery();
    });
}

void TFHelm::TimerQueryTimer()
{
    if (QueryLists->hasFocus())
        return;
    const bool typed = !QueryEdtList->TypedText().isEmpty();
    if (!QueryEdtList->Input()->hasFocus() || !typed)
        QueryLists->hide();
    m_btnClear->setVisible(typed || !QueryEdtList->Values().isEmpty());
}

void TFHelm::RunQuery()
{
    Guarded("QueryMail1", [this] {
        ClearDisplay();
        QJsonArray list;
        for (const QueryValue &v : QueryEdtList->Values())
            list.append(QJsonObject{{QStringLiteral("ITAG"), v.ITAG}, {QStringLiteral("QueryStr"), v.Text.toLower()}});
        const QString json = AsciiJson(QJsonObject{{QStringLiteral("QueryList"), list}}, QJsonDocument::Indented);
        CallFormDropped<IGetLetterRoll>(CurrentListName(), [&json](IGetLetterRoll *l) { l->HelmQuery(json); });
        // A cleared search shows the box again: that is no search result.
        ListIsQuery = !list.isEmpty();
        QueryEdtList->Input()->setFocus();
    });
}

void TFHelm::KillQueryText()
{
    Guarded("KillQueryText", [this] { QueryEdtList->ClearValues(); });
}

bool TFHelm::eventFilter(QObject *watched, QEvent *event)
{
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
    if (watched == PanelControl && event->type() == QEvent::Resize)
        Guarded("FormResize", [this] {
            if (m_style == 0)
                ApplyPaneSize();
        });
    return TFBasefrom::eventFilter(watched, event);
}

// ---- layout -------------------------------------------------------------------------------

double TFHelm::Ratio(const QString &key, double def) const
{
    bool ok = false;
    const double v = ReadIniFile(LayoutFile(), RatioSection, key, QString()).trimmed().toDouble(&ok);
    // A damaged value must not give a pane of no size.
    if (!ok || !std::isfinite(v))
        return def;
    return std::clamp(v, 0.05, 0.95);
}

void TFHelm::ApplyPaneSize()
{
    if (m_style == 2)
        return;
    const int handle = cxSplitter1->handleWidth();
    const int total = m_style == 0 ? PanelControl->height() : PanelControl->width();
    const int room = total - handle;
    if (room < 2 * MinPane)
        return;
    // Both sides keep at least their minimum, whatever the ratio says.
    const auto part = [&](double ratio) { return std::clamp(int(std::trunc(ratio * total)), MinPane, room - MinPane); };
    if (m_style == 0) {
        const int pane = part(Ratio(QStringLiteral("salBottom"), DefaultBottom));
        cxSplitter1->setSizes({room - pane, pane});
    } else {
        const int list = part(Ratio(QStringLiteral("salLeft"), DefaultLeft));
        cxSplitter1->setSizes({list, room - list});
    }
}

void TFHelm::SetPageStyle(int Style)
{
    Guarded("SetPageStyle", [this, Style] {
        if (Style == 2) {
            if (!PanelDisplay->isHidden()) {
                PanelDisplay->hide();
                m_style = 2;
            }
        } else if (Style == 0 || Style == 1) {
            m_style = Style;
            cxSplitter1->setOrientation(Style == 0 ? Qt::Vertical : Qt::Horizontal);
            PanelDisplay->show();
            ApplyPaneSize();
        }
        if (m_shownLayout)
            SaveLayout();
    });
}

void TFHelm::SplitterMoved()
{
    const QList<int> sizes = cxSplitter1->sizes();
    if (sizes.size() != 2 || m_style == 2)
        return;
    double ratio = 0;
    QString key;
    if (m_style == 0) {
        const int total = PanelControl->height();
        if (total <= 0)
            return;
        ratio = double(sizes[1]) / total;
        key = QStringLiteral("salBottom");
    } else {
        const int total = PanelControl->width();
        if (total <= 0)
            return;
        ratio = double(sizes[0]) / total;
        key = QStringLiteral("salLeft");
    }
    WriteIniFile(LayoutFile(), RatioSection, key, QString::number(ratio, 'g', 6));
    SaveLayout();
}

void TFHelm::LoadLayout()
{
    Guarded("GetDispPanel", [this] {
        const mt::IniFile ini(LayoutFile());
        const QString align = ini.readString(PlacementSection, QStringLiteral("PanelDisplay.Align"));
        const QString visible = ini.readString(PlacementSection, QStringLiteral("PanelDisplay.Visible"), QStringLiteral("1"));
        if (visible == QLatin1String("0") || visible.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
            m_style = 2;
        else
            m_style = align == QLatin1String("alClient") ? 1 : 0;
        bool ok = false;
        const int tree = ini.readString(PlacementSection, QStringLiteral("BoxPageControl.Width")).toInt(&ok);
        m_treeWidth = ok && tree >= MinPane && tree <= 4000 ? tree : TreeWidth;
        m_mainSplit->setSizes({m_treeWidth, std::max(MinPane, width() - m_treeWidth)});
        cxSplitter1->setOrientation(m_style == 1 ? Qt::Horizontal : Qt::Vertical);
        PanelDisplay->setVisible(m_style != 2);
    });
}

void TFHelm::SaveLayout()
{
    Guarded("SaveLayout", [this] {
        const QList<int> main = m_mainSplit->sizes();
        // Before the form has a size there is nothing worth keeping.
        if (main.size() != 2 || main[0] < MinPane)
            return;
        const bool right = m_style == 1;
        const QList<std::pair<QString, QString>> values = {
            {QStringLiteral("PanelDisplay.Align"), right ? QStringLiteral("alClient") : QStringLiteral("alBottom")},
            {QStringLiteral("PageControl.Align"), right ? QStringLiteral("alLeft") : QStringLiteral("alClient")},
            {QStringLiteral("cxSplitter1.AlignSplitter"), right ? QStringLiteral("salLeft") : QStringLiteral("salBottom")},
            {QStringLiteral("PanelDisplay.Height"), QString::number(PanelDisplay->height())},
            {QStringLiteral("PanelDisplay.Width"), QString::number(PanelDisplay->width())},
            {QStringLiteral("PageControl.Width"), QString::number(PageControl->width())},
            {QStringLiteral("PageControl.Height"), QString::number(PageControl->height())},
            {QStringLiteral("PanelDisplay.Visible"), m_style == 2 ? QStringLiteral("0") : QStringLiteral("1")},
            {QStringLiteral("cxSplitter1.Visible"), m_style == 2 ? QStringLiteral("0") : QStringLiteral("1")},
            {QStringLiteral("BoxPageControl.Width"), QString::number(main[0])},
        };
        mt::IniFile ini(LayoutFile());
        ini.transact([&values](mt::IniDocument &doc) {
            for (const auto &[key, value] : values)
                doc.setValue(PlacementSection, key, value);
            return true;
        });
    });
}

void TFHelm::resizeEvent(QResizeEvent *event)
{
    TFBasefrom::resizeEvent(event);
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
    int selected = 0;
    CallFormDropped<IGetLetterRoll>(name, [&selected](IGetLetterRoll *l) { selected = l->GetSelectCount(); });
    if (selected > 0)
        CallFormDropped<IGlance>(QStringLiteral("Glance"), [](IGlance *g) { g->SetWebDisp(); });
}

void TFHelm::GetClientCard(ClientGrove *Data)
{
    Guarded("GetClientCard", [this, Data] {
        const bool customer = Data && Data->CustType == QLatin1String("CUST");
        BoxPageControl->setCurrentIndex(customer ? 1 : 0);
        PageControl->setCurrentIndex(customer ? 1 : 0);
        if (!customer) {
            ClearDisplay();
            vCurrList = vMList;
            vCurrBox = vMBox;
            ShowFocusedOf(QStringLiteral("LetterRoll"));
            return;
        }
        vCurrList = vCList;
        vCurrBox = vCustBox;
        qint64 count = 0;
        Guarded("GetClientCard.GetCustCount", [this, &count] {
            mt::db::Connection conn;
            const mt::db::Result r = conn.exec(QStringLiteral("SELECT COUNT(*) as ct FROM custlinker WHERE \"CustID\" = $1"),
                                               {PositiveId(CurrCustID)});
            count = r.rowCount() ? r.toInt(0, QStringLiteral("ct")) : 0;
        });
        if (CurrCustID != Data->CustID || count != CurrCustCount) {
            CurrCustID = Data->CustID;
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

// ---- new-mail notices ------------------------------------------------------------------------

void TFHelm::MailRcvToNode(const QString &Json)
{
    Guarded("MailRcvToNode", [this, &Json] {
        if (ListIsQuery)
            return;
        const QJsonDocument doc = QJsonDocument::fromJson(Json.toUtf8());
        if (!doc.isObject())
            throw std::runtime_error("notice is not a JSON object");
        const QJsonObject node = doc.object();
        const QString pop = Text(node, "RecpopID");
        const QString dir = Text(node, "dirid");
        if (Text(node, "issave") != QLatin1String("1")) {
            if (RecCount > 0 && (pop != RecPop || dir != RecFolder)) {
                ShowPendingAlert();
                RecCount = 1;
                m_heldForReception = false;
            } else {
                ++RecCount;
            }
            RecPop = pop;
            RecFolder = dir;
            RecSubject = Text(node, "Subject");
            RecFromMail = Text(node, "FromMail");
            TimerShowMsg->start();
        }
        const MailTree *focused = GetFocusedBoxNode();
        if (focused && focused->POPID == pop && focused->FolderID == dir)
            CallFormDropped<IGetLetterRoll>(QStringLiteral("LetterRoll"), [&Json](IGetLetterRoll *l) { l->SetReceiveData(Json); });
    });
}

void TFHelm::ShowPendingAlert()
{
    if (RecCount == 1) {
        GetShowAlert(RecFromMail, RecSubject, 0, QString(), 4);
    } else if (RecCount > 1) {
        GetShowAlert(GetMailUserAddr(RecPop),
                     Lang(125, QStringLiteral("您收到新邮件")) + QLatin1Char(' ') + QString::number(RecCount) + QLatin1Char(' ')
                         + Lang(126, QStringLiteral("封")),
                     0, QString(), 4);
    }
}

bool TFHelm::ReceivingPendingAccount() const
{
    bool receiving = false;
    CallFormDropped<IPReceive>(QStringLiteral("popreceive"),
                               [this, &receiving](IPReceive *r) { receiving = r->IsReceiving(RecPop); });
    return receiving;
}

void TFHelm::TimerShowMsgTimer()
{
    Guarded("MailRcvToNode", [this] {
        TimerShowMsg->stop();
        // While the account is still being received the decoder stores its mail in several
        // passes: the group waits, and after the reception it waits one more quiet time
        // for the mails whose job files came last, so one reception gives one alert.
        if (RecCount != 0 && ReceivingPendingAccount()) {
            m_heldForReception = true;
            TimerShowMsg->start();
            return;
        }
        if (RecCount != 0 && m_heldForReception) {
            m_heldForReception = false;
            TimerShowMsg->start();
            return;
        }
        m_heldForReception = false;
        if (RecCount != 0)
            ShowPendingAlert();
        RecCount = 0;
        RecPop.clear();
        RecFolder.clear();
        RecFromMail.clear();
    });
}

QString TFHelm::GetMailUserAddr(const QString &Userid) const
{
    // The id comes from a notice file another process wrote: only a number is looked up.
    const qint64 id = PositiveId(Userid);
    if (id <= 0)
        return {};
    QString addr;
    Guarded("GetMailUserAddr", [id, &addr] {
        mt::db::Connection conn;
        const mt::db::Result r = conn.exec(QStringLiteral("SELECT * FROM emailuser WHERE \"Userid\" = $1"), {id});
        if (r.rowCount() > 0)
            addr = TrimText(r.text(0, QStringLiteral("EmailAddr")));
    });
    return addr;
}

void TFHelm::SetMailtoList(const QString &MailID)
{
    Guarded("SetMailtoList", [this, &MailID] {
        const qint64 id = PositiveId(MailID);
        if (id <= 0)
            throw std::runtime_error("not a mail id: " + MailID.toStdString());
        mt::db::Connection conn;
        QJsonObject j;
        j.insert(QStringLiteral("MailID"), QString::number(id));
        const mt::db::Result m =
            conn.exec(QStringLiteral("SELECT * FROM ") + mt::db::shardTable(QStringLiteral("mail"), id)
                          + QStringLiteral("  WHERE \"MailID\"=$1"),
                      {id});
        auto put = [&j](const char *key, const QString &value) { j.insert(QLatin1String(key), value); };
        if (m.rowCount() > 0) {
            put("FromMail", m.text(0, QStringLiteral("DispFromMail")));
            put("ToMail", m.text(0, QStringLiteral("DispToMail")));
            put("SendDate", DateTimeToText(m.toDateTime(0, QStringLiteral("SendDate"))));
            put("Subject", m.text(0, QStringLiteral("MSubject")));
            put("Mailsize", m.text(0, QStringLiteral("MSize")));
            put("hasAtta", m.text(0, QStringLiteral("Atta")));
            put("Pri", m.text(0, QStringLiteral("Pri")));
            put("MailTop", QStringLiteral("0"));
            for (const char *c : {"FileGuid", "FileNGuid", "FileDate", "RecpopID", "isSend"})
                put(c, m.text(0, QLatin1String(c)));
        }
        const mt::db::Result a =
            conn.exec(QStringLiteral("SELECT * FROM ") + mt::db::shardTable(QStringLiteral("maction"), id)
                          + QStringLiteral("  WHERE \"MailID\"=$1"),
                      {id});
        if (a.rowCount() > 0) {
            put("Status", a.text(0, QStringLiteral("MStatus")));
            put("hasRead", a.text(0, QStringLiteral("MRead")));
        }
        const mt::db::Result u = conn.exec(QStringLiteral("SELECT * FROM mulid WHERE \"MailID\" =$1"), {id});
        if (u.rowCount() > 0)
            put("dirid", u.text(0, QStringLiteral("folderid")));
        put("issave", QStringLiteral("1"));
        conn.release();
        if (!loadLetterRoll && !ListIsQuery)
            MailRcvToNode(AsciiJson(j, QJsonDocument::Compact));
    });
}
