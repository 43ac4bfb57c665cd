#pragma once
// The birthdays as an iCalendar file (RFC 5545) for the calendars people
// already use: one all-day event per contact with a birthday, "姓名 生日".
// A Gregorian birthday repeats every year; 29 February as the last day of
// February (RRULE BYMONTH=2;BYMONTHDAY=-1), so the 28th in common years, as
// the rest of the program counts it. A lunar birthday, which no calendar can
// repeat, is one event per lunar year at its Gregorian date, for 30 years,
// the lunar date in its description. Each event's UID comes from the
// contact's name (not its place in the file), so importing a new export
// updates the events instead of doubling them. No widgets.

#include "birthday/birthdate.h"

#include <QDate>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace birthday {

inline constexpr int kLunarCalendarYears = 30;

struct CalendarOptions {
    // The day counted from: the first lunar year written, and DTSTAMP (a
    // file made twice on one day is the same file).
    QDate from;
    // A reminder (VALARM) that many days before; 0 for none.
    int alarmDays = 0;
};

// The last day CalendarOptions::from may be: 30 lunar years later still have a
// four-digit year.
QDate LastCalendarFrom();

class CalendarWriter {
public:
    // `sink` takes the text as it is made, in pieces of about a megabyte.
    CalendarWriter(const CalendarOptions& options, std::function<void(std::string_view)> sink);
    ~CalendarWriter();
    CalendarWriter(const CalendarWriter&) = delete;
    CalendarWriter& operator=(const CalendarWriter&) = delete;

    // The events of one contact's birthday.
    void add(const QString& name, const Birthdate& b);
    // Ends the calendar and hands on what is left.
    void finish();

    int contacts() const { return m_contacts; }

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    int m_contacts = 0;
};

struct CalendarResult {
    int contacts = 0; // contacts with a birthday written
};

// Writes the calendar of every contact in workingFile whose birthday field is
// understood (none when workingFile is empty) to `target`, atomically, mode 0600 (the file is the
// new one or the old one, never half). EInOutError when either file fails.
CalendarResult WriteBirthdayCalendar(const std::string& workingFile, const std::string& target,
                                     const CalendarOptions& options);

} // namespace birthday
