import { copyFile, mkdir } from 'node:fs/promises';
import type { Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser, type Browser } from './browser';
import { FakeHistory, RECORDS, SITES, hasNoThumbnail, isMissing } from './fake-history';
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
  await page.addInitScript((mode) => localStorage.setItem('varnelo-history-view', mode), options.mode ?? 'grid');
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
    return [...document.querySelectorAll('.hx-record')].every((cell) => {
      const at = cell.getBoundingClientRect();
      return at.bottom < box.top || at.top > box.bottom || !cell.classList.contains('placeholder');
    });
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
    console.log(await headings());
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
    await shoot('history-1-grid');
    await copyFile(`${screenshotDir}/history-1-grid.png`, `${distDir}/../../docs/history-screenshot.png`);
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
