// The rule record: what the editor and the always-move tool write, what the reader takes
// back (also from older writers), and the summaries.
#include "Public/rules/MailRule.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace mt::rules;

namespace {

bool pureAscii(const QString &text)
{
    for (QChar c : text)
        if (c.unicode() > 0x7f)
            return false;
    return true;
}

// A record with most fields set away from their defaults. It has non-ASCII text, an apostrophe and
// an emoji in the name, and three conditions, so writing and reading back cover the keys.
RuleRecord sample()
{
    RuleRecord r;
    r.rulename = QStringLiteral("客户 O'Brien 😀");
    r.rec = true;
    r.zxtj = QStringLiteral("2");
    r.rulelist << RuleCondition{FieldSender, OpContains, QStringLiteral("王经理 <Wang@Example.com>")}
               << RuleCondition{FieldSubject, OpNotContains, QStringLiteral("报价")}
               << RuleCondition{FieldCc, OpContains, QStringLiteral("cc@x.com")};
    r.movemail = true;
    r.movepath = QStringLiteral("pop@example.com\\工作\\归档");
    r.movefolderid = QStringLiteral("950");
    r.movefolderpopid = QStringLiteral("7");
    r.autofwmail = true;
    r.autofwmailadds = QStringLiteral("a@x.com,b@y.com");
    r.aotofwdel = false;
    r.aotore = true;
    r.aotoretext = QStringLiteral("您好，\n已收到。");
    return r;
}

} // namespace

TEST(MailRule, EditorRecordIsIndentedAsciiWithTheKeysAndKindsReadersExpect)
{
    const QString text = RuleJson(sample());
    EXPECT_TRUE(pureAscii(text));
    EXPECT_TRUE(text.contains(QStringLiteral("\\u5ba2\\u6237")));          // 客户
    EXPECT_TRUE(text.contains(QStringLiteral("\\ud83d\\ude00")));          // beyond the BMP: a surrogate pair
    EXPECT_TRUE(text.contains(QStringLiteral("\n  \"rec\": true")));      // indented
    const QJsonObject o = QJsonDocument::fromJson(text.toUtf8()).object();
    // All fifteen keys, in the order the editor writes them; each must appear after the one before
    // it in the text.
    const QStringList keys{"rulename", "rec", "send", "zxtj", "rulelist", "rulerun", "movemail", "movepath", "movefolderid",
                           "movefolderpopid", "autofwmail", "autofwmailadds", "aotofwdel", "aotore", "aotoretext"};
    // Matching the count means no extra key is written.
    EXPECT_EQ(o.keys().size(), keys.size());
    int last = -1;
    for (const QString &k : keys) {
        SCOPED_TRACE(k.toStdString());
        ASSERT_TRUE(o.contains(k));
        // Positions are taken from the raw text because QJsonObject sorts its keys and loses the
        // written order.
        const int at = text.indexOf(QLatin1Char('"') + k + QLatin1Char('"'));
        EXPECT_GT(at, last) << "written in the editor's order";
        last = at;
    }
    // Flags are JSON booleans. Every other scalar, including zxtj and the folder ids, is a string.
    for (const char *b : {"rec", "send", "rulerun", "movemail", "autofwmail", "aotofwdel", "aotore"})
        EXPECT_TRUE(o.value(b).isBool()) << b;
    for (const char *s : {"rulename", "zxtj", "movepath", "movefolderid", "movefolderpopid", "autofwmailadds", "aotoretext"})
        EXPECT_TRUE(o.value(s).isString()) << s;
    const QJsonArray list = o.value("rulelist").toArray();
    ASSERT_EQ(list.size(), 3);
    // Conditions are written as f1 field, f2 operator and f3 value, all as strings. FieldSubject
    // gives "2" and OpNotContains gives "1".
    EXPECT_EQ(list[1].toObject(), (QJsonObject{{"f1", "2"}, {"f2", "1"}, {"f3", "报价"}}));
    EXPECT_EQ(list[2].toObject().value("f1").toString(), "3");

    RuleRecord back;
    ASSERT_TRUE(ParseRuleJson(text, back));
    EXPECT_EQ(back.rulename, sample().rulename);
    // Writing out what was read gives identical text, so the reader drops nothing the writer
    // produces.
    EXPECT_EQ(RuleJson(back), text) << "every key survives a round trip";
}

TEST(MailRule, ReaderTakesOlderWritersAndTheAlwaysMoveRecord)
{
    RuleRecord r;
    // Numbers for zxtj, f1, f2, rulerun and movefolderid, and the string "true" for movemail, are
    // all accepted. f2 of 1 reads back as OpNotContains, and an f1 of "x" becomes -1.
    ASSERT_TRUE(ParseRuleJson(QStringLiteral(R"({"zxtj":1,"rulelist":[{"f1":0,"f2":1,"f3":"x@y.z"},{"f1":"x"}],"rulerun":1,"movemail":"true","movefolderid":12})"), r));
    EXPECT_EQ(r.zxtj, "1");
    ASSERT_EQ(r.rulelist.size(), 2);
    EXPECT_EQ(r.rulelist[0].op, OpNotContains);
    EXPECT_EQ(r.rulelist[1].field, -1) << "a field that is no number matches nothing";
    EXPECT_TRUE(r.rulerun);
    EXPECT_TRUE(r.movemail);
    EXPECT_EQ(r.movefolderid, "12");
    EXPECT_TRUE(r.aotofwdel) << "missing keep choice keeps the forwarded mail";
    EXPECT_FALSE(r.autofwmail);
    // Missing keys take the record's defaults: a rule without "rulerun" performs its
    // actions, it never deletes.
    ASSERT_TRUE(ParseRuleJson(QStringLiteral(R"({"zxtj":"3","movemail":true,"movefolderid":"-7","movefolderpopid":"1"})"), r));
    EXPECT_TRUE(r.rulerun);
    EXPECT_TRUE(r.movemail);
    // An empty object leaves r equal to a default record, so the reader resets the fields instead
    // of keeping values from the previous parse.
    ASSERT_TRUE(ParseRuleJson(QStringLiteral("{}"), r));
    EXPECT_EQ(RuleJson(r), RuleJson(RuleRecord{}));
    // A top-level array and truncated text are both rejected.
    EXPECT_FALSE(ParseRuleJson(QStringLiteral("[1,2]"), r));
    EXPECT_FALSE(ParseRuleJson(QStringLiteral("{\"zxtj\":"), r));

    const QString am = AlwaysMoveRuleJson(QStringLiteral("boss@vendor.example"), QStringLiteral("imap@example.com\\Archive"),
                                          QStringLiteral("1101"), QStringLiteral("8"));
    EXPECT_TRUE(pureAscii(am));
    const QJsonObject o = QJsonDocument::fromJson(am.toUtf8()).object();
    // The always-move record has only nine keys, with no send, forward or reply keys. o.keys() is
    // sorted, so the order checks below use the raw text.
    EXPECT_EQ(o.keys(), (QStringList{"movefolderid", "movefolderpopid", "movemail", "movepath", "rec", "rulelist", "rulename", "rulerun", "zxtj"}));
    // Here movepath comes before movemail and f3 before f1, unlike the editor's order.
    EXPECT_LT(am.indexOf("\"movepath\""), am.indexOf("\"movemail\""));
    EXPECT_LT(am.indexOf("\"rulerun\""), am.indexOf("\"movefolderid\""));
    // The sender condition is written as field 0 with operator 0, in string form.
    EXPECT_EQ(o.value("rulelist").toArray()[0].toObject(), (QJsonObject{{"f3", "boss@vendor.example"}, {"f2", "0"}, {"f1", "0"}}));
    EXPECT_LT(am.indexOf("\"f3\""), am.indexOf("\"f1\""));
    EXPECT_EQ(o.value("zxtj").toString(), "1");
    EXPECT_EQ(o.value("rulename").toString(), "发件人中 包含 \"boss@vendor.example\"");
    ASSERT_TRUE(ParseRuleJson(am, r));
    EXPECT_FALSE(r.send) << "no send key: not a send rule";
    EXPECT_FALSE(r.autofwmail);
    EXPECT_EQ(r.movefolderpopid, "8");
}

TEST(MailRule, Summaries)
{
    struct Case
    {
        const char *name;
        RuleRecord rule;
        QString memo;
    };
    RuleRecord move;
    move.rec = true;
    move.rulelist << RuleCondition{FieldSender, OpContains, QStringLiteral("x")};
    move.movemail = true;
    move.movepath = QStringLiteral("pop@example.com\\Alpha");
    // del and forward start as copies of move and change only what their case needs.
    RuleRecord del = move;
    // rulerun set to false makes the action line the delete one, whatever movemail says.
    del.rulerun = false;
    del.zxtj = QStringLiteral("3");
    RuleRecord forward = move;
    forward.movemail = false;
    forward.autofwmail = true;
    forward.zxtj = QStringLiteral("2");
    forward.rulelist << RuleCondition{FieldRecipients, OpNotContains, QStringLiteral("a@b.c")}
                     << RuleCondition{FieldCc, OpContains, QStringLiteral("c@d.e")}
                     << RuleCondition{FieldSubject, OpContains, QStringLiteral("合同")};
    // Expected summaries put CRLF between lines and number the conditions from 1. forward neither
    // moves nor deletes, so its text ends after the last condition.
    const std::vector<Case> cases = {
        {"move", move,
         QStringLiteral("触发时机: 接收 = 是 发送= 否\r\n执行条件: 满足所有条件\r\n条件(1): 发件人 [包含] = x\r\n执行移动邮件 移动到：pop@example.com\\Alpha")},
        {"delete", del,
         QStringLiteral("触发时机: 接收 = 是 发送= 否\r\n执行条件: 无条件限制\r\n条件(1): 发件人 [包含] = x\r\n执行删除邮件")},
        {"forward only: no action line", forward,
         QStringLiteral("触发时机: 接收 = 是 发送= 否\r\n执行条件: 满足任一条件\r\n条件(1): 发件人 [包含] = x\r\n"
                        "条件(2): 收件人 [不包含] = a@b.c\r\n条件(3): 抄送人 [包含] = c@d.e\r\n条件(4): 邮件主题 [包含] = 合同")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RuleSummary(c.rule), c.memo);
    }
    // The always-move memo puts an ASCII colon after the move label, where RuleSummary's move line
    // has a full-width one.
    EXPECT_EQ(AlwaysMoveRuleMemo(QStringLiteral("boss@vendor.example"), QStringLiteral("imap@example.com\\Archive")),
              QStringLiteral("触发时机: 接收 = 是 发送= 否\r\n执行条件: 满足所有条件\r\n条件(1): 发件人 [包含] = boss@vendor.example\r\n"
                             "执行移动邮件 移动到: imap@example.com\\Archive"));
}
