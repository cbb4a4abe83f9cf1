/*
 * Keeps the editor's web page to local content and routes the user's input to the frame.
 * TLocalOnlyFilter checks each intercepted request URL against folder roots that the frame sets
 * before a load, and blocks the rest. TEditPage turns off page scripts, plugins and new windows,
 * refuses navigation away from its own URL and installs that filter. TEditView stores printable
 * keys typed before the frame is ready in the frame's early-key buffer, and hands paste and the
 * context menu to the frame. TEditBridge is the object the injected script calls to report caret
 * font and content changes back to the frame.
 */
#include "Public/htmledit/EditPage.h"

#include "Public/htmledit/HtmlEdit.h"
#include "Public/core/uQvunit.h"
#include "Public/gui/WindowPlacement.h"

#include <QChildEvent>
#include <QContextMenuEvent>
#include <QDir>
#include <QKeyEvent>
#include <QWebEngineSettings>

// ---- Request filter ------------------------------------------------------------

void TLocalOnlyFilter::setRoots(const QStringList &folders)
{
    // Clearing first makes each call replace the roots rather than add to them. An empty entry is
    // skipped because QDir of an empty string resolves to the current folder, which would then
    // pass.
    m_roots.clear();
    for (const QString &f : folders) {
        if (f.isEmpty())
            continue;
        QString root = QDir::cleanPath(QDir(f).absolutePath());
        // The trailing slash stops a root from matching a sibling folder with a longer name. With
        // root /mail/, the path /mailbox/x.png fails startsWith while /mail/x.png passes.
        if (!root.endsWith(u'/'))
            root += u'/';
        m_roots << root;
    }
}

bool TLocalOnlyFilter::allowed(const QUrl &url) const
{
    // The scheme is lowered so FILE: and file: compare alike. data:, blob:, qrc: and about: pass
    // without any root check.
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("data") || scheme == QLatin1String("blob") || scheme == QLatin1String("qrc")
        || scheme == QLatin1String("about"))
        return true;
    // A file URL with a host names a share on another machine, so it is refused like any other
    // scheme.
    if (scheme != QLatin1String("file") || !url.host().isEmpty())
        return false;
    // cleanPath removes . and .. before the prefix test, so a path such as root/../other resolves
    // first and cannot pass by starting with a root.
    const QString path = QDir::cleanPath(url.toLocalFile());
    for (const QString &root : m_roots)
        if (path.startsWith(root))
            return true;
    return false;
}

void TLocalOnlyFilter::interceptRequest(QWebEngineUrlRequestInfo &info)
{
    // block(true) cancels the request; an allowed request goes ahead unchanged.
    if (!allowed(info.requestUrl()))
        info.block(true);
}

// ---- Page ----------------------------------------------------------------------

TEditPage::TEditPage(QObject *parent) : QWebEnginePage(parent), m_filter(new TLocalOnlyFilter(this))
{
    QWebEngineSettings *s = settings();
    // The document's own scripts never run; the bridge runs in its own world.
    s->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    // Even a local file may not reach remote URLs, which adds to the filter's own check.
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
    s->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
    setUrlRequestInterceptor(m_filter);
}

bool TEditPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    // Only the frame's own loads; links, drops, refreshes and frames in the mail go nowhere.
    return isMainFrame && type != NavigationTypeLinkClicked && type != NavigationTypeFormSubmitted
        && url.adjusted(QUrl::RemoveFragment) == m_own.adjusted(QUrl::RemoveFragment);
}

void TEditPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message, int line,
                                         const QString &source)
{
    // Only errors are logged, as one entry with message, source and line; warnings and info
    // messages are dropped.
    if (level == ErrorMessageLevel)
        wLog(QStringLiteral("TFrameHtmlEdit.Script -- %1 (%2:%3)").arg(message, source).arg(line));
}

// ---- View ----------------------------------------------------------------------

TEditView::TEditView(TFrameHtmlEdit *frame, QWidget *parent) : QWebEngineView(parent), m_frame(frame)
{
    ReserveBrowserSurface(this);
}

void TEditView::childEvent(QChildEvent *event)
{
    // The base handler runs first. Each widget child then gets this view as its event filter, so
    // eventFilter sees that child's keys and focus changes.
    QWebEngineView::childEvent(event);
    // Keys reach the render widget that arrives as a child.
    if (event->added() && event->child()->isWidgetType())
        event->child()->installEventFilter(this);
}

bool TEditView::takeEarlyKey(QEvent *event)
{
    // Once the frame is ready, or for any event other than a key press, the key takes its usual
    // path.
    if (m_frame->isReady() || event->type() != QEvent::KeyPress)
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    // Shortcuts with Ctrl, Alt or Meta pass through, and only printable text is buffered. Typing a
    // and then Enter keeps a and lets Enter through, since Enter's text is not printable.
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    const QString text = key->text();
    if (text.isEmpty() || !text.at(0).isPrint())
        return false;
    // Returning true tells both callers the key is consumed.
    m_frame->m_earlyKeys += text;
    return true;
}

void TEditView::keyPressEvent(QKeyEvent *event)
{
    if (!takeEarlyKey(event))
        QWebEngineView::keyPressEvent(event);
}

bool TEditView::eventFilter(QObject *watched, QEvent *event)
{
    if (takeEarlyKey(event))
        return true;
    // A click that reached the render widget before its page took mouse input gave it the
    // keyboard but put no caret into the page: keys typed then went nowhere.
    if (event->type() == QEvent::FocusIn && m_frame->isReady())
        m_frame->runBridge(QStringLiteral("window.mtEdit && mtEdit.caret()"));
    // ShortcutOverride is accepted as well, so no window shortcut claims Ctrl+V before the key
    // press arrives. Only the key press itself pastes, so one keystroke pastes once.
    if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->matches(QKeySequence::Paste)) {
            event->accept();
            if (event->type() == QEvent::KeyPress)
                m_frame->paste();
            return true;
        }
    }
    return QWebEngineView::eventFilter(watched, event);
}

void TEditView::contextMenuEvent(QContextMenuEvent *event)
{
    // The page's own menu never shows; the frame builds its own menu at the global position.
    m_frame->showContextMenu(event->globalPos());
}

// ---- Bridge --------------------------------------------------------------------

TEditBridge::TEditBridge(TFrameHtmlEdit *frame) : QObject(frame), m_frame(frame) {}

void TEditBridge::caret(const QString &fontName, int fontSize) { m_frame->caretChanged(fontName, fontSize); }

void TEditBridge::changed() { m_frame->contentChanged(); }
