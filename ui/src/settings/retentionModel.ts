// The rules of the retention editor: which limit texts count, what a choice
// amounts to, and the sentences around a preview and a result.
import { formatBytes } from '../format';
import type { Retention, RetentionPreview, RetentionResult } from './settingsRecords';

export type RetentionMode = Retention['keep'];

export const DEFAULT_DAYS_TEXT = '30';
export const DEFAULT_VERSIONS_TEXT = '50';
export const INVALID_LIMIT = 'Enter a whole number, 1 or more.';

// A digit 1 to 9 and at most six more: 1 to 9999999. Leading zeros, signs,
// fractions and exponents are refused, since the raw text is what is judged.
const LIMIT_TEXT = /^[1-9][0-9]{0,6}$/;

/** The number that a limit text stands for, or null when the text is not valid. */
export function limitValue(text: string): number | null {
  const trimmed = text.trim();
  return LIMIT_TEXT.test(trimmed) ? Number(trimmed) : null;
}

/** The limit that the editor's choice amounts to, or null when its text is not valid. */
export function retentionCandidate(
  mode: RetentionMode,
  daysText: string,
  versionsText: string,
): Retention | null {
  if (mode === 'all') return { keep: 'all' };
  if (mode === 'days') {
    const days = limitValue(daysText);
    return days === null ? null : { keep: 'days', days };
  }
  const versions = limitValue(versionsText);
  return versions === null ? null : { keep: 'versions', versions };
}

/** The JSON text of a limit, "keep" first, as the native side reads and writes it. */
export function retentionJson(retention: Retention): string {
  switch (retention.keep) {
    case 'all':
      return JSON.stringify({ keep: 'all' });
    case 'days':
      return JSON.stringify({ keep: 'days', days: retention.days });
    case 'versions':
      return JSON.stringify({ keep: 'versions', versions: retention.versions });
  }
}

/** "1,204 snapshots", "1 snapshot". */
export function count(n: number, one: string, many: string): string {
  return `${n.toLocaleString('en-US')} ${n === 1 ? one : many}`;
}

export function confirmMessage(preview: RetentionPreview): string {
  if (preview.snapshots > 0) {
    return (
      `This removes ${count(preview.snapshots, 'snapshot', 'snapshots')} from ` +
      `${count(preview.workbooks, 'workbook', 'workbooks')} now, and others as they pass the ` +
      'limit. Their stored data is erased. This cannot be undone.'
    );
  }
  return (
    'No snapshot is past this limit now. From now on, snapshots that pass it are removed and ' +
    'their stored data is erased. This cannot be undone.'
  );
}

export function confirmButtonText(preview: RetentionPreview): string {
  return preview.snapshots > 0 ? 'Remove and save' : 'Save limit';
}

export function savedMessage(result: Pick<RetentionResult, 'removed_snapshots' | 'freed_bytes'>) {
  if (result.removed_snapshots <= 0) return 'Saved.';
  return (
    `Saved. ${count(result.removed_snapshots, 'snapshot', 'snapshots')} removed ` +
    `(${formatBytes(result.freed_bytes)} freed).`
  );
}
