#pragma once
// A spreadsheet file (.xlsx) written cell by cell: header row, text and date-time cells,
// cells merged over several rows. Nothing appears under the target name unless the whole
// file was written; every failure is thrown.
#include <QDateTime>
#include <QString>
#include <memory>

namespace mt::customers {

class SheetWriter
{
public:
    // The sheet of a new workbook for path (written by Close()).
    SheetWriter(const QString &path, const QString &sheetName);
    ~SheetWriter();
    SheetWriter(const SheetWriter &) = delete;
    SheetWriter &operator=(const SheetWriter &) = delete;

    void SetWidth(int col, double width);
    void Header(int col, const QString &text);
    void Text(int row, int col, const QString &text);
    // An invalid date-time leaves the cell empty.
    void DateTime(int row, int col, const QDateTime &value);
    // One cell over rows firstRow..lastRow of the column.
    void MergedText(int firstRow, int lastRow, int col, const QString &text);
    void MergedDateTime(int firstRow, int lastRow, int col, const QDateTime &value);
    // Writes the file; throws when it could not be written (nothing is left at the path then).
    void Close();

    // A cell holds at most this many characters; longer text is cut and ends in CutMark.
    static constexpr int MaxCellChars = 32767;
    static QString CellText(const QString &text);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace mt::customers
