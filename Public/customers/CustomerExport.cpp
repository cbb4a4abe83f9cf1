/*
 * Writes two .xlsx workbooks through SheetWriter: the customer export and the follow-up summary.
 * In the customer export, row 0 holds the captions and result row j lands on sheet row j+1. Each
 * customer's own columns are merged across the sheet rows of all its contact rows, while contact
 * columns are written row by row. The summary writes one sheet row per follow-up and converts the
 * server's date texts with ServerTime. Caption lists and width arrays are matched by position, so
 * a column added to one needs an entry in the other.
 */
#include "Public/customers/CustomerExport.h"

#include "Public/customers/Spreadsheet.h"
#include "Public/core/uQvunit.h"

namespace mt::customers {

namespace {

// Only the first 19 characters are read, so anything the server appends after the seconds is
// ignored. Text that does not fit the pattern, such as an empty text, gives an invalid QDateTime.
QDateTime ServerTime(const QString &text)
{
    return QDateTime::fromString(text.left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace

// The test ignores case, so "a.XLSX" stays as it is, while "a.xls" becomes "a.xls.xlsx".
QString XlsxFileName(const QString &chosen)
{
    if (chosen.endsWith(QStringLiteral(".xlsx"), Qt::CaseInsensitive))
        return chosen;
    return chosen + QStringLiteral(".xlsx");
}

QStringList CustomerExportCaptions()
{
    // The order here is the column order WriteCustomerWorkbook writes: customer name, then seven
    // contact columns from section 1004, then nine customer columns, then the creation time.
    const QString s3 = QStringLiteral("1003"), s4 = QStringLiteral("1004");
    return {LangText(s3, QStringLiteral("107"), QStringLiteral("全称")),
            LangText(s4, QStringLiteral("205"), QStringLiteral("姓名")),
            LangText(s4, QStringLiteral("206"), QStringLiteral("邮箱")),
            LangText(s4, QStringLiteral("207"), QStringLiteral("职位")),
            LangText(s4, QStringLiteral("208"), QStringLiteral("电话")),
            LangText(s4, QStringLiteral("209"), QStringLiteral("手机")),
            LangText(s4, QStringLiteral("210"), QStringLiteral("快递地址")),
            LangText(s4, QStringLiteral("211"), QStringLiteral("备注")),
            LangText(s3, QStringLiteral("106"), QStringLiteral("编号")),
            LangText(s3, QStringLiteral("108"), QStringLiteral("等级")),
            LangText(s3, QStringLiteral("109"), QStringLiteral("客户类型")),
            LangText(s3, QStringLiteral("110"), QStringLiteral("客户来源")),
            LangText(s3, QStringLiteral("111"), QStringLiteral("国家")),
            LangText(s3, QStringLiteral("112"), QStringLiteral("网址")),
            LangText(s3, QStringLiteral("113"), QStringLiteral("电话")),
            LangText(s3, QStringLiteral("114"), QStringLiteral("传真")),
            LangText(s3, QStringLiteral("115"), QStringLiteral("地址")),
            LangText(s3, QStringLiteral("116"), QStringLiteral("创建时间"))};
}

void WriteCustomerWorkbook(const QString &path, const ExportRows &rows, const std::function<void(int, int)> &progress)
{
    SheetWriter w(path, LangText(QStringLiteral("1003"), QStringLiteral("100"), QStringLiteral("客户信息")));
    const QStringList captions = CustomerExportCaptions();
    // Indexed by caption position, so it needs at least as many entries as CustomerExportCaptions
    // returns.
    const double widths[] = {28, 12, 26, 12, 14, 14, 24, 20, 10, 8, 12, 12, 10, 24, 14, 14, 30, 20};
    for (int c = 0; c < captions.size(); ++c) {
        w.Header(c, captions[c]);
        w.SetWidth(c, widths[c]);
    }
    using F = ExportRows::Field;
    static const F custCols[] = {F::CustNo, F::Grade, F::TypeName, F::FromName, F::Country, F::CustUrl, F::TelNo, F::FaxNo, F::Address};
    static const F linkCols[] = {F::LinkName, F::LinkEmail, F::HeadShip, F::LinkTel, F::LinkMobile, F::SoonAddr, F::LinkMemo};
    const int total = rows.size();
    int i = 0;
    while (i < total) {
        // The customer's rows: neighbours with its id.
        int end = i + 1;
        while (end < total && !rows.startsCustomer(end))
            ++end;
        // Sheet rows are one past result rows because of the header row: result rows 4 to 6 of one
        // customer give first = 5 and last = 7.
        const int first = i + 1, last = end;
        // Customer cells come from the group's first row only; its other rows carry the same
        // customer columns.
        w.MergedText(first, last, 0, rows.text(i, F::CustName));
        for (int k = 0; k < 9; ++k)
            w.MergedText(first, last, 8 + k, rows.text(i, custCols[k]));
        w.MergedDateTime(first, last, 17, rows.createDate(i));
        for (int j = i; j < end; ++j) {
            // A customer without contacts still has one row, whose contact cells stay empty.
            if (!rows.hasContact(j))
                continue;
            for (int k = 0; k < 7; ++k)
                w.Text(j + 1, 1 + k, rows.text(j, linkCols[k]));
        }
        // Reports when the group's end crosses a multiple of 1000 or reaches the total, so i = 998
        // and end = 1003 report 1003. With no rows there is no report.
        if (progress && (end / 1000 != i / 1000 || end == total))
            progress(end, total);
        i = end;
    }
    w.Close();
}

QStringList SummaryCaptions()
{
    const QString s = QStringLiteral("1003");
    static const char *const defaults[] = {"客户名称", "跟进内容", "联系人", "跟进方式", "跟进阶段", "跟进标签",
                                           "感兴趣产品", "下次跟进日期", "创建时间", "跟进状态"};
    QStringList out;
    for (int i = 0; i < 10; ++i)
        out << LangText(s, QString::number(400 + i), QString::fromUtf8(defaults[i]));
    return out;
}

void WriteSummaryWorkbook(const QString &path, const std::vector<SummaryRow> &rows)
{
    SheetWriter w(path, LangText(QStringLiteral("1003"), QStringLiteral("300"), QStringLiteral("跟进汇总")));
    const QStringList captions = SummaryCaptions();
    const double widths[] = {28, 40, 12, 12, 12, 12, 20, 20, 20, 12};
    for (int c = 0; c < captions.size(); ++c) {
        w.Header(c, captions[c]);
        w.SetWidth(c, widths[c]);
    }
    int row = 1;
    for (const SummaryRow &s : rows) {
        const TrackListRow &t = s.track;
        w.Text(row, 0, s.custName);
        w.Text(row, 1, t.situation);
        w.Text(row, 2, t.linkName);
        w.Text(row, 3, t.toolsName);
        w.Text(row, 4, t.stageName);
        w.Text(row, 5, t.labelName);
        w.Text(row, 6, t.memo);
        w.DateTime(row, 7, ServerTime(t.remindDate));
        w.DateTime(row, 8, ServerTime(t.createDate));
        w.Text(row, 9, TrackStatusText(t.status));
        ++row;
    }
    w.Close();
}

} // namespace mt::customers
