/*
 * Reads contacts from a parsed spreadsheet, either into group-mailing recipients or into the
 * plinker contacts table. Column letters and the first data row arrive as user text and are kept
 * between runs in an option ini file. FoxLinkToDB and OutlookLinkToDB first check the sheet and
 * fields through Refusal. They then give ImportContacts a name builder and the address column.
 * ImportContacts skips invalid and already stored addresses, inserts the rest in batches, reports
 * progress and stops on request.
 */
#include "plugins/letterpad/ContactImport.h"

#include "Public/compose/AddressFields.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"

#include <QSet>

namespace mt::compose {

namespace {

int firstRowOf(const QString &text, int def)
{
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    // Non-numeric text gives def. Zero or negative numbers pass through, and later steps raise
    // them to at least 1.
    return ok ? n : def;
}

QString bareAddress(const QString &text)
{
    // "Name <a@b>" in an export cell stands for its address.
    const QString t = text.trimmed();
    // Takes the text between the last '<' and a '>' after it, so "Name <x>" gives "x". Text
    // without such a pair is returned trimmed as it is.
    const int lt = t.lastIndexOf(QLatin1Char('<'));
    const int gt = t.lastIndexOf(QLatin1Char('>'));
    if (lt >= 0 && gt > lt)
        return t.mid(lt + 1, gt - lt - 1).trimmed();
    return t;
}

} // namespace

QString ImportIniPath() { return GetOptionDir() + QStringLiteral("GroupLinkerImpExcel.ini"); }

QString ReadImportField(int tag, const QString &def)
{
    // Each field tag has its own key in section "data": tag 3 reads key "t3".
    return ReadIniFile(ImportIniPath(), QStringLiteral("data"), QStringLiteral("t%1").arg(tag), def);
}

void WriteImportField(int tag, const QString &text)
{
    WriteIniFile(ImportIniPath(), QStringLiteral("data"), QStringLiteral("t%1").arg(tag), text);
}

QList<MailGroupAdds> getExcelToList(const Sheet &sheet, const GroupImportFields &f)
{
    QList<MailGroupAdds> out;
    bool ok = false;
    // A first row that is not a number gives an empty list; a number below 1 is raised to 1.
    const int first = f.firstRow.trimmed().toInt(&ok);
    if (!ok)
        return out;
    const auto cell = [&](int row, const QString &letters) {
        // Empty or unknown column letters give an empty cell rather than an error.
        if (letters.trimmed().isEmpty())
            return QString();
        const int col = ColumnNumber(letters);
        return col > 0 ? sheet.cell(row, col) : QString();
    };
    for (int r = qMax(1, first); r <= sheet.rowCount; ++r) {
        MailGroupAdds a;
        a.LinkerName = cell(r, f.name);
        a.LinkerMail = cell(r, f.address);
        a.shortName = cell(r, f.shortName);
        a.HeadShip = cell(r, f.position);
        a.GSName = cell(r, f.company);
        // Every recipient starts as not yet sent. Addresses are neither checked nor deduplicated
        // here, so empty rows become empty entries.
        a.SendOK = QStringLiteral("0");
        out << a;
    }
    return out;
}

int FindHeaderColumn(const Sheet &sheet, const QString &title)
{
    // Row 1 is taken as the header. Only the cell is trimmed, the match is case-sensitive, and 0
    // means not found.
    for (int c = 1; c <= sheet.columnCount; ++c)
        if (sheet.cell(1, c).trimmed() == title)
            return c;
    return 0;
}

bool IsImportAddress(const QString &cell)
{
    const QString address = bareAddress(cell);
    try {
        // Only the address part is checked. An exception from the checker counts as invalid and is
        // logged.
        return !address.isEmpty() && GetChkEMailAdds(address);
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFLetterPad.GetChkEMailAdds --") + QString::fromUtf8(e.what()));
        return false;
    }
}

ContactImportResult ImportContacts(const Sheet &sheet, int firstRow, const std::function<QString(int)> &name, int addressColumn,
                                   const std::function<void(int, int)> &progress, const std::function<bool()> &cancelled)
{
    ContactImportResult res;
    // A column of 0 or less returns an all-zero result without touching the database.
    if (addressColumn <= 0)
        return res;
    const int first = qMax(1, firstRow);
    // total counts rows from first to the end, or 0 when first is past it. For example, 10 rows
    // from row 2 give 9.
    const int total = qMax(0, sheet.rowCount - first + 1);
    // Rows go in by the hundred: one statement (one commit) per batch instead of one per row.
    constexpr int kBatch = 100;
    QList<QVariant> params;
    int batchRows = 0, batchFirst = first;
    int row = first;
    try {
        mt::db::Connection conn;
        // What is there already, once, instead of one look-up per row.
        QSet<QString> known;
        // Addresses are lower-cased here and when building each row's key, so duplicates are found
        // case-insensitively, both against the table and within the sheet.
        const mt::db::Result have = conn.exec(QStringLiteral("SELECT lower(pemail) AS e FROM plinker WHERE pemail IS NOT NULL"));
        for (int i = 0; i < have.rowCount(); ++i)
            known.insert(have.text(i, QStringLiteral("e")));
        const auto flush = [&] {
            if (batchRows == 0)
                return;
            QString values;
            for (int i = 0; i < batchRows; ++i)
                values += QStringLiteral("%1($%2, $%3)").arg(i ? QStringLiteral(", ") : QString()).arg(2 * i + 1).arg(2 * i + 2);
            // lower() = lower() (indexed): ILIKE would take "_" and "%" in an address as wildcards.
            const mt::db::Result ins = conn.exec(
                QStringLiteral("INSERT INTO plinker (pname, pemail) SELECT v.n, v.e FROM (VALUES %1) AS v(n, e) "
                               "WHERE NOT EXISTS (SELECT 1 FROM plinker p WHERE lower(p.pemail) = lower(v.e))")
                    .arg(values),
                params);
            const int added = int(ins.affectedRows());
            res.inserted += added;
            // Rows dropped by the NOT EXISTS filter, such as ones stored since the table was read,
            // count as existing.
            res.existing += batchRows - added;
            params.clear();
            batchRows = 0;
        };
        for (; row <= sheet.rowCount; ++row) {
            // Cancellation is checked before each row. On cancel, the queued rows are taken off
            // res.rows, so rows counts only outcomes that were recorded.
            if (cancelled && cancelled()) {
                // What is not written yet stays out; the batches before it are in.
                res.cancelled = true;
                res.rows -= batchRows;
                params.clear();
                batchRows = 0;
                break;
            }
            if (batchRows == 0)
                batchFirst = row;
            ++res.rows;
            const QString address = bareAddress(sheet.cell(row, addressColumn));
            if (!IsImportAddress(address)) {
                ++res.invalid;
                continue;
            }
            const QString key = address.toLower();
            if (known.contains(key)) {
                ++res.existing;
                continue;
            }
            // The address joins known when it is queued, so a repeat later in the sheet counts as
            // existing even before its batch is written.
            known.insert(key);
            params << name(row).trimmed() << address;
            if (++batchRows == kBatch) {
                flush();
                // Progress is reported after each full batch and once at the end. With 250 queued
                // rows that is after 100, after 200, and at the end.
                if (progress)
                    progress(res.rows, total);
            }
        }
        flush();
        if (progress)
            progress(res.rows, total);
    } catch (const std::exception &e) {
        // The message names the failed batch, from batchFirst to the row reached; earlier batches
        // are already stored. A failure in the first query names only the first row.
        const int last = qMin(row, sheet.rowCount);
        res.error = batchFirst < last ? QStringLiteral("第%1至%2行：%3").arg(batchFirst).arg(last).arg(QString::fromUtf8(e.what()))
                                      : QStringLiteral("第%1行：%2").arg(last).arg(QString::fromUtf8(e.what()));
        wLog(QStringLiteral("TFGroupLinkerImpExcel.FoxLinkToDB --") + QString::fromUtf8(e.what()));
    }
    return res;
}

namespace {

// Why nothing can be imported from the sheet with these fields; empty when something can.
QString Refusal(const Sheet &sheet, int firstRow, const QString &addressColumn)
{
    if (sheet.cellCount() == 0)
        return QStringLiteral("文件中没有数据");
    // A header row alone, or a first row past the end: otherwise reported as a run that
    // found nothing to add, without a reason.
    if (firstRow > sheet.rowCount)
        return QStringLiteral("从第%1行起没有数据（文件共%2行）").arg(firstRow).arg(sheet.rowCount);
    // The address column is checked only for being a valid column name, not for lying inside the
    // sheet.
    if (addressColumn.trimmed().isEmpty())
        return QStringLiteral("没有指定电子邮件地址所在的列");
    if (ColumnNumber(addressColumn) <= 0)
        return QStringLiteral("电子邮件地址的列“%1”不是有效的列名").arg(addressColumn.trimmed());
    return {};
}

} // namespace

// A name field left empty leaves its part of the name empty; only the address is needed.
ContactImportResult FoxLinkToDB(const Sheet &sheet, const QString &firstRow, const QString &nameColumn, const QString &addressColumn,
                                const std::function<void(int, int)> &progress, const std::function<bool()> &cancelled)
{
    ContactImportResult refused;
    // An empty or non-numeric first row means row 2, just below a header row.
    refused.refused = Refusal(sheet, firstRowOf(firstRow, 2), addressColumn);
    if (!refused.refused.isEmpty())
        return refused;
    // An empty name column gives 0, and the builder then returns empty names.
    const int nameCol = nameColumn.trimmed().isEmpty() ? 0 : ColumnNumber(nameColumn);
    return ImportContacts(sheet, firstRowOf(firstRow, 2),
                          [&](int row) { return nameCol > 0 ? sheet.cell(row, nameCol) : QString(); }, ColumnNumber(addressColumn),
                          progress, cancelled);
}

ContactImportResult OutlookLinkToDB(const Sheet &sheet, const QString &firstRow, const QString &family, const QString &middle,
                                    const QString &given, const QString &addressColumn, const std::function<void(int, int)> &progress,
                                    const std::function<bool()> &cancelled)
{
    ContactImportResult refused;
    refused.refused = Refusal(sheet, firstRowOf(firstRow, 2), addressColumn);
    if (!refused.refused.isEmpty())
        return refused;
    int cols[3] = {};
    int i = 0;
    // Family, middle and given columns are joined in that order without separators, each cell
    // trimmed. Empty fields add nothing.
    for (const QString *f : {&family, &middle, &given})
        cols[i++] = f->trimmed().isEmpty() ? 0 : ColumnNumber(*f);
    return ImportContacts(sheet, firstRowOf(firstRow, 2),
                          [&](int row) {
                              QString n;
                              for (int c : cols)
                                  if (c > 0)
                                      n += sheet.cell(row, c).trimmed();
                              return n;
                          },
                          ColumnNumber(addressColumn), progress, cancelled);
}

} // namespace mt::compose
