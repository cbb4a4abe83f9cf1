// Text extraction: the shortcut for plain-text pages gives exactly what parsing the
// page gives, for awkward text (line ends, NUL, control and non-characters, entities,
// surrogates, odd charset labels) and for random text.
#include "Public/mime/HtmlText.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace mt::mime;

namespace {

void expectSame(const QString &text, const QString &label)
{
    EXPECT_EQ(plainTextPageText(text, label), extractHtmlText(plainTextPage(text, label)))
        << text.toStdString() << " / " << label.toStdString();
}

} // namespace

TEST(HtmlText, PlainPageShortcutMatchesTheParser)
{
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
    for (const QString &label : {QStringLiteral("utf-8"), QStringLiteral("GB2312"), QStringLiteral("windows-1252"),
                                 QStringLiteral("a b"), QStringLiteral("x>y"), QStringLiteral("\"q\"")})
        for (const QString &t : texts)
            expectSame(t, label);
}

TEST(HtmlText, PlainPageShortcutMatchesTheParserOnRandomText)
{
    QRandomGenerator rng(7);
    const char16_t pool[] = {u'a', u' ', u'\t', u'\r', u'\n', u'\0', u'&', u'<', u'>', u';', u'#', u'x', u'\x0b',
                             u'\x0c', u'\x1b', u'\x7f', u'\x85', u'\xa0', u'\x3000', u'\x4e2d', u'\xfdd5', u'\xfffe',
                             u'\xffff', u'\xfeff'};
    for (int round = 0; round < 2000; ++round) {
        QString t;
        const int len = int(rng.bounded(40));
        for (int i = 0; i < len; ++i)
            t += QChar(pool[rng.bounded(int(std::size(pool)))]);
        expectSame(t, QStringLiteral("utf-8"));
    }
}
