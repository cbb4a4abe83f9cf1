/*
 * The customer tool window stacks two pages, the customer list (index 0) and the customer card
 * (index 1). Each page is an empty panel that LoadMode fills once with the host's registered
 * forms. GetClientCard picks the page from the incoming data and passes the data on to the list or
 * card form. The tools menu built in the constructor opens the modal base-data editor at a tab
 * position, or opens the help site. Every entry point runs inside Guarded, which hands the call to
 * LogGuarded under this class's name.
 */
#include "plugins/clienthelm/TFClientHelm.h"

#include "Public/core/HelpSite.h"
#include "Public/core/Globals.h"
#include "Public/core/LogGuard.h"
#include "Public/frame/MailRecords.h"
#include "Public/gui/Prompts.h"
#include "Public/frame/uIntFunct.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"
#include "plugins/clienthelm/BaseData.h"
#include "plugins/clienthelm/TFCustBaseInfo.h"

#include <QDesktopServices>
#include <QMenu>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>

using namespace mt::customers;

TFClientHelm::TFClientHelm(QWidget *parent) : TFBasefrom(parent)
{
    setObjectName(QStringLiteral("TFClientHelm"));
    setWindowTitle(HelmText("001", QStringLiteral("客户管理")));
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    m_pages = new QStackedWidget(this);
    m_pages->setObjectName(QStringLiteral("CustPanelControl"));
    m_panel1 = new QWidget(m_pages);
    m_panel1->setObjectName(QStringLiteral("Panel1"));
    m_panel2 = new QWidget(m_pages);
    m_panel2->setObjectName(QStringLiteral("Panel2"));
    // Each panel gets a margin-free layout so the embedded form fills it; the order of adding
    // fixes list as page 0 and card as page 1.
    for (QWidget *p : {m_panel1, m_panel2}) {
        auto *pl = new QVBoxLayout(p);
        pl->setContentsMargins(0, 0, 0, 0);
        m_pages->addWidget(p);
    }
    lay->addWidget(m_pages);

    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("ToolsMenu"));
    const struct
    {
        const char *name, *key, *def;
    } items[] = {{"ActCustType", "100", "客户类型"}, {"ActCustFrom", "200", "客户来源"}, {"ActCustGrade", "300", "客户等级"},
                 {"ActTrackLabel", "400", "跟进标签"}, {"ActTrackStage", "500", "跟进阶段"}, {"ActTrackWay", "600", "跟进方式"}};
    // page counts the menu entries, so the six items must stay in the editor's tab order for each
    // entry to open its own tab.
    int page = 0;
    for (const auto &item : items) {
        QAction *a = m_menu->addAction(HelmText(item.key, QString::fromUtf8(item.def)));
        a->setObjectName(QLatin1String(item.name));
        // The menu opens the editor by the tab's position.
        connect(a, &QAction::triggered, this, [this, page] { ShowBaseInfo(page); });
        ++page;
    }
    m_menu->addSeparator();
    QAction *help = m_menu->addAction(LangText(QStringLiteral("1111"), QStringLiteral("100"), QStringLiteral("帮助")));
    help->setObjectName(QStringLiteral("ActHelp"));
    connect(help, &QAction::triggered, this, [this] { OpenHelp(); });
    FormCreate();
}

template <class Fn>
void TFClientHelm::Guarded(const char *where, Fn &&fn)
{
    LogGuarded("TFClientHelm", where, std::forward<Fn>(fn));
}

void TFClientHelm::FormShow()
{
    TFBasefrom::FormShow();
    Guarded("FormShow", [this] { LoadMode(); });
}

void TFClientHelm::LoadMode()
{
    // Embedding happens once. m_docked is set only after the host registry is found, so a show
    // without a registry leaves a later call free to try again.
    if (m_docked)
        return;
    IClsRegister *reg = SysHostIntf<IClsRegister>();
    if (!reg)
        return;
    m_docked = true;
    reg->EmbedForm(QStringLiteral("ClientRoll"), m_panel1, QString());
    reg->EmbedForm(QStringLiteral("ClientCard"), m_panel2, QString());
    m_pages->setCurrentIndex(0);
}

int TFClientHelm::PageIndex() const
{
    return m_pages->currentIndex();
}

void TFClientHelm::GetClientCard(ClientGrove *Data)
{
    Guarded("GetClientCard", [&] {
        if (!Data)
            return;
        LoadMode();
        // Data whose CustType is "LIST" goes to the list form on page 0; anything else is taken as
        // a customer for the card.
        if (Data->CustType == QLatin1String("LIST")) {
            m_pages->setCurrentIndex(0);
            CallFormDropped<ICustCurrData>(QStringLiteral("ClientRoll"), [Data](ICustCurrData *roll) { roll->GetCurrData(Data); });
            return;
        }
        m_pages->setCurrentIndex(1);
        if (!m_currCustID.isEmpty() && m_currCustID == Data->CustID) {
            // The same customer with as many contacts as the card loaded: the card (and any
            // edit not saved yet) stays as it is.
            mt::db::Connection conn;
            const mt::db::Result r = conn.exec(QStringLiteral("SELECT COUNT(*) AS ct FROM custlinker WHERE \"CustID\" = $1"),
                                               {m_currCustID.trimmed().toLongLong()});
            // The contact count is read with the trimmed ID converted to a number. If it differs
            // from CurrClientRollCount, the card is reloaded.
            if (r.toInt(0, QStringLiteral("ct")) == CurrClientRollCount)
                return;
        }
        CallFormDropped<ICustCurrData>(QStringLiteral("ClientCard"), [Data](ICustCurrData *card) { card->GetCurrData(Data); });
        // Remembered only after the card got the data, so the next call for the same customer can
        // be checked against it.
        m_currCustID = Data->CustID;
    });
}

void TFClientHelm::GetOPenMenu(int X, int Y)
{
    Guarded("GetOPenMenu", [&] { m_menu->popup(QPoint(X, Y)); });
}

void TFClientHelm::ShowBaseInfo(int page)
{
    Guarded("MenuBaseInfoClick", [&] {
        // Each call makes a new editor on the stack; exec blocks until it closes, and the editor
        // is destroyed on return.
        TFCustBaseInfo editor(this);
        editor.SetPageindex(page);
        editor.exec();
    });
}

void TFClientHelm::OpenHelp()
{
    Guarded("MenuHelpClick", [&] {
        const QString url = HelpPageUrl(QStringLiteral("help/kehu.html"));
        // An empty help address shows a notice instead of opening a browser.
        if (url.isEmpty()) {
            mt::gui::ShowMessage(this, QMessageBox::Information, HelmText("700", QStringLiteral("提示")),
                                 QStringLiteral("尚未设置帮助网站的地址。"));
            return;
        }
        QDesktopServices::openUrl(QUrl(url));
    });
}
