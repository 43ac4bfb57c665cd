#include "birthday/lunarcalendar.h"

#include "birthday/lunartable.h"

#include <unicode/calendar.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <stdexcept>

namespace birthday {

namespace {

// ICU counts Chinese years from 2637 BC: extended year 4621 (甲子) began in 1984.
constexpr int kExtendedYearOffset = 2637;
// Julian day of 1970-01-01, ICU's time origin.
constexpr qint64 kEpochJulianDay = 2440588;
constexpr double kMillisPerDay = 86400000.0;

void check(UErrorCode status, const char* what) {
    if (U_FAILURE(status))
        throw std::runtime_error(std::string("ICU Chinese calendar: ") + what + ": " +
                                 u_errorName(status));
}

// 正月初一 of a year of the table, as a Julian day.
qint64 tableYearStart(int year) {
    const uint32_t word = kLunarYears[year - kLunarTableFirst];
    return QDate(year, 1, 1).toJulianDay() + qint64(word >> 17 & 63);
}

bool inTable(int year) {
    return year >= kLunarTableFirst && year <= kLunarTableLast;
}

std::vector<LunarCalendar::Month> tableMonths(int year) {
    const uint32_t word = kLunarYears[year - kLunarTableFirst];
    const int leap = int(word >> 13 & 15);
    std::vector<LunarCalendar::Month> months;
    qint64 day = tableYearStart(year);
    for (int i = 0, number = 1; i < (leap ? 13 : 12); ++i) {
        LunarCalendar::Month m;
        m.leap = leap && i == leap;
        m.number = m.leap ? leap : number++;
        m.firstDay = day;
        m.length = word >> i & 1 ? 30 : 29;
        day += m.length;
        months.push_back(m);
    }
    return months;
}

} // namespace

LunarCalendar::LunarCalendar() = default;

LunarCalendar::~LunarCalendar() = default;

icu::Calendar& LunarCalendar::icu() {
    if (m_calendar)
        return *m_calendar;
    UErrorCode status = U_ZERO_ERROR;
    // Days are counted in UTC so that ICU's day fields are the Julian days
    // QDate uses; the calendar's own astronomy works in China's time.
    m_calendar.reset(icu::Calendar::createInstance(icu::TimeZone::createTimeZone("UTC"),
                                                   icu::Locale("zh_CN@calendar=chinese"), status));
    check(status, "createInstance");
    if (std::string_view(m_calendar->getType()) != "chinese")
        throw std::runtime_error("ICU has no Chinese calendar");
    return *m_calendar;
}

const std::vector<LunarCalendar::Month>& LunarCalendar::monthsOf(int year) {
    if (const auto it = m_years.find(year); it != m_years.end())
        return it->second;
    if (inTable(year))
        return m_years.emplace(year, tableMonths(year)).first->second;
    icu::Calendar& c = icu();
    UErrorCode status = U_ZERO_ERROR;
    const int extendedYear = year + kExtendedYearOffset;
    c.clear();
    c.set(UCAL_EXTENDED_YEAR, extendedYear);
    c.set(UCAL_MONTH, 0);
    c.set(UCAL_IS_LEAP_MONTH, 0);
    c.set(UCAL_DATE, 1);
    std::vector<Month> months;
    while (months.size() < 14) {
        if (c.get(UCAL_EXTENDED_YEAR, status) != extendedYear)
            break;
        Month m;
        m.number = c.get(UCAL_MONTH, status) + 1;
        m.leap = c.get(UCAL_IS_LEAP_MONTH, status) != 0;
        m.firstDay = c.get(UCAL_JULIAN_DAY, status);
        m.length = c.getActualMaximum(UCAL_DATE, status);
        check(status, "month");
        months.push_back(m);
        c.add(UCAL_MONTH, 1, status);
        check(status, "next month");
    }
    if (months.size() < 12)
        throw std::runtime_error("ICU Chinese calendar: a year of fewer than 12 months");
    return m_years.emplace(year, std::move(months)).first->second;
}

int LunarCalendar::yearOf(QDate date) {
    static const qint64 tableBegin = tableYearStart(kLunarTableFirst);
    static const qint64 tableEnd = [] {
        const Month last = tableMonths(kLunarTableLast).back();
        return last.firstDay + last.length;
    }();
    const qint64 jd = date.toJulianDay();
    if (jd >= tableBegin && jd < tableEnd) {
        // A lunar year begins in January or February of its Gregorian year.
        const int year = date.year();
        return year <= kLunarTableLast && jd >= tableYearStart(year) ? year : year - 1;
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::Calendar& c = icu();
    c.clear();
    c.setTime(double(jd - kEpochJulianDay) * kMillisPerDay, status);
    const int extendedYear = c.get(UCAL_EXTENDED_YEAR, status);
    check(status, "year of a date");
    return extendedYear - kExtendedYearOffset;
}

LunarCalendar::Date LunarCalendar::dateOf(QDate date) {
    const int year = yearOf(date);
    const qint64 jd = date.toJulianDay();
    for (const Month& m : monthsOf(year))
        if (jd >= m.firstDay && jd < m.firstDay + m.length)
            return {year, m.number, m.leap, int(jd - m.firstDay) + 1};
    return {};
}

QDate LunarCalendar::toGregorian(int year, int month, bool leapMonth, int day) {
    const std::vector<Month>& months = monthsOf(year);
    const Month* found = nullptr;
    for (const Month& m : months) {
        if (m.number == month && m.leap == leapMonth) {
            found = &m;
            break;
        }
        if (m.number == month && !m.leap && !found)
            found = &m; // the ordinary month, should the leap one be missing
    }
    if (!found)
        return {};
    return QDate::fromJulianDay(found->firstDay + std::min(day, found->length) - 1);
}

} // namespace birthday
