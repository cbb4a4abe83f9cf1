/*
 * Maps mail dates to the sixteen list groups and builds the group captions and the date and size
 * column texts. DateBounds works out its day boundaries once from a given now, and groupOf then
 * sorts each date against them. ListNow supplies that now, from the real clock or from a function
 * set by SetListClockForTesting.
 */
#include "plugins/letterroll/DateGroups.h"

#include "Public/core/uQvunit.h"

namespace letterroll {

const std::array<QString, GroupCount> &GroupNames()
{
    static const std::array<QString, GroupCount> names = {
        QStringLiteral("置顶"), QStringLiteral("今天"), QStringLiteral("昨天"), QStringLiteral("星期日"),
        QStringLiteral("星期六"), QStringLiteral("星期五"), QStringLiteral("星期四"), QStringLiteral("星期三"),
        QStringLiteral("星期二"), QStringLiteral("星期一"), QStringLiteral("上周"), QStringLiteral("两周前"),
        QStringLiteral("三周前"), QStringLiteral("本月更早"), QStringLiteral("上月"), QStringLiteral("更早")};
    return names;
}

QString GroupCaptionText(int group)
{
    // Group n reads key 132 + n, so GroupPinned (0) uses "132" and GroupEarlier (15) uses "147".
    // The group must lie in 0..15 because it also indexes GroupNames.
    return LangText(QStringLiteral("2003"), QString::number(132 + group), GroupNames()[size_t(group)]);
}

QString GroupCaption(int group, qsizetype count)
{
    return GroupCaptionText(group) + QLatin1Char('(') + QString::number(count) + QLatin1Char(' ')
        + LangText(QStringLiteral("2003"), QStringLiteral("148"), QStringLiteral("封")) + QLatin1Char(')');
}

DateBounds::DateBounds(const QDateTime &now)
{
    m_today = now.date();
    // Qt numbers Monday 1 to Sunday 7, so this steps back to this week's Monday: on a Wednesday
    // (3) it adds -2 days.
    m_weekStart = m_today.addDays(1 - m_today.dayOfWeek());
    m_lastWeek = m_weekStart.addDays(-7);
    m_twoWeeks = m_weekStart.addDays(-14);
    m_threeWeeks = m_weekStart.addDays(-21);
    m_monthStart = QDate(m_today.year(), m_today.month(), 1);
    m_nextMonth = m_monthStart.addMonths(1);
    m_lastMonth = m_monthStart.addMonths(-1);
}

int DateBounds::groupOf(const QDate &d) const
{
    auto in = [&d](const QDate &from, const QDate &to) { return from <= d && d < to; };
    // Checked first: an invalid date, or any date before the first of last month, is GroupEarlier
    // whatever the other bounds say.
    if (!d.isValid() || d < m_lastMonth)
        return GroupEarlier;
    // The week tests run before the month tests, so a day of this week or an earlier week that
    // falls in the previous month still gets a weekday or week group.
    if (in(m_weekStart, m_weekStart.addDays(7))) {
        if (d == m_today)
            return GroupToday;
        // Yesterday is only found within this week: on a Tuesday (2), a Monday (1) gives 1. On a
        // Monday, the Sunday before lies in last week and becomes GroupLastWeek.
        if (m_today.dayOfWeek() - d.dayOfWeek() == 1)
            return GroupYesterday;
        return GroupMonday - (d.dayOfWeek() - 1); // Monday 9 ... Sunday 3
    }
    if (in(m_lastWeek, m_weekStart))
        return GroupLastWeek;
    if (in(m_twoWeeks, m_lastWeek))
        return GroupTwoWeeks;
    if (in(m_threeWeeks, m_twoWeeks))
        return GroupThreeWeeks;
    if (in(m_monthStart, m_nextMonth))
        return GroupThisMonth;
    if (in(m_lastMonth, m_monthStart))
        return GroupLastMonth;
    return GroupEarlier;
}

QString DateToMailDate(const QDateTime &x, const QDateTime &now)
{
    const QDate d = x.date();
    const QTime t = x.time();
    if (d.year() != now.date().year())
        return x.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const QString hm = t.toString(QStringLiteral("HH:mm"));
    if (d != now.date()) {
        // Qt gives Sunday as 7, so % 7 sends it to index 0 and Monday..Saturday to 1..6.
        static const char16_t *const week[] = {u"(周日)", u"(周一)", u"(周二)", u"(周三)", u"(周四)", u"(周五)", u"(周六)"};
        return d.toString(QStringLiteral("MM-dd")) + QLatin1Char(' ') + QString::fromUtf16(week[d.dayOfWeek() % 7])
            + QLatin1Char(' ') + hm;
    }
    static const char16_t *const part[] = {u"(凌晨)", u"(上午)", u"(下午)", u"(晚上)"};
    // hour / 6 splits the day into four quarters, so 14:30 gives index 2. qBound keeps the index
    // within the table.
    return QString::fromUtf16(part[qBound(0, t.hour() / 6, 3)]) + hm;
}

QString MailSizeText(qint64 n)
{
    // Rounds up to the next whole unit: 1536 bytes gives 1 + 1 = 2 KB, and exactly 1048576 gives 1
    // MB.
    auto up = [n](qint64 unit) { return QString::number(n / unit + (n % unit > 0 ? 1 : 0)); };
    if (n >= 1073741824LL)
        return up(1073741824LL) + QStringLiteral(" GB");
    if (n >= 1048576)
        return up(1048576) + QStringLiteral(" MB");
    if (n >= 1024)
        return up(1024) + QStringLiteral(" KB");
    // Every size under 1024, including 0 and negative values, shows as 1 KB.
    return QStringLiteral("1 KB");
}

namespace {
std::function<QDateTime()> &clock()
{
    // A function-local static, created on first use. While it is empty, ListNow falls back to the
    // current time.
    static std::function<QDateTime()> c;
    return c;
}
} // namespace

QDateTime ListNow()
{
    return clock() ? clock()() : QDateTime::currentDateTime();
}

void SetListClockForTesting(std::function<QDateTime()> c)
{
    clock() = std::move(c);
}

} // namespace letterroll
