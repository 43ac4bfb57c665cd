#!/usr/bin/python3
"""Reads an iCalendar file with python3-icalendar and prints each event, one
line: UID, DTSTART, DTEND, RRULE, SUMMARY, DESCRIPTION, the alarm's trigger,
separated by " | "; a repeating event then gets a line "  occurs:" with its
dates from 2027 to 2029 as python3-dateutil expands the rule. For
tst_birthdaycalendar.

    read_ics.py FILE
"""
import datetime
import sys

from dateutil.rrule import rrulestr
from icalendar import Calendar


def text(component, name):
    value = component.get(name)
    if value is None:
        return ''
    if name in ('DTSTART', 'DTEND'):
        return value.dt.isoformat()
    if name == 'RRULE':
        return value.to_ical().decode()
    return str(value)


def main():
    with open(sys.argv[1], 'rb') as f:
        calendar = Calendar.from_ical(f.read())
    assert calendar.name == 'VCALENDAR'
    assert str(calendar['VERSION']) == '2.0'
    assert calendar.get('PRODID')
    for event in calendar.walk('VEVENT'):
        for needed in ('UID', 'DTSTAMP', 'DTSTART', 'SUMMARY'):
            assert event.get(needed) is not None, needed
        alarms = [a for a in event.walk('VALARM')]
        trigger = ''
        if alarms:
            assert str(alarms[0]['ACTION']) == 'DISPLAY' and alarms[0].get('DESCRIPTION')
            trigger = alarms[0]['TRIGGER'].to_ical().decode()
        print(' | '.join([text(event, 'UID'), text(event, 'DTSTART'), text(event, 'DTEND'),
                          text(event, 'RRULE'), text(event, 'SUMMARY'),
                          text(event, 'DESCRIPTION'), trigger]))
        if event.get('RRULE') is not None:
            start = datetime.datetime.combine(event['DTSTART'].dt, datetime.time())
            rule = rrulestr(event['RRULE'].to_ical().decode(), dtstart=start)
            dates = rule.between(datetime.datetime(2027, 1, 1), datetime.datetime(2029, 12, 31),
                                 inc=True)
            print('  occurs: ' + ' '.join(d.date().isoformat() for d in dates))


if __name__ == '__main__':
    main()
