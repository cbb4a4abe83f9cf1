#pragma once
// What the contact import does with a sheet: rows for the group window's grid, and
// personal contacts (plinker) from the two address-book exports; the column fields and
// their settings (Option/GroupLinkerImpExcel.ini, section "data", keys t1..t6).
#include "plugins/letterpad/AddressChooser.h"
#include "plugins/letterpad/SheetReader.h"

#include <QList>
#include <QString>
#include <functional>

namespace mt::compose {

// The settings file's key of a field number: "t" + number.
QString ImportIniPath();
QString ReadImportField(int tag, const QString &def = {});
void WriteImportField(int tag, const QString &text);

// The group row's fields: first data row and the columns (letters) of name, position,
// address, company and short name.
struct GroupImportFields
{
    QString firstRow, name, position, address, company, shortName;
};
// One record per sheet row from the first data row to the last, empty rows included;
// nothing when the first row is not a number. A blank or unknown column leaves its cell
// empty.
QList<MailGroupAdds> getExcelToList(const Sheet &sheet, const GroupImportFields &fields);

// Header detection: the column (from 1) of each title found as a whole cell text in the
// sheet's first row (the first such column); 0 when absent.
int FindHeaderColumn(const Sheet &sheet, const QString &title);

struct ContactImportResult
{
    int rows = 0;      // rows looked at
    int inserted = 0;  // new contacts
    int existing = 0;  // address already there (any letter case) or repeated in the file
    int invalid = 0;   // no well-formed address
    QString error;     // set when a failing row stopped the import
    bool cancelled = false;  // the user stopped it; rows counts only what was written
    QString refused;         // why nothing could be imported with the fields given
};

// The import's address test for one cell ("Name <a@b>" stands for its address): what the
// preview marks and the import skips.
bool IsImportAddress(const QString &cell);

// Personal contacts from a sheet: from firstRow on, name(row) and the address column; a
// row whose address fails the syntax test is skipped, an address already in plinker
// (compared without letter case) is not inserted again. One connection for the run; rows
// are written a hundred at a time, each batch at once or not at all: a failing batch
// stops the rest, batches written before it stay. progress(done, total) is called from the
// calling thread after each batch; cancelled() is asked before each row, and a true
// answer drops the batch not yet written and ends the run.
ContactImportResult ImportContacts(const Sheet &sheet, int firstRow, const std::function<QString(int row)> &name,
                                   int addressColumn, const std::function<void(int, int)> &progress = {},
                                   const std::function<bool()> &cancelled = {});

// "FoxLinkToDB": name and address columns. "OutlookLinkToDB": family, middle and given
// name joined without blanks. The first row is 2 when its field is not a number. A name
// field left empty leaves its part empty; without a usable address column or data nothing
// is imported and refused says why.
ContactImportResult FoxLinkToDB(const Sheet &sheet, const QString &firstRow, const QString &nameColumn,
                                const QString &addressColumn, const std::function<void(int, int)> &progress = {},
                                const std::function<bool()> &cancelled = {});
ContactImportResult OutlookLinkToDB(const Sheet &sheet, const QString &firstRow, const QString &family, const QString &middle,
                                    const QString &given, const QString &addressColumn,
                                    const std::function<void(int, int)> &progress = {},
                                    const std::function<bool()> &cancelled = {});

} // namespace mt::compose
