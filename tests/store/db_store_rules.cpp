// Filing decisions against a real database: the account's receive rules, customer
// matching and the blacklist, as tables of cases.
#include "Public/store/Rules.h"
#include "tests/store/StoreFixture.h"

#include <gtest/gtest.h>

using namespace mt::test::store;

namespace {

// Writes account receive rules into the emailrule table, runs GetruleMail on one incoming mail per
// case and checks the move, delete, forward and reply decision it returns. GetCHkMoveDir, GetGB
// and StoreMail::GetBlackList are checked the same way against rows inserted here. Rule is one
// emailrule row: its key orders the rules, popid names the owning account and rec marks a receive
// rule, and send is written as the opposite of rec. RuleCase pairs such rows with a sender,
// recipient and subject and the outcome expected. Each test stops at once when no database server
// answers.
struct Rule
{
    int key;
    const char *json;
    int popid = 1;
    int rec = 1;
};

struct RuleCase
{
    const char *name;
    std::vector<Rule> rules;
    const char *from, *to, *subject;
    // move, folder and pop are the expected MailMove, MoveFolderID and MovePopID; an empty folder
    // or pop means that output field stays empty when nothing is moved.
    bool move;
    const char *folder, *pop;
    // Expected MailDelete; no case in the first test expects both a move and a delete.
    bool del;
};

// Rule texts as the editor writes them (strings) and as numbers, both accepted.
const char *kMoveTo12 = R"({"zxtj":"1","rulelist":[{"f1":"0","f2":"0","f3":"alice@example.com"}],"rulerun":true,"movemail":true,"movefolderid":"12","movefolderpopid":"1"})";
// Same rule as kMoveTo12 with numeric JSON values; the expected output still compares as the texts
// "12" and "1", so numbers are turned into text.
const char *kMoveTo12Numbers = R"({"zxtj":1,"rulelist":[{"f1":0,"f2":0,"f3":"alice@example.com"}],"rulerun":true,"movemail":true,"movefolderid":12,"movefolderpopid":1})";
// With rulerun false and no conditions this rule deletes any mail, so cases put it after another
// rule to show whether evaluation went on past that rule.
const char *kDeleteAlways = R"({"zxtj":"3","rulelist":[],"rulerun":false,"movemail":false})";
const char *kDeleteFromAlice = R"({"zxtj":"1","rulelist":[{"f1":"0","f2":"0","f3":"alice@example.com"}],"rulerun":false})";
// Matches but neither moves nor deletes; placed before kDeleteAlways it shows that a matching rule
// ends evaluation even with no action.
const char *kNoAction = R"({"zxtj":"1","rulelist":[],"rulerun":true,"movemail":false})";
// Folder 13 is one that GetCHkMoveDir rejects (see FolderCheck), so the move is dropped and
// evaluation still stops.
const char *kMoveToGone = R"({"zxtj":"3","rulerun":true,"movemail":true,"movefolderid":"13","movefolderpopid":"1"})";
// Folder -7 is expected as a move target without the folder lookup that folder 13 fails.
const char *kMoveToSent = R"({"zxtj":"3","rulerun":true,"movemail":true,"movefolderid":"-7","movefolderpopid":"1"})";
// An empty value with f2 "0" is expected never to hold, so nothing is deleted.
const char *kEmptySubjectIs = R"({"zxtj":"1","rulelist":[{"f1":"2","f2":"0","f3":""}],"rulerun":false})";
// The same empty value with f2 "1" is expected to hold, so the mail is deleted.
const char *kEmptySubjectIsNot = R"({"zxtj":"1","rulelist":[{"f1":"2","f2":"1","f3":""}],"rulerun":false})";
const char *kSubjectHasInvoice = R"({"zxtj":"1","rulelist":[{"f1":"2","f2":"0","f3":"Invoice"}],"rulerun":false})";
const char *kCapitalSender = R"({"zxtj":"1","rulelist":[{"f1":"0","f2":"0","f3":"Alice@Example.com"}],"rulerun":false})";
// For kAlice to kBob only the second condition can hold; the expected delete shows one met
// condition is enough with zxtj "2".
const char *kAnyOfTwo = R"({"zxtj":"2","rulelist":[{"f1":"3","f2":"0","f3":"nobody@x.com"},{"f1":"1","f2":"0","f3":"Bob <bob@example.net>"}],"rulerun":false})";
// Same pair of conditions with zxtj "1": the first can't hold, so the expected result is no
// action.
const char *kAllOfTwo = R"({"zxtj":"1","rulelist":[{"f1":"3","f2":"0","f3":"nobody@x.com"},{"f1":"1","f2":"0","f3":"bob@example.net"}],"rulerun":false})";
// Both conditions use codes no other rule uses (f1 7, f2 5); neither counts as met even with zxtj
// "2".
const char *kUnknownField = R"({"zxtj":"2","rulelist":[{"f1":"7","f2":"0","f3":"x"},{"f1":"0","f2":"5","f3":"alice@example.com"}],"rulerun":false})";
// The folder id is not a number; the rule is expected to neither move nor let the later delete
// rule run, and the mail0 count at the end shows the text ran as no statement.
const char *kBadFolder = R"({"zxtj":"3","rulerun":true,"movemail":true,"movefolderid":"12; DROP TABLE mail0","movefolderpopid":"1"})";
// Truncated JSON; the rule is skipped and the next rule decides.
const char *kBroken = R"({"zxtj":)";
// No rulerun key at all, yet the mail is moved: the missing key does not turn the rule into a
// delete rule.
const char *kMoveWithoutRulerun = R"({"zxtj":"3","movemail":true,"movefolderid":"-7","movefolderpopid":"1"})";
// Only zxtj: the rule matches, has no action and stops evaluation before kDeleteAlways.
const char *kOnlyConditions = R"({"zxtj":"3"})";
// Moves into special box -5 of account 3; the output keeps pop "3" rather than the mail's own
// account.
const char *kMoveToOtherInbox = R"({"zxtj":"3","rulerun":true,"movemail":true,"movefolderid":"-5","movefolderpopid":"3"})";
// An empty movefolderpopid is expected to fall back to the receiving account, "1".
const char *kMoveToSentOfNone = R"({"zxtj":"3","rulerun":true,"movemail":true,"movefolderid":"-7","movefolderpopid":""})";
// Account 99 does not exist, so the move is dropped and evaluation stops as with a deleted folder.
const char *kMoveToGoneAccount = R"({"zxtj":"3","rulerun":true,"movemail":true,"movefolderid":"-5","movefolderpopid":"99"})";

const char *kAlice = "Alice Sender <alice@example.com>";
const char *kBob = "Bob <bob@example.net>";

} // namespace

TEST(StoreRules, FirstMatchingRuleDecides)
{
    ASSERT_TRUE(mt::test::serverAvailable()) << "no PostgreSQL on port 5433";
    Env env;
    // Each row: name, rules, sender, recipient, subject, then the expected move, folder, pop and
    // delete.
    const std::vector<RuleCase> cases = {
        {"no rules", {}, kAlice, kBob, "hi", false, "", "", false},
        {"move to a live folder", {{1, kMoveTo12}}, kAlice, kBob, "hi", true, "12", "1", false},
        {"numbers instead of texts", {{1, kMoveTo12Numbers}}, kAlice, kBob, "hi", true, "12", "1", false},
        {"smaller rule key wins", {{20, kMoveTo12}, {10, kDeleteAlways}}, kAlice, kBob, "hi", false, "", "", true},
        {"smaller rule key wins (move)", {{10, kMoveTo12}, {20, kDeleteAlways}}, kAlice, kBob, "hi", true, "12", "1", false},
        {"matching rule without action stops", {{1, kNoAction}, {2, kDeleteAlways}}, kAlice, kBob, "hi", false, "", "", false},
        {"deleted target folder: no move, stops", {{1, kMoveToGone}, {2, kDeleteAlways}}, kAlice, kBob, "hi", false, "", "", false},
        {"special box needs no folder check", {{1, kMoveToSent}}, kAlice, kBob, "hi", true, "-7", "1", false},
        {"non-matching rule is skipped", {{1, kDeleteFromAlice}, {2, kMoveToSent}}, "carol@example.org", kBob, "hi", true, "-7", "1", false},
        {"delete directly when conditions hold", {{1, kDeleteFromAlice}}, kAlice, kBob, "hi", false, "", "", true},
        {"empty subject value is never contained", {{1, kEmptySubjectIs}}, kAlice, kBob, "hi", false, "", "", false},
        {"negated empty subject value holds", {{1, kEmptySubjectIsNot}}, kAlice, kBob, "hi", false, "", "", true},
        {"subject is a case-sensitive substring", {{1, kSubjectHasInvoice}}, kAlice, kBob, "your invoice", false, "", "", false},
        {"subject substring", {{1, kSubjectHasInvoice}}, kAlice, kBob, "Re: Invoice 7", false, "", "", true},
        {"capitalised rule address matches", {{1, kCapitalSender}}, kAlice, kBob, "hi", false, "", "", true},
        {"any of two conditions", {{1, kAnyOfTwo}}, kAlice, kBob, "hi", false, "", "", true},
        {"all of two conditions", {{1, kAllOfTwo}}, kAlice, kBob, "hi", false, "", "", false},
        {"unknown field or operator is not met", {{1, kUnknownField}}, kAlice, kBob, "hi", false, "", "", false},
        {"folder id that is no number", {{1, kBadFolder}, {2, kDeleteAlways}}, kAlice, kBob, "hi", false, "", "", false},
        {"broken rule text is skipped", {{1, kBroken}, {2, kMoveToSent}}, kAlice, kBob, "hi", true, "-7", "1", false},
        {"other account's rules", {{1, kDeleteAlways, 2}}, kAlice, kBob, "hi", false, "", "", false},
        {"send-only rules are not receive rules", {{1, kDeleteAlways, 1, 0}}, kAlice, kBob, "hi", false, "", "", false},
        {"no rulerun key: moves, never deletes", {{1, kMoveWithoutRulerun}}, kAlice, kBob, "hi", true, "-7", "1", false},
        {"no keys but conditions: no action", {{1, kOnlyConditions}, {2, kDeleteAlways}}, kAlice, kBob, "hi", false, "", "", false},
        {"another account's special box", {{1, kMoveToOtherInbox}}, kAlice, kBob, "hi", true, "-5", "3", false},
        {"special box naming no account: its own", {{1, kMoveToSentOfNone}}, kAlice, kBob, "hi", true, "-7", "1", false},
        {"special box of a deleted account: no move, stops", {{1, kMoveToGoneAccount}, {2, kDeleteAlways}}, kAlice, kBob, "hi", false, "", "", false},
    };
    for (const RuleCase &c : cases) {
        // Names the case in every failure message below it, since all cases share one loop.
        SCOPED_TRACE(c.name);
        // Clears the previous case's rules so each case sees only its own rows.
        env.db().exec("DELETE FROM emailrule");
        for (const Rule &r : c.rules) {
            // Dollar quoting with the $json$ tag lets rule texts hold quotes unescaped; send is 0
            // for receive rules and 1 otherwise, as in the "send-only" case where rec is 0.
            env.db().exec(QStringLiteral("INSERT INTO emailrule (rulekey, popid, rec, send, rulename, rulejson) "
                                         "VALUES (%1, %2, %3, %4, 'r', $json$%5$json$)")
                              .arg(r.key)
                              .arg(r.popid)
                              .arg(r.rec)
                              .arg(r.rec ? 0 : 1)
                              .arg(QString::fromUtf8(r.json)));
        }
        // Only sender, recipient and subject change per case; the other inputs are the same for
        // all, so rules with popid 1 are the ones that apply and the popid 2 case is ignored.
        ruleInData in{"1", "", "1", c.from, c.to, "", c.subject};
        ruleOutData out;
        // Fills out from the rules as they are at this moment; nothing is cached between cases, or
        // the cleared table would not take effect.
        GetruleMail(in, out);
        EXPECT_EQ(out.MailMove, c.move);
        EXPECT_EQ(out.MoveFolderID, QString::fromUtf8(c.folder));
        EXPECT_EQ(out.MovePopID, QString::fromUtf8(c.pop));
        EXPECT_EQ(out.MailDelete, c.del);
    }
    EXPECT_EQ(env.db().scalar("SELECT count(*) FROM mail0"), "0");  // the hostile folder id did nothing
}

TEST(StoreRules, ForwardAndAnswerOfTheDecidingRule)
{
    ASSERT_TRUE(mt::test::serverAvailable());
    Env env;
    struct Case
    {
        const char *name;
        const char *json;
        bool forward, reply, move, del;
        const char *adds, *text;
    };
    // With aotofwdel true the mail is forwarded and then moved; with false it is forwarded and
    // deleted instead of moved; addresses are trimmed of outer spaces; whitespace-only addresses
    // cancel the forward; and a rulerun false rule deletes without forwarding.
    const std::vector<Case> cases = {
        {"forward and keep, then move",
         R"({"zxtj":"3","rulerun":true,"movemail":true,"movefolderid":"12","movefolderpopid":"1","autofwmail":true,"autofwmailadds":" a@x.com,b@y.com ","aotofwdel":true})",
         true, false, true, false, "a@x.com,b@y.com", ""},
        {"forward and delete",
         R"({"zxtj":"3","rulerun":true,"movemail":true,"movefolderid":"12","movefolderpopid":"1","autofwmail":true,"autofwmailadds":"a@x.com","aotofwdel":false,"aotore":true,"aotoretext":"ok"})",
         true, true, false, true, "a@x.com", "ok"},
        {"forward without addresses does nothing",
         R"({"zxtj":"3","rulerun":true,"autofwmail":true,"autofwmailadds":"  ","aotofwdel":false})", false, false, false, false, "", ""},
        {"answer only", R"({"zxtj":"3","rulerun":true,"aotore":true,"aotoretext":"已收到"})", false, true, false, false, "", "已收到"},
        {"a delete rule sends nothing", R"({"zxtj":"3","rulerun":false,"autofwmail":true,"autofwmailadds":"a@x.com"})", false, false, false, true, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        env.db().exec("DELETE FROM emailrule");
        env.db().exec(QStringLiteral("INSERT INTO emailrule (rulekey, popid, rec, send, rulename, rulejson) VALUES (1, 1, 1, 0, 'r', $json$%1$json$)")
                          .arg(QString::fromUtf8(c.json)));
        ruleInData in{"1", "", "1", kAlice, kBob, "", "hi"};
        ruleOutData out;
        GetruleMail(in, out);
        EXPECT_EQ(out.MailForward, c.forward);
        EXPECT_EQ(out.MailReply, c.reply);
        EXPECT_EQ(out.MailMove, c.move);
        EXPECT_EQ(out.MailDelete, c.del);
        EXPECT_EQ(out.ForwardAdds, QString::fromUtf8(c.adds));
        // The reply text is compared only when a reply is decided, so cases without a reply expect
        // an empty text whatever the rule holds.
        EXPECT_EQ(out.MailReply ? out.ReplyText : QString(), QString::fromUtf8(c.text));
    }
}

TEST(StoreRules, FolderCheck)
{
    ASSERT_TRUE(mt::test::serverAvailable());
    Env env;
    // Folder 12 of account 1 exists and is live in the fixture's data.
    EXPECT_TRUE(GetCHkMoveDir("1", "12"));
    EXPECT_FALSE(GetCHkMoveDir("1", "13"));   // Status 1: gone
    EXPECT_FALSE(GetCHkMoveDir("2", "12"));   // another account's folder
    // A folder id with trailing SQL is rejected instead of matching more folders.
    EXPECT_FALSE(GetCHkMoveDir("1", "12 OR 1=1"));
}

TEST(StoreRules, CustomerMatching)
{
    ASSERT_TRUE(mt::test::serverAvailable());
    Env env;
    // LinkEMAIL may hold several addresses with display names, separated by semicolons; rows 603
    // and 604 differ only in letter case, and row 605 holds an underscore.
    env.db().exec(R"(INSERT INTO custlinker ("LinkID", "CustID", "LinkNAME", "LinkEMAIL") VALUES
        (601, 60, 'Ann', 'ann@x.com'),
        (602, 60, 'Bob', 'Bob <bob@x.com>; bob.home@y.org'),
        (603, 61, 'Dup 1', 'dup@x.com'),
        (604, 62, 'Dup 2', 'DUP@x.com'),
        (605, 63, 'Under', 'a_b@x.com'),
        (606, 64, 'Empty', ''),
        (607, 65, 'Jo', 'joann@x.com'))");
    // isSend is passed through to GetGB; found is the expected rstul, cust and link the expected
    // CustID and CustLinkID.
    struct Case { const char *name; const char *account; const char *from; int isSend; bool found; const char *cust, *link; };
    // Matching ignores case, uses only the first sender of a list, needs the whole address, treats
    // _ and % as plain characters, fails when two contacts share an address, and is off for
    // account 2, for isSend 1 and for a non-numeric account id.
    const std::vector<Case> cases = {
        {"single contact", "1", "Ann <ann@x.com>", 0, true, "60", "601"},
        {"case of the sender ignored", "1", "ANN@X.COM", 0, true, "60", "601"},
        {"first address of the list decides", "1", "ann@x.com, other@z.com", 0, true, "60", "601"},
        {"contact with two addresses: first", "1", "bob@x.com", 0, true, "60", "602"},
        {"contact with two addresses: second", "1", "Bobby <bob.home@y.org>", 0, true, "60", "602"},
        {"two contacts share the address", "1", "dup@x.com", 0, false, "", ""},
        {"underscore is not a wildcard", "1", "aXb@x.com", 0, false, "", ""},
        {"underscore matches itself", "1", "a_b@x.com", 0, true, "63", "605"},
        {"percent is not a wildcard", "1", "%@x.com", 0, false, "", ""},
        {"part of an address is no match", "1", "ann@x.co", 0, false, "", ""},
        {"empty sender", "1", "", 0, false, "", ""},
        {"account without customer filing", "2", "ann@x.com", 0, false, "", ""},
        {"sent mail switch off", "1", "ann@x.com", 1, false, "", ""},
        {"account id that is no number", "1 OR 1=1", "ann@x.com", 0, false, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GBData gb;
        GetGB(c.account, c.from, c.isSend, gb);
        EXPECT_EQ(gb.rstul, c.found);
        // CustID and CustLinkID are only defined when a contact was found.
        if (c.found) {
            EXPECT_EQ(gb.CustID, c.cust);
            EXPECT_EQ(gb.CustLinkID, c.link);
        }
    }
}

TEST(StoreRules, Blacklist)
{
    ASSERT_TRUE(mt::test::serverAvailable());
    Env env;
    // Stored address in mixed case, and three entries holding _, % and a backslash;
    // standard_conforming_strings keeps the backslash as one literal character.
    env.db().exec(R"(INSERT INTO blacklist (ltype, lname, lblackname) VALUES
        (0, 'spam', 'Spam@Bad.com'), (0, 'u', 'a_b@bad.com'), (0, 'p', '%@bad.com'), (0, 'b', 'x\y@bad.com'))");
    struct Case { const char *from; bool blocked; };
    const std::vector<Case> cases = {
        {"spam@bad.com", true},
        {"Spammer <SPAM@BAD.COM>, friend@good.com", true},
        {"friend@good.com, spam@bad.com", false},  // only the first sender counts
        {"a_b@bad.com", true},
        {"aXb@bad.com", false},
        {"x@bad.com", false},
        {"%@bad.com", true},
        {"x\\y@bad.com", true},
        {"xy@bad.com", false},
        {"", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.from);
        EXPECT_EQ(StoreMail::GetBlackList(c.from), c.blocked);
    }
}
