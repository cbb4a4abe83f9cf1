// The display name a new account derives from its address, and port texts.
#include "Public/accounts/AccountTables.h"

#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

using mt::accounts::DispNameFromAddress;
using mt::accounts::PortFromText;

TEST(AccountRules, DisplayNameFromTheAddress)
{
    const struct
    {
        const char *address, *name;
    } cases[] = {
        {"sales@a.b.c", "a.b(sales)"},        // cut before the last "."
        {"x@a.com.cn", "a(x)"},               // a country suffix removed: no cut
        {"x@A.COM.CN", "A(x)"},               // suffixes ignore case, the rest keeps it
        {"x@mail.net.cn.com", "mail.com(x)"}, // removed inside, so no cut
        {"x@b.edu.cn.gov.cn", "b(x)"},        // every suffix goes
        {"x@foo", "(x)"},                     // no "." at all
        {"@a.com", "()"},                     // "@" first: both parts empty
        {"noat", "()"},                       // no "@"
        {"x@gmail.com", "gmail(x)"},
        {"张三@公司.com", "公司(张三)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DispNameFromAddress(QString::fromUtf8(c.address)), QString::fromUtf8(c.name)) << c.address;
}

TEST(AccountRules, PortTextIsANumberOrZero)
{
    EXPECT_EQ(PortFromText("995"), 995);
    EXPECT_EQ(PortFromText(" 25 "), 25);
    EXPECT_EQ(PortFromText("abc"), 0);
    EXPECT_EQ(PortFromText(""), 0);
    EXPECT_EQ(PortFromText("9x"), 0);
}
