#pragma once
// The page and view of the reading pane: a mail page never navigates the pane. Only the
// pane's own loads pass; a clicked link is handed to the pane (linkActivated) and refused;
// refreshes, form submissions and every other main-frame navigation are refused.
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>

class TMailPage : public QWebEnginePage
{
    Q_OBJECT
public:
    explicit TMailPage(QObject *parent = nullptr);
    // The URL the pane itself loads next (about:blank or a cache page).
    void setOwnUrl(const QUrl &url) { m_own = url; }
    QUrl ownUrl() const { return m_own; }

signals:
    void linkActivated(const QUrl &url);

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage *createWindow(WebWindowType type) override;
    void javaScriptAlert(const QUrl &, const QString &) override {}
    bool javaScriptConfirm(const QUrl &, const QString &) override { return false; }
    bool javaScriptPrompt(const QUrl &, const QString &, const QString &, QString *) override { return false; }

private:
    QUrl m_own;
};

class TMailView : public QWebEngineView
{
    Q_OBJECT
public:
    explicit TMailView(QWidget *parent = nullptr);
    TMailPage *mailPage() const { return m_page; }

signals:
    // Picture commands of the context menu: 0 save, 1 view.
    void pictureCommand(int command, const QUrl &source);

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void childEvent(QChildEvent *event) override;

private:
    TMailPage *m_page;
};
