#include "app/birthdayscommand.h"

#include "birthday/upcoming.h"
#include "store/session.h"

#include <QDate>

#include <cstdio>

namespace {

const QString kDays = QStringLiteral("days");
const QString kFrom = QStringLiteral("from");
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

} // namespace

QList<QCommandLineOption> BirthdaysOptions() {
    return {QCommandLineOption(kDays, QString(), QStringLiteral("N")),
            QCommandLineOption(kFrom, QString(), QStringLiteral("YYYY-MM-DD")),
            QCommandLineOption(QStringLiteral("password-stdin"))};
}

QString CheckBirthdaysCommand(const CommandLine& c) {
    if (!days(c))
        return QStringLiteral("--days takes a number of days from 0 to %1.").arg(kMostDays);
    if (!from(c).isValid())
        return QStringLiteral("--from takes a date as YYYY-MM-DD.");
    if (from(c).daysTo(kLastPrintable) < *days(c))
        return QStringLiteral("--from and --days reach past %1, the last day the program can write.")
            .arg(kLastPrintable.toString(Qt::ISODate));
    return {};
}

int RunBirthdaysCommand(const CommandLine& c, const std::string& dir, bool chinese) {
    StoreSession session(dir);
    if (!OpenStoreForCommand(session, c, chinese))
        return 1;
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
