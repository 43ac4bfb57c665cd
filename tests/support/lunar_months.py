#!/usr/bin/python3
"""Prints the Chinese calendar's month starts as another implementation has
them, one line per month: lunar year, month, 1 for a leap month, the Julian
day of its first day. For tst_lunartable, which holds them against our table.

    lunar_months.py lunardate | liblunar-date | lunar
"""
import datetime
import subprocess
import sys

JULIAN_DAY_OFFSET = 1721425  # date.toordinal() + this = Julian day


def by_days(lunar_of, first, last):
    """Walks the days first..last and prints each first day of a month."""
    day = first
    while day <= last:
        year, month, leap, mday = lunar_of(day)
        if mday == 1:
            print(year, month, int(leap), day.toordinal() + JULIAN_DAY_OFFSET)
        day += datetime.timedelta(days=1)


def python_lunardate():
    from lunardate import LunarDate  # python3-lunardate, lunar years 1900-2099

    def of(d):
        l = LunarDate.fromSolarDate(d.year, d.month, d.day)
        return l.year, l.month, l.isLeapMonth, l.day

    by_days(of, datetime.date(1901, 2, 19), datetime.date(2100, 2, 8))


def liblunar_date():
    import gi  # liblunar-date through GObject introspection, 1900-2100

    gi.require_version('LunarDate', '3.0')
    from gi.repository import LunarDate

    date = LunarDate.Date.new()

    def of(d):
        date.set_solar_date(d.year, d.month, d.day, 0)
        year, month, mday = date.strftime('%(nian) %(yue) %(ri)').split()
        return int(year), int(month.lstrip('*')), month.startswith('*'), int(mday)

    by_days(of, datetime.date(1901, 2, 19), datetime.date(2100, 12, 31))


def lunar_program():
    """Debian's lunar (1900-2049), asked once per month: is the 30th day
    after a month's first day already the next month's first?"""

    def of(d):
        out = subprocess.run(['lunar', str(d.year), str(d.month), str(d.day)],
                             capture_output=True, text=True, check=True,
                             env={'LANG': 'C', 'LC_ALL': 'C'}).stdout
        line = next(l for l in out.splitlines() if l.startswith('Lunar :'))
        ymd = line.split()[2].split('.')
        leap = ymd[1].endswith('Leap')
        return int(ymd[0]), int(ymd[1].removesuffix('Leap')), leap, int(ymd[2])

    start = datetime.date(1901, 2, 19)
    assert of(start)[1:] == (1, False, 1)
    last = datetime.date(2049, 12, 31)
    while start <= last:
        year, month, leap, _ = of(start)
        print(year, month, int(leap), start.toordinal() + JULIAN_DAY_OFFSET)
        after29 = start + datetime.timedelta(days=29)
        if after29 > last:
            break
        start = after29 if of(after29)[3] == 1 else after29 + datetime.timedelta(days=1)


SOURCES = {'lunardate': python_lunardate, 'liblunar-date': liblunar_date,
           'lunar': lunar_program}

if __name__ == '__main__':
    if len(sys.argv) != 2 or sys.argv[1] not in SOURCES:
        sys.exit(__doc__)
    SOURCES[sys.argv[1]]()
