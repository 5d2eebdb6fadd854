// The top of the List and the Graph: the view's heading with the selection
// panel, the note of the last snapshot and Take Snapshot; below it the
// history's load status and, once there is something to filter, the filters.
import type { ReactNode, Ref } from 'react';
import { Button } from '../components/Button';
import { FilterBar } from './FilterBar';
import { HistoryStatus } from './HistoryStatus';
import { SnapshotNote } from './SnapshotNote';
import { useSnapshotData } from './SnapshotData';

export function HistoryViewTop({
  title,
  headingRef,
  comparePanel,
  onTake,
}: {
  title: string;
  headingRef?: Ref<HTMLHeadingElement>;
  /** Shown while some snapshots are selected. */
  comparePanel: ReactNode;
  onTake: () => void;
}) {
  const { selectedSnapshots, loading, historyError, historyLoading, hasAnySnapshots, refreshAll } =
    useSnapshotData();
  return (
    <>
      <div className="view-header">
        <h2 id="view-heading" ref={headingRef} tabIndex={-1} style={{ flex: 1 }}>
          {title}
        </h2>
        {selectedSnapshots.length > 0 && comparePanel}
        <SnapshotNote />
        <Button loading={loading} shortcutHint="Ctrl+S" onClick={onTake}>
          Take Snapshot
        </Button>
      </div>
      <HistoryStatus
        error={historyError}
        loading={historyLoading}
        onRetry={() => void refreshAll()}
      />
      {hasAnySnapshots && <FilterBar />}
    </>
  );
}

/** What a view with no history shows: how to start one, and Take Snapshot. */
export function NoSnapshotsCard({
  loading,
  onTake,
  icon,
  children,
}: {
  loading: boolean;
  onTake: () => void;
  /** Above the heading. */
  icon?: ReactNode;
  /** Between the text and the button. */
  children?: ReactNode;
}) {
  return (
    <div
      className="card"
      style={{
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'center',
        gap: '0.75rem',
        padding: '2.5rem 1.5rem',
        textAlign: 'center',
      }}
    >
      {icon}
      <h3 style={{ margin: 0, fontSize: '1.125rem' }}>No snapshots yet</h3>
      <p style={{ margin: 0, maxWidth: 480, color: 'var(--color-text-secondary)' }}>
        Open an Excel file to create your first version snapshot and start tracking changes.
      </p>
      {children}
      <Button size="lg" loading={loading} shortcutHint="Ctrl+S" onClick={onTake}>
        Take Snapshot
      </Button>
    </div>
  );
}
