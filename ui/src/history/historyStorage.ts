// What the history views keep in sessionStorage, so that a reload of the
// page keeps the expanded workbooks. Storage that cannot be used is ignored:
// the expansion then lasts only while the page runs.

/** JSON array of the ids of the expanded workbooks, in the order they were expanded. */
export const EXPANDED_WORKBOOKS_KEY = 'gridkeep-expanded-workbooks';
/** The id of the workbook last expanded, collapsed or opened. */
export const SELECTED_WORKBOOK_KEY = 'gridkeep-selected-workbook';

export function readExpandedWorkbooks(): string[] {
  try {
    const stored: unknown = JSON.parse(
      window.sessionStorage.getItem(EXPANDED_WORKBOOKS_KEY) ?? '[]',
    );
    if (!Array.isArray(stored)) return [];
    return stored.filter((id): id is string => typeof id === 'string');
  } catch {
    return [];
  }
}

export function writeExpandedWorkbooks(ids: readonly string[]): void {
  try {
    window.sessionStorage.setItem(EXPANDED_WORKBOOKS_KEY, JSON.stringify(ids));
  } catch {
    // Kept in memory only.
  }
}

export function readSelectedWorkbook(): string | null {
  try {
    return window.sessionStorage.getItem(SELECTED_WORKBOOK_KEY);
  } catch {
    return null;
  }
}

export function writeSelectedWorkbook(id: string): void {
  try {
    window.sessionStorage.setItem(SELECTED_WORKBOOK_KEY, id);
  } catch {
    // Kept in memory only.
  }
}
