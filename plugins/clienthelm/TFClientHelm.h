#pragma once
// The customer tool window ("客户管理"): the customer list and the customer card docked on
// two hidden pages, switched as the customer tree's focus moves (a group shows the list, a
// customer the card), and the tools menu that opens the base-data editor.
#include "Public/gui/TFBasefrom.h"
#include "Public/frame/uHotIntf.h"

class QMenu;
class QStackedWidget;

class TFClientHelm : public TFBasefrom, public IModulesGetCustInof, public IToolsMenu
{
    Q_OBJECT
    Q_INTERFACES(IModulesGetCustInof IToolsMenu)
    Q_PROPERTY(QString CurrCustID READ CurrCustID)
    Q_PROPERTY(int PageIndex READ PageIndex)
public:
    Q_INVOKABLE explicit TFClientHelm(QWidget *parent = nullptr);

    void GetClientCard(ClientGrove *Data) override;
    void GetOPenMenu(int X, int Y) override;

    QString CurrCustID() const { return m_currCustID; }
    // 0 the customer list, 1 the customer card.
    int PageIndex() const;
    QMenu *ToolsMenu() const { return m_menu; }
    // The base-data editor on the tab at this position, modal.
    void ShowBaseInfo(int page);
    void OpenHelp();

protected:
    void FormShow() override;

private:
    template <class Fn>
    void Guarded(const char *where, Fn &&fn);
    void LoadMode();

    QStackedWidget *m_pages = nullptr;
    QWidget *m_panel1 = nullptr, *m_panel2 = nullptr;
    QMenu *m_menu = nullptr;
    QString m_currCustID;
    bool m_docked = false;
};
