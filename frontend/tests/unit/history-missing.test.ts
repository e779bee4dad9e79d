import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CHECK_DELAY_MS, MissingFiles } from '../../src/history/missing';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function checker(gone: (id: number) => boolean) {
  const asked: number[][] = [];
  const found = vi.fn();
  const files = new MissingFiles(async (ids) => {
    asked.push(ids);
    return { missing: ids.filter(gone) };
  }, found);
  return { files, asked, found };
}

const range = (from: number, to: number) => Array.from({ length: to - from }, (_, i) => from + i);

describe('missing files', () => {
  it('asks only for the records on screen once the view holds still', async () => {
    const { files, asked, found } = checker((id) => id % 10 === 0);
    files.see(range(0, 30));
    files.see(range(500, 530));
    // Passed over on the way: never asked.
    files.see(range(1000, 1030));
    expect(asked).toEqual([]);
    await vi.advanceTimersByTimeAsync(CHECK_DELAY_MS);
    expect(asked).toEqual([range(1000, 1030)]);
    expect([...files.missing]).toEqual([1000, 1010, 1020]);
    expect(found).toHaveBeenCalledOnce();
  });

  it('waits while the view keeps moving, and asks for where it stopped', async () => {
    const { files, asked } = checker(() => false);
    for (let at = 0; at < 10; at++) {
      files.see(range(at * 30, at * 30 + 30));
      await vi.advanceTimersByTimeAsync(CHECK_DELAY_MS - 20);
    }
    expect(asked).toEqual([]);
    // The same records again, as a frame that changed nothing else renders them: the delay runs on.
    files.see(range(270, 300));
    await vi.advanceTimersByTimeAsync(20);
    expect(asked).toEqual([range(270, 300)]);
  });

  it('asks in batches of at most 200 and never twice for a record', async () => {
    const { files, asked } = checker(() => false);
    files.see(range(0, 450));
    await vi.advanceTimersByTimeAsync(CHECK_DELAY_MS);
    expect(asked.map((batch) => batch.length)).toEqual([200, 200, 50]);
    files.see([...range(440, 460), 3, 3]);
    await vi.advanceTimersByTimeAsync(CHECK_DELAY_MS);
    expect(asked.at(-1)).toEqual(range(450, 460));
    files.see(range(0, 460));
    await vi.advanceTimersByTimeAsync(CHECK_DELAY_MS * 5);
    expect(asked).toHaveLength(4);
    expect(new Set(asked.flat()).size).toBe(asked.flat().length);
  });

  it('tells nobody when nothing is missing, and forgets records removed from the history', async () => {
    const { files, found } = checker((id) => id === 7);
    files.see([1, 2]);
    await vi.advanceTimersByTimeAsync(CHECK_DELAY_MS);
    expect(found).not.toHaveBeenCalled();
    files.see([7]);
    await vi.advanceTimersByTimeAsync(CHECK_DELAY_MS);
    expect(files.missing.has(7)).toBe(true);
    files.forget([7]);
    expect(files.missing.size).toBe(0);
  });
});

describe('the count of missing files', () => {
  it('counts those of the current search that were on screen, wherever they were found', async () => {
    const { files } = checker((id) => id % 10 === 0);
    files.see(range(0, 30));
    await vi.advanceTimersByTimeAsync(CHECK_DELAY_MS);
    expect(files.count).toBe(3);
    files.newSearch();
    expect(files.count).toBe(0);
    // 20 was found in the search before: known at once, not asked again. 40 is asked.
    files.see([20, 21, 40]);
    expect(files.count).toBe(1);
    await vi.advanceTimersByTimeAsync(CHECK_DELAY_MS);
    expect(files.count).toBe(2);
    files.forget([20]);
    expect(files.count).toBe(1);
  });

  it('counts an answer that comes after the search changed only for records shown in the new one', async () => {
    const answers: Array<() => void> = [];
    const files = new MissingFiles(
      (ids) => new Promise((done) => answers.push(() => done({ missing: ids }))),
      () => {},
    );
    files.see([5, 6]);
    await vi.advanceTimersByTimeAsync(CHECK_DELAY_MS);
    files.newSearch();
    files.see([6, 7]);
    answers.shift()!();
    await vi.advanceTimersByTimeAsync(0);
    // 5 is gone but not in what the new search showed; 6 is on screen in both.
    expect([...files.missing].sort()).toEqual([5, 6]);
    expect(files.count).toBe(1);
    files.see([5]);
    expect(files.count).toBe(2);
  });
});
