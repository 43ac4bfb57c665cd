#pragma once
// The Chinese lunisolar calendar: which Gregorian day a lunar date falls on.
// For the lunar years 1901 to 2100 the months are the published almanac's
// (birthday/lunartable.h); outside them ICU computes them, as ICU 72 puts
// some new moons near midnight on the wrong day. Each year's months are
// worked out once and kept, so converting many dates costs a lookup each.
// Not thread-safe: one per thread.

#include <QDate>

#include <unicode/uversion.h>

#include <memory>
#include <unordered_map>
#include <vector>

U_NAMESPACE_BEGIN
class Calendar;
U_NAMESPACE_END

namespace birthday {

class LunarCalendar {
public:
    LunarCalendar();
    ~LunarCalendar();
    LunarCalendar(const LunarCalendar&) = delete;
    LunarCalendar& operator=(const LunarCalendar&) = delete;

    struct Month {
        int number = 0; // 1 to 12
        bool leap = false;
        qint64 firstDay = 0; // Julian day of 初一
        int length = 0;      // 29 or 30
    };

    // std::runtime_error, for a year outside the table, when ICU cannot
    // make its Chinese calendar.

    // The months of the lunar year that begins in Gregorian year `year`
    // (12, or 13 with a leap month), in order.
    const std::vector<Month>& monthsOf(int year);

    // The lunar year (as the Gregorian year it begins in) that holds `date`.
    int yearOf(QDate date);

    struct Date {
        int year = 0;
        int month = 0;
        bool leap = false;
        int day = 0;
    };
    // The lunar date of a Gregorian one.
    Date dateOf(QDate date);

    // The day of month `month` (the leap one when leapMonth) of lunar year
    // `year`. A leap month that year does not have falls back to the ordinary
    // month of that number; a day 30 in a month of 29 days to the 29th.
    QDate toGregorian(int year, int month, bool leapMonth, int day);

private:
    icu::Calendar& icu();

    std::unique_ptr<icu::Calendar> m_calendar; // made for the first year outside the table
    std::unordered_map<int, std::vector<Month>> m_years;
};

} // namespace birthday
