// A still shared history state for tests of screens around the views: empty
// history, nothing running, and operations that do nothing unless given.
import type { ReactElement, ReactNode } from 'react';
import { render } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { formatRelativeTime, formatTimestamp } from '../format';
import { applyHistoryFilters, NO_FILTERS, toGraphData } from '../history/historyModel';
import { SnapshotDataContext, type SnapshotData } from '../history/SnapshotData';

const nothing = () => {};
const resolved = () => Promise.resolve();

export function stubSnapshotData(overrides: Partial<SnapshotData> = {}): SnapshotData {
  return {
    workbooks: [],
    snapshotsByWorkbook: {},
    expandedWorkbooks: [],
    historyLoaded: true,
    historyLoading: false,
    historyError: null,
    hasAnySnapshots: false,
    loadSnapshots: () => Promise.resolve(undefined),
    refreshAll: resolved,
    toggleWorkbook: resolved,
    openWorkbookHistory: nothing,
    excludeArchived: false,
    setExcludeArchived: nothing,
    dateFrom: '',
    setDateFrom: nothing,
    dateTo: '',
    setDateTo: nothing,
    filtersActive: false,
    applyFilters: (records) => applyHistoryFilters(records, NO_FILTERS),
    selectedSnapshots: [],
    setSelectedSnapshots: nothing,
    handleSnapshotSelect: nothing,
    toggleSnapshotSelection: nothing,
    handleSelectAll: resolved,
    comparePath: null,
    handleCompare: nothing,
    convertToGraphData: () => toGraphData([]),
    formatTimestamp,
    formatRelativeTime,
    buildShortcuts: () => [],
    pendingAction: null,
    actionsBusy: false,
    loading: false,
    actionError: null,
    error: null,
    notice: null,
    recovering: false,
    handleTakeSnapshot: resolved,
    handleSaveRecoveryCopy: resolved,
    handleArchive: resolved,
    handleUnarchive: resolved,
    handleArchiveSelected: resolved,
    archivableSelectionCount: 0,
    handleRevertClick: nothing,
    handleRevert: resolved,
    handleFork: resolved,
    handleDeleteClick: nothing,
    continueDeleteLaterVersions: nothing,
    cancelDeleteLaterVersions: nothing,
    handleDelete: resolved,
    showRevertDialog: false,
    setShowRevertDialog: nothing,
    showDeleteDialog: false,
    setShowDeleteDialog: nothing,
    showDeleteLaterVersionsDialog: false,
    dismissActionError: nothing,
    dismissNotice: nothing,
    focusNote: nothing,
    takeSnapshotRef: { current: nothing },
    compareRef: { current: nothing },
    archiveSelectedRef: { current: nothing },
    toggleArchivedRef: { current: nothing },
    noteInputRef: { current: null },
    ...overrides,
  };
}

export function StubSnapshotDataProvider({
  value = {},
  children,
}: {
  value?: Partial<SnapshotData>;
  children: ReactNode;
}) {
  return (
    <SnapshotDataContext.Provider value={stubSnapshotData(value)}>
      {children}
    </SnapshotDataContext.Provider>
  );
}

// Renders a view inside a router over the still shared state.
export function renderWithSnapshotData(view: ReactElement, value: Partial<SnapshotData> = {}) {
  return render(
    <MemoryRouter>
      <StubSnapshotDataProvider value={value}>{view}</StubSnapshotDataProvider>
    </MemoryRouter>,
  );
}
