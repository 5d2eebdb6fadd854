// The comparison of two snapshots as the native side answers it, and what the
// Diff view derives from it. Everything here is computed once per report.

export type CellChangeType = 'added' | 'removed' | 'modified';

export interface CellChange {
  row: number;
  col: number;
  sheet: string;
  old_value?: string | null;
  new_value?: string | null;
  old_formula?: string | null;
  new_formula?: string | null;
  old_format?: string | null;
  new_format?: string | null;
  change_type: CellChangeType;
}

export interface MergedCellRange {
  start_row: number;
  start_col: number;
  end_row: number;
  end_col: number;
}

export interface MergedCellChange {
  sheet: string;
  range: MergedCellRange;
  change_type: 'added' | 'removed';
}

export interface SheetVisibilityChange {
  sheet: string;
  old_state: string;
  new_state: string;
}

export interface VbaModuleChange {
  name: string;
  old_code: string | null;
  new_code: string | null;
}

export interface DiffReport {
  added_sheets: string[];
  removed_sheets: string[];
  cell_changes: CellChange[];
  merged_cell_changes?: MergedCellChange[] | null;
  sheet_order_change: { old_order: string[]; new_order: string[] } | null;
  original_files_equal?: boolean | null;
  vba_changes?: VbaModuleChange[] | null;
  sheet_visibility_changes?: SheetVisibilityChange[] | null;
}

export interface DiffCounts {
  added: number;
  removed: number;
  modified: number;
}

/** One sheet's part of the report, in the report's order. */
export interface SheetChanges {
  cells: CellChange[];
  merged: MergedCellChange[];
  /** Some row has an old or new formula. */
  showFormula: boolean;
  /** Some modified row changed its number format. */
  showFormat: boolean;
}

export interface DiffModel {
  report: DiffReport;
  /** Sheets that have cell or merged-range changes, in UTF-16 code-unit order. */
  sheets: string[];
  bySheet: ReadonlyMap<string, SheetChanges>;
  mergedChanges: MergedCellChange[];
  /** Distinct sheets among the cell changes. */
  cellSheetCount: number;
  nothingChanged: boolean;
  notCompared: string[];
  counts: DiffCounts;
}

/** Column letters of a 0-based column: 0 is A, 26 is AA. */
export function columnLetters(col: number): string {
  let letters = '';
  for (let n = col; n >= 0; n = Math.floor(n / 26) - 1) {
    letters = String.fromCharCode(65 + (n % 26)) + letters;
  }
  return letters;
}

export function cellReference(row: number, col: number): string {
  return `${columnLetters(col)}${row + 1}`;
}

export function rangeReference(range: MergedCellRange): string {
  return `${cellReference(range.start_row, range.start_col)}:${cellReference(range.end_row, range.end_col)}`;
}

export function vbaChangeType(change: VbaModuleChange): CellChangeType {
  if (change.old_code === null) return 'added';
  if (change.new_code === null) return 'removed';
  return 'modified';
}

const byCodeUnits = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);
const missing = (value: unknown) => value === null || value === undefined;
const nonEmpty = (text: string | null | undefined) => !missing(text) && text !== '';

function emptySheet(): SheetChanges {
  return { cells: [], merged: [], showFormula: false, showFormat: false };
}

export function buildDiffModel(report: DiffReport): DiffModel {
  const mergedChanges = report.merged_cell_changes ?? [];
  const bySheet = new Map<string, SheetChanges>();
  const sheetOf = (name: string) => {
    let sheet = bySheet.get(name);
    if (sheet === undefined) {
      sheet = emptySheet();
      bySheet.set(name, sheet);
    }
    return sheet;
  };
  const counts: DiffCounts = {
    added: report.added_sheets.length,
    removed: report.removed_sheets.length,
    modified: 0,
  };

  for (const change of report.cell_changes) {
    const sheet = sheetOf(change.sheet);
    sheet.cells.push(change);
    if (nonEmpty(change.old_formula) || nonEmpty(change.new_formula)) sheet.showFormula = true;
    if (
      change.change_type === 'modified' &&
      (change.old_format ?? null) !== (change.new_format ?? null)
    ) {
      sheet.showFormat = true;
    }
    counts[change.change_type] += 1;
  }
  const cellSheetCount = bySheet.size;
  for (const change of mergedChanges) {
    sheetOf(change.sheet).merged.push(change);
    counts[change.change_type] += 1;
  }
  const vba = report.vba_changes ?? [];
  for (const change of vba) counts[vbaChangeType(change)] += 1;
  const visibility = report.sheet_visibility_changes ?? [];
  counts.modified += visibility.length + (report.sheet_order_change ? 1 : 0);

  const notCompared: string[] = [];
  if (missing(report.original_files_equal)) notCompared.push('saved files');
  if (missing(report.sheet_visibility_changes)) notCompared.push('sheet visibility');
  if (missing(report.vba_changes)) notCompared.push('VBA source');

  return {
    report,
    sheets: [...bySheet.keys()].sort(byCodeUnits),
    bySheet,
    mergedChanges,
    cellSheetCount,
    nothingChanged:
      report.cell_changes.length === 0 &&
      mergedChanges.length === 0 &&
      report.added_sheets.length === 0 &&
      report.removed_sheets.length === 0 &&
      !report.sheet_order_change &&
      visibility.length === 0 &&
      vba.length === 0,
    notCompared,
    counts,
  };
}

const EN_US = new Intl.NumberFormat('en-US');

/** "1 cell change", "1,234 cell changes". */
export function countOf(count: number, noun: string): string {
  return `${EN_US.format(count)} ${noun}${count === 1 ? '' : 's'}`;
}

export type SummaryItem =
  | { kind: 'text'; text: string }
  | { kind: 'chip'; text: string; change: 'added' | 'removed' }
  | { kind: 'muted'; text: string };

export function summaryItems(model: DiffModel): SummaryItem[] {
  const { report } = model;
  const items: SummaryItem[] = [];
  const cells = report.cell_changes.length;
  if (cells === 0) {
    items.push({ kind: 'text', text: 'No cell changes' });
  } else {
    const spread = model.cellSheetCount > 1 ? ` on ${model.cellSheetCount} sheets` : '';
    items.push({ kind: 'text', text: countOf(cells, 'cell change') + spread });
  }
  if (model.mergedChanges.length > 0) {
    items.push({ kind: 'text', text: countOf(model.mergedChanges.length, 'merged range change') });
  }
  for (const name of report.added_sheets) {
    items.push({ kind: 'chip', text: `Sheet added: ${name}`, change: 'added' });
  }
  for (const name of report.removed_sheets) {
    items.push({ kind: 'chip', text: `Sheet removed: ${name}`, change: 'removed' });
  }
  if (report.sheet_order_change) items.push({ kind: 'text', text: 'Sheet order changed' });
  const visibility = report.sheet_visibility_changes ?? [];
  if (visibility.length > 0) {
    items.push({ kind: 'text', text: countOf(visibility.length, 'sheet visibility change') });
  }
  const vba = report.vba_changes ?? [];
  if (vba.length > 0) items.push({ kind: 'text', text: countOf(vba.length, 'VBA module change') });
  if (report.original_files_equal === true) {
    items.push({ kind: 'text', text: 'Saved files identical' });
  } else if (report.original_files_equal === false && !model.nothingChanged) {
    items.push({ kind: 'text', text: 'Saved files differ' });
  }
  if (model.notCompared.length > 0) {
    items.push({
      kind: 'muted',
      text: `Not compared for these snapshots: ${model.notCompared.join(', ')}`,
    });
  }
  return items;
}

/** The note shown when the saved files differ although nothing compared changed. */
export function savedFileNote(model: DiffModel): string | null {
  if (model.report.original_files_equal !== false || !model.nothingChanged) return null;
  let note = 'The saved files differ, but nothing MORVEK compares has changed.';
  if (model.notCompared.length === 0) {
    note += ' The difference is in something like styling, charts or file details.';
  }
  return `${note} To see it, use Save Recovery Copy in List or Graph and open both versions in Excel.`;
}
