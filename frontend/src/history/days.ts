// Records are grouped by the day of their instant in the page's local time zone (or a given one, so
// the rule can be checked in any zone). Records whose stored time could not be read have no instant;
// they sort last and share one group.

export const UNKNOWN_DAY = 'unknown';

const DAY_MS = 86_400_000;
const formatters = new Map<string, Intl.DateTimeFormat>();

function dayFormatter(timeZone: string | undefined): Intl.DateTimeFormat {
  const key = timeZone ?? '';
  let formatter = formatters.get(key);
  if (!formatter) {
    formatter = new Intl.DateTimeFormat('en-US', { timeZone, year: 'numeric', month: '2-digit', day: '2-digit' });
    formatters.set(key, formatter);
  }
  return formatter;
}

/** The local calendar date of an instant as YYYY-MM-DD, or UNKNOWN_DAY for none. */
export function dayKey(instant: number | null, timeZone?: string): string {
  if (instant === null || !Number.isFinite(instant)) return UNKNOWN_DAY;
  const parts = dayFormatter(timeZone).formatToParts(instant);
  const part = (type: string) => parts.find((each) => each.type === type)?.value ?? '';
  return `${part('year')}-${part('month')}-${part('day')}`;
}

/** Calendar arithmetic on YYYY-MM-DD, free of daylight-saving steps. */
function dayBefore(key: string): string {
  const [year, month, day] = key.split('-').map(Number);
  return new Date(Date.UTC(year, month - 1, day) - DAY_MS).toISOString().slice(0, 10);
}

/** "Today", "Yesterday", "Unknown date", else the date in the page's (or the given) locale. */
export function dayLabel(key: string, now: number, timeZone?: string, locale?: string): string {
  if (key === UNKNOWN_DAY) return 'Unknown date';
  const today = dayKey(now, timeZone);
  if (key === today) return 'Today';
  if (key === dayBefore(today)) return 'Yesterday';
  const [year, month, day] = key.split('-').map(Number);
  // Noon UTC of that calendar date, printed in UTC: the date itself, whatever the zone.
  const thisYear = today.slice(0, 4) === key.slice(0, 4);
  return new Date(Date.UTC(year, month - 1, day, 12)).toLocaleDateString(locale, {
    timeZone: 'UTC',
    weekday: 'long',
    month: 'long',
    day: 'numeric',
    ...(thisYear ? {} : { year: 'numeric' }),
  });
}

/** A day and how many records of it follow one another. */
export interface DayRun {
  day: string;
  count: number;
}

/** Consecutive records of one day as runs, in order; a day split by others gets a run per stretch. */
export function dayRuns(instants: Iterable<number | null>, timeZone?: string): DayRun[] {
  const runs: DayRun[] = [];
  for (const instant of instants) appendRun(runs, { day: dayKey(instant, timeZone), count: 1 });
  return runs;
}

/** Adds a run, merging it into the last one when both are of the same day. */
export function appendRun(runs: DayRun[], run: DayRun): void {
  if (run.count === 0) return;
  const last = runs.at(-1);
  if (last && last.day === run.day) last.count += run.count;
  else runs.push({ ...run });
}
