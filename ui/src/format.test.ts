import { describe, expect, it } from 'vitest';
import { formatBytes, formatRelativeTime, formatTimestamp } from './format';

describe('formatBytes', () => {
  it.each([
    [0, '0 bytes'],
    [1, '1 byte'],
    [512, '512 bytes'],
    [1023, '1023 bytes'],
    [1024, '1 KB'],
    [1536, '1.5 KB'],
    [102400, '100 KB'],
    [1048575, '1024 KB'],
    [1048576, '1 MB'],
    [2 * 1024 ** 2, '2 MB'],
    [99.4 * 1024 ** 3, '99.4 GB'],
    [2 ** 50, '1024 TB'],
    [5120 * 1024 ** 4, '5120 TB'],
    [-1, 'unknown'],
    [Number.NaN, 'unknown'],
    [Number.POSITIVE_INFINITY, 'unknown'],
    ['12' as unknown as number, 'unknown'],
  ])('%s bytes read as %s', (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});

describe('formatRelativeTime', () => {
  const now = Date.UTC(2026, 10, 28, 12, 0, 0);
  const secondsAgo = (seconds: number) => now / 1000 - seconds;

  it.each([
    [59, 'just now'],
    [60, '1 minute ago'],
    [61, '1 minute ago'],
    [120, '2 minutes ago'],
    [3599, '59 minutes ago'],
    [3600, '1 hour ago'],
    [23 * 3600 + 3599, '23 hours ago'],
    [86400, '1 day ago'],
    [6 * 86400 + 23 * 3600, '6 days ago'],
    [-300, 'just now'],
  ])('%s seconds ago reads %s', (elapsed, text) => {
    expect(formatRelativeTime(secondsAgo(elapsed), now)).toBe(text);
  });

  it('gives the absolute time from seven days on', () => {
    const then = secondsAgo(7 * 86400);
    expect(formatRelativeTime(then, now)).toBe(formatTimestamp(then));
  });

  it('measures from the current time by default', () => {
    expect(formatRelativeTime(Date.now() / 1000 - 120)).toBe('2 minutes ago');
  });
});

describe('formatTimestamp', () => {
  it('pads every field but the year, in local time', () => {
    const seconds = new Date(2026, 2, 4, 6, 5, 0).getTime() / 1000;
    expect(formatTimestamp(seconds)).toBe('2026-03-04 06:05:00');
  });

  it('uses the 24-hour clock', () => {
    const seconds = new Date(2026, 10, 28, 16, 42, 2).getTime() / 1000;
    expect(formatTimestamp(seconds)).toBe('2026-11-28 16:42:02');
  });

  it.each([[Number.NaN], [1e20], ['soon' as unknown as number]])(
    '%s is an unknown time',
    (seconds) => {
      expect(formatTimestamp(seconds)).toBe('Unknown time');
    },
  );
});
