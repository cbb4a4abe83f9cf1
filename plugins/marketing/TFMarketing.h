#pragma once
// The marketing console ("搜索AI推荐买家"): the marketing site in an embedded browser,
// signed in with the chosen web account. The page hands customer data over through its
// JavaScript dialogs ("cust=" + JSON), which opens a new customer window filled from it;
// a link the user points at that opens a new window goes to the desktop's browser (web
// addresses only); any other window the page opens stays in a browser window of our own.
#include "Public/gui/TFBasefrom.h"
#include "Public/frame/uHotIntf.h"

#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <functional>

class QLabel;
class QMenu;
class QProgressBar;

class TMarketingPage : public QWebEnginePage
{
    Q_OBJECT
public:
    explicit TMarketingPage(QObject *parent = nullptr);

signals:
    // The text after "cust=" of a page dialog.
    void pageData(const QString &text);
    // A window the page asked for, with the address it was to show.
    void popupRequested(const QUrl &url);

protected:
    void javaScriptAlert(const QUrl &origin, const QString &msg) override;
    bool javaScriptConfirm(const QUrl &origin, const QString &msg) override;
    bool javaScriptPrompt(const QUrl &origin, const QString &msg, const QString &def, QString *result) override;
    QWebEnginePage *createWindow(WebWindowType type) override;

private:
    void Dialog(const QString &msg);
};

class TMarketingView : public QWebEngineView
{
    Q_OBJECT
public:
    explicit TMarketingView(QWidget *parent = nullptr);
    TMarketingPage *MarketingPage() const { return m_page; }
    // The page's own menu: "全选", "复制", "粘贴", "刷新".
    QMenu *ContextMenu();

signals:
    void refreshRequested();

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    TMarketingPage *m_page;
};

class TFMarketing : public TFBasefrom, public IModulesGetCustInof, public IToolsMenu
{
    Q_OBJECT
    Q_INTERFACES(IModulesGetCustInof IToolsMenu)
public:
    Q_INVOKABLE explicit TFMarketing(QWidget *parent = nullptr);

    void GetClientCard(ClientGrove *Data) override;
    void GetOPenMenu(int X, int Y) override;

    // The sign-in address; mode "1" lets the user choose the web account first.
    // "about:blank" without exactly one web account or without an https site root.
    QUrl GetwebUser(const QString &mode);
    // "刷新": loading panel, sign-in address, navigate.
    void Refresh();
    // "选择登录用户".
    void ChooseUser();
    void OpenHelp();

    // The clock of the sign (UTC); tests fix it.
    void SetClock(std::function<QDateTime()> utcNow) { m_clock = std::move(utcNow); }
    // The page data handed over, as the handler passes it on.
    void HandlePageData(const QString &text);
    // A pop-up of the page: the link under the mouse goes to the desktop's browser (web
    // addresses only, never mail links); a window the script opened by itself stays inside.
    void HandlePopup(const QUrl &url);
    enum class PopupRoute { Desktop, Nothing, Inside };
    static PopupRoute RouteOf(const QUrl &target, const QString &mouseUrl);
    QString MouseUrl() const { return m_mouseUrl; }

    TMarketingView *View() const { return m_view; }
    QWidget *LoadingPanel() const { return m_loading; }
    QLabel *Notice() const { return m_notice; }
    QMenu *ToolsMenu() const { return m_menu; }
    bool IsLoad() const { return m_isLoad; }
    // Longest "cust=" text taken; longer page data is ignored.
    static constexpr int MaxPageData = 256 * 1024;
    static constexpr int ReloadMs = 8000;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    template <class Fn>
    void Guarded(const char *where, Fn &&fn);
    void ShowLoading(bool on);
    void PlaceLoading();

    std::function<QDateTime()> m_clock;
    int m_languagesIndex = -1;
    bool m_isLoad = false;
    bool m_isloadurl = false;
    QString m_mouseUrl;
    TMarketingView *m_view = nullptr;
    QWidget *m_loading = nullptr;
    QProgressBar *m_spinner = nullptr;
    QLabel *m_notice = nullptr;
    QMenu *m_menu = nullptr;
    QTimer m_reload;
};
