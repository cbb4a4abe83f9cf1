#pragma once
// The customer's own folder of files (Storage/CustFile/<CustID>) without widgets: the
// folder itself, the breadcrumb of a folder inside it, and copying files and folders in
// and out. A copy never replaces what is already there and never follows a symbolic link
// out of what it copies.
#include <QString>
#include <QStringList>
#include <functional>

namespace mt::customers {

// <program folder>Storage/CustFile/<custId>, created owner-only when missing. Throws for
// an id that is not a positive number.
QString CustomerFolder(qint64 custId);

// True when path is root or lies below it, symbolic links resolved on both sides.
bool InsideFolder(const QString &root, const QString &path);

// The breadcrumb of folder current under root: rootText, then one item per folder below
// root. Empty when current is not inside root.
QStringList FolderCrumbs(const QString &root, const QString &current, const QString &rootText);
// The folder that crumb k (0 = root) stands for.
QString CrumbFolder(const QString &root, const QStringList &crumbs, int k);

// The last path component ("a/b/c" -> "c"; a trailing separator is ignored).
QString LastComponent(const QString &path);

// Copies each path (file or folder tree) into folder target, in order. A name that exists
// there already is left untouched and gives "<name> 文件夹复制失败，目录已存在"; a failed copy
// gives "<name> 文件复制失败". Returns these warnings; progress gets (done, total) per path.
QStringList CopyIntoFolder(const QStringList &paths, const QString &target,
                           const std::function<void(int, int)> &progress = {});

} // namespace mt::customers
