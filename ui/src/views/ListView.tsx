// The List: every workbook with history as a collapsible section, and inside
// an expanded section its snapshots, newest first, 100 to a page, each row
// with its actions. Data and actions belong to the shared history state; this
// view lays them out, pages them, moves a keyboard cursor through them, and
// keeps the focus on a sensible control while rows appear, disappear or are
// disabled by a running action.
import {
  memo,
  useCallback,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type FocusEvent,
  type MouseEvent,
} from 'react';
import clsx from 'clsx';
import { Button } from '../components/Button';
import { GridIcon } from '../components/icons';
import { isModalOpen } from '../components/Modal';
import { PagedList } from '../components/PagedList';
import { SnapshotTime } from '../components/SnapshotTime';
import { formatTimestamp } from '../format';
import { useKeyboardShortcuts, type ShortcutBinding } from '../keyboard/KeyboardShortcuts';
import { CompareSelection } from '../history/CompareSelection';
import { HistoryViewTop, NoSnapshotsCard } from '../history/HistoryViewTop';
import { groupedCount, newestFirst } from '../history/historyModel';
import { workbookName, type SnapshotRecord, type WorkbookSummary } from '../history/records';
import { SnapshotDialogs } from '../history/SnapshotDialogs';
import { useSnapshotData } from '../history/SnapshotData';
import {
  SectionMessage,
  unloadedSectionText,
  WorkbookAccordionHeader,
} from '../history/WorkbookAccordion';
import { createListNavigator, NAV_SELECTOR } from './listNavigation';
import { useDocumentTitle } from './useDocumentTitle';

const MODAL_SELECTOR = '[role="dialog"][aria-modal="true"]';

interface RememberedFocus {
  element: HTMLElement;
  section: HTMLElement;
  row: HTMLElement | null;
}

interface RowActions {
  toggleSnapshotSelection: (snapshotId: string) => void;
  handleSaveRecoveryCopy: (snapshotId: string) => Promise<void>;
  handleArchive: (snapshotId: string, workbookId: string) => Promise<void>;
  handleUnarchive: (snapshotId: string, workbookId: string) => Promise<void>;
  handleRevertClick: (snapshotId: string, workbookId: string) => void;
  handleDeleteClick: (snapshotId: string, workbookId: string) => void;
}

function rowLabel(record: SnapshotRecord): string {
  return `${record.message}, ${record.state}, ${formatTimestamp(record.timestamp)}`;
}

function stateText(state: string): string {
  return state.charAt(0).toUpperCase() + state.slice(1);
}

const SnapshotRow = memo(function SnapshotRow({
  record,
  workbookId,
  selected,
  busy,
  actions,
}: {
  record: SnapshotRecord;
  workbookId: string;
  selected: boolean;
  busy: boolean;
  actions: RowActions;
}) {
  const checkbox = useRef<HTMLInputElement>(null);
  const label = rowLabel(record);
  const archived = record.state === 'archived';

  const onClick = (event: MouseEvent<HTMLDivElement>) => {
    if ((event.target as Element).closest('button, input')) return;
    // Ending a drag over the text selects text; it must not toggle the row.
    if ((window.getSelection()?.toString() ?? '') !== '') return;
    checkbox.current?.focus({ preventScroll: true });
    actions.toggleSnapshotSelection(record.id);
  };

  return (
    <div
      role="group"
      aria-label={label}
      className={clsx('snapshot-card', archived && 'archived', selected && 'selected')}
      onClick={onClick}
    >
      <input
        ref={checkbox}
        type="checkbox"
        data-list-nav="snapshot"
        data-workbook-id={workbookId}
        aria-label={`Select snapshot for comparison: ${label}`}
        checked={selected}
        onChange={() => actions.toggleSnapshotSelection(record.id)}
      />
      <span className="snapshot-card-message" title={record.message}>
        {record.message}
      </span>
      <span className="snapshot-card-time">
        <SnapshotTime timestamp={record.timestamp} />
      </span>
      <span className="snapshot-card-actions">
        <Button
          variant="secondary"
          size="sm"
          disabled={busy}
          onClick={() => void actions.handleSaveRecoveryCopy(record.id)}
        >
          Save Recovery Copy
        </Button>
        {archived ? (
          <>
            <Button
              variant="secondary"
              size="sm"
              disabled={busy}
              onClick={() => void actions.handleUnarchive(record.id, workbookId)}
            >
              Unarchive
            </Button>
            <Button
              variant="danger"
              size="sm"
              disabled={busy}
              onClick={() => actions.handleDeleteClick(record.id, workbookId)}
            >
              Delete
            </Button>
          </>
        ) : (
          <>
            <Button
              variant="secondary"
              size="sm"
              disabled={busy}
              onClick={() => void actions.handleArchive(record.id, workbookId)}
            >
              Archive
            </Button>
            <Button
              variant="secondary"
              size="sm"
              disabled={busy}
              onClick={() => actions.handleRevertClick(record.id, workbookId)}
            >
              Revert
            </Button>
          </>
        )}
      </span>
      <span className={clsx('state-badge', archived && 'archived')}>{stateText(record.state)}</span>
    </div>
  );
});

const WorkbookSection = memo(function WorkbookSection({
  workbook,
  expanded,
  records,
  applyFilters,
  filterKey,
  filtersActive,
  selected,
  historyLoading,
  busy,
  toggleWorkbook,
  handleSelectAll,
  actions,
}: {
  workbook: WorkbookSummary;
  expanded: boolean;
  records: SnapshotRecord[] | undefined;
  applyFilters: (records: readonly SnapshotRecord[]) => SnapshotRecord[];
  filterKey: string;
  filtersActive: boolean;
  selected: ReadonlySet<string>;
  historyLoading: boolean;
  busy: boolean;
  toggleWorkbook: (workbookId: string) => Promise<void>;
  handleSelectAll: (workbookId: string) => Promise<void>;
  actions: RowActions;
}) {
  const name = workbookName(workbook);
  const rows = useMemo(
    () => (records === undefined ? [] : newestFirst(applyFilters(records))),
    [records, applyFilters],
  );
  const selectedInSection = useMemo(
    () => rows.reduce((count, record) => (selected.has(record.id) ? count + 1 : count), 0),
    [rows, selected],
  );
  const whole = rows.length > 0 && selectedInSection === rows.length;
  const mixed = selectedInSection > 0 && !whole;
  const selectAll = useRef<HTMLInputElement>(null);
  useLayoutEffect(() => {
    if (selectAll.current !== null) selectAll.current.indeterminate = mixed;
  }, [mixed]);

  const renderPage = useCallback(
    (page: readonly SnapshotRecord[]) =>
      page.map((record) => (
        <SnapshotRow
          key={record.id}
          record={record}
          workbookId={workbook.id}
          selected={selected.has(record.id)}
          busy={busy}
          actions={actions}
        />
      )),
    [workbook.id, selected, busy, actions],
  );

  let emptyText: string | null = null;
  if (rows.length === 0) {
    if (records !== undefined) {
      emptyText = filtersActive ? 'No snapshots match the current filters' : 'No snapshots yet';
    } else {
      emptyText = unloadedSectionText(historyLoading);
    }
  }

  return (
    <div
      className="workbook-accordion card"
      style={{ marginBottom: '0.75rem', overflow: 'hidden' }}
    >
      <div className="workbook-header" style={{ position: 'relative' }}>
        <WorkbookAccordionHeader
          workbook={workbook}
          expanded={expanded}
          onToggle={() => void toggleWorkbook(workbook.id)}
          afterChevron={<span aria-hidden="true" style={{ width: 14, flex: 'none' }} />}
        />
        <input
          ref={selectAll}
          type="checkbox"
          className="workbook-select-all"
          data-list-nav="workbook"
          data-workbook-id={workbook.id}
          aria-label={`Select all snapshots of ${name}`}
          title={
            filtersActive
              ? 'Select all snapshots that match the filters'
              : 'Select all snapshots of this file'
          }
          checked={whole}
          onChange={() => void handleSelectAll(workbook.id)}
          style={{
            position: 'absolute',
            left: 'calc(1rem + 14px + 0.625rem)',
            top: '50%',
            width: 14,
            height: 14,
            margin: 0,
            transform: 'translateY(-50%)',
          }}
        />
      </div>
      {expanded && (
        <div style={{ borderTop: '1px solid var(--color-border-primary)' }}>
          {emptyText !== null ? (
            <SectionMessage>{emptyText}</SectionMessage>
          ) : (
            <PagedList
              key={filterKey}
              items={rows}
              label={`${name} snapshots`}
              renderPage={renderPage}
            />
          )}
        </div>
      )}
    </div>
  );
});

function ComparePanel() {
  const { handleArchiveSelected, archivableSelectionCount, actionsBusy, setSelectedSnapshots } =
    useSnapshotData();
  return (
    <CompareSelection wrap>
      {archivableSelectionCount > 0 && (
        <Button
          variant="secondary"
          size="sm"
          disabled={actionsBusy}
          title={`Archive ${groupedCount(archivableSelectionCount)} selected active snapshot${archivableSelectionCount === 1 ? '' : 's'}`}
          shortcutHint="Shift+A"
          onClick={() => void handleArchiveSelected()}
        >
          Archive selected
        </Button>
      )}
      <Button variant="ghost" size="sm" shortcutHint="Esc" onClick={() => setSelectedSnapshots([])}>
        Clear
      </Button>
    </CompareSelection>
  );
}

function EmptyState({ loading, onTake }: { loading: boolean; onTake: () => void }) {
  const steps = [
    'Open a workbook to take a snapshot',
    'Make changes in Excel, then snapshot again',
    'Compare versions to see cell-level diffs',
  ];
  return (
    <NoSnapshotsCard
      loading={loading}
      onTake={onTake}
      icon={
        <span style={{ color: 'var(--color-primary)' }}>
          <GridIcon size={40} />
        </span>
      }
    >
      <ol style={{ listStyle: 'none', margin: 0, padding: 0, fontSize: '0.875rem' }}>
        {steps.map((step, index) => (
          <li key={step}>
            <strong>{`${index + 1}.`}</strong> {step}
          </li>
        ))}
      </ol>
    </NoSnapshotsCard>
  );
}

export function ListView() {
  useDocumentTitle('List');
  const data = useSnapshotData();
  const {
    workbooks,
    expandedWorkbooks,
    snapshotsByWorkbook,
    selectedSnapshots,
    excludeArchived,
    dateFrom,
    dateTo,
    filtersActive,
    applyFilters,
    historyLoaded,
    historyLoading,
    actionsBusy,
    loading,
    toggleWorkbook,
    handleSelectAll,
    handleTakeSnapshot,
    buildShortcuts,
    takeSnapshotRef,
    compareRef,
    toggleArchivedRef,
    archiveSelectedRef,
  } = data;

  const selected = useMemo(() => new Set(selectedSnapshots), [selectedSnapshots]);
  const expanded = useMemo(() => new Set(expandedWorkbooks), [expandedWorkbooks]);
  const filterKey = `${excludeArchived}|${dateFrom}|${dateTo}`;

  const rowActions = useMemo<RowActions>(
    () => ({
      toggleSnapshotSelection: data.toggleSnapshotSelection,
      handleSaveRecoveryCopy: data.handleSaveRecoveryCopy,
      handleArchive: data.handleArchive,
      handleUnarchive: data.handleUnarchive,
      handleRevertClick: data.handleRevertClick,
      handleDeleteClick: data.handleDeleteClick,
    }),
    [
      data.toggleSnapshotSelection,
      data.handleSaveRecoveryCopy,
      data.handleArchive,
      data.handleUnarchive,
      data.handleRevertClick,
      data.handleDeleteClick,
    ],
  );

  const viewRef = useRef<HTMLElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const headingRef = useRef<HTMLHeadingElement>(null);
  const remembered = useRef<RememberedFocus | null>(null);
  const [navigator] = useState(() =>
    createListNavigator({
      list: () => listRef.current,
      toggleWorkbook: (id) => void toggleWorkbook(id),
    }),
  );

  const onFocus = (event: FocusEvent<HTMLElement>) => {
    const target = event.target as HTMLElement;
    if (target.closest(MODAL_SELECTOR) !== null) return;
    const section = target.closest<HTMLElement>('.workbook-accordion');
    remembered.current =
      section === null
        ? null
        : { element: target, section, row: target.closest<HTMLElement>('.snapshot-card') };
    if (listRef.current?.contains(target)) navigator.noteFocus(target);
  };

  // When an action disables the focused control, or its row leaves the page,
  // the focus would fall to the page body; put it on the nearest survivor.
  useLayoutEffect(() => {
    const memory = remembered.current;
    if (memory === null) return;
    const active = document.activeElement;
    if (active !== null && active !== document.body && active !== memory.element) {
      if (active.closest(MODAL_SELECTOR) === null) remembered.current = null;
      return;
    }
    const disabled = (memory.element as HTMLButtonElement).disabled === true;
    if ((memory.element.isConnected && !disabled) || isModalOpen()) return;
    remembered.current = null;
    const rowCheckbox = memory.row?.isConnected
      ? memory.row.querySelector<HTMLInputElement>(NAV_SELECTOR)
      : null;
    let sectionControl: HTMLElement | null = null;
    if (memory.section.isConnected) {
      const selectAll = memory.section.querySelector<HTMLInputElement>('.workbook-select-all');
      sectionControl =
        selectAll !== null && !selectAll.disabled
          ? selectAll
          : memory.section.querySelector<HTMLElement>('.accordion-header');
    }
    (rowCheckbox ?? sectionControl ?? headingRef.current)?.focus({ preventScroll: true });
  });

  const listKey = (
    id: string,
    keys: string,
    action: () => void,
    repeat: boolean,
  ): ShortcutBinding => ({ id, keys, action, repeat, when: navigator.keysApply });
  const bindings: ShortcutBinding[] = [
    ...buildShortcuts({ takeSnapshotRef, compareRef, toggleArchivedRef }),
    { id: 'archive-selected', keys: 'Shift+A', action: () => archiveSelectedRef.current() },
    listKey('list-down', 'ArrowDown', () => navigator.step(1), true),
    listKey('list-down-j', 'J', () => navigator.step(1), true),
    listKey('list-up', 'ArrowUp', () => navigator.step(-1), true),
    listKey('list-up-k', 'K', () => navigator.step(-1), true),
    listKey('list-collapse', 'ArrowLeft', navigator.collapse, false),
    listKey('list-collapse-h', 'H', navigator.collapse, false),
    listKey('list-expand', 'ArrowRight', navigator.expand, false),
    listKey('list-expand-l', 'L', navigator.expand, false),
    listKey('list-page-down', 'PageDown', () => navigator.page(1), true),
    listKey('list-page-up', 'PageUp', () => navigator.page(-1), true),
    listKey('list-first', 'Home', navigator.first, false),
    listKey('list-last', 'End', navigator.last, false),
  ];
  useKeyboardShortcuts(bindings);

  const take = () => void handleTakeSnapshot();

  return (
    <section ref={viewRef} className="page-enter" aria-labelledby="view-heading" onFocus={onFocus}>
      <HistoryViewTop
        title="List"
        headingRef={headingRef}
        comparePanel={<ComparePanel />}
        onTake={take}
      />
      {workbooks.length > 0 ? (
        <div className="snapshots-list" ref={listRef}>
          {workbooks.map((workbook) => (
            <WorkbookSection
              key={workbook.id}
              workbook={workbook}
              expanded={expanded.has(workbook.id)}
              records={snapshotsByWorkbook[workbook.id]}
              applyFilters={applyFilters}
              filterKey={filterKey}
              filtersActive={filtersActive}
              selected={selected}
              historyLoading={historyLoading}
              busy={actionsBusy}
              toggleWorkbook={toggleWorkbook}
              handleSelectAll={handleSelectAll}
              actions={rowActions}
            />
          ))}
        </div>
      ) : (
        historyLoaded && <EmptyState loading={loading} onTake={take} />
      )}
      <SnapshotDialogs />
    </section>
  );
}
