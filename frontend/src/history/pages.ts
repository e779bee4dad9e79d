// The records of one query as pages fetched with the keyset cursor. The pages are only ever fetched in
// order from the top (a cursor is the last entry of the page before), so the page keeps, for every page
// it has seen, where it starts and ends and how many records of which days it held; the entries
// themselves are kept only near what is on screen and fetched again, from the page's own cursor, when
// the user comes back. Every answer belongs to the query it was asked for: one that comes after the
// query changed is dropped.

import type { Cursor, HistoryBridge, HistoryEntry, HistoryQuery } from '../history-bridge';
import { appendRun, type DayRun } from './days';

export const PAGE_SIZE = 200;
/** A page fetched again from its cursor may have gained records since; it is asked for this many. */
const REFETCH_SIZE = 500;

export const NO_QUERY: HistoryQuery = { text: '', site: null, since: null, until: null };

/** Order of the history, newest first: by instant, then larger id; unreadable times last. Negative: a comes first. */
export function compareOrder(a: Cursor, b: Cursor): number {
  if (a.instant !== null && b.instant !== null && a.instant !== b.instant) return b.instant - a.instant;
  if ((a.instant === null) !== (b.instant === null)) return a.instant === null ? 1 : -1;
  return b.id - a.id;
}

export function cursorOf(entry: HistoryEntry): Cursor {
  return { instant: entry.instant, id: entry.id };
}

interface Slot {
  /** The cursor the page is fetched with; null for the first. */
  after: Cursor | null;
  /** Its last record when fetched, which is where the next page starts; null when nothing follows. */
  end: Cursor | null;
  /** Its first record when fetched. */
  first: Cursor;
  count: number;
  runs: DayRun[];
  entries: HistoryEntry[] | null;
  loading: boolean;
}

export interface PagesOptions {
  dayOf: (instant: number | null) => string;
  pageSize?: number;
  /** Records on either side of those on screen whose entries are kept. */
  keep?: number;
}

export class HistoryPages {
  query: HistoryQuery = NO_QUERY;
  /** From the summary of the query; null until it came. */
  total: number | null = null;
  sites: number | null = null;
  /** Whether the last page has been seen. */
  ended = false;
  /** Called after every change of what is known. */
  onChange: () => void = () => {};
  onError: (reason: unknown) => void = () => {};

  private slots: Slot[] = [];
  private starts: number[] = [];
  private generation = 0;
  private forward = false;
  /** A failed fetch stops further ones until the next reload or refresh, rather than repeating it. */
  private stalled = false;
  private readonly pageSize: number;
  private readonly keep: number;

  constructor(
    private readonly bridge: Pick<HistoryBridge, 'page' | 'summary'>,
    private readonly options: PagesOptions,
  ) {
    this.pageSize = options.pageSize ?? PAGE_SIZE;
    this.keep = options.keep ?? PAGE_SIZE;
  }

  setQuery(query: HistoryQuery): void {
    this.query = query;
    this.reload();
  }

  /** Forgets everything and starts again from the top. */
  reload(): void {
    this.generation++;
    this.slots = [];
    this.starts = [];
    this.ended = false;
    this.total = null;
    this.sites = null;
    this.forward = false;
    this.stalled = false;
    // The rows first: the program answers the history's calls in turn, and a count of every match
    // takes longer than a page.
    void this.loadForward();
    void this.loadSummary();
    this.onChange();
  }

  /** Records in the pages seen so far. */
  get seen(): number {
    const last = this.slots.length - 1;
    return last < 0 ? 0 : this.starts[last] + this.slots[last].count;
  }

  /** The number of records, as well as it is known: the summary's, or a page more than seen. */
  get length(): number {
    const seen = this.seen;
    if (this.ended) return seen;
    return Math.max(this.total ?? seen + this.pageSize, seen + 1);
  }

  get loading(): boolean {
    return this.forward || this.slots.some((slot) => slot.loading);
  }

  /** Pages whose entries are held. */
  get held(): number {
    return this.slots.filter((slot) => slot.entries !== null).length;
  }

  /** The days of the records seen so far, in order. */
  runs(): DayRun[] {
    const runs: DayRun[] = [];
    for (const slot of this.slots) for (const run of slot.runs) appendRun(runs, run);
    return runs;
  }

  entry(index: number): HistoryEntry | undefined {
    const s = this.slotAt(index);
    if (s < 0) return undefined;
    return this.slots[s].entries?.[index - this.starts[s]];
  }

  /** Where a record is among the held entries. */
  indexOf(id: number): number | undefined {
    for (let s = 0; s < this.slots.length; s++) {
      const at = this.slots[s].entries?.findIndex((entry) => entry.id === id) ?? -1;
      if (at >= 0) return this.starts[s] + at;
    }
    return undefined;
  }

  /**
   * The records [first, last] are on screen: fetches the next page while they reach past the pages seen,
   * fetches again held-no-longer pages among them, and lets go of pages far from them.
   */
  show(first: number, last: number): void {
    for (let s = 0; s < this.slots.length; s++) {
      const slot = this.slots[s];
      const start = this.starts[s];
      const end = start + slot.count - 1;
      const near = end >= first - this.keep && start <= last + this.keep;
      if (!near) slot.entries = null;
      else if (slot.entries === null && !slot.loading && !this.stalled && end >= first && start <= last) void this.refetch(slot);
    }
    if (!this.ended && !this.forward && !this.stalled && this.seen <= last + this.keep) void this.loadForward();
  }

  /** Drops records from the held pages, as a removal the program confirmed. */
  drop(ids: readonly number[]): void {
    const gone = new Set(ids);
    let changed = false;
    for (const slot of this.slots) {
      if (!slot.entries?.some((entry) => gone.has(entry.id))) continue;
      this.fill(slot, slot.entries.filter((entry) => !gone.has(entry.id)));
      changed = true;
    }
    if (!changed) return;
    this.restart();
    this.onChange();
  }

  /**
   * After records changed: the first page is fetched again and what is new ahead of it put in front of
   * the pages seen, so the user keeps the place they scrolled to; the held pages are fetched again.
   * When more is new than one page holds, everything starts again from the top.
   */
  async refresh(): Promise<void> {
    this.stalled = false;
    if (this.slots.length === 0) return this.reload();
    const generation = this.generation;
    const asked = this.bridge.page(this.query, null, this.pageSize);
    void this.loadSummary();
    let fresh;
    try {
      fresh = await asked;
    } catch (reason) {
      if (generation === this.generation) this.onError(reason);
      return;
    }
    if (generation !== this.generation) return;
    const top = this.slots[0];
    const newer = fresh.entries.findIndex((entry) => compareOrder(entry, top.first) >= 0);
    const count = newer < 0 ? fresh.entries.length : newer;
    if (newer < 0 && fresh.next !== null) return this.reload();
    // The held pages are fetched again only after the new page is in front, from cursors that hold.
    const held = this.slots.filter((slot) => slot.entries !== null);
    if (count > 0) {
      const entries = fresh.entries.slice(0, count);
      const slot: Slot = { after: null, end: cursorOf(entries[count - 1]), first: cursorOf(entries[0]), count: 0, runs: [], entries: null, loading: false };
      this.fill(slot, entries);
      top.after = slot.end;
      this.slots.unshift(slot);
      this.restart();
      this.onChange();
    }
    for (const slot of held) void this.refetch(slot);
  }

  private async loadSummary(): Promise<void> {
    const generation = this.generation;
    try {
      const summary = await this.bridge.summary(this.query);
      if (generation !== this.generation) return;
      this.total = summary.records;
      this.sites = summary.sites;
      this.onChange();
    } catch (reason) {
      if (generation === this.generation) this.onError(reason);
    }
  }

  private async loadForward(): Promise<void> {
    const generation = this.generation;
    const previous = this.slots.at(-1);
    const after = previous ? previous.end : null;
    this.forward = true;
    let page;
    try {
      page = await this.bridge.page(this.query, after, this.pageSize);
    } catch (reason) {
      if (generation !== this.generation) return;
      this.forward = false;
      this.stalled = true;
      this.onError(reason);
      return;
    }
    if (generation !== this.generation) return;
    this.forward = false;
    const { entries } = page;
    if (entries.length > 0) {
      const slot: Slot = { after, end: page.next, first: cursorOf(entries[0]), count: 0, runs: [], entries: null, loading: false };
      this.fill(slot, entries);
      this.slots.push(slot);
      this.restart();
    }
    if (page.next === null || entries.length === 0) this.ended = true;
    this.onChange();
  }

  /** Fetches a page again from its cursor, keeping what lies up to where the next page starts. */
  private async refetch(slot: Slot): Promise<void> {
    const generation = this.generation;
    slot.loading = true;
    let page;
    try {
      page = await this.bridge.page(this.query, slot.after, REFETCH_SIZE);
    } catch (reason) {
      if (generation !== this.generation) return;
      slot.loading = false;
      this.stalled = true;
      this.onError(reason);
      return;
    }
    if (generation !== this.generation || !this.slots.includes(slot)) return;
    slot.loading = false;
    const end = slot.end;
    this.fill(slot, end ? page.entries.filter((entry) => compareOrder(entry, end) <= 0) : page.entries);
    this.restart();
    this.onChange();
  }

  private fill(slot: Slot, entries: HistoryEntry[]): void {
    slot.entries = entries;
    slot.count = entries.length;
    slot.runs = [];
    for (const entry of entries) appendRun(slot.runs, { day: this.options.dayOf(entry.instant), count: 1 });
  }

  /** Where each page starts, after counts changed. */
  private restart(): void {
    let start = 0;
    this.starts = this.slots.map((slot) => {
      const at = start;
      start += slot.count;
      return at;
    });
  }

  private slotAt(index: number): number {
    let low = 0;
    let high = this.slots.length - 1;
    let found = -1;
    while (low <= high) {
      const middle = (low + high) >> 1;
      if (this.starts[middle] <= index) {
        found = middle;
        low = middle + 1;
      } else {
        high = middle - 1;
      }
    }
    return found >= 0 && index < this.starts[found] + this.slots[found].count ? found : -1;
  }
}
