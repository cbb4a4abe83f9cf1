#pragma once
// The Workbench's factory services: a message file turned into a display folder of the
// reading cache's shape, and the look-up of a stored mail's file.
#include "Public/frame/uHotIntf.h"
#include <QObject>

class TemlFileMime : public QObject, public IEmlFileMime
{
    Q_OBJECT
    Q_INTERFACES(IEmlFileMime)
public:
    void GetEmlFileMime(const QString &FileName, int Mode, QString &Folder) override;
};

class TDelMailFile : public QObject, public IDelMailFiles
{
    Q_OBJECT
    Q_INTERFACES(IDelMailFiles)
public:
    void DelFilesMail(const QString &MailID) override;
    // What the last call found (account id, date folder, file name).
    QString RecpopID, FileDate, FileGuid;
};
