/*
 * The reading pane: a header (subject, sender and date, to, cc, bcc, attachments, memo, read
 * receipt bar) above a web view that shows a mail's cached HTML page. A mail comes in as a list
 * row, as a mail id or as a JSON display request. Every path ends in GetDispMail(QString), which
 * clears the header, blanks the page, loads the tracking and receipt data, builds the cache folder
 * and fills the header through showDispJson. m_generation counts page loads, so late HTML answers
 * from an earlier load are dropped. Links, address clicks, attachments and picture commands are
 * passed to menus, file dialogs, other forms' interfaces and capped downloads.
 */
#include "plugins/glance/GlancePane.h"

#include "Public/core/Globals.h"
#include "Public/reading/ListRows.h"
#include "Public/frame/uIntFunct.h"
#include "Public/core/uQvunit.h"
#include "plugins/glance/CappedDownload.h"
#include "plugins/glance/MailPage.h"
#include "plugins/glance/uShowGroupMailTrack.h"
#include "plugins/glance/uShowOneMailTrack.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMimeDatabase>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using namespace mt::reading;

namespace {

QString T(const char *key, const char *def)
{
    // All pane texts live in section "2004", with the built-in Chinese strings as defaults.
    return LangText(QStringLiteral("2004"), QString::fromLatin1(key), QString::fromUtf8(def));
}

// A picture opened or saved from the page is fetched within these bounds.
constexpr qint64 kMaxPictureBytes = 32 * 1024 * 1024;
constexpr int kPictureTimeoutMs = 30000;

// These roles sit above Qt::UserRole so they never collide with Qt's own roles. ValueRole holds an
// address's full text, AttaIdRole an attachment id ("TEMP-" plus a path for a local file), and
// AttaNameRole its name.
constexpr int ValueRole = Qt::UserRole + 1;
constexpr int AttaIdRole = Qt::UserRole + 2;
constexpr int AttaNameRole = Qt::UserRole + 3;

// Every handler ends here on failure: one log line, nothing shown.
template <class Fn>
void guarded(const char *prefix, Fn &&fn)
{
    // Exceptions never leave a slot into Qt's event loop; anything that is not a std::exception is
    // still caught and logged.
    try {
        fn();
    } catch (const std::exception &e) {
        wLog(QString::fromUtf8(prefix) + QStringLiteral(" -- ") + QString::fromUtf8(e.what()));
    } catch (...) {
        wLog(QString::fromUtf8(prefix) + QStringLiteral(" -- unknown error"));
    }
}

QIcon iconForFile(const QString &name, const QString &iconField)
{
    // An .ICO path is used only when the file exists. Otherwise the icon falls back from the MIME
    // type's own icon to its generic icon, then to text-x-generic, then to the style's file icon.
    if (iconField.endsWith(QLatin1String(".ICO"), Qt::CaseInsensitive) && QFileInfo::exists(iconField))
        return QIcon(iconField);
    static const QMimeDatabase db;
    // MatchExtension judges by the name alone; the file is never opened.
    const QMimeType t = db.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    QIcon icon = QIcon::fromTheme(t.iconName());
    if (icon.isNull())
        icon = QIcon::fromTheme(t.genericIconName(), QIcon::fromTheme(QStringLiteral("text-x-generic")));
    if (icon.isNull())
        icon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
    return icon;
}

QListWidget *makeFlowList(const QString &objectName, QWidget *parent)
{
    auto *l = new QListWidget(parent);
    l->setObjectName(objectName);
    // The items flow left to right and wrap, and the list has a fixed vertical size, so its height
    // comes only from sizeAddressRow.
    l->setFlow(QListView::LeftToRight);
    l->setWrapping(true);
    l->setResizeMode(QListView::Adjust);
    l->setSpacing(1);
    l->setFrameShape(QFrame::NoFrame);
    l->setEditTriggers(QAbstractItemView::NoEditTriggers);
    l->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    l->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    l->setStyleSheet(QStringLiteral("QListWidget { background: transparent; }"));
    return l;
}

} // namespace

TFGlance::TFGlance(QWidget *parent) : TFBasefrom(parent)
{
    setObjectName(QStringLiteral("TFGlance"));
    // FormCreate runs here; the m_view check further down makes any later call run only the base
    // part.
    FormCreate();
}

TFGlance::~TFGlance() = default;

TFGlance::AddressRow TFGlance::makeAddressRow(const QString &objectName, const QString &caption, QWidget *parent)
{
    AddressRow r;
    r.row = new QWidget(parent);
    r.row->setObjectName(objectName + QStringLiteral("Row"));
    auto *h = new QHBoxLayout(r.row);
    h->setContentsMargins(8, 0, 8, 0);
    h->setSpacing(4);
    r.label = new QLabel(caption + QStringLiteral(":"), r.row);
    r.label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Each row's caption is at least as wide as one fixed caption, so the four address lists start
    // in one column.
    r.label->setMinimumWidth(r.label->fontMetrics().horizontalAdvance(QStringLiteral("发件人::")));
    r.list = makeFlowList(objectName, r.row);
    connect(r.list, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        // A click opens the address menu at the cursor for the item's full text.
        ShowAddressMenu(item->data(ValueRole).toString(), QCursor::pos());
    });
    h->addWidget(r.label, 0, Qt::AlignTop);
    h->addWidget(r.list, 1);
    return r;
}

void TFGlance::FormCreate()
{
    TFBasefrom::FormCreate();
    if (m_view)
        return;
    s107 = T("107", "附件");
    s109 = T("109", "请选择要保存的文件夹：");
    s110 = T("110", "邮件跟踪");
    s111 = T("111", "个");
    resize(900, 640);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // Quick reply.
    m_quick = new QWidget(this);
    m_quick->setObjectName(QStringLiteral("QuickReply"));
    {
        auto *v = new QVBoxLayout(m_quick);
        v->setContentsMargins(6, 6, 6, 6);
        m_quickText = new QPlainTextEdit(m_quick);
        m_quickText->setObjectName(QStringLiteral("QuickReplyText"));
        m_quickText->setFixedHeight(90);
        auto *bar = new QHBoxLayout();
        m_quickLabel = new QLabel(T("100", "发送给") + QStringLiteral("："), m_quick);
        m_quickLabel->setObjectName(QStringLiteral("QuickReplyTo"));
        auto *full = new QPushButton(QStringLiteral("全屏模式编辑"), m_quick);
        auto *send = new QPushButton(T("101", "发送"), m_quick);
        send->setObjectName(QStringLiteral("QuickReplySend"));
        auto *cancel = new QPushButton(T("102", "取消"), m_quick);
        // The full-screen button passes tag 0, which leaves the compose form visible; Send passes
        // 1, which hides it.
        connect(full, &QPushButton::clicked, this, [this] { quickSend(0); });
        connect(send, &QPushButton::clicked, this, [this] { quickSend(1); });
        connect(cancel, &QPushButton::clicked, m_quick, &QWidget::hide);
        bar->addWidget(m_quickLabel, 1);
        bar->addWidget(full);
        bar->addWidget(send);
        bar->addWidget(cancel);
        v->addWidget(m_quickText);
        v->addLayout(bar);
    }
    m_quick->hide();
    outer->addWidget(m_quick);

    // Header.
    m_header = new QWidget(this);
    m_header->setObjectName(QStringLiteral("Header"));
    m_header->setAutoFillBackground(true);
    auto *hv = new QVBoxLayout(m_header);
    hv->setContentsMargins(0, 6, 0, 6);
    hv->setSpacing(2);
    {
        auto *row = new QWidget(m_header);
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(8, 0, 8, 0);
        m_track = new QToolButton(row);
        m_track->setObjectName(QStringLiteral("TrackButton"));
        m_track->setText(s110);
        m_track->hide();
        connect(m_track, &QToolButton::clicked, this, [this] { guarded("TFGlance.BtnTrackClick", [&] { showTracking(); }); });
        m_subject = new QLabel(row);
        m_subject->setObjectName(QStringLiteral("Subject"));
        QFont f = m_subject->font();
        f.setBold(true);
        f.setPixelSize(16);
        m_subject->setFont(f);
        m_subject->setTextInteractionFlags(Qt::TextSelectableByMouse);
        m_funcMenu = new QToolButton(row);
        m_funcMenu->setObjectName(QStringLiteral("FunctionMenu"));
        m_funcMenu->setText(QStringLiteral("功能菜单"));
        m_funcMenu->setIcon(QIcon::fromTheme(QStringLiteral("open-menu-symbolic"), QIcon::fromTheme(QStringLiteral("application-menu"))));
        m_funcMenu->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        connect(m_funcMenu, &QToolButton::clicked, this, [this] {
            guarded("TFHelm.ShowLetterRollPopMenu", [&] {
                // In a reading window the page's HTML is refreshed and isDisplayex is set before
                // Helm shows its menu.
                if (FormTag(this) == OpenFormReading) {
                    CurrHtml.clear();
                    GetDisplayHtml();
                    isDisplayex = true;
                }
                CallFormDropped<IHelm>(QStringLiteral("Helm"), [](IHelm *h) { h->ShowLetterRollPopMenu(); });
            });
        });
        m_quickIcon = new QToolButton(row);
        m_quickIcon->setObjectName(QStringLiteral("QuickReplyIcon"));
        m_quickIcon->setText(QStringLiteral("快速回复"));
        m_quickIcon->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        m_quickIcon->setIcon(QIcon::fromTheme(QStringLiteral("mail-reply-sender")));
        connect(m_quickIcon, &QToolButton::clicked, this, [this] {
            // The quick reply goes to every address shown in the sender row.
            QStringList to;
            for (int i = 0; i < m_from.list->count(); ++i)
                to << m_from.list->item(i)->data(ValueRole).toString();
            m_quickLabel->setText(QStringLiteral("发送给:") + to.join(QLatin1Char(';')));
            m_quick->show();
            m_quickText->setFocus();
        });
        h->addWidget(m_track);
        h->addWidget(m_subject, 1);
        h->addWidget(m_funcMenu);
        h->addWidget(m_quickIcon);
        hv->addWidget(row);
    }
    m_from = makeAddressRow(QStringLiteral("From"), T("103", "发件人"), m_header);
    m_date = new QLabel(m_from.row);
    m_date->setObjectName(QStringLiteral("Date"));
    // The date sits at the right end of the sender row.
    static_cast<QHBoxLayout *>(m_from.row->layout())->addWidget(m_date, 0, Qt::AlignTop | Qt::AlignRight);
    m_to = makeAddressRow(QStringLiteral("To"), T("104", "收件人"), m_header);
    m_cc = makeAddressRow(QStringLiteral("Cc"), T("105", "抄送"), m_header);
    m_bcc = makeAddressRow(QStringLiteral("Bcc"), T("106", "暗送"), m_header);
    // The header shows its rows in this order: sender, to, cc, bcc.
    for (const AddressRow *r : {&m_from, &m_to, &m_cc, &m_bcc})
        hv->addWidget(r->row);

    m_attaRow = new QWidget(m_header);
    m_attaRow->setObjectName(QStringLiteral("AttachmentRow"));
    {
        auto *h = new QHBoxLayout(m_attaRow);
        h->setContentsMargins(8, 0, 8, 0);
        m_attaLabel = new QLabel(s107 + QStringLiteral(":"), m_attaRow);
        m_atta = makeFlowList(QStringLiteral("Attachments"), m_attaRow);
        m_atta->setIconSize(QSize(16, 16));
        m_atta->setSelectionMode(QAbstractItemView::SingleSelection);
        m_atta->setContextMenuPolicy(Qt::CustomContextMenu);
        // One menu, parented to the pane, serves every right-click on the attachments.
        m_attaMenu = new QMenu(this);
        m_attaMenu->setObjectName(QStringLiteral("AttachmentMenu"));
        m_attaMenu->addAction(T("119", "另存"), this, [this] { saveSelectedAttachment(); });
        m_saveAll = m_attaMenu->addAction(T("120", "全部另存"), this, [this] { saveAllAttachments(); });
        connect(m_atta, &QListWidget::customContextMenuRequested, this,
                [this](const QPoint &p) { m_attaMenu->popup(m_atta->viewport()->mapToGlobal(p)); });
        connect(m_atta, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem *item) {
            guarded("TFGlance.List_AttaDblClick", [&] { OpenAttachment(item->data(AttaIdRole).toString()); });
        });
        h->addWidget(m_attaLabel, 0, Qt::AlignTop);
        h->addWidget(m_atta, 1);
    }
    hv->addWidget(m_attaRow);

    m_memoRow = new QWidget(m_header);
    m_memoRow->setObjectName(QStringLiteral("MemoRow"));
    {
        auto *h = new QHBoxLayout(m_memoRow);
        h->setContentsMargins(8, 0, 8, 0);
        m_memo = new QLabel(m_memoRow);
        m_memo->setObjectName(QStringLiteral("Memo"));
        m_memo->setWordWrap(true);
        h->addWidget(new QLabel(T("108", "备注") + QStringLiteral(":"), m_memoRow), 0, Qt::AlignTop);
        h->addWidget(m_memo, 1);
    }
    hv->addWidget(m_memoRow);

    m_receipt = new QWidget(m_header);
    m_receipt->setObjectName(QStringLiteral("ReadReceiptBar"));
    m_receipt->setStyleSheet(QStringLiteral("#ReadReceiptBar { background: #fff4c2; }"));
    // A plain QWidget paints its style-sheet background only with WA_StyledBackground set.
    m_receipt->setAttribute(Qt::WA_StyledBackground);
    {
        auto *h = new QHBoxLayout(m_receipt);
        h->setContentsMargins(8, 2, 8, 2);
        h->addWidget(new QLabel(QStringLiteral("     发件人请求阅读回执收条，您愿意发送回执收条吗？"), m_receipt), 1);
        m_receiptButton = new QPushButton(QStringLiteral("发送"), m_receipt);
        m_receiptButton->setObjectName(QStringLiteral("ReadReceiptSend"));
        connect(m_receiptButton, &QPushButton::clicked, this, [this] { sendReadReceipt(); });
        h->addWidget(m_receiptButton);
    }
    hv->addWidget(m_receipt);
    outer->addWidget(m_header);

    m_view = new TMailView(this);
    m_view->setObjectName(QStringLiteral("Browser"));
    outer->addWidget(m_view, 1);
    connect(m_view->mailPage(), &TMailPage::linkActivated, this, [this](const QUrl &url) {
        // Urls keeps the text of the last activated link.
        Urls = url.toString();
        // Out of the page's own event first, as a click handler should.
        QTimer::singleShot(10, this, [this, url] { guarded("TFGlance.TimerOpenUrlTimer", [&] { openOutside(url); }); });
    });
    connect(m_view->page(), &QWebEnginePage::linkHovered, this, [this](const QString &url) {
        if (!url.isEmpty())
            MouseUrl = url;
    });
    connect(m_view, &TMailView::pictureCommand, this, [this](int c, const QUrl &u) { pictureCommand(c, u); });
    connect(m_view, &QWebEngineView::loadFinished, this, [this](bool ok) {
        // Refused navigations end in loadFinished(false) of a page that stays as it was.
        if (m_view->url() == m_view->mailPage()->ownUrl() && m_view->url().isLocalFile())
            emit mailPageLoaded(ok);
    });
    // The pane starts on about:blank with an empty, hidden header.
    m_view->mailPage()->setOwnUrl(QUrl(QStringLiteral("about:blank")));
    m_view->setUrl(QUrl(QStringLiteral("about:blank")));
    clearHeader();
    m_header->hide();
}

void TFGlance::resizeEvent(QResizeEvent *event)
{
    TFBasefrom::resizeEvent(event);
    // The wrapping, and with it the height these lists need, changes with the width. The sender
    // row and empty lists keep their size.
    for (QListWidget *l : {m_to.list, m_cc.list, m_bcc.list, m_atta})
        if (l && l->count())
            sizeAddressRow(l);
}

QUrl TFGlance::PageUrl() const { return m_view->url(); }

void TFGlance::SetFunctionMenuVisible(bool on) { m_funcMenu->setVisible(on); }
void TFGlance::SetQuickReplyIconVisible(bool on) { m_quickIcon->setVisible(on); }
void TFGlance::SetTrackingVisible(bool on) { m_track->setVisible(on); }

void TFGlance::showTracking()
{
    const QString caption = s110 + QStringLiteral(" - ") + m_subject->text();
    // A tracking tag of 2 opens the group view, 1 the single-mail view, and any other value opens
    // nothing; both views are modal.
    if (m_trackTag == 2) {
        TFShowGroupMailTrack view(this);
        view.MailsId = dispMailId.toLongLong();
        view.ImageGuid = m_trackGuid;
        view.setWindowTitle(caption);
        view.exec();
    } else if (m_trackTag == 1) {
        TFShowOneMailTrack view(this);
        view.ImageGuid = m_trackGuid;
        view.setWindowTitle(caption);
        view.exec();
    }
}
void TFGlance::SetSaveAllVisible(bool on)
{
    // saveAllAttachments also checks this flag, so a hidden "save all" action stops that call too.
    m_saveAllAllowed = on;
    m_saveAll->setVisible(on);
}

void TFGlance::clearHeader()
{
    m_subject->clear();
    m_date->clear();
    for (const AddressRow *r : {&m_from, &m_to, &m_cc, &m_bcc})
        r->list->clear();
    m_atta->clear();
    m_memo->clear();
    for (QWidget *w : {m_to.row, m_cc.row, m_bcc.row, m_attaRow, m_memoRow})
        w->hide();
    m_track->hide();
    // The tag goes back to 0 along with the hidden button.
    m_track->setProperty("Tag", 0);
    m_receipt->hide();
    m_receiptJson.clear();
}

void TFGlance::loadPage(const QUrl &url, const QString &localPage)
{
    // The count rises before the new URL is set, so an HTML answer tied to the previous load no
    // longer matches. m_pagePath is empty for about:blank, so GetDisplayHtml never reads a cache
    // file for a blank pane.
    ++m_generation;
    m_pagePath = localPage;
    m_view->stop();
    // The own URL is set first, so the loadFinished of this load compares equal to it.
    m_view->mailPage()->setOwnUrl(url);
    m_view->setUrl(url);
}

// ---- Showing a mail ---------------------------------------------------------------------------

void TFGlance::GetDispMail(EMailDisp *p)
{
    // The row record belongs to the list module; the list hands its rows over as model
    // indexes (GetDispMail(QModelIndex)), which carry what a view needs.
    if (!p)
        return;
    // A record pointer is only logged; nothing is shown.
    wLog(QStringLiteral("TFGlance.GetDispMail(p: Pointer) -- list rows are shown through their index"));
}

void TFGlance::ShowMailFromRow(const QModelIndex &node)
{
    const qint64 id = RowMailId(node);
    if (id <= 0)
        return;
    ListCurrNode = id;
    DisplayRequest req;
    // ListCurrNode is already set when the database has no request for the id, and the pane then
    // keeps what it showed before.
    if (RequestFromDb(id, req))
        GetDispMail(req.toJson());
}

void TFGlance::GetDispMail(const QModelIndex &Node)
{
    guarded("TFGlance.GetDispMail - Node", [&] { ShowMailFromRow(Node); });
}

void TFGlance::GetDispMail(int DispMailID, bool ShowMenu)
{
    guarded("TFGlance.GetDispMail(DispMailID: Integer)", [&] {
        DisplayRequest req;
        if (!RequestFromDb(DispMailID, req))
            return;
        // ShowMenu false sets req.ShowMenu to 1, which hides the function menu below.
        if (!ShowMenu)
            req.ShowMenu = 1;
        GetDispMail(req.toJson());
    });
}

void TFGlance::GetDispMail(const QString &MJson)
{
    // The previous mail's page must never stand under the new header, not even while the new
    // page loads: blank it first.
    guarded("TFGlance.GetDispMail", [&] {
        // The header is cleared, the menu shown again and the page blanked before the request is
        // parsed, so even a request that fails to parse leaves an empty pane.
        clearHeader();
        m_funcMenu->show();
        CurrMailID.clear();
        loadPage(QUrl(QStringLiteral("about:blank")), QString());

        bool ok = false;
        const DisplayRequest req = DisplayRequest::fromJson(MJson, &ok);
        if (!ok)
            return;
        if (req.ShowMenu == 1)
            m_funcMenu->hide();
        dispMailId = req.MailID;
        SetFormHint(this, req.MailID);
        CurrMailID = req.MailID;
        setWindowTitle(req.Subject);

        const DisplayChecks checks = LoadDisplayChecks(req.MailID);
        m_trackGuid = checks.trackGuid;
        m_trackTag = checks.trackTag;
        // The tag steers showTracking and the button's visibility, and the guid goes into its
        // tooltip. The receipt JSON is kept for sendReadReceipt.
        m_track->setProperty("Tag", checks.trackTag);
        m_track->setToolTip(checks.trackGuid);
        m_track->setVisible(checks.trackTag > 0);
        m_receiptJson = checks.receiptJson;
        m_receiptButton->setToolTip(checks.receiptJson);

        const BuildResult built = BuildCache(req);
        // CurrWebPath is set even when the build is refused, so SetMemo still writes to that
        // folder.
        CurrWebPath = built.folder;
        // A refused build leaves the cleared header and the blank page.
        if (built.refused)
            return;
        // A complete cache fills the header and the memo from the folder. Otherwise only the memo
        // is shown, read from the database, and the rest of the header stays cleared.
        if (built.complete) {
            showDispJson(built.folder);
            showMemo(ReadMemoFile(built.folder));
        } else {
            showMemo(LoadMemo(req.MailID));
        }
        // The receipt bar shows whenever there is receipt JSON, after both header paths.
        m_receipt->setVisible(!m_receiptJson.isEmpty());
    });
}

void TFGlance::showMemo(const QString &memo)
{
    m_memo->setText(memo);
    m_memoRow->setVisible(!memo.isEmpty());
}

void TFGlance::addAddress(QListWidget *list, const QString &text, const QHash<QString, int> &contacts)
{
    // Addresses that trim to nothing get no item.
    if (TrimText(text).isEmpty())
        return;
    auto *item = new QListWidgetItem(text, list);
    item->setData(ValueRole, text);
    // Addresses missing from contacts count as -1; only a value above 0 marks a known contact with
    // an icon.
    if (contacts.value(text, -1) > 0)
        item->setIcon(QIcon::fromTheme(QStringLiteral("contact-new"), QIcon::fromTheme(QStringLiteral("avatar-default"))));
}

void TFGlance::sizeAddressRow(QListWidget *list)
{
    // Past ten items the list stops growing: it is fixed at 80 pixels and gets a scroll bar.
    if (list->count() > 10) {
        list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        list->setFixedHeight(80);
        return;
    }
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The items are laid out now, so visualItemRect reflects the current width even before the
    // widget repaints.
    list->doItemsLayout();
    int bottom = 0;
    for (int i = 0; i < list->count(); ++i)
        bottom = qMax(bottom, list->visualItemRect(list->item(i)).bottom() + 1 + list->verticalScrollBar()->value());
    // The height is at least one text line plus 4. Example: the lowest item ends at y 37 and the
    // frame width is 0 (these lists have no frame), so the height is 37 + 1 + 2 = 40.
    list->setFixedHeight(qMax(bottom, list->fontMetrics().height() + 4) + 2 * list->frameWidth() + 2);
}

void TFGlance::GetDispJson(const QString &TempFloderPath)
{
    // A folder that cannot be read leaves a blank page.
    if (!showDispJson(TempFloderPath))
        loadPage(QUrl(QStringLiteral("about:blank")), QString());
}

bool TFGlance::showDispJson(const QString &TempFloderPath)
{
    bool shown = false;
    guarded("TFGlance.GetDispJson", [&] {
        for (const AddressRow *r : {&m_from, &m_to, &m_cc, &m_bcc})
            r->list->clear();
        m_atta->clear();
        m_header->show();
        for (QWidget *w : {m_to.row, m_cc.row, m_bcc.row, m_attaRow, m_memoRow})
            w->hide();
        m_quick->hide();
        m_quickText->clear();

        const DispJson js = ReadDispJson(TempFloderPath);
        if (!js.ok)
            return;
        // The page first: the browser reads and lays it out while the header is filled.
        const QString page = QDir(TempFloderPath).filePath(QStringLiteral("IEMailHtml.htm"));
        // shown becomes true as soon as the page load starts, before the header has been filled.
        loadPage(QUrl::fromLocalFile(page), page);
        shown = true;
        m_subject->setText(js.subject);
        m_subject->setToolTip(js.subject);
        m_date->setText(js.date);
        // One look-up for every address shown.
        const QHash<QString, int> contacts = ContactCustIds(QStringList{js.from} + js.to + js.cc + js.bcc);
        addAddress(m_from.list, js.from, contacts);
        sizeAddressRow(m_from.list);
        for (const DispAttachment &a : js.attachments) {
            // Each item reads "name(size)", with the icon chosen from the name.
            auto *item = new QListWidgetItem(iconForFile(a.name, a.icon), a.name + QStringLiteral("(") + a.size + QStringLiteral(")"), m_atta);
            item->setData(AttaIdRole, a.id);
            item->setData(AttaNameRole, a.name);
        }
        if (!js.attachments.isEmpty()) {
            // Example: three attachments give the caption with "[3]:" after it.
            m_attaLabel->setText(s107 + QStringLiteral("[%1]:").arg(js.attachments.size()));
            m_attaRow->show();
            sizeAddressRow(m_atta);
        }
        const auto fill = [&](const AddressRow &r, const QStringList &list) {
            for (const QString &a : list)
                addAddress(r.list, a, contacts);
            // A row with no non-blank address stays hidden.
            r.row->setVisible(r.list->count() > 0);
            if (r.list->count())
                sizeAddressRow(r.list);
        };
        fill(m_bcc, js.bcc);
        fill(m_cc, js.cc);
        fill(m_to, js.to);
    });
    return shown;
}

void TFGlance::WebNull()
{
    guarded("TFGlance.WebNull", [&] {
        loadPage(QUrl(QStringLiteral("about:blank")), QString());
        clearHeader();
        m_header->hide();
        m_quick->hide();
        m_quickText->clear();
        // The shown id and the folder are cleared, so a later SetMemo writes no file and the next
        // answer finds no mail.
        dispMailId.clear();
        CurrWebPath.clear();
    });
}

void TFGlance::SetWebDisp()
{
    guarded("TFGlance.SetWebDisp", [&] {
        QAbstractItemView *view = ListView(vCurrList.data());
        // The mail of the current list view's current row is shown again; without a valid current
        // row nothing changes.
        if (view && view->currentIndex().isValid())
            ShowMailFromRow(view->currentIndex());
    });
}

void TFGlance::GetDisplayHtml()
{
    guarded("CallbackGetSource", [&] {
        // The shown cache page answers at once: a caller that asks right after a selection
        // gets that mail, never the page that was still loading.
        if (!m_pagePath.isEmpty() && QFileInfo::exists(m_pagePath)) {
            CurrHtml = ReadPage(m_pagePath).text;
            return;
        }
        // A cleared pane is blank at once, whatever the browser still holds.
        if (m_view->mailPage()->ownUrl() == QUrl(QStringLiteral("about:blank"))) {
            // A fixed empty document stands for a blank pane.
            CurrHtml = QStringLiteral("<html><head></head><body></body></html>");
            return;
        }
        // Otherwise the page's own DOM, once the current load is done: never an earlier one.
        const quint64 gen = m_generation;
        QPointer<TFGlance> self(this);
        const auto ask = [self, gen] {
            if (!self || self->m_generation != gen)
                return;
            self->m_view->page()->toHtml([self, gen](const QString &html) {
                if (self && self->m_generation == gen)
                    CurrHtml = html;
            });
        };
        // When the pane's own page has finished loading, it is asked at once.
        if (!m_view->page()->isLoading() && m_view->url() == m_view->mailPage()->ownUrl()) {
            ask();
            return;
        }
        // A small helper object parented to the pane owns the connection; deleting it after the
        // first useful finish disconnects it.
        auto *once = new QObject(this);
        connect(m_view, &QWebEngineView::loadFinished, once, [once, ask, self, gen](bool ok) {
            // A refused navigation ends in loadFinished(false) of the page still shown.
            if (self && self->m_generation == gen && !ok)
                return;
            ask();
            once->deleteLater();
        });
    });
}

void TFGlance::SetMemo(const QString &Memo)
{
    guarded("TFGlance.SetMemo", [&] {
        showMemo(Memo);
        // Without a cache folder the memo is only shown, not written.
        if (!CurrWebPath.isEmpty())
            WriteMemoFile(CurrWebPath, Memo);
    });
}

void TFGlance::ShowEmailFile(const QString &FileName)
{
    guarded("TFGlance.ShowEmailFile", [&] {
        const QFileInfo fi(FileName);
        // Only an existing file whose suffix is EML in any case is opened.
        if (!fi.isFile() || fi.suffix().toUpper() != QLatin1String("EML"))
            return;
        auto svc = SysQuery<IEmlFileMime>();
        if (!svc)
            return;
        QString folder;
        // The service fills folder, and an empty folder opens no window.
        svc->GetEmlFileMime(FileName, 0, folder);
        if (!folder.isEmpty())
            OpenMessageFileWindow(folder);
    });
}

void TFGlance::ShowDispExMenu(int) {}

// ---- Links and addresses -------------------------------------------------------------------------------

void TFGlance::openOutside(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("mailto")) {
        // "mailto:a@b?subject=x": the address alone, decoded.
        const QString addr = QUrl::fromPercentEncoding(url.path(QUrl::FullyEncoded).toUtf8());
        openNewMailTo(TrimText(addr));
        return;
    }
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        QDesktopServices::openUrl(url);
        return;
    }
    // Any other scheme, such as file, is only logged.
    wLog(QStringLiteral("TFGlance.TimerOpenUrlTimer -- link with scheme \"%1\" not opened").arg(scheme));
}

void TFGlance::openNewMailTo(const QString &address)
{
    guarded("TFGlance.BtnMailAddsNewMailClick", [&] {
        INewMail *m = NewFormIntf<INewMail>(QStringLiteral("newmail"));
        m->setMailMode(0, QStringLiteral("-1"), nullptr);
        // The To field is filled only when an address is given.
        if (!address.isEmpty())
            m->SetToMail(address);
    });
}

QMenu *TFGlance::ShowAddressMenu(const QString &value, const QPoint &pos)
{
    QMenu *menu = nullptr;
    guarded("TFGlance.ListToValueClick", [&] {
        CurrLetterRollValue = value;
        // A customer id above 0 shows "view customer"; otherwise the two "add" entries are shown
        // instead.
        const int cust = ContactCustId(value);
        menu = new QMenu(this);
        menu->setObjectName(QStringLiteral("AddressMenu"));
        // The menu deletes itself when it closes, so the returned pointer is valid only while it
        // is open. It is null when building the menu fails.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        const QString write = T("115", "写信"), copy = T("116", "复制");
        menu->addAction(write + QLatin1Char(' ') + value, this, [this, value] { openNewMailTo(value); })->setObjectName(QStringLiteral("NewMail"));
        menu->addAction(copy + QLatin1Char(' ') + value, this, [value] {
            guarded("TFGlance.BtnCopyEmailAddClick", [&] { QGuiApplication::clipboard()->setText(value); });
        })->setObjectName(QStringLiteral("Copy"));
        QAction *addContact = menu->addAction(T("117", "添加新联系人"), this, [this, value] {
            guarded("TFGlance.BtnEmailAddToNewLinksClick", [&] {
                ClientGroveTag1CustId.clear();
                // The form is modal and reports a picked customer through ClientGroveTag1CustId,
                // which is cleared first so that an old value is not reused. Only an id above 0
                // adds the address.
                HostRegister()->ShowForm(QStringLiteral("ClientGroveEx"), ShowFormModal, -1);
                bool ok = false;
                const qint64 id = ClientGroveTag1CustId.toLongLong(&ok);
                if (ok && id > 0)
                    NewFormIntf<IClientCard>(QStringLiteral("ClientCardEx"))->MailAddToCust(ClientGroveTag1CustId, value);
            });
        });
        addContact->setObjectName(QStringLiteral("AddContact"));
        QAction *addCust = menu->addAction(T("118", "添加新客户"), this, [value] {
            guarded("TFGlance.BtnEmailAddToNewLinksClick", [&] {
                ClientGroveTag1CustId.clear();
                // An empty customer id passes the address on without a customer.
                NewFormIntf<IClientCard>(QStringLiteral("ClientCardEx"))->MailAddToCust(QString(), value);
            });
        });
        addCust->setObjectName(QStringLiteral("AddCustomer"));
        QAction *show = menu->addAction(QStringLiteral("查看客户"), this, [cust] {
            guarded("TFGlance.ListToValueClick", [&] { NewFormIntf<IClientCard>(QStringLiteral("ClientCardEx"))->ShowCust(QString::number(cust)); });
        });
        show->setObjectName(QStringLiteral("ShowCustomer"));
        show->setToolTip(QString::number(cust));
        const bool known = cust > 0;
        show->setVisible(known);
        addContact->setVisible(!known);
        addCust->setVisible(!known);
        menu->popup(pos);
    });
    return menu;
}

// ---- Read receipt and quick reply ----------------------------------------------------------------------------

void TFGlance::sendReadReceipt()
{
    // The button is disabled for the duration of the send. It is restored below in every case,
    // since guarded catches any failure.
    m_receiptButton->setEnabled(false);
    m_receiptButton->setText(QStringLiteral("正在发送"));
    guarded("TFGlance.BtnlReadReceiptToClick", [&] {
        auto svc = SysQuery<IReadReceiptTo>();
        // The bar is hidden only when the service exists and reports success.
        if (svc && svc->SendReadReceiptTo(m_receiptJson))
            m_receipt->hide();
    });
    m_receiptButton->setText(QStringLiteral("发送"));
    m_receiptButton->setEnabled(true);
}

void TFGlance::quickSend(int tag)
{
    guarded("TFGlance.BtnShowSendClick", [&] {
        // The compose window quotes the mail of CurrMailID: this one, also when a reading
        // window answers while the pane shows another mail.
        CurrMailID = dispMailId;
        CurrHtml.clear();
        GetDisplayHtml();
        QObject *form = nullptr;
        // The compose form comes back through form. Any tag other than 0 hides it, so the text is
        // sent without the full editor.
        INewMail *m = NewFormIntf<INewMail>(QStringLiteral("newmail"), &form);
        if (tag != 0)
            if (auto *w = qobject_cast<QWidget *>(form))
                w->hide();
        // The text and tag are handed over before the mode ties the form to the shown mail.
        m->GetFastSend(m_quickText->toPlainText(), quint8(tag));
        m->setMailMode(1, dispMailId, nullptr);
        m_quick->hide();
        m_quickText->clear();
    });
}

// ---- Attachments ----------------------------------------------------------------------------------------------

void TFGlance::openFile(const QString &path)
{
    // Message files open in a message-file window through the EML service; any other file opens
    // with the desktop's default application.
    if (QFileInfo(path).suffix().toUpper() == QLatin1String("EML")) {
        auto svc = SysQuery<IEmlFileMime>();
        if (!svc)
            return;
        QString folder;
        svc->GetEmlFileMime(path, 0, folder);
        if (!folder.isEmpty())
            OpenMessageFileWindow(folder);
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void TFGlance::OpenAttachment(const QString &id)
{
    guarded("TFGlance.GetAtta", [&] {
        if (id.startsWith(QLatin1String("TEMP-"))) {
            // The five characters of "TEMP-" are dropped: "TEMP-/tmp/a.pdf" gives "/tmp/a.pdf",
            // which opens only if it is a file.
            const QString path = id.mid(5);
            if (QFileInfo(path).isFile())
                openFile(path);
            return;
        }
        // A stored attachment is extracted to a file first; an empty result opens nothing.
        const QString target = ExtractAttachment(LocateAttachment(id));
        if (!target.isEmpty())
            openFile(target);
    });
}

void TFGlance::saveSelectedAttachment()
{
    guarded("TFGlance.BtnSavAttaClick", [&] {
        QListWidgetItem *item = m_atta->currentItem();
        // The current item must also be selected; a current but deselected item saves nothing.
        if (!item || !item->isSelected())
            return;
        const QString id = item->data(AttaIdRole).toString();
        const bool temp = id.startsWith(QLatin1String("TEMP-"));
        QString source, name;
        if (temp) {
            source = id.mid(5);
            name = QFileInfo(source).fileName();
        } else {
            const StoredAttachment a = LocateAttachment(id);
            if (!a.ok)
                return;
            source = a.source;
            // A stored name is passed through SafeFileName before it becomes the dialog's default
            // name.
            name = SafeFileName(a.name);
        }
        const QString ext = QFileInfo(name).suffix();
        // Example: "report.pdf" gives the filter "*.pdf"; a name without an extension gives "*".
        const QString filter = ext.isEmpty() ? QStringLiteral("*") : QStringLiteral("*.") + ext;
        QString target = QFileDialog::getSaveFileName(this, QString(), QDir::home().filePath(name), filter);
        if (target.isEmpty())
            return;
        // A typed name without a suffix gets the source's: "copy" becomes "copy.pdf".
        if (QFileInfo(target).suffix().isEmpty() && !ext.isEmpty())
            target += QLatin1Char('.') + ext;
        // The dialog asked before replacing, so a confirmed target is replaced.
        CopyOut(source, target, true);
    });
}

void TFGlance::saveAllAttachments()
{
    guarded("TFGlance.CopyAttaToLoca", [&] {
        if (!m_saveAllAllowed)
            return;
        // The folder dialog shows s109 as its caption, and cancelling saves nothing.
        const QString dir = QFileDialog::getExistingDirectory(this, s109);
        if (!dir.isEmpty())
            SaveAllAttachments(dispMailId.toLongLong(), dir);
    });
}

void TFGlance::pictureCommand(int command, const QUrl &source)
{
    guarded("TFGlance.webImageTools", [&] {
        // Command 1 opens the picture; any other command offers a save-as dialog, with the same
        // suffix rules as for attachments.
        const auto act = [this, command](const QString &local) {
            if (local.isEmpty() || !QFileInfo(local).isFile())
                return;
            if (command == 1) {
                QDesktopServices::openUrl(QUrl::fromLocalFile(local));
                return;
            }
            const QString name = QFileInfo(local).fileName();
            const QString ext = QFileInfo(local).suffix();
            QString target = QFileDialog::getSaveFileName(this, QString(), QDir::home().filePath(name),
                                                          ext.isEmpty() ? QStringLiteral("*") : QStringLiteral("*.") + ext);
            if (target.isEmpty())
                return;
            if (QFileInfo(target).suffix().isEmpty() && !ext.isEmpty())
                target += QLatin1Char('.') + ext;
            CopyOut(local, target, true);
        };
        // A local picture is handled at once; only http and https pictures are downloaded, and
        // other schemes are ignored.
        if (source.isLocalFile()) {
            act(source.toLocalFile());
            return;
        }
        const QString scheme = source.scheme().toLower();
        if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
            return;
        // Each download has its own manager, freed together with the reply when it finishes.
        auto *nam = new QNetworkAccessManager(this);
        QNetworkReply *reply = glance::StartCapped(nam, QNetworkRequest(source), kMaxPictureBytes, kPictureTimeoutMs);
        connect(reply, &QNetworkReply::finished, this, [reply, nam, source, act] {
            guarded("TFGlance.webImageTools.GetUrlFileDowload", [&] {
                const QString error = glance::CappedError(reply);
                // The throw ends in guarded's log line; the reply and the manager are still freed
                // below.
                if (!error.isEmpty())
                    throw std::runtime_error(error.toStdString());
                // A new folder under the temp directory for each download keeps two pictures with
                // one name apart.
                const QString dir = GetTempDir() + NewGuidPlain() + QLatin1Char('/');
                QDir().mkpath(dir);
                // The name is the URL's last path segment, or "image" when it has none.
                const QString local = dir + SafeFileName(source.fileName().isEmpty() ? QStringLiteral("image") : source.fileName());
                QFile f(local);
                // The picture is opened or saved only when the file was opened and written.
                if (f.open(QIODevice::WriteOnly) && f.write(reply->readAll()) >= 0) {
                    f.close();
                    act(local);
                }
            });
            reply->deleteLater();
            nam->deleteLater();
        });
    });
}
