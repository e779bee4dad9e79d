// How a record's parts read on screen.

import type { HistoryEntry } from '../history-bridge';

/** The time of day in the page's locale, or the stored text when the time could not be read. */
export function timeText(entry: HistoryEntry): string {
  if (entry.instant === null) return entry.created_at;
  return new Date(entry.instant).toLocaleTimeString(undefined, { hour: 'numeric', minute: '2-digit' });
}

export function countText(count: number, one: string, many: string): string {
  return `${count.toLocaleString()} ${count === 1 ? one : many}`;
}

/** The header's line: records and sites of the query, and the files found missing so far among those shown. */
export function summaryText(records: number | null, sites: number | null, missing: number): string {
  if (records === null || sites === null) return 'Counting\u2026';
  const parts = [countText(records, 'record', 'records'), countText(sites, 'site', 'sites')];
  parts.push(missing === 0 ? 'no missing files found' : countText(missing, 'file missing', 'files missing'));
  return parts.join(' \u00b7 ');
}

/** The end of a folder path, where folders differ: its last two names after an ellipsis. */
export function shortFolder(folder: string): string {
  const names = folder.split(/[\\/]/).filter((name) => name !== '');
  if (names.length <= 2) return folder;
  return `\u2026/${names.slice(-2).join('/')}`;
}

/** The mark of a record whose file is saved again under other records: its short text and its explanation. */
export function copiesText(copies: number): { badge: string; list: string; title: string } {
  if (copies >= MOST_COPIES_COUNTED) {
    const most = MOST_COPIES_COUNTED.toLocaleString();
    return {
      badge: `\u00d7${(MOST_COPIES_COUNTED + 1).toLocaleString()}+`,
      list: `Duplicate (${most}+ more)`,
      title: `The same image is saved ${most} or more other times in the history`,
    };
  }
  const times = copies === 1 ? '1 more time' : `${copies.toLocaleString()} more times`;
  return {
    badge: `\u00d7${(copies + 1).toLocaleString()}`,
    list: `Duplicate (${copies.toLocaleString()} more)`,
    title: `The same image is saved ${times} in the history`,
  };
}

/** The program counts the other records of one content up to this many. */
export const MOST_COPIES_COUNTED = 999;
