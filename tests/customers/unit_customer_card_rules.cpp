// The card's rules that need no database: the contact reorder by SortID, contacts made
// from an address text, and the marketing page's data.
#include "plugins/clientcard/CustomerCard.h"

#include <algorithm>
#include <gtest/gtest.h>

using namespace mt::customers;

// Rows keep their places in the vector and only their SortID values change: the moved row takes
// the value of the row it is dropped on, and every row in between shifts by one, up when the moved
// row rises and down when it sinks. In "up over gaps", index 3 (40) dropped on index 1 takes 20,
// while 20 and 30 become 21 and 31. In "down over gaps", index 0 (10) dropped on index 2 takes 30,
// while 20 and 30 become 19 and 29.
TEST(CustomerCardRules, MoveSortIds)
{
    // from and to are indexes into ids, not SortID values.
    struct Case
    {
        const char *what;
        std::vector<int> ids;
        int from, to;
        std::vector<int> want;
    };
    const Case cases[] = {
        {"up: 5 onto 2 of seven", {1, 2, 3, 4, 5, 6, 7}, 4, 1, {1, 3, 4, 5, 2, 6, 7}},
        {"down: 2 onto 6 of seven", {1, 2, 3, 4, 5, 6, 7}, 1, 5, {1, 6, 2, 3, 4, 5, 7}},
        {"up over gaps", {10, 20, 30, 40}, 3, 1, {10, 21, 31, 20}},
        {"down over gaps", {10, 20, 30, 40}, 0, 2, {30, 19, 29, 40}},
        {"onto the neighbour below", {1, 2, 3}, 0, 1, {2, 1, 3}},
    };
    for (const Case &c : cases) {
        const std::vector<int> got = MoveSortIds(c.ids, {c.from}, c.to);
        EXPECT_EQ(got, c.want) << c.what;
        // The moved row lands where it was dropped, and no two rows share a value.
        std::vector<int> sorted = got;
        std::sort(sorted.begin(), sorted.end());
        // Once sorted, adjacent_find returns end only if no two neighbouring values are equal,
        // which shows the shifted values never collide, even where a gap closes as with 20 and 21.
        EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << c.what;
    }
}

// Each case starts from a card with one row at sortId 4, so the added contact's sortId can be
// checked. A quoted display name keeps its comma, and a bare address lends its local part as the
// name. Text with several addresses, or with no @, is kept whole as the email with an empty name.
TEST(CustomerCardRules, ContactFromAddressText)
{
    struct Case
    {
        QString value, email, name;
    };
    const Case cases[] = {
        {"bare@x.com", "bare@x.com", "bare"},
        {"Ann <A@x.com>", "A@x.com", "Ann"},
        {"\"Li, Lei\" <li@x.com>", "li@x.com", "Li, Lei"},
        {"a@x.com, b@y.com", "a@x.com, b@y.com", ""},
        {"no-at-sign", "no-at-sign", ""},
    };
    for (const Case &c : cases) {
        CardData card;
        card.contacts.push_back({});
        card.contacts.back().sortId = 4;
        AddFromAddressText(card, c.value);
        ASSERT_EQ(card.contacts.size(), 2u) << c.value.toStdString();
        EXPECT_EQ(card.contacts[1].email, c.email) << c.value.toStdString();
        EXPECT_EQ(card.contacts[1].name, c.name) << c.value.toStdString();
        EXPECT_EQ(card.contacts[1].sortId, 5) << "one more than the last row";
        EXPECT_EQ(card.contacts[1].linkId, 0);
    }
    CardData empty;
    // With no rows at all, the first contact's sortId starts at 1.
    EXPECT_EQ(NewContact(empty).sortId, 1);
}

TEST(CustomerCardRules, PageData)
{
    // Parsing yields nothing for a JSON object without a url, for a url of only spaces, and for
    // text that is not JSON.
    EXPECT_FALSE(ParsePageData(QStringLiteral("{\"company\":\"x\"}"))) << "no url: an address text";
    EXPECT_FALSE(ParsePageData(QStringLiteral("{\"url\":\"  \"}")));
    EXPECT_FALSE(ParsePageData(QStringLiteral("a@b.c")));

    // A page claiming a billion contacts is read by the members it has.
    const auto page = ParsePageData(QStringLiteral(
        "{\"url\":\" shop.example \",\"allnum\":1000000000,\"company\":\" 华新 \",\"tel\":\"1\",\"country\":\"中国\","
        "\"0\":{\"email\":\"Ann@X.com\",\"name\":\" Ann \",\"position\":\" 经理 \"},"
        "\"1\":{\"email\":\"ann@x.com\",\"name\":\"dup\"},"
        "\"2\":\"not an object\","
        "\"3\":{\"email\":\"OLD@x.com\"},"
        "\"4\":{\"email\":\"bob@x.com\",\"name\":\"  \"}}"));
    ASSERT_TRUE(page);
    // Members "0" to "4" are read and "2", not an object, drops out, leaving four. The duplicate
    // and the card's own address are still among them; removing those is left to AddFromPage.
    EXPECT_EQ(page->people.size(), 4u);

    CardData card;
    card.contacts.push_back({});
    card.contacts.back().email = QStringLiteral("old@x.com");
    card.contacts.back().sortId = 1;
    card.cust.faxNo = QStringLiteral("kept?");
    AddFromPage(card, *page);
    ASSERT_EQ(card.contacts.size(), 3u) << "same address in any case once; the card's own not again";
    EXPECT_EQ(card.contacts[1].email, "ann@x.com");
    EXPECT_EQ(card.contacts[1].name, "Ann");
    EXPECT_EQ(card.contacts[1].headShip, "经理");
    // SortIDs continue from the existing row's 1.
    EXPECT_EQ(card.contacts[1].sortId, 2);
    EXPECT_EQ(card.contacts[2].email, "bob@x.com");
    EXPECT_EQ(card.contacts[2].name, "bob") << "a blank name keeps the one from the address";
    EXPECT_EQ(card.cust.custName, "华新");
    EXPECT_EQ(card.cust.custUrl, "http://shop.example");
    EXPECT_EQ(card.cust.urlkey, "shop.example");
    EXPECT_EQ(card.cust.country, "中国");
    EXPECT_EQ(card.cust.faxNo, "") << "the page's values replace the stored ones";
}
