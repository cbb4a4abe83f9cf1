// Built messages read back by a second, independent parser (Python's email package):
// headers with Chinese text, priority, read receipt, inline pictures by content id,
// attachment names in RFC 2231, line ends and lengths. Which local pictures a mail may
// carry is decided by the draft save's picture rule, tried here over its cases.
#include "Public/compose/MimeBuilder.h"
#include "plugins/letterpad/DraftSave.h"
#include "tests/compose/ComposeFixture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QUrl>

using namespace mt::compose;
using namespace mt::test::compose;
using mt::test::writeFile;

namespace {

// Builds the shape that reparse gives for an address header: one [display name, address] array per
// mailbox, in order, with "" for a missing name. Comparing whole arrays then checks both the count
// and the order of the recipients.
QJsonArray addr(std::initializer_list<std::pair<const char *, const char *>> list)
{
    QJsonArray a;
    for (const auto &[name, mail] : list)
        a.append(QJsonArray{QString::fromUtf8(name), QString::fromUtf8(mail)});
    return a;
}

// Collects every double-quoted src value in document order and keeps duplicates, so a picture used
// twice shows up twice. Single-quoted or unquoted src attributes are not matched.
QStringList srcValues(const QString &html)
{
    QStringList out;
    static const QRegularExpression re(QStringLiteral("src=\"([^\"]*)\""));
    for (auto it = re.globalMatch(html); it.hasNext();)
        out << it.next().captured(1);
    return out;
}

// Returns the first part in reparse's flat "parts" list whose string field equals the value. It
// returns an empty object when none matches, so the checks that follow fail on null values instead
// of crashing.
QJsonObject partWith(const QJsonObject &msg, const QString &key, const QString &value)
{
    for (const auto &p : msg.value("parts").toArray())
        if (p.toObject().value(key).toString() == value)
            return p.toObject();
    return {};
}

} // namespace

// Builds one message with every header kind, two local pictures, a remote picture and two
// attachments, then checks each field as Python's parser reads it back.
TEST(MimeBuild, ComposedMailReadsBackWithItsHeadersPicturesAndAttachments)
{
    TempProgram prog;
    const QByteArray png = pngBytes();
    // The .jpg name hides PNG bytes. Every cid part is later expected to be image/png, so the
    // picture's type must come from its bytes and not from its name.
    const QString pic1 = prog.path("Temp/Img/Brinmoor20261214093000.jpg");  // PNG bytes behind a .jpg name
    const QString pic2 = prog.path("Temp/Edit/0123456789ABCDEF0123456789ABCDEF/shot.png");
    ASSERT_TRUE(writeFile(pic1, png));
    ASSERT_TRUE(writeFile(pic2, png));
    const QString longName = QStringLiteral("二零二六年第四季度华东区域客户拜访计划与报价单汇总表最终确认版本第三次修订稿附件.xlsx");
    ASSERT_GT(longName.size(), 40);
    const QString atta1 = prog.path("files/") + longName;
    const QString atta2 = prog.path("files/notes.txt");
    ASSERT_TRUE(writeFile(atta1, QByteArray(5000, 'x')));
    ASSERT_TRUE(writeFile(atta2, "plain notes\n"));

    const QString html = QStringLiteral("<html><body><p>您好，报价见附件。</p>"
                                        "<div><img src=\"%1\" border=\"0\"></div>"
                                        "<img src=\"%2\"><img src=\"%1\">"
                                        "<img src=\"https://example.com/logo.png\"></body></html>")
                             .arg(pic1, QUrl::fromLocalFile(pic2).toString());
    MimeFields f;
    f.from = QStringLiteral("张三<zs@example.com>");
    f.to = QStringLiteral("李四 <ls@example.cn>; \"Li, Ming\" <lm@example.cn>;");
    f.cc = QStringLiteral("王五经理 <ww@example.cn>");
    f.bcc = QStringLiteral("boss@example.cn");
    f.replyTo = QStringLiteral("reply@example.com");
    f.subject = QStringLiteral("关于第四季度报价的回复：请查收 — ") + QString(120, QChar(0x6D4B));
    f.references = QStringLiteral("<a1@x.cn>,\r\n<b2@x.cn>,\r\n<c3@x.cn>");
    f.readReceiptTo = f.from;
    // The next test's cases map 0, 1 and 2 to X-Priority 5, 3 and 1. So 2 here expects "1" and
    // "High".
    f.priority = 2;
    f.html = html;
    // The picture rule finds pic1 once despite its two uses and skips the https logo, which is why
    // exactly two pictures are asserted.
    for (const FoundPicture &p : GetImageList(html))
        f.pictures << MimePicture{p.srcText, p.filePath};
    ASSERT_EQ(f.pictures.size(), 2);
    f.attachments << MimeAttachment{atta1, {}, {}, {}} << MimeAttachment{atta2, {}, {}, {}};

    const MimeBuilt built = BuildMimeMessage(f);
    ASSERT_TRUE(built.ok) << built.error.toStdString();
    const QJsonObject m = reparse(built.bytes);
    ASSERT_FALSE(m.isEmpty());

    EXPECT_EQ(m.value("subject").toString(), f.subject);
    EXPECT_EQ(m.value("from").toArray(), addr({{"张三", "zs@example.com"}}));
    EXPECT_EQ(m.value("to").toArray(), addr({{"李四", "ls@example.cn"}, {"Li, Ming", "lm@example.cn"}}));
    EXPECT_EQ(m.value("cc").toArray(), addr({{"王五经理", "ww@example.cn"}}));
    EXPECT_EQ(m.value("bcc").toArray(), addr({{"", "boss@example.cn"}}));
    EXPECT_EQ(m.value("reply_to").toArray(), addr({{"", "reply@example.com"}}));
    EXPECT_EQ(m.value("dnt").toString(), QStringLiteral("张三 <zs@example.com>"));
    EXPECT_EQ(m.value("x_priority").toString(), "1");
    EXPECT_EQ(m.value("importance").toString(), "High");
    // messageId is returned without angle brackets, and the header adds them.
    EXPECT_EQ(m.value("message_id").toString(), u'<' + built.messageId + u'>');
    EXPECT_EQ(m.value("references").toString().split(QRegularExpression("\\s+"), Qt::SkipEmptyParts),
              QStringList({"<a1@x.cn>", "<b2@x.cn>", "<c3@x.cn>"}));
    EXPECT_EQ(m.value("mime_version").toString(), "1.0");
    EXPECT_FALSE(m.value("date").toString().isEmpty());
    // An empty defects list means Python found nothing malformed in the headers or the structure.
    EXPECT_EQ(m.value("defects").toArray(), QJsonArray());
    EXPECT_EQ(m.value("bare_lf").toInt(), 0) << "every line ends in CRLF";
    EXPECT_LE(m.value("longest_line").toInt(), 998);

    // Structure: mixed ⊃ related ⊃ html + pictures, then the attachments.
    QStringList types;
    // The parts list is flattened depth first and includes the multipart containers. The expected
    // list reads as the tree: mixed holds related (html plus both pictures) and then the two
    // attachments in the order they were added.
    for (const auto &p : m.value("parts").toArray())
        types << p.toObject().value("type").toString();
    EXPECT_EQ(types, QStringList({"multipart/mixed", "multipart/related", "text/html", "image/png", "image/png",
                                  "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "text/plain"}));

    const QJsonObject htmlPart = partWith(m, "type", "text/html");
    EXPECT_EQ(htmlPart.value("cte").toString(), "base64");
    const QString sent = htmlPart.value("html").toString();
    EXPECT_TRUE(sent.contains(QStringLiteral("您好，报价见附件。")));
    // There are three local uses and one remote one. Both uses of pic1 must carry the same cid, so
    // the first and third values are equal.
    const QStringList srcs = srcValues(sent);
    ASSERT_EQ(srcs.size(), 4);
    EXPECT_EQ(srcs.at(0), srcs.at(2)) << "one picture referenced twice is one part";
    EXPECT_EQ(srcs.at(3), "https://example.com/logo.png");
    for (const QString &s : srcs.mid(0, 3)) {
        ASSERT_TRUE(s.startsWith("cid:")) << s.toStdString();
        // The cid: URL has no angle brackets, while Content-ID wraps the id in them, hence mid(4)
        // placed between < and >.
        const QJsonObject pic = partWith(m, "cid", u'<' + s.mid(4) + u'>');
        EXPECT_EQ(pic.value("type").toString(), "image/png") << s.toStdString();
        EXPECT_EQ(pic.value("disposition").toString(), "inline");
        // The decoded size equals the source bytes, so the base64 round trip lost nothing.
        EXPECT_EQ(pic.value("size").toInt(), png.size());
    }
    EXPECT_FALSE(sent.contains(prog.dir.path()) || sent.contains("file:")) << "no local path is left in the mail";

    // Finding the part by its full decoded name shows that the parser joined the continued
    // parameter back together.
    const QJsonObject big = partWith(m, "filename", longName);
    EXPECT_EQ(big.value("disposition").toString(), "attachment");
    EXPECT_EQ(big.value("size").toInt(), 5000);
    EXPECT_EQ(big.value("defects").toArray(), QJsonArray());
    EXPECT_EQ(partWith(m, "filename", "notes.txt").value("size").toInt(), 12);
    // Searches the raw bytes for the first continuation segment, which carries the utf-8 charset
    // and an empty language.
    EXPECT_TRUE(QString::fromLatin1(built.bytes).contains("filename*0*=utf-8''", Qt::CaseInsensitive))
        << "long names are continued RFC 2231 parameters";
}

// Covers all three priority values on a mail without text, pictures, attachments, cc or bcc.
TEST(MimeBuild, PlainMailIsOneHtmlPartAndPriorityMapsBothHeaders)
{
    struct Case
    {
        int priority;
        const char *xPriority, *importance;
    };
    for (const Case &c : {Case{0, "5", "Low"}, Case{1, "3", "Normal"}, Case{2, "1", "High"}}) {
        MimeFields f;
        f.from = QStringLiteral("me@example.com");
        f.to = QStringLiteral("you@example.com");
        f.subject = QStringLiteral("Plain");
        f.html = QStringLiteral("<html><body>" ) + QString(3000, u'a') + QStringLiteral("</body></html>");
        f.priority = c.priority;
        f.extraHeaders << qMakePair(QByteArray("X-Mailer"), QStringLiteral("TarvoVelmora"));
        const MimeBuilt built = BuildMimeMessage(f);
        ASSERT_TRUE(built.ok);
        const QJsonObject m = reparse(built.bytes);
        EXPECT_EQ(m.value("x_priority").toString(), c.xPriority);
        EXPECT_EQ(m.value("importance").toString(), c.importance);
        // Empty fields produce no header at all, so the parser reports null rather than an empty
        // value.
        EXPECT_TRUE(m.value("dnt").isNull()) << "no receipt asked";
        EXPECT_TRUE(m.value("cc").isNull());
        EXPECT_TRUE(m.value("bcc").isNull());
        const QJsonArray parts = m.value("parts").toArray();
        // With no text, pictures or attachments, the message is a single text/html body and not a
        // multipart.
        ASSERT_EQ(parts.size(), 1);
        EXPECT_EQ(parts.at(0).toObject().value("type").toString(), "text/html");
        EXPECT_EQ(parts.at(0).toObject().value("html").toString(), f.html);
        EXPECT_LE(m.value("longest_line").toInt(), 998);
        EXPECT_TRUE(built.bytes.contains("\r\nX-Mailer: TarvoVelmora\r\n"));
    }
}

// A reply quotes the received page whole, its charset declaration with it; the part goes
// out in UTF-8, and so must say the page (a reader may trust the page over the part).
TEST(MimeBuild, TheHtmlDeclaresTheCharsetOfItsPart)
{
    const QString body = QStringLiteral("<p>您好，报价见附件。</p>");
    const struct
    {
        const char *head, *sent;
    } cases[] = {
        {R"(<meta charset="gb2312">)", R"(<meta charset="utf-8">)"},
        {R"(<META CHARSET='GBK'>)", R"(<META CHARSET='utf-8'>)"},
        {R"(<meta charset=gb2312 />)", R"(<meta charset=utf-8 />)"},
        {R"(<meta http-equiv="Content-Type" content="text/html; charset=gb2312">)",
         R"(<meta http-equiv="Content-Type" content="text/html; charset=utf-8">)"},
        {R"(<meta name="viewport" content="width=device-width"><meta content="text/html;charset=GB18030" http-equiv="content-type">)",
         R"(<meta name="viewport" content="width=device-width"><meta content="text/html;charset=utf-8" http-equiv="content-type">)"},
        // No declaration: nothing is added; text outside a meta tag is the user's.
        {"<style>p{}</style>", "<style>p{}</style>"},
        {"<p>charset=gb2312</p>", "<p>charset=gb2312</p>"},
    };
    // Each case wraps one head in a page that quotes the body a second time.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.head);
        MimeFields f;
        f.from = QStringLiteral("me@example.com");
        f.to = QStringLiteral("you@example.com");
        f.html = QStringLiteral("<html><head>") + QString::fromUtf8(c.head) + QStringLiteral("</head><body>") + body
                 + QStringLiteral("<blockquote>") + body + QStringLiteral("</blockquote></body></html>");
        // A non-empty text puts the HTML inside multipart/alternative, so partWith finds it among
        // the parts.
        f.text = QStringLiteral("您好");  // the HTML inside multipart/alternative, as a reply goes out
        const MimeBuilt built = BuildMimeMessage(f);
        ASSERT_TRUE(built.ok) << built.error.toStdString();
        const QJsonObject html = partWith(reparse(built.bytes), "type", "text/html");
        EXPECT_EQ(html.value("charset").toString(), "utf-8");
        // Only the charset value inside a meta tag changes. Tag case, quote style, attribute order
        // and the viewport meta stay as written. For the last two cases the replace does nothing,
        // so the HTML must come out unchanged.
        EXPECT_EQ(html.value("html").toString(), QString(f.html).replace(QString::fromUtf8(c.head), QString::fromUtf8(c.sent)));
    }
}

// No recipient is set, and the failure still names the missing file. A failed build leaves bytes
// empty.
TEST(MimeBuild, MissingAttachmentFailsTheBuild)
{
    MimeFields f;
    f.from = QStringLiteral("me@example.com");
    f.html = QStringLiteral("<p>x</p>");
    f.attachments << MimeAttachment{QStringLiteral("/nonexistent/dir/a.pdf"), {}, {}, {}};
    const MimeBuilt built = BuildMimeMessage(f);
    EXPECT_FALSE(built.ok);
    EXPECT_TRUE(built.bytes.isEmpty());
    EXPECT_TRUE(built.error.contains("a.pdf"));
}

// Only pictures the program itself keeps may go into a mail: a received mail's HTML
// quoted in a reply must not carry other local files out.
TEST(MimeBuild, PictureRuleEmbedsOnlyProgramPictures)
{
    // One file per case below: an accepted picture, text under a .jpg name, a display Img part
    // with no extension, a display Atta file, a stored mail file, and a link to a file outside the
    // program.
    TempProgram prog;
    QTemporaryDir outside;
    const QByteArray png = pngBytes();
    const QString secret = outside.path() + "/secret.png";
    ASSERT_TRUE(writeFile(secret, png));
    ASSERT_TRUE(writeFile(prog.path("Temp/Img/a.jpg"), png));
    ASSERT_TRUE(writeFile(prog.path("Temp/Img/text.jpg"), "not a picture at all"));
    ASSERT_TRUE(writeFile(prog.path("Temp/display/6F1C/Img/part1"), png));
    ASSERT_TRUE(writeFile(prog.path("Temp/display/6F1C/Atta/doc.png"), png));
    ASSERT_TRUE(writeFile(prog.path("Storage/1/Mails/1214/ABCDEF"), png));
    QDir().mkpath(prog.path("Temp/Img"));
    // The link lives inside Temp/Img but points at secret. It is refused, so the rule judges the
    // file the link leads to.
    ASSERT_TRUE(QFile::link(secret, prog.path("Temp/Img/link.png")));

    struct Case
    {
        QString src;
        bool embedded;
    };
    const Case cases[] = {
        {prog.path("Temp/Img/a.jpg"), true},
        {QUrl::fromLocalFile(prog.path("Temp/Img/a.jpg")).toString(), true},
        {"file://" + prog.path("Temp/display/6F1C/Img/part1"), true},
        {prog.path("Temp/display/6F1C/Atta/doc.png"), false},   // an attachment, not a picture part
        {prog.path("Temp/Img/text.jpg"), false},                // not picture bytes
        {prog.path("Temp/Img/missing.jpg"), false},
        {prog.path("Temp/Img/link.png"), false},                // leads outside
        {prog.path("Temp/Img/../../Storage/1/Mails/1214/ABCDEF"), false},
        {secret, false},
        {QUrl::fromLocalFile(secret).toString(), false},
        {"file:///etc/passwd", false},
        {"https://example.com/a.png", false},
        {"Temp/Img/a.jpg", false},                              // relative: no base to resolve against
    };
    for (const Case &c : cases) {
        const QString html = "<p><img src=\"" + c.src + "\"></p>";
        const QList<FoundPicture> found = GetImageList(html);
        EXPECT_EQ(found.size(), c.embedded ? 1 : 0) << c.src.toStdString();
    }

    // First occurrence wins; a line break inside the value is ignored for the file name.
    const QString p = prog.path("Temp/Img/a.jpg");
    // The first two img tags are the same text and count once. The third has a CRLF after five
    // characters, so its text differs and it gives a second entry. Its file path, taken without
    // the line break, still resolves to a's canonical path.
    const QList<FoundPicture> twice =
        GetImageList("<img src=\"" + p + "\"><img src=\"" + p + "\"><img src=\"" + p.left(5) + "\r\n" + p.mid(5) + "\">");
    ASSERT_EQ(twice.size(), 2);
    EXPECT_EQ(twice.at(0).srcText, p);
    EXPECT_EQ(twice.at(1).filePath, QFileInfo(p).canonicalFilePath());
}
