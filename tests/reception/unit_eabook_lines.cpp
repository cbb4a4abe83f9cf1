// The address-book download's text rules: which domains may name a file, the request
// bytes, the saved stamp, the line repair and the per-line XML check.
#include "Public/reception/EaBook.h"
#include "Public/core/uQvunit.h"
#include "tests/support/TestFiles.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace mt::reception;

// Each case expects EaDomain to trim the address, take the part after its single '@' and
// lower-case it. It expects an empty string for an empty label, a leading or trailing dot, a
// leading hyphen, an underscore, a blank, a '/', a second '@' or no '@'. A non-ASCII domain is
// expected in its xn-- form.
TEST(EaBookText, DomainsAreLowerCasedAndOnlyLettersDigitsHyphensAndDots)
{
    const struct
    {
        const char *email;
        const char *domain;
    } cases[] = {
        {" Li@Corp.Example.COM ", "corp.example.com"},
        {"a@mail-1.corp.test", "mail-1.corp.test"},
        {"a@例子.测试", "xn--fsqu00a.xn--0zwm56d"},
        {"a@corp/../x", ""},
        {"a@corp..test", ""},
        {"a@.corp.test", ""},
        {"a@corp.test.", ""},
        {"a@-corp.test", ""},
        {"a@corp_1.test", ""},
        {"a@corp test", ""},
        {"a@b@corp.test", ""},
        {"a@", ""},
        {"corp.test", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(EaDomain(QString::fromUtf8(c.email)), QString::fromUtf8(c.domain)) << c.email;
}

TEST(EaBookText, RequestsCarryTheWrappedBase64OfTheUtf8Password)
{
    // Blanks around the address are dropped, and the first argument shows up as the last two
    // digits of the fixed prefix: 1 gives "01" here and 2 gives "02" below.
    EXPECT_EQ(EaRequest(1, QStringLiteral(" a@corp.test "), QStringLiteral("pw+1 2"), QString(32, QLatin1Char('0'))),
              QByteArray("TarvoEAP010101|a@corp.test|cHcrMSAy|1|00000000000000000000000000000000"));
    // 57 bytes fill exactly one line of 76: no line break; 58 need a second line.
    const QByteArray line76 = QByteArray(57, 'a').toBase64();
    EXPECT_EQ(EaRequest(2, QStringLiteral("a@corp.test"), QString(57, QLatin1Char('a')), QStringLiteral("S")),
              "TarvoEAP010102|a@corp.test|" + line76 + "|1|S");
    EXPECT_EQ(EaRequest(2, QStringLiteral("a@corp.test"), QString(58, QLatin1Char('a')), QStringLiteral("S")),
              "TarvoEAP010102|a@corp.test|" + QByteArray(58, 'a').toBase64().insert(76, "\r\n") + "|1|S");
}

TEST(EaBookText, ASavedStampCountsOnlyWhenItHas32Characters)
{
    QTemporaryDir prog;
    SetExePathForTesting(prog.path() + QStringLiteral("/"));
    const QString zeros(32, QLatin1Char('0'));
    // With no INI file written yet, the stamp is the 32 '0' characters built just above.
    EXPECT_EQ(EaSavedStamp(QStringLiteral("corp.test")), zeros);
    for (const QString &stamp : {QString(31, QLatin1Char('a')), QString(33, QLatin1Char('a')), QString(32, QLatin1Char('a'))}) {
        WriteIniFile(EaIniPath(), QStringLiteral("EAADD"), QStringLiteral("corp.test"), stamp);
        // Reading "Corp.Test" finds the key written as "corp.test", so the domain is lower-cased
        // before the lookup. The 31- and 33-character stamps fall back to the zeros; only the
        // 32-character one comes back as written.
        EXPECT_EQ(EaSavedStamp(QStringLiteral("Corp.Test")), stamp.size() == 32 ? stamp : zeros);
    }
    SetExePathForTesting(QString());
}

TEST(EaBookText, RepairAddsTheQuoteMissingAfterTheLastQuestionMark)
{
    const struct
    {
        const char *line;
        const char *repaired;
    } cases[] = {
        {R"(<info type="child" id="a@b.c" name="abc? parent="1"/>)", R"(<info type="child" id="a@b.c" name="abc?" parent="1"/>)"},
        // Every occurrence of the segment, whatever its case.
        {R"(<info name="x? remark="X? parent="0"/>)", R"(<info name="x?" remark="X?" parent="0"/>)"},
        {R"(<info type="child" name="no question mark"/>)", R"(<info type="child" name="no question mark"/>)"},
        {"? before any quote", "? before any quote"},
    };
    // A line with no '?', or whose '?' stands before every quote, must come back unchanged.
    for (const auto &c : cases)
        EXPECT_EQ(RepairEaLine(QString::fromUtf8(c.line)), QString::fromUtf8(c.repaired)) << c.line;
}

TEST(EaBookText, LinesAreCheckedAsXmlWithoutEntities)
{
    const struct
    {
        const char *line;
        bool ok;
    } cases[] = {
        {R"(<info type="child" id="a@b.c" name="张三" parent="1"/>)", true},
        {R"(<?xml version="1.0" encoding="gb2312"?>)", true},
        {R"(<address version="2">)", true},
        {"</address>", true},
        {R"(<info name="A &amp; B"/>)", true},
        {R"(<info name="A & B"/>)", false},
        {R"(<info name="&ext;"/>)", false},
        {R"(<!DOCTYPE x [<!ENTITY e "boom">]>)", false},
        {R"(<info name="abc? parent="1"/>)", false},
        {R"(<info type="child">)", false},
    };
    // Lines are checked one at a time, so the XML declaration, a bare opening address tag and a
    // lone closing tag all pass. A raw '&', an undeclared entity, a DOCTYPE, a broken quote and an
    // unclosed info element are rejected.
    for (const auto &c : cases)
        EXPECT_EQ(CheckEaLine(QString::fromUtf8(c.line)), c.ok) << c.line;
}
