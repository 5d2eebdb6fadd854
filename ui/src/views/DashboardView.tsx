// The Dashboard: a summary of all saved history and a searchable list of the
// workbooks that have some, most recent first, each opening in the List or
// the Graph. Everything it shows comes from the shared history state.
import { memo, useMemo, useState, type ReactNode } from 'react';
import { Link } from 'react-router';
import { Button } from '../components/Button';
import { SnapshotTime } from '../components/SnapshotTime';
import { TextInput } from '../components/TextInput';
import { useKeyboardShortcuts, type ShortcutBinding } from '../keyboard/KeyboardShortcuts';
import { HistoryStatus } from '../history/HistoryStatus';
import { groupedCount } from '../history/historyModel';
import type { WorkbookSummary } from '../history/records';
import { SnapshotNote } from '../history/SnapshotNote';
import { useSnapshotData } from '../history/SnapshotData';
import { WorkbookLabel } from '../history/WorkbookLabel';
import { useDocumentTitle } from './useDocumentTitle';

/** Most recent first; equal times by key in the user's text order. */
export function sortWorkbooks(workbooks: readonly WorkbookSummary[]): WorkbookSummary[] {
  return [...workbooks].sort(
    (a, b) => b.latest_timestamp - a.latest_timestamp || a.id.localeCompare(b.id),
  );
}

/** The workbooks whose name, path or key holds the query, ignoring case and surrounding spaces. */
export function matchWorkbooks(
  sorted: readonly WorkbookSummary[],
  search: string,
): readonly WorkbookSummary[] {
  const query = search.trim().toLocaleLowerCase();
  if (query === '') return sorted;
  const holds = (text: string | null | undefined) =>
    typeof text === 'string' && text.toLocaleLowerCase().includes(query);
  return sorted.filter(
    (workbook) => holds(workbook.name) || holds(workbook.path) || holds(workbook.id),
  );
}

function snapshotCountText(count: number): string {
  return `${groupedCount(count)} ${count === 1 ? 'snapshot' : 'snapshots'}`;
}

// Every workbook keeps its entry while the search hides those that do not
// match: a keystroke then shows or hides entries instead of building
// thousands of them again.
const WorkbookEntry = memo(function WorkbookEntry({
  workbook,
  hidden,
  open,
}: {
  workbook: WorkbookSummary;
  hidden: boolean;
  open: (workbookId: string, route: string) => void;
}) {
  return (
    <li
      className="dashboard-workbook"
      hidden={hidden}
      style={{
        display: hidden ? 'none' : 'flex',
        alignItems: 'center',
        gap: '0.75rem',
        padding: '0.625rem 1rem',
        borderTop: '1px solid var(--color-border-primary)',
      }}
    >
      <WorkbookLabel workbook={workbook} />
      <span style={{ flex: 'none', fontSize: '0.75rem', color: 'var(--color-text-secondary)' }}>
        {snapshotCountText(workbook.snapshot_count)}
      </span>
      <span style={{ flex: 'none', fontSize: '0.75rem', color: 'var(--color-text-secondary)' }}>
        <SnapshotTime timestamp={workbook.latest_timestamp} />
      </span>
      <Button variant="secondary" size="sm" onClick={() => open(workbook.id, '/')}>
        View history
      </Button>
      <Button variant="ghost" size="sm" onClick={() => open(workbook.id, '/graph')}>
        Graph
      </Button>
    </li>
  );
});

function Summary({ workbooks }: { workbooks: readonly WorkbookSummary[] }) {
  const sorted = workbooks.length === 0 ? null : sortWorkbooks(workbooks)[0]!;
  const total = workbooks.reduce((sum, workbook) => sum + workbook.snapshot_count, 0);
  const entry = (term: string, value: ReactNode) => (
    <div style={{ flex: '1 1 12rem' }} className="card">
      <dt style={{ fontSize: '0.75rem', color: 'var(--color-text-secondary)' }}>{term}</dt>
      <dd style={{ margin: '0.25rem 0 0', fontSize: '1.25rem', fontWeight: 600 }}>{value}</dd>
    </div>
  );
  return (
    <dl
      aria-label="History summary"
      style={{ display: 'flex', flexWrap: 'wrap', gap: '0.75rem', margin: '0 0 1.25rem' }}
    >
      {entry('Workbooks with history', groupedCount(workbooks.length))}
      {entry('Snapshots in history', groupedCount(total))}
      {entry(
        'Latest history entry',
        <SnapshotTime timestamp={sorted === null ? null : sorted.latest_timestamp} />,
      )}
    </dl>
  );
}

export function DashboardView() {
  useDocumentTitle('Dashboard');
  const {
    workbooks,
    historyLoaded,
    historyLoading,
    historyError,
    refreshAll,
    openWorkbookHistory,
    loading,
    handleTakeSnapshot,
    takeSnapshotRef,
    focusNote,
  } = useSnapshotData();
  const [search, setSearch] = useState('');

  const sorted = useMemo(() => sortWorkbooks(workbooks), [workbooks]);
  const matches = useMemo(() => matchWorkbooks(sorted, search), [sorted, search]);
  const matching = useMemo(() => new Set(matches.map((workbook) => workbook.id)), [matches]);

  const bindings: ShortcutBinding[] = [
    { id: 'take-snapshot', keys: 'Ctrl+S', action: () => takeSnapshotRef.current() },
    { id: 'focus-note', keys: 'N', action: focusNote },
  ];
  useKeyboardShortcuts(bindings);

  return (
    <section className="page-enter" aria-labelledby="view-heading">
      {/* The heading row is the one every view shares, so the heading keeps
          its place when the user moves between views; the line under it
          follows the row. */}
      <div className="view-header">
        <h2 id="view-heading" tabIndex={-1} style={{ flex: 1 }}>
          Dashboard
        </h2>
        <Button variant="secondary" disabled={historyLoading} onClick={() => void refreshAll()}>
          Refresh history
        </Button>
        <SnapshotNote />
        <Button loading={loading} shortcutHint="Ctrl+S" onClick={() => void handleTakeSnapshot()}>
          Take Snapshot
        </Button>
      </div>
      <p style={{ margin: '-0.5rem 0 1rem', color: 'var(--color-text-secondary)' }}>
        Saved workbook history at a glance.
      </p>
      <HistoryStatus
        error={historyError}
        loading={historyLoading}
        onRetry={() => void refreshAll()}
      />
      {historyLoaded && (
        <>
          <Summary workbooks={workbooks} />
          {workbooks.length > 0 ? (
            <section aria-labelledby="workbook-history-heading" className="card">
              <div style={{ padding: '1rem' }}>
                <h3 id="workbook-history-heading" style={{ margin: 0, fontSize: '1.0625rem' }}>
                  Workbook history
                </h3>
                <p style={{ margin: '0.25rem 0 0.75rem', color: 'var(--color-text-secondary)' }}>
                  Most recent first. Open a workbook to compare or recover saved versions.
                </p>
                <TextInput
                  id="workbook-search"
                  label="Find a workbook"
                  type="search"
                  placeholder="Name or file location"
                  value={search}
                  onChange={(event) => setSearch(event.target.value)}
                />
              </div>
              <ul
                aria-label="Workbook histories"
                hidden={matches.length === 0}
                style={{
                  display: matches.length === 0 ? 'none' : 'block',
                  listStyle: 'none',
                  margin: 0,
                  padding: 0,
                }}
              >
                {sorted.map((workbook) => (
                  <WorkbookEntry
                    key={workbook.id}
                    workbook={workbook}
                    hidden={!matching.has(workbook.id)}
                    open={openWorkbookHistory}
                  />
                ))}
              </ul>
              {matches.length === 0 && (
                <div style={{ padding: '0 1rem 1rem' }}>
                  <h4 style={{ margin: 0 }}>No matching workbooks</h4>
                  <p style={{ margin: '0.25rem 0 0.75rem', color: 'var(--color-text-secondary)' }}>
                    Try a different name or file location.
                  </p>
                  <Button variant="secondary" size="sm" onClick={() => setSearch('')}>
                    Clear search
                  </Button>
                </div>
              )}
            </section>
          ) : (
            historyError === null &&
            !historyLoading && (
              <section
                aria-labelledby="no-history-heading"
                className="card"
                style={{ padding: '1.5rem' }}
              >
                <h3 id="no-history-heading" style={{ margin: 0, fontSize: '1.0625rem' }}>
                  No snapshot history yet
                </h3>
                <p style={{ color: 'var(--color-text-secondary)' }}>
                  Save your workbook in Excel, then take a snapshot to start its history. Snapshots
                  capture saved files; unsaved edits are not included.
                </p>
                <Link to="/settings">Manage files and automatic capture</Link>
              </section>
            )
          )}
        </>
      )}
    </section>
  );
}
