#pragma once
// Stand-in forms and services of the Glance module: they implement the module
// interfaces and record every call they get, until the real ones replace them.
#include "Public/gui/TPlaceholderForm.h"
#include "Public/uHotIntf.h"

class TFGlance : public TPlaceholderForm, public IGlance
{
    Q_OBJECT
    Q_INTERFACES(IGlance)
public:
    Q_INVOKABLE explicit TFGlance(QWidget *parent = nullptr);
    void GetDispMail(EMailDisp *p) override;
    void GetDispMail(const QModelIndex &Node) override;
    void GetDispMail(int DispMailID, bool ShowMenu) override;
    void WebNull() override;
    void SetWebDisp() override;
    void GetDisplayHtml() override;
    void SetMemo(const QString &Memo) override;
    void ShowEmailFile(const QString &FileName) override;
    void ShowDispExMenu(int Value) override;
};

class TFGlanceEx : public TPlaceholderForm, public IGlance
{
    Q_OBJECT
    Q_INTERFACES(IGlance)
public:
    Q_INVOKABLE explicit TFGlanceEx(QWidget *parent = nullptr);
    void GetDispMail(EMailDisp *p) override;
    void GetDispMail(const QModelIndex &Node) override;
    void GetDispMail(int DispMailID, bool ShowMenu) override;
    void WebNull() override;
    void SetWebDisp() override;
    void GetDisplayHtml() override;
    void SetMemo(const QString &Memo) override;
    void ShowEmailFile(const QString &FileName) override;
    void ShowDispExMenu(int Value) override;
};

