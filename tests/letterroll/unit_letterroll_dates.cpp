// Date groups and the date and size column texts of the mail list, with a fixed "now".
#include "plugins/letterroll/DateGroups.h"

#include <gtest/gtest.h>

using namespace letterroll;

namespace {

// Parses only "yyyy-MM-dd HH:mm:ss". A text with a millisecond part gives an invalid QDateTime,
// which the loop below detects and parses again.
QDateTime at(const char *text) { return QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

// now is the moment the DateBounds is built from, and mail is the date being grouped. group is the
// expected name as UTF-8, compared with the GroupNames() entry at the index groupOf returns.
struct GroupCase
{
    const char *now;
    const char *mail;
    const char *group;
};

} // namespace

// Weeks run Monday to Sunday, and the week bands take precedence over the month. With now on
// Thursday 17 Dec, this week is 14–20 Dec. The week before is 7–13 Dec, two weeks back is 30 Nov–6
// Dec, and three weeks back is 23–29 Nov. So 30 Nov falls in the two-week group even though it is
// last month, and 22 Nov is only caught by the last-month group.
TEST(DateGroups, GroupOfAMailDate)
{
    // 2026-12-14 is a Monday; 2026-12-17 a Thursday.
    const GroupCase cases[] = {
        {"2026-12-14 09:00:00", "2026-12-14 00:00:00", "今天"},
        {"2026-12-14 09:00:00", "2026-12-13 23:59:59", "上周"},     // Sunday seen on Monday: last week, not yesterday
        {"2026-12-17 09:00:00", "2026-12-16 08:00:00", "昨天"},
        {"2026-12-17 09:00:00", "2026-12-14 08:00:00", "星期一"},
        {"2026-12-17 09:00:00", "2026-12-19 08:00:00", "星期六"},   // later this week
        {"2026-12-17 09:00:00", "2026-12-20 23:59:59", "星期日"},
        {"2026-12-17 09:00:00", "2026-12-21 00:00:00", "本月更早"}, // after this week, same month
        {"2026-12-17 09:00:00", "2027-01-02 00:00:00", "更早"},     // after this month
        {"2026-12-17 09:00:00", "2026-12-13 23:59:59.999", "上周"},
        {"2026-12-17 09:00:00", "2026-12-06 12:00:00", "两周前"},
        {"2026-12-17 09:00:00", "2026-11-30 12:00:00", "两周前"},
        {"2026-12-17 09:00:00", "2026-11-25 12:00:00", "三周前"},   // three weeks back, in last month
        {"2026-12-17 09:00:00", "2026-11-22 23:59:59", "上月"},
        {"2026-12-17 09:00:00", "2026-11-01 00:00:00", "上月"},
        {"2026-12-17 09:00:00", "2026-10-31 23:59:59", "更早"},
        {"2026-12-31 09:00:00", "2026-12-01 10:00:00", "本月更早"},
        // New Year: last week, last month and the year before meet.
        {"2027-01-01 09:00:00", "2026-12-31 09:00:00", "昨天"},     // Friday 1 Jan, Thursday 31 Dec same week
        {"2027-01-01 09:00:00", "2026-12-27 09:00:00", "上周"},
        {"2027-01-01 09:00:00", "2026-12-01 09:00:00", "上月"},
        {"2027-01-01 09:00:00", "2026-11-30 23:00:00", "更早"},
        {"2027-03-31 09:00:00", "2027-03-01 00:00:00", "本月更早"},
        {"2027-03-31 09:00:00", "2027-02-28 23:59:59", "上月"},
        {"2027-03-31 09:00:00", "2027-03-22 10:00:00", "上周"},
    };
    for (const auto &c : cases) {
        QDateTime mail = at(c.mail);
        // Falls back to the ".zzz" format for the one case with milliseconds.
        if (!mail.isValid())
            mail = QDateTime::fromString(QString::fromLatin1(c.mail), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        // A fresh DateBounds is built for each case, so cases with different "now" values do not
        // share state. groupOf gets only the date, so the time of day never changes the group.
        const DateBounds b(at(c.now));
        // The group value is cast to size_t to index GroupNames(). On failure, the message names
        // both timestamps.
        EXPECT_EQ(GroupNames()[size_t(b.groupOf(mail.date()))], QString::fromUtf8(c.group)) << c.now << " / " << c.mail;
    }
}

TEST(DateGroups, CaptionCountsMails)
{
    // The caption is the group's name followed by the mail count. Pinned mails have a caption like
    // the date groups do.
    EXPECT_EQ(GroupCaption(GroupToday, 3), QStringLiteral("今天(3 封)"));
    EXPECT_EQ(GroupCaption(GroupPinned, 12), QStringLiteral("置顶(12 封)"));
}

// Another year, past or future, gives the full date with seconds. The same year but another day
// gives month-day, weekday and hour:minute, even for a day in the previous week. Today gives
// hour:minute behind a period word whose bands start at 00:00, 06:00, 12:00 and 18:00.
TEST(DateGroups, DateColumnText)
{
    // The fixed now makes the texts independent of the clock.
    const QDateTime now = at("2026-12-17 09:00:00");
    const struct { const char *mail, *text; } cases[] = {
        {"2019-03-05 14:07:09", "2019-03-05 14:07:09"},
        {"2027-01-01 00:00:00", "2027-01-01 00:00:00"},
        {"2026-03-03 14:07:09", "03-03 (周二) 14:07"},
        {"2026-12-13 08:05:00", "12-13 (周日) 08:05"},
        {"2026-12-17 00:00:00", "(凌晨)00:00"},
        {"2026-12-17 05:59:00", "(凌晨)05:59"},
        {"2026-12-17 06:00:00", "(上午)06:00"},
        {"2026-12-17 12:00:00", "(下午)12:00"},
        {"2026-12-17 17:59:00", "(下午)17:59"},
        {"2026-12-17 18:00:00", "(晚上)18:00"},
        {"2026-12-17 23:59:00", "(晚上)23:59"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DateToMailDate(at(c.mail), now), QString::fromUtf8(c.text)) << c.mail;
}

TEST(DateGroups, SizeColumnText)
{
    // Sizes round up to whole units, with 1 KB as the floor for 0. Up to 1048575 bytes the text
    // stays in KB, giving 1024 KB. From 1048576 it is MB, so one byte more gives 2 MB. GB works
    // the same way: 5 GiB plus one byte gives 6 GB.
    const struct { qint64 n; const char *text; } cases[] = {
        {0, "1 KB"}, {1023, "1 KB"}, {1024, "1 KB"}, {1025, "2 KB"}, {1048575, "1024 KB"},
        {1048576, "1 MB"}, {1048577, "2 MB"}, {1073741824LL, "1 GB"}, {5LL * 1073741824LL + 1, "6 GB"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MailSizeText(c.n), QString::fromLatin1(c.text)) << c.n;
}
