#pragma once
// When a birthday comes next, counted from a given day: the date, the days
// left, the age reached when the year is known, and the texts that show it
// ("3月12日，还有 5 天"). Lunar birthdays go through the Chinese calendar;
// their dates are worked out once per month and day, not once per contact.

#include "birthday/birthdate.h"
#include "birthday/lunarcalendar.h"

#include <QDate>
#include <QString>

#include <array>
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>

namespace birthday {

// What the date of a birthday's next occurrence depends on (calendar, leap
// month, month, day) in 11 bits; 0 for a field not understood. A list keeps
// one per contact, and sorts through the days left of each key.
using MonthDayKey = uint16_t;
inline constexpr int kMonthDayKeys = 1 << 11;
MonthDayKey MonthDayKeyOf(const std::optional<Birthdate>& b);

struct NextBirthday {
    QDate date;       // the day it is celebrated
    int daysLeft = 0; // 0: that day is today
    int age = 0;      // the age reached that day; 0 when the year is unknown
};

// Next birthdays counted from one day. Not thread-safe: one per thread.
class NextBirthdays {
public:
    explicit NextBirthdays(QDate from);
    ~NextBirthdays();

    QDate from() const { return m_from; }

    // The first day on or after from() that is the birthday. A Gregorian
    // 29 February falls on the 28th in other years; a lunar birthday follows
    // LunarCalendar::toGregorian's rules for leap months and day 30.
    NextBirthday next(const Birthdate& b);
    // The days left to the next birthday of that key, worked out once per
    // key; INT_MAX for 0, a field not understood.
    int daysLeft(MonthDayKey key);

private:
    struct Slot {
        QDate date;
        int lunarYear = 0;
    };
    QDate m_from;
    std::unique_ptr<LunarCalendar> m_lunar; // made on the first lunar birthday
    int m_fromLunarYear = 0;
    // Per lunar month, leap flag and day: the next date and its lunar year.
    std::array<Slot, 12 * 2 * 30> m_lunarNext{};
    std::array<int16_t, kMonthDayKeys> m_daysLeft; // -1: not yet worked out
};

// "3月12日，还有 5 天", "3月12日，今天", with "，满 41 岁" when the year is
// known; a lunar birthday names its lunar date: "4月9日（农历三月十二），还有 5 天".
QString NextBirthdayText(const Birthdate& b, const NextBirthday& next);

// What a list column shows for a birthday field, and how it sorts: by the
// days left, fields not understood last (sortKey INT_MAX, the field's text
// as it is).
struct BirthdayCell {
    QString text;
    int sortKey = INT_MAX;
    bool lunar = false;
};
BirthdayCell BirthdayColumnCell(QStringView field, NextBirthdays& next);

} // namespace birthday
