import { describe, expect, it } from 'vitest';
import { cellReference, columnLetters, rangeReference } from './diffReport';

describe('cell references', () => {
  it.each([
    [0, 'A'],
    [25, 'Z'],
    [26, 'AA'],
    [51, 'AZ'],
    [52, 'BA'],
    [701, 'ZZ'],
    [702, 'AAA'],
    [16383, 'XFD'],
  ])('column %i is %s', (col, letters) => {
    expect(columnLetters(col)).toBe(letters);
  });

  it('writes a cell as its column and its 1-based row, and a range as its two ends', () => {
    expect(cellReference(0, 0)).toBe('A1');
    expect(cellReference(9, 26)).toBe('AA10');
    expect(cellReference(1048575, 16383)).toBe('XFD1048576');
    expect(rangeReference({ start_row: 0, start_col: 0, end_row: 2, end_col: 1 })).toBe('A1:B3');
  });
});
