// The panel beside a history view's heading while snapshots are selected:
// how many, Compare once there are exactly two, then the view's own buttons.
import type { ReactNode } from 'react';
import { Button } from '../components/Button';
import { groupedCount } from './historyModel';
import { useSnapshotData } from './SnapshotData';

/** How many snapshots are selected, and what Compare still needs. */
export function compareSelectionText(count: number): string {
  return count === 1
    ? '1 selected — pick one more'
    : count === 2
      ? '2 selected'
      : `${groupedCount(count)} selected — compare needs exactly 2`;
}

export function CompareSelection({
  wrap = false,
  children,
}: {
  /** Let the buttons move to a second line in a narrow window. */
  wrap?: boolean;
  children?: ReactNode;
}) {
  const { selectedSnapshots, handleCompare } = useSnapshotData();
  const count = selectedSnapshots.length;
  return (
    <div
      style={{
        display: 'flex',
        alignItems: 'center',
        ...(wrap ? { flexWrap: 'wrap' } : {}),
        gap: '0.5rem',
        padding: '0.375rem 0.5rem 0.375rem 0.875rem',
        borderRadius: 'var(--radius-md)',
        background: 'var(--color-primary-subtle)',
        border: '1px solid var(--color-border-primary)',
      }}
    >
      <span style={{ fontSize: '0.8125rem', color: 'var(--color-text-secondary)' }}>
        {compareSelectionText(count)}
      </span>
      {count === 2 && (
        <Button size="sm" shortcutHint="C or Ctrl+Enter" onClick={handleCompare}>
          Compare
        </Button>
      )}
      {children}
    </div>
  );
}
