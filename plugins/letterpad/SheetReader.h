#pragma once
// Spreadsheets and CSV files as the import dialog reads them: .xlsx (zip + XML: shared and
// inline strings, merged ranges, numbers as a spreadsheet shows them in General format,
// dates), .xls (freexl; it does not report merged ranges) and CSV (RFC 4180; UTF-8 with
// or without a byte-order mark, UTF-16 with one, else GB18030). The kind is told by the
// file's first bytes, not by its name. Rows and columns count from 1.
#include <QHash>
#include <QList>
#include <QString>
#include <optional>
#include <stdexcept>

namespace mt::compose {

class SheetError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct Sheet
{
    struct Range
    {
        int top, left, bottom, right;
    };
    int rowCount = 0;     // last row holding a cell
    int columnCount = 0;  // last column holding a cell
    QList<Range> merges;
    // Formula cells the file holds no computed result for (a file written by a program
    // that does not calculate): they read as empty.
    int formulasWithoutValue = 0;

    // The cell's text; inside a merged range that of the range's top-left cell; "" for
    // none.
    QString cell(int row, int column) const;
    // The cell's own text, merges left aside.
    QString own(int row, int column) const { return m_cells.value(key(row, column)); }
    void set(int row, int column, const QString &text);
    qsizetype cellCount() const { return m_cells.size(); }

private:
    static quint64 key(int row, int column) { return (quint64(quint32(row)) << 32) | quint32(column); }
    QHash<quint64, QString> m_cells;
};

// Throws SheetError with a message for the user; also for content that is neither a
// spreadsheet nor text in one of the encodings above (a program, random bytes).
Sheet ReadSheet(const QString &path);
Sheet ReadXlsx(const QString &path);
Sheet ReadXls(const QString &path);
Sheet ReadCsv(const QByteArray &bytes);
// The bytes decoded when they are text (UTF-8, UTF-16 with a byte-order mark, GB18030)
// without the control characters binary data is full of; nullopt otherwise.
std::optional<QString> DecodeCsvText(const QByteArray &bytes);

// Column letters: 1 = "A", 26 = "Z", 27 = "AA", 28 = "AB". ColumnNumber is its inverse
// (letters in either case, blanks around them ignored); 0 for anything else.
QString ColumnLetters(int column);
int ColumnNumber(const QString &letters);

// A number as a spreadsheet's General format shows it: whole numbers in full up to 15
// digits (an 11-digit phone number stays 13812345678), otherwise 15 significant digits
// without trailing zeros, exponent form only for very large or small values.
QString GeneralNumberText(double value);

} // namespace mt::compose
