// The actions that change history from Dashboard, List and Graph: Take
// Snapshot, Save Recovery Copy, Archive (one or all selected) with Undo,
// Unarchive, Revert, Fork and Delete, with the notices and the error text
// that report them.
//
// Only one action runs at a time. The start guard is a plain flag, tested
// and set in one step before any call is made, so two presses in the same
// moment can never start two actions. Changing calls have no time limit:
// the native side finishes them even when the page stops waiting.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useLocation } from 'react-router';
import {
  failureText,
  invokeCommand,
  openFileDialog,
  saveFileDialog,
  withTimeLimit,
} from '../bridge';
import { formatBytes } from '../format';
import { countText, snapshotMessage } from './historyModel';
import { writeSelectedWorkbook } from './historyStorage';
import type {
  CaptureResult,
  CaptureSettings,
  DeleteResult,
  RecoveryInfo,
  SnapshotRecord,
} from './records';
import { SNAPSHOT_CREATED_EVENT, type ActionNotice } from './SnapshotData';
import type { HistoryOps } from './useHistoryLoader';

export const NOTICE_LIFETIME_MS = 6000;
export const CAPTURE_PREPARATION_LIMIT_MS = 15_000;
export const CAPTURE_PREPARATION_TIMED_OUT =
  'Capture preparation timed out. Try Take Snapshot again.';
export const SETTINGS_UNREADABLE =
  'Could not read capture settings. No files were captured. Try Take Snapshot again. ';
export const DISCOVERY_FAILED =
  'Could not discover open workbooks. Open workbooks may not have been captured. Try Take Snapshot again, or add their saved files in Settings > Files. ';

export interface SnapshotRef {
  snapshotId: string;
  workbookId: string;
}

interface DeleteTarget extends SnapshotRef {
  laterVersionsConfirmed: boolean;
}

export interface SnapshotActionsInput {
  ops: HistoryOps;
  /** Drops ids from the selection. */
  unselect: (ids: readonly string[]) => void;
  /** The selected active snapshots, workbook by workbook in list order, then in record order. */
  archivableSelection: () => SnapshotRef[];
}

function pathsOf(settings: CaptureSettings): string[] {
  const listed = Array.isArray(settings.monitored_workbooks) ? settings.monitored_workbooks : [];
  return [...new Set(listed.filter((path): path is string => typeof path === 'string'))];
}

function announceSnapshot(timestamp: number): void {
  window.dispatchEvent(new CustomEvent(SNAPSHOT_CREATED_EVENT, { detail: { timestamp } }));
}

export function useSnapshotActions({ ops, unselect, archivableSelection }: SnapshotActionsInput) {
  const [pendingAction, setPendingAction] = useState<string | null>(null);
  const [actionsBusy, setActionsBusy] = useState(false);
  const [actionError, setActionError] = useState<string | null>(null);
  const [notice, setNotice] = useState<ActionNotice | null>(null);
  const [recovering, setRecovering] = useState(false);
  const [showRevertDialog, setShowRevertDialog] = useState(false);
  const [showDeleteDialog, setShowDeleteDialog] = useState(false);
  const [showDeleteLaterVersionsDialog, setShowLaterDialog] = useState(false);

  const running = useRef(false);
  const revertTarget = useRef<SnapshotRef | null>(null);
  const deleteTarget = useRef<DeleteTarget | null>(null);
  // Tested synchronously: the confirm button of a dialog also closes it.
  const laterDialogOpen = useRef(false);
  const noteInputRef = useRef<HTMLInputElement | null>(null);
  const latestInput = useRef({ unselect, archivableSelection });
  useLayoutEffect(() => {
    latestInput.current = { unselect, archivableSelection };
  });

  // A notice fades by itself; a newer notice starts its own time.
  useEffect(() => {
    if (notice === null) return;
    const timer = window.setTimeout(() => setNotice(null), NOTICE_LIFETIME_MS);
    return () => window.clearTimeout(timer);
  }, [notice]);

  // Leaving a view closes its confirmation dialogs.
  const { pathname } = useLocation();
  const shownPath = useRef(pathname);
  useEffect(() => {
    if (shownPath.current === pathname) return;
    shownPath.current = pathname;
    laterDialogOpen.current = false;
    setShowRevertDialog(false);
    setShowDeleteDialog(false);
    setShowLaterDialog(false);
  }, [pathname]);

  const [actions] = useState(() => {
    /** Runs one action; answers false, doing nothing, while another runs. */
    async function run(
      describing: string,
      body: () => Promise<void>,
      failurePrefix: string,
    ): Promise<boolean> {
      if (running.current) return false;
      running.current = true;
      setActionsBusy(true);
      setPendingAction(describing);
      setActionError(null);
      setNotice(null);
      try {
        await body();
      } catch (failure) {
        setActionError(failurePrefix + failureText(failure));
        // A failed action may have changed the history all the same: a write
        // whose undoing failed too leaves its change in place, and its text
        // says so. The lists are read again, so they show what is stored.
        void ops.refreshAll();
      } finally {
        running.current = false;
        setActionsBusy(false);
        setPendingAction(null);
      }
      return true;
    }

    /** Empties the note, unless the user has changed it since it was read. */
    const clearNote = (asRead: string) => {
      const input = noteInputRef.current;
      if (input !== null && input.value === asRead) input.value = '';
    };

    const preparing = <T>(work: Promise<T>) =>
      withTimeLimit(work, CAPTURE_PREPARATION_LIMIT_MS, CAPTURE_PREPARATION_TIMED_OUT);

    const handleTakeSnapshot = () =>
      run(
        'Capturing saved workbooks...',
        async () => {
          const note = noteInputRef.current?.value ?? '';
          const message = snapshotMessage(note);

          let settings: CaptureSettings;
          try {
            settings = (await preparing(invokeCommand('get_settings'))) as CaptureSettings;
          } catch (failure) {
            setActionError(SETTINGS_UNREADABLE + failureText(failure));
            return;
          }
          const paths = pathsOf(settings ?? {});

          let discoveryFailure: string | null = null;
          if (settings?.track_all_open_files === true) {
            try {
              const found = await preparing(invokeCommand<unknown>('discover_open_workbooks'));
              for (const path of Array.isArray(found) ? found : []) {
                if (typeof path === 'string' && !paths.includes(path)) paths.push(path);
              }
            } catch (failure) {
              discoveryFailure = DISCOVERY_FAILED + failureText(failure);
              if (paths.length === 0) {
                setActionError(discoveryFailure);
                return;
              }
            }
          }

          if (paths.length > 0) {
            const captured: CaptureResult[] = [];
            const failed: string[] = [];
            // One at a time, in order: each capture takes the storage's
            // capture lock anyway, and the order of results stays readable.
            for (const workbookPath of paths) {
              try {
                captured.push(
                  await invokeCommand<CaptureResult>('create_snapshot', { workbookPath, message }),
                );
              } catch (failure) {
                failed.push(`${workbookPath}: ${failureText(failure)}`);
              }
            }
            if (failed.length === 0) clearNote(note);
            if (captured.length > 0) {
              await ops.refreshAll([...new Set(captured.map((result) => result.workbook_id))]);
              announceSnapshot(Math.max(...captured.map((result) => result.timestamp)));
            }
            const report: string[] = [];
            if (discoveryFailure !== null) report.push(discoveryFailure);
            for (const result of captured) {
              if (result.monitoring_warning) report.push(result.monitoring_warning);
            }
            if (failed.length > 0) {
              report.push(`Failed to create ${failed.length} snapshot(s): ${failed.join('; ')}`);
            }
            if (report.length > 0) setActionError(report.join(' '));
            return;
          }

          // Nothing is monitored yet: let the user pick the saved file.
          setPendingAction('Choose a saved workbook in the file dialog...');
          const chosen = await openFileDialog({
            multiple: false,
            filters: [{ name: 'Excel Files', extensions: ['xlsx', 'xlsm'] }],
          });
          if (chosen === null) return;
          setPendingAction('Capturing saved workbook...');
          const result = await invokeCommand<CaptureResult>('create_snapshot', {
            workbookPath: chosen,
            message,
          });
          clearNote(note);
          writeSelectedWorkbook(result.workbook_id);
          await ops.refreshAll([result.workbook_id]);
          announceSnapshot(result.timestamp);
          if (result.monitoring_warning) setActionError(result.monitoring_warning);
        },
        'Failed to create snapshot: ',
      ).then(() => undefined);

    const handleSaveRecoveryCopy = (snapshotId: string) =>
      run(
        'Saving recovery copy...',
        async () => {
          setRecovering(true);
          try {
            const info = await invokeCommand<RecoveryInfo>('get_recovery_info', { snapshotId });
            const destination = await saveFileDialog({
              title: 'Save Recovery Copy - choose a new filename',
              defaultPath: info.suggested_name,
              filters: [{ name: 'Excel workbook', extensions: [info.extension] }],
            });
            if (destination === null) return;
            const written = await invokeCommand<string>('save_recovery_copy', {
              snapshotId,
              destination,
            });
            setNotice({
              message: `Recovery copy saved to ${written}. Open this file in Excel to use the recovered version.`,
            });
          } finally {
            setRecovering(false);
          }
        },
        'Failed to save recovery copy: ',
      ).then(() => undefined);

    const handleUnarchive = (snapshotId: string, workbookId: string) =>
      run(
        'Unarchiving snapshot...',
        async () => {
          await invokeCommand('unarchive_snapshot', { snapshotId });
          await ops.loadSnapshots(workbookId);
          setNotice({ message: 'Snapshot restored to active.' });
        },
        'Failed to unarchive snapshot: ',
      ).then(() => undefined);

    const handleArchive = (snapshotId: string, workbookId: string) =>
      run(
        'Archiving snapshot...',
        async () => {
          await invokeCommand('archive_snapshot', { snapshotId });
          await ops.loadSnapshots(workbookId);
          latestInput.current.unselect([snapshotId]);
          setNotice({
            message: 'Snapshot archived.',
            undoLabel: 'Undo',
            undo: () => void handleUnarchive(snapshotId, workbookId),
          });
        },
        'Failed to archive snapshot: ',
      ).then(() => undefined);

    const setArchived = async (targets: SnapshotRef[], archived: boolean): Promise<void> => {
      if (targets.length === 0) return;
      const count = countText(targets.length, 'snapshot');
      const ids = targets.map((target) => target.snapshotId);
      await run(
        `${archived ? 'Archiving' : 'Unarchiving'} ${count}...`,
        async () => {
          await invokeCommand('set_snapshots_archived', { snapshotIds: ids, archived });
          const workbooks = [...new Set(targets.map((target) => target.workbookId))];
          await Promise.all(workbooks.map((id) => ops.loadSnapshots(id)));
          if (archived) {
            latestInput.current.unselect(ids);
            setNotice({
              message: `${count} archived.`,
              undoLabel: 'Undo',
              undo: () => void setArchived(targets, false),
            });
          } else {
            setNotice({ message: `${count} restored to active.` });
          }
        },
        `Failed to ${archived ? 'archive' : 'unarchive'} ${count}. No snapshots were changed. `,
      );
    };

    const handleArchiveSelected = () =>
      setArchived(latestInput.current.archivableSelection(), true);

    const handleRevertClick = (snapshotId: string, workbookId: string) => {
      if (running.current) return;
      revertTarget.current = { snapshotId, workbookId };
      setShowRevertDialog(true);
    };

    const handleRevert = async () => {
      const target = revertTarget.current;
      if (target === null) return;
      const started = await run(
        'Reverting snapshot history...',
        async () => {
          await invokeCommand<SnapshotRecord>('revert_to_snapshot', {
            workbookId: target.workbookId,
            snapshotId: target.snapshotId,
          });
          setNotice({
            message:
              'Snapshot history reverted. Use Save Recovery Copy to recover the workbook file.',
          });
          await ops.refreshAll([target.workbookId]);
        },
        'Failed to revert: ',
      );
      if (!started) return;
      setShowRevertDialog(false);
      revertTarget.current = null;
    };

    const handleFork = (snapshotId: string, workbookId: string) =>
      run(
        'Forking snapshot history...',
        async () => {
          await invokeCommand<SnapshotRecord>('fork_snapshot', { workbookId, snapshotId });
          setNotice({ message: 'Snapshot forked in history.' });
          await ops.refreshAll([workbookId]);
        },
        'Failed to fork: ',
      ).then(() => undefined);

    const handleDeleteClick = (snapshotId: string, workbookId: string) => {
      if (running.current) return;
      // Filters do not count: a hidden child is still a later version.
      const records = ops.current().snapshotsByWorkbook[workbookId] ?? [];
      const hasLaterVersions = records.some((record) => record.parent_ids.includes(snapshotId));
      deleteTarget.current = { snapshotId, workbookId, laterVersionsConfirmed: hasLaterVersions };
      laterDialogOpen.current = hasLaterVersions;
      if (hasLaterVersions) setShowLaterDialog(true);
      else setShowDeleteDialog(true);
    };

    const continueDeleteLaterVersions = () => {
      if (!laterDialogOpen.current) return;
      laterDialogOpen.current = false;
      setShowLaterDialog(false);
      setShowDeleteDialog(true);
    };

    const cancelDeleteLaterVersions = () => {
      // The confirm button closes the dialog too, after it has continued.
      if (!laterDialogOpen.current) return;
      laterDialogOpen.current = false;
      setShowLaterDialog(false);
      deleteTarget.current = null;
    };

    const deletedNotice = (result: DeleteResult): string => {
      switch (result?.stored_data) {
        case 'shared':
          return 'Snapshot deleted. Stored data that another snapshot also holds was kept.';
        case 'erased':
          return `Snapshot deleted and its stored data erased. The clean-up freed ${formatBytes(result.freed_bytes)}.`;
        default:
          return 'Snapshot deleted.';
      }
    };

    const handleDelete = async () => {
      const target = deleteTarget.current;
      if (target === null) return;
      const started = await run(
        'Deleting snapshot...',
        async () => {
          const result = await invokeCommand<DeleteResult>('delete_snapshot', {
            snapshotId: target.snapshotId,
            laterVersionsConfirmed: target.laterVersionsConfirmed,
          });
          latestInput.current.unselect([target.snapshotId]);
          if (result?.stored_data === 'pending') {
            setActionError(
              `Snapshot deleted from history, but its stored data is not erased yet. ${result.warning ?? ''}`.trim(),
            );
          } else {
            setNotice({ message: deletedNotice(result) });
          }
          await ops.refreshAll([target.workbookId]);
        },
        'Failed to delete snapshot: ',
      );
      if (!started) return;
      setShowDeleteDialog(false);
      deleteTarget.current = null;
    };

    return {
      handleTakeSnapshot,
      handleSaveRecoveryCopy,
      handleArchive,
      handleUnarchive,
      handleArchiveSelected,
      handleRevertClick,
      handleRevert,
      handleFork,
      handleDeleteClick,
      continueDeleteLaterVersions,
      cancelDeleteLaterVersions,
      handleDelete,
      dismissActionError: () => setActionError(null),
      dismissNotice: () => setNotice(null),
      focusNote: () => noteInputRef.current?.focus(),
    };
  });

  return {
    ...actions,
    pendingAction,
    actionsBusy,
    actionError,
    notice,
    recovering,
    showRevertDialog,
    setShowRevertDialog,
    showDeleteDialog,
    setShowDeleteDialog,
    showDeleteLaterVersionsDialog,
    noteInputRef,
  };
}
