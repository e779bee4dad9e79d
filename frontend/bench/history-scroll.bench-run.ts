import type { CDPSession, Page } from 'playwright-core';
import { afterAll, beforeAll, it } from 'vitest';
import { launchBrowser, type Browser } from '../tests/render/browser';
import { FakeHistory, RECORDS } from '../tests/render/fake-history';
import { distDir } from '../tests/render/paths';
import { serveFolder, type StaticServer } from '../tests/render/static-server';

// The history page on a million made-up records at 960 by 680: frame times while the user reads down
// 1,000 rows steadily, and while they fling down to the 10,000th row and back, and what the page holds (JS heap after a collection, DOM nodes,
// pages of entries) at the top, there, and at the top again.

const ROWS = { grid: 214, list: 52 };
const TARGET_ROW = 10_000;
/** Pixels per frame: a fast flick of the wheel, held (more than a screen a frame). */
const SPEED = { grid: 2_400, list: 800 };
/** Pixels per frame for a steady read down 1,000 rows: under a screen, so every tile is drawn in full. */
const STEADY = { grid: 400, list: 200 };

let program: FakeHistory;
let server: StaticServer;
let browser: Browser;

beforeAll(async () => {
  program = new FakeHistory(`${distDir}/history.html`);
  server = await serveFolder(distDir, program.routes);
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

async function holdings(page: Page, cdp: CDPSession) {
  await page.waitForTimeout(500);
  await cdp.send('HeapProfiler.collectGarbage');
  const { metrics } = await cdp.send('Performance.getMetrics');
  const metric = (name: string) => metrics.find((each) => each.name === name)?.value ?? 0;
  return {
    heapMB: (metric('JSHeapUsedSize') / 1_048_576).toFixed(1),
    nodes: await page.evaluate(() => document.getElementsByTagName('*').length),
    images: await page.evaluate(() => document.images.length),
    pages: await page.$eval('.hx-scroller', (node) => (node as HTMLElement).dataset.heldPages),
  };
}

/** Scrolls by `step` each frame to `target` and returns the frame intervals and long tasks seen. */
function scrollFrames(page: Page, target: number, step: number) {
  return page.evaluate(
    ({ target, step }) =>
      new Promise<{ frames: number[]; longTasks: number[]; slowFrames: unknown[] }>((resolve) => {
        const scroller = document.querySelector<HTMLElement>('.hx-scroller')!;
        const frames: number[] = [];
        const longTasks: number[] = [];
        const slowFrames: unknown[] = [];
        const observer = new PerformanceObserver((list) => list.getEntries().forEach((entry) => longTasks.push(entry.duration)));
        observer.observe({ type: 'longtask' });
        const frameObserver = new PerformanceObserver((list) =>
          list.getEntries().forEach((entry) => {
            const frame = entry as PerformanceEntry & { renderStart: number; styleAndLayoutStart: number; blockingDuration: number; scripts: { duration: number; sourceFunctionName: string; invoker: string }[] };
            slowFrames.push({
              duration: Math.round(frame.duration),
              script: Math.round(frame.scripts.reduce((sum, each) => sum + each.duration, 0)),
              beforeRender: Math.round(frame.renderStart - frame.startTime),
              styleLayout: Math.round(frame.startTime + frame.duration - frame.styleAndLayoutStart),
              invokers: frame.scripts.map((each) => `${each.invoker} ${Math.round(each.duration)}`),
            });
          }),
        );
        frameObserver.observe({ type: 'long-animation-frame' });
        let last = performance.now();
        const tick = (now: number) => {
          frames.push(now - last);
          last = now;
          const current = scroller.scrollTop;
          const next = current < target ? Math.min(target, current + step) : Math.max(target, current - step);
          if (Math.abs(next - current) < 1) {
            observer.disconnect();
            frameObserver.disconnect();
            resolve({ frames, longTasks, slowFrames });
            return;
          }
          scroller.scrollTop = next;
          requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
      }),
    { target, step },
  );
}

function describeFrames({ frames, longTasks, slowFrames }: { frames: number[]; longTasks: number[]; slowFrames: unknown[] }) {
  const sorted = [...frames].sort((a, b) => a - b);
  const at = (share: number) => sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * share))].toFixed(1);
  return { frames: frames.length, p50: at(0.5), p99: at(0.99), max: sorted.at(-1)!.toFixed(1), over50: frames.filter((each) => each > 50).length, slowFrames: frames.flatMap((each, i) => (each > 50 ? [`#${i}: ${each.toFixed(0)} ms`] : [])), longAnimationFrames: slowFrames, longTasks: longTasks.length, longestTask: Math.max(0, ...longTasks).toFixed(0) };
}

it.each(['grid', 'list'] as const)('%s: scrolling to the 10,000th row and back', async (mode) => {
  program.reset();
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 960, height: 680 });
  await page.addInitScript((view) => localStorage.setItem('varnelo-history-view', view), mode);
  await page.goto(`${server.origin}/history.html`);
  await page.waitForSelector(`.hx-record[data-id="${RECORDS}"]`);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const top = await holdings(page, cdp);
  const steady = await scrollFrames(page, 1_000 * ROWS[mode], STEADY[mode]);
  await scrollFrames(page, 0, SPEED[mode]);
  const down = await scrollFrames(page, TARGET_ROW * ROWS[mode], SPEED[mode]);
  // Let the pages on the way arrive, then hold still at the 10,000th row.
  await page.waitForFunction(() => !document.querySelector('.hx-record.placeholder'), undefined, { timeout: 120_000, polling: 100 });
  const there = await holdings(page, cdp);
  const firstRow = await page.evaluate(() => {
    const scroller = document.querySelector('.hx-scroller')!;
    const top = scroller.getBoundingClientRect().top;
    return Math.min(...[...document.querySelectorAll('.hx-row')].filter((row) => row.getBoundingClientRect().bottom > top).map((row) => Number(row.getAttribute('aria-rowindex'))));
  });
  const up = await scrollFrames(page, 0, SPEED[mode]);
  await page.waitForFunction(() => !document.querySelector('.hx-record.placeholder'), undefined, { timeout: 120_000, polling: 100 });
  const back = await holdings(page, cdp);
  const pagesFetched = program.args('history.Page').length;
  console.log(JSON.stringify({ mode, firstRow, pagesFetched, top, there, back, steady: describeFrames(steady), down: describeFrames(down), up: describeFrames(up) }, null, 1));
  await page.close();
});
