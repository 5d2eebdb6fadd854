// Pieces both history views draw the same way: the header button of a
// workbook's collapsible section, and the line that stands in for a section's
// snapshots while there are none to show.
import type { ReactNode } from 'react';
import { ChevronIcon, GridIcon } from '../components/icons';
import { countText } from './historyModel';
import type { WorkbookSummary } from './records';
import { WorkbookLabel } from './WorkbookLabel';

export function WorkbookAccordionHeader({
  workbook,
  expanded,
  onToggle,
  afterChevron,
}: {
  workbook: WorkbookSummary;
  expanded: boolean;
  onToggle: () => void;
  /** Drawn between the chevron and the workbook icon, e.g. room for a control laid over the button. */
  afterChevron?: ReactNode;
}) {
  return (
    <button
      type="button"
      className="accordion-header"
      aria-expanded={expanded}
      onClick={onToggle}
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: '0.625rem',
        width: '100%',
        padding: '0.875rem 1rem',
        border: 'none',
        background: 'var(--color-bg-elevated)',
        color: 'var(--color-text-primary)',
        font: 'inherit',
        cursor: 'pointer',
        textAlign: 'left',
      }}
    >
      <ChevronIcon turned={expanded} />
      {afterChevron}
      <span style={{ display: 'flex', flex: 'none', color: 'var(--color-primary)' }}>
        <GridIcon size={18} />
      </span>
      <WorkbookLabel workbook={workbook} />
      <span style={{ flex: 'none', fontSize: '0.75rem', color: 'var(--color-text-secondary)' }}>
        {countText(workbook.snapshot_count, 'snapshot')}
      </span>
    </button>
  );
}

export function SectionMessage({ children }: { children: ReactNode }) {
  return (
    <p
      style={{
        margin: 0,
        padding: '0.875rem 1rem 0.875rem 2.5rem',
        fontSize: '0.8125rem',
        color: 'var(--color-text-secondary)',
      }}
    >
      {children}
    </p>
  );
}

/** The message of a section whose snapshots have not arrived. */
export function unloadedSectionText(historyLoading: boolean): string {
  return historyLoading
    ? 'Loading snapshots...'
    : 'Snapshots could not be loaded. Use Retry history above.';
}
