#pragma once
// The host's main window: the customer tree on the left, module pages beside it, status
// texts at the bottom (one section for reception, one for filing), the wait text and
// desktop alerts on top.
#include "Public/gui/HostServices.h"
#include <QHash>
#include <QMainWindow>

class QAction;
class QLabel;
class QSplitter;
class QStackedWidget;
class QMenu;

class TFrmMain : public QMainWindow
{
    Q_OBJECT
public:
    explicit TFrmMain(THostServices *services, QWidget *parent = nullptr);

    // Docks the module page registered under name and offers it in the module menu; null
    // when it is not registered.
    QWidget *AddModulePage(const QString &name);
    // Offers the page in the module menu and docks it when first shown: a page that brings
    // a browser costs the start nothing until the user asks for it.
    void AddLazyModulePage(const QString &name, const QString &caption);
    // Docks the customer tree beside the pages; focusing a customer drives the page shown.
    QWidget *DockCustomerTree(const QString &name);
    // Shows the page docked for name; false when there is none.
    bool ShowModulePage(const QString &name);
    QString StatusText(int section) const;
    QMenu *MainMenu() const { return m_menu; }
    // Opens an option dialog through the options service; says so when it is not installed.
    void OpenOptions(int page, const QString &caption);

signals:
    void statusShown();

private:
    void showStatus(int IType, const QString &text);
    void showWait(const QString &text, bool shown);
    void showAlert(const THostServices::Alert &alert);

    THostServices *m_services;
    QAction *addPageAction(const QString &name, const QString &caption);
    QWidget *dockPage(const QString &name);
    // The module form docked in the page shown; null when none.
    QWidget *currentPageForm() const;
    void updatePageTools();

    QSplitter *m_body;
    QWidget *m_customerSide;
    QWidget *m_customerTree = nullptr;
    QStackedWidget *m_pages;
    QLabel *m_status[2];
    QLabel *m_wait;
    QMenu *m_menu;
    QMenu *m_modules;
    QAction *m_pageTools;
    QHash<QString, QWidget *> m_pageOf;
    QHash<QString, QString> m_lazy;   // name -> caption, until docked
};
