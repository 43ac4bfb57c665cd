// The birthday field's meaning: the forms read (and those not), lunar dates
// through the almanac's table against published dates, the leap-month and
// day-30 rules, the next birthday and its text.

#include "birthday/birthdate.h"
#include "birthday/lunarcalendar.h"
#include "birthday/nextbirthday.h"

#include <QtTest>

using namespace birthday;

namespace {

constexpr auto G = Calendar::Gregorian;
constexpr auto L = Calendar::Lunar;

QDate day(const char* iso) {
    return QDate::fromString(QString::fromLatin1(iso), Qt::ISODate);
}

} // namespace

class TstBirthday : public QObject {
    Q_OBJECT

private slots:
    void forms_data();
    void forms();
    void notUnderstood_data();
    void notUnderstood();
    void fieldBytes();
    void lunarText_data();
    void lunarText();
    void springFestival_data();
    void springFestival();
    void leapMonths_data();
    void leapMonths();
    void nextBirthday_data();
    void nextBirthday();
    void columnCell();
    void everyLunarBirthday();
};

void TstBirthday::forms_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("calendar");
    QTest::addColumn<int>("year");
    QTest::addColumn<int>("month");
    QTest::addColumn<int>("day");
    QTest::addColumn<bool>("leap");
    auto row = [](const char* text, Calendar c, int y, int m, int d, bool leap = false) {
        QTest::newRow(text) << QString::fromUtf8(text) << int(c) << y << m << d << leap;
    };
    row("1985-03-12", G, 1985, 3, 12);
    // Apple's no-year mark, its parameter dropped by the program that copied the card.
    row("1604-03-12", G, 0, 3, 12);
    row("16040229", G, 0, 2, 29);
    row("1985/3/12", G, 1985, 3, 12);
    row("1985.3.12", G, 1985, 3, 12);
    row("19850312", G, 1985, 3, 12);
    row("1985年3月12日", G, 1985, 3, 12);
    row("1985年03月12日", G, 1985, 3, 12);
    row("3月12日", G, 0, 3, 12);
    row("3月12", G, 0, 3, 12);
    row("3月12号", G, 0, 3, 12);
    row("--03-12", G, 0, 3, 12);
    row("--0312", G, 0, 3, 12);
    row("03-12", G, 0, 3, 12);
    row("3-12", G, 0, 3, 12);
    row("１９８５－０３－１２", G, 1985, 3, 12);
    row("３月１２日", G, 0, 3, 12);
    row("  1985-03-12 ", G, 1985, 3, 12);
    row("1985 年 3 月 12 日", G, 1985, 3, 12);
    row("公历1985年3月12日", G, 1985, 3, 12);
    row("阳历3月12日", G, 0, 3, 12);
    row("2000-02-29", G, 2000, 2, 29);
    row("02-29", G, 0, 2, 29);
    row("12月31日", G, 0, 12, 31);
    row("农历三月十二", L, 0, 3, 12);
    row("阴历三月十二", L, 0, 3, 12);
    row("三月十二", L, 0, 3, 12);
    row("腊月初八", L, 0, 12, 8);
    row("闰四月初一", L, 0, 4, 1, true);
    row("农历1985年三月十二", L, 1985, 3, 12);
    row("一九八五年三月十二", L, 1985, 3, 12);
    row("农历二〇〇八年正月初一", L, 2008, 1, 1);
    row("农历3月12", L, 0, 3, 12);
    row("农历3月12日", L, 0, 3, 12);
    row("农历1985年3月12日", L, 1985, 3, 12);
    row("农历1985-03-12", L, 1985, 3, 12);
    row("农历 闰4月初一", L, 0, 4, 1, true);
    row("闰4月1", L, 0, 4, 1, true);
    row("正月十五", L, 0, 1, 15);
    row("正月15", L, 0, 1, 15);
    row("3月初八", L, 0, 3, 8);
    row("冬月廿三", L, 0, 11, 23);
    row("十一月二十", L, 0, 11, 20);
    row("十月初十", L, 0, 10, 10);
    row("二月二十九", L, 0, 2, 29);
    row("腊月三十", L, 0, 12, 30);
    row("十二月卅", L, 0, 12, 30);
    row("农历十二月廿九日", L, 0, 12, 29);
}

void TstBirthday::forms() {
    QFETCH(QString, text);
    QFETCH(int, calendar);
    QFETCH(int, year);
    QFETCH(int, month);
    QFETCH(int, day);
    QFETCH(bool, leap);
    const std::optional<Birthdate> b = ParseBirthdate(text);
    QVERIFY2(b, "not understood");
    QCOMPARE(int(b->calendar), calendar);
    QCOMPARE(b->year, year);
    QCOMPARE(b->month, month);
    QCOMPARE(b->day, day);
    QCOMPARE(b->leapMonth, leap);
    // The contact list reads it from its UTF-8 index, and sorts by its key's days left.
    QCOMPARE(ParseBirthdateUtf8(text.toStdString()), b);
    NextBirthdays next(QDate(2026, 3, 7));
    QCOMPARE(next.daysLeft(MonthDayKeyOf(b)), next.next(*b).daysLeft);
    // What an export writes for it: the date for a Gregorian one, nothing for a lunar one.
    const QString iso = IsoDateText(*b);
    if (b->lunar())
        QCOMPARE(iso, QString());
    else
        QCOMPARE(iso, year ? QStringLiteral("%1-%2-%3")
                                 .arg(year)
                                 .arg(month, 2, 10, QLatin1Char('0'))
                                 .arg(day, 2, 10, QLatin1Char('0'))
                           : QStringLiteral("--%1-%2")
                                 .arg(month, 2, 10, QLatin1Char('0'))
                                 .arg(day, 2, 10, QLatin1Char('0')));
}

void TstBirthday::notUnderstood_data() {
    QTest::addColumn<QString>("text");
    for (const char* text : {"",
                             "-",
                             "  ",
                             "1985",
                             "1985年",
                             "三月",
                             "初八",
                             "农历",
                             "明天",
                             "March 12",
                             "3/12",
                             "12.03",
                             "85-03-12",
                             "1985-13-01",
                             "1985-02-30",
                             "1985-02-29",
                             "19851312",
                             "198503120",
                             "1985-3-12-1",
                             "1985-03/12",
                             "3月32日",
                             "3月0日",
                             "00-12",
                             "13-01",
                             "--3-12",
                             "3月12日上午",
                             "生日3月12日",
                             "农历三月三十一",
                             "农历十三月初一",
                             "腊月初十一",
                             "腊月初〇",
                             "十十月初一",
                             "二十二十",
                             "公历腊月初八",
                             "阳历闰四月初一",
                             "闰四月",
                             "985年3月12日",
                             "农历85年三月十二",
                             "1985年3月",
                             "三月十二日子",
                             "１２３"})
        QTest::newRow(text) << QString::fromUtf8(text);
}

void TstBirthday::notUnderstood() {
    QFETCH(QString, text);
    QVERIFY(!ParseBirthdate(text));
    QVERIFY(!ParseBirthdateUtf8(text.toStdString()));
}

void TstBirthday::fieldBytes() {
    // The record's bytes are code page 936.
    QCOMPARE(
        ParseBirthdateBytes("\xC5\xA9\xC0\xFA\xC8\xFD\xD4\xC2\xCA\xAE\xB6\xFE"), // 农历三月十二
        (Birthdate{L, 0, 3, 12, false}));
    QCOMPARE(ParseBirthdateBytes("1985-03-12"), (Birthdate{G, 1985, 3, 12, false}));
    QVERIFY(!ParseBirthdateBytes("-"));
    QVERIFY(!ParseBirthdateBytes("\x80\xFF"));
}

void TstBirthday::lunarText_data() {
    QTest::addColumn<int>("month");
    QTest::addColumn<bool>("leap");
    QTest::addColumn<int>("day");
    QTest::addColumn<QString>("text");
    QTest::newRow("1/1") << 1 << false << 1 << QStringLiteral("正月初一");
    QTest::newRow("L4/23") << 4 << true << 23 << QStringLiteral("闰四月廿三");
    QTest::newRow("12/30") << 12 << false << 30 << QStringLiteral("腊月三十");
    QTest::newRow("11/20") << 11 << false << 20 << QStringLiteral("冬月二十");
    QTest::newRow("10/10") << 10 << false << 10 << QStringLiteral("十月初十");
    QTest::newRow("2/15") << 2 << false << 15 << QStringLiteral("二月十五");
    QTest::newRow("3/12") << 3 << false << 12 << QStringLiteral("三月十二");
}

void TstBirthday::lunarText() {
    QFETCH(int, month);
    QFETCH(bool, leap);
    QFETCH(int, day);
    QFETCH(QString, text);
    QCOMPARE(LunarDateText(month, leap, day), text);
    // What is written reads back as the same date.
    QCOMPARE(ParseBirthdate(text), (Birthdate{L, 0, month, day, leap}));
}

void TstBirthday::springFestival_data() {
    // The Spring Festival (正月初一) of each year, as the almanacs publish it.
    QTest::addColumn<int>("year");
    QTest::addColumn<QDate>("date");
    const char* const dates[] = {"2020-01-25", "2021-02-12", "2022-02-01", "2023-01-22",
                                 "2024-02-10", "2025-01-29", "2026-02-17", "2027-02-06",
                                 "2028-01-26", "2029-02-13", "2030-02-03", "2031-01-23",
                                 "2032-02-11", "2033-01-31", "2034-02-19", "2035-02-08"};
    for (const char* d : dates)
        QTest::newRow(d) << day(d).year() << day(d);
}

void TstBirthday::springFestival() {
    QFETCH(int, year);
    QFETCH(QDate, date);
    LunarCalendar lunar;
    // 2027 and 2030 have new moons minutes from Beijing midnight, which ICU 72
    // puts on the wrong day; the almanac's table has them right.
    QCOMPARE(lunar.toGregorian(year, 1, false, 1), date);
    QCOMPARE(lunar.yearOf(date.addDays(1)), year);
    QCOMPARE(lunar.yearOf(date.addDays(-2)), year - 1);
    // 除夕 is the last day of the year before, 29th or 30th of 腊月.
    QCOMPARE(lunar.toGregorian(year - 1, 12, false, 30).addDays(1) == date ||
                 lunar.toGregorian(year - 1, 12, false, 29).addDays(1) == date,
             true);
}

void TstBirthday::leapMonths_data() {
    QTest::addColumn<int>("year");
    QTest::addColumn<int>("month");
    QTest::addColumn<bool>("leap");
    QTest::addColumn<int>("day");
    QTest::addColumn<QDate>("date");
    // Published leap months: 2017 闰六月, 2020 闰四月, 2023 闰二月, 2025 闰六月, 2033 闰十一月.
    QTest::newRow("2017 闰六月初一") << 2017 << 6 << true << 1 << day("2017-07-23");
    QTest::newRow("2020 闰四月初一") << 2020 << 4 << true << 1 << day("2020-05-23");
    QTest::newRow("2020 四月初一") << 2020 << 4 << false << 1 << day("2020-04-23");
    QTest::newRow("2023 闰二月初一") << 2023 << 2 << true << 1 << day("2023-03-22");
    QTest::newRow("2025 闰六月初一") << 2025 << 6 << true << 1 << day("2025-07-25");
    QTest::newRow("2033 闰十一月初一") << 2033 << 11 << true << 1 << day("2033-12-22");
    QTest::newRow("2033 冬月初一") << 2033 << 11 << false << 1 << day("2033-11-22");
    // No 闰四月 in 2021: the birthday falls in the ordinary 四月.
    QTest::newRow("2021 闰四月初一") << 2021 << 4 << true << 1 << day("2021-05-12");
    // 四月 of 2021 has 29 days: day 30 falls on the 29th (五月初一 is 2021-06-10).
    QTest::newRow("2021 闰四月三十") << 2021 << 4 << true << 30 << day("2021-06-09");
    // 闰六月 of 2025 has 29 days (七月初一 is 2025-08-23).
    QTest::newRow("2025 闰六月三十") << 2025 << 6 << true << 30 << day("2025-08-22");
    // 腊月 of 2025 has 29 days: 除夕 is 2026-02-16, the day before the Spring Festival.
    QTest::newRow("2025 腊月三十") << 2025 << 12 << false << 30 << day("2026-02-16");
    QTest::newRow("2025 腊月廿九") << 2025 << 12 << false << 29 << day("2026-02-16");
    // 腊月 of 2023 has 30 days: 除夕 2024-02-09.
    QTest::newRow("2023 腊月三十") << 2023 << 12 << false << 30 << day("2024-02-09");
    // Festivals as published: 元宵 2025, 端午 2026, 中秋 2025.
    QTest::newRow("2025 正月十五") << 2025 << 1 << false << 15 << day("2025-02-12");
    QTest::newRow("2026 五月初五") << 2026 << 5 << false << 5 << day("2026-06-19");
    QTest::newRow("2025 八月十五") << 2025 << 8 << false << 15 << day("2025-10-06");
    // Where ICU 72 is a day or a month off: 腊月 of 2026 has 29 days, 1987's
    // leap month is 闰六月, not 闰七月.
    QTest::newRow("2026 腊月三十") << 2026 << 12 << false << 30 << day("2027-02-05");
    QTest::newRow("2027 正月十五") << 2027 << 1 << false << 15 << day("2027-02-20");
    QTest::newRow("1987 闰六月初一") << 1987 << 6 << true << 1 << day("1987-07-26");
    QTest::newRow("1987 七月初一") << 1987 << 7 << false << 1 << day("1987-08-24");
    QTest::newRow("1987 闰七月初一") << 1987 << 7 << true << 1 << day("1987-08-24");
}

void TstBirthday::leapMonths() {
    QFETCH(int, year);
    QFETCH(int, month);
    QFETCH(bool, leap);
    QFETCH(int, day);
    QFETCH(QDate, date);
    LunarCalendar lunar;
    QCOMPARE(lunar.toGregorian(year, month, leap, day), date);
}

void TstBirthday::nextBirthday_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<int>("daysLeft");
    QTest::addColumn<int>("age");
    QTest::addColumn<QString>("text");
    auto row = [](const char* name, const char* field, const char* from, const char* date, int left,
                  int age, const char* text) {
        QTest::newRow(name) << QString::fromUtf8(field) << day(from) << day(date) << left << age
                            << QString::fromUtf8(text);
    };
    row("this year", "1985-03-12", "2026-03-10", "2026-03-12", 2, 41,
        "3月12日，还有 2 天，满 41 岁");
    row("today", "1985-03-12", "2026-03-12", "2026-03-12", 0, 41, "3月12日，今天，满 41 岁");
    row("next year", "3月12日", "2026-03-13", "2027-03-12", 364, 0, "3月12日，还有 364 天");
    row("29 Feb, common year", "2000-02-29", "2026-01-01", "2026-02-28", 58, 26,
        "2月28日，还有 58 天，满 26 岁");
    row("29 Feb, leap year", "2000-02-29", "2028-02-01", "2028-02-29", 28, 28,
        "2月29日，还有 28 天，满 28 岁");
    row("Apple's no year", "1604-03-12", "2026-03-10", "2026-03-12", 2, 0, "3月12日，还有 2 天");
    row("born that year", "2026-05-01", "2026-04-01", "2026-05-01", 30, 0, "5月1日，还有 30 天");
    row("lunar", "农历1985年三月十二", "2026-01-01", "2026-04-28", 117, 41,
        "4月28日（农历三月十二），还有 117 天，满 41 岁");
    row("lunar passed", "正月十五", "2025-02-13", "2026-03-03", 383, 0,
        "3月3日（农历正月十五），还有 383 天");
    row("lunar before its year", "腊月初八", "2026-01-10", "2026-01-26", 16, 0,
        "1月26日（农历腊月初八），还有 16 天");
    row("lunar day 30", "腊月三十", "2026-01-01", "2026-02-16", 46, 0,
        "2月16日（农历腊月三十），还有 46 天");
    row("leap, year without", "闰四月初一", "2021-01-01", "2021-05-12", 131, 0,
        "5月12日（农历闰四月初一），还有 131 天");
    row("leap, year with", "闰四月初一", "2020-01-01", "2020-05-23", 143, 0,
        "5月23日（农历闰四月初一），还有 143 天");
}

void TstBirthday::nextBirthday() {
    QFETCH(QString, field);
    QFETCH(QDate, from);
    QFETCH(QDate, date);
    QFETCH(int, daysLeft);
    QFETCH(int, age);
    QFETCH(QString, text);
    const std::optional<Birthdate> b = ParseBirthdate(field);
    QVERIFY(b);
    NextBirthdays next(from);
    const NextBirthday n = next.next(*b);
    QCOMPARE(n.date, date);
    QCOMPARE(n.daysLeft, daysLeft);
    QCOMPARE(n.age, age);
    QCOMPARE(NextBirthdayText(*b, n), text);
    // Asked again, from the cache, the same.
    QCOMPARE(next.next(*b).date, date);
}

void TstBirthday::columnCell() {
    NextBirthdays next(day("2026-03-07"));
    const BirthdayCell cell = BirthdayColumnCell(u"1985-03-12", next);
    QCOMPARE(cell.text, QStringLiteral("3月12日，还有 5 天，满 41 岁"));
    QCOMPARE(cell.sortKey, 5);
    QVERIFY(!cell.lunar);
    const BirthdayCell lunar = BirthdayColumnCell(u"农历三月十二", next);
    QCOMPARE(lunar.text, QStringLiteral("4月28日（农历三月十二），还有 52 天"));
    QCOMPARE(lunar.sortKey, 52);
    QVERIFY(lunar.lunar);
    // Not understood: the field as typed, last.
    const BirthdayCell none = BirthdayColumnCell(u"不记得", next);
    QCOMPARE(none.text, QStringLiteral("不记得"));
    QCOMPARE(none.sortKey, INT_MAX);
    QVERIFY(!none.lunar);
    QCOMPARE(MonthDayKeyOf(std::nullopt), MonthDayKey(0));
    QCOMPARE(next.daysLeft(0), INT_MAX);
}

// Every lunar month, leap flag and day from a day in each year: the next birthday is on or
// after that day, within a lunar year, and is that lunar date, on the 29th when the month
// has no 30th, and in the ordinary month when the year has no such leap month.
void TstBirthday::everyLunarBirthday() {
    LunarCalendar lunar;
    for (int year = 2020; year <= 2035; ++year) {
        const QDate from(year, 1 + (year * 5) % 12, 1 + (year * 7) % 28);
        NextBirthdays next(from);
        for (int month = 1; month <= 12; ++month) {
            for (const bool leap : {false, true}) {
                for (int day = 1; day <= 30; ++day) {
                    const NextBirthday n = next.next({L, 0, month, day, leap});
                    QVERIFY(n.date >= from);
                    QVERIFY(n.daysLeft < 385);
                    const LunarCalendar::Date got = lunar.dateOf(n.date);
                    QCOMPARE(got.month, month);
                    QVERIFY2(got.day == day || (day == 30 && got.day == 29),
                             qPrintable(n.date.toString(Qt::ISODate)));
                    bool yearHasLeap = false;
                    for (const LunarCalendar::Month& m : lunar.monthsOf(got.year))
                        yearHasLeap |= m.number == month && m.leap;
                    QCOMPARE(got.leap, leap && yearHasLeap);
                    // The day before is no such birthday of this year: it is the first.
                    if (n.date > from && !(day == 30 && got.day == 29))
                        QVERIFY(lunar.dateOf(n.date.addDays(-1)).day != day);
                }
            }
        }
    }
}

QTEST_GUILESS_MAIN(TstBirthday)
#include "tst_birthday.moc"
