// Signature and template files: a body with pictures written as one MIME message, read
// back by Python's email package and by the signature service, which decodes it into the
// display cache; what a signature row may name before anything is read or removed; the
// part-name rule of the decoded folder.
#include "Public/compose/MimeResource.h"
#include "plugins/prefs/TSignedDecode.h"
#include "tests/compose/ComposeFixture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QUrl>

using namespace mt::compose;
using namespace mt::test::compose;
using mt::test::readFile;
using mt::test::writeFile;

namespace {

// Thirty-two lowercase hexadecimal digits, the shape a signature name must have: the hostile cases
// below show that 31 digits, 33 digits or a trailing 'g' are refused.
const QString kGuid = QStringLiteral("0123456789abcdef0123456789abcdef");

// The output starts as a non-empty text, so an empty result proves GetSigendHtml overwrote it. On
// success the result is the path of the decoded page (see the first test), and every refusal below
// must leave it empty.
QString decoded(const QString &popId, const QString &fileGuid)
{
    QString html = QStringLiteral("not cleared");
    TSignedDecode().GetSigendHtml(popId, fileGuid, html);
    return html;
}

// The whole monthly log. Callers note its size before a call and search only the text after that
// point, so older lines cannot satisfy a check.
QString logText() { return QString::fromUtf8(readFile(MonthlyLogPath())); }

} // namespace

// Writes a body holding one picture from the program's Temp/Img and one from elsewhere, checks the
// file with another MIME reader, decodes it, then saves the decoded page again and decodes that.
TEST(SignatureFiles, ABodyWithAPictureRoundTripsAndForeignFilesStayOut)
{
    TempProgram prog;
    QTemporaryDir elsewhere;
    const QByteArray png = pngBytes(5, 4);
    const QString picture = prog.path("Temp/Img/Brinmoor20260101120000.png");
    const QString foreign = elsewhere.path() + QStringLiteral("/key.png");   // a picture, but not one the program made
    ASSERT_TRUE(writeFile(picture, png));
    ASSERT_TRUE(writeFile(foreign, png));
    const QString foreignUrl = QUrl::fromLocalFile(foreign).toString();
    // Chinese text and an escaped ampersand test both the UTF-8 encoding and entity handling. The
    // program's picture is given as a bare path, the foreign one as a file URL.
    const QString body = QStringLiteral("<div style=\"color:#333\">张三 &amp; 同事<br>销售部</div><img src=\"") + picture
        + QStringLiteral("\" border=\"0\"><img src=\"") + foreignUrl + QStringLiteral("\">");

    // Account "1" and the name map to Storage/1/Signed/<name>, with no extension.
    const QString file = SignatureFilePath(QStringLiteral("1"), kGuid);
    ASSERT_EQ(file, prog.path("Storage/1/Signed/") + kGuid);
    QString error;
    ASSERT_TRUE(WriteHtmlResource(file, body, &error)) << error.toStdString();

    // Another reader sees one related message: the HTML (base64, UTF-8) and the one picture.
    const QJsonObject msg = reparse(readFile(file));
    QStringList types;
    for (const auto &p : msg.value("parts").toArray())
        types << p.toObject().value("type").toString();
    // One container, then the HTML, then one image. The foreign PNG holds the same bytes but adds
    // no part.
    EXPECT_EQ(types, QStringList({"multipart/related", "text/html", "image/png"}));
    EXPECT_TRUE(msg.value("defects").toArray().isEmpty());
    const QJsonArray parts = msg.value("parts").toArray();
    const QJsonObject html = parts.at(1).toObject();
    const QJsonObject image = parts.at(2).toObject();
    EXPECT_EQ(html.value("cte").toString().toLower(), "base64");
    // The Content-ID comes back in angle brackets. Without them it must match the cid: reference
    // written into the HTML.
    const QString cid = image.value("cid").toString().remove('<').remove('>');
    ASSERT_FALSE(cid.isEmpty());
    EXPECT_TRUE(html.value("html").toString().contains("src=\"cid:" + cid + "\""));
    EXPECT_TRUE(html.value("html").toString().contains("src=\"" + foreignUrl + "\"")) << "the foreign file is left as a link";
    EXPECT_TRUE(html.value("html").toString().contains(QStringLiteral("张三 &amp; 同事")));
    // The decoded part is as long as the source PNG, so the whole picture was embedded.
    EXPECT_EQ(image.value("size").toInt(), png.size());

    // The service decodes it into the display cache: qm.html with a BOM, the picture in Img/.
    const QString page = decoded(QStringLiteral("1"), kGuid);
    // The page for name kGuid is Temp/display/<kGuid>/qm.html, whatever the account.
    ASSERT_EQ(page, prog.path("Temp/display/") + kGuid + QStringLiteral("/qm.html"));
    const QByteArray bytes = readFile(page);
    // The three UTF-8 BOM bytes come first, so the text is read from byte 3.
    ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    const QString text = QString::fromUtf8(bytes.mid(3));
    EXPECT_FALSE(text.contains(QStringLiteral("cid:")));
    // Captures the first src value, which is the program's picture because it comes first in the
    // body.
    static const QRegularExpression src(QStringLiteral("src=\"([^\"]+)\""));
    const QString shown = src.match(text).captured(1);
    EXPECT_TRUE(shown.startsWith(prog.path("Temp/display/") + kGuid + QStringLiteral("/Img/"))) << shown.toStdString();
    EXPECT_EQ(readFile(shown), png);
    // ReadResourceBody gives the same text as the page without its BOM.
    EXPECT_EQ(ReadResourceBody(page), text) << "the body alone, ready to be put into a mail";

    // Saved again from the decoded page: the picture is carried over from the cache.
    ASSERT_TRUE(WriteHtmlResource(file, text, &error)) << error.toStdString();
    const QString again = decoded(QStringLiteral("1"), kGuid);
    EXPECT_EQ(readFile(src.match(QString::fromUtf8(readFile(again).mid(3))).captured(1)), png);
}

TEST(SignatureFiles, MissingFilesAndFilesWithoutHtmlGiveNothing)
{
    TempProgram prog;
    // Nothing was ever written under this name.
    EXPECT_EQ(decoded(QStringLiteral("1"), kGuid), QString()) << "never saved";
    EXPECT_FALSE(QFileInfo::exists(prog.path("Temp/display/") + kGuid)) << "nothing made for a missing file";

    // A well-formed message whose only part is text/plain, so there is nothing to show.
    ASSERT_TRUE(writeFile(SignatureFilePath(QStringLiteral("1"), kGuid),
                          "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\nplain\r\n"));
    EXPECT_EQ(decoded(QStringLiteral("1"), kGuid), QString());
    // The missing HTML part is reported in the log rather than by an error value.
    EXPECT_TRUE(logText().contains(QStringLiteral("TSignedDecode.GetSigendHtml --no HTML part")));
}

TEST(SignatureFiles, HostileNamesRemoveNothingAndAreLogged)
{
    TempProgram prog;
    const QString display = prog.path("Temp/display/");
    // A 32-hex-digit name, used both as a cache folder of a mail being read and as a folder
    // sitting where a signature file would be.
    const QString dirGuid = QStringLiteral("ABCDEFABCDEFABCDEFABCDEFABCDEF12");
    // Caches of mails being read, which no signature name may touch.
    ASSERT_TRUE(writeFile(display + QStringLiteral("keep.txt"), "x"));
    ASSERT_TRUE(writeFile(display + dirGuid + QStringLiteral("/IEMailHtml.htm"), "<p>mail</p>"));
    ASSERT_TRUE(writeFile(prog.path("Temp/keep.txt"), "x"));
    // A folder where a signature file would be.
    QDir().mkpath(prog.path("Storage/1/Signed/") + dirGuid);

    const struct
    {
        const char *what;
        QString popId, fileGuid;
    } cases[] = {
        {"empty", QStringLiteral("1"), QString()},
        {"dot dot", QStringLiteral("1"), QStringLiteral("..")},
        {"31 digits", QStringLiteral("1"), kGuid.left(31)},
        {"33 digits", QStringLiteral("1"), kGuid + QLatin1Char('0')},
        {"not hexadecimal", QStringLiteral("1"), kGuid.left(31) + QLatin1Char('g')},
        {"a path", QStringLiteral("1"), QStringLiteral("../../Temp/display/") + kGuid.left(13)},
        {"a directory", QStringLiteral("1"), dirGuid},
        {"account path", QStringLiteral("../1"), kGuid},
        {"account zero", QStringLiteral("0"), kGuid},
    };
    // Every case must return an empty result, write a log line, and leave all three keep files,
    // the mail page and the folder under Signed in place.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Taking the log size first lets each case prove that it logged its own refusal.
        const qsizetype before = logText().size();
        EXPECT_EQ(decoded(c.popId, c.fileGuid), QString());
        EXPECT_TRUE(logText().mid(before).contains(QStringLiteral("TSignedDecode.GetSigendHtml --")));
        EXPECT_TRUE(QFileInfo::exists(display + QStringLiteral("keep.txt")));
        EXPECT_EQ(readFile(display + dirGuid + QStringLiteral("/IEMailHtml.htm")), "<p>mail</p>");
        EXPECT_TRUE(QFileInfo::exists(prog.path("Temp/keep.txt")));
        EXPECT_TRUE(QFileInfo(prog.path("Storage/1/Signed/") + dirGuid).isDir());
    }
}

TEST(SignatureFiles, PartNamesAreMadeSafe)
{
    const struct
    {
        QString in, out;
    } names[] = {
        {QStringLiteral("a:b."), QStringLiteral("a_b")},
        {QStringLiteral("x\\y/z*?\"<>|.png"), QStringLiteral("x_y_z______.png")},
        {QStringLiteral("end "), QStringLiteral("end")},
        {QStringLiteral("tab\tname.gif"), QStringLiteral("tab name.gif")},
        {QStringLiteral("."), QStringLiteral("_")},
        {QStringLiteral(".."), QStringLiteral("_")},
        {QStringLiteral("照片.jpg"), QStringLiteral("照片.jpg")},
    };
    for (const auto &n : names)
        EXPECT_EQ(ResourcePartName(n.in), n.out) << n.in.toStdString();

    // A picture part named against the rules lands under its safe name and the page finds it.
    TempProgram prog;
    const QByteArray png = pngBytes();
    // The HTML says "CID:Pic1@Host", while the part's Content-ID is <pic1@host> and its name
    // breaks the rule. Both the case-blind match and the renaming are therefore needed for the
    // picture to show.
    const QByteArray message = "MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"b\"\r\n\r\n"
                               "--b\r\nContent-Type: text/html; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
                               "<p>\xE7\xAD\xBE\xE5\x90\x8D<img src=\"CID:Pic1@Host\"></p>\r\n"
                               "--b\r\nContent-Type: image/png; name=\"a:b.\"\r\nContent-ID: <pic1@host>\r\n"
                               "Content-Transfer-Encoding: base64\r\n\r\n"
        + png.toBase64() + "\r\n--b--\r\n";
    const QString file = SignatureFilePath(QStringLiteral("7"), kGuid);
    ASSERT_TRUE(writeFile(file, message));
    const QString page = decoded(QStringLiteral("7"), kGuid);
    ASSERT_FALSE(page.isEmpty());
    // The picture keeps the safe form of its part name, "a_b", with no extension added.
    const QString img = prog.path("Temp/display/") + kGuid + QStringLiteral("/Img/a_b");
    EXPECT_EQ(readFile(img), png);
    // The page holds the local path HTML-escaped inside the src quotes.
    EXPECT_TRUE(QString::fromUtf8(readFile(page)).contains(QStringLiteral("src=\"") + img.toHtmlEscaped() + u'"'))
        << "the content id is matched whatever its case";
    // The 8-bit UTF-8 body text survives decoding.
    EXPECT_TRUE(QString::fromUtf8(readFile(page)).contains(QStringLiteral("签名")));
}

TEST(SignatureFiles, TemplateNamesAreCheckedToo)
{
    TempProgram prog;
    // A GuidNoBraces value passes the template check, and a new signature name is 32 characters
    // long and passes the signature check.
    EXPECT_TRUE(IsTemplateGuid(GuidNoBraces()));
    EXPECT_TRUE(IsSignatureGuid(NewSignatureGuid()));
    EXPECT_EQ(NewSignatureGuid().size(), 32);
    // Empty, "..", a braced GUID, a GUID one character short, and a relative path all give no
    // template path.
    for (const QString &bad : {QString(), QStringLiteral(".."), QStringLiteral("{") + GuidNoBraces() + QStringLiteral("}"),
                               GuidNoBraces().left(35), QStringLiteral("../Signed/x")})
        EXPECT_TRUE(TemplateFilePath(bad).isEmpty()) << bad.toStdString();
    const QString guid = GuidNoBraces();
    // A valid template name maps to Storage/MailTemplate/<name>.
    EXPECT_EQ(TemplateFilePath(guid), prog.path("Storage/MailTemplate/") + guid);
    QString error;
    ASSERT_TRUE(WriteHtmlResource(TemplateFilePath(guid), QStringLiteral("<p>模板正文</p>"), &error));
    // The page found through TemplateHtmlFile gives back the body that was written.
    EXPECT_TRUE(ReadResourceBody(TemplateHtmlFile(guid)).contains(QStringLiteral("模板正文")));
}
