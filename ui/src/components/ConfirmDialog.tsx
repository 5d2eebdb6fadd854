import { useEffect, useState, type ReactNode } from 'react';
import { Button } from './Button';
import { Modal } from './Modal';
import { TextInput } from './TextInput';

export interface ConfirmDialogProps {
  isOpen: boolean;
  onClose: () => void;
  onConfirm: () => void;
  title?: ReactNode;
  message?: ReactNode;
  confirmText?: string;
  cancelText?: string;
  /** A word the user must type, exactly, before confirming. */
  requireTyping?: string;
  danger?: boolean;
  confirmDisabled?: boolean;
}

export function ConfirmDialog({
  isOpen,
  onClose,
  onConfirm,
  title,
  message,
  confirmText = 'Confirm',
  cancelText = 'Cancel',
  requireTyping,
  danger = false,
  confirmDisabled = false,
}: ConfirmDialogProps) {
  const [typed, setTyped] = useState('');

  // Whatever closed the dialog, it opens again with an empty field.
  useEffect(() => {
    if (!isOpen) setTyped('');
  }, [isOpen]);

  const typedMatches = !requireTyping || typed === requireTyping;
  const canConfirm = !confirmDisabled && typedMatches;

  const footer = (
    <>
      {cancelText !== '' && (
        <Button variant="ghost" onClick={onClose}>
          {cancelText}
        </Button>
      )}
      <Button
        variant={danger ? 'danger' : 'primary'}
        disabled={!canConfirm}
        onClick={() => {
          if (!canConfirm) return;
          onConfirm();
          setTyped('');
          onClose();
        }}
      >
        {confirmText}
      </Button>
    </>
  );

  return (
    <Modal isOpen={isOpen} onClose={onClose} title={title} footer={footer}>
      <div style={{ margin: 0 }}>{message}</div>
      {requireTyping && (
        <div style={{ marginTop: '1rem' }}>
          <p style={{ margin: '0 0 0.5rem' }}>
            Type <strong>{requireTyping}</strong> to confirm:
          </p>
          <TextInput
            aria-label={`Type ${requireTyping} to confirm`}
            placeholder={requireTyping}
            value={typed}
            autoComplete="off"
            spellCheck={false}
            onChange={(event) => setTyped(event.target.value)}
          />
        </div>
      )}
    </Modal>
  );
}
