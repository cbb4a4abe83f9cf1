/*
 * Resolves paths inside a customer folder and copies files and folders into a target folder.
 * Canonical resolves links where a path exists, and InsideFolder compares two such results across
 * a '/' boundary. CopyIntoFolder uses InsideFolder to refuse copying a folder into itself before
 * CopyTree copies the tree recursively. FolderCrumbs and CrumbFolder translate between a folder
 * and its breadcrumb.
 */
#include "plugins/clientcard/CustomerFiles.h"

#include "Public/core/uQvunit.h"
#include "plugins/clientcard/CustomerCard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>

namespace mt::customers {

namespace {

// canonicalFilePath is empty for a path that does not exist, so the cleaned absolute path is used
// instead and such a path can still be compared.
QString Canonical(const QString &path)
{
    const QString c = QFileInfo(path).canonicalFilePath();
    return c.isEmpty() ? QDir::cleanPath(QFileInfo(path).absoluteFilePath()) : c;
}

QString Warning(const QString &name, int key, const char *def)
{
    return name + QLatin1Char(' ') + CardText(key, QString::fromUtf8(def));
}

// Copies the tree at src (a real folder) to the new folder dst. Symbolic links to folders
// are left out; a link to a file is copied only when the file lies inside the tree.
bool CopyTree(const QString &srcRoot, const QString &src, const QString &dst)
{
    // The entries are read before the copy exists, so a copy never meets itself.
    const QFileInfoList entries =
        QDir(src).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    // mkdir fails when dst already exists, so an existing folder is never merged into; each new
    // folder is owner-only.
    if (!QDir().mkdir(dst, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return false;
    bool ok = true;
    // A failed entry does not stop the rest; ok only records that something failed.
    for (const QFileInfo &e : entries) {
        const QString to = dst + QLatin1Char('/') + e.fileName();
        if (e.isSymLink()) {
            const QString target = e.canonicalFilePath();
            if (target.isEmpty() || e.isDir() || !InsideFolder(srcRoot, target)) {
                wLog(QStringLiteral("TFClientCard.CopyFolder --symbolic link not copied: ") + e.absoluteFilePath());
                continue;
            }
            // The link target's contents are copied under the link's own name.
            ok = QFile::copy(target, to) && ok;
        } else if (e.isDir()) {
            ok = CopyTree(srcRoot, e.absoluteFilePath(), to) && ok;
        } else if (e.isFile()) {
            ok = QFile::copy(e.absoluteFilePath(), to) && ok;
        }
        // Sockets, pipes and devices are no files to keep.
    }
    return ok;
}

} // namespace

QString CustomerFolder(qint64 custId)
{
    if (custId <= 0)
        throw std::invalid_argument("no customer folder for customer id " + std::to_string(custId));
    return GetStorageDir(QStringLiteral("CustFile/") + QString::number(custId));
}

bool InsideFolder(const QString &root, const QString &path)
{
    const QString r = Canonical(root);
    const QString p = Canonical(path);
    // The added '/' keeps "/s/12" from counting as inside "/s/1"; a root that already ends in '/',
    // such as "/", is used as is.
    return p == r || p.startsWith(r.endsWith(QLatin1Char('/')) ? r : r + QLatin1Char('/'));
}

QStringList FolderCrumbs(const QString &root, const QString &current, const QString &rootText)
{
    if (!InsideFolder(root, current))
        return {};
    // rel is "." when current is the root, which gives just [rootText]; "x/y" gives [rootText,
    // "x", "y"].
    const QString rel = QDir(Canonical(root)).relativeFilePath(Canonical(current));
    QStringList out{rootText};
    if (rel != QLatin1String("."))
        out += rel.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return out;
}

QString CrumbFolder(const QString &root, const QStringList &crumbs, int k)
{
    QString path = root;
    // crumbs[0] is the root's display text, so it is skipped: with [root, x, y], k = 2 gives
    // root/x/y, and a k past the end stops at the last crumb.
    for (int i = 1; i <= k && i < crumbs.size(); ++i)
        path += QLatin1Char('/') + crumbs[i];
    return QDir::cleanPath(path);
}

QString LastComponent(const QString &path)
{
    QString p = path;
    // size > 1 keeps a lone "/" from being chopped to nothing.
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    const int at = p.lastIndexOf(QLatin1Char('/'));
    return at < 0 ? p : p.mid(at + 1);
}

QStringList CopyIntoFolder(const QStringList &paths, const QString &target, const std::function<void(int, int)> &progress)
{
    QStringList warnings;
    int done = 0;
    for (const QString &path : paths) {
        const QFileInfo src(path);
        const QString name = LastComponent(path);
        const QString to = QDir(target).filePath(name);
        // isSymLink also catches a dangling link, which exists() reports as missing.
        if (QFileInfo::exists(to) || QFileInfo(to).isSymLink()) {
            warnings << Warning(name, 514, "文件夹复制失败，目录已存在");
        } else if (src.isDir()) {
            // A folder copied into itself would never end.
            const QString root = Canonical(path);
            // A target inside the source folder is refused before anything is copied.
            if (InsideFolder(root, target) || !CopyTree(root, root, to))
                warnings << Warning(name, 516, "文件复制失败");
        } else if (!src.isFile() || !QFile::copy(path, to)) {
            warnings << Warning(name, 516, "文件复制失败");
        }
        // progress counts every path, whether it failed or not.
        if (progress)
            progress(++done, int(paths.size()));
    }
    return warnings;
}

} // namespace mt::customers
