/*
 * Keeps the RecJson folder under the temp directory: node files that each carry one JSON notice,
 * and Receive.ini whose REC section holds flags read once. Every path goes through RecJsonDir,
 * which makes the folder owner-only on each call. Flags are set by SetReceiveFlag and consumed by
 * TakeReceiveFlag; NewMailToNode writes node files and the two Pending functions list them in name
 * order.
 */
#include "Public/reception/DecoderNotices.h"

#include "Public/reception/ReceptionFiles.h"
#include "Public/core/uQvunit.h"
#include "platform/win/IniFile.h"
#include "platform/win/System.h"

#include <QDir>
#include <QDirIterator>
#include <algorithm>
#include <QUuid>

namespace mt::notices {

QString RecJsonDir()
{
    const QString dir = GetTempDir() + QStringLiteral("RecJson");
    mt::makeOwnerOnlyDir(dir);
    return dir;
}

QString ReceiveIniPath() { return RecJsonDir() + QStringLiteral("/Receive.ini"); }

QString NodeFileName()
{
    return mt::reception::NewJobFileName();
}

QString NewMailToNode(const QByteArray &nodeJson)
{
    // The name follows the reception job-file naming, so IsJobFileName in the listings below
    // accepts it.
    const QString path = RecJsonDir() + QLatin1Char('/') + NodeFileName();
    QString err;
    // A node only drives a live update of the workspace: it need not survive a crash.
    if (!mt::writeFileAtomic(path, nodeJson + "\r\n", &err, mt::Durability::Volatile)) {
        wLog(QStringLiteral("TfunwrapEXE.NewMailToNode --") + err);
        // On a failed write the error is logged and "" returned, so no node exists for the caller
        // to track.
        return {};
    }
    return path;
}

bool SetReceiveFlag(const QString &key, const QString &value)
{
    mt::IniFile ini(ReceiveIniPath());
    return ini.transact([&](mt::IniDocument &doc) {
        doc.setValue(QStringLiteral("REC"), key, value);
        return true;
    });
}

QString TakeReceiveFlag(const QString &key)
{
    QString was;
    mt::IniFile ini(ReceiveIniPath());
    // Reading and clearing in one transaction makes each set value come back once; an empty value
    // commits nothing and returns "".
    ini.transact([&](mt::IniDocument &doc) {
        was = doc.value(QStringLiteral("REC"), key);
        if (was.isEmpty())
            return false;
        doc.setValue(QStringLiteral("REC"), key, QString());
        return true;
    });
    return was;
}

QStringList PendingNodeFiles()
{
    QDir dir(RecJsonDir());
    QStringList out;
    // Top level only, sorted by name; files that are not job files are ignored.
    const QStringList names = dir.entryList(QDir::Files, QDir::Name);
    for (const QString &n : names)
        if (mt::reception::IsJobFileName(n))
            out << dir.filePath(n);
    return out;
}

QStringList PendingNodeFilesWithSubfolders()
{
    QList<QPair<QString, QString>> found; // (file name, full path)
    QDirIterator it(RecJsonDir(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = it.fileName();
        if (mt::reception::IsJobFileName(name))
            found.append({name, path});
    }
    // Pairs sort by file name first, so nodes from different subfolders interleave by name and the
    // path only breaks ties.
    std::sort(found.begin(), found.end());
    QStringList out;
    for (const auto &f : std::as_const(found))
        out << f.second;
    return out;
}

} // namespace mt::notices
