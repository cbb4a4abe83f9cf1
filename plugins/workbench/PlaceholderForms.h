#pragma once
// Stand-in forms and services of the Workbench module: they implement the module
// interfaces and record every call they get, until the real ones replace them.
#include "Public/gui/TPlaceholderForm.h"
#include "Public/uHotIntf.h"

class TFShowlog : public TPlaceholderForm
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit TFShowlog(QWidget *parent = nullptr);
};

class TFMoveMailBox : public TPlaceholderForm
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit TFMoveMailBox(QWidget *parent = nullptr);
};

class TFMailPrint : public TPlaceholderForm, public IMailPrint
{
    Q_OBJECT
    Q_INTERFACES(IMailPrint)
public:
    Q_INVOKABLE explicit TFMailPrint(QWidget *parent = nullptr);
    void GetPrintMail(const QString &MailID) override;
};

class TFMailGuiZe : public TPlaceholderForm
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit TFMailGuiZe(QWidget *parent = nullptr);
};

class TFGuizeMoveFolder : public TPlaceholderForm
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit TFGuizeMoveFolder(QWidget *parent = nullptr);
};
