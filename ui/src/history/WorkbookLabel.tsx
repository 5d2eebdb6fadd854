import { workbookName, type WorkbookSummary } from './records';

export const LEGACY_HISTORY_TEXT = 'Legacy history (original file location unavailable)';

/** A workbook's name (its key when it has none) over its path. */
export function WorkbookLabel({ workbook }: { workbook: WorkbookSummary }) {
  return (
    <span className="workbook-label">
      <span className="workbook-label-name">{workbookName(workbook)}</span>
      <span className="workbook-label-path">{workbook.path ?? LEGACY_HISTORY_TEXT}</span>
    </span>
  );
}
