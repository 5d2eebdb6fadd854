// The Diff view: the comparison of the two snapshots named in the route's
// query, `a` the previous side and `b` the new one. It asks for the
// comparison on opening, when the pair changes and on Retry, never on
// history events, and shows one sheet's changes at a time.
import { useEffect, useRef, useState } from 'react';
import { useNavigate, useSearchParams } from 'react-router';
import { Button } from '../components/Button';
import { GridIcon, SpinnerIcon } from '../components/icons';
import { PagedList } from '../components/PagedList';
import { formatTimestamp } from '../format';
import { useOptionalSnapshotData, type SnapshotData } from '../history/SnapshotData';
import type { SnapshotRecord } from '../history/records';
import { useKeyboardShortcuts } from '../keyboard/KeyboardShortcuts';
import { useTabRingEntry, useTabRingStep, type RingDirection } from '../shell/TabRing';
import { useDocumentTitle } from '../views/useDocumentTitle';
import { CellChangeTable } from './CellChangeTable';
import {
  rangeReference,
  savedFileNote,
  summaryItems,
  type DiffModel,
  type MergedCellChange,
  type SheetVisibilityChange,
} from './diffReport';
import { useDiffRequest } from './useDiffRequest';
import { VbaSourcePanel } from './VbaSourcePanel';

const HEADING_STYLE = { margin: 0, fontSize: '1.375rem', letterSpacing: '-0.02em', flex: 1 };

function queryId(params: URLSearchParams, name: string): string | null {
  const value = params.get(name);
  return value === null || value === '' ? null : value;
}

function findRecord(data: SnapshotData | null, id: string): SnapshotRecord | null {
  if (data === null) return null;
  for (const workbook of data.workbooks) {
    const found = data.snapshotsByWorkbook[workbook.id]?.find((record) => record.id === id);
    if (found !== undefined) return found;
  }
  return null;
}

function Heading({ onBack }: { onBack: () => void }) {
  return (
    <div className="view-header">
      <h2 id="view-heading" style={HEADING_STYLE}>
        Diff
      </h2>
      <Button variant="secondary" onClick={onBack}>
        ← Back to List
      </Button>
    </div>
  );
}

function Side({ id, record }: { id: string; record: SnapshotRecord | null }) {
  const label =
    record !== null && record.message !== '' ? record.message : `Snapshot ${id.slice(0, 8)}`;
  return (
    <div className="diff-compare-side" title={`${label}\nSnapshot ${id}`}>
      <span className="diff-compare-label">{label}</span>
      {record !== null && (
        <span className="diff-compare-time">{formatTimestamp(record.timestamp)}</span>
      )}
    </div>
  );
}

function Summary({ model }: { model: DiffModel }) {
  return (
    <p className="diff-summary" aria-label="Comparison summary">
      {summaryItems(model).map((item, i) => {
        if (item.kind === 'chip') {
          return (
            <span key={i} className="diff-summary-item">
              <span className={`sheet-chip change-${item.change}`}>{item.text}</span>
            </span>
          );
        }
        return (
          <span
            key={i}
            className={
              item.kind === 'muted' ? 'diff-summary-item diff-summary-muted' : 'diff-summary-item'
            }
          >
            {item.text}
          </span>
        );
      })}
    </p>
  );
}

function MergedRanges({ changes }: { changes: readonly MergedCellChange[] }) {
  return (
    <section className="diff-panel" aria-label="Merged range changes">
      <h3 style={{ marginTop: 0 }}>Merged ranges</h3>
      <p>A resized range shows as a removal and an addition.</p>
      <PagedList
        items={changes}
        label="Merged range changes"
        renderPage={(page, start) => (
          <div className="cell-changes-frame">
            <table className="cell-changes">
              <thead>
                <tr>
                  <th className="cell-ref">Range</th>
                  <th>Change</th>
                </tr>
              </thead>
              <tbody>
                {page.map((change, i) => (
                  <tr key={start + i} className={`change-${change.change_type}`}>
                    <td className="cell-ref">{rangeReference(change.range)}</td>
                    <td>{change.change_type === 'added' ? 'Merge added' : 'Merge removed'}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        )}
      />
    </section>
  );
}

function SheetOrder({ before, after }: { before: string[]; after: string[] }) {
  const list = (title: string, names: string[]) => (
    <div style={{ flex: '1 1 0' }}>
      <h4 style={{ margin: '0 0 .5rem' }}>{title}</h4>
      <ol aria-label={title}>
        {names.map((name, i) => (
          <li key={i}>{name}</li>
        ))}
      </ol>
    </div>
  );
  return (
    <section className="diff-panel" aria-labelledby="diff-sheet-order">
      <h3 id="diff-sheet-order" style={{ marginTop: 0 }}>
        Sheet order changed
      </h3>
      <div style={{ display: 'flex', gap: '1rem', flexWrap: 'wrap' }}>
        {list('Previous sheet order', before)}
        {list('New sheet order', after)}
      </div>
    </section>
  );
}

function visibilityText(state: string): string {
  if (state === 'veryHidden') return 'Very hidden';
  if (state === 'hidden') return 'Hidden';
  return 'Visible';
}

function SheetVisibility({ changes }: { changes: readonly SheetVisibilityChange[] }) {
  return (
    <section className="diff-panel" aria-label="Sheet visibility comparison">
      <h3 style={{ marginTop: 0 }}>Sheet visibility</h3>
      <p>Very hidden sheets cannot be shown through Excel&apos;s ordinary Unhide command.</p>
      <PagedList
        items={changes}
        label="Sheet visibility changes"
        renderPage={(page, start) => (
          <ul>
            {page.map((change, i) => (
              <li key={start + i}>
                <strong>{change.sheet}</strong>
                {`: ${visibilityText(change.old_state)} → ${visibilityText(change.new_state)}`}
              </li>
            ))}
          </ul>
        )}
      />
    </section>
  );
}

function Footer({ model }: { model: DiffModel }) {
  const { added, removed, modified } = model.counts;
  return (
    <footer className="diff-footer">
      <span className="diff-footer-summary">{`${added} added • ${removed} removed • ${modified} modified`}</span>
    </footer>
  );
}

export function DiffView() {
  useDocumentTitle('Diff');
  const [params] = useSearchParams();
  const a = queryId(params, 'a');
  const b = queryId(params, 'b');
  const navigate = useNavigate();
  const history = useOptionalSnapshotData();
  const entry = useTabRingEntry();
  const [retries, setRetries] = useState(0);
  const [showStored, setShowStored] = useState(false);
  const { model, loading, error, selectedSheet, selectSheet } = useDiffRequest(
    a,
    b,
    retries,
    entry,
  );
  const tabsRef = useRef<HTMLDivElement>(null);
  const scrollTab = useRef(false);

  useKeyboardShortcuts([
    {
      id: 'toggle-stored-values',
      keys: 'V',
      action: () => setShowStored((shown) => !shown),
    },
  ]);

  useTabRingStep((direction: RingDirection) => {
    if (model === null) return false;
    const at = model.sheets.indexOf(selectedSheet);
    const next = model.sheets[at + direction];
    if (at < 0 || next === undefined) return false;
    scrollTab.current = true;
    selectSheet(next);
    return true;
  });

  useEffect(() => {
    if (!scrollTab.current) return;
    scrollTab.current = false;
    tabsRef.current?.querySelector('[aria-pressed="true"]')?.scrollIntoView?.({ block: 'start' });
  }, [selectedSheet]);

  const toList = () => void navigate('/');

  if ((a === null || b === null) && error === null) {
    return (
      <section className="page-enter" aria-labelledby="view-heading">
        <Heading onBack={toList} />
        <div className="card" style={{ textAlign: 'center', padding: '2.5rem 1.5rem' }}>
          <GridIcon size={32} />
          <h3>Select snapshots to compare</h3>
          <p>
            Select two snapshots in the List or Graph view, then press C, choose Compare, or open
            Diff (G then F) to see a cell-level diff of the workbook.
          </p>
          <Button onClick={toList}>Go to List</Button>
        </div>
      </section>
    );
  }

  if (error !== null) {
    return (
      <section className="page-enter" aria-labelledby="view-heading">
        <Heading onBack={toList} />
        {(a !== null || b !== null) && (
          <p>
            Comparing snapshot <code>{a ?? '(none)'}</code> → <code>{b ?? '(none)'}</code>
          </p>
        )}
        <div className="diff-panel" role="alert" aria-labelledby="diff-error-title">
          <h3 id="diff-error-title" style={{ marginTop: 0 }}>
            Error
          </h3>
          <p>{error}</p>
          <Button
            variant="secondary"
            size="sm"
            onClick={() => {
              if (a !== null && b !== null) setRetries((count) => count + 1);
            }}
          >
            Retry
          </Button>
        </div>
      </section>
    );
  }

  if (loading || model === null) {
    return (
      <section className="page-enter" aria-labelledby="view-heading">
        <Heading onBack={toList} />
        <p className="diff-empty" role="status">
          <SpinnerIcon className="btn-spinner" /> Loading diff...
        </p>
      </section>
    );
  }

  const report = model.report;
  const sheet = model.bySheet.get(selectedSheet);
  const note = savedFileNote(model);
  const hasCells = report.cell_changes.length > 0;
  const visibility = report.sheet_visibility_changes ?? [];
  const vba = report.vba_changes ?? [];
  const pair = `${a}:${b}`;

  return (
    <section className="page-enter" aria-labelledby="view-heading">
      {/* The two sides stand in for the heading on screen; the view keeps it for the focus after navigation and for readers. */}
      <h2 id="view-heading" className="visually-hidden">
        Diff
      </h2>
      <div className="diff-compare-header">
        <div className="diff-compare-sides" role="group" aria-label="Compared snapshots">
          <Side id={a!} record={findRecord(history, a!)} />
          <span className="diff-compare-arrow" aria-label="compared with">
            →
          </span>
          <Side id={b!} record={findRecord(history, b!)} />
        </div>
        <Button variant="secondary" onClick={toList}>
          ← Back to List
        </Button>
      </div>
      <Summary model={model} />
      {note !== null && (
        <p className="diff-note" aria-label="Saved-file comparison">
          {note}
        </p>
      )}
      {(model.sheets.length > 0 || hasCells) && (
        <div className="diff-toolbar">
          <div className="diff-sheet-tabs" ref={tabsRef}>
            {model.sheets.map((name) => (
              <button
                key={name}
                type="button"
                className="diff-sheet-tab"
                aria-pressed={name === selectedSheet}
                onClick={() => selectSheet(name)}
              >
                {name}
              </button>
            ))}
          </div>
          {hasCells && (
            <label
              className="diff-stored-toggle"
              title="Show each value exactly as stored, without its number format (V)"
            >
              <input
                type="checkbox"
                checked={showStored}
                onChange={(event) => setShowStored(event.target.checked)}
              />
              Show stored values
            </label>
          )}
        </div>
      )}
      {sheet !== undefined && sheet.merged.length > 0 && (
        <MergedRanges key={selectedSheet} changes={sheet.merged} />
      )}
      {sheet !== undefined && sheet.cells.length > 0 && (
        <CellChangeTable key={selectedSheet} sheet={sheet} showStored={showStored} />
      )}
      {sheet !== undefined && sheet.cells.length === 0 && (
        <p className="diff-empty">No cell value, formula or number-format changes in this sheet.</p>
      )}
      {report.sheet_order_change && (
        <SheetOrder
          before={report.sheet_order_change.old_order}
          after={report.sheet_order_change.new_order}
        />
      )}
      {visibility.length > 0 && <SheetVisibility key={`visibility:${pair}`} changes={visibility} />}
      {vba.length > 0 && <VbaSourcePanel key={`vba:${pair}`} changes={vba} />}
      <Footer model={model} />
    </section>
  );
}
