#pragma once
// Spreadsheet and CSV files for the contact import tests, made at test time: .xlsx by
// libxlsxwriter (shared strings normally, inline strings in its constant-memory mode),
// CSV in the encodings address-book exports come in. The .xls is committed
// (tests/fixtures/import/, with the script that made it).
#include "tests/support/Paths.h"
#include "tests/support/TestFiles.h"

#include <QByteArray>
#include <QString>
#include <QStringEncoder>
#include <xlsxwriter.h>

namespace mt::test::compose {

// Row 1 headers, a merged company cell over rows 2-3, a phone number, a fraction, a date
// and an empty row 5 inside the data. inlineStrings: libxlsxwriter's constant-memory mode.
inline bool writeContactsXlsx(const QString &path, bool inlineStrings)
{
    lxw_workbook_options options = {};
    options.constant_memory = inlineStrings ? LXW_TRUE : LXW_FALSE;
    lxw_workbook *wb = workbook_new_opt(path.toUtf8().constData(), &options);
    if (!wb)
        return false;
    lxw_worksheet *ws = workbook_add_worksheet(wb, "联系人");
    lxw_format *date = workbook_add_format(wb);
    format_set_num_format(date, "yyyy-mm-dd");
    const char *headers[] = {"联系人名称", "职务", "邮箱地址", "公司名称", "公司简称", "电话", "积分", "生日"};
    for (int c = 0; c < 8; ++c)
        worksheet_write_string(ws, 0, lxw_col_t(c), headers[c], nullptr);
    worksheet_write_string(ws, 1, 0, "张三", nullptr);
    worksheet_write_string(ws, 1, 1, "经理", nullptr);
    worksheet_write_string(ws, 1, 2, "zs@example.cn", nullptr);
    worksheet_merge_range(ws, 1, 3, 2, 3, "华星科技有限公司", nullptr);
    worksheet_write_string(ws, 1, 4, "华星", nullptr);
    worksheet_write_number(ws, 1, 5, 13812345678.0, nullptr);
    worksheet_write_number(ws, 1, 6, 3.25, nullptr);
    worksheet_write_number(ws, 1, 7, 45000, date);
    worksheet_write_string(ws, 2, 0, "Li, Si", nullptr);
    worksheet_write_string(ws, 2, 2, "ls@example.cn", nullptr);
    worksheet_write_number(ws, 2, 5, 1e20, nullptr);
    worksheet_write_number(ws, 2, 6, 0.1, nullptr);
    worksheet_write_string(ws, 5, 0, "王五", nullptr);
    worksheet_write_string(ws, 5, 2, "ww@example.cn", nullptr);
    worksheet_write_string(ws, 5, 27, "AB列", nullptr);
    return workbook_close(wb) == LXW_NO_ERROR;
}

inline QByteArray gbk(const QString &text)
{
    QStringEncoder enc("GB18030");
    return enc.encode(text);
}

// A Foxmail-style export: titles in row 1, quoted fields with commas and a line break.
inline QString foxmailCsvText()
{
    return QString::fromUtf8("姓名,电子邮件地址,手机,备注\r\n"
                             "张三,ZS@Example.CN,13812345678,\"客户, 重要\"\r\n"
                             "\"李 \"\"小\"\" 四\",ls@example.cn,,\"第一行\r\n第二行\"\r\n"
                             "重复,zs@example.cn,,\r\n"
                             "下划线,a_b@x.cn,,\r\n"
                             "无效,not-an-address,,\r\n");
}

// An Outlook-style export: given name, middle name, family name.
inline QString outlookCsvText()
{
    return QString::fromUtf8("名,中间名,姓,姓名,电子邮件地址\r\n"
                             "三,,张,张三,zs@example.cn\r\n"
                             "Si,X,Li,Li Si,li.si@example.cn\r\n");
}

} // namespace mt::test::compose
