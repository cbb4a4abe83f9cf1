// The address fields' routines: separators, the syntax test, default Cc/Bcc, reply
// helpers, and completion from an address-list file with pinyin of display names.
#include "Public/compose/AddressFields.h"
#include "tests/support/TestFiles.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace mt::compose;

namespace {

QString u(const char *s) { return QString::fromUtf8(s); }

} // namespace

TEST(AddressFields, SyntaxTest)
{
    const struct { const char *text; bool ok; } cases[] = {
        {"abc", false},                      // no "@"
        {"a@b", false},                      // the domain needs a dot
        {"", false},
        {"Name <a.b@x.co>", true},           // display name + address in brackets
        {"\"张三\" <san.zhang@corp.example>", true},
        {"x a@b.cn y", true},                // unanchored
        {"a.b+c-d@mail-1.x.com.cn", true},
        {"张三@例子.中国", false},           // \w is ASCII only
        {"a@@b.cn", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(GetChkEMailAdds(u(c.text)), c.ok) << c.text;
}

TEST(AddressFields, BadAddressesOfAField)
{
    EXPECT_TRUE(BadAddresses("").isEmpty());
    EXPECT_TRUE(BadAddresses("  ;  ").isEmpty());
    EXPECT_TRUE(BadAddresses(u("a@x.com, \"Li, Ming\" <lm@x.cn>; 张三 <zs@corp.example>;")).isEmpty());
    // Every failing item is listed in its full form, in field order.
    EXPECT_EQ(BadAddresses(u("bad; a@x.com; Boss <boss@nowhere>; 张三@例子.中国")),
              (QStringList{"bad", "Boss <boss@nowhere>", u("张三@例子.中国")}));
    EXPECT_EQ(BadAddresses("Name <>"), QStringList{"Name <>"});
}

TEST(AddressFields, CheckBeforeSending)
{
    // A bad To item stops the check before Cc and Bcc; every To item is looked at.
    EXPECT_EQ(AddressCheckMessages("x; ok@x.com; y", "bad-cc", "bad-bcc"),
              (QStringList{u("收件人内: x 地址有误请核对"), u("收件人内: y 地址有误请核对")}));
    EXPECT_EQ(AddressCheckMessages("ok@x.com;", "bad-cc", "bad-bcc"), QStringList{u("抄送人内: bad-cc 地址有误请核对")});
    EXPECT_EQ(AddressCheckMessages("", "", u("李 <li@nowhere>")), QStringList{u("暗送人内: 李 <li@nowhere> 地址有误请核对")});
    EXPECT_TRUE(AddressCheckMessages("ok@x.com", "", "b@y.cn").isEmpty());
}

TEST(AddressFields, ReplyAndDefaultRoutines)
{
    const struct { const char *text, *out; } ends[] = {
        {"", ""}, {"a@x.com", "a@x.com;"}, {"a@x.com;", "a@x.com;"}, {"a@x.com,", "a@x.com,"},
    };
    for (const auto &c : ends)
        EXPECT_EQ(AddressEndSemicolon(c.text), c.out) << c.text;

    const struct { const char *own, *list, *out; } filters[] = {
        {"", "", ""},
        {"", "a@x.com, b@y.com", "a@x.com, b@y.com"},            // no own address: unchanged
        {"Me@X.com", "a@x.com; me@x.com; \"Li, Ming\" <lm@x.cn>", "a@x.com;\"Li, Ming\" <lm@x.cn>;"},
        {"me@x.com", "Me <ME@x.com>", ""},                         // nothing remains
        {"Me <me@x.com>", "me@x.com;b@y.com", "b@y.com;"},
    };
    for (const auto &c : filters)
        EXPECT_EQ(FilterOwnAddress(c.own, c.list), c.out) << c.own << " / " << c.list;

    const struct { const char *defaults, *current, *out; } adds[] = {
        {"", "", ""},
        {"b@y.com", "", "b@y.com;"},
        {"b@y.com", "a@x.com", "a@x.com;b@y.com;"},
        {"b@y.com", "a@x.com;", "a@x.com;b@y.com;"},
        {"a@x.com", "a@x.com", "a@x.com;"},                        // already there
        {"A@x.com", "a@x.com;", "a@x.com;A@x.com;"},               // exact comparison
        {"a@x.com; Boss <b@y.com>", "a@x.com,", "a@x.com,Boss <b@y.com>;"},
        {"not-an-address", "", "not-an-address;"},
    };
    for (const auto &c : adds)
        EXPECT_EQ(AddSetEmail(c.defaults, c.current), c.out) << c.defaults << " / " << c.current;
}

TEST(AddressFields, FragmentAndTaking)
{
    const struct { const char *text, *fragment; } frags[] = {
        {"", ""}, {"   ", ""}, {"zh", "zh"}, {"a@x.com; b", "b"}, {"a@x.com;", ""},
        {"a@x.com,", ""}, {" a@x.com ; ", ""}, {"a@x.com, b@y.com; bo", "bo"}, {"a;b,c", "c"},
    };
    for (const auto &c : frags)
        EXPECT_EQ(CompletionFragment(c.text), c.fragment) << c.text;

    EXPECT_EQ(TakeCompletion("a@x.com; b", "b", "bob <b@y.com>"), "a@x.com; bob <b@y.com>;");
    EXPECT_EQ(TakeCompletion("zs", "zs", u("\"张三\" <san.zhang@corp.example>")),
              u("\"张三\" <san.zhang@corp.example>;"));
    EXPECT_EQ(TakeCompletion("a@x.com; b  ", "b", "bob <b@y.com>", u','), "a@x.com; bob <b@y.com>,");
}

TEST(AddressFields, MatchingBySubstringAndPinyin)
{
    const QStringList entries = {
        u("\"Zhou Hui\" <zh@x.com>"),
        u("ann@zhi.cn"),
        u("\"张三\" <san.zhang@corp.example>"),
        u("bob@y.com"),
        u("\"曾小明\" <xm@z.cn>"),
        u("\"ZHAO\" <zhao@q.com>"),
        u("\"李 Ming\" <lm@x.cn>"),
    };
    const struct { const char *fragment; QList<int> found; } cases[] = {
        {"zh", {0, 1, 2, 5}},        // anywhere, any case, file order
        {"ZH", {0, 1, 2, 5}},
        {"zs", {2}},                 // initials of 张三
        {"zhangsan", {2}},           // whole spelling
        {"angsa", {2}},              // inside the spelling
        {"zxm", {4}},                // 曾 read zeng as well as ceng
        {"cxm", {4}},
        {"xiaoming", {4}},
        {"liming", {6}},             // Latin letters of the name join the spelling
        {"lmi", {6}},                // initials: 李 then the letters
        {"bob", {3}},
        {"qq", {}},
        {"", {}},
    };
    const CompletionList list(entries);
    for (const auto &c : cases) {
        QStringList expected;
        for (int i : c.found)
            expected << entries.at(i);
        EXPECT_EQ(list.match(u(c.fragment)), expected) << c.fragment;
        EXPECT_EQ(MatchCompletion(entries, u(c.fragment)), expected) << c.fragment;
    }
}

TEST(AddressFields, AddressListFile)
{
    QTemporaryDir dir;
    const QString bom = dir.filePath("bom.Bin"), gbk = dir.filePath("gbk.Bin");
    ASSERT_TRUE(mt::test::writeFile(
        bom, "\xEF\xBB\xBF\"\xE5\xBC\xA0\xE4\xB8\x89\" <san.zhang@corp.example>\r\n\r\nbob@y.com\r\n  \n"));
    // Without a byte-order mark an old file is in the Chinese code page.
    ASSERT_TRUE(mt::test::writeFile(gbk, "\"\xD5\xC5\xC8\xFD\" <san.zhang@corp.example>\nbob@y.com"));
    const QStringList expected = {u("\"张三\" <san.zhang@corp.example>"), "bob@y.com"};
    EXPECT_EQ(ReadLetterRollFile(bom), expected);
    EXPECT_EQ(ReadLetterRollFile(gbk), expected);
    EXPECT_TRUE(ReadLetterRollFile(dir.filePath("missing.Bin")).isEmpty());
    EXPECT_EQ(MatchCompletion(ReadLetterRollFile(gbk), "zs"), QStringList{expected.first()});
}
