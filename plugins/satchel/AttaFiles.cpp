/*
 * Copies the stored attachment files of messages out under cleaned, non-clashing names, either
 * into a new owner-only temporary folder or into a given folder. PartFilePath finds each stored
 * part, SafeBaseName cleans the shown name, and FreeNameIn picks a path that does not exist yet.
 * CopyToFolder returns the copied paths together with the names of the rows that could not be
 * copied.
 */
#include "plugins/satchel/AttaFiles.h"

#include "Public/reading/DisplayCache.h"
#include "Public/core/uQvunit.h"
#include "platform/win/System.h"

#include <QFileInfo>
#include <stdexcept>

namespace satchel {

QString PartFilePath(const AttaRow &row)
{
    const QString folder = mt::reading::MessageFolder(row.recpopId, row.fileDate);
    // The result is empty when the message folder is unknown or the guid is not a plain name, so a
    // guid holding path parts never reaches the file system.
    if (folder.isEmpty() || !mt::reading::IsPlainName(row.attaGuid))
        return {};
    return folder + row.attaGuid;
}

QString SafeBaseName(const QString &name)
{
    // Keeps the text after the last slash of either kind; "a/b\c.txt" gives "c.txt". With no
    // separator the index is -1, so mid(0) keeps the whole name.
    const QString base = name.mid(std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\'))) + 1);
    return mt::reading::SafeFileName(base);
}

QString NewOperationFolder()
{
    const QString root = GetTempDir() + QStringLiteral("AttaList/");
    QString error;
    if (!mt::makeOwnerOnlyDir(root, &error))
        throw std::runtime_error(("cannot make " + root + ": " + error).toStdString());
    // Each call makes a new GUID folder, so separate operations never share files. Failure to make
    // either folder throws.
    const QString dir = root + GuidNoBraces() + QLatin1Char('/');
    if (!mt::makeOwnerOnlyDir(dir, &error))
        throw std::runtime_error(("cannot make " + dir + ": " + error).toStdString());
    return dir;
}

QString FreeNameIn(const QString &folder, const QString &name)
{
    const QString dir = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    if (!QFileInfo::exists(dir + name))
        return dir + name;
    // "report.pdf" -> "report (2).pdf"; a name without extension, or a dot file, gets it at the end.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Requiring dot > 0 makes ".profile" count as having no extension, so it becomes ".profile
    // (2)".
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString ext = dot > 0 ? name.mid(dot) : QString();
    // The counter runs until a free name is found and starts at 2, since the plain name is the
    // first.
    for (int n = 2;; ++n) {
        const QString candidate = dir + stem + QStringLiteral(" (%1)").arg(n) + ext;
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
}

Copies CopyToTemp(const QList<AttaRow> &rows)
{
    if (rows.isEmpty())
        return {};
    return CopyToFolder(rows, NewOperationFolder());
}

Copies CopyToFolder(const QList<AttaRow> &rows, const QString &folder)
{
    Copies out;
    for (const AttaRow &row : rows) {
        const QString source = PartFilePath(row);
        if (source.isEmpty() || !QFileInfo(source).isFile()) {
            out.missing << row.name;
            continue;
        }
        const QString target = FreeNameIn(folder, SafeBaseName(row.name));
        // A failed copy records the row's name as missing, just like a row whose source file is
        // absent.
        if (mt::reading::CopyOut(source, target, false))
            out.files << target;
        else
            out.missing << row.name;
    }
    return out;
}

} // namespace satchel
