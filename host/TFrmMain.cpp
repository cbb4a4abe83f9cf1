/*
 * Builds the host's main window: a splitter with a customer side that stays hidden until a tree is
 * docked, stacked module pages, two status sections, a floating wait text, and the options,
 * modules and tools menus, whose actions are also gathered in a popup main menu. Pages are docked
 * by asking the host services to embed a named form into a fresh page widget, and m_pageOf maps
 * each name to its page. Lazy pages keep only a caption in m_lazy until first shown. Status, wait
 * and alert texts arrive through THostServices signals connected at the end of the constructor.
 */
#include "host/TFrmMain.h"

#include "Public/core/Globals.h"
#include "Public/gui/DesktopNotice.h"
#include "Public/frame/uHotIntf.h"
#include "platform/plexor/Plexor.h"
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

TFrmMain::TFrmMain(THostServices *services, QWidget *parent) : QMainWindow(parent), m_services(services)
{
    setObjectName(QStringLiteral("TFrmMain"));
    setWindowTitle(QStringLiteral("TarvoVelmora"));
    resize(1180, 780);

    m_body = new QSplitter(Qt::Horizontal, this);
    m_body->setObjectName(QStringLiteral("MainSplitter"));
    m_body->setChildrenCollapsible(false);
    m_customerSide = new QWidget(m_body);
    m_customerSide->setObjectName(QStringLiteral("PanelClientGrove"));
    auto *sideLayout = new QVBoxLayout(m_customerSide);
    sideLayout->setContentsMargins(0, 0, 0, 0);
    m_customerSide->setMinimumWidth(60);
    m_customerSide->hide();
    m_pages = new QStackedWidget(m_body);
    m_pages->setObjectName(QStringLiteral("ModulePages"));
    m_body->addWidget(m_customerSide);
    m_body->addWidget(m_pages);
    // Stretch goes to index 1, the pages, so resizing the window leaves the customer tree's width
    // alone.
    m_body->setStretchFactor(1, 1);
    setCentralWidget(m_body);

    for (int i = 0; i < 2; ++i) {
        m_status[i] = new QLabel(this);
        m_status[i]->setObjectName(QStringLiteral("StatusSection%1").arg(i));
        // Section 0 gets stretch 2 and section 1 gets stretch 1, so the first takes two thirds of
        // the bar's spare width.
        statusBar()->addWidget(m_status[i], i == 0 ? 2 : 1);
    }

    m_wait = new QLabel(this);
    m_wait->setObjectName(QStringLiteral("WaitText"));
    m_wait->setAlignment(Qt::AlignCenter);
    m_wait->setStyleSheet(QStringLiteral("background: rgba(255,255,225,230); border: 1px solid #999; padding: 12px;"));
    // The wait text sits in no layout; showWait places it over the window by hand.
    m_wait->hide();

    // The option dialogs, in the main menu and in the menu bar's options menu.
    QMenu *options = menuBar()->addMenu(QStringLiteral("选项(&O)"));
    options->setObjectName(QStringLiteral("OptionsMenu"));
    const struct
    {
        int page;
        const char *caption;
        const char *name;
    } pages[] = {{100, "邮箱账号设置", "ActAccounts"}, {101, "标签管理", "ActLabels"}, {102, "邮件签名", "ActSignatures"},
                 {104, "邮件模板", "ActTemplates"},    {103, "邮件黑名单", "ActBlacklist"}};
    for (const auto &p : pages) {
        QAction *a = options->addAction(QString::fromUtf8(p.caption));
        a->setObjectName(QLatin1String(p.name));
        a->setData(p.page);
        const int page = p.page;
        // The caption is read from the action at trigger time, so OpenOptions reports under the
        // text the menu shows.
        connect(a, &QAction::triggered, this, [this, page, a] { OpenOptions(page, a->text()); });
    }

    // The module pages, one item each.
    m_modules = menuBar()->addMenu(QStringLiteral("模块(&M)"));
    m_modules->setObjectName(QStringLiteral("ModulesMenu"));
    // The mail tools, in the main menu and in the menu bar's tools menu, with the tools
    // menu of the page shown.
    QMenu *tools = menuBar()->addMenu(QStringLiteral("工具(&T)"));
    tools->setObjectName(QStringLiteral("ToolsMenu"));
    QAction *rules = tools->addAction(QStringLiteral("邮件分类规则"), this,
                                      [this] { m_services->ShowForm(QStringLiteral("mailguize"), ShowFormWindow); });
    rules->setObjectName(QStringLiteral("MenuRules"));
    QAction *log = tools->addAction(QStringLiteral("日志查看"), this,
                                    [this] { m_services->ShowForm(QStringLiteral("systemlog"), ShowFormWindow); });
    log->setObjectName(QStringLiteral("MenuLog"));
    tools->addSeparator();
    m_pageTools = tools->addAction(QStringLiteral("本页工具"));
    m_pageTools->setObjectName(QStringLiteral("ActTools"));
    connect(m_pageTools, &QAction::triggered, this, [this, tools] {
        if (auto *t = qobject_cast<IToolsMenu *>(currentPageForm())) {
            // The page's own menu pops up at the bottom-left corner of the Tools menu title,
            // mapped to global coordinates.
            const QPoint p = menuBar()->mapToGlobal(menuBar()->actionGeometry(tools->menuAction()).bottomLeft());
            t->GetOPenMenu(p.x(), p.y());
        }
    });
    // Offered only where the page shown has tools of its own (the mail page has none).
    m_pageTools->setEnabled(false);
    connect(m_pages, &QStackedWidget::currentChanged, this, &TFrmMain::updatePageTools);

    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("HostMenu"));
    m_menu->addAction(QStringLiteral("收取所有账号"), this, [this] { m_services->ReceiveMail(QString()); });
    m_menu->addSeparator();
    // The same QAction objects are added, so enabling or disabling m_pageTools acts in both menus
    // at once.
    m_menu->addActions(options->actions());
    m_menu->addSeparator();
    m_menu->addActions(tools->actions());
    m_menu->addSeparator();
    m_menu->addAction(QStringLiteral("退出"), qApp, &QApplication::quit);

    connect(services, &THostServices::statusChanged, this, &TFrmMain::showStatus);
    connect(services, &THostServices::waitChanged, this, &TFrmMain::showWait);
    connect(services, &THostServices::alertShown, this, &TFrmMain::showAlert);
    connect(services, &THostServices::mainMenuRequested, this, [this](const QPoint &p) { m_menu->popup(p); });
}

void TFrmMain::OpenOptions(int page, const QString &caption)
{
    const auto service = SysQuery<IMailOptions>();
    if (!service) {
        showStatus(0, caption + QStringLiteral("：此功能尚未安装"));
        return;
    }
    service->MailOptions(page);
}

QWidget *TFrmMain::dockPage(const QString &name)
{
    auto *page = new QWidget(m_pages);
    page->setObjectName(QStringLiteral("Page_") + name);
    // If the stack was empty, adding the page makes it current and currentChanged fires before the
    // form is embedded.
    m_pages->addWidget(page);
    QWidget *form = m_services->EmbedForm(name, page, QString());
    if (!form) {
        // On failure the page leaves no trace: it is removed, deleted, never entered in m_pageOf,
        // and null is returned.
        m_pages->removeWidget(page);
        delete page;
        return nullptr;
    }
    // Only the first page docked sets CurrModulesID, because that page is the one shown.
    if (m_pages->count() == 1)
        CurrModulesID = m_services->GetFormIndex(name);
    m_pageOf.insert(name, page);
    // The page became the current one before its form was in it.
    updatePageTools();
    return form;
}

QWidget *TFrmMain::currentPageForm() const
{
    QWidget *page = m_pages->currentWidget();
    // The form is taken as a direct child widget of the page, found by findChild.
    return page ? page->findChild<QWidget *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

void TFrmMain::updatePageTools()
{
    m_pageTools->setEnabled(qobject_cast<IToolsMenu *>(currentPageForm()) != nullptr);
}

QAction *TFrmMain::addPageAction(const QString &name, const QString &caption)
{
    QAction *a = m_modules->addAction(caption);
    a->setObjectName(QStringLiteral("ActPage_") + name);
    // The count includes the action just added, so the first module gets Ctrl+1 and the third gets
    // Ctrl+3. The cap of 8 gives Ctrl+9 to the ninth action and every later one.
    a->setShortcut(QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_1 + std::min(int(m_modules->actions().size()) - 1, 8))));
    connect(a, &QAction::triggered, this, [this, name] { ShowModulePage(name); });
    return a;
}

QWidget *TFrmMain::AddModulePage(const QString &name)
{
    QWidget *form = dockPage(name);
    if (form)
        addPageAction(name, form->windowTitle().isEmpty() ? name : form->windowTitle());
    return form;
}

void TFrmMain::AddLazyModulePage(const QString &name, const QString &caption)
{
    // An unregistered name is neither remembered nor offered in the menu.
    if (m_services->GetFormIndex(name) < 0)
        return;
    m_lazy.insert(name, caption);
    addPageAction(name, caption);
}

QWidget *TFrmMain::DockCustomerTree(const QString &name)
{
    QWidget *tree = m_services->EmbedForm(name, m_customerSide, QString());
    if (!tree)
        return nullptr;
    m_customerTree = tree;
    m_customerSide->show();
    // The tree gets 190 px and the pages the rest, but at least 400; at the starting width of 1180
    // that is 990.
    m_body->setSizes({190, std::max(400, width() - 190)});
    return tree;
}

bool TFrmMain::ShowModulePage(const QString &name)
{
    QWidget *page = m_pageOf.value(name);
    if (!page && m_lazy.contains(name)) {
        // take removes the entry, so docking is tried once; after a failure later calls find
        // neither page nor entry and return false silently.
        const QString caption = m_lazy.take(name);
        if (!dockPage(name)) {
            showStatus(0, caption + QStringLiteral("：此功能尚未安装"));
            return false;
        }
        page = m_pageOf.value(name);
    }
    if (!page)
        return false;
    m_pages->setCurrentWidget(page);
    CurrModulesID = m_services->GetFormIndex(name);
    // The page shown follows the customer focused in the tree, as on a focus change.
    if (m_customerTree)
        QMetaObject::invokeMethod(m_customerTree, "DriveCurrentPage");
    return true;
}

QString TFrmMain::StatusText(int section) const
{
    // Any section other than 1 reads section 0.
    return m_status[section == 1 ? 1 : 0]->text();
}

void TFrmMain::showStatus(int IType, const QString &text)
{
    m_status[IType == 1 ? 1 : 0]->setText(text);
    // main connects this signal to its state-file write, so each status text refreshes that file.
    emit statusShown();
}

void TFrmMain::showWait(const QString &text, bool shown)
{
    if (!shown) {
        m_wait->hide();
        return;
    }
    m_wait->setText(text);
    // Resizing to the new text comes first, so the centring below uses the text's current size and
    // the window's current size.
    m_wait->adjustSize();
    m_wait->move((width() - m_wait->width()) / 2, (height() - m_wait->height()) / 2);
    m_wait->raise();
    m_wait->show();
}

void TFrmMain::showAlert(const THostServices::Alert &alert)
{
    // A small toast at the bottom right of the screen, gone after a few seconds.
    auto *toast = new QLabel(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    // The toast has no parent; the close from the single-shot timer deletes it, and the timer is
    // bound to the toast.
    toast->setAttribute(Qt::WA_DeleteOnClose);
    toast->setAttribute(Qt::WA_ShowWithoutActivating);
    toast->setObjectName(QStringLiteral("AlertToast"));
    // Plain text keeps a caption or subject from being read as markup.
    toast->setTextFormat(Qt::PlainText);
    toast->setText(alert.caption + QLatin1Char('\n') + alert.subject);
    toast->setStyleSheet(QStringLiteral("background: #fdfdf0; border: 1px solid #888; padding: 10px;"));
    toast->adjustSize();
    if (QScreen *screen = QApplication::primaryScreen()) {
        const QRect r = screen->availableGeometry();
        // The toast sits 12 px in from the bottom-right of the screen's available area, leaving
        // any taskbar clear.
        toast->move(r.right() - toast->width() - 12, r.bottom() - toast->height() - 12);
    }
    toast->show();
    QTimer::singleShot(5000, toast, &QWidget::close);
    // The desktop notice goes out in addition to the toast.
    mt::SendDesktopNotice(alert.caption, alert.subject);
}
