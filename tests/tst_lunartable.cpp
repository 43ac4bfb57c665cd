// The Chinese calendar's table for the lunar years 1901 to 2100: every month
// and day of every year read back through LunarCalendar, the seams with ICU
// on either side, and the table held against the implementations Debian
// carries (lunar, liblunar-date, python3-lunardate), which part from the
// published almanac in a few months, listed here with the almanac's date.

#include "birthday/lunarcalendar.h"
#include "birthday/lunartable.h"

#include <QProcess>
#include <QtTest>

#include <map>
#include <set>
#include <tuple>

using namespace birthday;

namespace {

QDate day(const char* iso) {
    return QDate::fromString(QString::fromLatin1(iso), Qt::ISODate);
}

// (lunar year, month, leap)
using MonthId = std::tuple<int, int, bool>;

} // namespace

class TstLunarTable : public QObject {
    Q_OBJECT

private slots:
    void everyMonthAndDay();
    void seamsWithIcu();
    void dueDates_data();
    void dueDates();
    void againstDebian_data();
    void againstDebian();
};

// Every day of every month of 1901..2100, leap months and day 30 included: the
// date it falls on, and back; the years follow one another without a gap.
void TstLunarTable::everyMonthAndDay() {
    LunarCalendar lunar;
    qint64 expectedStart = lunar.monthsOf(kLunarTableFirst).front().firstDay;
    QCOMPARE(QDate::fromJulianDay(expectedStart), day("1901-02-19"));
    int days = 0;
    for (int year = kLunarTableFirst; year <= kLunarTableLast; ++year) {
        const std::vector<LunarCalendar::Month>& months = lunar.monthsOf(year);
        int leaps = 0;
        int number = 0;
        for (const LunarCalendar::Month& m : months) {
            QCOMPARE(m.firstDay, expectedStart);
            QVERIFY(m.length == 29 || m.length == 30);
            if (m.leap) {
                ++leaps;
                QCOMPARE(m.number, number); // the leap month repeats the one before it
            } else {
                QCOMPARE(m.number, ++number);
            }
            for (int d = 1; d <= 30; ++d) {
                const QDate date = lunar.toGregorian(year, m.number, m.leap, d);
                QCOMPARE(date.toJulianDay(), m.firstDay + std::min(d, m.length) - 1);
                if (d > m.length)
                    continue;
                const LunarCalendar::Date back = lunar.dateOf(date);
                QCOMPARE(back.year, year);
                QCOMPARE(back.month, m.number);
                QCOMPARE(back.leap, m.leap);
                QCOMPARE(back.day, d);
                ++days;
            }
            expectedStart += m.length;
        }
        QCOMPARE(number, 12);
        QCOMPARE(int(months.size()), 12 + leaps);
        QVERIFY(leaps <= 1);
    }
    QCOMPARE(QDate::fromJulianDay(expectedStart), day("2101-01-29"));
    QCOMPARE(qint64(days), day("1901-02-19").daysTo(day("2101-01-29")));
}

// Outside the table ICU goes on: lunar 1900 ends and 2101 begins where the table does.
void TstLunarTable::seamsWithIcu() {
    LunarCalendar lunar;
    const LunarCalendar::Month last1900 = lunar.monthsOf(1900).back();
    QCOMPARE(QDate::fromJulianDay(last1900.firstDay + last1900.length), day("1901-02-19"));
    QCOMPARE(lunar.yearOf(day("1901-02-18")), 1900);
    QCOMPARE(lunar.yearOf(day("1901-02-19")), 1901);
    QCOMPARE(lunar.monthsOf(2101).front().firstDay, day("2101-01-29").toJulianDay());
    QCOMPARE(lunar.yearOf(day("2101-01-28")), 2100);
    QCOMPARE(lunar.yearOf(day("2101-01-29")), 2101);
    const LunarCalendar::Date d = lunar.dateOf(day("2101-01-29"));
    QCOMPARE(std::tuple(d.year, d.month, d.leap, d.day), std::tuple(2101, 1, false, 1));
}

void TstLunarTable::dueDates_data() {
    QTest::addColumn<int>("year");
    QTest::addColumn<int>("month");
    QTest::addColumn<bool>("leap");
    QTest::addColumn<int>("day");
    QTest::addColumn<QDate>("date");
    // Where ICU 72 is a day off: new moons minutes from Beijing midnight.
    QTest::newRow("2026 腊月三十") << 2026 << 12 << false << 30 << day("2027-02-05");
    QTest::newRow("2027 正月初一") << 2027 << 1 << false << 1 << day("2027-02-06");
    QTest::newRow("2027 正月十五") << 2027 << 1 << false << 15 << day("2027-02-20");
    QTest::newRow("2030 正月初一") << 2030 << 1 << false << 1 << day("2030-02-03");
    // 1987's leap month is 闰六月 (ICU 72: 闰七月).
    QTest::newRow("1987 闰六月初一") << 1987 << 6 << true << 1 << day("1987-07-26");
    QTest::newRow("1987 七月初一") << 1987 << 7 << false << 1 << day("1987-08-24");
    // 2033 闰十一月, the year some tables got wrong.
    QTest::newRow("2033 闰十一月初一") << 2033 << 11 << true << 1 << day("2033-12-22");
    // The almanac's dates in the months where Debian's implementations differ.
    QTest::newRow("1933 闰五月三十") << 1933 << 5 << true << 30 << day("1933-07-22");
    QTest::newRow("1933 六月初一") << 1933 << 6 << false << 1 << day("1933-07-23");
    QTest::newRow("1954 冬月初一") << 1954 << 11 << false << 1 << day("1954-11-25");
    QTest::newRow("1956 冬月初一") << 1956 << 11 << false << 1 << day("1956-12-02");
    QTest::newRow("1978 八月初一") << 1978 << 8 << false << 1 << day("1978-09-03");
    QTest::newRow("2057 九月初一") << 2057 << 9 << false << 1 << day("2057-09-29");
    QTest::newRow("2060 四月初一") << 2060 << 4 << false << 1 << day("2060-04-30");
    // The ends of the table.
    QTest::newRow("1901 正月初一") << 1901 << 1 << false << 1 << day("1901-02-19");
    QTest::newRow("2100 腊月廿九") << 2100 << 12 << false << 29 << day("2101-01-28");
}

void TstLunarTable::dueDates() {
    QFETCH(int, year);
    QFETCH(int, month);
    QFETCH(bool, leap);
    QFETCH(int, day);
    QFETCH(QDate, date);
    LunarCalendar lunar;
    QCOMPARE(lunar.toGregorian(year, month, leap, day), date);
}

void TstLunarTable::againstDebian_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("lastYear");
    // Months whose first day the implementation has a day off the almanac's
    // (the almanac's date is in dueDates): the 1933, 1950s and 1978 months
    // come from the old tables these programs share; 2057 and 2060 are new
    // moons minutes from midnight, which the Hong Kong Observatory's table
    // has as we do.
    QTest::addColumn<QStringList>("differ");
    const QStringList shared = {"1933 6 0", "1954 11 0", "1956 11 0", "1978 8 0"};
    QTest::newRow("lunar") << "lunar" << 2049 << shared;
    QTest::newRow("liblunar-date") << "liblunar-date" << 2100 << shared + QStringList{"2060 4 0"};
    QTest::newRow("python3-lunardate") << "lunardate" << 2099 << shared + QStringList{"2057 9 0"};
}

void TstLunarTable::againstDebian() {
    QFETCH(QString, source);
    QFETCH(int, lastYear);
    QFETCH(QStringList, differ);
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(TOLVANE_LUNAR_MONTHS), source});
    QVERIFY(p.waitForFinished(240000));
    QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
    std::map<MonthId, qint64> theirs;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (f.size() == 4)
            theirs[{f[0].toInt(), f[1].toInt(), f[2] == "1"}] = f[3].toLongLong();
    }
    LunarCalendar lunar;
    std::set<QString> found;
    int compared = 0;
    for (int year = kLunarTableFirst; year <= lastYear; ++year) {
        for (const LunarCalendar::Month& m : lunar.monthsOf(year)) {
            const auto it = theirs.find({year, m.number, m.leap});
            if (it == theirs.end()) {
                // Only the last months of the range can be past what the source covers.
                QVERIFY2(year == lastYear, qPrintable(QStringLiteral("%1 %2%3 missing")
                                                          .arg(year)
                                                          .arg(m.leap ? "闰" : "")
                                                          .arg(m.number)));
                continue;
            }
            ++compared;
            if (it->second != m.firstDay)
                found.insert(QStringLiteral("%1 %2 %3").arg(year).arg(m.number).arg(m.leap));
            theirs.erase(it);
        }
    }
    // No month of theirs that the table has not (a leap month elsewhere).
    for (const auto& [id, jd] : theirs)
        QVERIFY2(std::get<0>(id) > lastYear,
                 qPrintable(QStringLiteral("%1 %2 leap %3 not in the table")
                                .arg(std::get<0>(id))
                                .arg(std::get<1>(id))
                                .arg(std::get<2>(id))));
    QVERIFY(compared > (lastYear - kLunarTableFirst) * 12);
    QCOMPARE(QStringList(found.begin(), found.end()), differ);
}

QTEST_GUILESS_MAIN(TstLunarTable)
#include "tst_lunartable.moc"
