#pragma once
// Group mailings handed to sending and not yet finished. The group window marks a group
// once its recipient mails are filed; the sending window clears the mark when its loop
// has gone through every row (or the user cancelled). A mark left behind means the
// program ended mid-group: at the next start the host hands such a group to sending
// again, and the send goes on with the rows the server has not accepted yet.
#include <QList>
#include <QtGlobal>

namespace mt::compose {

// Storage/GroupSend/<send id>: one empty file per marked group.
void MarkGroupPending(qint64 sendId);
void ClearGroupPending(qint64 sendId);
bool IsGroupPending(qint64 sendId);

// Marked groups that still have generated rows not sent (mailid > 0, sendok 0), in id
// order. Marks of groups with nothing left are removed; a database error keeps the marks
// and returns nothing, so the next start tries again.
QList<qint64> ResumableGroupSends();

} // namespace mt::compose
