import { describe, expect, it } from 'vitest';
import type { Cursor, HistoryEntry, HistoryQuery } from '../../src/history-bridge';
import { dayKey } from '../../src/history/days';
import { HistoryPages, NO_QUERY, compareOrder } from '../../src/history/pages';

// The program's side as a list in memory, answered when the test says so, so that answers can come
// late and out of order.
function entry(id: number, instant: number | null, text = ''): HistoryEntry {
  return { id, url: `https://a.test/${id}`, filename: `${text}${id}.png`, filepath: `/p/${id}.png`, folder: '/p', site: 'a.test', created_at: '', instant, copies: 0 };
}

const HOUR = 3_600_000;
const BASE = Date.UTC(2025, 2, 9, 23);

function store(count: number, unreadable = 0): HistoryEntry[] {
  // Two records an hour; the same instant for pairs, so ids decide their order; the oldest have no time.
  return Array.from({ length: count }, (_, i) => entry(count - i, i >= count - unreadable ? null : BASE - Math.floor(i / 2) * HOUR));
}

interface Held {
  name: string;
  args: unknown[];
  answer: () => void;
}

function fakeProgram(records: HistoryEntry[]) {
  const held: Held[] = [];
  const list = { records };
  const page = (query: HistoryQuery, after: Cursor | null, limit: number) => {
    const matching = list.records
      .filter((each) => each.filename.includes(query.text))
      .sort(compareOrder)
      .filter((each) => !after || compareOrder(each, after) > 0);
    const entries = matching.slice(0, limit);
    const last = entries.at(-1);
    return { entries, next: matching.length > limit && last ? { instant: last.instant, id: last.id } : null };
  };
  const hold = <T>(name: string, args: unknown[], result: () => T) =>
    new Promise<T>((resolve) => held.push({ name, args, answer: () => resolve(result()) }));
  const bridge = {
    page: (query: HistoryQuery, after: Cursor | null, limit: number) => hold('page', [query, after, limit], () => page(query, after, limit)),
    summary: (query: HistoryQuery) =>
      hold('summary', [query], () => ({ records: list.records.filter((each) => each.filename.includes(query.text)).length, sites: 1 })),
  };
  /** Answers every held call, and those they lead to, until none is left. */
  async function answerAll(): Promise<void> {
    while (held.length > 0) {
      held.shift()!.answer();
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
  }
  return { bridge, held, list, answerAll };
}

function pagesOver(records: HistoryEntry[], keep = 50) {
  const program = fakeProgram(records);
  const pages = new HistoryPages(program.bridge, { dayOf: (instant) => dayKey(instant, 'UTC'), pageSize: 100, keep });
  let changes = 0;
  pages.onChange = () => changes++;
  return { pages, program, changes: () => changes };
}

function ids(pages: HistoryPages, from: number, to: number): (number | undefined)[] {
  return Array.from({ length: to - from }, (_, i) => pages.entry(from + i)?.id);
}

describe('keyset pages', () => {
  it('fetches page after page as the view goes down, with no gaps and no repeats, then knows the end', async () => {
    const records = store(1050, 7);
    const { pages, program } = pagesOver(records);
    const afters: unknown[] = [];
    const page = program.bridge.page;
    program.bridge.page = (query, after, limit) => (afters.push(after), page(query, after, limit));
    pages.setQuery(NO_QUERY);
    await program.answerAll();
    expect(pages.seen).toBe(100);
    expect(pages.total).toBe(1050);
    for (let last = 0; last < 1050 && !pages.ended; last += 100) {
      pages.show(Math.max(0, last - 20), last);
      await program.answerAll();
    }
    expect(pages.ended).toBe(true);
    expect(pages.seen).toBe(1050);
    expect(pages.length).toBe(1050);
    expect(ids(pages, 1000, 1050)).toEqual(Array.from({ length: 50 }, (_, i) => 50 - i));
    // Each page starts from the last entry of the one before.
    expect(afters.map((after) => (after as { id: number } | null)?.id ?? null)).toEqual([null, 951, 851, 751, 651, 551, 451, 351, 251, 151, 51]);
    const runs = pages.runs();
    expect(runs.reduce((sum, run) => sum + run.count, 0)).toBe(1050);
    expect(runs.at(-1)).toEqual({ day: 'unknown', count: 7 });
    expect(runs.map((run) => run.day)).toEqual([...new Set(runs.map((run) => run.day))]);
  });

  it('lets go of pages far from the view and fetches them again from their own cursor when it comes back', async () => {
    const { pages, program } = pagesOver(store(1000));
    pages.setQuery(NO_QUERY);
    await program.answerAll();
    for (let last = 99; last < 1000; last += 100) {
      pages.show(last - 30, last);
      await program.answerAll();
    }
    expect(pages.held).toBeLessThanOrEqual(2);
    expect(pages.entry(10)).toBeUndefined();
    pages.show(250, 260);
    expect(program.held.map((call) => call.args[1])).toEqual([{ instant: expect.any(Number), id: 801 }]);
    await program.answerAll();
    expect(ids(pages, 250, 261)).toEqual(Array.from({ length: 11 }, (_, i) => 750 - i));
    expect(ids(pages, 199, 201)).toEqual([undefined, 800]);
  });

  it('drops the answers of a query that is no longer asked, however late they come', async () => {
    const records = store(300).map((each) => entry(each.id, each.instant, each.id % 3 === 0 ? 'sun' : 'moon'));
    const { pages, program } = pagesOver(records);
    pages.setQuery({ ...NO_QUERY, text: 'moo' });
    const stale = program.held.splice(0);
    pages.setQuery({ ...NO_QUERY, text: 'sun' });
    await program.answerAll();
    for (const call of stale) call.answer();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(pages.total).toBe(100);
    expect(pages.seen).toBe(100);
    expect(ids(pages, 0, 100).every((id) => id !== undefined && id % 3 === 0)).toBe(true);
  });

  it('puts records that are new ahead of the pages seen, and drops removed ones from the held pages', async () => {
    const records = store(500);
    const { pages, program } = pagesOver(records, 500);
    pages.setQuery(NO_QUERY);
    await program.answerAll();
    pages.show(150, 199);
    await program.answerAll();
    const before = ids(pages, 0, 300);

    program.list.records = [entry(502, BASE + 2 * HOUR), entry(501, BASE + HOUR), ...records.filter((each) => each.id !== 450)];
    await Promise.all([pages.refresh(), program.answerAll()]);
    await program.answerAll();
    expect(ids(pages, 0, 3)).toEqual([502, 501, 500]);
    const after = ids(pages, 2, 301);
    expect(after).toEqual(before.filter((id) => id !== 450));

    pages.drop([499, 300]);
    expect(ids(pages, 0, 4)).toEqual([502, 501, 500, 498]);
    // Two new ahead; of the 199 records from 500 down to 302, 499 and 450 are gone.
    expect(pages.indexOf(301)).toBe(2 + 199 - 2);
  });

  it('starts again from the top when more is new than a page holds', async () => {
    const records = store(150);
    const { pages, program } = pagesOver(records);
    pages.setQuery(NO_QUERY);
    await program.answerAll();
    program.list.records = [...Array.from({ length: 120 }, (_, i) => entry(1000 - i, BASE + (200 - i) * HOUR)), ...records];
    void pages.refresh();
    await program.answerAll();
    expect(ids(pages, 0, 2)).toEqual([1000, 999]);
    expect(pages.total).toBe(270);
  });
});
