#pragma once
// Option/SendMail.Bin: the ids of sent mails, one decimal id a line, appended by the
// sending window after each accepted mail and taken by the address-list service, which
// turns their recipients into completion entries. Writers and the taker meet under the
// lock file SendMail.Bin.lock, so an id appended while the list is being taken is never
// lost: it lands either in the taken file or in a new SendMail.Bin.
#include <QList>
#include <QString>

namespace mt::compose {

// Appends the id as a line (the file is created when missing); only positive decimal ids
// are written. False when it could not be written.
bool AppendSendMailBin(const QString &mailId);

// The ids waiting in the list, moved under the lock into a private work file (which also
// keeps the ids of an earlier take that was never confirmed). Lines that are no positive
// integer are skipped. existed: there was a list or a work file at all.
struct TakenSendMail
{
    bool existed = false;
    QList<qint64> ids;
};
TakenSendMail TakeSendMailBin();
// The ids of the last take are handled: the work file goes.
void ConfirmSendMailBin();

} // namespace mt::compose
