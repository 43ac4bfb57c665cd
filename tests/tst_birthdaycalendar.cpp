// The birthday calendar (iCalendar, RFC 5545) as python3-icalendar reads it:
// exact dates, rules and UIDs for Gregorian, yearless, 29 February and lunar
// birthdays; escaping, folding at 75 octets, CRLF; the same file from a
// second export; a failed write that leaves nothing.

#include "birthday/birthdaycalendar.h"
#include "birthday/lunarcalendar.h"
#include "store/codepage.h"
#include "store/errors.h"
#include "support/recordfile.h"
#include "support/store_testutil.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace birthday;

namespace {

const QDate kFrom(2026, 3, 10);

struct Entry {
    const char* name;
    const char* field;
};

// One of each kind; two people called 张三; a name that needs escaping and one
// that needs folding.
const Entry kEntries[] = {
    {"张三", "1985-03-12"},
    {"李四", "7月4日"},
    {"王五", "2000-02-29"},
    {"赵六", "2月29日"},
    {"孙八", "农历三月十二"},
    {"张三", "腊月三十"},
    {"O'Brien, Jr.; a\\b", "1990-01-02"},
    {"长长长长长长长长长长长长长长长长长长长长长长长长长长长长长长长长长长长长长长长长",
     "1990-05-06"},
};

std::string calendarText(int alarmDays) {
    std::string text;
    CalendarWriter w({kFrom, alarmDays}, [&](std::string_view s) { text += s; });
    for (const Entry& e : kEntries)
        w.add(QString::fromUtf8(e.name), *ParseBirthdate(QString::fromUtf8(e.field)));
    w.finish();
    return text;
}

QStringList readBack(const QString& file) {
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(TOLVANE_READ_ICS), file});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return {QStringLiteral("read_ics.py failed: ") +
                QString::fromUtf8(p.readAllStandardError())};
    return QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

class TstBirthdayCalendar : public QObject {
    Q_OBJECT

private slots:
    void readBackByIcalendar();
    void linesFoldedAndEnded();
    void sameFileTwice();
    void failedWriteLeavesNothing();
};

void TstBirthdayCalendar::readBackByIcalendar() {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("b.ics"));
    storetest::writeFile(file.toStdString(), calendarText(3));
    const QStringList lines = readBack(file);
    const QString longName = QString::fromUtf8(kEntries[7].name);
    const QStringList gregorian = {
        "birthday-aa26eb2520bd703b@tolvane | 1985-03-12 | 1985-03-13 | FREQ=YEARLY | 张三 生日 |  "
        "| "
        "-P3D",
        "  occurs: 2027-03-12 2028-03-12 2029-03-12",
        // No year: from its next day.
        "birthday-5a776efec943d267@tolvane | 2026-07-04 | 2026-07-05 | FREQ=YEARLY | 李四 生日 |  "
        "| "
        "-P3D",
        "  occurs: 2027-07-04 2028-07-04 2029-07-04",
        // 29 February: the last day of February, the 28th in common years (icalendar
        // writes the rule's parts in its own order).
        "birthday-fb3ebcf84f5126b9@tolvane | 2000-02-29 | 2000-03-01 | "
        "FREQ=YEARLY;BYMONTHDAY=-1;BYMONTH=2 | 王五 生日 |  | -P3D",
        "  occurs: 2027-02-28 2028-02-29 2029-02-28",
        "birthday-1c1f221dbaf4c3da@tolvane | 2027-02-28 | 2027-03-01 | "
        "FREQ=YEARLY;BYMONTHDAY=-1;BYMONTH=2 | 赵六 生日 |  | -P3D",
        "  occurs: 2027-02-28 2028-02-29 2029-02-28",
    };
    QCOMPARE(lines.mid(0, gregorian.size()), gregorian);

    // Lunar: one event per lunar year for 30 years, from the first still to come.
    LunarCalendar lunar;
    QStringList expected;
    for (int year = 2026; year < 2056; ++year) {
        const QDate d = lunar.toGregorian(year, 3, false, 12);
        expected << QStringLiteral(
                        "birthday-ef75bf13eef12b99-%1@tolvane | %2 | %3 |  | 孙八 生日 | "
                        "农历三月十二 | -P3D")
                        .arg(year)
                        .arg(d.toString(Qt::ISODate), d.addDays(1).toString(Qt::ISODate));
    }
    QCOMPARE(lines.mid(gregorian.size(), 30), expected);
    QVERIFY(expected[0].contains(u"| 2026-04-28 |"));
    // The second 张三: its own UID. 腊月 of 2026 has 29 days: 三十 on the 29th.
    QVERIFY(lines[gregorian.size() + 30].startsWith(
        u"birthday-aa26eb2520bd703b-2-2026@tolvane | 2027-02-05 | 2027-02-06 |  | 张三 生日 | "
        "农历腊月三十"));
    QCOMPARE(lines.size(), gregorian.size() + 30 + 30 + 4);
    QVERIFY2(lines[gregorian.size() + 60].contains(u"| O'Brien, Jr.; a\\b 生日 |"),
             qPrintable(lines[gregorian.size() + 60]));
    QVERIFY(lines[gregorian.size() + 62].contains(QStringLiteral("| ") + longName +
                                                  QStringLiteral(" 生日 |")));

    // No reminder set: no alarm.
    storetest::writeFile(file.toStdString(), calendarText(0));
    const QStringList quiet = readBack(file);
    QCOMPARE(quiet.size(), lines.size());
    QVERIFY(quiet[0].endsWith(u"| 张三 生日 |  | "));
}

void TstBirthdayCalendar::linesFoldedAndEnded() {
    const std::string text = calendarText(7);
    QVERIFY(text.starts_with("BEGIN:VCALENDAR\r\nVERSION:2.0\r\n"));
    QVERIFY(text.ends_with("END:VCALENDAR\r\n"));
    QVERIFY(text.find("SUMMARY:O'Brien\\, Jr.\\; a\\\\b 生日\r\n") != std::string::npos);
    size_t start = 0;
    int folded = 0;
    while (start < text.size()) {
        const size_t end = text.find("\r\n", start);
        QVERIFY(end != std::string::npos);
        const std::string line = text.substr(start, end - start);
        QVERIFY2(line.size() <= 75, line.c_str());
        QVERIFY(line.find('\n') == std::string::npos && line.find('\r') == std::string::npos);
        // Never cut inside a character: each physical line is whole UTF-8.
        QVERIFY(QString::fromUtf8(line).toUtf8() == QByteArray::fromStdString(line));
        folded += line.starts_with(' ');
        start = end + 2;
    }
    QVERIFY(folded >= 2); // the long name's summary and its alarm's description
}

void TstBirthdayCalendar::sameFileTwice() {
    QTemporaryDir dir;
    const std::string working = dir.filePath(QStringLiteral("data.tvn")).toStdString();
    std::vector<TFriendRecord> records;
    for (const Entry& e : kEntries) {
        TFriendRecord r = storetest::sampleRecord(int(records.size()) + 1);
        r.Name = ToCodePage(QString::fromUtf8(e.name));
        r.Birth = ToCodePage(QString::fromUtf8(e.field));
        records.push_back(r);
    }
    records.push_back(storetest::sampleRecord(99));
    records.back().Birth.assign(1, '-'); // not understood: no event
    WriteWorkingFile(working, records);
    const std::string target = dir.filePath(QStringLiteral("b.ics")).toStdString();
    QCOMPARE(WriteBirthdayCalendar(working, target, {kFrom, 3}).contacts, 8);
    const std::string first = storetest::readFile(target);
    QCOMPARE(first, calendarText(3));
    QCOMPARE(storetest::fileMode(target), 0600u);
    QCOMPARE(WriteBirthdayCalendar(working, target, {kFrom, 3}).contacts, 8);
    QCOMPARE(storetest::readFile(target), first);
    QCOMPARE(storetest::listDir(dir.path().toStdString()).size(), size_t(2)); // nothing left beside
}

void TstBirthdayCalendar::failedWriteLeavesNothing() {
    QTemporaryDir dir;
    const std::string working = dir.filePath(QStringLiteral("data.tvn")).toStdString();
    WriteWorkingFile(working, {storetest::sampleRecord(1)});
    const std::string target = dir.filePath(QStringLiteral("missing/b.ics")).toStdString();
    QVERIFY_THROWS_EXCEPTION(EInOutError, WriteBirthdayCalendar(working, target, {kFrom, 0}));
    QCOMPARE(storetest::listDir(dir.path().toStdString()).size(), size_t(1));
    // An unreadable working file: the old calendar stays as it was.
    const std::string old = dir.filePath(QStringLiteral("old.ics")).toStdString();
    storetest::writeFile(old, "old");
    QVERIFY_THROWS_EXCEPTION(EInOutError,
                             WriteBirthdayCalendar(working + ".gone", old, {kFrom, 0}));
    QCOMPARE(storetest::readFile(old), std::string("old"));
    QCOMPARE(storetest::listDir(dir.path().toStdString()).size(), size_t(2));
}

QTEST_GUILESS_MAIN(TstBirthdayCalendar)
#include "tst_birthdaycalendar.moc"
