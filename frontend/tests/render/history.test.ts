import { mkdir } from 'node:fs/promises';
import type { Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser, type Browser } from './browser';
import { FakeHistory, NO_MOVED_FILES_SEARCH, RECORDS, SITES, copiesOf, hasNoThumbnail, isMissing } from './fake-history';
import { distDir, screenshotDir } from './paths';
import { serveFolder, type StaticServer } from './static-server';

// The history page on a million made-up records in Debian's Chromium, at the window's default size.

let program: FakeHistory;
let server: StaticServer;
let browser: Browser;
let page: Page;
let pageErrors: string[];
let expectedErrors: unknown[];

const SIZE = { width: 960, height: 680 };
const GRID_ROW = 214;
const LIST_ROW = 52;

beforeAll(async () => {
  program = new FakeHistory(`${distDir}/history.html`);
  server = await serveFolder(distDir, program.routes);
  browser = await launchBrowser();
  await mkdir(screenshotDir, { recursive: true });
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

afterEach(async () => {
  expect(pageErrors).toEqual(expectedErrors);
  expect(program.forbidden).toBe(0);
  await page?.close();
});

async function openHistory(options: { mode?: 'grid' | 'list'; size?: { width: number; height: number } } = {}): Promise<void> {
  program.reset();
  page = await browser.context.newPage();
  await page.setViewportSize(options.size ?? SIZE);
  pageErrors = [];
  expectedErrors = [];
  page.on('pageerror', (error) => pageErrors.push(String(error)));
  page.on('console', (message) => {
    const url = message.location().url;
    // The browser reports each thumbnail that is not there (404) and asks for a favicon by itself.
    if (message.type() === 'error' && !url.endsWith('/favicon.ico') && !url.includes('/history/thumbnail')) pageErrors.push(message.text());
  });
  // The view the test starts in; a reload keeps what the page stored.
  await page.addInitScript((mode) => {
    if (sessionStorage.getItem('view-set')) return;
    sessionStorage.setItem('view-set', '1');
    localStorage.setItem('varnelo-history-view', mode);
  }, options.mode ?? 'grid');
  await page.goto(`${server.origin}/history.html`);
  await page.waitForSelector(`.hx-record[data-id="${RECORDS}"]`);
  await expect.poll(() => program.openStreams).toBe(1);
}

function shoot(name: string): Promise<Buffer> {
  return page.screenshot({ path: `${screenshotDir}/${name}.png` });
}

/** Waits until the records on screen are all shown (no placeholders) and thumbnails have settled. */
async function settled(): Promise<void> {
  await page.waitForFunction(() => {
    const box = document.querySelector('.hx-scroller')!.getBoundingClientRect();
    const inView = [...document.querySelectorAll('.hx-record')].filter((cell) => {
      const at = cell.getBoundingClientRect();
      return at.bottom > box.top && at.top < box.bottom;
    });
    return inView.length > 0 && inView.every((cell) => !cell.classList.contains('placeholder'));
  }, undefined, { polling: 50 });
}

async function thumbnailsSettled(): Promise<void> {
  await page.waitForFunction(() =>
    [...document.querySelectorAll<HTMLImageElement>('.hx-thumb img')].every((image) => image.complete),
  );
  await page.waitForTimeout(250);
}

/** The records wholly or partly in view, top to bottom, left to right. */
function visibleRecords(): Promise<{ id: number; name: string; site: string; classes: string; badge: boolean }[]> {
  return page.evaluate(() => {
    const box = document.querySelector('.hx-scroller')!.getBoundingClientRect();
    return [...document.querySelectorAll<HTMLElement>('.hx-record[data-id]')]
      .map((cell) => ({ cell, at: cell.getBoundingClientRect() }))
      .filter(({ at }) => at.bottom > box.top && at.top < box.bottom)
      .sort((a, b) => a.at.top - b.at.top || a.at.left - b.at.left)
      .map(({ cell }) => ({
        id: Number(cell.dataset.id),
        name: cell.querySelector('.hx-name')!.textContent ?? '',
        site: cell.querySelector('.hx-site-name')!.textContent ?? '',
        classes: cell.className,
        badge: getComputedStyle(cell.querySelector('.hx-badge')!).display !== 'none',
      }));
  });
}

function headings(): Promise<string[]> {
  return page.$$eval('.hx-row.heading', (rows) =>
    rows.sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top).map((row) => row.textContent ?? ''),
  );
}

function counts(): Promise<string> {
  return page.textContent('.hx-counts').then((text) => text ?? '');
}

function selectedId(): Promise<number | null> {
  return page.evaluate(() => {
    const cell = document.querySelector<HTMLElement>('.hx-record.selected');
    return cell ? Number(cell.dataset.id) : null;
  });
}

async function scrollTo(top: number): Promise<void> {
  await page.$eval('.hx-scroller', (scroller, y) => scroller.scrollTo(0, y), top);
}

/** Check calls: every batch within the limit, and no record asked twice. */
function checkedIds(): number[] {
  const batches = program.args('history.Check').map(([ids]) => ids as number[]);
  for (const batch of batches) expect(batch.length).toBeLessThanOrEqual(200);
  return batches.flat();
}

describe('first screen', () => {
  it('shows the newest records under their days, the counts, and thumbnails with placeholders where there are none', async () => {
    await openHistory();
    await settled();
    const records = await visibleRecords();
    // Newest first: the ids count down from a million without a gap.
    expect(records.slice(0, 6).map((record) => record.id)).toEqual([0, 1, 2, 3, 4, 5].map((i) => RECORDS - i));
    expect((await headings()).slice(0, 2)).toEqual(['Today', 'Yesterday']);
    await expect.poll(counts).toMatch(/^1,000,000 records · 8 sites · /);

    // Thumbnails are asked for by id with the page's token; one that is not there leaves the placeholder.
    await thumbnailsSettled();
    const thumbs = await page.$$eval('.hx-record[data-id]', (cells) =>
      cells.slice(0, 12).map((cell) => ({
        id: Number((cell as HTMLElement).dataset.id),
        src: cell.querySelector('img')?.getAttribute('src') ?? null,
        loaded: cell.querySelector('.hx-thumb')!.classList.contains('loaded'),
      })),
    );
    for (const { id, src, loaded } of thumbs) {
      if (hasNoThumbnail(id)) expect({ id, src, loaded }).toEqual({ id, src: null, loaded: false });
      else expect({ id, src, loaded }).toEqual({ id, src: `/history/thumbnail?id=${id}&token=${program.token}`, loaded: true });
    }
    expect(thumbs.some(({ id }) => hasNoThumbnail(id))).toBe(true);
    expect(await page.title()).toBe('Download History');
    await scrollTo(GRID_ROW * 4);
    await expect.poll(headings).toContain('Yesterday');
    expect((await headings()).at(-1)).toMatch(/^\w+day, \w+ \d+(, \d{4})?$/);
    await scrollTo(0);
    await settled();
    await thumbnailsSettled();
    await shoot('history-1-grid');

    // For the documentation: Yesterday at the top, a record selected.
    await scrollTo(44 + 2 * GRID_ROW - 8);
    await settled();
    await page.click(`.hx-record[data-id="${RECORDS - 8}"]`);
    await thumbnailsSettled();
    // docs/history-screenshot.png is this one, copied by hand when the page's look changes.
    await shoot('history-9-grid-selected');
  });

  it('marks the records on screen whose files are gone, asking in batches and never twice', async () => {
    await openHistory();
    await settled();
    await expect.poll(async () => (await visibleRecords()).filter((record) => record.badge).map((record) => record.id)).toEqual(
      (await visibleRecords()).map((record) => record.id).filter(isMissing),
    );
    const marked = (await visibleRecords()).filter((record) => record.badge);
    expect(marked.length).toBeGreaterThan(0);
    expect(marked.every((record) => record.classes.includes('missing'))).toBe(true);
    await expect.poll(counts).toMatch(new RegExp(`· ${marked.length} files? missing$`));

    // Scrolling down and back asks only for records not asked about before.
    await scrollTo(GRID_ROW * 40);
    await settled();
    await page.waitForTimeout(300);
    await scrollTo(0);
    await settled();
    await page.waitForTimeout(300);
    const ids = checkedIds();
    expect(new Set(ids).size).toBe(ids.length);
    expect(ids).toContain(RECORDS);
    // Only rows on screen were asked about, not every record passed over.
    expect(ids.length).toBeLessThan(200);
    await page.click('.hx-mode:text("List")');
    await settled();
    await shoot('history-4-missing-list');

    // The count is of the search's records: found missing before, a record counts again once its
    // search shows it, and none of the others do.
    const gone = marked[0].id;
    const kept = isMissing(RECORDS - 1) ? RECORDS - 2 : RECORDS - 1;
    await page.fill('.hx-search', `-${kept}.`);
    await expect.poll(counts).toMatch(/· no missing files found$/);
    await page.fill('.hx-search', `-${gone}.`);
    await expect.poll(counts).toMatch(/· 1 file missing$/);
    expect(checkedIds().filter((id) => id === gone)).toHaveLength(1);
  });

  it('marks a record whose file is saved again under other records, in the grid and in the list', async () => {
    await openHistory();
    await settled();
    const marks = () =>
      page.$$eval('.hx-record[data-id]', (cells) =>
        cells
          .map((cell) => ({ cell, mark: cell.querySelector<HTMLElement>('.hx-copies') }))
          .filter(({ mark }) => mark !== null && getComputedStyle(mark).display !== 'none')
          .map(({ cell, mark }) => ({ id: Number((cell as HTMLElement).dataset.id), text: mark!.textContent, title: mark!.title }))
          .sort((a, b) => b.id - a.id),
      );
    const shown = (await visibleRecords()).map((record) => record.id);
    const expected = (list: boolean) =>
      shown
        .filter((id) => copiesOf(id) > 0 && !isMissing(id))
        .map((id) => ({
          id,
          text: list ? `Duplicate (${copiesOf(id)} more)` : `\u00d7${copiesOf(id) + 1}`,
          title: `The same image is saved ${copiesOf(id) === 1 ? '1 more time' : `${copiesOf(id)} more times`} in the history`,
        }));
    const onScreen = async () => (await marks()).filter(({ id }) => shown.includes(id));
    expect(expected(false).length).toBeGreaterThan(1);
    await expect.poll(onScreen).toEqual(expected(false));
    // In the grid the mark sits in the thumbnail's corner, clear of the missing-file badge's.
    const [first] = expected(false);
    const corner = await page.$eval(`.hx-record[data-id="${first.id}"]`, (cell) => {
      const at = cell.getBoundingClientRect();
      const mark = cell.querySelector('.hx-copies')!.getBoundingClientRect();
      return { right: Math.round(at.right - mark.right), top: Math.round(mark.top - at.top) };
    });
    expect(corner.right).toBeLessThan(16);
    expect(corner.top).toBeLessThan(16);
    await thumbnailsSettled();
    await shoot('history-10-copies-grid');

    await page.click('.hx-mode:text("List")');
    await settled();
    shown.splice(0, shown.length, ...(await visibleRecords()).map((record) => record.id));
    await expect.poll(onScreen).toEqual(expected(true));
    await shoot('history-11-copies-list');
  });

  it('keeps to the window at 640 by 480: nothing runs past its width', async () => {
    await openHistory({ size: { width: 640, height: 480 } });
    await settled();
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
    expect(overflow).toBe(0);
    expect(await page.$eval('.hx-content', (node) => getComputedStyle(node).getPropertyValue('--columns'))).toBe('3');
    await thumbnailsSettled();
    await shoot('history-5-small-window');
  });
});

describe('a million records', () => {
  it.each([
    ['grid', GRID_ROW],
    ['list', LIST_ROW],
  ] as const)('in the %s, the 10,000th row is reached with the DOM and the held pages bounded', async (mode, rowHeight) => {
    await openHistory({ mode });
    await settled();
    const nodesAtTop = await page.evaluate(() => document.getElementsByTagName('*').length);
    // Down in steps, as a scrolling user would, then straight to the 10,000th row.
    for (const row of [50, 400, 2000, 6000, 9999]) {
      await scrollTo(row * rowHeight);
      await page.waitForTimeout(30);
    }
    await settled();
    const state = await page.evaluate(() => {
      const scroller = document.querySelector<HTMLElement>('.hx-scroller')!;
      const rows = [...document.querySelectorAll<HTMLElement>('.hx-row')];
      const top = scroller.getBoundingClientRect().top;
      const first = rows
        .map((row) => ({ index: Number(row.getAttribute('aria-rowindex')), at: row.getBoundingClientRect() }))
        .filter(({ at }) => at.bottom > top)
        .sort((a, b) => a.at.top - b.at.top)[0];
      return {
        nodes: document.getElementsByTagName('*').length,
        images: document.images.length,
        held: Number(scroller.dataset.heldPages),
        firstRow: first.index,
      };
    });
    expect(state.firstRow).toBeGreaterThanOrEqual(9_990);
    expect(state.nodes).toBeLessThan(Math.max(1_500, nodesAtTop * 2));
    expect(state.images).toBeLessThan(80);
    expect(state.held).toBeLessThanOrEqual(6);
    // What shows there are the records in order: made-up ids count down without a gap inside a day.
    const ids = (await visibleRecords()).map((record) => record.id);
    expect(ids.length).toBeGreaterThan(3);
    const steps = ids.slice(1).map((id, i) => ids[i] - id);
    expect(steps.every((step) => step === 1)).toBe(true);
  });

  it('covers the screen with rows in order on every frame of a fling, and shows the records where it stops', async () => {
    await openHistory();
    await settled();
    // Four screens a frame, long enough for the rows of placeholders to be taken away and used again.
    const frames = await page.evaluate(async () => {
      const scroller = document.querySelector<HTMLElement>('.hx-scroller')!;
      const box = scroller.getBoundingClientRect();
      const seen: { rows: { index: number; cells: number | null }[]; gaps: number }[] = [];
      for (let frame = 0; frame < 40; frame++) {
        scroller.scrollTop += scroller.clientHeight * 4;
        await new Promise(requestAnimationFrame);
        await new Promise(requestAnimationFrame);
        const rows = [...scroller.querySelectorAll<HTMLElement>('.hx-row')]
          .map((row) => ({ row, at: row.getBoundingClientRect() }))
          .filter(({ at }) => at.bottom > box.top && at.top < box.bottom)
          .sort((a, b) => a.at.top - b.at.top);
        let gaps = 0;
        for (let i = 1; i < rows.length; i++) if (Math.abs(rows[i].at.top - rows[i - 1].at.bottom) > 0.5) gaps++;
        if (rows.length === 0 || rows[0].at.top > box.top + 0.5 || rows.at(-1)!.at.bottom < box.bottom - 0.5) gaps++;
        seen.push({
          rows: rows.map(({ row }) => ({
            index: Number(row.getAttribute('aria-rowindex')),
            cells: row.classList.contains('records') ? row.childElementCount : null,
          })),
          gaps,
        });
      }
      return seen;
    });
    const full = Math.max(...frames.flatMap(({ rows }) => rows.map(({ cells }) => cells ?? 0)));
    expect(full).toBeGreaterThan(1);
    for (const { rows, gaps } of frames) {
      expect(gaps).toBe(0);
      expect(rows.slice(1).every(({ index }, i) => index === rows[i].index + 1)).toBe(true);
      // A row of placeholders used again is never left empty.
      for (const { cells } of rows) if (cells !== null) expect(cells).toBeGreaterThan(0);
    }
    await settled();
    const ids = (await visibleRecords()).map((record) => record.id);
    expect(ids.length).toBeGreaterThan(3);
    expect(ids.slice(1).every((id, i) => ids[i] - id === 1)).toBe(true);
  });
});

describe('finding', () => {
  it('searches as the user types, and an answer to an earlier text never shows', async () => {
    await openHistory();
    await settled();
    // Answers for "sun" come late: after those for "sunset".
    program.slowTexts.set('sun', 700);
    await page.fill('.hx-search', 'sun');
    await expect.poll(() => program.args('history.Page').some(([query]) => (query as { text: string }).text === 'sun')).toBe(true);
    await page.type('.hx-search', 'set');
    await expect.poll(async () => (await visibleRecords()).length).toBeGreaterThan(0);
    await page.waitForTimeout(900);
    const records = await visibleRecords();
    expect(records.every((record) => record.name.includes('sunset'))).toBe(true);
    // The typed letters of one word make one query after the pause, not one each.
    const texts = program.args('history.Page').map(([query]) => (query as { text: string }).text);
    expect(texts.filter((text) => text === 'sunse')).toEqual([]);
    await expect.poll(counts).toMatch(/^83,333 records · 6 sites/);
    await thumbnailsSettled();
    await shoot('history-3-search');

    // Escape clears the search, wherever the focus is.
    await page.click('.hx-record[data-id]');
    await page.keyboard.press('Escape');
    expect(await page.inputValue('.hx-search')).toBe('');
    await expect.poll(counts).toMatch(/^1,000,000 records/);
  });

  it('filters by site, offering the sites with their counts, and by a range of dates', async () => {
    await openHistory();
    await settled();
    await expect.poll(() => page.$$eval('.hx-site option', (options) => options.length)).toBe(9);
    const options = await page.$$eval('.hx-site option', (nodes) => nodes.map((node) => node.textContent));
    expect(options[0]).toBe('All sites');
    expect(options[1]).toBe(`${SITES[0]} (285,715)`);
    await page.selectOption('.hx-site', SITES[3]);
    await expect.poll(async () => (await visibleRecords()).map((record) => record.site)).toEqual(
      expect.arrayContaining([SITES[3]]),
    );
    await settled();
    expect(new Set((await visibleRecords()).map((record) => record.site))).toEqual(new Set([SITES[3]]));
    expect(program.args('history.Page').at(-1)?.[0]).toEqual({ text: '', site: SITES[3], since: null, until: null });
    await expect.poll(counts).toMatch(/^71,428 records · 1 site · /);

    await page.selectOption('.hx-site', '');
    const yesterday = new Date(Date.now() - 86_400_000).toISOString().slice(0, 10);
    await page.fill('.hx-date[aria-label="From date"]', yesterday);
    await page.fill('.hx-date[aria-label="To date"]', yesterday);
    await expect.poll(counts).toMatch(/^9 records/);
    expect(await headings()).toEqual(['Yesterday']);
  });
});

describe('acting on a record', () => {
  it('removes the selected record with an undo offered, and the undo brings it back', async () => {
    await openHistory();
    await settled();
    const target = RECORDS - 2;
    await page.click(`.hx-record[data-id="${target}"]`);
    expect(await selectedId()).toBe(target);
    expect(await page.textContent('.hx-selected-name')).toContain(`-${target}.`);
    await page.click('.hx-action:text("Remove")');
    await expect.poll(() => page.textContent('.hx-message-text')).toBe('Removed 1 record.');
    expect(await page.isVisible('.hx-undo')).toBe(true);
    expect(program.args('history.Remove')).toEqual([[[target]]]);
    expect((await visibleRecords()).map((record) => record.id)).not.toContain(target);
    // The selection moves on to the next record.
    expect(await selectedId()).toBe(target - 1);
    await shoot('history-6-removed-undo');

    await page.click('.hx-undo');
    expect(program.args('history.Undo')).toEqual([['undo-1']]);
    await expect.poll(async () => (await visibleRecords()).map((record) => record.id)).toContain(target);
    await expect.poll(() => page.textContent('.hx-message-text')).toBe('Restored 1 record.');
  });

  it('removes the records whose files are gone after saying how many and asking', async () => {
    await openHistory();
    await settled();
    const gone = Math.floor(RECORDS / 37);
    await page.click('.hx-remove-missing');
    await expect.poll(() => page.isVisible('.hx-dialog')).toBe(true);
    expect(await page.textContent('.hx-question')).toBe(`Remove ${gone.toLocaleString('en-US')} records whose files are gone?`);
    await shoot('history-7-remove-missing');
    await page.click('.hx-dialog .hx-action:text("Cancel")');
    expect(await page.isVisible('.hx-dialog')).toBe(false);
    expect(program.args('history.RemoveMissing')).toEqual([]);

    await page.click('.hx-remove-missing');
    await page.click('.hx-dialog .hx-action:text("Remove")');
    await expect.poll(() => program.args('history.RemoveMissing')).toEqual([[]]);
    await expect.poll(() => page.textContent('.hx-message-text')).toBe(`Removed ${gone.toLocaleString('en-US')} records.`);
    await expect.poll(counts).toMatch(new RegExp(`^${(RECORDS - gone).toLocaleString('en-US')} records`));
    await settled();
    expect((await visibleRecords()).filter((record) => isMissing(record.id))).toEqual([]);
  });

  it('follows the search for moved files the program runs, and stops it', async () => {
    await openHistory();
    await settled();
    const folder = '/home/ann/Pictures';
    const searching = { ...NO_MOVED_FILES_SEARCH, phase: 'searching' as const, folder };
    program.movedFiles = [
      { ...NO_MOVED_FILES_SEARCH, phase: 'choosing' },
      { ...searching, step: 'files looked at', done: 41_000 },
      { ...searching, step: 'hashing', done: 3, total: 8 },
    ];
    await page.click('.hx-find-moved');
    await expect.poll(() => page.textContent('.hx-moved-text')).toBe('Comparing files\u2026 37%');
    expect(await page.isDisabled('.hx-find-moved')).toBe(true);
    expect(await page.evaluate(() => document.querySelector<HTMLProgressElement>('.hx-moved-bar')!.value)).toBe(0.375);
    await shoot('history-12-moved-files');
    await page.click('.hx-moved .hx-action:text("Cancel")');
    await expect.poll(() => page.textContent('.hx-moved-text')).toBe('Stopped. Nothing was changed.');
    expect(await page.isDisabled('.hx-find-moved')).toBe(false);
    await page.click('.hx-moved .hx-dismiss');
    expect(await page.isVisible('.hx-moved')).toBe(false);

    // Records linked to their files again: the files found missing are asked for again.
    const checked = program.args('history.Check').length;
    program.movedFiles = [{ ...NO_MOVED_FILES_SEARCH, phase: 'done', folder, lookedFor: 3, linked: 3 }];
    await page.click('.hx-find-moved');
    await expect.poll(() => page.textContent('.hx-moved-text')).toBe(`Found 3 moved files in ${folder}.`);
    await expect.poll(() => program.args('history.Check').length).toBeGreaterThan(checked);
  });

  it('shows an error from the program in the window, and copies the URL', async () => {
    await openHistory();
    await settled();
    await page.click(`.hx-record[data-id="${RECORDS}"]`);
    program.errors.set('history.Show', 'Could not open the folder: no file manager');
    await page.click('.hx-action:text("Show in folder")');
    await expect.poll(() => page.textContent('.hx-message.error .hx-message-text')).toBe('Could not open the folder: no file manager');
    await shoot('history-8-error');
    await page.click('.hx-message .hx-dismiss');
    expect(await page.isVisible('.hx-message')).toBe(false);

    await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.origin });
    await page.click('.hx-action:text("Copy URL")');
    await expect.poll(() => page.evaluate(() => navigator.clipboard.readText())).toMatch(new RegExp(`^https://.+/u/${RECORDS}/`));
  });

  it('is driven by the keyboard: arrows by rows and columns, Enter opens, Delete removes, Ctrl+F finds', async () => {
    await openHistory();
    await settled();
    await page.click(`.hx-record[data-id="${RECORDS}"]`);
    await page.keyboard.press('ArrowRight');
    expect(await selectedId()).toBe(RECORDS - 1);
    // Five columns, and Today holds six records: down from the second tile goes to the one tile of
    // the row below, down again into Yesterday's first row, in its column.
    await page.keyboard.press('ArrowDown');
    expect(await selectedId()).toBe(RECORDS - 5);
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    expect(await selectedId()).toBe(RECORDS - 7);
    await page.keyboard.press('ArrowUp');
    expect(await selectedId()).toBe(RECORDS - 5);
    await page.keyboard.press('ArrowUp');
    expect(await selectedId()).toBe(RECORDS);
    await page.keyboard.press('Enter');
    await expect.poll(() => program.args('history.Open')).toEqual([[RECORDS]]);
    await page.keyboard.press('Delete');
    await expect.poll(() => program.args('history.Remove')).toEqual([[[RECORDS]]]);
    await expect.poll(selectedId).toBe(RECORDS - 1);
    await page.keyboard.press('Control+f');
    expect(await page.evaluate(() => document.activeElement?.className)).toBe('hx-search');
  });
});

describe('records that change', () => {
  it('shows a new record at the top within a second, and keeps the place of a user who scrolled', async () => {
    await openHistory();
    await settled();
    const added = program.add();
    program.emitChanged();
    await expect.poll(async () => (await visibleRecords())[0]?.id, { timeout: 1000 }).toBe(added.id);

    await scrollTo(GRID_ROW * 30);
    await settled();
    const before = (await visibleRecords()).map((record) => record.id);
    program.add();
    program.add();
    program.emitChanged();
    await expect.poll(() => program.args('history.Page').filter(([, after]) => after === null).length).toBe(3);
    await page.waitForTimeout(300);
    expect((await visibleRecords()).map((record) => record.id)).toEqual(before);
    await expect.poll(counts).toMatch(/^1,000,003 records/);
  });

  it('keeps the chosen view across loads', async () => {
    await openHistory({ mode: 'grid' });
    await page.click('.hx-mode:text("List")');
    expect(await page.evaluate(() => localStorage.getItem('varnelo-history-view'))).toBe('list');
    expect(await page.getAttribute('.hx-mode:text("List")', 'aria-pressed')).toBe('true');
    await page.reload();
    await page.waitForSelector('.hx-content.list .hx-record[data-id]');
    await settled();
    await thumbnailsSettled();
    await shoot('history-2-list');
  });
});
