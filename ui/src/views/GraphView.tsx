// The Graph: every workbook with history as a collapsible section, like the
// List, but an expanded section draws the workbook's version graph. Data,
// selection, filters and actions belong to the shared history state; this
// view lays out the sections and hands each graph its handlers.
import { memo, useCallback, useMemo } from 'react';
import { Button } from '../components/Button';
import { GraphViewer } from '../graph/GraphViewer';
import { useKeyboardShortcuts } from '../keyboard/KeyboardShortcuts';
import { CompareSelection } from '../history/CompareSelection';
import { HistoryViewTop, NoSnapshotsCard } from '../history/HistoryViewTop';
import type { GraphData } from '../history/historyModel';
import type { WorkbookSummary } from '../history/records';
import { SnapshotDialogs } from '../history/SnapshotDialogs';
import { useSnapshotData } from '../history/SnapshotData';
import {
  SectionMessage,
  unloadedSectionText,
  WorkbookAccordionHeader,
} from '../history/WorkbookAccordion';
import { useDocumentTitle } from './useDocumentTitle';

const GRAPH_HEIGHT_CAP = 440;

interface SectionActions {
  handleSnapshotSelect: (snapshotId: string) => void;
  handleSaveRecoveryCopy: (snapshotId: string) => Promise<void>;
  handleFork: (snapshotId: string, workbookId: string) => Promise<void>;
  handleArchive: (snapshotId: string, workbookId: string) => Promise<void>;
  handleUnarchive: (snapshotId: string, workbookId: string) => Promise<void>;
  handleRevertClick: (snapshotId: string, workbookId: string) => void;
  handleDeleteClick: (snapshotId: string, workbookId: string) => void;
}

function ActionBar({
  snapshotId,
  workbookId,
  archived,
  busy,
  actions,
}: {
  snapshotId: string;
  workbookId: string;
  archived: boolean;
  busy: boolean;
  actions: SectionActions;
}) {
  return (
    <div
      className="graph-action-bar"
      style={{
        display: 'flex',
        alignItems: 'center',
        flexWrap: 'wrap',
        gap: '0.5rem',
        padding: '0.5rem 1rem',
        fontSize: '0.8125rem',
        color: 'var(--color-text-secondary)',
        borderBottom: '1px solid var(--color-border-primary)',
      }}
    >
      <span>1 selected:</span>
      <Button
        variant="secondary"
        size="sm"
        disabled={busy}
        onClick={() => void actions.handleSaveRecoveryCopy(snapshotId)}
      >
        Save Recovery Copy
      </Button>
      {archived ? (
        <Button
          variant="secondary"
          size="sm"
          disabled={busy}
          onClick={() => void actions.handleUnarchive(snapshotId, workbookId)}
        >
          Unarchive
        </Button>
      ) : (
        <>
          <Button
            variant="secondary"
            size="sm"
            disabled={busy}
            onClick={() => void actions.handleFork(snapshotId, workbookId)}
          >
            Fork
          </Button>
          <Button
            variant="secondary"
            size="sm"
            disabled={busy}
            onClick={() => actions.handleRevertClick(snapshotId, workbookId)}
          >
            Revert
          </Button>
          <Button
            variant="secondary"
            size="sm"
            disabled={busy}
            onClick={() => void actions.handleArchive(snapshotId, workbookId)}
          >
            Archive
          </Button>
        </>
      )}
    </div>
  );
}

const GraphSection = memo(function GraphSection({
  workbook,
  expanded,
  loaded,
  graph,
  selected,
  selectedSnapshots,
  excludeArchived,
  historyLoading,
  busy,
  toggleWorkbook,
  actions,
}: {
  workbook: WorkbookSummary;
  expanded: boolean;
  loaded: boolean;
  graph: GraphData | null;
  selected: ReadonlySet<string>;
  selectedSnapshots: readonly string[];
  excludeArchived: boolean;
  historyLoading: boolean;
  busy: boolean;
  toggleWorkbook: (workbookId: string) => Promise<void>;
  actions: SectionActions;
}) {
  const workbookId = workbook.id;
  const onFork = useCallback(
    (id: string) => void actions.handleFork(id, workbookId),
    [actions, workbookId],
  );
  const onRevert = useCallback(
    (id: string) => actions.handleRevertClick(id, workbookId),
    [actions, workbookId],
  );
  const onArchive = useCallback(
    (id: string) => void actions.handleArchive(id, workbookId),
    [actions, workbookId],
  );
  const onUnarchive = useCallback(
    (id: string) => void actions.handleUnarchive(id, workbookId),
    [actions, workbookId],
  );
  const onDelete = useCallback(
    (id: string) => actions.handleDeleteClick(id, workbookId),
    [actions, workbookId],
  );

  const onlySelected =
    selectedSnapshots.length === 1 && graph !== null
      ? graph.nodes.find((node) => node.id === selectedSnapshots[0])
      : undefined;

  return (
    <div
      className="workbook-accordion card"
      style={{ marginBottom: '0.75rem', overflow: 'hidden' }}
    >
      <WorkbookAccordionHeader
        workbook={workbook}
        expanded={expanded}
        onToggle={() => void toggleWorkbook(workbookId)}
      />
      {expanded && (
        <div style={{ borderTop: '1px solid var(--color-border-primary)' }}>
          {onlySelected !== undefined && (
            <ActionBar
              snapshotId={onlySelected.id}
              workbookId={workbookId}
              archived={onlySelected.state === 'Archived'}
              busy={busy}
              actions={actions}
            />
          )}
          {loaded && graph !== null ? (
            <GraphViewer
              graph={graph}
              selectedIds={selected}
              hideArchived={excludeArchived}
              actionsDisabled={busy}
              heightCap={GRAPH_HEIGHT_CAP}
              onNodeClick={actions.handleSnapshotSelect}
              onFork={onFork}
              onRevert={onRevert}
              onArchive={onArchive}
              onUnarchive={onUnarchive}
              onDelete={onDelete}
            />
          ) : (
            <SectionMessage>{unloadedSectionText(historyLoading)}</SectionMessage>
          )}
        </div>
      )}
    </div>
  );
});

export function GraphView() {
  useDocumentTitle('Graph');
  const data = useSnapshotData();
  const {
    workbooks,
    expandedWorkbooks,
    snapshotsByWorkbook,
    selectedSnapshots,
    excludeArchived,
    historyLoaded,
    historyLoading,
    actionsBusy,
    loading,
    toggleWorkbook,
    handleTakeSnapshot,
    convertToGraphData,
    buildShortcuts,
    takeSnapshotRef,
    compareRef,
    toggleArchivedRef,
  } = data;

  const selected = useMemo(() => new Set(selectedSnapshots), [selectedSnapshots]);
  const expanded = useMemo(() => new Set(expandedWorkbooks), [expandedWorkbooks]);
  const actions = useMemo<SectionActions>(
    () => ({
      handleSnapshotSelect: data.handleSnapshotSelect,
      handleSaveRecoveryCopy: data.handleSaveRecoveryCopy,
      handleFork: data.handleFork,
      handleArchive: data.handleArchive,
      handleUnarchive: data.handleUnarchive,
      handleRevertClick: data.handleRevertClick,
      handleDeleteClick: data.handleDeleteClick,
    }),
    [
      data.handleSnapshotSelect,
      data.handleSaveRecoveryCopy,
      data.handleFork,
      data.handleArchive,
      data.handleUnarchive,
      data.handleRevertClick,
      data.handleDeleteClick,
    ],
  );

  useKeyboardShortcuts(buildShortcuts({ takeSnapshotRef, compareRef, toggleArchivedRef }));

  const take = () => void handleTakeSnapshot();

  return (
    <section className="page-enter" aria-labelledby="view-heading">
      <HistoryViewTop title="Graph" comparePanel={<CompareSelection />} onTake={take} />
      {workbooks.length > 0
        ? workbooks.map((workbook) => {
            const isExpanded = expanded.has(workbook.id);
            const loaded = snapshotsByWorkbook[workbook.id] !== undefined;
            return (
              <GraphSection
                key={workbook.id}
                workbook={workbook}
                expanded={isExpanded}
                loaded={loaded}
                graph={isExpanded && loaded ? convertToGraphData(workbook.id) : null}
                selected={selected}
                selectedSnapshots={selectedSnapshots}
                excludeArchived={excludeArchived}
                historyLoading={historyLoading}
                busy={actionsBusy}
                toggleWorkbook={toggleWorkbook}
                actions={actions}
              />
            );
          })
        : historyLoaded && <NoSnapshotsCard loading={loading} onTake={take} />}
      <SnapshotDialogs />
    </section>
  );
}
