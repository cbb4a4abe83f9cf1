// Text, size, date, GUID and address helpers of the shared unit, with the cases that
// are easy to get wrong (CR of CRLF, BOM, the "0.##" format, U+3000, case-sensitive lists).
#include "Public/mime/AddressList.h"
#include "Public/core/uQvunit.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(Texts, ValidFileName)
{
    struct Case { QString in, rep, out; };
    // NUL is added through QChar because a string literal would end at it. That makes ten
    // forbidden characters, hence ten dashes in the expected result.
    const QString allForbidden = QString(QChar(0)) + QStringLiteral("\"*/:<>?\\|");
    // One trailing space or dot is dropped, a name left empty or made only of dots becomes "_",
    // and "?" with an empty replacement also yields "_". For example, "..." drops one dot and
    // becomes "..", which is not allowed, so it gives "_".
    const Case cases[] = {
        {QStringLiteral("a:b."), QStringLiteral("_"), QStringLiteral("a_b")},
        {QStringLiteral("?"), QString(), QStringLiteral("_")},
        {QStringLiteral("name "), QStringLiteral("_"), QStringLiteral("name")},
        {QStringLiteral("name. "), QStringLiteral("_"), QStringLiteral("name.")},  // only one drop
        {QStringLiteral(" "), QStringLiteral("_"), QStringLiteral("_")},
        {QStringLiteral("x") + allForbidden + QStringLiteral("y"), QStringLiteral("-"), QStringLiteral("x----------y")},
        {QStringLiteral("报告.pdf"), QStringLiteral("_"), QStringLiteral("报告.pdf")},
        {QStringLiteral("a/../b"), QStringLiteral("_"), QStringLiteral("a_.._b")},
        {QStringLiteral("..."), QStringLiteral("_"), QStringLiteral("_")},    // never the parent folder
        {QStringLiteral(".. "), QStringLiteral("_"), QStringLiteral("_")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ValidFileName(c.in, c.rep), c.out) << c.in.toStdString();
}

TEST(Texts, SmallHelpers)
{
    EXPECT_EQ(NilToZero(QString()), "0");
    EXPECT_EQ(NilToZero(QStringLiteral("12")), "12");
    EXPECT_EQ(GetLastChar(QStringLiteral("10457")), "7");
    EXPECT_EQ(GetLastChar(QString()), "");
    // The position is 1-based and 0 means no slash. In "a/b/c" the last slash is at index 3, so
    // the result is 4.
    EXPECT_EQ(LastSlashPos(QStringLiteral("a/b/c")), 4);
    EXPECT_EQ(LastSlashPos(QStringLiteral("abc")), 0);

    // Only characters <= U+0020 are trimmed; NBSP and the ideographic space stay.
    const QString ideo = QString(QChar(0x3000)) + QStringLiteral("主题");
    // Tab, space, CR and LF are trimmed, while the leading U+3000 stays.
    EXPECT_EQ(TrimText(QStringLiteral("\t ") + ideo + QStringLiteral("\r\n")), ideo);
    EXPECT_EQ(TrimText(QString(QChar(0xA0)) + QStringLiteral("x ")), QString(QChar(0xA0)) + QStringLiteral("x"));
    // U+0001 is below U+0020, so it is trimmed with the spaces, leaving an empty string.
    EXPECT_EQ(TrimText(QStringLiteral(" \x01 ")), "");

    EXPECT_EQ(LowerText(QStringLiteral("ÄBC Résumé")), QStringLiteral("äbc résumé"));
    // An empty needle never matches, and matching is case-sensitive, so "BC" is not found in
    // "abc".
    EXPECT_FALSE(ContainsText(QStringLiteral("abc"), QString()));
    EXPECT_FALSE(ContainsText(QString(), QString()));
    EXPECT_TRUE(ContainsText(QStringLiteral("abc"), QStringLiteral("bc")));
    EXPECT_FALSE(ContainsText(QStringLiteral("abc"), QStringLiteral("BC")));
}

TEST(Texts, SizeToStr)
{
    struct Case { qint64 bytes; const char *text; };
    const qint64 K = 1024, M = K * K, G = M * K;
    // Anything under 1 K shows as "1 K", and up to two decimals are kept: 1034/1024 = 1.0098 gives
    // "1.01". M−1 is 1023.999 K, which rounds to "1024 K" rather than "1 M"; the unit changes only
    // at exactly M, and the same holds at G−1.
    const Case cases[] = {
        {0, "1 K"}, {100, "1 K"}, {1023, "1 K"}, {1024, "1 K"}, {1536, "1.5 K"},
        {1024 + 10, "1.01 K"}, {M - 1, "1024 K"}, {M, "1 M"}, {M + M / 4, "1.25 M"},
        {G + G / 2, "1.5 G"}, {5 * G, "5 G"}, {G - 1, "1024 M"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SizeToStr(c.bytes), QString::fromLatin1(c.text)) << c.bytes;
}

TEST(Texts, SizeToStrIgnoresLocale)
{
    const QLocale saved;
    // German uses a decimal comma, but the result must still use a dot.
    QLocale::setDefault(QLocale(QLocale::German));
    EXPECT_EQ(SizeToStr(1536), "1.5 K");
    // The saved default is restored so later tests see the original locale.
    QLocale::setDefault(saved);
}

TEST(Texts, GuidTexts)
{
    const QRegularExpression upperHex(QStringLiteral("^[0-9A-F]+$"));
    const QString g = NewGuid();
    // A braced GUID is 32 hex digits, 4 dashes and 2 braces, 38 characters in all. Without braces
    // it is 36, and the plain form is 32 uppercase hex digits.
    ASSERT_EQ(g.size(), 38);
    EXPECT_TRUE(g.startsWith('{') && g.endsWith('}'));
    EXPECT_EQ(g, g.toUpper());
    const QString p = NewGuidPlain();
    EXPECT_EQ(p.size(), 32);
    EXPECT_TRUE(upperHex.match(p).hasMatch()) << p.toStdString();
    const QString n = GuidNoBraces();
    EXPECT_EQ(n.size(), 36);
    EXPECT_EQ(n, n.toUpper());
    EXPECT_EQ(n.count('-'), 4);
    EXPECT_NE(NewGuid(), NewGuid());
}

TEST(Dates, TextBothWays)
{
    const QDateTime midnight(QDate(2026, 12, 13), QTime(0, 0, 0));
    EXPECT_EQ(DateTimeToText(midnight), "2026-12-13 00:00:00");  // the time is always written
    EXPECT_EQ(DateTimeToText(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5))), "2026-01-02 03:04:05");
    EXPECT_EQ(DateTimeToText(QDateTime()), "");

    EXPECT_EQ(TextToDateTime(QStringLiteral("2026-12-13 08:09:10")), QDateTime(QDate(2026, 12, 13), QTime(8, 9, 10)));
    // A date alone parses as midnight, and blanks around it are trimmed.
    EXPECT_EQ(TextToDateTime(QStringLiteral("2026-12-13")), midnight);
    EXPECT_EQ(TextToDateTime(QStringLiteral(" 2026-12-13 ")), midnight);
    // The empty text, a dotted date, month 13, hour 25 and the ISO T separator are each rejected
    // with an invalid QDateTime.
    for (const char *bad : {"", "13.12.2026", "2026-13-01", "2026-12-13 25:00:00", "2026-12-13T08:09:10"})
        EXPECT_FALSE(TextToDateTime(QString::fromLatin1(bad)).isValid()) << bad;
}

TEST(Files, GetFileCharSet)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case { QByteArray content; const char *charset; };
    // The first line is read, the text after its first '=' is taken, its last character is dropped
    // and the rest uppercased. For example, "a=b=c;" gives "b=c;", then "b=c", then "B=C", and "no
    // equals sign" loses only its final n.
    const Case cases[] = {
        {"<meta charset=GB2312>\nbody", "GB2312"},
        {"<meta charset=gb2312>\r\nbody", "GB2312"},                 // CR is not the dropped character
        {"\xEF\xBB\xBF<meta charset=utf-8>\r\n", "UTF-8"},           // BOM ignored
        {"no equals sign\n", "NO EQUALS SIG"},
        {"a=b=c;\n", "B=C"},
        {"", ""},
    };
    // The counter gives each case its own file, f0.htm, f1.htm and so on.
    int n = 0;
    for (const Case &c : cases) {
        const QString path = dir.filePath(QStringLiteral("f%1.htm").arg(n++));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.content);
        f.close();
        EXPECT_EQ(GetFileCharSet(path), QString::fromLatin1(c.charset)) << c.content.constData();
    }
    EXPECT_EQ(GetFileCharSet(dir.filePath(QStringLiteral("missing.htm"))), "");
}

TEST(Addresses, ParseAddressList)
{
    struct Case { QString text; QStringList expected; };  // "name|email" per item
    // Commas and semicolons separate items, and quotes protect a comma or semicolon in a name.
    // Group labels and empty items are dropped, blank runs in a name shrink to one space, and a
    // parenthesised comment serves as the name when there is no other. A lone word without @ is
    // taken as the address.
    const Case cases[] = {
        {QStringLiteral("\"Doe, John\" <j@x.com>, a@b.c"), {"Doe, John|j@x.com", "|a@b.c"}},
        {QStringLiteral("John  Doe <J@X.com>;a@b.c;"), {"John Doe|J@X.com", "|a@b.c"}},
        {QStringLiteral("team: x@y.z, \"Q\" <q@y.z>; after@y.z"), {"|x@y.z", "Q|q@y.z", "|after@y.z"}},
        {QStringLiteral("undisclosed-recipients:;"), {}},
        {QStringLiteral("a@b.c (Alice, Sales), , ;"), {"Alice, Sales|a@b.c"}},
        {QStringLiteral("张三 <zhang@example.cn>"), {"张三|zhang@example.cn"}},
        {QStringLiteral("\"a\\\"b\" <ab@x.y>"), {"a\"b|ab@x.y"}},
        {QStringLiteral("postmaster"), {"|postmaster"}},
        {QStringLiteral("Bob bob@x.y"), {"Bob|bob@x.y"}},
        {QStringLiteral("\"odd name\"@x.y"), {"|\"odd name\"@x.y"}},
        {QStringLiteral(""), {}},
        // The one-address forms of the address-list files, and their near misses.
        {QStringLiteral("  a@b.c\t"), {"|a@b.c"}},
        {QStringLiteral("\" 张 三 \"  <z@x.cn> "), {"张 三|z@x.cn"}},
        {QStringLiteral("\"\" <z@x.cn>"), {"|z@x.cn"}},
        {QStringLiteral("\"Doe; J\" <j@x.com>"), {"Doe; J|j@x.com"}},
        {QStringLiteral("\"Q\" x <q@y.z>"), {"Q x|q@y.z"}},
        {QStringLiteral("\"Q\" <>"), {"Q|"}},
        {QStringLiteral("\"Q\" <q@y.z> (c)"), {"Q|q@y.z"}},
        {QStringLiteral("a@b.c>"), {"|a@b.c>"}},
        {QStringLiteral("  客户 12\t 号  <u12@c.example>"), {"客户 12 号|u12@c.example"}},
        {QStringLiteral("<u@c.example>"), {"|u@c.example"}},
        {QStringLiteral("x <u@c.example> y"), {"x|u@c.example"}},
        {QStringLiteral("Dr. J. <j@x.y>"), {"Dr. J.|j@x.y"}},
    };
    for (const Case &c : cases) {
        QStringList got;
        for (const MailAddress &a : ParseAddressList(c.text))
            got << a.name + '|' + a.email;
        EXPECT_EQ(got, c.expected) << c.text.toStdString();
    }
}

TEST(Addresses, MailAddressTextRoundTrips)
{
    const MailAddress items[] = {{QStringLiteral("Doe, John"), QStringLiteral("j@x.com")},
                                 {QStringLiteral("a\"b"), QStringLiteral("ab@x.y")},
                                 {QStringLiteral("张三"), QStringLiteral("z@x.cn")},
                                 {QString(), QStringLiteral("a@b.c")}};
    for (const MailAddress &a : items) {
        // MailAddressText must quote names holding a comma or quote, so parsing its output gives
        // back the same name and address.
        const QList<MailAddress> back = ParseAddressList(MailAddressText(a));
        ASSERT_EQ(back.size(), 1) << MailAddressText(a).toStdString();
        EXPECT_EQ(back[0].name, a.name);
        EXPECT_EQ(back[0].email, a.email);
    }
}

TEST(Addresses, Helpers)
{
    // FirstEmail returns the address of the first item, and an empty string when the text has no
    // items.
    EXPECT_EQ(FirstEmail(QStringLiteral("\"Doe, John\" <j@x.com>, a@b.c")), "j@x.com");
    EXPECT_EQ(FirstEmail(QString()), "");
    EXPECT_EQ(FirstEmail(QStringLiteral(" , ;")), "");

    EXPECT_TRUE(AddressListsIntersect(QStringLiteral("a@b.c, X <x@y.z>"), QStringLiteral("\"Q\" <x@y.z>")));
    // Comparison is case-sensitive unless Qt::CaseInsensitive is passed, and an empty list on
    // either side never intersects.
    EXPECT_FALSE(AddressListsIntersect(QStringLiteral("X@y.z"), QStringLiteral("x@y.z")));  // case-sensitive
    EXPECT_TRUE(AddressListsIntersect(QStringLiteral("X@y.z"), QStringLiteral("Q <x@Y.z>"), Qt::CaseInsensitive));
    EXPECT_FALSE(AddressListsIntersect(QString(), QStringLiteral("x@y.z")));
    EXPECT_FALSE(AddressListsIntersect(QStringLiteral("x@y.z"), QString()));

    EXPECT_EQ(GetMailDomain(QStringLiteral(" A@B.COM ")), "b.com");
    EXPECT_EQ(GetMailDomain(QStringLiteral("no-at")), "");
    // The domain is everything after the first @, trimmed and lowercased, and is empty without an
    // @.
    EXPECT_EQ(GetMailDomain(QStringLiteral("a@b@c")), "b@c");

    EXPECT_EQ(GetHostIP(QStringLiteral("127.0.0.1")), "127.0.0.1");
    // Only the 127. prefix is checked, since localhost may resolve to any loopback address.
    EXPECT_EQ(GetHostIP(QStringLiteral("localhost")).left(4), "127.");
    EXPECT_EQ(GetHostIP(QString()), "");
}
