#pragma once
// The sixteen date groups of the mail list, the group of a mail date, and the texts of the
// date and size columns. Bounds are whole days, half-open: [first day, day after the last).
#include <QDate>
#include <QDateTime>
#include <QString>
#include <array>
#include <functional>

namespace letterroll {

enum Group : int {
    GroupPinned = 0, GroupToday, GroupYesterday,
    GroupSunday, GroupSaturday, GroupFriday, GroupThursday, GroupWednesday, GroupTuesday, GroupMonday,
    GroupLastWeek, GroupTwoWeeks, GroupThreeWeeks, GroupThisMonth, GroupLastMonth, GroupEarlier,
    GroupCount
};

// Internal names, in display order ("置顶", "今天", ... "更早").
const std::array<QString, GroupCount> &GroupNames();
// Caption text of a group from the language file (section "2003", keys 132..147).
QString GroupCaptionText(int group);
// "今天(3 封)": caption text, count and the counting word (key 148).
QString GroupCaption(int group, qsizetype count);

class DateBounds
{
public:
    explicit DateBounds(const QDateTime &now);
    int groupOf(const QDate &day) const;
    QDate today() const { return m_today; }

private:
    QDate m_today, m_weekStart, m_lastWeek, m_twoWeeks, m_threeWeeks, m_monthStart, m_nextMonth, m_lastMonth;
};

// Date column text for x as seen at now.
QString DateToMailDate(const QDateTime &x, const QDateTime &now);
// Size column text: rounded up, " KB" / " MB" / " GB"; below 1024 "1 KB".
QString MailSizeText(qint64 bytes);

// The clock of the list (tests put a fixed time here; empty restores the real clock).
QDateTime ListNow();
void SetListClockForTesting(std::function<QDateTime()> clock);

// Sort key of EMailDisp::DateKey.
inline qint64 DateKeyOf(const QDateTime &dt)
{
    return dt.isValid() ? dt.date().toJulianDay() * 86400000LL + dt.time().msecsSinceStartOfDay() : 0;
}

} // namespace letterroll
