// Building the compose window's widgets: the toolbars, the address rows, the editor over the
// attachment strip, the completion popup and the options menu; the Bcc row and option strip.
#include "plugins/letterpad/TFLetterPad.h"
#include "plugins/letterpad/LetterPadShared.h"

#include "Public/htmledit/HtmlEdit.h"

#include <QAction>
#include <QActionGroup>
#include <QCursor>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebEngineView>

using namespace mt::compose;
using namespace letterpad;

// Builds every widget once; the other handlers rely on the members set here, such as m_to,
// m_popup, m_attaList and m_split.
void TFLetterPad::buildUi()
{
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(4, 4, 4, 4);
    root->setSpacing(4);

    // Toolbar row: the main buttons on the left, sender and options docked at the right.
    auto *barRow = new QHBoxLayout;
    m_bar = new QToolBar(this);
    m_bar->setObjectName(QStringLiteral("BarMain"));
    m_bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_bar->setMovable(false);
    const auto add = [&](const char *name, const char *theme, int key, const char *def, auto slot) {
        return AddBarAction(m_bar, name, theme, key, def, slot);
    };
    // The send shortcut is not shown in context menus; Ctrl+Return and Ctrl+Enter are bound by
    // separate shortcuts at the end.
    add("BarMailSend", "mail-send", 500, "发送", [this] { BarMailSendClick(); })->setShortcutVisibleInContextMenu(false);
    add("barSaveMail", "document-save", 501, "保存", [this] { barSaveMailClick(); });
    add("BarBtnAtta", "mail-attachment", 502, "附件", [this] { addAttachmentsFromDialog(); });
    add("BtnScreenshot", "camera-photo", 503, "截屏", [this] { GetScreenshotsPIC(m_edit, this); });
    add("BtnMailGetImage", "insert-image", 504, "图片", [this] { m_edit->AddPic(); });
    m_signButton = new QToolButton(m_bar);
    m_signButton->setObjectName(QStringLiteral("BtnSigned"));
    m_signButton->setText(T(505, "签名"));
    m_signButton->setIcon(QIcon::fromTheme(QStringLiteral("document-edit")));
    m_signButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // InstantPopup opens the menu on a plain click, without a separate arrow.
    m_signButton->setPopupMode(QToolButton::InstantPopup);
    m_signMenu = new QMenu(m_signButton);
    m_signButton->setMenu(m_signMenu);
    m_bar->addWidget(m_signButton);
    m_templateButton = new QToolButton(m_bar);
    m_templateButton->setObjectName(QStringLiteral("BtnTemplate"));
    m_templateButton->setText(T(547, "模板"));
    m_templateButton->setIcon(QIcon::fromTheme(QStringLiteral("text-x-generic-template")));
    m_templateButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_templateButton->setPopupMode(QToolButton::InstantPopup);
    m_templateMenu = new QMenu(m_templateButton);
    m_templateButton->setMenu(m_templateMenu);
    // The stored templates, read when the menu opens: one added meanwhile is there too.
    connect(m_templateMenu, &QMenu::aboutToShow, this, [this] { guarded("GetTemplateBtn", [&] { fillTemplateMenu(); }); });
    m_bar->addWidget(m_templateButton);
    barRow->addWidget(m_bar);
    barRow->addStretch(1);

    m_senderBar = new QToolBar(this);
    m_senderBar->setObjectName(QStringLiteral("BarSender"));
    m_senderBar->setMovable(false);
    m_send = new QToolButton(m_senderBar);
    m_send->setObjectName(QStringLiteral("Send"));
    m_send->setPopupMode(QToolButton::InstantPopup);
    m_send->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_sendMenu = new QMenu(m_send);
    m_send->setMenu(m_sendMenu);
    m_senderBar->addWidget(m_send);
    m_optionsButton = new QToolButton(m_senderBar);
    m_optionsButton->setObjectName(QStringLiteral("BtnOptions"));
    m_optionsButton->setIcon(QIcon::fromTheme(QStringLiteral("preferences-system")));
    m_optionsButton->setText(QStringLiteral("…"));
    m_senderBar->addWidget(m_optionsButton);
    barRow->addWidget(m_senderBar);
    root->addLayout(barRow);
    // The options menu is built before the button's click handler uses m_options and before
    // setBccVisible sets the Bcc action's check below.
    buildOptionsMenu();
    connect(m_optionsButton, &QToolButton::clicked, this, [this] { m_options->popup(QCursor::pos()); });

    // Address fields and subject.
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(4);
    // Puts a caption button in column 0 and a line edit in column 1 of the given row; by default
    // the button only focuses its edit.
    const auto field = [&](int row, const char *name, int key, const char *def) {
        auto *button = new QPushButton(T(key, def), this);
        button->setObjectName(QString::fromLatin1(name) + QStringLiteral("Btn"));
        button->setFocusPolicy(Qt::NoFocus);
        button->setMinimumWidth(button->fontMetrics().horizontalAdvance(button->text()) + 24);
        auto *edit = new QLineEdit(this);
        edit->setObjectName(QString::fromLatin1(name));
        grid->addWidget(button, row, 0);
        grid->addWidget(edit, row, 1);
        connect(button, &QPushButton::clicked, edit, [edit] { edit->setFocus(); });
        return std::pair{button, edit};
    };
    // The address buttons open the chooser with the three fields' addresses.
    const auto chooserButton = [this](QPushButton *button) {
        // Drops every clicked connection of the button, including the focus one from field, so the
        // To, Cc and Bcc buttons open the chooser; only the Subject button keeps focusing its
        // field.
        disconnect(button, &QPushButton::clicked, nullptr, nullptr);
        connect(button, &QPushButton::clicked, this, [this] { guarded("ToMailsBtnClick", [&] { ToMailsBtnClick(); }); });
    };
    auto toRow = field(0, "EdtTo", 506, "收件人:");
    m_to = toRow.second;
    chooserButton(toRow.first);
    auto ccRow = field(1, "EdtCc", 507, "抄送:");
    m_cc = ccRow.second;
    chooserButton(ccRow.first);
    // The switch in column 2 of the Cc row toggles the Bcc row.
    m_bccButton = new QPushButton(T(512, "暗送"), this);
    m_bccButton->setObjectName(QStringLiteral("BtnBccSwitch"));
    m_bccButton->setFocusPolicy(Qt::NoFocus);
    m_bccButton->setFlat(true);
    grid->addWidget(m_bccButton, 1, 2);
    connect(m_bccButton, &QPushButton::clicked, this, [this] { setBccVisible(!m_bcc->isVisible()); });
    auto bccRow = field(2, "EdtBcc", 508, "暗送:");
    m_bcc = bccRow.second;
    chooserButton(bccRow.first);
    // Button and edit of the Bcc row are kept together so setBccVisible shows or hides both.
    m_bccRow[0] = bccRow.first;
    m_bccRow[1] = m_bcc;
    m_subject = field(3, "EdtSubject", 509, "主题:").second;
    grid->setColumnStretch(1, 1);
    root->addLayout(grid);
    setBccVisible(false);

    // Notes for tracking and read receipt, set by updateStrip; hidden until one of the options is
    // checked.
    m_strip = new QLabel(this);
    m_strip->setObjectName(QStringLiteral("HeaderStrip"));
    m_strip->setStyleSheet(QStringLiteral("QLabel { background: #fff8d8; color: #805000; padding: 2px 6px; }"));
    m_strip->hide();
    root->addWidget(m_strip);

    // Editor above the attachment list.
    m_split = new QSplitter(Qt::Vertical, this);
    m_split->setChildrenCollapsible(false);
    m_edit = new TFrameHtmlEdit(m_split);
    m_edit->setFromHandle(this);
    // With drops refused by the editor view, a file dropped over the editor reaches the window's
    // dropEvent and becomes an attachment.
    if (m_edit->view())
        m_edit->view()->setAcceptDrops(false);
    m_split->addWidget(m_edit);
    m_attaList = new QListWidget(m_split);
    m_attaList->setObjectName(QStringLiteral("ListAtta"));
    // Items flow left to right and wrap at the width, the row layout that fitAttachmentStrip
    // counts.
    m_attaList->setViewMode(QListView::IconMode);
    m_attaList->setFlow(QListView::LeftToRight);
    m_attaList->setWrapping(true);
    m_attaList->setResizeMode(QListView::Adjust);
    m_attaList->setMovement(QListView::Static);
    m_attaList->setIconSize(QSize(16, 16));
    m_attaList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_attaList->setContextMenuPolicy(Qt::CustomContextMenu);
    m_attaList->viewport()->setAcceptDrops(true);
    // The viewport takes drops, and its events also pass through this window's event filter.
    m_attaList->viewport()->installEventFilter(this);
    m_split->addWidget(m_attaList);
    // Extra height goes to the editor rather than the strip.
    m_split->setStretchFactor(0, 1);
    root->addWidget(m_split, 1);
    m_attaList->hide();
    connect(m_attaList, &QListWidget::itemDoubleClicked, this, [this] { guarded("listAttaDblClick", [&] { openAttachments(); }); });
    // The context menu is built anew for each request and shown at the click position.
    connect(m_attaList, &QListWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        QMenu menu(this);
        menu.addAction(T(519, "打开"), this, [this] { guarded("openlistatta", [&] { openAttachments(); }); })->setData(1);
        menu.addAction(T(520, "删除"), this, [this] { guarded("dellistatta", [&] { deleteAttachments(); }); })->setData(2);
        menu.addAction(T(521, "复制附件名"), this, [this] { copyAttachmentNames(); })->setData(3);
        menu.addAction(T(522, "添加附件"), this, [this] { addAttachmentsFromDialog(); })->setData(4);
        menu.exec(m_attaList->viewport()->mapToGlobal(pos));
    });
    setAcceptDrops(true);

    // Completion popup, floating over the window below the active field.
    m_popup = new QListWidget(this);
    m_popup->setObjectName(QStringLiteral("ListEmail"));
    m_popup->setFrameShape(QFrame::NoFrame);
    m_popup->setStyleSheet(QStringLiteral("QListWidget { border: 1px solid #8aa0c0; background: white; }"));
    m_popup->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_popup->hide();
    m_popup->installEventFilter(this);
    connect(m_popup, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem *item) {
        guarded("SetTextToTcxEditTex", [&] { SetTextToTcxEditTex(item->text()); });
    });

    for (QLineEdit *e : {m_to, m_cc, m_bcc}) {
        e->installEventFilter(this);
        // textEdited fires only on user edits, not on setText, so a taken entry or chooser result
        // does not restart completion; the "armed" flag filters further.
        connect(e, &QLineEdit::textEdited, this, [this, e] {
            if (e->property("armed").toBool())
                guarded("EmailAddrKeyDown", [&] { completionStep(e); });
        });
    }
    // textChanged also fires on setText, so the m_filled check keeps the filling of the window
    // from marking it changed.
    for (QLineEdit *e : {m_to, m_cc, m_bcc, m_subject})
        connect(e, &QLineEdit::textChanged, this, [this] {
            if (m_filled)
                m_isEmailEdit = true;
        });
    connect(m_subject, &QLineEdit::textChanged, this, [this] { updateCaption(); });

    setTabOrder(m_to, m_cc);
    setTabOrder(m_cc, m_bcc);
    setTabOrder(m_bcc, m_subject);
    if (m_edit->view())
        setTabOrder(m_subject, m_edit->view());

    // Ctrl with either Return or keypad Enter sends.
    for (const QKeySequence &k : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)})
        connect(new QShortcut(k, this), &QShortcut::activated, this, [this] { BarMailSendClick(); });
    connect(new QShortcut(QKeySequence::Save, this), &QShortcut::activated, this, [this] { barSaveMailClick(); });
}

// The three priority actions are exclusive, and Normal starts checked; collect() maps High to 2,
// Low to 0 and anything else to 1.
void TFLetterPad::buildOptionsMenu()
{
    m_options = new QMenu(this);
    m_options->setObjectName(QStringLiteral("MenuOptions"));
    // The menu entry toggles the same row as the Bcc switch button.
    m_actBcc = m_options->addAction(T(512, "暗送"), this, [this] { setBccVisible(!m_bcc->isVisible()); });
    m_actBcc->setObjectName(QStringLiteral("ActBcc"));
    m_actBcc->setCheckable(true);
    m_actReceipt = m_options->addAction(T(513, "请求阅读回执"), this, [this] { updateStrip(); });
    m_actReceipt->setObjectName(QStringLiteral("ActReadReceipt"));
    m_actReceipt->setCheckable(true);
    m_actTracking = m_options->addAction(T(514, "邮件追踪"), this, [this] { updateStrip(); });
    m_actTracking->setObjectName(QStringLiteral("ActTracking"));
    m_actTracking->setCheckable(true);
    QMenu *pri = m_options->addMenu(T(515, "邮件优先级"));
    auto *group = new QActionGroup(pri);
    group->setExclusive(true);
    m_priHigh = pri->addAction(T(516, "高优先级"));
    m_priNormal = pri->addAction(T(517, "普通优先级"));
    m_priLow = pri->addAction(T(518, "低优先级"));
    for (QAction *a : {m_priHigh, m_priNormal, m_priLow}) {
        a->setCheckable(true);
        group->addAction(a);
    }
    m_priHigh->setObjectName(QStringLiteral("ActPriHigh"));
    m_priNormal->setObjectName(QStringLiteral("ActPriNormal"));
    m_priLow->setObjectName(QStringLiteral("ActPriLow"));
    m_priNormal->setChecked(true);
}

// Keeps the Bcc menu entry's check equal to the row's visibility, whether the button or the menu
// changed it.
void TFLetterPad::setBccVisible(bool on)
{
    m_bccRow[0]->setVisible(on);
    m_bccRow[1]->setVisible(on);
    if (m_actBcc)
        m_actBcc->setChecked(on);
}

// Texts are joined with four spaces; with no option checked the strip is hidden.
void TFLetterPad::updateStrip()
{
    QStringList parts;
    // The strip never promises tracking that no service will record.
    if (m_actTracking->isChecked())
        parts << (TrackingConfigured() ? T(510, "已加入邮件跟踪") : QStringLiteral("未配置邮件跟踪服务，本邮件不会被跟踪"));
    if (m_actReceipt->isChecked())
        parts << T(511, "已加入阅读回执");
    m_strip->setText(parts.join(QStringLiteral("    ")));
    m_strip->setVisible(!parts.isEmpty());
}

// The icon comes from the desktop theme by name, and the object name from name; a theme without
// that icon leaves the action with no icon.
QAction *TFLetterPad::AddBarAction(QToolBar *bar, const char *name, const char *theme, int key, const char *def,
                                   std::function<void()> slot)
{
    QAction *a = bar->addAction(QIcon::fromTheme(QString::fromLatin1(theme)), T(key, def), this, std::move(slot));
    a->setObjectName(QString::fromLatin1(name));
    return a;
}
