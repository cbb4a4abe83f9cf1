#pragma once
// What a reception may leave behind in an account's store: every file under Mails/ that
// no job file names and every file in In/ that is no finished job file (temporary files
// included). Empty when nothing was left over.
#include "Public/reception/ReceptionFiles.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSet>
#include <QStringList>

namespace mt::test {

// store: Storage/<account>/ with its trailing '/'.
inline QStringList strayStoreFiles(const QString &store)
{
    QSet<QString> named;
    for (const QString &name : QDir(store + "In").entryList({"*.json"}, QDir::Files))
        if (const auto job = mt::reception::ReceiveJob::parse(readFile(store + "In/" + name)))
            named << QFileInfo(job->path).absoluteFilePath();
    QStringList out;
    for (QDirIterator it(store + "Mails", QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
        const QString f = QFileInfo(it.next()).absoluteFilePath();
        if (!named.contains(f))
            out << f;
    }
    for (const QString &name : QDir(store + "In").entryList(QDir::Files | QDir::Hidden))
        if (!name.endsWith(QLatin1String(".json")) || name.startsWith(QLatin1Char('.')))
            out << name;
    return out;
}

} // namespace mt::test
