import { mkdir } from 'node:fs/promises';
import type { Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser, type Browser } from './browser';
import { addFakeShell, callArgs, emit, emitEach, settle, subscriptions } from './fake-shell';
import { distDir, screenshotDir } from './paths';
import { serveFolder, type StaticServer } from './static-server';

let server: StaticServer;
let browser: Browser;
let page: Page;
let pageErrors: string[];

beforeAll(async () => {
  server = await serveFolder(distDir);
  browser = await launchBrowser();
  await mkdir(screenshotDir, { recursive: true });
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

/** Opens the panel with the fake shell; GetConfig stays unanswered until the test settles it. */
async function openPanel(): Promise<void> {
  page = await browser.context.newPage();
  pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(String(error)));
  page.on('console', (message) => {
    // The browser asks for a favicon by itself; the page names none.
    if (message.type() === 'error' && !message.location().url.endsWith('/favicon.ico')) pageErrors.push(message.text());
  });
  await addFakeShell(page);
  await page.goto(`${server.origin}/`);
  await page.waitForSelector('.app-container');
  await expect.poll(() => callArgs(page, 'GetConfig')).toEqual([[]]);
}

async function openWithSettings(port: string, isRunning: boolean): Promise<void> {
  await openPanel();
  await settle(page, 'GetConfig', 0, { value: { port, is_running: isRunning, db_path: '/data/records.db' } });
}

afterEach(async () => {
  expect(pageErrors).toEqual([]);
  await page?.close();
});

function shoot(name: string): Promise<Buffer> {
  return page.screenshot({ path: `${screenshotDir}/${name}.png` });
}

/** What the user sees of the state: badge, field, action button and the list's blocks. */
function readPanel(): Promise<Record<string, unknown>> {
  return page.evaluate(() => {
    const badge = document.querySelector('.status-badge')!;
    const field = document.querySelector<HTMLInputElement>('.port-group input')!;
    const action = document.querySelector<HTMLButtonElement>('.action-btn')!;
    return {
      badge: badge.textContent,
      badgeClass: badge.className,
      port: field.value,
      portDisabled: field.disabled,
      action: action.textContent,
      actionClass: action.className,
      actionDisabled: action.disabled,
      list: [...document.querySelectorAll('.log-list > *')].map((node) => `${node.className}: ${node.textContent}`),
    };
  });
}

function listLines(): Promise<string[]> {
  return page.$$eval('.log-list > .log-entry', (nodes) => nodes.map((node) => node.textContent ?? ''));
}

const STOPPED = {
  badge: '\u{1F534} Stopped',
  badgeClass: 'status-badge',
  portDisabled: false,
  action: '\u25B6 Start Server',
  actionClass: 'action-btn',
};
const RUNNING = {
  badge: '\u{1F7E2} Running',
  badgeClass: 'status-badge running',
  portDisabled: true,
  action: '\u23F9 Stop Server',
  actionClass: 'action-btn stop',
};
const EMPTY_LIST = ['log-empty: No logs yet...'];

function rgb(hex: string): string {
  const [r, g, b] = [1, 3, 5].map((at) => parseInt(hex.slice(at, at + 2), 16));
  return `rgb(${r}, ${g}, ${b})`;
}
const WHITE = rgb('#ffffff');
const CARD_SHADOW = 'rgba(0, 0, 0, 0.08) 0px 2px 8px 0px';
const NO_BORDER = { 'border-top-style': 'none', 'border-right-style': 'none', 'border-bottom-style': 'none', 'border-left-style': 'none' };
function padding(top: number, side: number): Record<string, string> {
  return {
    'padding-top': `${top}px`,
    'padding-bottom': `${top}px`,
    'padding-left': `${side}px`,
    'padding-right': `${side}px`,
  };
}
function border(width: string, color: string, sides = ['top', 'right', 'bottom', 'left']): Record<string, string> {
  return Object.fromEntries(
    sides.flatMap((side) => [
      [`border-${side}-width`, width],
      [`border-${side}-style`, 'solid'],
      [`border-${side}-color`, rgb(color)],
    ]),
  );
}

type StyleTable = [selector: string, styles: Record<string, string>][];

/** Computed styles that differ from the table, as readable lines. */
function styleMismatches(table: StyleTable): Promise<string[]> {
  return page.evaluate((rows) => {
    return rows.flatMap(([selector, styles]) => {
      const node = document.querySelector(selector);
      if (!node) return [`${selector}: missing`];
      const computed = getComputedStyle(node);
      return Object.entries(styles)
        .filter(([property, value]) => computed.getPropertyValue(property) !== value)
        .map(([property, value]) => `${selector} ${property}: ${computed.getPropertyValue(property)} (want ${value})`);
    });
  }, table);
}

const SYSTEM_FONTS = '-apple-system, BlinkMacSystemFont, "Segoe UI", Roboto';

// The design values for every element in the stopped state, straight from the styling table.
const STYLES: StyleTable = [
  [':root', { 'background-color': rgb('#1b2636'), color: WHITE, 'text-align': 'center' }],
  [
    'body',
    {
      'margin-top': '0px',
      'margin-left': '0px',
      color: WHITE,
      'font-family': `Nunito, ${SYSTEM_FONTS}, Oxygen, Ubuntu, Cantarell, "Fira Sans", "Droid Sans", "Helvetica Neue", sans-serif`,
    },
  ],
  ['#app', { height: '500px', 'text-align': 'center' }],
  [
    '.app-container',
    {
      width: '600px',
      height: '500px',
      display: 'flex',
      'flex-direction': 'column',
      'background-color': rgb('#f8f9fa'),
      'font-family': `${SYSTEM_FONTS}, sans-serif`,
      color: rgb('#333333'),
      'overflow-x': 'hidden',
      'overflow-y': 'hidden',
    },
  ],
  [
    '.titlebar',
    {
      display: 'flex',
      'flex-direction': 'row',
      'justify-content': 'space-between',
      'align-items': 'center',
      ...padding(10, 16),
      'background-color': rgb('#2c3e50'),
      color: WHITE,
      'font-weight': '600',
      'user-select': 'none',
      'flex-shrink': '0',
      '--varnelo-drag': 'drag',
      '-webkit-app-region': 'drag',
    },
  ],
  // The drag property is inherited, so what sits in the bar belongs to the drag region too.
  ['.titlebar h1', { 'font-size': '32px', 'font-weight': '700', 'margin-top': '0px', '--varnelo-drag': 'drag' }],
  [
    '.minimize-btn',
    {
      width: '28px',
      height: '28px',
      'background-color': 'rgba(0, 0, 0, 0)',
      ...NO_BORDER,
      color: WHITE,
      'font-size': '20px',
      cursor: 'pointer',
      display: 'flex',
      'align-items': 'center',
      'justify-content': 'center',
      'border-radius': '4px',
      'transition-property': 'background',
      'transition-duration': '0.2s',
      '--varnelo-drag': 'drag',
    },
  ],
  [
    '.main-content',
    {
      ...padding(16, 16),
      display: 'flex',
      'flex-direction': 'column',
      'row-gap': '16px',
      'flex-grow': '1',
      'overflow-y': 'hidden',
    },
  ],
  [
    '.control-panel',
    {
      display: 'flex',
      'flex-direction': 'row',
      'align-items': 'center',
      'column-gap': '16px',
      ...padding(16, 16),
      'background-color': WHITE,
      'border-top-left-radius': '10px',
      'border-bottom-right-radius': '10px',
      'box-shadow': CARD_SHADOW,
      'flex-shrink': '0',
    },
  ],
  [
    '.status-badge',
    {
      'font-weight': '600',
      ...padding(4, 12),
      'border-top-left-radius': '20px',
      'background-color': rgb('#ffebee'),
      color: rgb('#c62828'),
      'white-space': 'nowrap',
    },
  ],
  ['.port-group', { display: 'flex', 'align-items': 'center', 'column-gap': '8px', 'white-space': 'nowrap' }],
  ['.port-group label', { 'font-weight': '600', color: rgb('#444444') }],
  [
    '.port-group input',
    {
      width: '90px',
      ...padding(6, 10),
      ...border('1px', '#dddddd'),
      'border-top-left-radius': '6px',
      'font-size': '14px',
      'outline-style': 'none',
    },
  ],
  [
    '.action-btn',
    {
      ...padding(8, 16),
      ...NO_BORDER,
      'border-top-left-radius': '6px',
      'font-size': '14px',
      'font-weight': '600',
      cursor: 'pointer',
      'background-color': rgb('#4a90e2'),
      color: WHITE,
      'white-space': 'nowrap',
      opacity: '1',
      filter: 'none',
    },
  ],
  [
    '.logs-section',
    {
      display: 'flex',
      'flex-direction': 'column',
      'flex-grow': '1',
      'background-color': WHITE,
      'border-top-left-radius': '10px',
      'box-shadow': CARD_SHADOW,
      'overflow-y': 'hidden',
    },
  ],
  [
    '.logs-header',
    {
      display: 'flex',
      'justify-content': 'space-between',
      'align-items': 'center',
      ...padding(12, 16),
      ...border('1px', '#eeeeee', ['bottom']),
      'border-top-style': 'none',
    },
  ],
  ['.logs-header h2', { 'font-size': '16px', color: rgb('#444444'), 'margin-top': '0px' }],
  [
    '.clear-btn',
    {
      ...padding(4, 10),
      'font-size': '13px',
      'background-color': rgb('#f1f3f4'),
      ...border('1px', '#dddddd'),
      'border-top-left-radius': '4px',
      cursor: 'pointer',
      color: rgb('#555555'),
    },
  ],
  [
    '.log-list',
    {
      'flex-grow': '1',
      ...padding(12, 12),
      'overflow-y': 'auto',
      'background-color': rgb('#2d2d2d'),
      color: rgb('#f8f8f2'),
      'font-family': 'Consolas, "Courier New", monospace',
      'font-size': '12px',
      'line-height': '16.8px',
      'white-space': 'pre-wrap',
      'overflow-wrap': 'break-word',
    },
  ],
  ['.log-empty', { color: rgb('#aaaaaa'), 'font-style': 'italic', 'text-align': 'center', ...padding(20, 0) }],
];

// The panel's element tree in document order, as tag.class.
const OUTLINE = [
  'div.app-container',
  ' div.titlebar',
  '  h1',
  '  button.minimize-btn',
  ' div.main-content',
  '  div.control-panel',
  '   span.status-badge',
  '   div.port-group',
  '    label',
  '    input',
  '   button.action-btn',
  '  div.logs-section',
  '   div.logs-header',
  '    h2',
  '    button.clear-btn',
  '   div.log-list',
  '    div.log-empty',
];

describe('before the settings arrive', () => {
  it('shows the initial state, every element in order with its texts, and subscribes to nothing yet', async () => {
    await openPanel();
    expect(await readPanel()).toEqual({ ...STOPPED, port: '8899', actionDisabled: false, list: EMPTY_LIST });

    const outline = await page.evaluate(() => {
      const lines: string[] = [];
      const walk = (node: Element, depth: number) => {
        lines.push(`${' '.repeat(depth)}${[node.tagName.toLowerCase(), ...node.classList].join('.')}`);
        for (const child of node.children) walk(child, depth + 1);
      };
      for (const child of document.getElementById('app')!.children) walk(child, 0);
      return lines;
    });
    expect(outline).toEqual(OUTLINE);

    const texts = await page.evaluate(() => {
      const field = document.querySelector<HTMLInputElement>('.port-group input')!;
      const minimize = document.querySelector<HTMLButtonElement>('.minimize-btn')!;
      return {
        title: document.querySelector('.titlebar h1')!.textContent,
        minimize: minimize.textContent,
        tooltip: minimize.title,
        label: document.querySelector('.port-group label')!.textContent,
        labelTarget: document.querySelector<HTMLLabelElement>('.port-group label')!.control === field,
        field: [field.type, field.min, field.max, field.placeholder],
        logs: document.querySelector('.logs-header h2')!.textContent,
        clear: document.querySelector('.clear-btn')!.textContent,
        inlineDrag: document.querySelector<HTMLElement>('.titlebar')!.style.getPropertyValue('--varnelo-drag'),
      };
    });
    expect(texts).toEqual({
      title: '\u{1F5BC}\u{FE0F} Varnelo Desktop Server',
      minimize: '\u2014',
      tooltip: 'Minimize to tray',
      label: 'Port:',
      labelTarget: true,
      field: ['number', '1', '65535', '8899'],
      logs: '\u{1F4CB} Logs',
      clear: 'Clear',
      inlineDrag: 'drag',
    });
    expect(await subscriptions(page)).toEqual([]);
    await shoot('1-initial');
  });

  it('matches the styling table, and every element starts from zero margin with border-box sizing', async () => {
    await openPanel();
    expect(await styleMismatches(STYLES)).toEqual([]);

    const unreset = await page.evaluate(() =>
      [...document.querySelectorAll('#app *')]
        .map((node) => [node, getComputedStyle(node)] as const)
        .filter(([, style]) => style.boxSizing !== 'border-box' || style.marginTop !== '0px' || style.marginLeft !== '0px')
        .map(([node]) => node.className || node.tagName),
    );
    // The headings lose the web view's default margins too.
    expect(unreset).toEqual([]);
  });

  it('keeps its initial state and listens to nothing when the settings cannot be read', async () => {
    await openPanel();
    await settle(page, 'GetConfig', 0, { reason: 'error parsing arguments: x' });
    expect(await subscriptions(page)).toEqual([]);
    expect(await readPanel()).toEqual({ ...STOPPED, port: '8899', actionDisabled: false, list: EMPTY_LIST });
  });
});

describe('settings', () => {
  it('port 9000, running: the field shows 9000 disabled, the badge is green, Stop is red; then both events are subscribed in order', async () => {
    await openWithSettings('9000', true);
    expect(await readPanel()).toEqual({ ...RUNNING, port: '9000', actionDisabled: false, list: EMPTY_LIST });
    expect(await subscriptions(page)).toEqual(['log', 'status_change']);
    expect(
      await styleMismatches([
        ['.status-badge', { 'background-color': rgb('#e8f5e9'), color: rgb('#2e7d32') }],
        ['.action-btn', { 'background-color': rgb('#e53935'), color: WHITE, opacity: '1' }],
        ['.port-group input', { 'background-color': rgb('#f5f5f5'), color: rgb('#888888') }],
      ]),
    ).toEqual([]);
    await shoot('2-running');
  });

  it.each([
    ['', false, 'an empty port leaves the placeholder and a disabled Start'],
    ['abc', false, 'a hand-edited port disables Start'],
    ['abc', true, 'a hand-edited port disables Stop as well'],
    ['65536', true, 'out of range while running'],
  ])('port %j, running %s: %s', async (port, isRunning) => {
    await openWithSettings(port, isRunning);
    const state = await readPanel();
    expect(state).toMatchObject({ ...(isRunning ? RUNNING : STOPPED), actionDisabled: true });
    expect(
      await page.$eval('.port-group input', (field: HTMLInputElement) => [field.value, field.placeholder]),
    ).toEqual([port === '65536' ? '65536' : '', '8899']);
    await page.click('.action-btn', { force: true });
    expect(await callArgs(page, 'ToggleServer')).toEqual([]);
  });
});

describe('port field', () => {
  it.each([
    ['', true],
    ['0', true],
    ['1', false],
    ['1.5', false],
    ['65535', false],
    ['65536', true],
    ['1e3', false],
  ])('typing %j disables the action button: %s', async (typed, disabled) => {
    await openWithSettings('8899', false);
    await page.fill('.port-group input', typed);
    expect(await page.$eval('.action-btn', (node: HTMLButtonElement) => node.disabled)).toBe(disabled);
  });

  it('is focused with the accent border; disabled Start is dimmed with the not-allowed cursor', async () => {
    await openWithSettings('8899', false);
    await page.focus('.port-group input');
    await page.fill('.port-group input', '');
    expect(
      await styleMismatches([
        ['.port-group input', { 'border-top-color': rgb('#4a90e2'), 'outline-style': 'none' }],
        ['.action-btn', { opacity: '0.6', cursor: 'not-allowed' }],
      ]),
    ).toEqual([]);
    await page.hover('.action-btn', { force: true });
    expect(await styleMismatches([['.action-btn', { filter: 'none' }]])).toEqual([]);
  });
});

describe('hover', () => {
  it.each([
    ['.minimize-btn', { 'background-color': 'rgba(255, 255, 255, 0.2)' }],
    ['.clear-btn', { 'background-color': rgb('#e0e0e0') }],
    ['.action-btn', { filter: 'brightness(1.1)' }],
  ])('%s', async (selector, styles) => {
    await openWithSettings('8899', false);
    await page.hover(selector);
    // The minimise button fades its background in over 0.2 s.
    await expect.poll(() => styleMismatches([[selector, styles]])).toEqual([]);
  });
});

describe('start and stop', () => {
  it('types 9000 and starts: the call gets true and the text "9000"; the result turns the panel to running', async () => {
    await openWithSettings('8899', false);
    await page.fill('.port-group input', '9000');
    await page.click('.action-btn');
    expect(await callArgs(page, 'ToggleServer')).toEqual([[true, '9000']]);
    // Nothing changes until the call completes.
    expect(await readPanel()).toMatchObject({ ...STOPPED, port: '9000', list: EMPTY_LIST });

    await settle(page, 'ToggleServer', 0, { value: 'Started' });
    expect(await readPanel()).toEqual({
      ...RUNNING,
      port: '9000',
      actionDisabled: false,
      list: ['log-entry: Command: Started'],
    });

    await page.click('.action-btn');
    expect((await callArgs(page, 'ToggleServer'))[1]).toEqual([false, '9000']);
    await settle(page, 'ToggleServer', 1, { value: 'Stopped' });
    expect(await readPanel()).toMatchObject({ ...STOPPED, list: ['log-entry: Command: Started', 'log-entry: Command: Stopped'] });
  });

  it('two quick clicks send two start calls; each completion is shown in the order it arrives', async () => {
    await openWithSettings('8899', false);
    await page.click('.action-btn');
    await page.click('.action-btn');
    expect(await callArgs(page, 'ToggleServer')).toEqual([
      [true, '8899'],
      [true, '8899'],
    ]);
    await settle(page, 'ToggleServer', 1, { value: 'Started' });
    await settle(page, 'ToggleServer', 0, { reason: 'busy' });
    expect(await readPanel()).toMatchObject({
      ...RUNNING,
      list: ['log-entry: Command: Started', 'log-entry error: [ERROR] busy'],
    });
  });

  it('a start on a taken port: Started, the application\'s lines, then status_change false ends at Stopped; a failed retry adds a red line', async () => {
    await openWithSettings('8899', false);
    await page.click('.action-btn');
    await settle(page, 'ToggleServer', 0, { value: 'Started' });
    await emit(page, 'log', 'Starting HTTP server on port 8899');
    await emit(page, 'log', 'ERROR: listen tcp :8899: bind: address already in use');
    await emit(page, 'status_change', false);
    await page.click('.action-btn');
    expect((await callArgs(page, 'ToggleServer'))[1]).toEqual([true, '8899']);
    await settle(page, 'ToggleServer', 1, { reason: 'error parsing arguments: <none>' });

    const state = await readPanel();
    expect(state).toMatchObject({ ...STOPPED, port: '8899', actionDisabled: false });
    expect(state.list).toEqual([
      'log-entry: Command: Started',
      expect.stringMatching(/^log-entry: \[.+\] Starting HTTP server on port 8899$/),
      expect.stringMatching(/^log-entry: \[.+\] ERROR: listen tcp :8899: bind: address already in use$/),
      'log-entry error: [ERROR] error parsing arguments: <none>',
    ]);
    const colours = await page.$$eval('.log-entry', (nodes) => nodes.map((node) => getComputedStyle(node).color));
    const plain = rgb('#f8f8f2');
    expect(colours).toEqual([plain, plain, plain, rgb('#ff6b6b')]);
    expect(await styleMismatches([['.log-entry', { 'text-align': 'left', 'margin-bottom': '4px' }]])).toEqual([]);
    await shoot('3-stopped-after-failure');
  });

  it('a status_change that arrives before the start completes is overruled by the completion', async () => {
    await openWithSettings('8899', false);
    await page.click('.action-btn');
    await emit(page, 'status_change', false);
    await settle(page, 'ToggleServer', 0, { value: 'Started' });
    expect(await readPanel()).toMatchObject(RUNNING);
    await emit(page, 'status_change', false);
    expect(await readPanel()).toMatchObject(STOPPED);
  });
});

describe('log list', () => {
  it('stamps each event with the local time of day in the page\'s locale', async () => {
    await openWithSettings('8899', false);
    await emit(page, 'log', 'App ready');
    // en-US: hours without a leading zero, then AM or PM.
    expect(await listLines()).toEqual([expect.stringMatching(/^\[\d{1,2}:\d{2}:\d{2}\s[AP]M\] App ready$/)]);
  });

  it('shows markup characters literally and never runs them', async () => {
    await openWithSettings('8899', false);
    const text = '<b>bold</b> & <img src=x onerror="window.ran=1"> &amp; /check?url=a&b=<c>';
    await emit(page, 'log', text);
    await page.click('.action-btn');
    await settle(page, 'ToggleServer', 0, { reason: '<i>not italic</i> & co' });
    expect(await listLines()).toEqual([expect.stringMatching(/\] <b>bold<\/b> & <img/), '[ERROR] <i>not italic</i> & co']);
    expect(await listLines().then((lines) => lines[0].endsWith(`] ${text}`))).toBe(true);
    expect(await page.$$eval('.log-entry *', (nodes) => nodes.length)).toBe(0);
    expect(await page.evaluate(() => (window as { ran?: number }).ran)).toBeUndefined();
    expect(await page.innerText('.log-list')).toContain('<b>bold</b> & <img src=x');
    await shoot('4-error-and-markup-lines');
  });

  it('keeps 200 lines per event, dropping one oldest line; start and stop lines take it past 200', async () => {
    await openWithSettings('8899', false);
    await emitEach(page, 'log', Array.from({ length: 205 }, (_, i) => `line ${i}`));
    let lines = await listLines();
    expect(lines).toHaveLength(200);
    expect(lines[0]).toMatch(/\] line 5$/);
    expect(lines[199]).toMatch(/\] line 204$/);

    await page.click('.action-btn');
    await settle(page, 'ToggleServer', 0, { value: 'Started' });
    await page.click('.action-btn');
    await settle(page, 'ToggleServer', 1, { reason: 'refused' });
    expect(await listLines()).toHaveLength(202);

    await emitEach(page, 'log', ['after 1', 'after 2']);
    lines = await listLines();
    expect(lines).toHaveLength(202);
    expect(lines[0]).toMatch(/\] line 7$/);
    expect(lines.slice(-4)).toEqual([
      'Command: Started',
      '[ERROR] refused',
      expect.stringMatching(/\] after 1$/),
      expect.stringMatching(/\] after 2$/),
    ]);
  });

  it('scrolls to the newest line after each line, wherever the user had scrolled', async () => {
    await openWithSettings('8899', false);
    const atEnd = () =>
      page.$eval('.log-list', (list) => list.scrollHeight > list.clientHeight && list.scrollTop + list.clientHeight >= list.scrollHeight - 1);

    // Long lines wrap, so the scroll height has to include the whole last block.
    await emitEach(page, 'log', Array.from({ length: 40 }, (_, i) => `line ${i} ${'x'.repeat(i % 3 === 0 ? 300 : 10)}`));
    expect(await atEnd()).toBe(true);

    await page.$eval('.log-list', (list) => list.scrollTo(0, 0));
    await emit(page, 'log', 'newest');
    expect(await atEnd()).toBe(true);

    await page.$eval('.log-list', (list) => list.scrollTo(0, 0));
    await page.click('.action-btn');
    await settle(page, 'ToggleServer', 0, { reason: 'refused' });
    expect(await atEnd()).toBe(true);
    // The newest block is inside the visible part of the list.
    expect(
      await page.$eval('.log-list', (list) => {
        const last = list.lastElementChild!.getBoundingClientRect();
        const box = list.getBoundingClientRect();
        return last.bottom <= box.bottom && last.top >= box.top;
      }),
    ).toBe(true);
    await shoot('5-scrolled-list');
  });

  it('Clear empties the list; one event afterwards is its only line', async () => {
    await openWithSettings('8899', false);
    await emitEach(page, 'log', ['one', 'two', 'three']);
    await page.click('.clear-btn');
    expect((await readPanel()).list).toEqual(EMPTY_LIST);
    await emit(page, 'log', 'fresh');
    expect((await readPanel()).list).toEqual([expect.stringMatching(/^log-entry: \[.+\] fresh$/)]);
  });
});

describe('minimise button', () => {
  it('calls HideToTray with no arguments and shows nothing when it fails', async () => {
    await openWithSettings('8899', false);
    await page.click('.minimize-btn');
    expect(await callArgs(page, 'HideToTray')).toEqual([[]]);
    await settle(page, 'HideToTray', 0, { reason: 'no window' });
    expect(await readPanel()).toMatchObject({ ...STOPPED, list: EMPTY_LIST });
    expect(await callArgs(page, 'ShowMe')).toEqual([]);
  });
});

describe('resources', () => {
  it('loads only from its own origin, and the Nunito face comes from the packaged file', async () => {
    const outside: string[] = [];
    await openPanel();
    page.on('request', (request) => {
      if (!request.url().startsWith(server.origin)) outside.push(request.url());
    });
    const loaded = await page.evaluate(async () => {
      const faces = await document.fonts.load('16px Nunito');
      return faces.map((face) => [face.family, face.weight, face.style, face.status]);
    });
    expect(loaded).toEqual([['Nunito', '400', 'normal', 'loaded']]);
    expect(server.served).toContainEqual({ path: expect.stringMatching(/^\/assets\/nunito-latin-400-normal-.*\.woff2$/), status: 200 });
    expect(server.served.filter((entry) => entry.status !== 200 && entry.path !== '/favicon.ico')).toEqual([]);
    expect(outside).toEqual([]);
  });
});
