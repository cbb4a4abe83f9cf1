/*
 * Turns the downloaded update list into checked rows and decides, row by row, what a run does with
 * each file. ReadUpdateList parses the packet with a streaming XML reader: it gathers the declared
 * FIELD names, checks them when ROWDATA opens, and builds one UpdateRow per kept ROW. CheckRows
 * must run next, since it fills localPath through LocalListPath and rejects bad MD5s or names via
 * IsMd5Text. PlanRow then compares the row with MD5s that FileMd5 computes for the local file and
 * the stored package.
 */
#include "updater/UpdateList.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QXmlStreamReader>

namespace upkeep {

namespace {

// Every packet must declare these six attributes as FIELDs before its ROWDATA, or reading throws.
const char *const RequiredFields[] = {"FType", "FilePath", "FileName", "FileMD5", "MD5FileMD5", "upMode"};

} // namespace

std::vector<UpdateRow> ReadUpdateList(const QByteArray &packet)
{
    QByteArray data = packet;
    if (data.startsWith("\xEF\xBB\xBF"))
        data.remove(0, 3);
    // Example: a packet starting "  \r\n<?xml" gives first = 4. An empty or all-blank packet, or
    // one whose first non-blank byte is not '<', is refused.
    qsizetype first = 0;
    while (first < data.size() && (data[first] == ' ' || data[first] == '\t' || data[first] == '\r' || data[first] == '\n'))
        ++first;
    if (first >= data.size() || data[first] != '<')
        throw ListError("升级列表不是XML数据包");

    // Blanks before the declaration are tolerated by the list's writers, not by XML.
    QXmlStreamReader xml(data.mid(first));
    // Only the presence of a name matters; the stored value is always true.
    QHash<QString, bool> fields;
    std::vector<UpdateRow> rows;
    bool sawPacket = false, sawRowData = false;
    // Only start elements are examined and nesting is not checked, so a ROW counts wherever it
    // appears.
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const auto name = xml.name();
        const QXmlStreamAttributes a = xml.attributes();
        if (name == QLatin1String("DATAPACKET")) {
            sawPacket = true;
        } else if (name == QLatin1String("FIELD")) {
            fields.insert(a.value(QLatin1String("attrname")).toString(), true);
        } else if (name == QLatin1String("ROWDATA")) {
            sawRowData = true;
            // The check runs when ROWDATA opens, so FIELDs declared after it are not seen.
            for (const char *f : RequiredFields)
                if (!fields.contains(QLatin1String(f)))
                    throw ListError(QStringLiteral("升级列表缺少字段 %1").arg(QLatin1String(f)).toStdString());
        } else if (name == QLatin1String("ROW")) {
            // Example: RowState "2" is skipped, "" or "4" is kept, "1" throws.
            const QString state = a.value(QLatin1String("RowState")).toString().trimmed();
            if (state == QLatin1String("2"))
                continue;
            // Original/modified pairs would need the change log applied: not guessed at.
            if (!state.isEmpty() && state != QLatin1String("4"))
                throw ListError(QStringLiteral("升级列表含有不支持的行状态 %1").arg(state).toStdString());
            // A missing attribute becomes an empty string; CheckRows rejects the ones that matter
            // for File rows.
            UpdateRow r;
            r.FType = a.value(QLatin1String("FType")).toString();
            r.FilePath = a.value(QLatin1String("FilePath")).toString();
            r.FileName = a.value(QLatin1String("FileName")).toString();
            r.FileMD5 = a.value(QLatin1String("FileMD5")).toString();
            r.MD5FileMD5 = a.value(QLatin1String("MD5FileMD5")).toString();
            r.upMode = a.value(QLatin1String("upMode")).toString();
            rows.push_back(r);
        }
    }
    // The reader's error is only checked after the loop, so rows read before it are lost with the
    // throw.
    if (xml.hasError())
        throw ListError(QStringLiteral("升级列表格式错误: %1").arg(xml.errorString()).toStdString());
    // A packet with both markers but no ROW returns an empty vector.
    if (!sawPacket || !sawRowData)
        throw ListError("升级列表不是数据包");
    return rows;
}

QString LocalListPath(const QString &programDir, const QString &listPath, bool isFile, QString *error)
{
    auto fail = [&](const QString &why) {
        if (error) *error = why + QStringLiteral(": ") + listPath;
        return QString();
    };
    // Example: "\bin\a.dll" becomes "/bin/a.dll", then "bin/a.dll", then programDir "C:/P/" gives
    // "C:/P/bin/a.dll"; "\\srv\x" turns into "//srv/x" and fails.
    QString p = listPath.trimmed();
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (p.startsWith(QLatin1String("//")))
        return fail(QStringLiteral("路径指向网络共享"));
    if (p.startsWith(QLatin1String("./")))
        p.remove(0, 2);
    while (p.startsWith(QLatin1Char('/')))
        p.remove(0, 1);
    QStringList kept;
    const QStringList parts = p.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (int i = 0; i < parts.size(); ++i) {
        const QString &c = parts[i];
        if (c == QLatin1String(".."))
            return fail(QStringLiteral("路径含有上级目录"));
        // Only a first component with ':' as its second character, such as "C:", counts as a
        // drive.
        if (i == 0 && c.size() >= 2 && c[1] == QLatin1Char(':'))
            return fail(QStringLiteral("路径含有盘符"));
        if (c == QLatin1String("."))
            continue;
        kept << c;
    }
    // A Folder row with an empty path maps to programDir itself.
    if (isFile && kept.isEmpty())
        return fail(QStringLiteral("路径没有文件名"));
    QString dir = programDir;
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir + kept.join(QLatin1Char('/'));
}

bool IsMd5Text(const QString &text)
{
    // The pattern is anchored, so surrounding blanks fail; either letter case passes.
    static const QRegularExpression re(QStringLiteral("^[0-9A-Fa-f]{32}$"));
    return re.match(text).hasMatch();
}

void CheckRows(std::vector<UpdateRow> &rows, const QString &programDir)
{
    for (UpdateRow &r : rows) {
        // Rows of any other FType are skipped and keep an empty localPath.
        const bool file = r.FType.compare(QLatin1String("File"), Qt::CaseInsensitive) == 0;
        const bool folder = r.FType.compare(QLatin1String("Folder"), Qt::CaseInsensitive) == 0;
        if (!file && !folder)
            continue;
        QString why;
        r.localPath = LocalListPath(programDir, r.FilePath, file, &why);
        if (r.localPath.isEmpty())
            throw ListError(QStringLiteral("升级列表路径无效 %1").arg(why).toStdString());
        if (file && (!IsMd5Text(r.FileMD5) || !IsMd5Text(r.MD5FileMD5)))
            throw ListError(QStringLiteral("升级列表MD5无效: %1").arg(r.FilePath).toStdString());
        if (file && (r.FileName.contains(QLatin1Char('/')) || r.FileName.contains(QLatin1Char('\\'))))
            throw ListError(QStringLiteral("升级列表文件名无效: %1").arg(r.FileName).toStdString());
    }
}

// Order matters: a matching local MD5 wins, then "-1" leaves any existing file alone even if it
// differs, then a package matching MD5FileMD5 gives "2"; a missing or differing package gives "1".
QString PlanRow(const UpdateRow &row, bool localExists, const QString &localMd5, const QString &packageMd5)
{
    // Lists are written in lower case; an upper-case one must not mean endless downloads.
    if (localExists && localMd5.compare(row.FileMD5, Qt::CaseInsensitive) == 0)
        return {};
    if (row.upMode.trimmed() == QLatin1String("-1") && localExists)
        return {};
    if (!packageMd5.isEmpty() && packageMd5.compare(row.MD5FileMD5, Qt::CaseInsensitive) == 0)
        return QStringLiteral("2");
    return QStringLiteral("1");
}

QString FileMd5(const QString &path)
{
    QFile f(path);
    // A directory, an unreadable file or a failed read all give "", which PlanRow treats like a
    // missing file.
    if (!QFileInfo(path).isFile() || !f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash h(QCryptographicHash::Md5);
    if (!h.addData(&f))
        return {};
    return QString::fromLatin1(h.result().toHex());
}

} // namespace upkeep
