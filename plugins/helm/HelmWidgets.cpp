// Builds the workspace's widgets: the toolbar with its menus and the search box, the
// splitters and panels the other forms are embedded in, and the search's drop-down list.
#include "plugins/helm/TFHelm.h"

#include <QAction>
#include <QHash>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Makes a frame with a vertical layout that has no margins or spacing, so a widget added to it
// fills it edge to edge; buildBody nests these as pages and as the inner panels.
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

void TFHelm::buildToolbar()
{
    // The bar cannot be moved, floated or given a context menu, so the commands it shows are
    // decided only by FitToolbar.
    m_bar = new QToolBar(QStringLiteral("MailMenu"), this);
    m_bar->setObjectName(QStringLiteral("MailMenu"));
    m_bar->setMovable(false);
    m_bar->setFloatable(false);
    m_bar->setContextMenuPolicy(Qt::PreventContextMenu);
    m_bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_bar->setIconSize(QSize(20, 20));
    m_bar->setMinimumHeight(39);
    // The search box sits beside the toolbar, not in it: when the window is narrow the
    // commands go to the overflow, the search box stays.
    auto *top = new QWidget(this);
    top->setObjectName(QStringLiteral("PanelTop"));
    top->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *row = new QHBoxLayout(top);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The bar takes the row's spare width. buildOverflow then adds the » button after it, and the
    // search panel is added last, so the row reads bar, », search.
    row->addWidget(m_bar, 1);
    // Needs this widget to have a layout already.
    layout()->addWidget(top);

    // Theme icons where the desktop has them, the style's own otherwise.
    const auto icon = [this](const QString &theme, QStyle::StandardPixmap fallback) {
        return QIcon::fromTheme(theme, style()->standardIcon(fallback));
    };
    // Style icons used when the desktop theme has none; a theme name missing from this table falls
    // back to SP_FileIcon inside button.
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
    // Makes an auto-raised button with its text beside its icon, adds it to the bar as a widget
    // and returns it. Given a key, it also sets the shortcut and shows the key in the tooltip,
    // e.g. the text followed by " (F5)".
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
    // The menu is created empty. With MenuButtonPopup the arrow half opens the menu, and only the
    // main half emits clicked.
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
    // Reply, reply-all and forward all run ReplyClick, told apart by 0, 1 and 2.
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

    // Built by hand rather than through button so that the QAction returned by addWidget can be
    // kept in m_mergeAction. FitToolbar leaves that action out, and keeps it hidden, while
    // m_mergeShown is false.
    m_merge = new QToolButton(m_bar);
    m_merge->setObjectName(QStringLiteral("BtnGuiBing"));
    m_merge->setText(Lang(108, QStringLiteral("归并")));
    m_merge->setIcon(icon(QStringLiteral("view-sort"), QStyle::SP_FileDialogDetailedView));
    m_merge->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_merge->setAutoRaise(true);
    auto *mergeMenu = new QMenu(m_merge);
    static const char *const modes[] = {"归并(选中的)", "归并(全部)", "归并已读邮件(全部)", "按收件人地址归并(选中的)",
                                        "按回复地址归并(选中的)"};
    // Menu item i calls GuiBingClick(i) and takes text id 109 + i, so the five modes use ids 109
    // to 113; a click on the button's main half runs mode 0.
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

    // Must come after the last command and before the search panel below, so that the » button
    // lands between them in the row.
    buildOverflow();

    PanelQueryTools = new QWidget(top);
    PanelQueryTools->setObjectName(QStringLiteral("PanelQueryTools"));
    auto *q = new QHBoxLayout(PanelQueryTools);
    q->setContentsMargins(2, 2, 2, 2);
    q->setSpacing(2);
    m_btnClear = new QToolButton(PanelQueryTools);
    m_btnClear->setObjectName(QStringLiteral("btnClear"));
    m_btnClear->setText(QStringLiteral("×"));
    m_btnClear->setToolTip(QStringLiteral("清除"));
    m_btnClear->setAutoRaise(true);
    // Stays hidden until TimerQueryTimer finds typed text or committed values.
    m_btnClear->hide();
    connect(m_btnClear, &QToolButton::clicked, this, [this] { QueryClear(); });
    q->addWidget(m_btnClear);
    QueryEdtList = new TQueryEdit(PanelQueryTools);
    QueryEdtList->setMinimumWidth(260);
    // The editor takes the panel's spare width, and never less than 260 pixels.
    q->addWidget(QueryEdtList, 1);
    m_btnMenu = new QToolButton(PanelQueryTools);
    m_btnMenu->setObjectName(QStringLiteral("BtnMenu"));
    // Tries open-menu-symbolic, then application-menu; if the theme has neither, the icon is null.
    m_btnMenu->setIcon(QIcon::fromTheme(QStringLiteral("open-menu-symbolic"), QIcon::fromTheme(QStringLiteral("application-menu"))));
    m_btnMenu->setText(QStringLiteral("≡"));
    m_btnMenu->setToolTip(QStringLiteral("主菜单"));
    // Without a themed icon the sign itself is the button's face.
    if (m_btnMenu->icon().isNull())
        m_btnMenu->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_btnMenu->setAutoRaise(true);
    connect(m_btnMenu, &QToolButton::clicked, this, [this] { BtnMenuClick(); });
    q->addWidget(m_btnMenu);
    // Fixed height and no stretch, so the panel keeps its size hint, which FitToolbar subtracts
    // from the row's width.
    PanelQueryTools->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    row->addWidget(PanelQueryTools, 0, Qt::AlignVCenter);

    // keyUp drives the search and the drop-down, Enter commits a value, Down moves into the list,
    // changed text refills the list, and deleting a value searches again.
    connect(QueryEdtList, &TQueryEdit::keyUp, this, &TFHelm::QueryKeyUp);
    connect(QueryEdtList, &TQueryEdit::enterPressed, this, &TFHelm::QueryEnter);
    connect(QueryEdtList, &TQueryEdit::downPressed, this, &TFHelm::QueryDown);
    connect(QueryEdtList, &TQueryEdit::typedTextChanged, this, &TFHelm::QueryTextChanged);
    connect(QueryEdtList, &TQueryEdit::valueDeleted, this, [this] { RunQuery(); });
    auto *focusSearch = new QAction(this);
    focusSearch->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    // Ctrl+F reaches the search box only while focus is inside this widget or one of its children.
    focusSearch->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(focusSearch, &QAction::triggered, this, [this] { QueryEdtList->Input()->setFocus(); });
    addAction(focusSearch);
}

void TFHelm::buildOverflow()
{
    // The bar's own extension button stays disabled when only widgets overflow (ours are all
    // widgets), so the bar is never let overflow: the commands that do not fit are hidden
    // here, in order from the end, and "»" offers them with their menus.
    m_more = new QToolButton(m_bar->parentWidget());
    // Lives in the row beside the bar, so hiding bar commands never hides it.
    m_more->setObjectName(QStringLiteral("BtnMore"));
    m_more->setText(QStringLiteral("»"));
    m_more->setToolTip(QStringLiteral("更多命令"));
    m_more->setAutoRaise(true);
    m_more->hide();
    m_moreMenu = new QMenu(m_more);
    m_moreMenu->setObjectName(QStringLiteral("PopMoreMenu"));
    // A popup, not the button's own menu: that one runs a nested event loop until it closes.
    connect(m_more, &QToolButton::clicked, this, [this] { m_moreMenu->popup(m_more->mapToGlobal(QPoint(0, m_more->height()))); });
    // The row's layout is the QHBoxLayout from buildToolbar, so this cast holds only when the call
    // comes after m_bar is placed in that row.
    static_cast<QBoxLayout *>(m_bar->parentWidget()->layout())->addWidget(m_more, 0, Qt::AlignVCenter);
    // The row's events reach this object's eventFilter.
    m_bar->parentWidget()->installEventFilter(this);
    connect(m_moreMenu, &QMenu::aboutToShow, this, [this] {
        // Rebuilt on every show from m_narrowed, in bar order, so it matches the last FitToolbar.
        m_moreMenu->clear();
        for (QAction *a : m_bar->actions()) {
            auto *b = qobject_cast<QToolButton *>(m_bar->widgetForAction(a));
            if (!b || !m_narrowed.contains(a))
                continue;
            // A command hidden from the bar is disabled with its action: the item runs what a
            // click on the button runs.
            const QPointer<QToolButton> button(b);
            // Through the QPointer, an item whose button has been destroyed emits nothing.
            const auto click = [button] {
                if (button)
                    emit button->clicked();
            };
            // A command with a menu becomes a submenu. Its first item runs the main click; after a
            // separator come the button menu's own QAction objects, added rather than copied, so
            // they trigger the same slots.
            if (b->menu()) {
                QMenu *sub = m_moreMenu->addMenu(b->icon(), b->text());
                sub->addAction(b->icon(), b->text(), b, click);
                sub->addSeparator();
                sub->addActions(b->menu()->actions());
            } else {
                // The shortcut is copied so the item shows it.
                m_moreMenu->addAction(b->icon(), b->text(), b, click)->setShortcut(b->shortcut());
            }
        }
    });
}

void TFHelm::FitToolbar()
{
    // Does nothing until buildOverflow and the search panel exist.
    if (!m_more || !PanelQueryTools)
        return;
    QWidget *top = m_bar->parentWidget();
    // What the bar asks for with every command shown, as its layout measures it.
    QList<QAction *> wanted;
    QList<int> widths;
    for (QAction *a : m_bar->actions()) {
        // While m_mergeShown is false, the merge command takes no width and never goes to the
        // overflow.
        if (a == m_mergeAction && !m_mergeShown)
            continue;
        if (QWidget *w = m_bar->widgetForAction(a)) {
            wanted << a;
            // A command's width is its size hint, raised to its minimum width when that is larger.
            widths << w->sizeHint().expandedTo(w->minimumSize()).width();
        }
    }
    const QMargins m = m_bar->layout()->contentsMargins();
    const int spacing = m_bar->layout()->spacing();
    const int frame = m.left() + m.right() + 2; // a pixel each side against rounding
    // The bar's room is what is left of the row's width after the search panel's hint.
    const int room = top->width() - PanelQueryTools->sizeHint().width();
    // Sums the first n commands: frame, widths, and spacing between them. E.g. widths 80, 90 and
    // 70 with spacing 4 and frame 2 give 2 + 80 + 94 + 74 = 250.
    const auto need = [&](int n) {
        int sum = frame;
        for (int i = 0; i < n; ++i)
            sum += widths[i] + (i ? spacing : 0);
        return sum;
    };
    int shown = int(wanted.size());
    // Unshown, the bar's width means nothing yet: the show measures again.
    if (top->isVisible() && need(shown) > room) {
        // Only when not all fit is the » button's width reserved, and commands come off from the
        // end. E.g. room 500, » 30, eight commands of 80, frame 2, no spacing: need(8) = 642, so
        // shown drops to 5, since 402 fits in 470 while 6 needs 482.
        const int roomWithMore = room - m_more->sizeHint().width();
        while (shown > 0 && need(shown) > roomWithMore)
            --shown;
    }
    // Rebuilt on each call. Commands from index shown onward are narrowed, and hiding their
    // actions hides their widgets.
    m_narrowed.clear();
    for (int i = 0; i < wanted.size(); ++i) {
        const bool fits = i < shown;
        if (!fits)
            m_narrowed.insert(wanted[i]);
        // Only actions whose state changes are touched, so a resize that changes nothing shows or
        // hides nothing.
        if (wanted[i]->isVisible() != fits)
            wanted[i]->setVisible(fits);
    }
    // Keeps the merge command hidden even if it has been shown in the meantime.
    if (m_mergeAction && !m_mergeShown && m_mergeAction->isVisible())
        m_mergeAction->setVisible(false);
    m_more->setVisible(!m_narrowed.isEmpty());
}

void TFHelm::buildBody()
{
    // Left pane: BoxPageControl, whose page 0 is the box tree and page 1 the client tree. Right
    // pane: PanelControl, with a vertical splitter holding PageControl (box list or client list)
    // above PanelDisplay.
    m_mainSplit = new QSplitter(Qt::Horizontal, this);
    m_mainSplit->setObjectName(QStringLiteral("MainSplitter"));
    // No pane can be collapsed by dragging, and with the MinPane minimums each pane keeps a usable
    // size.
    m_mainSplit->setChildrenCollapsible(false);
    layout()->addWidget(m_mainSplit);

    BoxPageControl = new QStackedWidget(m_mainSplit);
    BoxPageControl->setObjectName(QStringLiteral("BoxPageControl"));
    BoxPageControl->setMinimumWidth(MinPane);
    BoxPageControl->setFrameShape(QFrame::StyledPanel);
    // Each page is a panel that holds one inner panel, and the inner Panel* members are the ones
    // kept.
    auto *boxTree = NewPanel(QStringLiteral("BoxTree"), BoxPageControl);
    PanelBoxTree = NewPanel(QStringLiteral("PanelBoxTree"), boxTree);
    boxTree->layout()->addWidget(PanelBoxTree);
    auto *custTree = NewPanel(QStringLiteral("CustTree"), BoxPageControl);
    PanelClientGrove = NewPanel(QStringLiteral("PanelClientGrove"), custTree);
    custTree->layout()->addWidget(PanelClientGrove);
    BoxPageControl->addWidget(boxTree);
    BoxPageControl->addWidget(custTree);

    PanelControl = NewPanel(QStringLiteral("PanelControl"), m_mainSplit);
    // PanelControl's events also reach this object's eventFilter.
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
    // On resize the left pane keeps its width and the right pane takes the change; at first, the
    // left pane gets TreeWidth pixels.
    m_mainSplit->setStretchFactor(0, 0);
    m_mainSplit->setStretchFactor(1, 1);
    m_mainSplit->setSizes({TreeWidth, width() - TreeWidth});

    // Both handlers run under Guarded with the same label. Moving the vertical divider calls
    // SplitterMoved, and moving the horizontal one calls SaveLayout.
    connect(cxSplitter1, &QSplitter::splitterMoved, this, [this] { Guarded("cxSplitter1Moved", [this] { SplitterMoved(); }); });
    connect(m_mainSplit, &QSplitter::splitterMoved, this, [this] { Guarded("cxSplitter1Moved", [this] { SaveLayout(); }); });
    // Switching the list page calls PageChanged.
    connect(PageControl, &QStackedWidget::currentChanged, this, &TFHelm::PageChanged);
}

void TFHelm::buildQueryList()
{
    // A child of the whole workspace rather than of the search panel, so QueryKeyUp can place it
    // below the search box, over the panels, and raise it above them.
    QueryLists = new QTreeWidget(this);
    QueryLists->setObjectName(QStringLiteral("QueryLists"));
    // The two columns match QueryTextChanged's items: the field caption, then the typed text.
    // QueryChoose reads the field tag from column 0's user data and the text from column 1.
    QueryLists->setColumnCount(2);
    QueryLists->setHeaderHidden(true);
    QueryLists->setRootIsDecorated(false);
    QueryLists->setColumnWidth(0, 70);
    QueryLists->setColumnWidth(1, 125);
    QueryLists->setFrameShape(QFrame::Box);
    // Hidden until QueryKeyUp shows it; TimerQueryTimer hides it again when the editor loses focus
    // or holds no typed text.
    QueryLists->hide();
    QueryLists->installEventFilter(this);
    // A click chooses with byEnter false, since no key-up follows. iskey13list is therefore set
    // false, and the next Enter searches as usual.
    connect(QueryLists, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem *item) { QueryChoose(item, false); });
}
