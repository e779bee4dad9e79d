// Drives the control panel that varnelo-desktop-server.exe serves under Wine,
// in Debian's Chromium through Playwright (playwright-core of frontend/).
//   node windows_panel_driver.cjs <panel url> <free port> <taken port>
// Opens the panel at its one-time address, then: Start on the free port,
// Stop, a reload (the program's state as it was left), Start on the taken
// port. Prints one JSON object with the panel's state after each step.
const path = require('path');
const { chromium } = require(path.join(__dirname, '../../frontend/node_modules/playwright-core'));

const [url, freePort, takenPort] = process.argv.slice(2);

async function state(page) {
  return page.evaluate(() => ({
    badge: document.querySelector('.status-badge').textContent,
    port: document.querySelector('#port').value,
    portDisabled: document.querySelector('#port').disabled,
    action: document.querySelector('.action-btn').textContent,
    empty: document.querySelector('.log-empty') !== null,
    lines: [...document.querySelectorAll('.log-entry')].map((e) => e.textContent),
  }));
}

// The page marks the first frame that shows the program's state.
async function stateShown(page) {
  await page.waitForFunction(() => performance.getEntriesByName('varnelo-state-shown').length > 0, null, {
    timeout: 30000,
  });
}

async function lineArrives(page, fragment) {
  await page.waitForFunction(
    (text) => [...document.querySelectorAll('.log-entry')].some((e) => e.textContent.includes(text)),
    fragment,
    { timeout: 30000 },
  );
}

(async () => {
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
  const result = {};
  try {
    const page = await browser.newPage({ viewport: { width: 600, height: 500 } });
    await page.goto(url);
    result.address = page.url();
    result.title = await page.title();
    await stateShown(page);
    result.first = await state(page);

    await page.fill('#port', freePort);
    await page.click('.action-btn');
    await page.waitForSelector('text=Running');
    await lineArrives(page, 'HTTP Service starting on');
    await lineArrives(page, 'Command: Started');
    result.started = await state(page);

    await page.click('.action-btn');
    // The stop's log line comes before its outcome.
    await lineArrives(page, 'Command: Stopped');
    result.stopped = await state(page);

    await page.reload();
    await stateShown(page);
    result.reloaded = await state(page);

    await page.fill('#port', takenPort);
    await page.click('.action-btn');
    await lineArrives(page, 'HTTP Server crashed');
    await page.waitForFunction(() => document.querySelector('.status-badge').textContent.includes('Stopped'));
    result.failed = await state(page);
    if (process.env.PANEL_SCREENSHOT) await page.screenshot({ path: process.env.PANEL_SCREENSHOT });
  } finally {
    await browser.close();
  }
  process.stdout.write(JSON.stringify(result));
})().catch((error) => {
  process.stderr.write(String(error && error.stack ? error.stack : error));
  process.exit(1);
});
