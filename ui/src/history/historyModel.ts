// Pure rules over the loaded history: the filters, the order of a compared
// pair, the graph data of one workbook, and the note that Take Snapshot sends.
import type { SnapshotRecord, WorkbookSummary } from './records';

export interface HistoryFilters {
  excludeArchived: boolean;
  /** "YYYY-MM-DD" from a date input, or empty. */
  dateFrom: string;
  dateTo: string;
}

export const NO_FILTERS: HistoryFilters = { excludeArchived: false, dateFrom: '', dateTo: '' };

const DATE_TEXT = /^(\d{4})-(\d{2})-(\d{2})$/;

/**
 * Local midnight at the start of the day `text` names, moved by `dayOffset`
 * calendar days, in milliseconds; null when the text names no real date.
 */
export function localMidnight(text: string, dayOffset = 0): number | null {
  const match = DATE_TEXT.exec(text);
  if (match === null) return null;
  const year = Number(match[1]);
  const month = Number(match[2]) - 1;
  const day = Number(match[3]);
  const date = new Date(year, month, day);
  // Date rolls 2026-02-30 over into March; such a text is no date.
  if (date.getFullYear() !== year || date.getMonth() !== month || date.getDate() !== day) {
    return null;
  }
  if (dayOffset !== 0) date.setDate(date.getDate() + dayOffset);
  return date.getTime();
}

/** The records that pass the filters, in their order. */
export function applyHistoryFilters(
  records: readonly SnapshotRecord[],
  filters: HistoryFilters,
): SnapshotRecord[] {
  const { excludeArchived, dateFrom, dateTo } = filters;
  if (!excludeArchived && dateFrom === '' && dateTo === '') return records.slice();
  // An unreadable date lets nothing through rather than everything.
  const from = dateFrom === '' ? -Infinity : (localMidnight(dateFrom) ?? Infinity);
  const before = dateTo === '' ? Infinity : (localMidnight(dateTo, 1) ?? -Infinity);
  return records.filter((record) => {
    if (excludeArchived && record.state === 'archived') return false;
    const ms = record.timestamp * 1000;
    return ms >= from && ms < before;
  });
}

export function filtersActive(filters: HistoryFilters): boolean {
  return filters.excludeArchived || filters.dateFrom !== '' || filters.dateTo !== '';
}

/** Newest first; snapshots with equal times keep the order in which they were loaded. */
export function newestFirst(records: readonly SnapshotRecord[]): SnapshotRecord[] {
  return records
    .map((record, index) => ({ record, index }))
    .sort((a, b) => b.record.timestamp - a.record.timestamp || a.index - b.index)
    .map((entry) => entry.record);
}

function findRecord(
  id: string,
  workbooks: readonly WorkbookSummary[],
  snapshotsByWorkbook: Readonly<Record<string, readonly SnapshotRecord[]>>,
): SnapshotRecord | undefined {
  for (const workbook of workbooks) {
    const found = snapshotsByWorkbook[workbook.id]?.find((record) => record.id === id);
    if (found !== undefined) return found;
  }
  return undefined;
}

/** True when `a` comes before `b` in history. */
function isOlder(a: SnapshotRecord, b: SnapshotRecord): boolean {
  if (a.timestamp !== b.timestamp) return a.timestamp < b.timestamp;
  if (b.parent_ids.includes(a.id)) return true;
  if (a.parent_ids.includes(b.id)) return false;
  return a.id < b.id;
}

/** "/diff?a=<older>&b=<newer>" for exactly two selected ids, else null. */
export function comparePathFor(
  selected: readonly string[],
  workbooks: readonly WorkbookSummary[],
  snapshotsByWorkbook: Readonly<Record<string, readonly SnapshotRecord[]>>,
): string | null {
  if (selected.length !== 2) return null;
  let [first, second] = selected as [string, string];
  const a = findRecord(first, workbooks, snapshotsByWorkbook);
  const b = findRecord(second, workbooks, snapshotsByWorkbook);
  if (a !== undefined && b !== undefined && !isOlder(a, b)) [first, second] = [second, first];
  return `/diff?a=${first}&b=${second}`;
}

export type GraphNodeState = 'Active' | 'Archived' | 'Deleted';

export interface GraphNodeData {
  id: string;
  contentHash: string;
  /** ISO 8601 UTC with milliseconds. */
  timestamp: string;
  message: string;
  parentIds: string[];
  state: GraphNodeState;
}

export interface GraphEdgeData {
  id: string;
  source: string;
  target: string;
}

export interface GraphData {
  nodes: GraphNodeData[];
  edges: GraphEdgeData[];
}

function isoTime(seconds: number): string {
  const date = new Date(seconds * 1000);
  return Number.isNaN(date.getTime()) ? '' : date.toISOString();
}

/** Nodes and edges of one workbook's filtered records, for the graph canvas. */
export function toGraphData(records: readonly SnapshotRecord[]): GraphData {
  const nodes = records.map((record): GraphNodeData => ({
    id: record.id,
    contentHash: record.content_hash,
    timestamp: isoTime(record.timestamp),
    message: record.message,
    parentIds: record.parent_ids,
    state:
      record.state === 'active' ? 'Active' : record.state === 'archived' ? 'Archived' : 'Deleted',
  }));
  // An edge is kept even when the filters hid its parent: the canvas draws
  // what it can, and the history stays honest about the link.
  const edges = nodes.flatMap((node) =>
    node.parentIds.map((parent) => ({
      id: `${parent}-${node.id}`,
      source: parent,
      target: node.id,
    })),
  );
  return { nodes, edges };
}

export const DEFAULT_SNAPSHOT_MESSAGE = 'Auto-snapshot';

/** The note as sent: runs of white space as one space, ends trimmed, empty as the default. */
export function snapshotMessage(note: string): string {
  const message = note.replace(/\s+/g, ' ').trim();
  return message === '' ? DEFAULT_SNAPSHOT_MESSAGE : message;
}

/** "1 snapshot", "3 snapshots". */
export function countText(count: number, noun: string): string {
  return `${count} ${count === 1 ? noun : `${noun}s`}`;
}

/** A count with the digit grouping of the user's locale ("1,200"). */
export function groupedCount(count: number): string {
  return new Intl.NumberFormat().format(count);
}

/**
 * The time of the newest snapshot in the loaded history, whoever took it (the
 * user, the automatic pass, the on-save watcher, a pipe client), or null when
 * the history holds none: a workbook whose snapshots were all deleted counts
 * for nothing, whatever time its summary still carries.
 */
export function newestSnapshotTime(
  workbooks: readonly WorkbookSummary[],
  snapshotsByWorkbook: Readonly<Record<string, readonly SnapshotRecord[]>>,
): number | null {
  let newest: number | null = null;
  const consider = (timestamp: number) => {
    if (Number.isFinite(timestamp) && (newest === null || timestamp > newest)) newest = timestamp;
  };
  for (const workbook of workbooks) {
    if (workbook.snapshot_count > 0) consider(workbook.latest_timestamp);
    for (const record of snapshotsByWorkbook[workbook.id] ?? []) {
      if (record.state !== 'deleted') consider(record.timestamp);
    }
  }
  return newest;
}
