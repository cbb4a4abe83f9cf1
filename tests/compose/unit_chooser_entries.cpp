// Chooser entries and the compose fields: names that would split or end an entry stay one
// item, the duplicate rule, and the exchange with the fields' text.
#include "Public/mime/AddressList.h"
#include "Public/core/uQvunit.h"
#include "plugins/letterpad/MailAddsData.h"
#include "tests/compose/ComposeFixture.h"

using namespace mt::compose;

// EntryText quotes a display name and escapes quotes and backslashes. CR and LF each become a
// space, so "Evil\r\nBcc" turns into "Evil  Bcc". An empty name gives the trimmed bare address.
TEST(ChooserEntries, NamesStayOneItem)
{
    const struct
    {
        const char *name, *email, *entry;
    } cases[] = {
        {"张三", "zhang@hx.example", "\"张三\" <zhang@hx.example>"},
        {"Li, Ming; Jr", "lm@x.cn", "\"Li, Ming; Jr\" <lm@x.cn>"},
        {"A \"B\" \\C", "a@x.cn", "\"A \\\"B\\\" \\\\C\" <a@x.cn>"},
        {"Evil\r\nBcc: x@y.z", "e@x.cn", "\"Evil  Bcc: x@y.z\" <e@x.cn>"},
        {"", " bare@x.cn ", "bare@x.cn"},
    };
    for (const auto &c : cases) {
        const QString entry = EntryText(QString::fromUtf8(c.name), QString::fromUtf8(c.email));
        EXPECT_EQ(entry, QString::fromUtf8(c.entry)) << c.name;
        // Another address is appended, so a name that split the entry would give more than 2
        // items.
        const QList<MailAddress> items = ParseAddressList(entry + QStringLiteral(";other@x.cn;"));
        ASSERT_EQ(items.size(), 2) << c.name;
        EXPECT_EQ(items[0].email, QString::fromUtf8(c.email).trimmed()) << c.name;
    }
}

TEST(ChooserEntries, DuplicateRuleAndFieldExchange)
{
    QList<ChosenAddress> to = EntriesOfField(QStringLiteral("Old <old@x.cn>; new@x.cn,OLD@X.CN ;; \"Li, Ming\" <lm@x.cn>"));
    QStringList texts;
    for (const ChosenAddress &e : to)
        texts << e.text;
    EXPECT_EQ(texts, (QStringList{"Old <old@x.cn>", "new@x.cn", "\"Li, Ming\" <lm@x.cn>"}));
    EXPECT_TRUE(EntriesOfField(QStringLiteral("  ")).isEmpty());

    EXPECT_FALSE(AddEntry(to, QStringLiteral("x"), QStringLiteral(" NEW@x.cn "), std::nullopt)) << "same first address";
    EXPECT_FALSE(AddEntry(to, QStringLiteral("x"), QStringLiteral("  "), std::nullopt)) << "blank address";
    EXPECT_TRUE(AddEntry(to, QStringLiteral("李四"), QStringLiteral("li@hx.example"), std::nullopt));
    // FieldTextOf ends every entry with ";". An empty list gives an empty string.
    EXPECT_EQ(FieldTextOf(to), QString::fromUtf8("Old <old@x.cn>;new@x.cn;\"Li, Ming\" <lm@x.cn>;\"李四\" <li@hx.example>;"));
    EXPECT_EQ(FieldTextOf({}), QString());
}
