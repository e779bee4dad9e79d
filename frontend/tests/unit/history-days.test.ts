import { describe, expect, it } from 'vitest';
import { UNKNOWN_DAY, dayKey, dayLabel, dayRuns } from '../../src/history/days';

describe('the day of a record', () => {
  // 2025-03-08 23:30 UTC is already the 9th east of Greenwich and still the 8th west of it.
  const lateEvening = Date.UTC(2025, 2, 8, 23, 30);
  it.each([
    ['UTC', lateEvening, '2025-03-08'],
    ['Europe/Berlin', lateEvening, '2025-03-09'],
    ['America/New_York', lateEvening, '2025-03-08'],
    ['Asia/Kolkata', Date.UTC(2025, 2, 8, 18, 29), '2025-03-08'],
    ['Asia/Kolkata', Date.UTC(2025, 2, 8, 18, 30), '2025-03-09'],
    // The night the clocks go forward in New York: 01:59 and 03:00 local are one minute apart.
    ['America/New_York', Date.UTC(2025, 2, 9, 6, 59), '2025-03-09'],
    ['America/New_York', Date.UTC(2025, 2, 9, 7, 0), '2025-03-09'],
    ['Pacific/Kiritimati', Date.UTC(2024, 11, 31, 10, 0), '2025-01-01'],
  ])('in %s, instant %i falls on %s', (zone, instant, day) => {
    expect(dayKey(instant, zone)).toBe(day);
  });

  it('is unknown when the stored time could not be read', () => {
    expect(dayKey(null)).toBe(UNKNOWN_DAY);
    expect(dayKey(Number.NaN)).toBe(UNKNOWN_DAY);
  });

  it('groups consecutive records of a day into one run, unknown ones last', () => {
    const hour = 3_600_000;
    const base = Date.UTC(2025, 2, 9, 1, 0);
    expect(dayRuns([base, base - hour, base - 2 * hour, base - 30 * hour, null, null], 'UTC')).toEqual([
      { day: '2025-03-09', count: 2 },
      { day: '2025-03-08', count: 1 },
      { day: '2025-03-07', count: 1 },
      { day: UNKNOWN_DAY, count: 2 },
    ]);
  });
});

describe('day headings', () => {
  const now = Date.UTC(2025, 2, 9, 0, 20);
  it.each([
    ['2025-03-09', 'UTC', 'Today'],
    ['2025-03-08', 'UTC', 'Yesterday'],
    ['2025-03-07', 'UTC', 'Friday, March 7'],
    ['2024-12-31', 'UTC', 'Tuesday, December 31, 2024'],
    // Twenty minutes past midnight in UTC is still the 8th in New York.
    ['2025-03-08', 'America/New_York', 'Today'],
    ['2025-03-07', 'America/New_York', 'Yesterday'],
    [UNKNOWN_DAY, 'UTC', 'Unknown date'],
  ])('%s seen at the same instant in %s reads "%s"', (day, zone, label) => {
    expect(dayLabel(day, now, zone, 'en-US')).toBe(label);
  });

  it('yesterday is the calendar day before, across the change to summer time', () => {
    // 2025-03-31 00:30 in Berlin, the day after the clocks went forward: a day of 23 hours before it.
    const morning = Date.UTC(2025, 2, 30, 22, 30);
    expect(dayLabel('2025-03-30', morning, 'Europe/Berlin', 'en-US')).toBe('Yesterday');
    expect(dayLabel('2025-03-29', morning, 'Europe/Berlin', 'en-US')).toBe('Saturday, March 29');
  });

  it('writes the date in the given locale', () => {
    expect(dayLabel('2025-03-05', Date.UTC(2025, 2, 9), 'UTC', 'de-DE')).toBe('Mittwoch, 5. März');
  });
});
