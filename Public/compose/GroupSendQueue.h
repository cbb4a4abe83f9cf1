#pragma once
// Group mailings handed to sending and not yet finished. The group window marks a group
// once its recipient mails are filed; the sending window clears the mark when its loop
// has gone through every row (or the user cancelled) and every row the server accepted
// is marked sent in the database. A mark left behind means the program ended mid-group:
// at the next start the host hands such a group to sending again, and the send goes on
// with the rows the server has not accepted yet.
// The mark also records each row the server accepted, on disk before the database is
// told: a row whose sent mark the database refused (or never got) is not sent again.
#include <QList>
#include <QSet>
#include <QtGlobal>

namespace mt::compose {

// groupsendlink.sendok. Under way: committed by the sender holding the group before the
// row's data goes out, so that whoever takes the group over (the holder cut off mid-row)
// never sends that row again on its own: only the holder knows whether the server took it.
constexpr int kGroupRowUnsent = 0;
constexpr int kGroupRowSent = 1;
constexpr int kGroupRowUnderWay = 2;

// Storage/GroupSend/<send id>: one file per marked group, a line per accepted row's gkey.
void MarkGroupPending(qint64 sendId);
void ClearGroupPending(qint64 sendId);
bool IsGroupPending(qint64 sendId);
// Appends the row to the group's mark (made when missing) and waits until it is on disk;
// false when it could not be written.
bool RecordGroupRowSent(qint64 sendId, qint64 gkey);
// The rows the mark records as accepted.
QSet<qint64> GroupRowsSent(qint64 sendId);

// Marked groups that still have generated rows not sent (mailid > 0, sendok unsent or
// under way: the send reports the latter), in id order. Marks of groups with nothing left are removed; a database error keeps the marks
// and returns nothing, so the next start tries again.
QList<qint64> ResumableGroupSends();

} // namespace mt::compose
