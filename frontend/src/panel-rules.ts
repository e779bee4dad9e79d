// The panel's rules that need no page: which ports allow Start/Stop, the forms of the log lines
// and how long the list may grow.

import type { StateLine } from './bridge';

/** Lines kept after a "log" event; start/stop lines may take the list past it. */
export const MAX_EVENT_LINES = 200;

/**
 * The action button is enabled for a non-empty port whose standard text-to-number conversion
 * lies in 1..65535. Fractions, exponents, hex and surrounding blanks pass when the number does.
 */
export function portAllowsAction(port: string): boolean {
  if (port === '') return false;
  const value = Number(port);
  return value >= 1 && value <= 65535;
}

export function isErrorLine(line: string): boolean {
  return line.includes('[ERROR]');
}

/** A "log" event's line: the local time of day in the page's locale, then the text. */
export function eventLine(text: string, at: Date): string {
  return `[${at.toLocaleTimeString()}] ${text}`;
}

/** A line of the program's state: stamped when it was a log event, else shown as it is. */
export function stateLine({ text, at }: StateLine): string {
  return at === undefined ? text : eventLine(text, new Date(at));
}

/** A failure as a red line: text as it is; anything with a non-empty message shows that message. */
export function failureLine(reason: unknown): string {
  return `[ERROR] ${failureText(reason)}`;
}

function failureText(reason: unknown): string {
  if (typeof reason === 'object' && reason !== null && 'message' in reason) {
    const { message } = reason;
    if (typeof message === 'string' && message !== '') return message;
  }
  return String(reason);
}

/** The list's lines, oldest first. */
export class LogBook {
  readonly lines: string[] = [];

  /** Adds a "log" event's line; returns whether the oldest line was dropped to make room. */
  addEventLine(line: string): boolean {
    this.lines.push(line);
    if (this.lines.length <= MAX_EVENT_LINES) return false;
    this.lines.shift();
    return true;
  }

  /** Adds a start/stop outcome or a failure; these lines are never trimmed. */
  addCommandLine(line: string): void {
    this.lines.push(line);
  }

  /** Takes the lines of the program's state as they are. */
  replace(lines: readonly string[]): void {
    this.lines.splice(0, this.lines.length, ...lines);
  }

  clear(): void {
    this.lines.length = 0;
  }
}
