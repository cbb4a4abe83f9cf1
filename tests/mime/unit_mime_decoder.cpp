// The message model and decoder: corpus goldens, an independent structure check,
// header rules, hostile input, file-name safety, Temp/ hygiene, display mode.
#include "tests/support/TestFiles.h"
#include "Public/mime/MailMessageMyEx.h"
#include "Public/core/uQvunit.h"
#include "tests/support/Paths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <ctime>

using mt::test::sourceDir;
using ordered_json = nlohmann::ordered_json;

namespace {

// Returns the path with a trailing slash, so callers append fixture file names directly.
QString fixtureDir() { return sourceDir() + QStringLiteral("/tests/fixtures/mail/"); }
// The decoder runs as a separate tool built under MT_BUILD_DIR, one process per fixture; its
// standard output is the JSON that is compared with the golden.
QString toolPath() { return QStringLiteral(MT_BUILD_DIR "/tests/mtdecode"); }

// A program folder of its own for each test, with the message in a mail folder.
struct ProgramFolder
{
    // Declared first, so it is built before the other members and destroyed after the destructor
    // body has cleared the program path.
    QTemporaryDir dir;
    QString root, mailDir;
    ProgramFolder()
    {
        // The trailing slash lets filesUnder strip root.size() characters and report paths such as
        // "Temp/x" or "log/y".
        root = dir.path() + QLatin1Char('/');
        // Points the program folder at the temporary directory, so the Storage/, Temp/, log/ and
        // Temp/display/ paths the tests check all resolve inside it.
        SetExePathForTesting(root);
        mailDir = root + QStringLiteral("Storage/1/Mails/1/");
        QDir().mkpath(mailDir);
    }
    ~ProgramFolder() { SetExePathForTesting(QString()); }
    // Writes the raw bytes under the mail folder and returns the full path for LoadMessage; tests
    // that store several messages in one folder pass distinct names, because a repeated name
    // overwrites the earlier file.
    QString put(const QByteArray &raw, const QString &name = QStringLiteral("MSG"))
    {
        mt::test::writeFile(mailDir + name, raw);
        return mailDir + name;
    }
    // Lists every file, hidden ones included, below root + sub at any depth, relative to root and
    // sorted. Folders are not listed, so empty folders under Temp/ do not count.
    QStringList filesUnder(const QString &sub) const
    {
        QStringList out;
        QDirIterator it(root + sub, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            out << it.next().mid(root.size());
        out.sort();
        return out;
    }
};

class MimeTest : public ::testing::Test
{
protected:
    // Runs once before the suite; tzset makes the C library take up the new TZ, and the date
    // expectations assume that zone, e.g. "02:30:00 GMT" is expected as "10:30:00".
    static void SetUpTestSuite()
    {
        setenv("TZ", "Asia/Shanghai", 1);
        tzset();
    }
};

} // namespace

// Every fixture decodes to its reviewed canonical result (MT_UPDATE_GOLDENS=1 rewrites them).
TEST_F(MimeTest, CorpusMatchesGoldens)
{
    // Sorting by name keeps the fixture order, and so the trace output, the same on every run.
    const QStringList emls = QDir(fixtureDir()).entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name);
    // Guards against a moved or empty fixture folder letting the loop pass without checking
    // anything.
    ASSERT_GE(emls.size(), 30);
    const bool update = qEnvironmentVariableIsSet("MT_UPDATE_GOLDENS");
    for (const QString &eml : emls) {
        SCOPED_TRACE(eml.toStdString());
        QProcess p;
        p.start(toolPath(), {fixtureDir() + eml});
        // A hang fails the test instead of blocking it; the 60000 ms budget goes through scaledMs.
        ASSERT_TRUE(p.waitForFinished(mt::test::scaledMs(60000)));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        const QByteArray out = p.readAllStandardOutput();
        // Golden name from fixture name, e.g. "02_alternative_gbk.eml" becomes
        // "02_alternative_gbk.json"; replace acts on every ".eml" in the name.
        const QString golden = fixtureDir() + QString(eml).replace(QStringLiteral(".eml"), QStringLiteral(".json"));
        // In update mode the golden is rewritten before it is read back, so the comparison that
        // follows always passes and the run only records output.
        if (update)
            mt::test::writeFile(golden, out);
        // Both sides are parsed, so formatting differences in the JSON text do not count; on a
        // mismatch the patch from want to got is printed.
        const auto got = ordered_json::parse(out.toStdString());
        const auto want = ordered_json::parse(mt::test::readFile(golden).toStdString());
        EXPECT_EQ(got, want) << "diff: " << ordered_json::diff(want, got).dump(1);
        // Nothing stays in Temp/ but empty folders; the mail folder holds the message,
        // one file per saved part and the page copy.
        for (const auto &f : got["files"]) {
            const std::string s = f.get<std::string>();
            // rfind with position 0 is a starts-with test: each listed file must lie in the mail
            // folder below the "<PROG>" prefix.
            EXPECT_EQ(s.rfind("<PROG>/Storage/1/Mails/1/", 0), 0u) << s;
        }
        // Expected file count: one per image and attachment, one for the message, and one more for
        // the page when HtmlGuid is non-empty, e.g. 2 images, 1 attachment and a page give 5.
        const size_t parts = got["images"].size() + got["attachments"].size();
        EXPECT_EQ(got["files"].size(), parts + 1 + (got["HtmlGuid"] == "" ? 0 : 1));
    }
}

// Python's standard email package agrees on the leaf parts and their decoded bytes.
TEST_F(MimeTest, StructureAgreesWithPythonEmail)
{
    static const char *script = R"PY(
import sys, email, email.policy, hashlib
m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.compat32)
def walk(p):
    if p.is_multipart() and p.get_content_maintype() == 'multipart':
        for c in p.get_payload(): yield from walk(c)
    else:
        yield p
for p in walk(m):
    if p.get_content_maintype() == 'message':
        print(p.get_content_type(), '-')
    else:
        print(p.get_content_type(), hashlib.sha256(p.get_payload(decode=True) or b'').hexdigest())
)PY";
    // Where the input is broken the two parsers may legitimately differ.
    const QStringList skip = {"10_missing_final_boundary.eml", "11_broken_base64.eml", "20_nul_bytes.eml", "22_no_body.eml"};
    int checked = 0;
    for (const QString &eml : QDir(fixtureDir()).entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name)) {
        if (skip.contains(eml))
            continue;
        const QByteArray raw = mt::test::readFile(fixtureDir() + eml);
        // Only multipart fixtures are compared; single-part messages have a single leaf and are
        // covered by the goldens.
        if (!raw.contains("multipart/"))
            continue;
        SCOPED_TRACE(eml.toStdString());
        QProcess py;
        // Needs python3 on the PATH; the script goes in with -c and the fixture path becomes
        // sys.argv[1].
        py.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromUtf8(script), fixtureDir() + eml});
        ASSERT_TRUE(py.waitForFinished(mt::test::scaledMs(30000)));
        // SkipEmptyParts drops the empty piece after the final newline, so the line count equals
        // the number of leaves.
        const QStringList lines = QString::fromUtf8(py.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        TclMailMessage m;
        ASSERT_TRUE(m.LoadFromBytes(raw));
        const QList<MailPartInfo> parts = m.LeafParts();
        // Counts must match before the pairwise loop, which also requires LeafParts to list leaves
        // in the same depth-first order as the script.
        ASSERT_EQ(parts.size(), lines.size());
        for (int i = 0; i < parts.size(); ++i) {
            // f[0] is the content type and f[1] a hash or "-"; content types contain no spaces, so
            // the split yields exactly these two fields.
            const QStringList f = lines[i].split(QLatin1Char(' '));
            EXPECT_EQ(parts[i].contentType, f[0]);
            if (f[1] != QLatin1String("-")) {
                // Both sides are lowercase hex, so the digest bytes compare directly.
                EXPECT_EQ(QCryptographicHash::hash(m.LeafBytes(i), QCryptographicHash::Sha256).toHex(), f[1].toLatin1()) << i;
            }
        }
        ++checked;
    }
    // Keeps the skip list and the multipart filter from leaving too few fixtures actually checked.
    EXPECT_GE(checked, 10);
}

TEST_F(MimeTest, HeaderTextCases)
{
    // raw is the header bytes, charset the message charset used for raw 8-bit text, quote selects
    // address-header quoting, and want is the expected text.
    struct Case { QByteArray raw; QString charset; bool quote; QString want; };
    const QList<Case> cases = {
        {"=?utf-8?Q?caf=C3=A9?=", "GB2312", false, QStringLiteral("café")},
        {"=?UTF-8?b?5Lit5paH?=", "GB2312", false, QStringLiteral("中文")},
        // adjacent words: the white space between them is dropped
        {"=?utf-8?Q?a?= =?utf-8?Q?b?=", "GB2312", false, QStringLiteral("ab")},
        {"=?utf-8?Q?a?= b =?utf-8?Q?c?=", "GB2312", false, QStringLiteral("a b c")},
        // one character split across two words
        {"=?utf-8?B?5Lg=?= =?utf-8?B?rQ==?=", "GB2312", false, QStringLiteral("中")},
        // gb2312 label with a character outside GB2312
        {"=?gb2312?B?6UY=?=", "GB2312", false, QStringLiteral("镕")},
        {"=?hz-gb-2312?Q?~{VPND~}?=", "GB2312", false, QStringLiteral("中文")},
        {"=?iso-8859-1*en?Q?na=EFve?=", "GB2312", false, QStringLiteral("naïve")},
        // raw 8-bit text in the message charset
        {QByteArray("\xd6\xd0\xce\xc4 x"), "GB2312", false, QStringLiteral("中文 x")},
        {QByteArray("\xa4\xa4\xa4\xe5"), "big5", false, QStringLiteral("中文")},
        // an unknown charset falls back instead of losing the text
        {"=?x-unknown?Q?plain?=", "GB2312", false, QStringLiteral("plain")},
        // not an encoded word
        {"=?utf-8?Q?has space?=", "GB2312", false, QStringLiteral("=?utf-8?Q?has space?=")},
        {"=?broken", "GB2312", false, QStringLiteral("=?broken")},
        // specials from encoded words are quoted in address headers only
        {"=?utf-8?Q?Doe,_John?= <j@x.com>", "GB2312", true, QStringLiteral("\"Doe, John\" <j@x.com>")},
        {"=?utf-8?Q?Doe,_John?= <j@x.com>", "GB2312", false, QStringLiteral("Doe, John <j@x.com>")},
        {"\"=?utf-8?Q?a,b?=\" <j@x.com>", "GB2312", true, QStringLiteral("\"a,b\" <j@x.com>")},
        {"a\r\n b", "GB2312", false, QStringLiteral("a b")},
    };
    // The third argument stays false for every case; only charset and the quote flag vary.
    for (const Case &c : cases)
        EXPECT_EQ(mt::mime::decodeHeaderText(c.raw, c.charset, false, c.quote), c.want) << c.raw.toStdString();
}

TEST_F(MimeTest, DateCases)
{
    // malformed is what parseMailDate reports through its out pointer, separate from whether the
    // returned date is valid.
    struct Case { QString text; QString want; bool malformed; };
    const QList<Case> cases = {
        {"Tue, 14 Jan 2020 10:30:00 +0800", "2020-01-14 10:30:00", false},
        {"14 Jan 2020 02:30:00 GMT", "2020-01-14 10:30:00", false},
        {"Tue, 14 Jan 2020 10:30:00 +0800 (CST)", "2020-01-14 10:30:00", false},
        {"5 Mar 11 09:15 GMT", "1911-03-05 17:15:00", false},
        {"5 Mar 10 09:15 GMT", "2010-03-05 17:15:00", false},
        {"Jan 14 2020 02:30:00 GMT", "2020-01-14 10:30:00", false},
        {"Mon, xx Jan 2020 10:00:00 +0000", "", true},
        {"14 Jan 20x0 10:00:00", "", true},
        {"31 Feb 2020 10:00:00", "", true},
        {"14 Jan", "", false},
        {"", "", false},
        {"14 Foo 2020 10:00", "", false},
    };
    for (const Case &c : cases) {
        // Reset for each case, so a flag left over from an earlier case cannot pass a later one.
        bool bad = false;
        const QDateTime d = mt::mime::parseMailDate(c.text, &bad);
        // An invalid date is compared as an empty string. Per these cases "14 Jan", "" and an
        // unknown month give no date without being flagged malformed, while a bad day, year or 31
        // Feb are flagged. Two-digit years: 10 maps to 2010, 11 to 1911.
        EXPECT_EQ(d.isValid() ? DateTimeToText(d) : QString(), c.want) << c.text.toStdString();
        EXPECT_EQ(bad, c.malformed) << c.text.toStdString();
    }
}

TEST_F(MimeTest, ModelRules)
{
    // Kinds, from content type and disposition.
    EXPECT_EQ(TclMailMessage::KindOf("image/png", "attachment"), MailBodyKind::Attachment);
    // The disposition decides between Image and Attachment for an image type, and between Text and
    // Attachment for text.
    EXPECT_EQ(TclMailMessage::KindOf("image/png", "inline"), MailBodyKind::Image);
    EXPECT_EQ(TclMailMessage::KindOf("text/plain", "inline"), MailBodyKind::Text);
    EXPECT_EQ(TclMailMessage::KindOf("text/plain", "attachment"), MailBodyKind::Attachment);
    // An unknown type with no disposition is still an attachment.
    EXPECT_EQ(TclMailMessage::KindOf("x-foo/bar", ""), MailBodyKind::Attachment);
    // A multipart container stays Multipart even with an attachment disposition.
    EXPECT_EQ(TclMailMessage::KindOf("multipart/mixed", "attachment"), MailBodyKind::Multipart);

    // Charset substitutions and the reported body charset.
    struct C { QByteArray ct; QString msgCharset; QString bodyCharset; };
    // Per these cases a declared gbk, a missing charset and US-ASCII all give GB2312 as both
    // message and reported body charset; utf-8 is kept as declared.
    for (const C &c : QList<C>{{"text/plain; charset=gbk", "GB2312", "GB2312"},
                               {"text/plain", "GB2312", "GB2312"},
                               {"text/plain; charset=US-ASCII", "GB2312", "GB2312"},
                               {"text/plain; charset=utf-8", "utf-8", "utf-8"}}) {
        TclMailMessage m;
        ASSERT_TRUE(m.LoadFromBytes("Subject: s\r\nContent-Type: " + c.ct + "\r\n\r\nbody\r\n"));
        EXPECT_EQ(m.CharSet(), c.msgCharset) << c.ct.toStdString();
        EXPECT_EQ(m.Text().reportedCharset, c.bodyCharset) << c.ct.toStdString();
    }

    // Priority: the first header that says low or high decides, whole values only.
    struct P { QByteArray headers; MailPriority want; };
    // These cases pin the rules: Importance: Low decides the first case despite the X-Priority
    // line before it; "1 (Highest)" is not a whole value and stays Normal; X-Priority 5 is Low;
    // HIGH in X-MSMail-Priority decides after an Importance of normal.
    for (const P &p : QList<P>{{"X-Priority: 1\r\nImportance: Low\r\n", MailPriority::Low},
                               {"X-Priority: 1 (Highest)\r\n", MailPriority::Normal},
                               {"X-Priority: 5\r\n", MailPriority::Low},
                               {"Importance: normal\r\nX-MSMail-Priority: HIGH\r\n", MailPriority::High}}) {
        TclMailMessage m;
        ASSERT_TRUE(m.LoadFromBytes("Subject: p\r\n" + p.headers + "\r\nx\r\n"));
        EXPECT_EQ(m.Priority(), p.want) << p.headers.toStdString();
    }

    // Star lists as the store step splits them.
    EXPECT_EQ(mt::mime::splitStarFields("\"a b.txt\"*\"G\"*\"12\""), (QStringList{"a b.txt", "G", "12"}));
    EXPECT_EQ(mt::mime::splitStarFields("\"x\"*\"G\"*5"), (QStringList{"x", "G", "5"}));
    EXPECT_EQ(mt::mime::splitStarFields("plain"), QStringList{"plain"});
    EXPECT_TRUE(mt::mime::splitStarFields("").isEmpty());
}

TEST_F(MimeTest, PartNamesStayInsideTheMailFolder)
{
    // Must exist before the message, so saved parts go to the temporary program folder.
    ProgramFolder pf;
    TclMailMessageMyEx m;
    m.SetMailGuid(GuidNoBraces());
    // MialFilePath is used as it stands; it puts the message in the mail folder, where each saved
    // part is expected beside it.
    m.MialFilePath = pf.mailDir + QStringLiteral("MSG");
    struct N { QString given; QString cid; QString type; QString want; };
    // Worked cases: '/' becomes '_', ".." alone becomes "_", NUL becomes '_' while \x01 and \x1f
    // are dropped, and a leading '/' also gets ".other". With a content id, spaces and parentheses
    // go; a name without an extension gets one from the type, e.g. "report" becomes "report.pdf";
    // unnamed parts get numbered names.
    const QList<N> names = {
        {"../../x", "", "application/octet-stream", ".._.._x"},
        {"..", "", "application/octet-stream", "_"},
        {QString("a") + QChar(0) + "b.txt", "", "text/plain", "a_b.txt"},
        {"c\x01\x1f" "d.bin", "", "application/octet-stream", "cd.bin"},
        {"/etc/passwd", "", "application/octet-stream", "_etc_passwd.other"},
        {"my (1).png", "x@y", "image/png", "my1.png"},
        {"my (1).png", "", "image/png", "my (1).png"},
        {"report", "", "application/pdf", "report.pdf"},
        {"", "", "application/zip", "brinmoor1.other"},
        {"", "", "image/jpeg", "brinmoor2.jpeg"},
    };
    for (const N &n : names) {
        MailAttachment a;
        a.fileName = n.given;
        a.contentId = n.cid;
        a.contentType = n.type;
        // Each part is saved with the four-byte payload "data".
        ASSERT_TRUE(m.SaveAttachment(a, "data"));
        EXPECT_EQ(a.name, n.want) << n.given.toStdString();
        EXPECT_FALSE(a.name.contains(QLatin1Char('/')));
        // The file on disk is named by guid, not by the cleaned name, so the name never decides
        // the path.
        EXPECT_TRUE(QFile::exists(pf.mailDir + a.guid));
    }
    // Same names never share a file.
    EXPECT_EQ(QDir(pf.mailDir).entryList(QDir::Files).size(), names.size());
    // isAtta becomes "1" once an attachment has been saved.
    EXPECT_EQ(m.isAtta, "1");
}

// NUL bytes, a 10 MB header line, 1,000 nested multiparts, a missing final boundary,
// broken base64 and unknown charsets end in a stored or logged result.
TEST_F(MimeTest, HostileInputIsDecodedOrLogged)
{
    QList<QPair<const char *, QByteArray>> inputs;
    // The length 38 is given explicitly because the literal holds NUL bytes; without it the array
    // would end at the first NUL.
    inputs << qMakePair("nul", QByteArray("Subject: a\0b\r\nFrom: x@y\r\n\r\nbody\0body\r\n", 38));
    // A Subject line of 10 MiB of 'x' before the rest of the message.
    inputs << qMakePair("long header", QByteArray("Subject: ") + QByteArray(10 * 1024 * 1024, 'x') + "\r\nFrom: x@y\r\n\r\nbody\r\n");
    QByteArray nested = "From: x@y\r\nSubject: deep\r\n";
    for (int i = 0; i < 1000; ++i)
        nested += "Content-Type: multipart/mixed; boundary=\"b" + QByteArray::number(i) + "\"\r\n\r\n--b" + QByteArray::number(i) + "\r\n";
    nested += "Content-Type: text/plain\r\n\r\ndeepest\r\n";
    inputs << qMakePair("nested", nested);
    inputs << qMakePair("no final boundary",
                        QByteArray("From: x@y\r\nContent-Type: multipart/mixed; boundary=q\r\n\r\n--q\r\nContent-Type: text/html\r\n\r\n<p>t"));
    inputs << qMakePair("broken base64", QByteArray("From: x@y\r\nContent-Type: text/html\r\nContent-Transfer-Encoding: base64\r\n\r\n!!@@##\r\n"));
    inputs << qMakePair("unknown charsets", QByteArray("From: =?x-nope?B?QUJD?= <a@b>\r\nContent-Type: text/plain; charset=x-nope\r\n\r\n\xff\xfe\r\n"));
    inputs << qMakePair("garbage", QByteArray("\x01\x02\x03 not a message at all"));
    inputs << qMakePair("empty", QByteArray());
    for (const auto &[what, raw] : inputs) {
        SCOPED_TRACE(what);
        // A fresh program folder for each input, so the log and Temp checks see only that input's
        // traces.
        ProgramFolder pf;
        const QString path = pf.put(raw);
        {
            TclMailMessageMyEx m;
            m.SetMailGuid(GuidNoBraces());
            m.LoadMessage(path);
            const bool logged = !pf.filesUnder(QStringLiteral("log")).isEmpty();
            // Passes when a page was written (HtmlGuid set) or anything was written under log/.
            EXPECT_TRUE(!m.HtmlGuid().isEmpty() || logged);
        }
        // Only files count, so empty folders may remain in Temp/.
        EXPECT_TRUE(pf.filesUnder(QStringLiteral("Temp")).isEmpty()) << pf.filesUnder(QStringLiteral("Temp")).join(',').toStdString();
    }
}

TEST_F(MimeTest, TextOnlyPageAndNoBody)
{
    ProgramFolder pf;
    {
        TclMailMessageMyEx m;
        m.SetMailGuid(GuidNoBraces());
        // The body holds <, & and >, which must reach the page escaped.
        m.LoadMessage(pf.put("From: a@b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n1 < 2 & 3 > 2\r\n"));
        const QByteArray page = mt::test::readFile(pf.mailDir + m.HtmlGuid());
        // The meta tag has a line of its own so readers can take the charset from it.
        EXPECT_TRUE(page.startsWith("\xEF\xBB\xBF<html> <meta charset=utf-8>\r\n<body> <pre>")) << page.toStdString();
        EXPECT_TRUE(page.contains("1 &lt; 2 &amp; 3 &gt; 2"));
    }
    {
        TclMailMessageMyEx m;
        m.SetMailGuid(GuidNoBraces());
        // The only part is a zip file, so the message has no text or HTML body.
        m.LoadMessage(pf.put("From: a@b\r\nContent-Type: multipart/mixed; boundary=z\r\n\r\n--z\r\n"
                             "Content-Type: application/zip\r\n\r\nPK\r\n--z--\r\n", "MSG2"));
        // With no body the page is the bare html skeleton and PageSource reports "none".
        EXPECT_EQ(mt::test::readFile(pf.mailDir + m.HtmlGuid()), QByteArray("<html>\r\n</html>\r\n"));
        EXPECT_EQ(m.PageSource(), "none");
    }
}

TEST_F(MimeTest, DisplayModeUsesTheLibrary)
{
    ProgramFolder pf;
    // Display mode loads the library from the program folder root, so it is copied there first.
    ASSERT_TRUE(QFile::copy(mt::test::builtProgramDir() + QStringLiteral("/Untangle.so"), pf.root + QStringLiteral("Untangle.so")));
    const QString guid = GuidNoBraces();
    {
        TclMailMessageMyEx m;
        // The mode is set before LoadMessage, which decides where output goes.
        m.SetMailMode(DecodeMode::MDisp);
        m.SetMailGuid(guid);
        m.LoadMessage(pf.put(mt::test::readFile(fixtureDir() + QStringLiteral("02_alternative_gbk.eml"))));
        EXPECT_EQ(m.PageSource(), "html");
        // Display output goes to Temp/display/<guid>/ with a trailing slash, and no page copy is
        // stored, so HtmlGuid stays empty.
        EXPECT_EQ(m.DispHtmlPath, pf.root + QStringLiteral("Temp/display/") + guid + QLatin1Char('/'));
        EXPECT_EQ(m.HtmlGuid(), QString());
    }
    // Listed after the message is destroyed: the display folder remains with its five files.
    const QStringList files = pf.filesUnder(QStringLiteral("Temp/display/") + guid);
    for (const char *f : {"clHtml.Html", "cltxt.txt", "clmsg.txt", "IEMailHtml.htm", "IEMailHtml.html"})
        EXPECT_TRUE(files.contains(QStringLiteral("Temp/display/") + guid + QLatin1Char('/') + QLatin1String(f))) << f;
    // Display mode saves no parts into the message store.
    EXPECT_EQ(QDir(pf.mailDir).entryList(QDir::Files), QStringList{"MSG"});
}

// Raw 8-bit header bytes are read in the charset the bodies name; when nothing in the
// message names one, raw UTF-8 is UTF-8 and anything else falls back to GB2312.
TEST_F(MimeTest, RawHeaderBytesInTheHeaderRecord)
{
    const QByteArray utf8Subject = QStringLiteral("Grüße 中文").toUtf8();
    const QByteArray utf8From = QStringLiteral("Zoë <z@x.org>").toUtf8();
    const QByteArray gbkSubject("\xd6\xd0\xce\xc4\xd6\xf7\xcc\xe2");  // 中文主题
    const QByteArray latin1Subject("Gr\xfc\xdf" "e");
    struct Case { const char *what; QByteArray subject, from, contentType, body; QString wantSubject, wantFrom; };
    const QByteArray multi = "multipart/mixed; boundary=b";
    const QByteArray multiBody = "--b\r\nContent-Type: text/plain\r\n\r\nx\r\n--b--\r\n";
    const QList<Case> cases = {
        {"utf-8, nothing declared", utf8Subject, utf8From, "text/plain", "x\r\n", "Grüße 中文", "Zoë <z@x.org>"},
        {"utf-8, multipart, nothing declared", utf8Subject, utf8From, multi, multiBody, "Grüße 中文", "Zoë <z@x.org>"},
        {"gbk, nothing declared", gbkSubject, "a@b.c", "text/plain", "x\r\n", "中文主题", "a@b.c"},
        {"latin-1, body declares it", latin1Subject, "a@b.c", "text/plain; charset=iso-8859-1", "x\r\n", "Grüße", "a@b.c"},
        {"gbk, body declares gbk", gbkSubject, "a@b.c", "text/plain; charset=gbk", "x\r\n", "中文主题", "a@b.c"},
    };
    // One program folder for all cases; ++n gives MSG1, MSG2 and so on, so no case overwrites
    // another's file.
    ProgramFolder pf;
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TclMailMessageMyEx m;
        m.SetMailGuid(GuidNoBraces());
        // Subject and From carry raw bytes; only the Content-Type line decides whether a charset
        // is declared.
        m.LoadMessage(pf.put("From: " + c.from + "\r\nTo: t@x.org\r\nSubject: " + c.subject
                                 + "\r\nMIME-Version: 1.0\r\nContent-Type: " + c.contentType + "\r\n\r\n" + c.body,
                             QStringLiteral("MSG%1").arg(++n)));
        // Compared as std::string so a failure prints readable UTF-8; Subject and Subjectw must
        // both hold the decoded text.
        EXPECT_EQ(m.ph.Subject.toStdString(), c.wantSubject.toStdString());
        EXPECT_EQ(m.ph.Subjectw.toStdString(), c.wantSubject.toStdString());
        EXPECT_EQ(m.ph.From.toStdString(), c.wantFrom.toStdString());
    }
}

// A named text part beside the body is saved as an attachment; a named text part that
// is the only text is still the body.
TEST_F(MimeTest, NamedTextPartBesideTheBodyIsAnAttachment)
{
    ProgramFolder pf;
    {
        TclMailMessageMyEx m;
        m.SetMailGuid(GuidNoBraces());
        m.LoadMessage(pf.put(mt::test::readFile(fixtureDir() + QStringLiteral("36_inline_named_text.eml"))));
        ASSERT_EQ(m.Attachments().size(), 1);
        const MailAttachment &a = m.Attachments().first();
        EXPECT_EQ(a.name, "notes.txt");
        // The part's file, named by its guid, holds exactly the decoded text of the named part.
        EXPECT_EQ(mt::test::readFile(pf.mailDir + a.guid), "the notes themselves");
        EXPECT_EQ(m.isAtta, "1");
        // HtmlText drops white space, as the second block shows with "the only text".
        EXPECT_EQ(m.HtmlText(), "seethenotes");
    }
    {
        TclMailMessageMyEx m;
        m.SetMailGuid(GuidNoBraces());
        // A single text/plain part with an inline disposition and a file name, and no other text.
        m.LoadMessage(pf.put("From: a@b\r\nSubject: s\r\nContent-Type: text/plain; charset=utf-8\r\n"
                             "Content-Disposition: inline; filename=\"only.txt\"\r\n\r\nthe only text\r\n",
                             "MSG2"));
        EXPECT_TRUE(m.Attachments().isEmpty());
        // The spaces and line break of "the only text\r\n" are gone from the expected value.
        EXPECT_EQ(m.HtmlText(), "theonlytext");
    }
}

// A file the parser cannot take is tried once more on a private copy; both failures are
// logged and the copy does not stay in Temp/.
TEST_F(MimeTest, UnparsableFileIsTriedOnACopyAndLogged)
{
    ProgramFolder pf;
    const QString path = pf.mailDir + QStringLiteral("FOLDER");
    // A folder in place of the message file makes both parse attempts fail.
    QDir().mkpath(path);  // a folder where the message file should be
    {
        TclMailMessageMyEx m;
        m.SetMailGuid(GuidNoBraces());
        m.LoadMessage(path);
    }
    QByteArray log;
    // Every log file is joined, so the checks do not depend on which file holds which line.
    for (const QString &f : pf.filesUnder(QStringLiteral("log")))
        log += mt::test::readFile(pf.root + f);
    EXPECT_TRUE(log.contains("PartDecoder.DecodeFileEx 1Error -- " + path.toUtf8())) << log.constData();
    EXPECT_TRUE(log.contains("PartDecoder.DecodeFileEx 2Error -- " + path.toUtf8())) << log.constData();
    // Stricter than the other Temp checks: no entries at all, not even empty folders; a Temp/ that
    // was never created also passes.
    EXPECT_TRUE(QDir(pf.root + QStringLiteral("Temp")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}
