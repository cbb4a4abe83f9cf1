#pragma once
// The reception module's address-book service (IRecEaLinker): each call starts one
// download of the address's company address book, which runs on its own and frees itself;
// the caller never waits.
#include "Public/frame/uHotIntf.h"

#include <QObject>

class TRecEaLinker : public QObject, public IRecEaLinker
{
    Q_OBJECT
    Q_INTERFACES(IRecEaLinker)
public:
    TRecEaLinker();
    void GetTarvoEa(const QString &EMail, const QString &PassWord) override;
};
