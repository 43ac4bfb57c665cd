#include "app/birthdayscommand.h"

#include "birthday/birthdaycalendar.h"
#include "birthday/reminder.h"
#include "birthday/upcoming.h"
#include "store/errors.h"
#include "store/session.h"
#include "toolkit/usersettings.h"

#include <QDate>
#include <QFile>

#include <cstdio>

namespace {

const QString kDays = QStringLiteral("days");
const QString kFrom = QStringLiteral("from");
const QString kIcs = QStringLiteral("ics");
constexpr int kDefaultDays = 30;
constexpr int kMostDays = 36600; // a century: enough for any list
// ISO 8601's four-digit years end here: a later date has no YYYY-MM-DD to print.
const QDate kLastPrintable(9999, 12, 31);

std::optional<int> days(const CommandLine& c) {
    if (!c.values.contains(kDays))
        return kDefaultDays;
    bool ok = false;
    const int n = c.values.value(kDays).toInt(&ok);
    if (!ok || n < 0 || n > kMostDays)
        return std::nullopt;
    return n;
}

QDate from(const CommandLine& c) {
    if (!c.values.contains(kFrom))
        return QDate::currentDate();
    const QString text = c.values.value(kFrom);
    // Only the ten characters YYYY-MM-DD; Qt's ISO reading would take more.
    if (text.size() != 10)
        return {};
    return QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
}

// A tab in a name would split the line's columns.
QString column(QString text) {
    return text.replace(u'\t', u' ');
}

void say(const QString& text) {
    const QByteArray bytes = (QStringLiteral("tolvane: ") + text + u'\n').toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

// --ics FILE: every birthday as an iCalendar file, with the reminder's days
// as its alarm.
int writeCalendar(const CommandLine& c, const std::string& dir, StoreSession& session,
                  bool chinese) {
    const QString file = c.values.value(kIcs);
    const QString dataDir = QFile::decodeName(QByteArray::fromStdString(dir));
    birthday::CalendarOptions options;
    options.from = from(c);
    options.alarmDays = birthday::ReminderDays(*toolkit::OpenUserSettings(dataDir));
    birthday::CalendarResult r;
    try {
        const std::string target = QFile::encodeName(file).toStdString();
        // An empty store makes an empty calendar, which replaces an old one.
        r = birthday::WriteBirthdayCalendar(session.Empty() ? std::string() : session.workingFile(),
                                            target, options);
    } catch (const EInOutError& e) {
        const QString name = e.path().empty() ? file : QFile::decodeName(e.path().c_str());
        say(chinese ? QStringLiteral("文件 %1 无法写入：%2，没有写入任何内容。")
                          .arg(name, QString::fromLocal8Bit(e.what()))
                    : QStringLiteral("%1 cannot be written: %2; nothing was written.")
                          .arg(name, QString::fromLocal8Bit(e.what())));
        return 1;
    }
    say(chinese ? QStringLiteral("已将 %1 个联系人的生日写入 %2。").arg(r.contacts).arg(file)
                : QStringLiteral("wrote the birthdays of %1 contact(s) to %2.")
                      .arg(r.contacts)
                      .arg(file));
    return 0;
}

} // namespace

QList<QCommandLineOption> BirthdaysOptions() {
    return {QCommandLineOption(kDays, QString(), QStringLiteral("N")),
            QCommandLineOption(kFrom, QString(), QStringLiteral("YYYY-MM-DD")),
            QCommandLineOption(kIcs, QString(), QStringLiteral("FILE")),
            QCommandLineOption(QStringLiteral("password-stdin"))};
}

QString CheckBirthdaysCommand(const CommandLine& c) {
    if (!days(c))
        return QStringLiteral("--days takes a number of days from 0 to %1.").arg(kMostDays);
    if (!from(c).isValid())
        return QStringLiteral("--from takes a date as YYYY-MM-DD.");
    if (c.values.contains(kIcs)) {
        if (c.values.value(kIcs).isEmpty())
            return QStringLiteral("--ics needs a FILE.");
        // The calendar holds every birthday: a number of days says nothing there.
        if (c.values.contains(kDays))
            return QStringLiteral("--days is not for --ics.");
        if (from(c) > birthday::LastCalendarFrom())
            return QStringLiteral("--from with --ics is at most %1: 30 years of lunar "
                                  "birthdays must end by %2.")
                .arg(birthday::LastCalendarFrom().toString(Qt::ISODate),
                     kLastPrintable.toString(Qt::ISODate));
        return {};
    }
    if (from(c).daysTo(kLastPrintable) < *days(c))
        return QStringLiteral("--from and --days reach past %1, the last day the program can write.")
            .arg(kLastPrintable.toString(Qt::ISODate));
    return {};
}

int RunBirthdaysCommand(const CommandLine& c, const std::string& dir, bool chinese) {
    StoreSession session(dir);
    if (!OpenStoreForCommand(session, c, chinese))
        return 1;
    if (c.values.contains(kIcs))
        return writeCalendar(c, dir, session, chinese);
    if (session.Empty())
        return 0;
    const std::vector<birthday::Upcoming> upcoming =
        birthday::UpcomingBirthdays(session.workingFile(), from(c), *days(c));
    QString out;
    for (const birthday::Upcoming& u : upcoming) {
        out += QStringLiteral("%1\t%2\t%3")
                   .arg(u.next.date.toString(Qt::ISODate))
                   .arg(u.next.daysLeft)
                   .arg(column(u.name));
        if (u.birthdate.lunar())
            out += u'\t' + column(u.field);
        out += u'\n';
    }
    const QByteArray bytes = out.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
    return 0;
}
