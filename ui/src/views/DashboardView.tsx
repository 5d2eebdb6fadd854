// The Dashboard: a summary of all saved history and a searchable list of the
// workbooks that have some, most recent first, each opening in the List or
// the Graph. Everything it shows comes from the shared history state.
import { memo, useMemo, useState } from 'react';
import { Link } from 'react-router';
import { Button } from '../components/Button';
import { SnapshotTime } from '../components/SnapshotTime';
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
    <li hidden={hidden}>
      <WorkbookLabel workbook={workbook} />
      <span className="overview-workbook-meta">
        <span>{snapshotCountText(workbook.snapshot_count)}</span>
        <SnapshotTime timestamp={workbook.latest_timestamp} />
      </span>
      <span className="overview-actions">
        <Button variant="secondary" size="sm" onClick={() => open(workbook.id, '/')}>
          View history
        </Button>
        <Button variant="ghost" size="sm" onClick={() => open(workbook.id, '/graph')}>
          Graph
        </Button>
      </span>
    </li>
  );
});

function Summary({ workbooks }: { workbooks: readonly WorkbookSummary[] }) {
  const sorted = workbooks.length === 0 ? null : sortWorkbooks(workbooks)[0]!;
  const total = workbooks.reduce((sum, workbook) => sum + workbook.snapshot_count, 0);
  return (
    <dl className="overview-summary" aria-label="History summary">
      <div>
        <dt>Workbooks with history</dt>
        <dd>{groupedCount(workbooks.length)}</dd>
      </div>
      <div>
        <dt>Snapshots in history</dt>
        <dd>{groupedCount(total)}</dd>
      </div>
      <div>
        <dt>Latest history entry</dt>
        <dd className="overview-latest">
          <SnapshotTime timestamp={sorted === null ? null : sorted.latest_timestamp} />
        </dd>
      </div>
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
    <section className="overview page-enter" aria-labelledby="view-heading">
      <div>
        {/* The heading row has the height of every view's, so the heading
            keeps its place when the user moves between views. */}
        <header className="overview-header">
          <h2 id="view-heading" tabIndex={-1}>
            Dashboard
          </h2>
          <div className="overview-actions">
            <Button variant="secondary" disabled={historyLoading} onClick={() => void refreshAll()}>
              Refresh history
            </Button>
            <SnapshotNote />
            <Button
              loading={loading}
              shortcutHint="Ctrl+S"
              onClick={() => void handleTakeSnapshot()}
            >
              Take Snapshot
            </Button>
          </div>
        </header>
        <p>Saved workbook history at a glance.</p>
      </div>
      <HistoryStatus
        error={historyError}
        loading={historyLoading}
        onRetry={() => void refreshAll()}
      />
      {historyLoaded && (
        <>
          <Summary workbooks={workbooks} />
          {workbooks.length > 0 ? (
            <section aria-labelledby="workbook-history-heading" className="overview-history">
              <div className="overview-history-header">
                <div>
                  <h3 id="workbook-history-heading">Workbook history</h3>
                  <p>Most recent first. Open a workbook to compare or recover saved versions.</p>
                </div>
                <div className="overview-search">
                  <label htmlFor="workbook-search">Find a workbook</label>
                  <input
                    id="workbook-search"
                    type="search"
                    placeholder="Name or file location"
                    value={search}
                    onChange={(event) => setSearch(event.target.value)}
                  />
                </div>
              </div>
              <ul
                className="overview-workbooks"
                aria-label="Workbook histories"
                hidden={matches.length === 0}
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
                <div className="overview-empty">
                  <h4>No matching workbooks</h4>
                  <p>Try a different name or file location.</p>
                  <Button variant="secondary" size="sm" onClick={() => setSearch('')}>
                    Clear search
                  </Button>
                </div>
              )}
            </section>
          ) : (
            historyError === null &&
            !historyLoading && (
              <section aria-labelledby="no-history-heading" className="overview-empty">
                <h3 id="no-history-heading">No snapshot history yet</h3>
                <p>
                  Save your workbook in Excel, then take a snapshot to start its history. Snapshots
                  capture saved files; unsaved edits are not included.
                </p>
                <p>
                  <Link to="/settings">Manage files and automatic capture</Link>
                </p>
              </section>
            )
          )}
        </>
      )}
    </section>
  );
}
