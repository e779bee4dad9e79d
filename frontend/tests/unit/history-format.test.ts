import { describe, expect, it } from 'vitest';
import { MOST_COPIES_COUNTED, copiesText } from '../../src/history/format';

describe('the mark of a file saved under other records too', () => {
  it.each([
    [1, '\u00d72', 'Duplicate (1 more)', 'The same image is saved 1 more time in the history'],
    [2, '\u00d73', 'Duplicate (2 more)', 'The same image is saved 2 more times in the history'],
    [998, '\u00d7999', 'Duplicate (998 more)', 'The same image is saved 998 more times in the history'],
    // The program stops counting here: more than it says.
    [MOST_COPIES_COUNTED, '\u00d71,000+', 'Duplicate (999+ more)', 'The same image is saved 999 or more other times in the history'],
  ])('%i others: %s, %s', (copies, badge, list, title) => {
    expect(copiesText(copies)).toEqual({ badge, list, title });
  });
});
