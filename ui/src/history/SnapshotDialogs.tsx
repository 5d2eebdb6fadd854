// The three confirmations that List and Graph show for Revert and Delete.
import { ConfirmDialog } from '../components/ConfirmDialog';
import { useSnapshotData } from './SnapshotData';

export function SnapshotDialogs() {
  const {
    showRevertDialog,
    setShowRevertDialog,
    handleRevert,
    showDeleteDialog,
    setShowDeleteDialog,
    handleDelete,
    showDeleteLaterVersionsDialog,
    continueDeleteLaterVersions,
    cancelDeleteLaterVersions,
    actionsBusy,
  } = useSnapshotData();
  return (
    <>
      <ConfirmDialog
        isOpen={showRevertDialog}
        onClose={() => setShowRevertDialog(false)}
        onConfirm={() => void handleRevert()}
        title="Revert to Snapshot"
        message="Create a history version from this snapshot? Versions in the current main history that are not part of this snapshot's history will be archived. To recover the workbook file, use Save Recovery Copy."
        confirmText="Revert"
        cancelText="Cancel"
        confirmDisabled={actionsBusy}
      />
      <ConfirmDialog
        isOpen={showDeleteDialog}
        onClose={() => setShowDeleteDialog(false)}
        onConfirm={() => void handleDelete()}
        title="Delete Snapshot"
        message="Delete this snapshot? It is removed from history and its stored data is erased from the storage folder, unless another snapshot holds the same content. This cannot be undone. Your current workbook will not change."
        confirmText="Delete"
        cancelText="Cancel"
        requireTyping="DELETE"
        danger
        confirmDisabled={actionsBusy}
      />
      <ConfirmDialog
        isOpen={showDeleteLaterVersionsDialog}
        onClose={cancelDeleteLaterVersions}
        onConfirm={continueDeleteLaterVersions}
        title="This snapshot has later versions"
        message="Deleting it loses the exact history. The next version will follow the one before this, so a comparison shows the changes of both steps together. Are you sure?"
        confirmText="Yes, continue"
        cancelText="Cancel"
        danger
      />
    </>
  );
}
