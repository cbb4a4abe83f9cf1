// Text extraction: the shortcut for plain-text pages gives exactly what parsing the
// page gives, for awkward text (line ends, NUL, control and non-characters, entities,
// surrogates, odd charset labels) and for random text.
#include "Public/mime/HtmlText.h"

#include <QRandomGenerator>

#include <optional>

#include <gtest/gtest.h>

using namespace mt::mime;

namespace {

// Tests the text taken out of HTML pages by several readers. plainTextPageText, a shortcut for a
// plain-text page with a charset label, is compared with extractHtmlText run on the page that
// plainTextPage builds. onePassHtmlText, which may decline a page by returning no value, is
// compared with parseHtmlText, which builds a tree; extractHtmlText is expected to give the same
// text. Fixed tables cover awkward cases, and seeded random generators produce many more, so a
// failure repeats on every run. The last test checks that pages too deep or too long for the
// parser are still read in one pass.
void expectSame(const QString &text, const QString &label)
{
    EXPECT_EQ(plainTextPageText(text, label), extractHtmlText(plainTextPage(text, label)))
        << text.toStdString() << " / " << label.toStdString();
}

} // namespace

TEST(HtmlText, PlainPageShortcutMatchesTheParser)
{
    // The texts cover each line-end form, markup and references that must come out as literal
    // text, NUL, C0 and C1 controls, non-characters, astral characters, and unpaired surrogates at
    // the start and end.
    const QStringList texts = {
        QString(), QStringLiteral("a"), QStringLiteral("\n"), QStringLiteral("\r\n"), QStringLiteral("\r"),
        QStringLiteral("\r\nx"), QStringLiteral("\n\nx"), QStringLiteral("\r\r\n"), QStringLiteral("x\ry\r\nz\n"),
        QStringLiteral("1 < 2 & 3 > 2"), QStringLiteral("&nbsp; &amp; &lt;&gt; &#65; &copy &"),
        QStringLiteral("<script>alert(1)</script><b>x</b><!-- c -->"), QStringLiteral("</pre>after"),
        QString(QChar(0)) + QStringLiteral("\nx"), QStringLiteral("a") + QChar(0) + QStringLiteral("b"),
        QStringLiteral("\x01\x08\x0b\x0c\x0e\x1f\x7f"), QString(QChar(0x80)) + QChar(0x9f) + QChar(0xa0) + QChar(0x3000),
        QString(QChar(0xfdd0)) + QChar(0xfdef) + QChar(0xfffe) + QChar(0xffff) + QChar(0xfffd),
        QString::fromUcs4(U"\U0001F600 \U0001FFFE \U0010FFFF x"), QStringLiteral("中文 邮件\r\n测试\t"),
        QString(QChar(0xd800)) + QStringLiteral("lone"), QStringLiteral("end") + QChar(0xdc00),
    };
    // Every text is tried under every label, including labels with a space, '>' or quotes.
    for (const QString &label : {QStringLiteral("utf-8"), QStringLiteral("GB2312"), QStringLiteral("windows-1252"),
                                 QStringLiteral("a b"), QStringLiteral("x>y"), QStringLiteral("\"q\"")})
        for (const QString &t : texts)
            expectSame(t, label);
}

TEST(HtmlText, PlainPageShortcutMatchesTheParserOnRandomText)
{
    // The fixed seed 7 makes the 2000 strings the same on every run.
    QRandomGenerator rng(7);
    // The pool leans toward characters that change how text is read: line ends, NUL, reference and
    // tag characters, controls, non-characters and a byte-order mark.
    const char16_t pool[] = {u'a', u' ', u'\t', u'\r', u'\n', u'\0', u'&', u'<', u'>', u';', u'#', u'x', u'\x0b',
                             u'\x0c', u'\x1b', u'\x7f', u'\x85', u'\xa0', u'\x3000', u'\x4e2d', u'\xfdd5', u'\xfffe',
                             u'\xffff', u'\xfeff'};
    for (int round = 0; round < 2000; ++round) {
        QString t;
        // Lengths run from 0 to 39, so empty text is included.
        const int len = int(rng.bounded(40));
        for (int i = 0; i < len; ++i)
            t += QChar(pool[rng.bounded(int(std::size(pool)))]);
        expectSame(t, QStringLiteral("utf-8"));
    }
}

namespace {

// The case tables hold UTF-8 byte strings, so a sequence such as \xc2\x85 becomes one character.
QString u(const char *utf8) { return QString::fromUtf8(utf8); }

// Whether the one-pass reading took the page, and if it did, that it agrees with the parser.
bool onePassAgrees(const QString &html)
{
    const std::optional<QString> quick = onePassHtmlText(html);
    if (quick) {
        // A page the one-pass reading declines is not compared here; the caller checks whether
        // declining was expected.
        EXPECT_EQ(*quick, parseHtmlText(html)) << html.toStdString();
    }
    return quick.has_value();
}

} // namespace

TEST(HtmlText, TextOfPages)
{
    struct Case
    {
        const char *html;
        const char *text;
        bool onePass;  // read without building the tree
    };
    // The expected texts are worked by hand. In the fifth case "</ c" opens a bogus comment that
    // runs to the next '>', and since none follows, everything after "<3 " is dropped. In the last
    // case U+0001 and U+0085 become U+FFFD, and each lone CR becomes a line feed.
    const Case cases[] = {
        // Space before the document is no text; space in and after the head is.
        {"  \r\n <!DOCTYPE html>\n<html> <head> <title>T&amp;C</title> </head>\n<body> x </body></html>\n",
         " T&C \n x \n", true},
        {"<style>p{}</style><script>if (a<b) x='</p>'</script>text", "text", true},
        {"<!-- a -- b --><!--->c<!---->d<!-- e --!>f<!-->g<![if x]>h<!x>i<?pi>j</ k>l</>m", "cdfghijlm", true},
        {"<p title='a>b' x=\"</p>\">v</p><b =\"y>\">w", "v\">w", true},
        {"a < b <3 </ c &amp d &nbsp;e &copy2 &notin; &#x41;&#66 &#150; &#0; &#x;", "a < b <3 ", true},
        {"&amp; &lt;&gt; &quot;&nbsp;&copy &hellip; &#x41;&#66 &#8364; &#150; &#x", "& <> \"\u00a0\u00a9 \u2026 AB \u20ac \u2013 &#x", true},
        // References this reading does not know go to the parser.
        {"&notit; &ampx &b=2", "\u00acit; &x &b=2", false},
        {"<pre>\nkeep\n</pre><pre>\r\nx</pre><textarea>\n&lt;y</textarea><pre><b>\nz", "keep\nx<y\nz", true},
        {"<title>a<b>&amp;</title ><xmp>&amp;<i></xmp><iframe><p></iframe>", "a<b>&&amp;<i><p>", true},
        {"<table> <tr> <td>a</td><th>b</th> </tr>\n</table><table><caption>c</caption><td>d<td>e</table>f",
         "  ab \nc" "def", true},
        {"<table><tr><td><table><tr><td>in</td></tr></table>out</td></tr></table>", "inout", true},
        // Text and elements right inside a table are moved before it.
        {"<table><tr><td>a</td></tr>b</table>", "ba", false},
        {"<table><tr><td>a</td></tr><b>c</b></table>", "ca", false},
        // Head content after </head> and space lands in the head, before the space.
        {"<head></head> <title>t</title>x", "t x", false},
        {"<head></head><title>t</title> x", "t x", true},
        {"<select><option>a<b>b</select><svg><style>s</style></svg>", "ab", false},
        // Input ends inside markup: the open tag or the comment is dropped, text stays.
        {"text<a href='x", "text", true},
        {"text<!-- open", "text", true},
        {"text<script>never closed", "text", true},
        {"text<title>never closed &amp;", "textnever closed &", true},
        {"<script><!--</script>x", "x", false},
        {"<p>\xef\xbb\xbf bom</p>", " bom", true},  // as if a byte-order mark
        {"x\x01y\xc2\x85z\r\rw", "x\ufffdy\ufffdz\n\nw", true},
    };
    for (const Case &c : cases) {
        const QString html = u(c.html);
        // extractHtmlText has to give the same text whichever reader takes the page.
        EXPECT_EQ(extractHtmlText(html), u(c.text)) << c.html;
        EXPECT_EQ(parseHtmlText(html), u(c.text)) << c.html;
        // onePassAgrees also compares the two readings whenever the one-pass reading takes the
        // page.
        EXPECT_EQ(onePassAgrees(html), c.onePass) << c.html;
    }
}

TEST(HtmlText, OnePassReferencesAgreeWithTheParser)
{
    // Every reference the one-pass reading decodes itself, with and without ';' and with
    // what commonly follows.
    const char *names[] = {"amp", "AMP", "lt", "gt", "quot", "nbsp", "copy", "reg", "trade", "hellip", "mdash",
                           "euro", "laquo", "AElig", "szlig", "yuml", "Yuml", "thetasym", "not", "apos", "zwnj"};
    // Each name is tried bare and with several tails, covering references decoded without ';' and
    // references left as text. Only agreement is checked here, not whether the page was taken.
    for (const char *n : names)
        for (const char *tail : {";", "", " ", "x", "1;", "=", ";;"})
            onePassAgrees(u("[&") + u(n) + u(tail) + u("]"));
    // The code points include zero, C1 values, surrogates, non-characters, the largest code point
    // and one past it.
    for (int cp : {0, 9, 10, 13, 32, 65, 0x7f, 0x80, 0x81, 0x8d, 0x99, 0x9f, 0xa0, 0x3000, 0xd800, 0xdfff, 0xfdd0,
                   0xfffe, 0xffff, 0x1f600, 0x1fffe, 0x10ffff, 0x110000}) {
        const QString dec = QString::number(cp), hex = QString::number(cp, 16);
        // Each code point is written in decimal and in hex, with and without ';', with a capital X
        // followed by a letter, and with leading zeros.
        for (const QString &ref : {"&#" + dec + ';', "&#" + dec, "&#x" + hex + ';', "&#X" + hex + 'z', "&#000" + dec + ';'})
            onePassAgrees('[' + ref + ']');
    }
}

TEST(HtmlText, OnePassAgreesWithTheParserOnTagSoup)
{
    // Pieces of the markup that decide where text goes, put together at random.
    const char *pieces[] = {
        "<table>", "</table>", "<tr>", "</tr>", "<td>", "</td>", "<th>", "</th>", "<tbody>", "</tbody>", "<thead>",
        "</tfoot>", "<caption>", "</caption>", "<colgroup>", "<col>", "</colgroup>", "<p>", "</p>", "<br>", "</br>",
        "<b>", "</b>", "<a href='x>y'>", "</a>", "<div>", "<pre>", "</pre>", "<listing>", "<textarea>", "</textarea>",
        "<title>", "</title>", "<style>", "</style>", "<script>", "</script>", "<xmp>", "<noframes>", "</noframes>",
        "<!-- c -->", "<!-->", "<!--->", "<!--", "-->", "--!>", "<!DOCTYPE html>", "<!x>", "<?p?>", "</ x>", "</>",
        "<", "</", "&", "&amp;", "&nbsp", "&#65;", "&#x", "&lt", "&zz;", " ", "\n", "\r\n", "\r", "\t", "x",
        "\xe4\xb8\xad", "\x01", "\xef\xbb\xbf", "\xf0\x9f\x98\x80", "<html>", "</html>", "<head>", "</head>", "<body>",
        "</body>", "<meta charset=utf-8>", "<img src=a.png/>", "<o:p>", "<![endif]>", "<span style=\"a>b\">", "<TABLE>",
        "<Td>", "</TD >", "<li>", "<form>", "<select>", "<svg>", "<input type=hidden>", "'", "\"", "=", ">", "/",
        "<p ==\"x>\">", "</script x=\">\">", "<script><!--", "</scripty>", "<a b='", "\0",
    };
    // The seed 13 fixes the 20000 documents, each built from 1 to 16 pieces.
    QRandomGenerator rng(13);
    for (int round = 0; round < 20000; ++round) {
        QByteArray doc;
        const int n = 1 + int(rng.bounded(16));
        for (int k = 0; k < n; ++k) {
            const char *p = pieces[rng.bounded(int(std::size(pieces)))];
            // The "\0" entry reads as an empty C string, so a zero byte is appended for it
            // explicitly.
            doc += *p ? QByteArray(p) : QByteArray(1, '\0');
        }
        onePassAgrees(QString::fromUtf8(doc));
    }
}

TEST(HtmlText, HostilePagesAreReadInOnePass)
{
    // Deep nesting costs the tree parser time that grows far faster than the page (seconds
    // for a few thousand levels); the one-pass reading keeps no tree.
    for (int n : {200, 50000}) {
        const QString deep = QStringLiteral("deep");
        // An unclosed attribute, comment, or script or style body drops everything after the
        // markup opens. A run of "&amp" without ';' decodes each one to '&'.
        const QList<std::pair<QString, QString>> cases = {
            {QStringLiteral("<div>").repeated(n) + deep, deep},
            {QStringLiteral("<table><tr><td>").repeated(n) + deep, deep},
            {QStringLiteral("<b><i>").repeated(n) + deep + QStringLiteral("</b>"), deep},
            {QStringLiteral("a<p title=\"") + QString(n * 100, QLatin1Char('x')), QStringLiteral("a")},
            {QStringLiteral("a<p ") + QStringLiteral("b=c ").repeated(n) + QStringLiteral(">z"), QStringLiteral("az")},
            {QStringLiteral("a<!--") + QStringLiteral("-- >").repeated(n), QStringLiteral("a")},
            {QStringLiteral("a<script>") + QStringLiteral("</scrip ").repeated(n), QStringLiteral("a")},
            {QStringLiteral("a<style>") + QStringLiteral("<").repeated(n) + QStringLiteral("</style x='>"),
             QStringLiteral("a")},
            {QStringLiteral("a") + QStringLiteral("&amp").repeated(n), QStringLiteral("a") + QString(n, QLatin1Char('&'))},
        };
        for (const auto &[page, text] : cases) {
            const std::optional<QString> quick = onePassHtmlText(page);
            // ASSERT ends this size at the first declined page, because the next line dereferences
            // the optional.
            ASSERT_TRUE(quick) << page.left(40).toStdString();
            EXPECT_EQ(*quick, text) << page.left(40).toStdString();
            if (n <= 200) {
                EXPECT_EQ(parseHtmlText(page), text) << page.left(40).toStdString();
            }
        }
    }
}
