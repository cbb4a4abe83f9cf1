// mtdecode <message file> [disp]
// Decodes one message into a fresh temporary program folder (TZ pinned to Asia/Shanghai
// unless MT_KEEP_TZ is set) and prints one canonical JSON of everything the decoder
// produced: header record, dates, charsets, page, plain text, parts and their files,
// what stayed in Temp/ and the log lines. GUIDs and the folder are normalised.
#include "Public/mime/MailMessageMyEx.h"
#include "Public/core/uQvunit.h"
#include "platform/win/Charsets.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <ctime>

using ordered_json = nlohmann::ordered_json;

namespace {

// Program folder with its trailing slash, set in main before any call to norm. Because the slash
// is part of the text replaced, "<root>Storage/x" becomes "<PROG>/Storage/x" and not
// "<PROG>//Storage/x".
QString g_root;

// The folder is replaced first, then any 8-4-4-4-12 hex run, so output from different runs
// compares equal. For example "<root>Storage/1/Mails/1/6A1F2C3D-0000-4000-8000-00000000A11C"
// becomes "<PROG>/Storage/1/Mails/1/<GUID>".
std::string norm(QString s)
{
    static const QRegularExpression guid(QStringLiteral("[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}"));
    s.replace(g_root, QStringLiteral("<PROG>/"));
    s.replace(guid, QStringLiteral("<GUID>"));
    return s.toStdString();
}

std::string sha256(const QByteArray &b)
{
    return QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex().toStdString();
}

// Gives an empty array when the file cannot be opened, so a missing file and an empty one look the
// same to callers, and to sha256 and the page comparison.
QByteArray readAll(const QString &p)
{
    QFile f(p);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The page as a reader sees it: BOM first, else the label of the first line's meta tag.
std::pair<QString, QString> readPage(const QByteArray &b)
{
    // A UTF-8 byte order mark wins over any meta tag. The label is then the fixed text "UTF-8
    // BOM", and only the bytes after the three mark bytes are decoded.
    if (b.startsWith("\xEF\xBB\xBF"))
        return {QStringLiteral("UTF-8 BOM"), QString::fromUtf8(b.mid(3))};
    // Only the first line is searched, meaning everything before the first '\n', or the whole
    // buffer when there is none.
    const QByteArray first = b.left(b.indexOf('\n') < 0 ? b.size() : b.indexOf('\n'));
    // The value must be followed directly by '>'. So "<meta charset=gb2312>" gives "gb2312", while
    // a value followed by a space before '>' gives no match and an empty label.
    static const QRegularExpression meta(QStringLiteral("charset=([^>\\s]*)>"));
    const auto m = meta.match(QString::fromLatin1(first));
    const QString label = m.hasMatch() ? m.captured(1) : QString();
    // With no label the bytes are decoded as GB18030, but the reported label stays empty. If
    // decoding fails, Latin-1 is used instead, which maps every byte, so the page text is never
    // dropped.
    if (auto s = mt::Charsets::decode(b, label.isEmpty() ? QStringLiteral("GB18030") : label))
        return {label, *s};
    return {label, QString::fromLatin1(b)};
}

QString genericCid(const QString &cid)
{
    static const QRegularExpression gen(QStringLiteral("^(.*)@\\d+\\.\\d+\\.\\d{1,3}$"));
    const auto m = gen.match(cid);
    return m.hasMatch() ? m.captured(1) + QStringLiteral("@<GENERATED>") : cid;
}

ordered_json partsJson(const QList<MailAttachment> &list, const QString &folder)
{
    ordered_json arr = ordered_json::array();
    for (const MailAttachment &a : list) {
        ordered_json p;
        p["fileName"] = norm(a.fileName);
        p["name"] = a.name.toStdString();
        p["contentType"] = a.contentType.toStdString();
        p["contentId"] = genericCid(a.contentId).toStdString();
        // "3" when the content ID has non-blank text, "4" otherwise. An ID made only of whitespace
        // counts as blank.
        p["fileType"] = a.contentId.trimmed().isEmpty() ? "4" : "3";
        p["size"] = a.size;
        // Parts without a GUID get no hash. Otherwise the stored copy named by the GUID inside the
        // message folder is hashed, and a file that is missing hashes like an empty one.
        if (!a.guid.isEmpty())
            p["sha256"] = sha256(readAll(folder + a.guid));
        arr.push_back(p);
    }
    return arr;
}

} // namespace

int main(int argc, char **argv)
{
    // The zone is set before QCoreApplication exists and before anything is decoded, so every
    // printed date uses the same zone. If MT_KEEP_TZ is set to anything, even an empty value, the
    // host's zone is kept.
    if (!std::getenv("MT_KEEP_TZ")) {
        setenv("TZ", "Asia/Shanghai", 1);
        tzset();
    }
    QCoreApplication app(argc, argv);
    // Both usage errors and an unreadable message file end with code 2, and nothing is printed to
    // stdout.
    if (argc < 2) {
        std::fprintf(stderr, "usage: mtdecode <message file> [disp]\n");
        return 2;
    }
    // Only an exact "disp" selects display mode. Any other second argument decodes in receive
    // mode.
    const bool disp = argc > 2 && QString::fromLocal8Bit(argv[2]) == QLatin1String("disp");
    QTemporaryDir tmp;
    g_root = tmp.path() + QLatin1Char('/');
    // Points the program folder at the temporary folder, so the Storage and log folders read below
    // are the decoder's own. QTemporaryDir removes the whole tree when main returns.
    SetExePathForTesting(g_root);
    if (disp) {
        // Display mode loads the library from the program folder, as installed.
        const QString lib = qEnvironmentVariableIsSet("MT_UNTANGLE")
            ? qEnvironmentVariable("MT_UNTANGLE")
            : QCoreApplication::applicationDirPath() + QStringLiteral("/../MailTarvo/Untangle.so");
        // Copied in as Untangle.so at the top of the program folder. The file listing below leaves
        // it out.
        QFile::copy(lib, g_root + QStringLiteral("Untangle.so"));
    }
    // mkpath creates every level at once. The message is copied in as "MESSAGE", which is the path
    // LoadMessage is given.
    const QString folder = g_root + QStringLiteral("Storage/1/Mails/1/");
    QDir().mkpath(folder);
    const QString msgPath = folder + QStringLiteral("MESSAGE");
    if (!QFile::copy(QString::fromLocal8Bit(argv[1]), msgPath)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 2;
    }

    ordered_json j;
    QString pagePath;
    {
        // The decoder lives only inside this block, so it is destroyed before the disk is listed.
        // "files" then shows what is left after its destructor has run.
        TclMailMessageMyEx m;
        m.SetMailMode(disp ? DecodeMode::MDisp : DecodeMode::MRec);
        // Fixed message GUID. Wherever it shows up in paths or names, norm prints it as <GUID>.
        m.SetMailGuid(QStringLiteral("6A1F2C3D-0000-4000-8000-00000000A11C"));
        m.LoadMessage(msgPath);

        ordered_json h;
        h["Subjectw"] = m.ph.Subjectw.toStdString();
        h["Subject"] = m.ph.Subject.toStdString();
        h["From"] = m.ph.From.toStdString();
        h["cc"] = m.ph.cc.toStdString();
        h["Bcc"] = m.ph.Bcc.toStdString();
        h["Tos"] = m.ph.Tos.toStdString();
        h["ReplyTo"] = m.ph.ReplyTo.toStdString();
        h["Priority"] = m.ph.Priority.toStdString();
        // With neither date the decoder takes the current time: not comparable.
        h["Dates"] = !m.Date().isValid() && !m.GetRecDate().isValid() ? "<NOW>" : m.ph.Dates.toStdString();
        h["ReadReceiptTo"] = m.ph.ReadReceiptTo.toStdString();
        h["MailSize"] = m.ph.MailSize.toStdString();
        j["header"] = h;
        ordered_json mm;
        mm["messageId"] = m.MessageID().toStdString();
        ordered_json refs = ordered_json::array();
        for (const QString &r : m.References())
            refs.push_back(r.toStdString());
        mm["references"] = refs;
        mm["charset"] = m.CharSet().toStdString();
        mm["dateZero"] = !m.Date().isValid();
        // An invalid date prints as an empty string, and the separate "Zero" flag tells it apart
        // from a date whose text happens to be empty.
        mm["date"] = m.Date().isValid() ? DateTimeToText(m.Date()).toStdString() : "";
        mm["recDateZero"] = !m.GetRecDate().isValid();
        mm["recDate"] = m.GetRecDate().isValid() ? DateTimeToText(m.GetRecDate()).toStdString() : "";
        j["model"] = mm;
        ordered_json b;
        b["pageSource"] = m.PageSource().toStdString();
        b["sHtmlCharSet"] = m.sHtmlCharSet.toStdString();
        b["sTextCharSet"] = m.sTextCharSet.toStdString();
        b["HtmlCharSet"] = m.HtmlCharSet.toStdString();
        b["TextCharSet"] = m.TextCharSet.toStdString();
        b["clHtmlCharSet"] = m.clHtmlCharSet.toStdString();
        b["clTextCharSet"] = m.clTextCharSet.toStdString();
        pagePath = m.PagePath();
        // The written page is read back as raw bytes and shown the way readPage decodes it,
        // independent of the charset fields the decoder reports above.
        const QByteArray page = readAll(pagePath);
        const auto [label, text] = readPage(page);
        b["pageLabel"] = label.toStdString();
        QString t = text;
        // CRLF is folded to LF, so line endings alone never change the JSON.
        t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        b["pageText"] = t.toStdString();
        j["body"] = b;
        j["HtmlText"] = m.HtmlText().toStdString();
        j["isAtta"] = m.isAtta.toStdString();
        j["HtmlGuid"] = norm(m.HtmlGuid());
        j["images"] = partsJson(m.Images(), folder);
        j["attachments"] = partsJson(m.Attachments(), folder);
        // Present only when there is an HTML GUID. It compares the raw bytes of that stored copy
        // with the raw page bytes.
        if (!m.HtmlGuid().isEmpty())
            j["htmlCopySameAsPage"] = readAll(folder + m.HtmlGuid()) == page;
    }

    // What is left on disk once the decoder is gone.
    ordered_json files = ordered_json::array();
    QStringList all;
    // Recursive, and includes hidden and system files, so nothing the decoder leaves behind is
    // missed.
    QDirIterator it(g_root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        // Log files are reported line by line under "log". The library copied in display mode is
        // skipped wherever it sits.
        if (p.startsWith(g_root + QStringLiteral("log/")) || p.endsWith(QStringLiteral("/Untangle.so")))
            continue;
        all << norm(p).c_str();
    }
    // The iterator order depends on the file system, so the normalised paths are sorted to keep
    // the output stable.
    all.sort();
    for (const QString &p : all)
        files.push_back(p.toStdString());
    j["files"] = files;
    ordered_json log = ordered_json::array();
    const QStringList logs = QDir(g_root + QStringLiteral("log")).entryList({QStringLiteral("*.log")}, QDir::Files);
    // Each line has its first 21 characters cut off before it is trimmed and normalised. A
    // nonempty line shorter than that still yields an empty entry, because SkipEmptyParts only
    // drops lines that were empty before the cut.
    for (const QString &lf : logs)
        for (const QString &line : QString::fromUtf8(readAll(g_root + QStringLiteral("log/") + lf)).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            log.push_back(norm(line.mid(21).trimmed()));
    j["log"] = log;
    // ordered_json keeps keys in insertion order, so with a two-space indent the output text is
    // the same for the same decoding.
    std::printf("%s\n", j.dump(2).c_str());
    return 0;
}
