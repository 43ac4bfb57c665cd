// The birthday field's reader on arbitrary bytes, as the record holds them
// (code page 936) and as the contact list's index does (UTF-8), and every
// date it understands through the next-birthday computation from a few days:
// a date it cannot make, a day before the first or more than a lunar year
// after it, a key whose days left differ, a list cell that is not the text,
// or a calendar event (the bytes as the name) with a line longer than 75
// octets, a bare CR or LF, or a character cut in two, is a finding.

#include "birthday/birthdate.h"
#include "birthday/birthdaycalendar.h"
#include "birthday/nextbirthday.h"

#include <QString>

#include <array>
#include <memory>
#include <string_view>

namespace {

// Counting from a day of an ordinary year, one of a leap year, and the last
// day of a year (the next birthday falls in the following one).
std::array<std::unique_ptr<birthday::NextBirthdays>, 3>& counters() {
    static std::array<std::unique_ptr<birthday::NextBirthdays>, 3> all = {
        std::make_unique<birthday::NextBirthdays>(QDate(2026, 3, 7)),
        std::make_unique<birthday::NextBirthdays>(QDate(2028, 2, 29)),
        std::make_unique<birthday::NextBirthdays>(QDate(2033, 12, 31))};
    return all;
}

void check(const birthday::Birthdate& b) {
    const int longest = b.lunar() ? 30 : 31;
    if (b.month < 1 || b.month > 12 || b.day < 1 || b.day > longest || (b.leapMonth && !b.lunar()))
        __builtin_trap();
    for (auto& next : counters()) {
        const birthday::NextBirthday n = next->next(b);
        if (!n.date.isValid() || n.date < next->from() || n.daysLeft != next->from().daysTo(n.date) ||
            n.daysLeft > 384 || n.age < 0)
            __builtin_trap();
        // A Gregorian birthday falls on its own month and day (29 February on the 28th).
        if (!b.lunar() && (n.date.month() != b.month ||
                           (n.date.day() != b.day && !(b.month == 2 && b.day == 29))))
            __builtin_trap();
        if (next->daysLeft(birthday::MonthDayKeyOf(b)) != n.daysLeft)
            __builtin_trap();
        if (birthday::NextBirthdayText(b, n).isEmpty())
            __builtin_trap();
    }
    if (b.lunar() != birthday::IsoDateText(b).isEmpty())
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (const auto& b : {birthday::ParseBirthdateBytes(bytes), birthday::ParseBirthdateUtf8(bytes)})
        if (b)
            check(*b);
    // The list's cell: the next birthday of what is understood, else the field as it is.
    const QString field = QString::fromUtf8(bytes);
    const std::optional<birthday::Birthdate> b = birthday::ParseBirthdate(field);
    const birthday::BirthdayCell cell = birthday::BirthdayColumnCell(field, *counters()[0]);
    if (b.has_value() != (cell.sortKey != INT_MAX) || (!b && cell.text != field))
        __builtin_trap();
    if (b) {
        std::string text;
        birthday::CalendarWriter w({QDate(2026, 3, 7), 7}, [&](std::string_view s) { text += s; });
        w.add(field, *b);
        w.finish();
        for (size_t start = 0; start < text.size();) {
            const size_t end = text.find("\r\n", start);
            if (end == std::string::npos || end - start > 75)
                __builtin_trap();
            const std::string_view line(text.data() + start, end - start);
            if (line.find_first_of("\r\n") != std::string_view::npos ||
                QString::fromUtf8(line).toUtf8() != QByteArrayView(line))
                __builtin_trap();
            start = end + 2;
        }
    }
    return 0;
}
