import { describe, expect, it } from 'vitest';
import {
  LogBook,
  MAX_EVENT_LINES,
  eventLine,
  failureLine,
  isErrorLine,
  portAllowsAction,
  stateLine,
} from '../../src/panel-rules';

describe('port enable rule', () => {
  it.each([
    ['', false], // empty text converts to 0 but is refused before conversion
    ['0', false],
    ['1', true],
    ['1.5', true],
    ['65535', true],
    ['65535.5', false],
    ['65536', false],
    ['-1', false],
    ['abc', false],
    [' 80 ', true],
    ['1e3', true],
    ['0x10', true],
    [' ', false],
  ])('%j enables the button: %s', (port, enabled) => {
    expect(portAllowsAction(port)).toBe(enabled);
  });
});

describe('error lines', () => {
  it.each([
    ['[ERROR] connection refused', true],
    ['[12:00:01] request failed [ERROR] inside', true],
    ['[12:00:01] ERROR: listen tcp :8899: bind: address already in use', false],
    ['[error] lower case', false],
    ['Command: Started', false],
  ])('%j is an error line: %s', (line, error) => {
    expect(isErrorLine(line)).toBe(error);
  });

  it('the page\'s own failure lines are error lines', () => {
    expect(isErrorLine(failureLine('boom'))).toBe(true);
  });
});

describe('failure lines', () => {
  it.each([
    ['a rejection text from the bridge', 'error parsing arguments: x', '[ERROR] error parsing arguments: x'],
    ['an error with a message', new TypeError('bridge gone'), '[ERROR] bridge gone'],
    ['an error without a message', new Error(''), '[ERROR] Error'],
    ['an object with a message', { message: 'from an object' }, '[ERROR] from an object'],
    ['a non-text message', { message: 42 }, '[ERROR] [object Object]'],
    ['undefined', undefined, '[ERROR] undefined'],
    ['null', null, '[ERROR] null'],
  ])('%s', (_case, reason, line) => {
    expect(failureLine(reason)).toBe(line);
  });
});

describe('lines of the program\'s state', () => {
  it.each([
    ['a log event\'s line is stamped with its own time', { text: 'App ready', at: 1734512345678 }, eventLine('App ready', new Date(1734512345678))],
    ['the first millisecond of the epoch is a time too', { text: 'early', at: 0 }, eventLine('early', new Date(0))],
    ['a line without a time is shown exactly', { text: 'Command: Started' }, 'Command: Started'],
  ])('%s', (_case, line, shown) => {
    expect(stateLine(line)).toBe(shown);
  });
});

describe('log trim', () => {
  function bookWith(eventLines: number): LogBook {
    const book = new LogBook();
    for (let i = 0; i < eventLines; i++) book.addEventLine(`line ${i}`);
    return book;
  }

  it('keeps 200 event lines and drops exactly the oldest beyond that', () => {
    const book = bookWith(MAX_EVENT_LINES);
    expect(book.lines).toHaveLength(200);
    expect(book.lines[0]).toBe('line 0');

    expect(book.addEventLine('line 200')).toBe(true);
    expect(book.lines).toHaveLength(200);
    expect(book.lines[0]).toBe('line 1');
    expect(book.lines.at(-1)).toBe('line 200');
  });

  it('does not drop at exactly 200', () => {
    const book = bookWith(199);
    expect(book.addEventLine('line 199')).toBe(false);
    expect(book.lines).toHaveLength(200);
  });

  it('replacing takes the program\'s lines as they are, and the next event trims only its one line', () => {
    const book = bookWith(3);
    const lines = Array.from({ length: MAX_EVENT_LINES + 2 }, (_, i) => `kept ${i}`);
    book.replace(lines);
    expect(book.lines).toEqual(lines);

    expect(book.addEventLine('next')).toBe(true);
    expect(book.lines).toHaveLength(202);
    expect(book.lines[0]).toBe('kept 1');
  });

  it('start and stop lines take the list past 200, and each later event drops only one line', () => {
    const book = bookWith(MAX_EVENT_LINES);
    book.addCommandLine('Command: Started');
    book.addCommandLine('[ERROR] refused');
    expect(book.lines).toHaveLength(202);

    expect(book.addEventLine('after 1')).toBe(true);
    expect(book.addEventLine('after 2')).toBe(true);
    expect(book.lines).toHaveLength(202);
    expect(book.lines.slice(0, 1)).toEqual(['line 2']);
    expect(book.lines.slice(-4)).toEqual(['Command: Started', '[ERROR] refused', 'after 1', 'after 2']);
  });

  it('clear empties the list, and the next event is its only line', () => {
    const book = bookWith(MAX_EVENT_LINES + 5);
    book.clear();
    expect(book.addEventLine('fresh')).toBe(false);
    expect(book.lines).toEqual(['fresh']);
  });
});
