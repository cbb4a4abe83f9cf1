#pragma once
// The update list: an XML data packet in the client-dataset ("MIDAS") format, one ROW per
// entry, and what each row means for the files of a program folder.
#include <QByteArray>
#include <QString>
#include <stdexcept>
#include <vector>

namespace upkeep {

struct UpdateRow
{
    QString FType;       // "Folder" or "File"
    QString FilePath;    // relative to the program folder, "\dir\name" form
    QString FileName;
    QString FileMD5;     // MD5 of the installed file; names the package
    QString MD5FileMD5;  // MD5 of the package
    QString upMode;      // "-1": only when missing; during a run "1" to download, "2" to install
    QString localPath;   // FilePath made local (set by CheckRows)
};

class ListError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Reads the packet. Inserted rows (no RowState or "4") count, deleted ones ("2") are
// skipped; a packet carrying original/modified row pairs (a change log to apply) is
// refused rather than guessed at, and so is a binary packet. Throws ListError.
std::vector<UpdateRow> ReadUpdateList(const QByteArray &packet);

// A list path made local: "\" and "/" both separate, a leading ".\" or separator is
// dropped, the rest lies under programDir. Empty (with *error) for a drive or share
// name, a ".." component or a path naming no file for a file row.
QString LocalListPath(const QString &programDir, const QString &listPath, bool isFile, QString *error = nullptr);

// 32 hexadecimal digits (the list's MD5s name files and URLs).
bool IsMd5Text(const QString &text);

// Checks every row and sets localPath; throws ListError naming the first bad row.
void CheckRows(std::vector<UpdateRow> &rows, const QString &programDir);

// Step 4's decision for one file row: its local file's MD5 ("" when missing) and that of
// the package already in Update/ ("" when none). Returns the new upMode: "" = leave alone,
// "1" = download, "2" = downloaded already, install.
QString PlanRow(const UpdateRow &row, bool localExists, const QString &localMd5, const QString &packageMd5);

// MD5 of a file as 32 lower-case hex digits, streamed; "" when it cannot be read.
QString FileMd5(const QString &path);

} // namespace upkeep
