import { mkdir } from 'node:fs/promises';
import type { Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { PanelState } from '../../src/bridge';
import { launchBrowser, type Browser } from './browser';
import { FakeProgram, INITIAL_STATE, type Outcome } from './fake-program';
import { distDir, screenshotDir } from './paths';
import { serveFolder, type StaticServer } from './static-server';

const TOGGLE = 'main.App.ToggleServer';
const STATE_SHOWN = 'varnelo-state-shown';

let program: FakeProgram;
let server: StaticServer;
let browser: Browser;
let page: Page;
let pageErrors: string[];
let expectedErrors: unknown[];

beforeAll(async () => {
  program = new FakeProgram();
  server = await serveFolder(distDir, program.routes);
  browser = await launchBrowser();
  await mkdir(screenshotDir, { recursive: true });
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

/**
 * Opens the panel on a program whose streams start with `state` (over the initial one), and returns
 * once the page shows it; with null the streams carry no state and this returns once one is open.
 */
async function openPanel(state: Partial<PanelState> | null = {}, beforeScripts?: (page: Page) => Promise<unknown>): Promise<void> {
  program.reset(state && { ...INITIAL_STATE, ...state });
  page = await browser.context.newPage();
  pageErrors = [];
  expectedErrors = [];
  page.on('pageerror', (error) => pageErrors.push(String(error)));
  page.on('console', (message) => {
    // The browser asks for a favicon by itself; the page names none.
    if (message.type() === 'error' && !message.location().url.endsWith('/favicon.ico')) pageErrors.push(message.text());
  });
  await beforeScripts?.(page);
  await page.goto(`${server.origin}/`);
  await page.waitForSelector('.app-container');
  if (state) await page.waitForFunction((mark) => performance.getEntriesByName(mark).length > 0, STATE_SHOWN, { polling: 50 });
  else await expect.poll(() => program.openStreams).toBe(1);
}

afterEach(async () => {
  expect(pageErrors).toEqual(expectedErrors);
  await page?.close();
});

/** Long enough for whatever was sent to reach the page: for checking that something did not happen. */
function quietPeriod(): Promise<void> {
  return page.waitForTimeout(150);
}

function stateMarks(): Promise<number> {
  return page.evaluate((mark) => performance.getEntriesByName(mark).length, STATE_SHOWN);
}

/** A log event's time on 18 December 2024, UTC, as the program stamps it. */
function at(hours: number, minutes: number, seconds: number): number {
  return Date.UTC(2024, 11, 18, hours, minutes, seconds);
}
const AT = at(15, 4, 5);
const AT_SHOWN = '[3:04:05 PM]';

function emitLogs(texts: string[]): void {
  for (const text of texts) program.emit('log', text, AT);
}

/** Starts the server the way the program reports a completed start. */
function reportStarted(): void {
  program.emit('status_change', true);
  program.emit('command', 'Command: Started');
}

async function clickAndAnswer(index: number, outcome: Outcome): Promise<void> {
  await page.click('.action-btn');
  await expect.poll(() => program.args(TOGGLE)).toHaveLength(index + 1);
  program.answer(TOGGLE, index, outcome);
}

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

/** The list is scrolled to its end and its newest block is wholly inside the visible part. */
function listEndsInView(): Promise<boolean> {
  return page.$eval('.log-list', (list) => {
    const last = list.lastElementChild!.getBoundingClientRect();
    const box = list.getBoundingClientRect();
    const scrolledToEnd = list.scrollHeight > list.clientHeight && list.scrollTop + list.clientHeight >= list.scrollHeight - 1;
    return scrolledToEnd && last.bottom <= box.bottom && last.top >= box.top;
  });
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

describe('before the program\'s state arrives', () => {
  it('shows the initial state, every element in order with its texts, and has opened the event stream', async () => {
    await openPanel(null);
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

  it('applies no event ahead of the state, and stays in its initial state while none comes', async () => {
    await openPanel(null);
    program.emit('log', 'early', AT);
    reportStarted();
    await quietPeriod();
    expect(await readPanel()).toEqual({ ...STOPPED, port: '8899', actionDisabled: false, list: EMPTY_LIST });
    expect(await stateMarks()).toBe(0);
  });
});

describe('the program\'s state', () => {
  it('restores port, running flag and the list: log lines stamped with their own time, others as they are, errors red, scrolled to the end', async () => {
    const requests = Array.from({ length: 30 }, (_, i) => `request ${i} ${'x'.repeat(i % 3 === 0 ? 300 : 10)}`);
    await openPanel({
      port: '9000',
      is_running: true,
      lines: [
        { text: 'App ready', at: at(8, 59, 5) },
        { text: 'Command: Started' },
        { text: '[ERROR] listen tcp :9000: bind: address already in use' },
        ...requests.map((text) => ({ text, at: AT })),
      ],
    });
    expect(await readPanel()).toEqual({
      ...RUNNING,
      port: '9000',
      actionDisabled: false,
      list: [
        'log-entry: [8:59:05 AM] App ready',
        'log-entry: Command: Started',
        'log-entry error: [ERROR] listen tcp :9000: bind: address already in use',
        ...requests.map((text) => `log-entry: ${AT_SHOWN} ${text}`),
      ],
    });
    expect(await listEndsInView()).toBe(true);
    const colours = await page.$$eval('.log-entry', (nodes) => nodes.slice(0, 3).map((node) => getComputedStyle(node).color));
    expect(colours).toEqual([rgb('#f8f8f2'), rgb('#f8f8f2'), rgb('#ff6b6b')]);
    expect(
      await styleMismatches([
        ['.status-badge', { 'background-color': rgb('#e8f5e9'), color: rgb('#2e7d32') }],
        ['.action-btn', { 'background-color': rgb('#e53935'), color: WHITE, opacity: '1' }],
        ['.port-group input', { 'background-color': rgb('#f5f5f5'), color: rgb('#888888') }],
      ]),
    ).toEqual([]);
    await page.$eval('.log-list', (list) => list.scrollTo(0, 0));
    await shoot('2-running');
  });

  it.each([
    ['', false, 'an empty port leaves the placeholder and a disabled Start'],
    ['abc', false, 'a hand-edited port disables Start'],
    ['abc', true, 'a hand-edited port disables Stop as well'],
    ['65536', true, 'out of range while running'],
  ])('port %j, running %s: %s', async (port, isRunning) => {
    await openPanel({ port, is_running: isRunning });
    const state = await readPanel();
    expect(state).toMatchObject({ ...(isRunning ? RUNNING : STOPPED), actionDisabled: true });
    expect(
      await page.$eval('.port-group input', (field: HTMLInputElement) => [field.value, field.placeholder]),
    ).toEqual([port === '65536' ? '65536' : '', '8899']);
    await page.click('.action-btn', { force: true });
    await quietPeriod();
    expect(program.args(TOGGLE)).toEqual([]);
  });

  it('a reopened stream\'s state replaces everything shown; the first frame with a state is marked once', async () => {
    await openPanel({ lines: [{ text: 'old', at: AT }] });
    await page.fill('.port-group input', '9100');
    emitLogs(['before']);
    program.emit('command', '[ERROR] refused');
    await expect.poll(listLines).toHaveLength(3);

    program.setState({ port: '9200', is_running: true, lines: [{ text: 'Command: Started' }] });
    program.dropStreams();
    await expect
      .poll(readPanel)
      .toEqual({ ...RUNNING, port: '9200', actionDisabled: false, list: ['log-entry: Command: Started'] });
    emitLogs(['after']);
    await expect.poll(listLines).toEqual(['Command: Started', `${AT_SHOWN} after`]);
    expect(await stateMarks()).toBe(1);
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
  ])('typing %j disables the action button: %s; the text goes to the program', async (typed, disabled) => {
    await openPanel();
    await page.fill('.port-group input', typed);
    expect(await page.$eval('.action-btn', (node: HTMLButtonElement) => node.disabled)).toBe(disabled);
    await expect.poll(() => program.args('panel.SetPort')).toEqual([[typed]]);
  });

  it('is focused with the accent border; disabled Start is dimmed with the not-allowed cursor', async () => {
    await openPanel();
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
    await openPanel();
    await page.hover(selector);
    // The minimise button fades its background in over 0.2 s.
    await expect.poll(() => styleMismatches([[selector, styles]])).toEqual([]);
  });
});

describe('start and stop', () => {
  it('types 9000 and starts: the call gets true and "9000"; the program\'s events, not the answer, turn the panel', async () => {
    await openPanel();
    await page.fill('.port-group input', '9000');
    await clickAndAnswer(0, { result: 'Started' });
    expect(program.args(TOGGLE)).toEqual([[true, '9000']]);
    await quietPeriod();
    expect(await readPanel()).toMatchObject({ ...STOPPED, port: '9000', list: EMPTY_LIST });

    reportStarted();
    await expect
      .poll(readPanel)
      .toEqual({ ...RUNNING, port: '9000', actionDisabled: false, list: ['log-entry: Command: Started'] });

    await clickAndAnswer(1, { result: 'Stopped' });
    expect(program.args(TOGGLE)[1]).toEqual([false, '9000']);
    program.emit('status_change', false);
    program.emit('command', 'Command: Stopped');
    await expect
      .poll(readPanel)
      .toMatchObject({ ...STOPPED, list: ['log-entry: Command: Started', 'log-entry: Command: Stopped'] });
  });

  it('two quick clicks send two start calls', async () => {
    await openPanel();
    await page.click('.action-btn');
    await page.click('.action-btn');
    await expect.poll(() => program.args(TOGGLE)).toEqual([
      [true, '8899'],
      [true, '8899'],
    ]);
  });

  it('a start on a taken port: Started, the program\'s lines, then status_change false ends at Stopped', async () => {
    await openPanel();
    await clickAndAnswer(0, { result: 'Started' });
    reportStarted();
    emitLogs(['Starting HTTP server on port 8899', 'ERROR: listen tcp :8899: bind: address already in use']);
    program.emit('status_change', false);
    await clickAndAnswer(1, { error: 'listen tcp :8899: bind: address already in use' });
    expect(program.args(TOGGLE)[1]).toEqual([true, '8899']);
    program.emit('command', '[ERROR] listen tcp :8899: bind: address already in use');

    await expect.poll(() => readPanel().then((state) => state.list)).toHaveLength(4);
    expect(await readPanel()).toEqual({
      ...STOPPED,
      port: '8899',
      actionDisabled: false,
      list: [
        'log-entry: Command: Started',
        `log-entry: ${AT_SHOWN} Starting HTTP server on port 8899`,
        `log-entry: ${AT_SHOWN} ERROR: listen tcp :8899: bind: address already in use`,
        'log-entry error: [ERROR] listen tcp :8899: bind: address already in use',
      ],
    });
    const colours = await page.$$eval('.log-entry', (nodes) => nodes.map((node) => getComputedStyle(node).color));
    const plain = rgb('#f8f8f2');
    expect(colours).toEqual([plain, plain, plain, rgb('#ff6b6b')]);
    expect(await styleMismatches([['.log-entry', { 'text-align': 'left', 'margin-bottom': '4px' }]])).toEqual([]);
    await shoot('3-stopped-after-failure');
  });

  it.each([
    [
      'refused by the program: the program\'s own line is the only one',
      { error: 'port 8899 is taken' },
      ['[ERROR] port 8899 is taken'],
      '[ERROR] port 8899 is taken',
      [],
    ],
    [
      'never answered: the page adds a line of its own',
      { status: 503, statusText: 'Service Unavailable' },
      [],
      '[ERROR] 503 Service Unavailable',
      // The browser reports the failed request itself.
      [expect.stringContaining('503 (Service Unavailable)')],
    ],
  ])('a start %s', async (_, outcome: Outcome, programLines: string[], shown, consoleErrors: unknown[]) => {
    await openPanel();
    expectedErrors = consoleErrors;
    await clickAndAnswer(0, outcome);
    for (const line of programLines) program.emit('command', line);
    await expect.poll(listLines).toHaveLength(1);
    await quietPeriod();
    expect(await readPanel()).toMatchObject({ ...STOPPED, list: [`log-entry error: ${shown}`] });
  });
});

describe('log list', () => {
  it('stamps each event with the time of day the program got it, in the page\'s locale and time zone', async () => {
    await openPanel();
    program.emit('log', 'App ready', at(0, 0, 7));
    program.emit('log', 'request', AT);
    // en-US: hours without a leading zero, then AM or PM.
    await expect.poll(listLines).toEqual(['[12:00:07 AM] App ready', `${AT_SHOWN} request`]);
  });

  it('shows markup characters literally and never runs them', async () => {
    await openPanel();
    const text = '<b>bold</b> & <img src=x onerror="window.ran=1"> &amp; /check?url=a&b=<c>';
    emitLogs([text]);
    program.emit('command', '[ERROR] <i>not italic</i> & co');
    await expect.poll(listLines).toEqual([`${AT_SHOWN} ${text}`, '[ERROR] <i>not italic</i> & co']);
    expect(await page.$$eval('.log-entry *', (nodes) => nodes.length)).toBe(0);
    expect(await page.evaluate(() => (window as { ran?: number }).ran)).toBeUndefined();
    expect(await page.innerText('.log-list')).toContain('<b>bold</b> & <img src=x');
    await shoot('4-error-and-markup-lines');
  });

  it('keeps 200 lines per event, dropping one oldest line; start and stop lines take it past 200', async () => {
    await openPanel();
    emitLogs(Array.from({ length: 205 }, (_, i) => `line ${i}`));
    await expect.poll(() => listLines().then((lines) => lines.at(-1))).toBe(`${AT_SHOWN} line 204`);
    let lines = await listLines();
    expect(lines).toHaveLength(200);
    expect(lines[0]).toBe(`${AT_SHOWN} line 5`);

    program.emit('command', 'Command: Started');
    program.emit('command', '[ERROR] refused');
    await expect.poll(listLines).toHaveLength(202);

    emitLogs(['after 1', 'after 2']);
    await expect.poll(() => listLines().then((all) => all.at(-1))).toBe(`${AT_SHOWN} after 2`);
    lines = await listLines();
    expect(lines).toHaveLength(202);
    expect(lines[0]).toBe(`${AT_SHOWN} line 7`);
    expect(lines.slice(-4)).toEqual(['Command: Started', '[ERROR] refused', `${AT_SHOWN} after 1`, `${AT_SHOWN} after 2`]);
  });

  it('scrolls to the newest line after each line, wherever the user had scrolled', async () => {
    await openPanel();
    // Long lines wrap, so the scroll height has to include the whole last block.
    emitLogs(Array.from({ length: 40 }, (_, i) => `line ${i} ${'x'.repeat(i % 3 === 0 ? 300 : 10)}`));
    await expect.poll(listLines).toHaveLength(40);
    expect(await listEndsInView()).toBe(true);

    await page.$eval('.log-list', (list) => list.scrollTo(0, 0));
    emitLogs(['newest']);
    await expect.poll(listLines).toHaveLength(41);
    expect(await listEndsInView()).toBe(true);

    await page.$eval('.log-list', (list) => list.scrollTo(0, 0));
    program.emit('command', 'Command: Started');
    await expect.poll(listLines).toHaveLength(42);
    expect(await listEndsInView()).toBe(true);
    await shoot('5-scrolled-list');
  });

  it('Clear empties the list at once and tells the program; one event afterwards is its only line', async () => {
    await openPanel({ lines: [{ text: 'one', at: AT }, { text: 'Command: Started' }] });
    await page.click('.clear-btn');
    expect((await readPanel()).list).toEqual(EMPTY_LIST);
    await expect.poll(() => program.args('panel.Clear')).toEqual([[]]);
    emitLogs(['fresh']);
    await expect.poll(() => readPanel().then((state) => state.list)).toEqual([`log-entry: ${AT_SHOWN} fresh`]);
  });
});

describe('minimise button', () => {
  it('calls HideToTray with no arguments and shows nothing when it fails', async () => {
    await openPanel();
    await page.click('.minimize-btn');
    await expect.poll(() => program.args('main.App.HideToTray')).toEqual([[]]);
    program.answer('main.App.HideToTray', 0, { error: 'no window' });
    await quietPeriod();
    expect(await readPanel()).toMatchObject({ ...STOPPED, list: EMPTY_LIST });
  });
});

describe('window drag', () => {
  // What the Linux window host registers before the page's script runs.
  function installWindowHost(): void {
    const requests: unknown[] = [];
    Object.assign(window, {
      windowRequests: requests,
      webkit: { messageHandlers: { varneloWindow: { postMessage: (message: unknown) => requests.push(message) } } },
    });
  }

  it.each([
    ['a press on the title bar', 1, '.titlebar', {}],
    ['a press on the title', 1, '.titlebar h1', {}],
    ['a double click on the title bar, for its first press', 1, '.titlebar', { clickCount: 2 }],
    ['a right press on the title bar', 0, '.titlebar', { button: 'right' as const }],
    ['a press on the log list', 0, '.log-list', {}],
  ])('%s: %i request(s) to move the window', async (_, requests, selector, press) => {
    await openPanel({}, (page) => page.addInitScript(installWindowHost));
    await page.click(selector, { ...press, position: { x: 4, y: 4 } });
    expect(await page.evaluate(() => (window as unknown as { windowRequests: unknown[] }).windowRequests)).toEqual(
      Array(requests).fill('drag-press'),
    );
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
