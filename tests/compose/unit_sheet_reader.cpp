// Spreadsheets and CSV files read as the import dialog shows them, and the rows the group
// import takes from them.
#include "plugins/letterpad/ContactImport.h"
#include "plugins/letterpad/SheetReader.h"
#include "tests/compose/ComposeFixture.h"
#include "tests/compose/ImportFixtures.h"
#include "tests/support/TimeScale.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace mt::compose;
using namespace mt::test::compose;

namespace {

// The expected text at a 1-based row and column. A position past the sheet, such as 99,99, reads
// as "".
struct Cell
{
    int row, column;
    const char *text;
};

// Cells every variant of the contacts workbook must show.
const Cell XlsxCells[] = {
    {1, 1, "联系人名称"}, {2, 1, "张三"}, {2, 3, "zs@example.cn"},
    {2, 4, "华星科技有限公司"}, {3, 4, "华星科技有限公司"},  // merged: the top-left text
    {2, 6, "13812345678"}, {2, 7, "3.25"}, {2, 8, "2023-03-15"},
    {3, 1, "Li, Si"}, {3, 6, "1E+20"}, {3, 7, "0.1"},
    {4, 1, ""}, {5, 3, ""}, {6, 1, "王五"}, {6, 28, "AB列"}, {99, 99, ""},
};

} // namespace

// The same workbook is written with strings in the shared table and inline. Each form is also read
// under a .dat name, so the kind of file must be found from its content.
TEST(SheetReader, XlsxWithSharedAndInlineStrings)
{
    QTemporaryDir dir;
    for (const bool inlineStrings : {false, true}) {
        SCOPED_TRACE(inlineStrings ? "inline strings" : "shared strings");
        const QString path = dir.path() + (inlineStrings ? "/inline.xlsx" : "/shared.xlsx");
        ASSERT_TRUE(writeContactsXlsx(path, inlineStrings));
        // Also under a name that says nothing: the content tells the kind.
        const QString renamed = path + ".dat";
        ASSERT_TRUE(QFile::copy(path, renamed));
        for (const QString &p : {path, renamed}) {
            const Sheet s = ReadSheet(p);
            EXPECT_EQ(s.rowCount, 6);
            // 28 comes from the "AB列" cell at row 6 and column 28 (AB), the rightmost one in use.
            EXPECT_EQ(s.columnCount, 28);
            for (const Cell &c : XlsxCells)
                EXPECT_EQ(s.cell(c.row, c.column), QString::fromUtf8(c.text)) << c.row << "," << c.column;
            // cell() gives every cell of a merged range the text of its top-left cell, while own()
            // gives only what that cell itself stores.
            EXPECT_EQ(s.own(3, 4), QString()) << "the merged range's other cells stay empty of their own";
        }
    }
}

TEST(SheetReader, CommittedXls)
{
    // Numbers come back as General-format text: a phone number in full, and 1E+20 in exponent
    // form. Row 5 lies past rowCount 4 and reads empty.
    const Sheet s = ReadSheet(mt::test::sourceDir() + "/tests/fixtures/import/contacts.xls");
    const Cell cells[] = {{1, 1, "姓名"},          {1, 2, "电子邮件地址"}, {2, 1, "张三"},     {2, 3, "13812345678"},
                          {2, 4, "3.5"},           {3, 3, "010-12345678"}, {3, 4, "12"},       {4, 2, "WW@Example.CN"},
                          {4, 3, "1E+20"},         {4, 4, "0.1"},          {5, 1, ""}};
    EXPECT_EQ(s.rowCount, 4);
    for (const Cell &c : cells)
        EXPECT_EQ(s.cell(c.row, c.column), QString::fromUtf8(c.text)) << c.row << "," << c.column;
}

// The same CSV text is tried in GBK without a mark, UTF-8 with and without a BOM, and with LF line
// ends. Every form must give the same cells.
TEST(SheetReader, CsvEncodingsAndQuoting)
{
    const QString text = foxmailCsvText();
    const struct
    {
        const char *name;
        QByteArray bytes;
    } files[] = {
        {"GBK", gbk(text)},
        {"UTF-8 with BOM", "\xEF\xBB\xBF" + text.toUtf8()},
        {"UTF-8", text.toUtf8()},
        {"UTF-8, LF line ends", QString(text).replace("\r\n", "\n").toUtf8()},
    };
    for (const auto &f : files) {
        SCOPED_TRACE(f.name);
        const Sheet s = ReadCsv(f.bytes);
        EXPECT_EQ(s.rowCount, 6);
        EXPECT_EQ(s.columnCount, 4);
        EXPECT_EQ(s.cell(1, 1), QString::fromUtf8("姓名"));
        EXPECT_EQ(s.cell(2, 2), "ZS@Example.CN");
        EXPECT_EQ(s.cell(2, 3), "13812345678");
        EXPECT_EQ(s.cell(2, 4), QString::fromUtf8("客户, 重要"));
        EXPECT_EQ(s.cell(3, 1), QString::fromUtf8("李 \"小\" 四"));
        EXPECT_EQ(s.cell(3, 3), "");
        // A quoted multi-line cell keeps the file's own line end, so the expected value depends on
        // the bytes.
        const QString twoLines = QString::fromUtf8(f.bytes.contains("\r\n") ? "第一行\r\n第二行" : "第一行\n第二行");
        EXPECT_EQ(s.cell(3, 4), twoLines);
        EXPECT_EQ(s.cell(6, 2), "not-an-address");
    }
    // UTF-16 files as a spreadsheet program saves them, each order with its byte-order mark.
    const QString small = QString::fromUtf8("姓名,邮箱\r\n张三,z@a.cn\r\n");
    QTemporaryDir dir;
    for (const auto order : {QStringConverter::Utf16LE, QStringConverter::Utf16BE}) {
        const bool le = order == QStringConverter::Utf16LE;
        SCOPED_TRACE(le ? "UTF-16LE" : "UTF-16BE");
        QStringEncoder enc(order, QStringConverter::Flag::WriteBom);
        const QByteArray bytes = enc.encode(small);
        ASSERT_TRUE(bytes.startsWith(le ? "\xff\xfe" : "\xfe\xff"));
        const QString path = dir.path() + (le ? "/le.csv" : "/be.csv");
        ASSERT_TRUE(mt::test::writeFile(path, bytes));
        const Sheet s = ReadSheet(path);
        EXPECT_EQ(s.rowCount, 2);
        EXPECT_EQ(s.cell(1, 1), QString::fromUtf8("姓名"));
        EXPECT_EQ(s.cell(1, 2), QString::fromUtf8("邮箱"));
        EXPECT_EQ(s.cell(2, 1), QString::fromUtf8("张三"));
        EXPECT_EQ(s.cell(2, 2), "z@a.cn");
    }
    // Tabs instead of commas; a last line without its line end.
    const Sheet tabs = ReadCsv("a\tb\n1\t2");
    EXPECT_EQ(tabs.cell(2, 2), "2");
    EXPECT_EQ(tabs.rowCount, 2);
}

TEST(SheetReader, BrokenFilesSaySo)
{
    QTemporaryDir dir;
    const QString zip = dir.path() + "/broken.xlsx";
    ASSERT_TRUE(mt::test::writeFile(zip, QByteArray("PK\x03\x04", 4) + QByteArray(100, 'x')));
    EXPECT_THROW(ReadSheet(zip), SheetError);
    const QString xls = dir.path() + "/broken.xls";
    ASSERT_TRUE(mt::test::writeFile(xls, QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + QByteArray(600, '\0')));
    EXPECT_THROW(ReadSheet(xls), SheetError);
    EXPECT_THROW(ReadSheet(dir.path() + "/none.csv"), SheetError);
}

TEST(SheetReader, ContentThatIsNoTextInAKnownEncodingIsRefused)
{
    QTemporaryDir dir;
    QByteArray noise(4096, '\0');
    // A fixed seed gives the same noise on every run.
    QRandomGenerator random(48);
    for (char &b : noise)
        b = char(random.bounded(256));
    QFile self(QCoreApplication::applicationFilePath());  // a real program
    ASSERT_TRUE(self.open(QIODevice::ReadOnly));
    const QByteArray elf = self.read(64 * 1024);
    ASSERT_TRUE(elf.startsWith("\x7f" "ELF"));
    const struct
    {
        const char *name;
        QByteArray bytes;
    } refused[] = {
        {"random bytes", noise},
        {"a program", elf},
        {"text with a NUL", QByteArray("name,mail\r\na,a@b.cn\r\n") + QByteArray(4, '\0')},
        {"UTF-16 cut in half a character", QByteArray("\xff\xfe" "a\0b\0c", 7)},
        {"bytes no GB18030 text holds", QByteArray("name,\xff\xfe\xfd\r\n")},
    };
    for (const auto &f : refused) {
        SCOPED_TRACE(f.name);
        const QString path = dir.path() + "/" + f.name + ".csv";
        ASSERT_TRUE(mt::test::writeFile(path, f.bytes));
        try {
            ReadSheet(path);
            ADD_FAILURE() << "read as a sheet";
        } catch (const SheetError &e) {
            // Each refusal must carry the message the user sees, which includes "无法导入".
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QString::fromUtf8("无法导入"))) << e.what();
        }
    }
    // Text keeps being read: tabs, form feeds and a DOS end-of-file mark are no binary.
    for (const QByteArray &ok : {QByteArray("a\tb\r\n1\t2\r\n\x1a"), QByteArray("a,b\f\n"), QByteArray()})
        EXPECT_NO_THROW(ReadCsv(ok)) << ok.toHex().constData();
}

TEST(SheetReader, FormulaCellsWithoutAStoredResultAreCounted)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/formulas.xlsx";
    // libxlsxwriter writes one sheet. A0 holds a plain string, rows 2 and 4 hold formulas with no
    // given result, and row 3 holds a formula with its result set to 2.
    lxw_workbook *wb = workbook_new(path.toUtf8().constData());
    ASSERT_TRUE(wb);
    lxw_worksheet *ws = workbook_add_worksheet(wb, nullptr);
    worksheet_write_string(ws, 0, 0, "a@b.cn", nullptr);
    worksheet_write_formula(ws, 1, 0, "=LOWER(\"X@Y.CN\")", nullptr);
    worksheet_write_formula_num(ws, 2, 0, "=1+1", nullptr, 2);
    worksheet_write_formula(ws, 3, 0, "=A1", nullptr);
    ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);
    // The writer stores 0 as the result of the two without one; a program that does not
    // calculate stores none: take the placeholder out as such a program writes the file.
    QProcess strip;
    // Rewrites the archive, removing each stored 0 result that directly follows a formula in
    // sheet1.xml, and leaves every other entry as it was.
    strip.start("python3", {"-c", "import sys, zipfile\n"
                                  "src = sys.argv[1]; items = [(i, zipfile.ZipFile(src).read(i.filename)) for i in zipfile.ZipFile(src).infolist()]\n"
                                  "with zipfile.ZipFile(src, 'w', zipfile.ZIP_DEFLATED) as z:\n"
                                  "    for i, data in items:\n"
                                  "        if i.filename == 'xl/worksheets/sheet1.xml': data = data.replace(b'</f><v>0</v>', b'</f>')\n"
                                  "        z.writestr(i, data)\n",
                            path});
    ASSERT_TRUE(strip.waitForFinished(mt::test::scaledMs(30000)) && strip.exitCode() == 0) << strip.readAllStandardError().constData();
    const Sheet s = ReadSheet(path);
    // Rows 2 and 4 now have formulas with no value, which gives 2. Their cells read empty, while
    // row 3 shows its stored 2.
    EXPECT_EQ(s.formulasWithoutValue, 2);
    EXPECT_EQ(s.cell(2, 1), "");
    EXPECT_EQ(s.cell(3, 1), "2");
}

TEST(SheetReader, ColumnLettersAndNumbers)
{
    const struct
    {
        int column;
        const char *letters;
    } cases[] = {{1, "A"}, {26, "Z"}, {27, "AA"}, {28, "AB"}, {52, "AZ"}, {53, "BA"}, {702, "ZZ"}, {703, "AAA"}, {16384, "XFD"}};
    // Letters count in bijective base 26: 28 = 1×26 + 2 gives A then B, and 703 = 26×26 + 26 + 1
    // gives AAA. XFD (16384) is the highest column accepted.
    for (const auto &c : cases) {
        EXPECT_EQ(ColumnLetters(c.column), c.letters);
        EXPECT_EQ(ColumnNumber(c.letters), c.column);
        EXPECT_EQ(ColumnNumber(QString::fromLatin1(c.letters).toLower()), c.column);
    }
    for (const char *bad : {"", " ", "A1", "1", "XFE", "AAAA", "中"})
        EXPECT_EQ(ColumnNumber(QString::fromUtf8(bad)), 0) << bad;
    EXPECT_EQ(ColumnNumber(" ab "), 28);
}

TEST(SheetReader, GeneralFormatNumbers)
{
    const struct
    {
        double value;
        const char *text;
    } cases[] = {{13812345678.0, "13812345678"}, {0, "0"}, {-42, "-42"}, {3.25, "3.25"}, {0.1 + 0.2, "0.3"},
                 {123456789012345.0, "123456789012345"}, {1e15, "1E+15"}, {1e-7, "1E-07"}, {-0.5, "-0.5"}};
    // 0.1 + 0.2 is stored slightly above 0.3, yet it shows as "0.3". Fifteen digits stay plain,
    // while 1e15 and 1e-7 switch to exponent form with at least two exponent digits.
    for (const auto &c : cases)
        EXPECT_EQ(GeneralNumberText(c.value), c.text) << c.value;
}

TEST(GroupImport, RowsFromTheSheet)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/c.xlsx";
    ASSERT_TRUE(writeContactsXlsx(path, false));
    const Sheet s = ReadSheet(path);

    // The defaults: first row 2, name A, position B, address C, company D, short name E.
    QList<MailGroupAdds> rows = getExcelToList(s, {"2", "A", "B", "C", "D", "E"});
    ASSERT_EQ(rows.size(), 5) << "rows 2..6, the empty ones too";
    EXPECT_EQ(rows[0].LinkerName, QString::fromUtf8("张三"));
    EXPECT_EQ(rows[0].HeadShip, QString::fromUtf8("经理"));
    EXPECT_EQ(rows[0].LinkerMail, "zs@example.cn");
    EXPECT_EQ(rows[0].GSName, QString::fromUtf8("华星科技有限公司"));
    EXPECT_EQ(rows[0].shortName, QString::fromUtf8("华星"));
    EXPECT_EQ(rows[1].GSName, QString::fromUtf8("华星科技有限公司")) << "merged company cell";
    EXPECT_TRUE(rows[2].LinkerName.isEmpty() && rows[2].LinkerMail.isEmpty());
    EXPECT_EQ(rows[4].LinkerName, QString::fromUtf8("王五"));

    // One column-letter rule for every field: AB is column 28; a blank or unknown field
    // leaves its cell empty; a first row that is no number gives nothing.
    rows = getExcelToList(s, {"6", "AB", "", "c", "1x", "ZZZZ"});
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].LinkerName, QString::fromUtf8("AB列"));
    EXPECT_EQ(rows[0].LinkerMail, "ww@example.cn");
    EXPECT_TRUE(rows[0].HeadShip.isEmpty() && rows[0].GSName.isEmpty() && rows[0].shortName.isEmpty());
    // A first row that is not a number, or that is empty, gives an empty list.
    EXPECT_TRUE(getExcelToList(s, {"x", "A", "B", "C", "D", "E"}).isEmpty());
    EXPECT_TRUE(getExcelToList(s, {"", "A", "B", "C", "D", "E"}).isEmpty());
}
