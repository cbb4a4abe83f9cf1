/*
 * Hosts the marketing site in an embedded browser and signs in with the stored web account.
 * TMarketingPage limits what local content may reach and leaves certificate errors to the extra-CA
 * check. It turns "cust=" dialog text into pageData and hands each requested window to a
 * TPopupTaker, which reports the window's address. TMarketingView carries that page and its own
 * context menu. TFMarketing builds the sign-in address in GetwebUser, covers loading with a panel
 * and a reload timer, sends pageData to a new customer window, and routes pop-ups by comparing
 * them with the last hovered link.
 */
#include "plugins/marketing/TFMarketing.h"

#include "Public/core/HelpSite.h"
#include "Public/core/LogGuard.h"
#include "Public/gui/Prompts.h"
#include "Public/gui/WindowPlacement.h"
#include "Public/frame/uIntFunct.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"
#include "platform/mail/TlsPolicy.h"
#include "plugins/marketing/MarketingLogin.h"
#include "plugins/marketing/TFSelectUser.h"

#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QVBoxLayout>
#include <QWebEngineCertificateError>
#include <QWebEngineCookieStore>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

using namespace mt::marketing;

namespace {

// The LangText section for every caption in this file; Text passes the key as a number and def as
// the default text.
const QString Section = QStringLiteral("4001");

QString Text(int key, const char *def)
{
    return LangText(Section, QString::number(key), QString::fromUtf8(def));
}

// Takes the address of a window the page opened and closes it again.
class TPopupTaker : public QWebEnginePage
{
public:
    TPopupTaker(QWebEngineProfile *profile, TMarketingPage *owner) : QWebEnginePage(profile, owner), m_owner(owner) {}

protected:
    // Only the first request emits popupRequested. Every request is refused, so nothing loads
    // here, and the page deletes itself once control returns to the event loop.
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool) override
    {
        if (m_owner && !m_done) {
            m_done = true;
            emit m_owner->popupRequested(url);
        }
        deleteLater();
        return false;
    }

private:
    TMarketingPage *m_owner;
    // Guards against a second request that arrives before deleteLater takes effect.
    bool m_done = false;
};

} // namespace

// ---- page ---------------------------------------------------------------------------------

TMarketingPage::TMarketingPage(QObject *parent) : QWebEnginePage(parent)
{
    // Other schemes are never handed to the desktop by the page.
    settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
    // Together these two settings keep local content from reaching file URLs or remote addresses.
    settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    // A certificate of the extra CA the mail clients trust is trusted here too; nothing else.
    connect(this, &QWebEnginePage::certificateError, this, [](const QWebEngineCertificateError &error) {
        // Accepting or rejecting needs a non-const object, hence the copy. An error that cannot be
        // overridden is always rejected.
        QWebEngineCertificateError e = error;
        if (e.isOverridable() && mt::mail::chainTrustedByExtraCa(e.certificateChain(), e.url().host()))
            e.acceptCertificate();
        else
            e.rejectCertificate();
    });
}

// Only text starting with "cust=" is used, with those five characters removed. Any other dialog
// text is dropped, and no dialog is ever shown.
void TMarketingPage::Dialog(const QString &msg)
{
    // Handled after the page's script goes on, in the main thread's own turn.
    if (msg.startsWith(QLatin1String("cust=")))
        QMetaObject::invokeMethod(this, [this, text = msg.mid(5)] { emit pageData(text); }, Qt::QueuedConnection);
}

void TMarketingPage::javaScriptAlert(const QUrl &, const QString &msg)
{
    Dialog(msg);
}

bool TMarketingPage::javaScriptConfirm(const QUrl &, const QString &msg)
{
    Dialog(msg);
    // The page sees the confirm as cancelled.
    return false;
}

bool TMarketingPage::javaScriptPrompt(const QUrl &, const QString &msg, const QString &, QString *)
{
    Dialog(msg);
    // The page sees the prompt as cancelled, and no text is returned.
    return false;
}

QWebEnginePage *TMarketingPage::createWindow(WebWindowType)
{
    // The new page is parented to this page and reports the new window's address through this
    // page's popupRequested.
    return new TPopupTaker(profile(), this);
}

TMarketingView::TMarketingView(QWidget *parent) : QWebEngineView(parent), m_page(new TMarketingPage(this))
{
    ReserveBrowserSurface(this);
    setPage(m_page);
}

QMenu *TMarketingView::ContextMenu()
{
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("PageMenu"));
    menu->addAction(Text(104, "全选"), this, [this] { page()->triggerAction(QWebEnginePage::SelectAll); });
    menu->addAction(Text(105, "复制"), this, [this] { page()->triggerAction(QWebEnginePage::Copy); });
    menu->addAction(Text(106, "粘贴"), this, [this] { page()->triggerAction(QWebEnginePage::Paste); });
    // The signal is queued so that the refresh runs after the menu action has returned.
    menu->addAction(Text(101, "刷新"), this, [this] { QMetaObject::invokeMethod(this, &TMarketingView::refreshRequested, Qt::QueuedConnection); });
    return menu;
}

void TMarketingView::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = ContextMenu();
    // A new menu is built for each right click and deleted once it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

// ---- form ---------------------------------------------------------------------------------

TFMarketing::TFMarketing(QWidget *parent) : TFBasefrom(parent)
{
    setObjectName(QStringLiteral("TFMarketing"));
    setWindowTitle(Text(100, "搜索AI推荐买家"));
    // The language is read only here, so a changed Languages setting takes effect only in a new
    // form.
    m_languagesIndex = LanguageSetting();
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    m_view = new TMarketingView(this);
    m_view->setObjectName(QStringLiteral("WebBrowser"));
    lay->addWidget(m_view);

    m_loading = new QWidget(this);
    m_loading->setObjectName(QStringLiteral("LoadingPanel"));
    m_loading->setAutoFillBackground(true);
    QPalette pal = m_loading->palette();
    pal.setColor(QPalette::Window, Qt::white);
    m_loading->setPalette(pal);
    auto *ll = new QVBoxLayout(m_loading);
    m_spinner = new QProgressBar(m_loading);
    // A 0..0 range makes the bar an endless busy indicator.
    m_spinner->setRange(0, 0);
    m_spinner->setTextVisible(false);
    m_spinner->setFixedHeight(18);
    ll->addWidget(m_spinner);
    auto *loadingText = new QLabel(Text(107, "正在加载请稍后....."), m_loading);
    QFont big = loadingText->font();
    big.setPointSizeF(big.pointSizeF() * 1.4);
    loadingText->setFont(big);
    loadingText->setAlignment(Qt::AlignCenter);
    ll->addWidget(loadingText);
    // The panel has a fixed size; PlaceLoading centres it on each resize and each time it is
    // shown.
    m_loading->resize(360, 110);
    m_loading->hide();

    m_notice = new QLabel(this);
    m_notice->setObjectName(QStringLiteral("Notice"));
    m_notice->setWordWrap(true);
    m_notice->setAlignment(Qt::AlignCenter);
    m_notice->setStyleSheet(QStringLiteral("background: #fff8e0; border: 1px solid #e0c070; padding: 12px;"));
    m_notice->hide();

    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("ToolsMenu"));
    m_menu->addAction(Text(101, "刷新"), this, [this] { Refresh(); })->setObjectName(QStringLiteral("ActRefresh"));
    m_menu->addAction(Text(102, "选择登陆用户"), this, [this] { ChooseUser(); })->setObjectName(QStringLiteral("ActChooseUser"));
    m_menu->addAction(Text(103, "帮助"), this, [this] { OpenHelp(); })->setObjectName(QStringLiteral("ActHelp"));

    m_reload.setSingleShot(true);
    m_reload.setInterval(ReloadMs);
    // The timer is single shot and starts when GetwebUser makes a sign-in address. If the panel is
    // still up ReloadMs (8000 ms) later, Refresh runs and starts the timer again, so a stalled
    // load is retried every eight seconds. m_isloadurl skips the retry while GetwebUser is still
    // running, for example while its modal chooser is open.
    connect(&m_reload, &QTimer::timeout, this, [this] {
        if (m_loading->isVisible() && !m_isloadurl)
            Refresh();
    });
    connect(m_view->page(), &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo &info) {
        // A load replaced by the next request has not ended: the panel stays.
        if (info.status() != QWebEngineLoadingInfo::LoadSucceededStatus && info.status() != QWebEngineLoadingInfo::LoadFailedStatus)
            return;
        // Any finished load, whether it succeeded or failed, removes the panel.
        if (m_loading->isVisible())
            ShowLoading(false);
    });
    connect(m_view->page(), &QWebEnginePage::linkHovered, this, [this](const QString &url) {
        // linkHovered sends an empty string when the mouse leaves a link. Ignoring that keeps the
        // last link pointed at, which RouteOf compares pop-ups with.
        if (!url.isEmpty())
            m_mouseUrl = url;
    });
    connect(m_view->MarketingPage(), &TMarketingPage::pageData, this, [this](const QString &text) { HandlePageData(text); });
    connect(m_view->MarketingPage(), &TMarketingPage::popupRequested, this, [this](const QUrl &url) { HandlePopup(url); });
    connect(m_view, &TMarketingView::refreshRequested, this, [this] { Refresh(); });
    FormCreate();
}

template <class Fn>
void TFMarketing::Guarded(const char *where, Fn &&fn)
{
    LogGuarded("TFMarketing", where, std::forward<Fn>(fn));
}

void TFMarketing::resizeEvent(QResizeEvent *event)
{
    TFBasefrom::resizeEvent(event);
    PlaceLoading();
}

void TFMarketing::PlaceLoading()
{
    m_loading->move((width() - m_loading->width()) / 2, (height() - m_loading->height()) / 2);
    // The notice is 40 pixels narrower than the form, at most 520 and at least 200. A 300-wide
    // form gives 260, a 1000-wide one gives 520 and a 200-wide one gives 200.
    const int w = std::min(width() - 40, 520);
    m_notice->setFixedWidth(std::max(w, 200));
    m_notice->adjustSize();
    // The notice sits a third of the way down, while the panel sits in the middle.
    m_notice->move((width() - m_notice->width()) / 2, (height() - m_notice->height()) / 3);
}

void TFMarketing::ShowLoading(bool on)
{
    m_loading->setVisible(on);
    if (on) {
        PlaceLoading();
        // Raising it puts the panel above the browser, which was added first.
        m_loading->raise();
    }
}

void TFMarketing::GetClientCard(ClientGrove *)
{
    Guarded("GetClientCard", [this] {
        // Only the first call loads the page; the customer data passed in is never used.
        if (m_isLoad)
            return;
        m_isLoad = true;
        Refresh();
    });
}

void TFMarketing::GetOPenMenu(int X, int Y)
{
    // QMenu::popup takes the position as global screen coordinates.
    Guarded("GetOPenMenu", [&] { m_menu->popup(QPoint(X, Y)); });
}

QUrl TFMarketing::GetwebUser(const QString &mode)
{
    QUrl result(QStringLiteral("about:blank"));
    // Marks a sign-in as under way for the reload timer; the flag is cleared once Guarded returns.
    m_isloadurl = true;
    Guarded("GetwebUser", [&] {
        QString configured;
        const QUrl root = SiteRoot(&configured);
        if (!root.isValid()) {
            // The sign-in names the account: it goes over https or not at all.
            m_notice->setText(configured.isEmpty()
                                  ? QStringLiteral("营销网站的地址尚未设置（Listlayout.ini [OthSet] MarketingSite），未发送任何请求。")
                                  : QStringLiteral("营销网站的地址“%1”不是 https:// 地址，为保护账户信息，未发送任何请求。").arg(configured));
            // The notice stays up until a later call finds a valid root.
            m_notice->show();
            PlaceLoading();
            m_notice->raise();
            return;
        }
        m_notice->hide();
        QString m = mode;
        std::vector<WebAccount> web;
        {
            // The scope closes this connection before the chooser opens one of its own.
            mt::db::Connection conn;
            web = WebAccounts(conn);
        }
        // With no mode and no web account yet, the call behaves like mode "1", so the first visit
        // asks for an account.
        if (m.isEmpty() && web.empty())
            m = QStringLiteral("1");
        if (m == QLatin1String("1")) {
            // A new account signs in afresh.
            m_view->page()->profile()->cookieStore()->deleteAllCookies();
            TFSelectUser chooser(this);
            // The dialog's result is not checked. The accounts are read again either way, so a
            // cancelled chooser keeps whatever is stored.
            chooser.exec();
            mt::db::Connection conn;
            web = WebAccounts(conn);
        }
        // If no account, or more than one, is marked, the result stays about:blank.
        if (web.size() != 1)
            return;
        // m_clock, when set, replaces the system clock.
        const QDateTime now = m_clock ? m_clock() : QDateTime::currentDateTimeUtc();
        result = SignInUrl(root, m_languagesIndex, web.front().address, now);
        // The reload timer starts only when an address was made.
        m_reload.start();
    });
    m_isloadurl = false;
    return result;
}

void TFMarketing::Refresh()
{
    Guarded("MenuRefreshClick", [this] {
        ShowLoading(true);
        const QUrl url = GetwebUser(QString());
        // With no sign-in address the panel goes at once, and the view still navigates to
        // about:blank.
        if (url.scheme() == QLatin1String("about"))
            ShowLoading(false);
        m_view->setUrl(url);
    });
}

void TFMarketing::ChooseUser()
{
    // Unlike Refresh, this shows no loading panel.
    Guarded("MenuChooseUserClick", [this] { m_view->setUrl(GetwebUser(QStringLiteral("1"))); });
}

void TFMarketing::OpenHelp()
{
    Guarded("MenuHelpClick", [this] {
        // An empty address means no help site is set.
        const QString url = HelpPageUrl(QStringLiteral("help/sousuo.html"));
        if (url.isEmpty()) {
            mt::gui::ShowMessage(this, QMessageBox::Information, Text(103, "帮助"), QStringLiteral("尚未设置帮助网站的地址。"));
            return;
        }
        QDesktopServices::openUrl(QUrl(url));
    });
}

void TFMarketing::HandlePageData(const QString &text)
{
    // Errors of the page's data are the page's: dropped without a word.
    try {
        // The length is checked before parsing. For example, 300,000 characters exceed
        // MaxPageData's 262,144 and are dropped unparsed.
        if (text.size() > MaxPageData)
            return;
        QJsonParseError err;
        const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &err);
        if (err.error != QJsonParseError::NoError || !doc.isObject())
            return;
        const QJsonValue url = doc.object().value(QLatin1String("url"));
        // "url" must be a string that is not blank after trimming; a number or a run of spaces
        // drops the data.
        if (!url.isString() || TrimText(url.toString()).isEmpty())
            return;
        // The whole JSON text, not only url, goes to a new ClientCardEx window, with an empty
        // first argument.
        NewFormIntf<IClientCard>(QStringLiteral("ClientCardEx"))->MailAddToCust(QString(), text);
    } catch (...) {
    }
}

TFMarketing::PopupRoute TFMarketing::RouteOf(const QUrl &target, const QString &mouseUrl)
{
    // A target that differs from the last hovered link was opened by script and stays inside.
    // Until a link has been hovered, every pop-up stays inside.
    if (mouseUrl.isEmpty() || target != QUrl(mouseUrl))
        return PopupRoute::Inside;
    // "mailto:" is searched for anywhere in the whole address, in any case.
    if (target.toString().contains(QLatin1String("mailto:"), Qt::CaseInsensitive))
        return PopupRoute::Nothing;
    const QString scheme = target.scheme().toLower();
    // A hovered link in another scheme, such as ftp, opens nothing.
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        return PopupRoute::Nothing;
    return PopupRoute::Desktop;
}

void TFMarketing::HandlePopup(const QUrl &url)
{
    Guarded("WebBrowserBeforePopup", [&] {
        switch (RouteOf(url, m_mouseUrl)) {
        case PopupRoute::Desktop:
            // The desktop browser is opened from a 10 ms single shot, outside the navigation
            // request that emitted this signal.
            QTimer::singleShot(10, this, [url] { QDesktopServices::openUrl(url); });
            break;
        case PopupRoute::Nothing:
            break;
        case PopupRoute::Inside: {
            // The page's own window, under the same rules as the console's page.
            const QString scheme = url.scheme().toLower();
            // Windows in other schemes are dropped without a word.
            if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
                break;
            auto *window = new QWebEngineView(this);
            window->setWindowFlag(Qt::Window);
            ReserveBrowserSurface(window);
            window->setObjectName(QStringLiteral("MarketingPopup"));
            // The window is top-level even though it is parented to the form, and it is deleted
            // when closed.
            window->setAttribute(Qt::WA_DeleteOnClose);
            // The new page's pageData and popupRequested signals are not connected, so its "cust="
            // data and its own pop-ups are not acted on.
            window->setPage(new TMarketingPage(window));
            window->resize(900, 640);
            window->setUrl(url);
            window->show();
            break;
        }
        }
    });
}
