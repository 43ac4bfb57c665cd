#include "birthday/nextbirthday.h"

namespace birthday {

namespace {

// The birthday in a Gregorian year: 29 February on the 28th when the year has none.
QDate inYear(int year, int month, int day) {
    if (month == 2 && day == 29 && !QDate::isLeapYear(year))
        day = 28;
    return QDate(year, month, day);
}

} // namespace

MonthDayKey MonthDayKeyOf(const std::optional<Birthdate>& b) {
    // Never 0 for a date: its day is at least 1.
    if (!b)
        return 0;
    return MonthDayKey((b->lunar() ? 1 << 10 : 0) | (b->leapMonth ? 1 << 9 : 0) | b->month << 5 |
                       b->day);
}

NextBirthdays::NextBirthdays(QDate from) : m_from(from) {
    m_daysLeft.fill(-1);
}

NextBirthdays::~NextBirthdays() = default;

NextBirthday NextBirthdays::next(const Birthdate& b) {
    NextBirthday n;
    int year = 0; // the year, Gregorian or lunar, whose birthday it is
    if (!b.lunar()) {
        year = m_from.year();
        n.date = inYear(year, b.month, b.day);
        if (n.date < m_from)
            n.date = inYear(++year, b.month, b.day);
    } else {
        if (!m_lunar) {
            m_lunar = std::make_unique<LunarCalendar>();
            m_fromLunarYear = m_lunar->yearOf(m_from);
        }
        Slot& slot =
            m_lunarNext[size_t(((b.month - 1) * 2 + (b.leapMonth ? 1 : 0)) * 30 + (b.day - 1))];
        if (!slot.date.isValid()) {
            slot.lunarYear = m_fromLunarYear;
            slot.date = m_lunar->toGregorian(slot.lunarYear, b.month, b.leapMonth, b.day);
            if (slot.date < m_from)
                slot.date = m_lunar->toGregorian(++slot.lunarYear, b.month, b.leapMonth, b.day);
        }
        n.date = slot.date;
        year = slot.lunarYear;
    }
    n.daysLeft = int(m_from.daysTo(n.date));
    if (b.year && year > b.year)
        n.age = year - b.year;
    return n;
}

int NextBirthdays::daysLeft(MonthDayKey key) {
    if (key == 0 || key >= kMonthDayKeys)
        return INT_MAX;
    int16_t& days = m_daysLeft[key];
    if (days < 0) {
        Birthdate b;
        b.calendar = key & 1 << 10 ? Calendar::Lunar : Calendar::Gregorian;
        b.leapMonth = key & 1 << 9;
        b.month = key >> 5 & 15;
        b.day = key & 31;
        days = int16_t(next(b).daysLeft);
    }
    return days;
}

QString NextBirthdayText(const Birthdate& b, const NextBirthday& next) {
    QString text = QStringLiteral("%1月%2日").arg(next.date.month()).arg(next.date.day());
    if (b.lunar())
        text += QStringLiteral("（农历%1）").arg(LunarDateText(b.month, b.leapMonth, b.day));
    text += next.daysLeft == 0 ? QStringLiteral("，今天")
                               : QStringLiteral("，还有 %1 天").arg(next.daysLeft);
    if (next.age > 0)
        text += QStringLiteral("，满 %1 岁").arg(next.age);
    return text;
}

BirthdayCell BirthdayColumnCell(QStringView field, NextBirthdays& next) {
    const std::optional<Birthdate> b = ParseBirthdate(field);
    if (!b)
        return {field.toString()};
    const NextBirthday n = next.next(*b);
    return {NextBirthdayText(*b, n), n.daysLeft, b->lunar()};
}

} // namespace birthday
