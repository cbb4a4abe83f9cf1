#pragma once
// Stand-in forms and services of the Courier module: they implement the module
// interfaces and record every call they get, until the real ones replace them.
#include "Public/gui/TPlaceholderForm.h"
#include "Public/uHotIntf.h"

class TFCourier : public TPlaceholderForm, public IMailSend
{
    Q_OBJECT
    Q_INTERFACES(IMailSend)
public:
    Q_INVOKABLE explicit TFCourier(QWidget *parent = nullptr);
    void SetSend(const QString &MailID, int GroupMails) override;
};

class TReadReceiptTo : public TPlaceholderService, public IReadReceiptTo
{
    Q_OBJECT
    Q_INTERFACES(IReadReceiptTo)
public:
    TReadReceiptTo();
    bool SendReadReceiptTo(const QString &Json) override;
};

