#pragma once
// The host's main window: module pages in the middle, status texts at the bottom (one
// section for reception, one for filing), the wait text and desktop alerts on top.
#include "Public/gui/HostServices.h"
#include <QHash>
#include <QMainWindow>

class QLabel;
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
    QStackedWidget *m_pages;
    QLabel *m_status[2];
    QLabel *m_wait;
    QMenu *m_menu;
    QMenu *m_modules;
    QHash<QString, QWidget *> m_pageOf;
};
