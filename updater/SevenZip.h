#pragma once
// Password-protected 7z packages through Debian's 7zz: the key goes in on standard input
// (never on a command line, where every local user could read it). A package is listed
// first and refused when an entry is absolute, climbs out with "..", or is a link; it is
// then extracted into a fresh staging folder beside its target and each file renamed over
// the one it replaces, so every target file is either the old one or the new one, also
// after a crash, a wrong key or a truncated package.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QStringList>
#include <QString>
#include <atomic>
#include <functional>

namespace upkeep {

struct ArchiveEntry
{
    QString path;
    QString attributes;  // "A -rw-r--r--", "D drwxr-xr-x", "A lrwxrwxrwx", ...
    bool isLink() const;
    bool isDir() const;
};

// The entries of a `7zz l -slt -ba` listing.
QList<ArchiveEntry> ParseListing(const QByteArray &text);
// Empty when every entry may be extracted, else why not (names the entry).
QString CheckEntries(const QList<ArchiveEntry> &entries);

class SevenZip
{
public:
    // 7zz beside the program, else on PATH; "" when none.
    static QString findTool(const QString &programDir);

    explicit SevenZip(const QString &tool) : m_tool(tool) {}

    // A package checked and extracted beside its target, not yet in place.
    struct Staged
    {
        QString staging;
        QString targetDir;
        QList<QPair<QString, bool>> items;  // relative path, is a folder
        // Where the package's file rel waits to be renamed into place.
        QString unpacked(const QString &rel) const;
    };

    // Checks the package and extracts it into a staging folder in targetDir; nothing of
    // targetDir's own files changes. False with *error (never holding the key).
    bool stage(const QString &package, const QByteArray &key, const QString &targetDir, Staged *staged, QString *error,
               const std::function<void(int percent)> &progress = {});
    // Renames every staged file over its target. When one rename fails, those already
    // renamed get their old file back, so the folder is all old or all new.
    bool commit(Staged &staged, QString *error);
    // Undoes commit(): the old files back (used when a later package failed its commit).
    void rollback(Staged &staged);
    // Removes the staging folder (and the kept old files).
    void discard(Staged &staged);

    // stage() and commit() in one step.
    bool install(const QString &package, const QByteArray &key, const QString &targetDir, QString *error,
                 const std::function<void(int percent)> &progress = {});

    // From any thread: a running 7zz is ended and install() fails.
    void abort() { m_abort = true; }

private:
    bool run(const QStringList &args, const QByteArray &key, QByteArray *out, QString *error,
             const std::function<void(int)> &progress);

    QString m_tool;
    std::atomic<bool> m_abort{false};
    QStringList m_live;  // staging folders of this run: not left-overs
};

} // namespace upkeep
