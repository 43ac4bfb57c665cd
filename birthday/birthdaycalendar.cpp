#include "birthday/birthdaycalendar.h"

#include "birthday/lunarcalendar.h"
#include "birthday/nextbirthday.h"
#include "store/codepage.h"
#include "store/record.h"
#include "store/sysio.h"

#include <cstdio>
#include <unordered_map>
#include <vector>

namespace birthday {

namespace {

// RFC 5545 3.1: content lines are folded at 75 octets.
constexpr size_t kFoldAt = 75;
constexpr size_t kFlushAt = 1 << 20;

void appendDate(std::string& out, QDate d) {
    char buf[8];
    int y = 0, m = 0, day = 0;
    d.getDate(&y, &m, &day); // one conversion from the Julian day, not three
    for (int i = 3; i >= 0; --i, y /= 10)
        buf[i] = char('0' + y % 10);
    buf[4] = char('0' + m / 10);
    buf[5] = char('0' + m % 10);
    buf[6] = char('0' + day / 10);
    buf[7] = char('0' + day % 10);
    out.append(buf, 8);
}

// An all-day event's two dates.
void appendDateLines(std::string& s, QDate start) {
    s += "DTSTART;VALUE=DATE:";
    appendDate(s, start);
    s += "\r\nDTEND;VALUE=DATE:";
    appendDate(s, start.addDays(1));
    s += "\r\n";
}

// TEXT values (RFC 5545 3.3.11): backslash, semicolon, comma and line breaks
// escaped; other control characters, which no line may hold, left out.
std::string escapeText(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    std::string out;
    out.reserve(size_t(utf8.size()));
    for (const char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\\' || c == ';' || c == ',') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (u >= 0x20 && u != 0x7F) {
            out += c;
        } else if (c == '\t') {
            out += ' ';
        }
    }
    return out;
}

// FNV-1a, 64 bits: the same on every machine and in every run.
uint64_t hashOf(std::string_view bytes) {
    uint64_t h = 14695981039346656037ull;
    for (const char c : bytes) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    return h;
}

} // namespace

QDate LastCalendarFrom() {
    return QDate(9999 - kLunarCalendarYears - 1, 12, 31);
}

struct CalendarWriter::Impl {
    CalendarOptions options;
    std::function<void(std::string_view)> sink;
    std::string out;
    std::string stamp;     // "DTSTAMP:...\r\n"
    std::string alarmTail; // the VALARM's lines after its DESCRIPTION
    NextBirthdays next;
    LunarCalendar lunar;
    int firstLunarYear = 0;
    // Per lunar month, leap flag and day: each year's date lines, made once.
    std::vector<std::vector<std::string>> lunarDates = std::vector<std::vector<std::string>>(720);
    std::unordered_map<uint64_t, int> names; // contacts met per name hash

    Impl(const CalendarOptions& o, std::function<void(std::string_view)> s)
        : options(o), sink(std::move(s)), next(o.from) {
        stamp = "DTSTAMP:";
        appendDate(stamp, o.from);
        stamp += "T000000Z\r\n";
        if (o.alarmDays > 0)
            alarmTail = "TRIGGER:-P" + std::to_string(o.alarmDays) + "D\r\nEND:VALARM\r\n";
    }

    // One content line, folded: the first part 75 octets at most, each
    // continuation a space and 74; never inside a UTF-8 sequence.
    static void line(std::string& out, std::string_view l) {
        size_t limit = kFoldAt;
        while (l.size() > limit) {
            size_t cut = limit;
            while ((static_cast<unsigned char>(l[cut]) & 0xC0) == 0x80)
                --cut;
            out.append(l.substr(0, cut));
            out += "\r\n ";
            l.remove_prefix(cut);
            limit = kFoldAt - 1;
        }
        out.append(l);
        out += "\r\n";
    }

    void flush(bool all) {
        if (out.size() >= kFlushAt || (all && !out.empty())) {
            sink(out);
            out.clear();
        }
    }

    const std::vector<std::string>& lunarYears(const Birthdate& b) {
        std::vector<std::string>& dates =
            lunarDates[size_t(((b.month - 1) * 2 + (b.leapMonth ? 1 : 0)) * 30 + (b.day - 1))];
        if (dates.empty()) {
            if (!firstLunarYear)
                firstLunarYear = lunar.yearOf(options.from);
            int year = firstLunarYear;
            if (lunar.toGregorian(year, b.month, b.leapMonth, b.day) < options.from)
                ++year;
            for (int k = 0; k < kLunarCalendarYears; ++k, ++year) {
                std::string& d = dates.emplace_back(std::to_string(year) + "@tolvane\r\n");
                appendDateLines(d, lunar.toGregorian(year, b.month, b.leapMonth, b.day));
            }
        }
        return dates;
    }

    // What follows an event's dates, the same for every event of a contact.
    std::string body(std::string_view summary, std::string_view rest) const {
        std::string b = stamp;
        line(b, summary);
        b += rest;
        b += "TRANSP:TRANSPARENT\r\n";
        if (!alarmTail.empty()) {
            b += "BEGIN:VALARM\r\nACTION:DISPLAY\r\n";
            line(b, std::string("DESCRIPTION:") + std::string(summary.substr(8)));
            b += alarmTail;
        }
        b += "END:VEVENT\r\n";
        return b;
    }
};

CalendarWriter::CalendarWriter(const CalendarOptions& options,
                               std::function<void(std::string_view)> sink)
    : m_impl(std::make_unique<Impl>(options, std::move(sink))) {
    m_impl->out += "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Tolvane//Birthdays//ZH\r\n"
                   "CALSCALE:GREGORIAN\r\nX-WR-CALNAME:生日\r\n";
}

CalendarWriter::~CalendarWriter() = default;

void CalendarWriter::add(const QString& name, const Birthdate& b) {
    Impl& d = *m_impl;
    const QString shown = name.trimmed() == u"-" ? QString() : name.trimmed();
    const std::string text = escapeText(shown);
    const std::string summary = "SUMMARY:" + (text.empty() ? std::string("生日") : text + " 生日");
    // The name says whose birthday it is; a second contact of that name gets
    // its place among them.
    const uint64_t hash = hashOf(shown.toUtf8().toStdString());
    std::string uid = "birthday-0000000000000000";
    for (size_t i = 0; i < 16; ++i)
        uid[9 + i] = "0123456789abcdef"[hash >> (60 - 4 * i) & 15];
    if (const int seen = ++d.names[hash]; seen > 1)
        uid += "-" + std::to_string(seen);
    ++m_contacts;
    std::string& out = d.out;
    if (!b.lunar()) {
        const bool lastOfFebruary = b.month == 2 && b.day == 29;
        const QDate start = b.year ? QDate(b.year, b.month, b.day) : d.next.next(b).date;
        out += "BEGIN:VEVENT\r\nUID:";
        out += uid;
        out += "@tolvane\r\n";
        appendDateLines(out, start);
        out += d.body(summary, lastOfFebruary ? "RRULE:FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=-1\r\n"
                                              : "RRULE:FREQ=YEARLY\r\n");
    } else {
        std::string description = "DESCRIPTION:农历";
        description += LunarDateText(b.month, b.leapMonth, b.day).toStdString();
        description += "\r\n";
        const std::string body = d.body(summary, description);
        // Each year's UID ends in the lunar year; its dates follow it.
        for (const std::string& yearAndDates : d.lunarYears(b)) {
            out += "BEGIN:VEVENT\r\nUID:";
            out += uid;
            out += '-';
            out += yearAndDates;
            out += body;
        }
    }
    d.flush(false);
}

void CalendarWriter::finish() {
    m_impl->out += "END:VCALENDAR\r\n";
    m_impl->flush(true);
}

CalendarResult WriteBirthdayCalendar(const std::string& workingFile, const std::string& target,
                                     const CalendarOptions& options) {
    CalendarResult result;
    sysio::replaceFile(target, [&](int fd) {
        CalendarWriter writer(options, [&](std::string_view bytes) {
            sysio::writeAll(fd, bytes.data(), bytes.size(), target);
        });
        if (!workingFile.empty())
            ForEachRecord(workingFile, [&](int32_t, TFriendRecord& r) {
                if (const std::optional<Birthdate> b = ParseBirthdateBytes(r.Birth))
                    writer.add(FromCodePage(r.Name), *b);
            });
        writer.finish();
        result.contacts = writer.contacts();
        return true;
    });
    return result;
}

} // namespace birthday
