#pragma once
// The first-start service of the options module: the add-mailbox wizard without the
// account settings form around it.
#include "Public/frame/uHotIntf.h"

#include <QObject>

class TMailUserAdd : public QObject, public IMailUserAdd
{
    Q_OBJECT
    Q_INTERFACES(IMailUserAdd)
public:
    TMailUserAdd();
    void AddMailUser(QWidget *Parent) override;
};
