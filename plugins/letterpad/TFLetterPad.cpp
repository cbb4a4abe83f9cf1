#include "plugins/letterpad/TFLetterPad.h"
#include "Public/core/LogGuard.h"

#include "Public/core/Globals.h"
#include "Public/compose/AddressFields.h"
#include "Public/gui/Fonts.h"
#include "Public/htmledit/HtmlEdit.h"
#include "Public/frame/uIntFunct.h"
#include "Public/core/uQvunit.h"
#include "plugins/letterpad/AddressChooser.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScopeGuard>
#include <QShortcut>
#include <QSplitter>
#include <QStorageInfo>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineView>

using namespace mt::compose;

namespace {

constexpr int SignatureTag = 200;
// Modes 1-5 wait for the reading pane's page at most this many 50 ms ticks (10 s).
constexpr int MaxWaitTicks = 200;

QString T(int key, const char *def) { return LetterPadText(key, QString::fromUtf8(def)); }

QString layoutIni() { return GetOptionDir() + QStringLiteral("layout.ini"); }

template <class Fn>
void guarded(const char *method, Fn &&fn)
{
    LogGuarded("TFLetterPad", method, std::forward<Fn>(fn));
}

int messageBox(QWidget *parent, QMessageBox::Icon icon, const QString &caption, const QString &text,
               QMessageBox::StandardButtons buttons, QMessageBox::StandardButton def)
{
    QMessageBox box(icon, caption, text, buttons, parent);
    box.setDefaultButton(def);
    return box.exec();
}

// Files handed to a desktop opener run code when they are programs or launchers.
bool runsCode(const QFileInfo &fi)
{
    static const QStringList risky = {QStringLiteral("desktop"), QStringLiteral("sh"), QStringLiteral("bash"),
                                      QStringLiteral("py"), QStringLiteral("pl"), QStringLiteral("jar"),
                                      QStringLiteral("appimage"), QStringLiteral("run"), QStringLiteral("bin")};
    return fi.isExecutable() || risky.contains(fi.suffix().toLower());
}

} // namespace

TFLetterPad::TFLetterPad(QWidget *parent) : TFBasefrom(parent)
{
    setObjectName(QStringLiteral("TFLetterPad"));
    SetFormTag(this, OpenFormCompose);
    setWindowFlags(Qt::Window | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_DeleteOnClose);
    freeSpaceMB = [] { return DiskFreeMB(GetExePath()); };
    guarded("FormCreate", [&] {
        setFont(FormFont());
        buildUi();
        m_completion = CompletionList(LoadCompletionEntries());
        const QByteArray geo =
            QByteArray::fromBase64(ReadIniFile(layoutIni(), QStringLiteral("FLetterPad"), QStringLiteral("Geometry")).toLatin1());
        if (geo.isEmpty() || !restoreGeometry(geo))
            resize(900, 640);
        // Sender accounts.
        m_sendBox = GetSendBox(CurrentTreeAccount());
        m_font = m_sendBox.font;
        // The built-in default is an office font this machine may lack, and the browser
        // would put any font in its place: name one that is there and writes Chinese. A
        // font the account chose stays (the recipients may well have it).
        if (m_font.name == BodyFont().name)
            m_font.name = InstalledFontFamily(m_font.name);
        m_sendTag = m_sendBox.tag();
        m_sendCaption = m_sendBox.caption();
        m_send->setText(m_sendCaption);
        fillSenderMenu();
        if (m_sendTag > 0) {
            fillSignatureMenu();
            m_copies = GetSetccBcc(m_sendTag);
        }
    });
    updateCaption();

    QTimer::singleShot(10, this, [this] { TimerSetModeTimer(); });
    m_timerGetHtml = new QTimer(this);
    m_timerGetHtml->setInterval(50);
    connect(m_timerGetHtml, &QTimer::timeout, this, [this] { guarded("TimerGetHtmlTimer", [&] { TimerGetHtmlTimer(); }); });
    QTimer::singleShot(1000, this, [this] {
        if (QWidget *w = settledFocus())
            w->setFocus();
        const bool shown = isVisible();
        setWindowFlag(Qt::WindowStaysOnTopHint, false);
        if (shown)
            show();
    });
    m_timerInput = new QTimer(this);
    m_timerInput->setInterval(100);
    connect(m_timerInput, &QTimer::timeout, this, [this] { guarded("TimerSetInputMailTimer", [&] { TimerSetInputMailTimer(); }); });
    m_timerInput->start();
}

TFLetterPad::~TFLetterPad() = default;

// ---- Layout --------------------------------------------------------------------------------------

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
    buildOptionsMenu();
    connect(m_optionsButton, &QToolButton::clicked, this, [this] { m_options->popup(QCursor::pos()); });

    // Address fields and subject.
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(4);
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
        disconnect(button, &QPushButton::clicked, nullptr, nullptr);
        connect(button, &QPushButton::clicked, this, [this] { guarded("ToMailsBtnClick", [&] { ToMailsBtnClick(); }); });
    };
    auto toRow = field(0, "EdtTo", 506, "收件人:");
    m_to = toRow.second;
    chooserButton(toRow.first);
    auto ccRow = field(1, "EdtCc", 507, "抄送:");
    m_cc = ccRow.second;
    chooserButton(ccRow.first);
    m_bccButton = new QPushButton(T(512, "暗送"), this);
    m_bccButton->setObjectName(QStringLiteral("BtnBccSwitch"));
    m_bccButton->setFocusPolicy(Qt::NoFocus);
    m_bccButton->setFlat(true);
    grid->addWidget(m_bccButton, 1, 2);
    connect(m_bccButton, &QPushButton::clicked, this, [this] { setBccVisible(!m_bcc->isVisible()); });
    auto bccRow = field(2, "EdtBcc", 508, "暗送:");
    m_bcc = bccRow.second;
    chooserButton(bccRow.first);
    m_bccRow[0] = bccRow.first;
    m_bccRow[1] = m_bcc;
    m_subject = field(3, "EdtSubject", 509, "主题:").second;
    grid->setColumnStretch(1, 1);
    root->addLayout(grid);
    setBccVisible(false);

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
    if (m_edit->view())
        m_edit->view()->setAcceptDrops(false);
    m_split->addWidget(m_edit);
    m_attaList = new QListWidget(m_split);
    m_attaList->setObjectName(QStringLiteral("ListAtta"));
    m_attaList->setViewMode(QListView::IconMode);
    m_attaList->setFlow(QListView::LeftToRight);
    m_attaList->setWrapping(true);
    m_attaList->setResizeMode(QListView::Adjust);
    m_attaList->setMovement(QListView::Static);
    m_attaList->setIconSize(QSize(16, 16));
    m_attaList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_attaList->setContextMenuPolicy(Qt::CustomContextMenu);
    m_attaList->viewport()->setAcceptDrops(true);
    m_attaList->viewport()->installEventFilter(this);
    m_split->addWidget(m_attaList);
    m_split->setStretchFactor(0, 1);
    root->addWidget(m_split, 1);
    m_attaList->hide();
    connect(m_attaList, &QListWidget::itemDoubleClicked, this, [this] { guarded("listAttaDblClick", [&] { openAttachments(); }); });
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
        connect(e, &QLineEdit::textEdited, this, [this, e] {
            if (e->property("armed").toBool())
                guarded("EmailAddrKeyDown", [&] { completionStep(e); });
        });
    }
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

    for (const QKeySequence &k : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)})
        connect(new QShortcut(k, this), &QShortcut::activated, this, [this] { BarMailSendClick(); });
    connect(new QShortcut(QKeySequence::Save, this), &QShortcut::activated, this, [this] { barSaveMailClick(); });
}

void TFLetterPad::buildOptionsMenu()
{
    m_options = new QMenu(this);
    m_options->setObjectName(QStringLiteral("MenuOptions"));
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

void TFLetterPad::ToMailsBtnClick()
{
    ChooserLists lists{EntriesOfField(m_to->text()), EntriesOfField(m_cc->text()), EntriesOfField(m_bcc->text())};
    if (!ChooseAddresses(this, false, lists))
        return;
    // A list left empty leaves its field as it was.
    for (const auto &[field, entries] : {std::pair{m_to, &lists.to}, {m_cc, &lists.cc}, {m_bcc, &lists.bcc}}) {
        if (entries->isEmpty())
            continue;
        field->setText(FieldTextOf(*entries));
        field->setToolTip(field->text());
    }
}

void TFLetterPad::setBccVisible(bool on)
{
    m_bccRow[0]->setVisible(on);
    m_bccRow[1]->setVisible(on);
    if (m_actBcc)
        m_actBcc->setChecked(on);
}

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

void TFLetterPad::updateCaption()
{
    const QString subject = TrimText(m_subject->text());
    setWindowTitle((subject.isEmpty() ? T(528, "未命名") : subject) + QStringLiteral(" - ") + captionKind());
    m_subject->setToolTip(m_subject->text());
}

QString TFLetterPad::captionKind() const { return T(529, "写邮件"); }

QWidget *TFLetterPad::settledFocus() const { return m_subject; }

void TFLetterPad::fillSenderMenu()
{
    m_sendMenu->clear();
    for (const SenderItem &item : m_sendBox.items) {
        QAction *a = m_sendMenu->addAction(item.caption);
        const int id = item.userId;
        connect(a, &QAction::triggered, this, [this, id] { guarded("GetSendSelectBox", [&] { GetSendSelectBox(id); }); });
    }
}

void TFLetterPad::fillSignatureMenu()
{
    for (QAction *a : m_signMenu->actions())
        if (a->property("Tag").toInt() == SignatureTag) {
            m_signMenu->removeAction(a);
            delete a;
        }
    for (const SignatureItem &s : GetSignedBtn(m_sendTag)) {
        QAction *a = m_signMenu->addAction(s.name);
        a->setProperty("Tag", SignatureTag);
        a->setData(s.sid);
        const int sid = s.sid;
        connect(a, &QAction::triggered, this, [this, sid] { guarded("BtnSignedClick", [&] { insertSignature(sid); }); });
    }
}

void TFLetterPad::fillTemplateMenu()
{
    m_templateMenu->clear();
    for (const TemplateItem &t : GetTemplates()) {
        QAction *a = m_templateMenu->addAction(t.name.isEmpty() ? QStringLiteral("-") : t.name);
        a->setData(t.guid);
        const QString guid = t.guid;
        connect(a, &QAction::triggered, this, [this, guid] { guarded("BtnTemplateClick", [&] { insertTemplate(guid); }); });
    }
}

void TFLetterPad::insertTemplate(const QString &mtGuid)
{
    const QString html = TemplateBody(mtGuid);
    if (html.isEmpty())
        return;
    m_edit->focusEditor();
    m_edit->insertHtml(html);
}

void TFLetterPad::insertSignature(int sid)
{
    const QString html = SignatureHtml(sid);
    if (html.isEmpty())
        return;
    m_edit->focusEditor();
    m_edit->insertHtml(html);
}

void TFLetterPad::GetSendSelectBox(int userId)
{
    for (const SenderItem &item : m_sendBox.items)
        if (item.userId == userId) {
            m_sendTag = item.userId;
            m_sendCaption = item.caption;
            m_send->setText(m_sendCaption);
            fillSignatureMenu();
            m_copies = GetSetccBcc(m_sendTag);
            return;
        }
}

// ---- Interface ---------------------------------------------------------------------------------

void TFLetterPad::setMailMode(quint8 MailMode, const QString &MailID, QWidget *FromForm)
{
    guarded("setMailMode", [&] {
        m_mode = MailMode;
        m_draft.dataMGuid = MailID;
        m_disExFrom = FromForm;
        SetFormHint(this, MailID);
    });
}

void TFLetterPad::GetFastSend(const QString &Text, quint8 Flag)
{
    guarded("GetFastSend", [&] {
        m_fastMsgText = Text;
        m_isFastSend = Flag != 0;
    });
}

void TFLetterPad::SetToMail(const QString &Address)
{
    if (TrimText(Address).isEmpty())
        return;
    m_to->setText(Address + QLatin1Char(';'));
    m_to->setToolTip(m_to->text());
}

// ---- Start-up and filling ------------------------------------------------------------------------

void TFLetterPad::TimerSetModeTimer()
{
    m_timerGetHtml->start();
    guarded("TimerSetInputMailTimer 01", [&] {
        if (freeSpaceMB() > 500)
            return;
        m_bar->hide();
        const QString drive = QStorageInfo(GetExePath()).rootPath();
        auto *box = new QMessageBox(QMessageBox::Critical, T(536, "错误"),
                                    drive + T(534, "盘下可用空间不足请整理") + QLatin1Char('\n') + T(535, "无法发送新邮件！"),
                                    QMessageBox::Ok, this);
        box->setObjectName(QStringLiteral("FreeSpaceBox"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    });
}

void TFLetterPad::TimerGetHtmlTimer()
{
    // The reading pane hands the page over through CurrHtml; a page that never comes
    // leaves the quote out rather than the window empty for good.
    if (m_mode != Mnew && CurrHtml.isEmpty() && ++m_waitedTicks < MaxWaitTicks)
        return;
    m_timerGetHtml->stop();
    fill();
}

void TFLetterPad::fill()
{
    QString body;
    switch (m_mode) {
    case Mnew:
        body = ComposeBody(m_mode, m_font, {}, DefaultSignature(m_sendTag, m_mode), {}, {});
        break;
    case MDraft:
    case MtowEdit:
        body = CurrHtml;
        m_references = GetReferences(CurrMailID, true);
        break;
    default:
        // Only a window of its own (a reading window) steps aside; a docked form would
        // leave a hole in the window that holds it.
        if (m_disExFrom && m_disExFrom->isWindow())
            m_disExFrom->close();
        body = ComposeBody(m_mode, m_font, m_fastMsgText, DefaultSignature(m_sendTag, m_mode), GetMailtitle(CurrMailID), CurrHtml);
        if (m_mode == MReply || m_mode == MReplyAll) {
            m_reMailId = m_draft.dataMGuid;
            m_draft.reMailId = m_reMailId;
            m_references = GetReferences(CurrMailID, false);
        }
        break;
    }
    m_editFile = NewEditFile(body);
    if (!m_editFile.isEmpty())
        m_edit->loadFile(m_editFile);
    m_edit->showFontName(m_font.name);

    if (m_mode == Mnew) {
        for (const QString &path : TakeForwardAttachments())
            Addatta(path);
    } else {
        const TitleFields f = Gettitle(m_mode, GetmDB(m_draft.dataMGuid), m_sendCaption);
        if (f.set) {
            m_to->setText(f.to);
            m_cc->setText(f.cc);
            m_subject->setText(f.subject);
        }
        if (m_mode == MDraft || m_mode == MtowEdit || m_mode == MForward)
            for (const QString &path : CopyAtta(m_draft.dataMGuid))
                Addatta(path);
    }
    if (m_mode == Mnew || m_mode == MReply || m_mode == MReplyAll || m_mode == MForward) {
        if (!m_copies.cc.isEmpty())
            m_cc->setText(AddSetEmail(m_copies.cc, m_cc->text()));
        if (!m_copies.bcc.isEmpty()) {
            m_bcc->setText(AddSetEmail(m_copies.bcc, m_bcc->text()));
            // Addresses the user cannot see would go out unnoticed.
            setBccVisible(true);
        }
    }
    for (QLineEdit *e : {m_to, m_cc, m_bcc})
        e->setToolTip(e->text());
    afterFill();
    m_filled = true;
    if (!m_isFastSend)
        return;
    // The send reads the editor's document: it goes once the editor holds it, not before.
    if (m_edit->isReady() || m_editFile.isEmpty()) {
        const bool ready = m_edit->isReady();
        QTimer::singleShot(0, this, [this, ready] { TimerFastSendTimer(ready); });
    } else
        // Queued: the signal comes from inside a browser callback, and the send's own
        // requests to the browser are answered only after that callback has returned.
        connect(m_edit, &TFrameHtmlEdit::loaded, this, [this](bool ok) { TimerFastSendTimer(ok); },
                Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
}

void TFLetterPad::TimerFastSendTimer(bool editorReady)
{
    guarded("TimerFastSendTimer", [&] {
        if (editorReady)
            BarMailSendClick();
    });
    // A quick reply that did not go out shows its window with the text: nothing typed is
    // lost, and no hidden window stays behind.
    if (!m_closeSend) {
        show();
        raise();
        activateWindow();
    }
}

// ---- Attachments ---------------------------------------------------------------------------------

bool TFLetterPad::Addatta(const QString &path)
{
    bool added = false;
    guarded("Addatta", [&] {
        const QFileInfo fi(path);
        for (int i = 0; i < m_attaList->count(); ++i)
            if (QFileInfo(m_attaList->item(i)->data(Qt::UserRole).toString()).fileName() == fi.fileName())
                return;
        if (!fi.exists() || !fi.isFile()) {
            messageBox(this, QMessageBox::Critical, T(525, "添加失败"), path + QLatin1Char(' ') + T(524, "文件不存在"),
                       QMessageBox::Ok, QMessageBox::Ok);
            return;
        }
        static const QFileIconProvider icons;
        auto *item = new QListWidgetItem(icons.icon(fi), fi.fileName() + QLatin1Char('(') + SizeToStr(fi.size()) + QLatin1Char(')'));
        item->setData(Qt::UserRole, fi.absoluteFilePath());
        item->setToolTip(fi.absoluteFilePath());
        m_attaList->addItem(item);
        if (TrimText(m_subject->text()).isEmpty())
            m_subject->setText(fi.completeBaseName());
        if (m_filled)
            m_isEmailEdit = true;
        updateAttachmentPanel();
        added = true;
    });
    return added;
}

QStringList TFLetterPad::attachments() const
{
    QStringList out;
    for (int i = 0; i < m_attaList->count(); ++i)
        out << m_attaList->item(i)->data(Qt::UserRole).toString();
    return out;
}

void TFLetterPad::updateAttachmentPanel()
{
    m_attaList->setVisible(m_attaList->count() > 0);
    fitAttachmentStrip();
}

void TFLetterPad::fitAttachmentStrip()
{
    if (m_attaList->count() == 0)
        return;
    // The strip is as high as its rows of items (wrapped at its width), at most a third of
    // the window: the editor keeps the rest.
    const int spacing = m_attaList->spacing();
    const int avail = qMax(1, m_attaList->viewport()->width() - spacing);
    int x = 0, rows = 1, rowHeight = 0;
    for (int i = 0; i < m_attaList->count(); ++i) {
        const QSize sz = m_attaList->sizeHintForIndex(m_attaList->model()->index(i, 0)) + QSize(spacing, spacing);
        if (x > 0 && x + sz.width() > avail) {
            ++rows;
            x = 0;
        }
        x += sz.width();
        rowHeight = qMax(rowHeight, sz.height());
    }
    const int frame = 2 * m_attaList->frameWidth() + spacing + 2;
    const int need = qMin(rows * rowHeight + frame, qMax(rowHeight + frame, height() / 3));
    m_attaList->setMinimumHeight(qMin(need, rowHeight + frame));
    m_attaList->setMaximumHeight(need);
    // The splitter keeps a slot's old size: give the rest to the editor at once.
    const int total = m_split->height() - m_split->handleWidth();
    if (total > need && m_split->sizes().value(1) != need)
        m_split->setSizes({total - need, need});
}

void TFLetterPad::openAttachments()
{
    for (QListWidgetItem *item : m_attaList->selectedItems()) {
        const QString path = item->data(Qt::UserRole).toString();
        const QFileInfo fi(path);
        if (fi.suffix().toUpper() == QLatin1String("EML")) {
            CallFormDropped<IGlance>(QStringLiteral("Glance"), [&](IGlance *g) { g->ShowEmailFile(path); });
            continue;
        }
        if (runsCode(fi)
            && messageBox(this, QMessageBox::Warning, T(527, "提示"),
                          fi.fileName() + QStringLiteral(" 是可执行的程序或脚本，确定要打开吗？"), QMessageBox::Yes | QMessageBox::No,
                          QMessageBox::No)
                   != QMessageBox::Yes)
            continue;
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    }
}

void TFLetterPad::deleteAttachments()
{
    const auto selected = m_attaList->selectedItems();
    for (QListWidgetItem *item : selected)
        delete item;
    if (!selected.isEmpty() && m_filled)
        m_isEmailEdit = true;
    updateAttachmentPanel();
}

void TFLetterPad::copyAttachmentNames()
{
    QStringList names;
    for (QListWidgetItem *item : m_attaList->selectedItems())
        names << QFileInfo(item->data(Qt::UserRole).toString()).fileName();
    if (!names.isEmpty())
        QApplication::clipboard()->setText(names.join(QLatin1Char('\n')));
}

void TFLetterPad::addAttachmentsFromDialog()
{
    guarded("BarBtnAttaClick", [&] {
        const QStringList files = QFileDialog::getOpenFileNames(this, T(502, "附件"), {}, QStringLiteral("All(*.*)"));
        for (const QString &f : files)
            Addatta(f);
    });
}

void TFLetterPad::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void TFLetterPad::dropEvent(QDropEvent *event)
{
    guarded("WMDropFiles", [&] {
        for (const QUrl &url : event->mimeData()->urls())
            if (url.isLocalFile())
                Addatta(url.toLocalFile());
        event->acceptProposedAction();
    });
}

// ---- Saving and sending --------------------------------------------------------------------------

ComposedMail TFLetterPad::collect()
{
    // Full-width separators typed with a Chinese input method.
    for (QLineEdit *e : {m_to, m_cc, m_bcc}) {
        QString t = e->text();
        t.replace(QChar(0xFF0C), QLatin1Char(',')).replace(QChar(0xFF1B), QLatin1Char(';'));
        if (t != e->text())
            e->setText(t);
    }
    ComposedMail mail;
    mail.tag = FormTag(this);
    mail.mode = m_mode;
    mail.senderId = m_sendTag;
    mail.fromCaption = m_sendCaption;
    mail.to = m_to->text();
    mail.cc = m_cc->text();
    mail.bcc = m_bcc->text();
    mail.subject = m_subject->text();
    mail.html = m_edit->sourceSync();
    mail.attachments = attachments();
    mail.priority = m_priHigh->isChecked() ? 2 : m_priLow->isChecked() ? 0 : 1;
    mail.readReceipt = m_actReceipt->isChecked();
    mail.tracking = m_actTracking->isChecked();
    mail.references = m_references;
    return mail;
}

bool TFLetterPad::saveMail(bool forSend)
{
    const ComposedMail mail = collect();
    if (mail.html.isEmpty()) {
        // Without the editor's document a save would file an empty mail over the draft.
        messageBox(this, QMessageBox::Critical, T(536, "错误"), QStringLiteral("无法读取邮件正文，邮件未保存。"), QMessageBox::Ok,
                   QMessageBox::Ok);
        return false;
    }
    const AskSkipAttachment ask = [this](AttachmentProblem problem, const QString &path) {
        const bool missing = problem == AttachmentProblem::Missing;
        const QString text = missing ? T(542, "文件") + QLatin1Char('(') + path + QStringLiteral(") ")
                                           + T(543, "不存在，点是将不发送此附件，点否取消发送")
                                     : T(544, "附件文件添加失败") + QLatin1Char('[') + path + QLatin1Char(']')
                                           + T(545, "请检查是否被占用, 点是将不发送此附件，点否取消发送");
        return messageBox(this, QMessageBox::Question, missing ? T(527, "提示") : T(546, "附件文件"), text,
                          QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
            == QMessageBox::Yes;
    };
    const SaveResult r = SaveComposedMail(mail, m_draft, forSend, ask);
    switch (r.kind) {
    case SaveResult::Saved:
        m_edit->setModified(false);
        m_isEmailEdit = false;
        return true;
    case SaveResult::Abandoned:
        return false;
    case SaveResult::Failed:
        break;
    }
    wLog(QStringLiteral("TFLetterPad.barSaveMailClick --") + r.error);
    messageBox(this, QMessageBox::Critical, T(536, "错误"), QStringLiteral("邮件保存失败：") + r.error, QMessageBox::Ok, QMessageBox::Ok);
    return false;
}

bool TFLetterPad::barSaveMailClick()
{
    bool ok = false;
    guarded("barSaveMailClick", [&] { ok = saveMail(false); });
    return ok;
}

bool TFLetterPad::GetChkEMail()
{
    // A check that failed to run stops the send as a bad address does.
    bool ok = false;
    guarded("GetChkEMail", [&] {
        // One check for every window that sends: To, then Cc, then Bcc.
        const QStringList messages = AddressCheckMessages(m_to->text(), m_cc->text(), m_bcc->text());
        for (const QString &message : messages)
            messageBox(this, QMessageBox::Warning, T(539, "Email地址错误发送失败"), message, QMessageBox::Ok, QMessageBox::Ok);
        ok = messages.isEmpty();
    });
    return ok;
}

void TFLetterPad::BarMailSendClick()
{
    if (m_sending || m_bar->isHidden())
        return;
    guarded("BarMailSendClick", [&] {
        if (!GetChkEMail())
            return;
        if (TrimText(m_to->text()).isEmpty() && TrimText(m_cc->text()).isEmpty() && TrimText(m_bcc->text()).isEmpty()) {
            messageBox(this, QMessageBox::Information, T(527, "提示"), T(526, "不能发送一封收件人为空的邮件！"), QMessageBox::Ok,
                       QMessageBox::Ok);
            return;
        }
        m_sending = true;
        const auto done = qScopeGuard([this] { m_sending = false; });
        if (!saveMail(true))
            return;
        // Only a mail this window filed is handed on: never the source mail's id.
        if (m_draft.dataMGuid.toLongLong() <= 0 || !m_draft.isIdOk)
            return;
        try {
            HostRegister()->SendSavedMail(m_draft.dataMGuid, 0);
        } catch (const std::exception &e) {
            messageBox(this, QMessageBox::Critical, T(536, "错误"), QString::fromUtf8(e.what()), QMessageBox::Ok, QMessageBox::Ok);
            return;
        }
        hide();
        m_closeSend = true;
        close();
    });
}

// ---- Closing -------------------------------------------------------------------------------------

void TFLetterPad::saveLayout()
{
    WriteIniFile(layoutIni(), QStringLiteral("FLetterPad"), QStringLiteral("Geometry"), QString::fromLatin1(saveGeometry().toBase64()));
}

void TFLetterPad::closeEvent(QCloseEvent *event)
{
    guarded("FormCloseQuery", [&] {
        if (!m_closeSend && (m_edit->modified() || m_isEmailEdit)) {
            const int answer = messageBox(this, QMessageBox::Question, T(532, "邮件关闭提示"), T(531, "是否保存邮件？"),
                                          QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Cancel);
            // A failed save keeps the window: closing would lose the mail.
            if (answer == QMessageBox::Cancel || (answer == QMessageBox::Yes && !barSaveMailClick())) {
                event->ignore();
                return;
            }
        }
        if (isVisible())
            saveLayout();
        m_timerInput->stop();
        m_timerGetHtml->stop();
        event->accept();
    });
}

void TFLetterPad::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        if (m_popup->isVisible())
            m_popup->hide();
        else
            close();
        return;
    }
    TFBasefrom::keyPressEvent(event);
}

// ---- Address completion --------------------------------------------------------------------------

bool TFLetterPad::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_attaList->viewport()) {
        if (event->type() == QEvent::Resize) {
            fitAttachmentStrip();
            return false;
        }
        if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
            auto *e = static_cast<QDragMoveEvent *>(event);
            if (e->mimeData()->hasUrls()) {
                e->acceptProposedAction();
                return true;
            }
        } else if (event->type() == QEvent::Drop) {
            dropEvent(static_cast<QDropEvent *>(event));
            return true;
        }
        return false;
    }
    if (event->type() != QEvent::KeyPress)
        return TFBasefrom::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);
    bool consumed = false;
    if (watched == m_popup)
        guarded("ListEmailKeyDown", [&] { consumed = popupKey(key); });
    else if (auto *field = qobject_cast<QLineEdit *>(watched))
        guarded("EmailAddrKeyDown", [&] { consumed = fieldKey(field, key); });
    return consumed || TFBasefrom::eventFilter(watched, event);
}

bool TFLetterPad::fieldKey(QLineEdit *field, QKeyEvent *event)
{
    m_aedt = field;
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    const bool popupUsable = m_popup->isVisible() && m_popup->count() > 0;
    field->setProperty("armed", true);
    switch (event->key()) {
    case Qt::Key_Delete:
        field->setProperty("armed", false);
        [[fallthrough]];
    case Qt::Key_Backspace:
        if (popupUsable)
            m_popup->setCurrentRow(0);
        return false;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Comma:
    case Qt::Key_Semicolon:
        if (!plain && event->key() != Qt::Key_Comma && event->key() != Qt::Key_Semicolon)
            return false;
        field->setProperty("armed", false);
        if (popupUsable && m_popup->currentItem()) {
            SetTextToTcxEditTex(m_popup->currentItem()->text());
            return true;
        }
        return false;
    case Qt::Key_Down:
        if (m_popup->isVisible()) {
            m_popup->setFocus();
            return true;
        }
        return false;
    default:
        return false;
    }
}

bool TFLetterPad::popupKey(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Comma:
    case Qt::Key_Semicolon:
        if (m_popup->currentItem()) {
            SetTextToTcxEditTex(m_popup->currentItem()->text());
            return true;
        }
        return false;
    case Qt::Key_Escape:
        m_popup->hide();
        if (m_aedt)
            m_aedt->setFocus();
        return true;
    default:
        return false;
    }
}

void TFLetterPad::completionStep(QLineEdit *field)
{
    m_aedt = field;
    const QString fragment = CompletionFragment(field->text());
    if (fragment.isEmpty()) {
        m_popup->hide();
        return;
    }
    const QPoint below = field->mapTo(this, QPoint(0, field->height() + 1));
    m_popup->setGeometry(below.x(), below.y(), qMax(field->width() / 2, 320), 8 * m_popup->fontMetrics().height() + 8);
    DisplayEmailAuto(fragment);
    if (isVisible())
        field->setFocus();
}

void TFLetterPad::DisplayEmailAuto(const QString &fragment)
{
    m_popup->clear();
    m_fsubEmail = fragment;
    const QStringList matches = m_completion.match(fragment);
    if (matches.isEmpty()) {
        m_popup->hide();
        return;
    }
    m_popup->addItems(matches);
    m_popup->setCurrentRow(0);
    m_popup->show();
    m_popup->raise();
}

void TFLetterPad::SetTextToTcxEditTex(const QString &entry)
{
    QLineEdit *field = m_aedt;
    if (!field)
        return;
    field->setText(TakeCompletion(field->text(), m_fsubEmail, entry, QLatin1Char(';')));
    m_fsubEmail.clear();
    field->setFocus();
    field->deselect();
    field->setCursorPosition(field->text().size());
    m_popup->hide();
    m_popup->clear();
    field->setToolTip(field->text());
}

void TFLetterPad::TimerSetInputMailTimer()
{
    if (!m_popup->isVisible())
        return;
    QWidget *focus = focusWidget();
    if (focus != m_popup && focus != m_aedt.data())
        m_popup->hide();
}

QAction *TFLetterPad::AddBarAction(QToolBar *bar, const char *name, const char *theme, int key, const char *def,
                                   std::function<void()> slot)
{
    QAction *a = bar->addAction(QIcon::fromTheme(QString::fromLatin1(theme)), T(key, def), this, std::move(slot));
    a->setObjectName(QString::fromLatin1(name));
    return a;
}
