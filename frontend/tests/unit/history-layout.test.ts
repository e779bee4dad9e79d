import { describe, expect, it } from 'vitest';
import { Layout, gridColumns, type Move } from '../../src/history/layout';

describe('grid columns for a width', () => {
  it.each([
    [100, 1],
    [168, 1],
    [349, 1],
    [350, 2],
    [920, 5],
    [1000, 5],
    [1078, 6],
  ])('%i px hold %i tiles of at least 168 px with 14 px between', (width, columns) => {
    expect(gridColumns(width, 168, 14)).toBe(columns);
  });
});

// Three days of 5, 2 and 7 records in rows of 3, then 20 records not yet fetched:
//   row 0 heading A (0..40)      row 3 heading B (240..280)    row 5 heading C (380..420)
//   rows 1-2 records 0-2, 3-4    row 4 records 5-6             rows 6-8 records 7-9, 10-12, 13
//   then estimated rows 9-15, three records each from record 14 on, from 720 px.
const runs = [
  { day: 'A', count: 5 },
  { day: 'B', count: 2 },
  { day: 'C', count: 7 },
];
const layout = new Layout(runs, 34, { columns: 3, rowHeight: 100, headingHeight: 40 });

describe('virtual window', () => {
  it('computes every row from the runs and the records still to come', () => {
    expect(layout.rowCount).toBe(16);
    expect(layout.height).toBe(720 + 7 * 100);
    expect(layout.row(0)).toEqual({ kind: 'heading', day: 'A', index: 0, top: 0, height: 40 });
    expect(layout.row(2)).toMatchObject({ kind: 'records', day: 'A', top: 140, first: 3, count: 2 });
    expect(layout.row(5)).toMatchObject({ kind: 'heading', day: 'C', top: 380 });
    expect(layout.row(8)).toMatchObject({ kind: 'records', day: 'C', top: 620, first: 13, count: 1 });
    expect(layout.row(9)).toMatchObject({ kind: 'records', day: null, top: 720, first: 14, count: 3 });
    expect(layout.row(15)).toMatchObject({ kind: 'records', day: null, top: 1320, first: 32, count: 2 });
  });

  it.each([
    [0, 0],
    [39, 0],
    [40, 1],
    [239, 2],
    [240, 3],
    [300, 4],
    [719, 8],
    [720, 9],
    [1419, 15],
    [5000, 15],
  ])('the row at %i px is %i', (y, row) => {
    expect(layout.rowAt(y)).toBe(row);
  });

  it('lists the rows that meet a band, and none for an empty one', () => {
    expect(layout.rowsIn(230, 400).map((row) => row.index)).toEqual([2, 3, 4, 5]);
    expect(layout.rowsIn(1350, 9000).map((row) => row.index)).toEqual([15]);
    expect(layout.rowsIn(300, 300)).toEqual([]);
    expect(new Layout([], 0, layout.metrics).rowsIn(0, 500)).toEqual([]);
  });

  it('a million records of a day each cost one row per three, found without a scan', () => {
    const big = new Layout([{ day: 'A', count: 1_000_000 }], 1_000_000, layout.metrics);
    expect(big.rowCount).toBe(1 + 333_334);
    expect(big.row(big.rowAt(40 + 9999 * 100))).toMatchObject({ index: 10_000, first: 29_997 });
  });

  it('places a record in its row and column', () => {
    expect(layout.place(0)).toEqual({ row: 1, column: 0 });
    expect(layout.place(4)).toEqual({ row: 2, column: 1 });
    expect(layout.place(5)).toEqual({ row: 4, column: 0 });
    expect(layout.place(13)).toEqual({ row: 8, column: 0 });
    expect(layout.place(15)).toEqual({ row: 9, column: 1 });
  });
});

describe('keyboard moves', () => {
  it.each<[number, Move, number, string]>([
    [1, 'right', 2, 'along the row'],
    [2, 'right', 3, 'on into the next row'],
    [4, 'right', 5, 'on into the next day'],
    [5, 'left', 4, 'back into the day before'],
    [0, 'left', 0, 'not before the first'],
    [33, 'right', 33, 'not after the last'],
    [1, 'down', 4, 'down one row in the same column'],
    [2, 'down', 4, 'down to a shorter row: its last record'],
    [4, 'down', 6, 'down into the next day, same column'],
    [3, 'down', 5, 'down into the next day, column 0'],
    [6, 'down', 8, 'down into a longer day keeps the column'],
    [8, 'up', 6, 'up into a shorter day: its last record'],
    [7, 'up', 5, 'up into the day before, same column'],
    [5, 'up', 3, 'up into the last row of the day before'],
    [1, 'up', 1, 'up from the first row stays'],
    [13, 'down', 14, 'down from the last day into the records not yet fetched'],
    [16, 'up', 13, 'up from them into the last day'],
    [20, 'down', 23, 'down among them'],
    [33, 'down', 33, 'down from the last row stays'],
    [20, 'home', 0, 'home to the first'],
  ])('from %i, %s goes to %i: %s', (from, move, to) => {
    expect(layout.move(from, move)).toBe(to);
  });

  it('a list is a grid of one column', () => {
    const list = new Layout(runs, 14, { columns: 1, rowHeight: 52, headingHeight: 44 });
    expect([list.move(4, 'down'), list.move(5, 'up'), list.move(13, 'down')]).toEqual([5, 4, 13]);
  });
});
