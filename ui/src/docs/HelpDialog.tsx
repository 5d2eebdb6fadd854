import { Button } from '../components/Button';
import { Modal } from '../components/Modal';
import { DocumentViewer } from './DocumentViewer';
import { HELP_TOPICS } from './helpTopics';

export interface HelpDialogProps {
  isOpen: boolean;
  onClose: () => void;
  onShowShortcuts: () => void;
}

export function HelpDialog({ isOpen, onClose, onShowShortcuts }: HelpDialogProps) {
  return (
    <Modal
      isOpen={isOpen}
      onClose={onClose}
      title="MORVEK Help"
      size="lg"
      footer={
        <>
          <Button variant="secondary" onClick={onShowShortcuts}>
            Keyboard shortcuts
          </Button>
          <Button onClick={onClose} shortcutHint="Esc">
            Close
          </Button>
        </>
      }
    >
      <DocumentViewer
        documents={[...HELP_TOPICS]}
        label="Help topics"
        idPrefix="help"
        height="min(56vh, 34rem)"
        headingLevel={4}
      />
    </Modal>
  );
}
