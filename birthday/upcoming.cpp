#include "birthday/upcoming.h"

#include "store/codepage.h"
#include "store/record.h"
#include "toolkit/displaytext.h"

#include <algorithm>

namespace birthday {

namespace {

struct Cancelled {};

} // namespace

void ForEachNextBirthday(const std::string& workingFile, QDate from, const EachBirthday& each,
                         const std::atomic_bool* cancel) {
    NextBirthdays next(from);
    try {
        ForEachRecord(workingFile, [&](int32_t index, TFriendRecord& r) {
            if (cancel && (index & 1023) == 0 && cancel->load())
                throw Cancelled{};
            if (const std::optional<Birthdate> b = ParseBirthdateBytes(r.Birth))
                each(index, r, *b, next.next(*b));
        });
    } catch (const Cancelled&) {
    }
}

std::vector<Upcoming> UpcomingBirthdays(const std::string& workingFile, QDate from, int days,
                                        const std::atomic_bool* cancel) {
    std::vector<Upcoming> found;
    ForEachNextBirthday(
        workingFile, from,
        [&](int32_t index, const TFriendRecord& r, const Birthdate& b, const NextBirthday& n) {
            if (n.daysLeft <= days)
                found.push_back({index, b, n, FromCodePage(r.Name), FromCodePage(r.Birth)});
        },
        cancel);
    std::stable_sort(found.begin(), found.end(), [](const Upcoming& a, const Upcoming& b) {
        return a.next.date < b.next.date;
    });
    return found;
}

QString ReminderSummary() {
    return QStringLiteral("生日提醒");
}

QString ReminderBody(const std::vector<Upcoming>& upcoming, int maxLines) {
    QStringList lines;
    for (const Upcoming& u : upcoming) {
        if (lines.size() == maxLines) {
            lines << QStringLiteral("……另有 %1 人")
                         .arg(qsizetype(upcoming.size()) - qsizetype(maxLines));
            break;
        }
        // Cut and isolated: a name of any length or direction leaves the lines readable.
        lines << QStringLiteral("%1：%2").arg(toolkit::DisplayText(u.name),
                                              NextBirthdayText(u.birthdate, u.next));
    }
    return lines.join(u'\n');
}

} // namespace birthday
