// The page's one shared history state. It loads the history (see
// useHistoryLoader), holds the filters and the selection, and carries the
// snapshot actions (see useSnapshotActions); Dashboard, List, Graph and Diff
// all read it, so the views never disagree about what is selected.
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type ReactNode,
} from 'react';
import { useNavigate } from 'react-router';
import { formatRelativeTime, formatTimestamp } from '../format';
import type { ShortcutBinding } from '../keyboard/KeyboardShortcuts';
import {
  applyHistoryFilters,
  comparePathFor,
  filtersActive as anyFilter,
  toGraphData,
  type GraphData,
  type HistoryFilters,
} from './historyModel';
import { writeSelectedWorkbook } from './historyStorage';
import type { SnapshotRecord } from './records';
import { SnapshotDataContext, type ShortcutRefs, type SnapshotData } from './SnapshotData';
import { useHistoryLoader } from './useHistoryLoader';
import { useSnapshotActions, type SnapshotRef } from './useSnapshotActions';

/** The key bindings that List and Graph share. */
export function buildShortcuts(
  refs: ShortcutRefs,
  focusNote: () => void,
  clearSelection: () => void,
): ShortcutBinding[] {
  return [
    { id: 'take-snapshot', keys: 'Ctrl+S', action: () => refs.takeSnapshotRef.current() },
    { id: 'focus-note', keys: 'N', action: () => focusNote() },
    { id: 'compare-selected', keys: 'Ctrl+Enter', action: () => refs.compareRef.current() },
    { id: 'compare-selected-key', keys: 'C', action: () => refs.compareRef.current() },
    { id: 'clear-selection', keys: 'Escape', action: () => clearSelection() },
    {
      id: 'toggle-archived',
      keys: 'Ctrl+Shift+A',
      action: () => refs.toggleArchivedRef.current(),
    },
  ];
}

export function SnapshotDataProvider({ children }: { children: ReactNode }) {
  const navigate = useNavigate();
  const history = useHistoryLoader();
  const { workbooks, snapshotsByWorkbook, ops } = history;

  const [excludeArchived, setExcludeArchived] = useState(false);
  const [dateFrom, setDateFrom] = useState('');
  const [dateTo, setDateTo] = useState('');
  const filters = useMemo<HistoryFilters>(
    () => ({ excludeArchived, dateFrom, dateTo }),
    [excludeArchived, dateFrom, dateTo],
  );

  // Only snapshots that are loaded, listed and pass the filters can stay
  // selected. The held list may briefly name others; what the views see is
  // always the visible part, and the held list is trimmed to it after render.
  const [heldSelection, setHeldSelection] = useState<string[]>([]);
  const visibleIds = useMemo(() => {
    const ids = new Set<string>();
    for (const workbook of workbooks) {
      const records = snapshotsByWorkbook[workbook.id];
      if (records === undefined) continue;
      for (const record of applyHistoryFilters(records, filters)) ids.add(record.id);
    }
    return ids;
  }, [workbooks, snapshotsByWorkbook, filters]);
  const selectedSnapshots = useMemo(
    () =>
      heldSelection.every((id) => visibleIds.has(id))
        ? heldSelection
        : heldSelection.filter((id) => visibleIds.has(id)),
    [heldSelection, visibleIds],
  );
  useEffect(() => {
    if (selectedSnapshots !== heldSelection) setHeldSelection(selectedSnapshots);
  }, [selectedSnapshots, heldSelection]);

  // For operations that run from events, between renders.
  const latest = useRef({ filters, selectedSnapshots });
  useLayoutEffect(() => {
    latest.current = { filters, selectedSnapshots };
  });

  const applyFilters = useCallback(
    (records: readonly SnapshotRecord[]) => applyHistoryFilters(records, filters),
    [filters],
  );

  const unselect = useCallback((ids: readonly string[]) => {
    const gone = new Set(ids);
    setHeldSelection((previous) => previous.filter((id) => !gone.has(id)));
  }, []);

  const archivableSelection = useCallback((): SnapshotRef[] => {
    const selected = new Set(latest.current.selectedSnapshots);
    const { workbooks: listed, snapshotsByWorkbook: loaded } = ops.current();
    const targets: SnapshotRef[] = [];
    for (const workbook of listed) {
      for (const record of loaded[workbook.id] ?? []) {
        if (record.state === 'active' && selected.has(record.id)) {
          targets.push({ snapshotId: record.id, workbookId: workbook.id });
        }
      }
    }
    return targets;
  }, [ops]);

  const actions = useSnapshotActions({ ops, unselect, archivableSelection });

  const archivableSelectionCount = useMemo(() => {
    if (selectedSnapshots.length === 0) return 0;
    const selected = new Set(selectedSnapshots);
    let count = 0;
    for (const workbook of workbooks) {
      for (const record of snapshotsByWorkbook[workbook.id] ?? []) {
        if (record.state === 'active' && selected.has(record.id)) count += 1;
      }
    }
    return count;
  }, [selectedSnapshots, workbooks, snapshotsByWorkbook]);

  const handleSnapshotSelect = useCallback((snapshotId: string) => {
    setHeldSelection((previous) => {
      if (previous.includes(snapshotId)) return previous.filter((id) => id !== snapshotId);
      // A pair is the most a graph pick holds: the older pick gives way.
      if (previous.length >= 2) return [previous[previous.length - 1]!, snapshotId];
      return [...previous, snapshotId];
    });
  }, []);

  const toggleSnapshotSelection = useCallback((snapshotId: string) => {
    setHeldSelection((previous) =>
      previous.includes(snapshotId)
        ? previous.filter((id) => id !== snapshotId)
        : [...previous, snapshotId],
    );
  }, []);

  const handleSelectAll = useCallback(
    async (workbookId: string) => {
      let records = ops.current().snapshotsByWorkbook[workbookId];
      if (records === undefined) records = await ops.loadSnapshots(workbookId);
      if (records === undefined) return;
      const ids = applyHistoryFilters(records, latest.current.filters).map((record) => record.id);
      if (ids.length === 0) return;
      setHeldSelection((previous) => {
        const selected = new Set(previous);
        if (ids.every((id) => selected.has(id))) {
          const group = new Set(ids);
          return previous.filter((id) => !group.has(id));
        }
        return [...previous, ...ids.filter((id) => !selected.has(id))];
      });
    },
    [ops],
  );

  const comparePath = useMemo(
    () => comparePathFor(selectedSnapshots, workbooks, snapshotsByWorkbook),
    [selectedSnapshots, workbooks, snapshotsByWorkbook],
  );
  const handleCompare = useCallback(() => {
    if (comparePath !== null) navigate(comparePath);
  }, [comparePath, navigate]);

  // Graph data is built once per change of the loaded snapshots or the filters:
  // each such change makes a new converter with an empty cache.
  const convertToGraphData = useMemo(() => {
    const graphCache = new Map<string, GraphData>();
    return (workbookId: string) => {
      let data = graphCache.get(workbookId);
      if (data === undefined) {
        data = toGraphData(applyHistoryFilters(snapshotsByWorkbook[workbookId] ?? [], filters));
        graphCache.set(workbookId, data);
      }
      return data;
    };
  }, [snapshotsByWorkbook, filters]);

  const openWorkbookHistory = useCallback(
    (workbookId: string, route: string) => {
      ops.setExpanded([workbookId]);
      setHeldSelection([]);
      setExcludeArchived(false);
      setDateFrom('');
      setDateTo('');
      writeSelectedWorkbook(workbookId);
      navigate(route);
      void ops.loadSnapshots(workbookId);
    },
    [ops, navigate],
  );

  const takeSnapshotRef = useRef<() => void>(() => {});
  const compareRef = useRef<() => void>(() => {});
  const archiveSelectedRef = useRef<() => void>(() => {});
  const toggleArchivedRef = useRef<() => void>(() => {});
  const { handleTakeSnapshot, handleArchiveSelected } = actions;
  useLayoutEffect(() => {
    takeSnapshotRef.current = () => void handleTakeSnapshot();
    compareRef.current = handleCompare;
    archiveSelectedRef.current = () => void handleArchiveSelected();
    toggleArchivedRef.current = () => setExcludeArchived((value) => !value);
  });

  const clearSelection = useCallback(() => setHeldSelection([]), []);
  const { focusNote } = actions;
  const shortcuts = useCallback(
    (refs: ShortcutRefs) => buildShortcuts(refs, focusNote, clearSelection),
    [focusNote, clearSelection],
  );

  const hasAnySnapshots =
    workbooks.some((workbook) => workbook.snapshot_count > 0) ||
    Object.values(snapshotsByWorkbook).some((records) => records.length > 0);

  const value: SnapshotData = {
    workbooks,
    snapshotsByWorkbook,
    expandedWorkbooks: history.expandedWorkbooks,
    historyLoaded: history.historyLoaded,
    historyLoading: history.historyLoading,
    historyError: history.historyError,
    hasAnySnapshots,
    loadSnapshots: ops.loadSnapshots,
    refreshAll: ops.refreshAll,
    toggleWorkbook: ops.toggleWorkbook,
    openWorkbookHistory,
    excludeArchived,
    setExcludeArchived,
    dateFrom,
    setDateFrom,
    dateTo,
    setDateTo,
    filtersActive: anyFilter(filters),
    applyFilters,
    selectedSnapshots,
    setSelectedSnapshots: setHeldSelection,
    handleSnapshotSelect,
    toggleSnapshotSelection,
    handleSelectAll,
    comparePath,
    handleCompare,
    convertToGraphData,
    formatTimestamp,
    formatRelativeTime,
    buildShortcuts: shortcuts,
    ...actions,
    loading: actions.actionsBusy || history.historyLoading,
    error: actions.actionError ?? history.historyError,
    archivableSelectionCount,
    takeSnapshotRef,
    compareRef,
    archiveSelectedRef,
    toggleArchivedRef,
  };

  return <SnapshotDataContext.Provider value={value}>{children}</SnapshotDataContext.Provider>;
}
