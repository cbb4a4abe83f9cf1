#pragma once
// The customer export (every customer with its contacts, the customer's cells merged over
// its contact rows) and the follow-up summary export, as .xlsx files.
#include "Public/customers/CustomerList.h"

#include <QStringList>
#include <functional>

namespace mt::customers {

// The chosen file name with the .xlsx extension the files are written in.
QString XlsxFileName(const QString &chosen);

// Column captions of the customer export, left to right.
QStringList CustomerExportCaptions();
// Rows of one customer are merged by its id, never by equal text. progress(done, total)
// is called now and then. Throws when the file cannot be written.
void WriteCustomerWorkbook(const QString &path, const ExportRows &rows,
                           const std::function<void(int, int)> &progress = {});

QStringList SummaryCaptions();
// The status column holds the status text ("正在跟进", "跟进完成").
void WriteSummaryWorkbook(const QString &path, const std::vector<SummaryRow> &rows);

} // namespace mt::customers
