#pragma once
// The editor's page, its request filter and the object the page's bridge script calls.
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

class TFrameHtmlEdit;

// Lets through only what the page itself is made of: local files below the given folders,
// data:, blob: and the resources of the program. Remote pictures stay links, never fetched.
class TLocalOnlyFilter : public QWebEngineUrlRequestInterceptor
{
    Q_OBJECT
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void setRoots(const QStringList &folders);
    bool allowed(const QUrl &url) const;
    void interceptRequest(QWebEngineUrlRequestInfo &info) override;

private:
    QStringList m_roots;   // clean absolute paths ending with '/'
};

class TEditPage : public QWebEnginePage
{
    Q_OBJECT
public:
    explicit TEditPage(QObject *parent = nullptr);
    void setOwnUrl(const QUrl &url) { m_own = url; }
    TLocalOnlyFilter *filter() const { return m_filter; }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage *createWindow(WebWindowType) override { return nullptr; }
    void javaScriptAlert(const QUrl &, const QString &) override {}
    bool javaScriptConfirm(const QUrl &, const QString &) override { return false; }
    bool javaScriptPrompt(const QUrl &, const QString &, const QString &, QString *) override { return false; }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message, int line,
                                  const QString &source) override;

private:
    QUrl m_own;
    TLocalOnlyFilter *m_filter;
};

// The view: our context menu, and Ctrl+V / Shift+Insert routed through the frame's paste.
class TEditView : public QWebEngineView
{
    Q_OBJECT
public:
    explicit TEditView(TFrameHtmlEdit *frame, QWidget *parent);

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void childEvent(QChildEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    // Keeps a key typed before the page is ready, for the page to take once it is.
    bool takeEarlyKey(QEvent *event);
    TFrameHtmlEdit *m_frame;
};

// Called by the bridge script over the web channel.
class TEditBridge : public QObject
{
    Q_OBJECT
public:
    explicit TEditBridge(TFrameHtmlEdit *frame);

public slots:
    void caret(const QString &fontName, int fontSize);
    void changed();

private:
    TFrameHtmlEdit *m_frame;
};
