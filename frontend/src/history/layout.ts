// Where every row of the virtual grid or list lies, computed from the day runs of the records seen so
// far and the number of records still to come, never measured. A day is a heading row followed by rows
// of `columns` records (one in the list); records not yet fetched follow as estimated rows without
// headings, which become real rows as their pages arrive.

import type { DayRun } from './days';

export interface Metrics {
  headingHeight: number;
  rowHeight: number;
  columns: number;
}

export type Row =
  | { kind: 'heading'; day: string; index: number; top: number; height: number }
  | { kind: 'records'; day: string | null; index: number; top: number; height: number; first: number; count: number };

interface Day {
  day: string;
  /** Index of its first record. */
  first: number;
  count: number;
  /** Index of its heading row. */
  row: number;
  top: number;
}

/** How many tiles of at least `minWidth` fit in `width`, with `gap` between them; at least one. */
export function gridColumns(width: number, minWidth: number, gap: number): number {
  return Math.max(1, Math.floor((width + gap) / (minWidth + gap)));
}

/** The last index in [0, length) whose value is at most `value`, for a sorted array; -1 if none. */
function lastAtMost(values: readonly number[], value: number): number {
  let low = 0;
  let high = values.length - 1;
  let found = -1;
  while (low <= high) {
    const middle = (low + high) >> 1;
    if (values[middle] <= value) {
      found = middle;
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  return found;
}

export type Move = 'left' | 'right' | 'up' | 'down' | 'home';

export class Layout {
  private readonly days: Day[] = [];
  private readonly dayTops: number[] = [];
  private readonly dayRows: number[] = [];
  private readonly dayFirsts: number[] = [];
  /** Records in the day runs; those after them are estimated. */
  readonly seen: number;
  readonly length: number;
  readonly rowCount: number;
  readonly height: number;
  private readonly tailRow: number;
  private readonly tailTop: number;

  constructor(
    runs: readonly DayRun[],
    length: number,
    readonly metrics: Metrics,
  ) {
    const { headingHeight, rowHeight, columns } = metrics;
    let first = 0;
    let row = 0;
    let top = 0;
    for (const { day, count } of runs) {
      if (count === 0) continue;
      this.days.push({ day, first, count, row, top });
      this.dayTops.push(top);
      this.dayRows.push(row);
      this.dayFirsts.push(first);
      const rows = Math.ceil(count / columns);
      first += count;
      row += 1 + rows;
      top += headingHeight + rows * rowHeight;
    }
    this.seen = first;
    this.length = Math.max(length, first);
    this.tailRow = row;
    this.tailTop = top;
    const tailRows = Math.ceil((this.length - first) / columns);
    this.rowCount = row + tailRows;
    this.height = top + tailRows * rowHeight;
  }

  get columns(): number {
    return this.metrics.columns;
  }

  /** The row at a height from the top of the content, clamped into the content. */
  rowAt(y: number): number {
    if (this.rowCount === 0) return 0;
    const { headingHeight, rowHeight, columns } = this.metrics;
    if (y >= this.tailTop) {
      const tailRows = this.rowCount - this.tailRow;
      return this.tailRow + Math.min(tailRows - 1, Math.max(0, Math.floor((y - this.tailTop) / rowHeight)));
    }
    const d = Math.max(0, lastAtMost(this.dayTops, y));
    const day = this.days[d];
    const within = y - day.top;
    if (within < headingHeight) return day.row;
    const rows = Math.ceil(day.count / columns);
    return day.row + 1 + Math.min(rows - 1, Math.floor((within - headingHeight) / rowHeight));
  }

  row(index: number): Row {
    const { headingHeight, rowHeight, columns } = this.metrics;
    if (index >= this.tailRow) {
      const t = index - this.tailRow;
      const first = this.seen + t * columns;
      const count = Math.min(columns, this.length - first);
      return { kind: 'records', day: null, index, top: this.tailTop + t * rowHeight, height: rowHeight, first, count };
    }
    const day = this.days[Math.max(0, lastAtMost(this.dayRows, index))];
    if (index === day.row) return { kind: 'heading', day: day.day, index, top: day.top, height: headingHeight };
    const r = index - day.row - 1;
    const first = day.first + r * columns;
    return {
      kind: 'records',
      day: day.day,
      index,
      top: day.top + headingHeight + r * rowHeight,
      height: rowHeight,
      first,
      count: Math.min(columns, day.first + day.count - first),
    };
  }

  /** The rows that meet the band [top, bottom) of the content. */
  rowsIn(top: number, bottom: number): Row[] {
    if (this.rowCount === 0 || bottom <= top) return [];
    const rows: Row[] = [];
    for (let index = this.rowAt(Math.max(0, top)); index < this.rowCount; index++) {
      const row = this.row(index);
      if (row.top >= bottom) break;
      rows.push(row);
    }
    return rows;
  }

  /** The records row holding a record, and the record's column in it. */
  place(record: number): { row: number; column: number } {
    const { columns } = this.metrics;
    if (record >= this.seen) {
      const offset = record - this.seen;
      return { row: this.tailRow + Math.floor(offset / columns), column: offset % columns };
    }
    const day = this.days[lastAtMost(this.dayFirsts, record)];
    const offset = record - day.first;
    return { row: day.row + 1 + Math.floor(offset / columns), column: offset % columns };
  }

  /**
   * Where the selection goes from `record`: left and right step through the records in order, up and
   * down keep the column, crossing into the previous or next day's nearest row.
   */
  move(record: number, move: Move): number {
    const last = this.length - 1;
    if (last < 0) return -1;
    const { columns } = this.metrics;
    const clamp = (value: number) => Math.min(last, Math.max(0, value));
    if (move === 'home') return 0;
    if (move === 'left') return clamp(record - 1);
    if (move === 'right') return clamp(record + 1);
    if (record >= this.seen) {
      // Estimated rows have no days yet; the first of them directly follows the last day's records.
      if (move === 'down') return record + columns <= last ? record + columns : record;
      const back = record - columns;
      return back >= this.seen ? back : this.seen > 0 ? this.intoDayEnd(this.days.length - 1, (record - this.seen) % columns) : record;
    }
    const d = lastAtMost(this.dayFirsts, record);
    const day = this.days[d];
    const offset = record - day.first;
    const column = offset % columns;
    if (move === 'down') {
      if (offset + columns < day.count) return record + columns;
      const lastRowStart = Math.floor((day.count - 1) / columns) * columns;
      if (offset < lastRowStart) return day.first + day.count - 1;
      const next = this.days[d + 1];
      if (next) return next.first + Math.min(column, next.count - 1);
      const after = day.first + day.count + column;
      return after <= last ? after : record;
    }
    if (offset - columns >= 0) return record - columns;
    return d > 0 ? this.intoDayEnd(d - 1, column) : record;
  }

  /** The record in a day's last row at `column`, or that row's last record when it is shorter. */
  private intoDayEnd(d: number, column: number): number {
    const day = this.days[d];
    const lastRowStart = day.first + Math.floor((day.count - 1) / this.metrics.columns) * this.metrics.columns;
    return Math.min(lastRowStart + column, day.first + day.count - 1);
  }
}
