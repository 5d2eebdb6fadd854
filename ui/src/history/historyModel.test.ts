import { describe, expect, it } from 'vitest';
import {
  applyHistoryFilters,
  comparePathFor,
  newestFirst,
  NO_FILTERS,
  snapshotMessage,
  toGraphData,
  type HistoryFilters,
} from './historyModel';
import type { SnapshotRecord, WorkbookSummary } from './records';

const seconds = (...parts: [number, number, number, number?, number?, number?]) => {
  const [y, m, d, h = 0, min = 0, s = 0] = parts;
  return new Date(y, m - 1, d, h, min, s).getTime() / 1000;
};

function rec(id: string, timestamp: number, more: Partial<SnapshotRecord> = {}): SnapshotRecord {
  return {
    id,
    content_hash: `hash-${id}`,
    timestamp,
    message: `note ${id}`,
    parent_ids: [],
    state: 'active',
    ...more,
  };
}

const wb = (id: string): WorkbookSummary => ({
  id,
  name: id,
  path: `/books/${id}`,
  snapshot_count: 1,
  latest_timestamp: 0,
});

describe('applyHistoryFilters', () => {
  const records = [
    rec('before', seconds(2026, 11, 27, 23, 59, 59)),
    rec('start', seconds(2026, 11, 28, 0, 0, 0)),
    rec('archived', seconds(2026, 11, 28, 12), { state: 'archived' }),
    rec('last-second', seconds(2026, 11, 29, 23, 59, 59)),
    rec('next-day', seconds(2026, 11, 30, 0, 0, 0)),
  ];
  const f = (more: Partial<HistoryFilters>) => ({ ...NO_FILTERS, ...more });

  it.each([
    ['no filter', f({}), ['before', 'start', 'archived', 'last-second', 'next-day']],
    [
      'archived excluded',
      f({ excludeArchived: true }),
      ['before', 'start', 'last-second', 'next-day'],
    ],
    [
      'from a date, local midnight',
      f({ dateFrom: '2026-11-28' }),
      ['start', 'archived', 'last-second', 'next-day'],
    ],
    [
      'through a date, the whole day',
      f({ dateTo: '2026-11-29' }),
      ['before', 'start', 'archived', 'last-second'],
    ],
    ['one day', f({ dateFrom: '2026-11-28', dateTo: '2026-11-28' }), ['start', 'archived']],
    [
      'all three',
      f({ excludeArchived: true, dateFrom: '2026-11-28', dateTo: '2026-11-29' }),
      ['start', 'last-second'],
    ],
    ['an impossible from date', f({ dateFrom: '2026-02-30' }), []],
    ['an unreadable through date', f({ dateTo: 'yesterday' }), []],
  ])('with %s keeps %j', (_case, filters, kept) => {
    expect(applyHistoryFilters(records, filters).map((r) => r.id)).toEqual(kept);
  });

  it('takes the following day by the calendar, across a month end', () => {
    const lastOfMonth = [rec('a', seconds(2026, 1, 31, 23, 59, 59)), rec('b', seconds(2026, 2, 1))];
    expect(applyHistoryFilters(lastOfMonth, f({ dateTo: '2026-01-31' })).map((r) => r.id)).toEqual([
      'a',
    ]);
  });
});

describe('newestFirst', () => {
  it('sorts by time, keeping the loaded order of equal times', () => {
    const list = [rec('a', 5), rec('b', 9), rec('c', 5), rec('d', 9), rec('e', 1)];
    expect(newestFirst(list).map((r) => r.id)).toEqual(['b', 'd', 'a', 'c', 'e']);
  });
});

describe('comparePathFor', () => {
  const loaded = {
    one: [rec('old', 100), rec('new', 200), rec('twin-b', 300), rec('twin-a', 300)],
    two: [rec('parent', 400), rec('child', 400, { parent_ids: ['parent'] })],
  };
  const workbooks = [wb('one'), wb('two')];

  it.each([
    [['new', 'old'], '/diff?a=old&b=new'],
    [['old', 'new'], '/diff?a=old&b=new'],
    [['child', 'parent'], '/diff?a=parent&b=child'],
    [['parent', 'child'], '/diff?a=parent&b=child'],
    [['twin-b', 'twin-a'], '/diff?a=twin-a&b=twin-b'],
    [['new', 'child'], '/diff?a=new&b=child'],
    [['new', 'unknown'], '/diff?a=new&b=unknown'],
    [['old'], null],
    [['old', 'new', 'child'], null],
  ])('for %j is %s', (selected, path) => {
    expect(comparePathFor(selected, workbooks, loaded)).toBe(path);
  });
});

describe('toGraphData', () => {
  it('turns records into nodes and parent edges, also to parents that are not shown', () => {
    const data = toGraphData([
      rec('b', 1_795_000_000, { parent_ids: ['a'], state: 'archived', content_hash: 'h2' }),
      rec('c', 1_795_000_060, { parent_ids: ['b', 'x'], state: 'deleted' }),
    ]);
    expect(data.nodes[0]).toEqual({
      id: 'b',
      contentHash: 'h2',
      timestamp: '2026-11-18T11:06:40.000Z',
      message: 'note b',
      parentIds: ['a'],
      state: 'Archived',
    });
    expect(data.nodes[1]!.state).toBe('Deleted');
    expect(data.edges).toEqual([
      { id: 'a-b', source: 'a', target: 'b' },
      { id: 'b-c', source: 'b', target: 'c' },
      { id: 'x-c', source: 'x', target: 'c' },
    ]);
  });
});

describe('snapshotMessage', () => {
  it.each([
    ['  Fixed   the\ttotals \n ', 'Fixed the totals'],
    ['   ', 'Auto-snapshot'],
    ['', 'Auto-snapshot'],
    ['<img src=x onerror=alert(1)>', '<img src=x onerror=alert(1)>'],
  ])('sends %j as %j', (note, message) => {
    expect(snapshotMessage(note)).toBe(message);
  });
});
