/*
 * Reads the first worksheet of an xlsx, xls or CSV file into a Sheet of text cells. ReadSheet
 * checks the leading bytes and picks the reader. Xlsx goes through a bounded zip reader and XML
 * parsing of the workbook, relations, shared strings, styles and sheet. Xls goes through freexl,
 * and CSV text is decoded and split here. Every value is stored as text, with numbers printed by
 * GeneralNumberText and date-styled numbers as dates. Failures throw SheetError with a message for
 * the user, and limits on rows, columns, cells and part size bound the work.
 */
#include "plugins/letterpad/SheetReader.h"

#include "platform/win/Charsets.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QStringDecoder>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <cmath>
#include <freexl.h>
#include <memory>
#include <zip.h>

namespace mt::compose {

namespace {

constexpr int MaxRows = 1048576;
constexpr int MaxColumns = 16384;
constexpr qsizetype MaxCells = 4000000;
// 512 shifted by 20 bits is 536870912 bytes per package part.
constexpr zip_uint64_t MaxPartBytes = 512ull << 20;

// All readers report errors only by throwing through this function; none returns a partial sheet.
[[noreturn]] void fail(const QString &text) { throw SheetError(text.toStdString()); }

// "B12" -> row 12, column 2; false for anything else.
bool parseRef(QStringView ref, int *row, int *column)
{
    // "B12" gives column 2 and row 12, and "AA3" gives 1*26+1 = 27. "$B$1" fails at once since '$'
    // is not a letter.
    int i = 0, col = 0;
    while (i < ref.size() && ref[i].isLetter()) {
        const char16_t ch = ref[i].toUpper().unicode();
        if (ch < u'A' || ch > u'Z')
            return false;
        col = col * 26 + (ch - u'A' + 1);
        // Checked on each letter, so a long letter run is refused before col can overflow.
        if (col > MaxColumns)
            return false;
        ++i;
    }
    if (i == 0 || i == ref.size())
        return false;
    bool ok = false;
    const int r = ref.mid(i).toInt(&ok);
    if (!ok || r < 1 || r > MaxRows)
        return false;
    *row = r;
    *column = col;
    return true;
}

// Reads one part of the package, bounded, so a zip bomb cannot fill the memory.
class Zip
{
public:
    // Opens the package read-only and throws if it cannot, so a constructed Zip always holds a
    // handle.
    explicit Zip(const QString &path)
    {
        int err = 0;
        m_zip = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &err);
        if (!m_zip)
            fail(QStringLiteral("无法打开表格文件（不是有效的xlsx文件）"));
    }
    ~Zip()
    {
        // The package was opened read-only, so it is discarded rather than written back.
        if (m_zip)
            zip_discard(m_zip);
    }
    bool has(const char *name) const { return zip_name_locate(m_zip, name, 0) >= 0; }
    QByteArray read(const QString &name) const
    {
        const QByteArray n = name.toUtf8();
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat(m_zip, n.constData(), 0, &st) != 0)
            fail(QStringLiteral("表格文件缺少 %1").arg(name));
        // The size is checked before any allocation, so a part that declares a huge or unknown
        // size never reaches resize.
        if (!(st.valid & ZIP_STAT_SIZE) || st.size > MaxPartBytes)
            fail(QStringLiteral("表格文件过大"));
        zip_file_t *f = zip_fopen(m_zip, n.constData(), 0);
        if (!f)
            fail(QStringLiteral("无法读取表格文件的 %1").arg(name));
        QByteArray out;
        out.resize(qsizetype(st.size));
        zip_int64_t got = 0;
        while (got < zip_int64_t(st.size)) {
            const zip_int64_t n2 = zip_fread(f, out.data() + got, st.size - zip_uint64_t(got));
            if (n2 <= 0)
                break;
            got += n2;
        }
        zip_fclose(f);
        // A short read, from an error or a stream that ends early, is reported as damage. The file
        // handle is closed first.
        if (got != zip_int64_t(st.size))
            fail(QStringLiteral("表格文件已损坏"));
        return out;
    }

private:
    zip_t *m_zip = nullptr;
};

// The text of a string item: its <t> runs, phonetic guides (<rPh>) left out.
QString readStringItem(QXmlStreamReader &x, const QString &end)
{
    // Runs of rich text are joined. The rPh depth counter skips <t> elements nested inside
    // phonetic guides, and reading stops at the closing element named by end.
    QString text;
    int phonetic = 0;
    while (!x.atEnd()) {
        const auto t = x.readNext();
        if (t == QXmlStreamReader::StartElement) {
            if (x.name() == QLatin1String("rPh"))
                ++phonetic;
            else if (x.name() == QLatin1String("t") && phonetic == 0)
                text += x.readElementText(QXmlStreamReader::IncludeChildElements);
        } else if (t == QXmlStreamReader::EndElement) {
            if (x.name() == QLatin1String("rPh"))
                --phonetic;
            else if (x.name() == end)
                break;
        }
    }
    return text;
}

bool isDateFormat(int id, const QString &code)
{
    // These built-in format ids count as dates whatever their code says.
    if ((id >= 14 && id <= 22) || (id >= 45 && id <= 47))
        return true;
    if (code.isEmpty())
        return false;
    // Letters outside quotes and brackets ([Red], [$-804]) decide.
    QString bare;
    bool quoted = false;
    int bracket = 0;
    // Quoted text, bracketed sections and backslash-escaped characters are dropped. The code "0
    // \"days\"" leaves "0 ", which has no date letter, and "[Red]yyyy" leaves "yyyy", which does.
    for (int i = 0; i < code.size(); ++i) {
        const QChar c = code[i];
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        else if (!quoted && c == QLatin1Char('['))
            ++bracket;
        else if (!quoted && c == QLatin1Char(']'))
            bracket = qMax(0, bracket - 1);
        else if (!quoted && c == QLatin1Char('\\'))
            ++i;
        else if (!quoted && bracket == 0)
            bare += c.toLower();
    }
    static const QRegularExpression dateLetters(QStringLiteral("[dmyhs]"));
    return !bare.contains(QLatin1String("general")) && bare.contains(dateLetters);
}

QString dateText(double serial, bool date1904, const QString &code, int id)
{
    // Serials count days from the epoch. Serial 1.5 gives 1899-12-31 12:00:00, and the fraction
    // rounds to whole milliseconds.
    const QDateTime epoch(date1904 ? QDate(1904, 1, 1) : QDate(1899, 12, 30), QTime(0, 0));
    const qint64 ms = qint64(std::llround(serial * 86400000.0));
    const QDateTime dt = epoch.addMSecs(ms);
    const QString lower = code.toLower();
    // An 'm' alone decides nothing, since it can mean month or minute. A code like "mmm" has
    // neither time nor date letters and falls through to a plain date.
    const bool hasTime = lower.contains(QLatin1Char('h')) || lower.contains(QLatin1Char('s')) || (id >= 18 && id <= 22)
                         || (id >= 45 && id <= 47);
    const bool hasDate = lower.contains(QLatin1Char('d')) || lower.contains(QLatin1Char('y')) || (id >= 14 && id <= 17) || id == 22;
    if (hasTime && !hasDate)
        return dt.time().toString(QStringLiteral("HH:mm:ss"));
    if (hasTime)
        return dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return dt.date().toString(QStringLiteral("yyyy-MM-dd"));
}

QString resolveTarget(const QString &target)
{
    // An absolute target is already rooted at the package; a relative one is taken from the xl
    // folder.
    if (target.startsWith(QLatin1Char('/')))
        return target.mid(1);
    QString t = QStringLiteral("xl/") + target;
    // "../" inside the package, as some writers put it.
    while (t.contains(QLatin1String("/../"))) {
        const int i = t.indexOf(QLatin1String("/../"));
        const int start = t.lastIndexOf(QLatin1Char('/'), i - 1);
        // Removes the folder before "/../" together with the marker. "xl/worksheets/../s.xml"
        // becomes "xl/s.xml", and "xl/../s.xml" becomes "s.xml".
        t.remove(start + 1, i + 4 - (start + 1));
    }
    return t;
}

} // namespace

QString Sheet::cell(int row, int column) const
{
    // A cell inside a merged range reports its top-left cell. Merges are searched in order, so the
    // first one that covers the cell wins.
    for (const Range &m : merges)
        if (row >= m.top && row <= m.bottom && column >= m.left && column <= m.right)
            return own(m.top, m.left);
    return own(row, column);
}

void Sheet::set(int row, int column, const QString &text)
{
    // Bad positions throw even for empty text.
    if (row < 1 || column < 1 || row > MaxRows || column > MaxColumns)
        fail(QStringLiteral("表格超出范围"));
    // Empty text is not stored. Row and column counts therefore grow only for non-empty cells, and
    // later for merges.
    if (text.isEmpty())
        return;
    m_cells.insert(key(row, column), text);
    // Checked after the insert, so a sheet may reach MaxCells exactly.
    if (m_cells.size() > MaxCells)
        fail(QStringLiteral("表格过大"));
    rowCount = qMax(rowCount, row);
    columnCount = qMax(columnCount, column);
}

// Bijective base 26: 27 gives rem 0, 'A', then column 1 gives 'A', making "AA". Zero or less gives
// an empty string.
QString ColumnLetters(int column)
{
    QString s;
    while (column > 0) {
        const int rem = (column - 1) % 26;
        s.prepend(QChar(u'A' + rem));
        column = (column - 1) / 26;
    }
    return s;
}

// Accepts one to three letters in any case, trimmed, so " ab " gives 28. Anything else, or a
// column past MaxColumns, gives 0.
int ColumnNumber(const QString &letters)
{
    const QString t = letters.trimmed();
    if (t.isEmpty() || t.size() > 3)
        return 0;
    int col = 0;
    for (QChar c : t) {
        const char16_t u = c.toUpper().unicode();
        if (u < u'A' || u > u'Z')
            return 0;
        col = col * 26 + (u - u'A' + 1);
    }
    return col <= MaxColumns ? col : 0;
}

QString GeneralNumberText(double value)
{
    // NaN or infinity gives empty text, which Sheet::set then leaves unstored.
    if (!std::isfinite(value))
        return {};
    // Whole values below 1e15 in size print without a fraction, so 3.0 gives "3". Others use 15
    // significant digits, so 1e20 gives "1E+20".
    if (value == std::floor(value) && std::fabs(value) < 1e15)
        return QString::number(qint64(value));
    QString s = QString::number(value, 'g', 15);
    s.replace(QLatin1Char('e'), QLatin1Char('E'));
    return s;
}

Sheet ReadXlsx(const QString &path)
{
    Zip zip(path);
    // The first sheet of the workbook.
    QString sheetPart = QStringLiteral("xl/worksheets/sheet1.xml");
    bool date1904 = false;
    {
        QXmlStreamReader wb(zip.read(QStringLiteral("xl/workbook.xml")));
        QString firstId;
        while (!wb.atEnd()) {
            if (wb.readNext() != QXmlStreamReader::StartElement)
                continue;
            if (wb.name() == QLatin1String("workbookPr")) {
                const auto v = wb.attributes().value(QLatin1String("date1904"));
                date1904 = v == QLatin1String("1") || v == QLatin1String("true");
            } else if (wb.name() == QLatin1String("sheet") && firstId.isEmpty()) {
                // The relationship id is matched by the attribute's local name, whatever namespace
                // prefix the writer used.
                for (const auto &a : wb.attributes())
                    if (a.name() == QLatin1String("id"))
                        firstId = a.value().toString();
            }
        }
        if (!firstId.isEmpty() && zip.has("xl/_rels/workbook.xml.rels")) {
            QXmlStreamReader rels(zip.read(QStringLiteral("xl/_rels/workbook.xml.rels")));
            while (!rels.atEnd()) {
                if (rels.readNext() == QXmlStreamReader::StartElement && rels.name() == QLatin1String("Relationship")
                    && rels.attributes().value(QLatin1String("Id")) == firstId)
                    sheetPart = resolveTarget(rels.attributes().value(QLatin1String("Target")).toString());
            }
        }
    }

    QStringList shared;
    if (zip.has("xl/sharedStrings.xml")) {
        QXmlStreamReader x(zip.read(QStringLiteral("xl/sharedStrings.xml")));
        while (!x.atEnd())
            if (x.readNext() == QXmlStreamReader::StartElement && x.name() == QLatin1String("si"))
                shared << readStringItem(x, QStringLiteral("si"));
        if (x.hasError())
            fail(QStringLiteral("表格文件已损坏（共享字符串）"));
    }

    // Number format of each cell style.
    QList<int> styleFormat;
    QHash<int, QString> formatCode;
    if (zip.has("xl/styles.xml")) {
        QXmlStreamReader x(zip.read(QStringLiteral("xl/styles.xml")));
        // Only xf elements inside cellXfs are collected, so a cell's s attribute indexes this
        // list.
        bool inXfs = false;
        while (!x.atEnd()) {
            const auto t = x.readNext();
            if (t == QXmlStreamReader::StartElement) {
                if (x.name() == QLatin1String("numFmt"))
                    formatCode.insert(x.attributes().value(QLatin1String("numFmtId")).toInt(),
                                      x.attributes().value(QLatin1String("formatCode")).toString());
                else if (x.name() == QLatin1String("cellXfs"))
                    inXfs = true;
                else if (inXfs && x.name() == QLatin1String("xf"))
                    styleFormat << x.attributes().value(QLatin1String("numFmtId")).toInt();
            } else if (t == QXmlStreamReader::EndElement && x.name() == QLatin1String("cellXfs")) {
                inXfs = false;
            }
        }
    }

    Sheet sheet;
    QXmlStreamReader x(zip.read(sheetPart));
    int row = 0, nextColumn = 1;
    while (!x.atEnd()) {
        if (x.readNext() != QXmlStreamReader::StartElement)
            continue;
        const auto name = x.name();
        if (name == QLatin1String("row")) {
            const int r = x.attributes().value(QLatin1String("r")).toInt();
            // A row without a usable r attribute follows the previous row.
            row = r > 0 ? r : row + 1;
            nextColumn = 1;
        } else if (name == QLatin1String("c")) {
            const QXmlStreamAttributes a = x.attributes();
            int r = row, c = nextColumn;
            if (a.hasAttribute(QLatin1String("r")) && !parseRef(a.value(QLatin1String("r")), &r, &c))
                fail(QStringLiteral("表格文件已损坏（单元格位置）"));
            // A cell without an r attribute takes the column after the previous cell in its row.
            nextColumn = c + 1;
            const QString type = a.value(QLatin1String("t")).toString();
            const int style = a.value(QLatin1String("s")).toInt();
            QString value, inlineText;
            bool hasInline = false, hasFormula = false, hasValue = false;
            while (!x.atEnd()) {
                const auto t = x.readNext();
                if (t == QXmlStreamReader::StartElement) {
                    if (x.name() == QLatin1String("f")) {
                        hasFormula = true;
                        // Formula text is skipped; only the cached value is shown.
                        x.skipCurrentElement();
                    } else if (x.name() == QLatin1String("v")) {
                        hasValue = true;
                        value = x.readElementText();
                    } else if (x.name() == QLatin1String("is")) {
                        inlineText = readStringItem(x, QStringLiteral("is"));
                        hasInline = true;
                    } else {
                        x.skipCurrentElement();
                    }
                } else if (t == QXmlStreamReader::EndElement && x.name() == QLatin1String("c")) {
                    break;
                }
            }
            if (hasFormula && !hasValue && !hasInline)
                ++sheet.formulasWithoutValue;
            QString text;
            if (type == QLatin1String("s")) {
                bool ok = false;
                const int i = value.toInt(&ok);
                // A bad or out-of-range index gives empty text, since QStringList::value returns a
                // default.
                text = ok ? shared.value(i) : QString();
            } else if (type == QLatin1String("inlineStr") || hasInline) {
                text = inlineText;
            } else if (type == QLatin1String("b")) {
                text = value.trimmed() == QLatin1String("1") ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
            } else if (type == QLatin1String("str") || type == QLatin1String("e") || type == QLatin1String("d")) {
                text = value;
            } else if (!value.isEmpty()) {
                bool ok = false;
                const double d = value.toDouble(&ok);
                if (!ok) {
                    text = value;
                } else {
                    // An unknown style index falls back to format 0, which no date test matches.
                    const int fmt = styleFormat.value(style, 0);
                    const QString code = formatCode.value(fmt);
                    text = isDateFormat(fmt, code) ? dateText(d, date1904, code, fmt) : GeneralNumberText(d);
                }
            }
            sheet.set(r, c, text);
        } else if (name == QLatin1String("mergeCell")) {
            const QStringList ends = x.attributes().value(QLatin1String("ref")).toString().split(QLatin1Char(':'));
            Sheet::Range m{};
            if (ends.size() == 2 && parseRef(ends[0], &m.top, &m.left) && parseRef(ends[1], &m.bottom, &m.right)
                && m.bottom >= m.top && m.right >= m.left)
                sheet.merges << m;
        }
    }
    if (x.hasError())
        fail(QStringLiteral("表格文件已损坏：%1").arg(x.errorString()));
    // Merged ranges widen the counts even when their cells are blank.
    for (const Sheet::Range &m : sheet.merges) {
        sheet.rowCount = qMax(sheet.rowCount, m.bottom);
        sheet.columnCount = qMax(sheet.columnCount, m.right);
    }
    return sheet;
}

Sheet ReadXls(const QString &path)
{
    const void *h = nullptr;
    // A handle returned by a failed open is closed here, before the guard exists.
    if (freexl_open(QFile::encodeName(path).constData(), &h) != FREEXL_OK || !h) {
        if (h)
            freexl_close(h);
        fail(QStringLiteral("无法打开表格文件（不是有效的xls文件）"));
    }
    // From here on the guard closes the handle on every return and every throw.
    std::unique_ptr<const void, int (*)(const void *)> guard(h, freexl_close);
    unsigned int rows = 0;
    unsigned short columns = 0;
    // Only worksheet 0 is read.
    if (freexl_select_active_worksheet(h, 0) != FREEXL_OK || freexl_worksheet_dimensions(h, &rows, &columns) != FREEXL_OK)
        fail(QStringLiteral("无法读取表格的第一张工作表"));
    Sheet sheet;
    for (unsigned int r = 0; r < rows; ++r) {
        for (unsigned short c = 0; c < columns; ++c) {
            FreeXL_CellValue v;
            // Cells freexl cannot read are skipped and stay empty.
            if (freexl_get_cell_value(h, r, c, &v) != FREEXL_OK)
                continue;
            QString text;
            switch (v.type) {
            case FREEXL_CELL_INT:
                text = QString::number(v.value.int_value);
                break;
            case FREEXL_CELL_DOUBLE:
                text = GeneralNumberText(v.value.double_value);
                break;
            case FREEXL_CELL_TEXT:
            case FREEXL_CELL_SST_TEXT:
            case FREEXL_CELL_DATE:
            case FREEXL_CELL_DATETIME:
            case FREEXL_CELL_TIME:
                text = QString::fromUtf8(v.value.text_value);
                break;
            default:
                break;
            }
            // freexl counts from 0 and Sheet from 1.
            sheet.set(int(r) + 1, int(c) + 1, text);
        }
    }
    return sheet;
}

std::optional<QString> DecodeCsvText(const QByteArray &bytes)
{
    QString text;
    // A UTF-16 mark picks the byte order. An odd byte count cannot be whole UTF-16 and is refused.
    if (bytes.startsWith("\xff\xfe") || bytes.startsWith("\xfe\xff")) {
        QStringDecoder dec(bytes.startsWith("\xff\xfe") ? QStringConverter::Utf16LE : QStringConverter::Utf16BE,
                           QStringConverter::Flag::Stateless);
        text = dec.decode(bytes.mid(2));
        if (dec.hasError() || (bytes.size() % 2) != 0)
            return std::nullopt;
    } else if (mt::Charsets::isValidUtf8(bytes)) {
        // A leading UTF-8 mark is dropped so it does not join the first field.
        text = QString::fromUtf8(bytes.startsWith("\xef\xbb\xbf") ? bytes.mid(3) : bytes);
    } else {
        QStringDecoder dec("GB18030", QStringConverter::Flag::Stateless);
        if (!dec.isValid())
            return std::nullopt;
        text = dec.decode(bytes);
        // Bytes GB18030 cannot map give an error or replacement characters, and such text is
        // refused rather than imported garbled.
        if (dec.hasError() || text.contains(QChar::ReplacementCharacter))
            return std::nullopt;
    }
    // Text files hold no NULs and hardly any other C0 controls; programs and random
    // bytes are full of them.
    for (const QChar c : std::as_const(text)) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r' && u != u'\f' && u != 0x1a) || u == 0x7f)
            return std::nullopt;
    }
    return text;
}

Sheet ReadCsv(const QByteArray &bytes)
{
    const std::optional<QString> decoded = DecodeCsvText(bytes);
    if (!decoded)
        fail(QStringLiteral("文件既不是 Excel 表格（.xlsx/.xls），也不是 UTF-8、UTF-16 或 GBK 编码的 CSV 文本文件，无法导入。"));
    const QString &text = *decoded;
    // A file with tabs and no comma on its first line is tab-separated.
    const QString firstLine = text.left(text.indexOf(QLatin1Char('\n')));
    const QChar sep = (!firstLine.contains(QLatin1Char(',')) && firstLine.contains(QLatin1Char('\t'))) ? QLatin1Char('\t')
                                                                                                        : QLatin1Char(',');
    Sheet sheet;
    int row = 1, col = 1;
    QString field;
    bool quoted = false, wasQuoted = false, any = false;
    // Each field end stores the field, empty ones being skipped by set, and moves one column
    // right.
    auto endField = [&] {
        sheet.set(row, col, field);
        field.clear();
        wasQuoted = false;
        ++col;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            // Inside quotes a doubled quote gives one quote. Any other quote closes the field, and
            // separators and line breaks inside the quotes stay in the field.
            if (c == QLatin1Char('"')) {
                if (i + 1 < text.size() && text[i + 1] == QLatin1Char('"')) {
                    field += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
            continue;
        }
        any = true;
        // A quote opens quoting only at the start of a field. Text after the closing quote is
        // appended, so "a"b gives ab, and wasQuoted keeps a second quote from reopening an emptied
        // field.
        if (c == QLatin1Char('"') && field.isEmpty() && !wasQuoted) {
            quoted = wasQuoted = true;
        } else if (c == sep) {
            endField();
        } else if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            // A CRLF pair ends one line, not two.
            if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
                ++i;
            endField();
            ++row;
            col = 1;
            any = false;
        } else {
            field += c;
        }
    }
    // A last line with no line break is still stored. After a final line break, any is false, so
    // no extra field is written.
    if (any || !field.isEmpty() || quoted)
        endField();
    return sheet;
}

Sheet ReadSheet(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        fail(QStringLiteral("无法打开文件：%1").arg(f.errorString()));
    // Peek leaves the file unread; both readers open the path themselves, so the file is closed
    // first.
    const QByteArray head = f.peek(8);
    if (head.startsWith("PK\x03\x04")) {
        f.close();
        return ReadXlsx(path);
    }
    if (head.startsWith("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) {
        f.close();
        return ReadXls(path);
    }
    // CSV is read whole into memory, so it is capped at 256 shifted by 20, which is 268435456
    // bytes.
    if (f.size() > (256 << 20))
        fail(QStringLiteral("文件过大"));
    return ReadCsv(f.readAll());
}

} // namespace mt::compose
