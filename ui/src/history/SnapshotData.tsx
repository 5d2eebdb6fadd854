// The shared history state that the views read: the loaded history, the
// expansion, the filters, the selection, the comparison of the selected pair,
// and the snapshot actions with their notices and dialogs. The provider that
// fills it is `SnapshotDataProvider`; this module holds only its shape.
import { createContext, useContext, type MutableRefObject } from 'react';
import type { ShortcutBinding } from '../keyboard/KeyboardShortcuts';
import type { GraphData } from './historyModel';
import type { SnapshotRecord, WorkbookSummary } from './records';

/** Window event sent when Take Snapshot has stored a snapshot; `detail.timestamp` in Unix seconds. */
export const SNAPSHOT_CREATED_EVENT = 'snapshot-created';

export interface ActionNotice {
  message: string;
  undoLabel?: string;
  undo?: () => void;
}

/** References that always point to the provider's current operations. */
export interface ShortcutRefs {
  takeSnapshotRef: MutableRefObject<() => void>;
  compareRef: MutableRefObject<() => void>;
  toggleArchivedRef: MutableRefObject<() => void>;
}

export interface SnapshotData {
  // Loaded history.
  workbooks: WorkbookSummary[];
  snapshotsByWorkbook: Record<string, SnapshotRecord[]>;
  expandedWorkbooks: string[];
  historyLoaded: boolean;
  historyLoading: boolean;
  historyError: string | null;
  hasAnySnapshots: boolean;
  /** Reloads one workbook's snapshots; resolves to nothing when the request failed or was overtaken. */
  loadSnapshots: (workbookId: string) => Promise<SnapshotRecord[] | undefined>;
  /** Reloads the workbook list, then the snapshots; also expands the given workbooks. */
  refreshAll: (expand?: readonly string[]) => Promise<void>;
  toggleWorkbook: (workbookId: string) => Promise<void>;
  openWorkbookHistory: (workbookId: string, route: string) => void;

  // Filters.
  excludeArchived: boolean;
  setExcludeArchived: (value: boolean) => void;
  dateFrom: string;
  setDateFrom: (value: string) => void;
  dateTo: string;
  setDateTo: (value: string) => void;
  filtersActive: boolean;
  applyFilters: (records: readonly SnapshotRecord[]) => SnapshotRecord[];

  // Selection and comparison.
  selectedSnapshots: string[];
  setSelectedSnapshots: (ids: string[]) => void;
  handleSnapshotSelect: (snapshotId: string) => void;
  toggleSnapshotSelection: (snapshotId: string) => void;
  handleSelectAll: (workbookId: string) => Promise<void>;
  /** "/diff?a=<older>&b=<newer>" while exactly two snapshots are selected. */
  comparePath: string | null;
  handleCompare: () => void;
  convertToGraphData: (workbookId: string) => GraphData;
  formatTimestamp: (seconds: number) => string;
  formatRelativeTime: (seconds: number, nowMs?: number) => string;
  buildShortcuts: (refs: ShortcutRefs) => ShortcutBinding[];

  // Snapshot actions.
  pendingAction: string | null;
  /** A snapshot action is running. */
  actionsBusy: boolean;
  /** An action runs or history is loading. */
  loading: boolean;
  actionError: string | null;
  error: string | null;
  notice: ActionNotice | null;
  recovering: boolean;
  handleTakeSnapshot: () => Promise<void>;
  handleSaveRecoveryCopy: (snapshotId: string) => Promise<void>;
  handleArchive: (snapshotId: string, workbookId: string) => Promise<void>;
  handleUnarchive: (snapshotId: string, workbookId: string) => Promise<void>;
  handleArchiveSelected: () => Promise<void>;
  archivableSelectionCount: number;
  handleRevertClick: (snapshotId: string, workbookId: string) => void;
  handleRevert: () => Promise<void>;
  handleFork: (snapshotId: string, workbookId: string) => Promise<void>;
  handleDeleteClick: (snapshotId: string, workbookId: string) => void;
  continueDeleteLaterVersions: () => void;
  cancelDeleteLaterVersions: () => void;
  handleDelete: () => Promise<void>;
  showRevertDialog: boolean;
  setShowRevertDialog: (open: boolean) => void;
  showDeleteDialog: boolean;
  setShowDeleteDialog: (open: boolean) => void;
  showDeleteLaterVersionsDialog: boolean;
  dismissActionError: () => void;
  dismissNotice: () => void;
  focusNote: () => void;
  takeSnapshotRef: MutableRefObject<() => void>;
  compareRef: MutableRefObject<() => void>;
  archiveSelectedRef: MutableRefObject<() => void>;
  toggleArchivedRef: MutableRefObject<() => void>;
  noteInputRef: MutableRefObject<HTMLInputElement | null>;
}

export const SnapshotDataContext = createContext<SnapshotData | null>(null);

export function useSnapshotData(): SnapshotData {
  const data = useContext(SnapshotDataContext);
  if (data === null) throw new Error('SnapshotDataProvider is required.');
  return data;
}

/** For the one view that also works outside the provider (Diff). */
export function useOptionalSnapshotData(): SnapshotData | null {
  return useContext(SnapshotDataContext);
}
