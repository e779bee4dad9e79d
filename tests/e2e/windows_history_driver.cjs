// Drives the download history that varnelo-desktop-server.exe serves under
// Wine, in Debian's Chromium through Playwright (playwright-core of frontend/).
//   node windows_history_driver.cjs <history url> <records> <search> <found> <remove>
//   node windows_history_driver.cjs <history url> <records> --find-moved
// Opens the history at its one-time address and waits for <records> records,
// each with its thumbnail loaded or marked missing; then shows them as a list
// and as the grid again, types <search> (which <found> records match), clears
// it, removes the record named <remove> and undoes that. With --find-moved it
// clicks "Find moved files..." instead, prints "asked" on standard error for
// the one who answers the folder dialog, and waits for the search's outcome.
// Prints one JSON object with what the page showed after each step; with
// HISTORY_SHOTS set, screenshots go into that folder.
const path = require('path');
const { chromium } = require(path.join(__dirname, '../../frontend/node_modules/playwright-core'));

const [url, records, search, found, remove] = process.argv.slice(2);
const shots = process.env.HISTORY_SHOTS;

// The records in the order they stand on the screen, each with its name,
// whether it is marked missing, and its thumbnail's natural width (null: none).
function shown() {
  const cells = [...document.querySelectorAll('.hx-record[data-id]')].sort((a, b) => {
    const [ra, rb] = [a.getBoundingClientRect(), b.getBoundingClientRect()];
    return ra.top - rb.top || ra.left - rb.left;
  });
  return {
    counts: document.querySelector('.hx-counts').textContent,
    days: [...document.querySelectorAll('.hx-day')].map((day) => day.textContent),
    records: cells.map((cell) => {
      const image = cell.querySelector('.hx-thumb img');
      return {
        id: Number(cell.dataset.id),
        name: cell.querySelector('.hx-name').textContent,
        missing: cell.classList.contains('missing'),
        thumb: image && image.complete ? image.naturalWidth : null,
      };
    }),
  };
}

// `count` records on the page, each with its thumbnail or marked missing.
async function showsSettled(page, count) {
  await page.waitForFunction(
    (n) => {
      const cells = [...document.querySelectorAll('.hx-record[data-id]')];
      return (
        cells.length === n &&
        cells.every((cell) => {
          const image = cell.querySelector('.hx-thumb img');
          return cell.classList.contains('missing') || (image && image.complete && image.naturalWidth > 0);
        })
      );
    },
    count,
    { timeout: 60000 },
  );
}

async function showsCount(page, count) {
  await page.waitForFunction((n) => document.querySelectorAll('.hx-record[data-id]').length === n, count, {
    timeout: 30000,
  });
}

async function shoot(page, name) {
  if (!shots) return;
  await page.waitForTimeout(400); // the thumbnails' fade-in
  await page.screenshot({ path: path.join(shots, name) });
}

// Shows the records as a list and as the grid again, searches, removes one
// record and undoes that.
async function browseSearchAndUndo(page, result) {
  await shoot(page, 'history-grid.png');

  await page.click('.hx-modes button:nth-child(2)');
  await page.waitForSelector('.hx-content.list');
  await showsSettled(page, Number(records));
  await shoot(page, 'history-list.png');
  await page.click('.hx-modes button:nth-child(1)');
  await page.waitForSelector('.hx-content.grid');

  await page.click('.hx-search');
  await page.keyboard.type(search, { delay: 40 });
  await showsCount(page, Number(found));
  result.searched = await page.evaluate(shown);
  await shoot(page, 'history-search.png');
  await page.fill('.hx-search', '');
  await showsSettled(page, Number(records));

  const removed = result.first.records.find((record) => record.name === remove);
  await page.click(`#record-${removed.id}`);
  await page.click('.hx-actions button:nth-child(4)');
  await showsCount(page, Number(records) - 1);
  // The program's count, asked again after the removal.
  await page.waitForFunction(
    (n) => document.querySelector('.hx-counts').textContent.startsWith(`${n} records`),
    Number(records) - 1,
  );
  result.removed = await page.evaluate(shown);
  result.removedMessage = await page.textContent('.hx-message-text');
  await page.click('.hx-undo');
  await showsSettled(page, Number(records));
  result.restored = await page.evaluate(shown);
}

// Asks for moved files; the folder dialog is the caller's to answer once
// "asked" is on standard error. Waits for the outcome and for the records
// linked again, none of them missing.
async function findMoved(page, result) {
  await page.click('.hx-find-moved');
  process.stderr.write('asked\n');
  await page.waitForFunction(
    () => /^(Found|No moved)/.test(document.querySelector('.hx-moved-text').textContent),
    undefined,
    { timeout: 120000 },
  );
  result.outcome = await page.textContent('.hx-moved-text');
  await page.waitForFunction(
    () => ![...document.querySelectorAll('.hx-record[data-id]')].some((cell) => cell.classList.contains('missing')),
    undefined,
    { timeout: 30000 },
  );
  await showsSettled(page, Number(records));
  result.found = await page.evaluate(shown);
  await shoot(page, 'history-moved.png');
}

(async () => {
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
  const result = {};
  try {
    const page = await browser.newPage({ viewport: { width: 960, height: 680 } });
    await page.goto(url);
    result.address = page.url();
    result.title = await page.title();
    await showsSettled(page, Number(records));
    result.first = await page.evaluate(shown);
    await (search === '--find-moved' ? findMoved : browseSearchAndUndo)(page, result);
  } finally {
    await browser.close();
  }
  process.stdout.write(JSON.stringify(result));
})().catch((error) => {
  process.stderr.write(String(error && error.stack ? error.stack : error));
  process.exit(1);
});
