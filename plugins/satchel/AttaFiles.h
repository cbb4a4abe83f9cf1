#pragma once
// Copies of attachments out of the message store: every operation copies into a fresh
// folder of its own under Temp/AttaList/ (two attachments of one name never meet), under
// the attachment's name reduced to a safe base name, without the execute bit. Saving into a
// folder of the user's never replaces a file there: the copy takes a " (2)" name instead.
#include "plugins/satchel/AttaQuery.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace satchel {

// <program>Storage/<RecpopID>/Mails/<FileDate>/<AttaGuid>; "" when one of them is no plain name.
QString PartFilePath(const AttaRow &row);
// The last component of a name from a mail, fit for a file name ("../../evil.sh" -> "evil.sh").
QString SafeBaseName(const QString &name);
// A new, empty folder under Temp/AttaList/ for one operation, with a trailing '/'.
QString NewOperationFolder();
// folder + name when no file has that name, else the first free "name (2).ext", "(3)", ...
QString FreeNameIn(const QString &folder, const QString &name);

struct Copies
{
    QStringList files;    // the copies made, in row order
    QStringList missing;  // names of rows whose part file is not there
};
// Each row copied into a fresh operation folder (open and forward); a second attachment of
// one name takes a " (2)" name there, so a new mail can carry both. Throws
// std::runtime_error when the folder cannot be made.
Copies CopyToTemp(const QList<AttaRow> &rows);
// Each row copied into folder under a free name (save several into the user's folder).
Copies CopyToFolder(const QList<AttaRow> &rows, const QString &folder);

} // namespace satchel
