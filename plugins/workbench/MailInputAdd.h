#pragma once
// The address-list service: the completion list of the compose window, Option/LetterRoll.Bin,
// and the files it is merged from: MailAddList.Bin (addresses of sent mail), MailAddlinks.Bin
// (customer and personal contacts, the enterprise address books). All are UTF-8 text with a
// byte-order mark, one address a line. Called from worker threads; the runs of all service
// objects of the process take turns, and every batch of lines is written in the main thread.
#include "Public/frame/uHotIntf.h"

#include <QObject>
#include <QString>
#include <QStringList>

class TMailInputAdd : public QObject, public IMailInputAddList
{
    Q_OBJECT
    Q_INTERFACES(IMailInputAddList)
public:
    // Flag 0: the mails listed in Option/SendMail.Bin; any other: every sent mail (the
    // sent-mail file is rebuilt).
    void SetMailInputAddList(int Flag) override;
    // Rebuilds MailAddlinks.Bin from the contacts and the enterprise address books.
    void GetMailLinkList() override;
    // Merges MailAddlinks.Bin, MailAddList.Bin (last line first) and the old list into a
    // new LetterRoll.Bin, one entry per address (case ignored), the first occurrence's form.
    void GetMailAllNew() override;
};

namespace mt::workbench {

// The lines of one saved enterprise address book (people and mailing lists).
QStringList EnterpriseLines(const QString &xmlPath);

} // namespace mt::workbench
