#pragma once
// What the free-text birthday field means: a Gregorian date ("1985-03-12",
// "1985年3月12日", "3月12日", "--03-12", ...) or a lunar one ("农历三月十二",
// "腊月初八", "闰四月初一", "农历1985年三月十二", "农历3月12"), with or
// without a year. The field itself is never changed: this only reads it.

#include <QString>
#include <QStringView>

#include <optional>
#include <string_view>

namespace birthday {

enum class Calendar { Gregorian, Lunar };

struct Birthdate {
    Calendar calendar = Calendar::Gregorian;
    // 0 when the text gives none. A lunar year is the Chinese year that
    // begins in that Gregorian year ("农历1985年" is 乙丑, from 1985-02-20).
    int year = 0;
    int month = 0;          // 1 to 12
    int day = 0;            // 1 to 31; lunar 1 to 30
    bool leapMonth = false; // lunar only: 闰N月

    bool lunar() const { return calendar == Calendar::Lunar; }
    friend bool operator==(const Birthdate&, const Birthdate&) = default;
};

// The date the text means; nullopt when it is not understood (empty, "-",
// a date that does not exist, anything else).
std::optional<Birthdate> ParseBirthdate(QStringView text);

// The same for the field's bytes as the record holds them (code page 936).
std::optional<Birthdate> ParseBirthdateBytes(std::string_view bytes);

// The same for UTF-8 text (the contact list's index holds the field so).
std::optional<Birthdate> ParseBirthdateUtf8(std::string_view bytes);

// A Gregorian birthday as vCard and ISO 8601 write it: "1985-03-12", or
// "--03-12" without a year. Empty for a lunar one, which has no such form.
QString IsoDateText(const Birthdate& b);

// A lunar month and day as written: "正月初一", "闰四月廿三", "腊月三十".
QString LunarDateText(int month, bool leapMonth, int day);

} // namespace birthday
