/*
 * Implements the reading pane's page and view. TMailPage turns off scripting and plugins and lets
 * a main-frame load through only when its URL, ignoring the fragment, equals the one set by
 * setOwnUrl. Link clicks leave through linkActivated instead of navigating. createWindow hands
 * back a TPopupCatcher, so a target=_blank link reaches linkActivated by the same route. TMailView
 * installs the page, swallows Backspace in its render child, and builds a context menu whose
 * picture items emit pictureCommand (0 save, 1 view).
 */
#include "plugins/glance/MailPage.h"
#include "Public/gui/WindowPlacement.h"

#include <QChildEvent>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QWebEngineContextMenuRequest>
#include <QWebEngineSettings>

namespace {

// Catches the URL of a window a link asked for (target=_blank) and goes away.
class TPopupCatcher : public QWebEnginePage
{
public:
    // The owner page is also the Qt parent, so a catcher that never receives a navigation is
    // deleted along with it.
    TPopupCatcher(QWebEngineProfile *profile, TMailPage *owner) : QWebEnginePage(profile, owner), m_owner(owner) {}

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool) override
    {
        // m_done limits the report to the first request; any later request before deletion is
        // refused silently.
        if (m_owner && !m_done) {
            m_done = true;
            emit m_owner->linkActivated(url);
        }
        // Returning false means the popup never loads anything; deleteLater runs on every call and
        // is safe to repeat.
        deleteLater();
        return false;
    }

private:
    TMailPage *m_owner;
    bool m_done = false;
};

// Dropping the fragment makes "p.html#top" compare equal to "p.html"; both checks in
// acceptNavigationRequest rely on this.
QUrl withoutFragment(const QUrl &u)
{
    QUrl c = u;
    c.setFragment(QString());
    return c;
}

} // namespace

TMailPage::TMailPage(QObject *parent) : QWebEnginePage(parent)
{
    QWebEngineSettings *s = settings();
    s->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    // The pane shows no page icon; fetching one is work on every load.
    s->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    // Pictures a mail links from the web show as they would in any mail reader.
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
    // Until setOwnUrl is called, only about:blank passes the main-frame check.
    m_own = QUrl(QStringLiteral("about:blank"));
}

bool TMailPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    if (type == NavigationTypeLinkClicked) {
        // A jump inside the page itself stays a jump.
        if (isMainFrame && url.hasFragment() && withoutFragment(url) == withoutFragment(m_own))
            return true;
        emit linkActivated(url);
        return false;
    }
    // Subframe navigations are accepted without comparing URLs.
    if (!isMainFrame)
        return true;
    // A main-frame redirect or load to any URL other than m_own is refused, and so is a form
    // submission even to m_own.
    return type != NavigationTypeFormSubmitted && withoutFragment(url) == withoutFragment(m_own);
}

QWebEnginePage *TMailPage::createWindow(WebWindowType)
{
    // Returning a catcher rather than nullptr is what lets a new-window link reach the pane.
    return new TPopupCatcher(profile(), this);
}

TMailView::TMailView(QWidget *parent) : QWebEngineView(parent), m_page(new TMailPage(this))
{
    ReserveBrowserSurface(this);
    setPage(m_page);
}

void TMailView::childEvent(QChildEvent *event)
{
    QWebEngineView::childEvent(event);
    // The render widget arrives as a child; Backspace must never reach it.
    if (event->added() && event->child()->isWidgetType())
        event->child()->installEventFilter(this);
}

bool TMailView::eventFilter(QObject *watched, QEvent *event)
{
    // ShortcutOverride is swallowed too, so Backspace is neither delivered to the page nor handled
    // as a shortcut.
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)
        && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Backspace)
        return true;
    return QWebEngineView::eventFilter(watched, event);
}

void TMailView::contextMenuEvent(QContextMenuEvent *event)
{
    // The request may be null; it is checked before the image branch uses it.
    QWebEngineContextMenuRequest *req = lastContextMenuRequest();
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("PageMenu"));
    // A new menu is built for every event, and WA_DeleteOnClose frees it once it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(QStringLiteral("全选"), this, [this] { page()->triggerAction(QWebEnginePage::SelectAll); });
    menu->addAction(QStringLiteral("复制"), this, [this] { page()->triggerAction(QWebEnginePage::Copy); });
    if (req && req->mediaType() == QWebEngineContextMenuRequest::MediaTypeImage) {
        // The URL is copied into the lambdas, so they do not depend on req after the menu is
        // shown.
        const QUrl src = req->mediaUrl();
        menu->addAction(QStringLiteral("另存图片"), this, [this, src] { emit pictureCommand(0, src); });
        menu->addAction(QStringLiteral("查看图片"), this, [this, src] { emit pictureCommand(1, src); });
    }
    menu->popup(event->globalPos());
}
