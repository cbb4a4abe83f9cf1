/*
 * Writes an .xlsx file through libxlsxwriter, with SheetWriter's Impl holding the workbook, its
 * one worksheet and four formats. The constructor opens the workbook on path + ".part" and sets up
 * the formats. The cell methods write into the worksheet and throw on any library error. Close
 * writes the workbook and renames the part file to the target. The destructor frees a workbook
 * that was never closed, so an exception before Close leaves nothing at the target.
 */
#include "Public/customers/Spreadsheet.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <xlsxwriter.h>

namespace mt::customers {

namespace {

const QString CutMark = QStringLiteral("…");

void Check(lxw_error err, const char *what)
{
    if (err != LXW_NO_ERROR)
        throw std::runtime_error(std::string(what) + ": " + lxw_strerror(err));
}

lxw_datetime ToLxw(const QDateTime &t)
{
    const QDate d = t.date();
    const QTime tm = t.time();
    // Only whole seconds are kept; fractions of a second are dropped.
    return lxw_datetime{d.year(), d.month(), d.day(), tm.hour(), tm.minute(), double(tm.second())};
}

} // namespace

struct SheetWriter::Impl
{
    QString path, partPath;
    QByteArray partBytes;
    lxw_workbook *book = nullptr;
    lxw_worksheet *sheet = nullptr;
    lxw_format *header = nullptr, *date = nullptr, *merged = nullptr, *mergedDate = nullptr;
};

QString SheetWriter::CellText(const QString &text)
{
    if (text.size() <= MaxCellChars)
        return text;
    // Example: a 40000-character text keeps its first 32766 characters and adds the one-character
    // CutMark, 32767 in all. If the last kept unit is a high surrogate it is dropped too, so half
    // of a surrogate pair is never written.
    qsizetype keep = MaxCellChars - CutMark.size();
    if (text.at(keep - 1).isHighSurrogate())
        --keep;
    return text.left(keep) + CutMark;
}

SheetWriter::SheetWriter(const QString &path, const QString &sheetName) : d(std::make_unique<Impl>())
{
    d->path = path;
    // Written beside the target and renamed over it when whole.
    d->partPath = path + QStringLiteral(".part");
    // The encoded name is kept in Impl for the rename in Close.
    d->partBytes = QFile::encodeName(d->partPath);
    d->book = workbook_new(d->partBytes.constData());
    if (!d->book)
        throw std::runtime_error("cannot start the workbook");
    const QByteArray name = sheetName.toUtf8();
    // An empty sheet name passes nullptr, leaving the choice of name to the library.
    d->sheet = workbook_add_worksheet(d->book, name.isEmpty() ? nullptr : name.constData());
    if (!d->sheet) {
        // The workbook is freed here because the destructor does not run when the constructor
        // throws.
        lxw_workbook_free(d->book);
        d->book = nullptr;
        throw std::runtime_error("cannot add the worksheet");
    }
    d->header = workbook_add_format(d->book);
    format_set_bold(d->header);
    format_set_bg_color(d->header, 0xD9E1F2);
    format_set_border(d->header, LXW_BORDER_THIN);
    d->date = workbook_add_format(d->book);
    format_set_num_format(d->date, "yyyy-mm-dd hh:mm:ss");
    d->merged = workbook_add_format(d->book);
    format_set_align(d->merged, LXW_ALIGN_VERTICAL_CENTER);
    d->mergedDate = workbook_add_format(d->book);
    format_set_align(d->mergedDate, LXW_ALIGN_VERTICAL_CENTER);
    format_set_num_format(d->mergedDate, "yyyy-mm-dd hh:mm:ss");
}

SheetWriter::~SheetWriter()
{
    if (d->book) {
        // Not closed: the file is not wanted (an error on the way), so nothing is written.
        lxw_workbook_free(d->book);
    }
}

void SheetWriter::SetWidth(int col, double width)
{
    Check(worksheet_set_column(d->sheet, lxw_col_t(col), lxw_col_t(col), width, nullptr), "column width");
}

void SheetWriter::Header(int col, const QString &text)
{
    const QByteArray t = CellText(text).toUtf8();
    Check(worksheet_write_string(d->sheet, 0, lxw_col_t(col), t.constData(), d->header), "header");
}

void SheetWriter::Text(int row, int col, const QString &text)
{
    // Empty text writes nothing, so the cell stays blank.
    if (text.isEmpty())
        return;
    const QByteArray t = CellText(text).toUtf8();
    Check(worksheet_write_string(d->sheet, lxw_row_t(row), lxw_col_t(col), t.constData(), nullptr), "cell");
}

void SheetWriter::DateTime(int row, int col, const QDateTime &value)
{
    if (!value.isValid())
        return;
    lxw_datetime v = ToLxw(value);
    Check(worksheet_write_datetime(d->sheet, lxw_row_t(row), lxw_col_t(col), &v, d->date), "date cell");
}

void SheetWriter::MergedText(int firstRow, int lastRow, int col, const QString &text)
{
    if (firstRow == lastRow) {
        Text(firstRow, col, text);
        return;
    }
    const QByteArray t = CellText(text).toUtf8();
    Check(worksheet_merge_range(d->sheet, lxw_row_t(firstRow), lxw_col_t(col), lxw_row_t(lastRow), lxw_col_t(col), t.constData(),
                                d->merged),
          "merged cell");
}

void SheetWriter::MergedDateTime(int firstRow, int lastRow, int col, const QDateTime &value)
{
    if (firstRow == lastRow) {
        DateTime(firstRow, col, value);
        return;
    }
    // The merge writes an empty string with the date format. The date is then written into the
    // first cell of the range, which is the cell the merged range shows.
    Check(worksheet_merge_range(d->sheet, lxw_row_t(firstRow), lxw_col_t(col), lxw_row_t(lastRow), lxw_col_t(col), "",
                                d->mergedDate),
          "merged cell");
    if (value.isValid()) {
        lxw_datetime v = ToLxw(value);
        Check(worksheet_write_datetime(d->sheet, lxw_row_t(firstRow), lxw_col_t(col), &v, d->mergedDate), "merged date cell");
    }
}

void SheetWriter::Close()
{
    // book is cleared before workbook_close, which frees the workbook whether or not it succeeds,
    // so the destructor does not free it a second time.
    lxw_workbook *book = d->book;
    d->book = nullptr;
    const lxw_error err = workbook_close(book);
    if (err != LXW_NO_ERROR) {
        QFile::remove(d->partPath);
        throw std::runtime_error(std::string("cannot write ") + QFile::encodeName(d->path).toStdString() + ": " + lxw_strerror(err));
    }
    // Only a part file that was written in full is renamed to the target. On failure the part file
    // is removed, and errno is saved before any further call can change it.
    if (std::rename(d->partBytes.constData(), QFile::encodeName(d->path).constData()) != 0) {
        const int e = errno;
        QFile::remove(d->partPath);
        throw std::runtime_error(std::string("cannot write ") + QFile::encodeName(d->path).toStdString() + ": " + std::strerror(e));
    }
}

} // namespace mt::customers
