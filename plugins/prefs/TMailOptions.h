#pragma once
// The options service: opens one option dialog by page number, modally, and frees it.
// 100 accounts, 101 labels, 102 signatures, 103 blacklist, 104 templates; any other page
// does nothing. No failure of a dialog leaves the service.
#include "Public/frame/uHotIntf.h"

#include <QObject>

class QDialog;
class QWidget;

class TMailOptions : public QObject, public IMailOptions
{
    Q_OBJECT
    Q_INTERFACES(IMailOptions)
public:
    TMailOptions();
    void MailOptions(int Page) override;

    // The dialog of a page (null for a page without one).
    static QDialog *CreatePage(int Page, QWidget *parent);
};
