// The optional note that Take Snapshot saves with every workbook it captures.
// The field is left uncontrolled on purpose: Take Snapshot reads and empties
// it through `noteInputRef`, and only when the text is still the one it read.
import { useCallback, useId, type KeyboardEvent } from 'react';
import { useSnapshotData } from './SnapshotData';

export const NOTE_MAX_LENGTH = 200;

function takesSnapshot(event: KeyboardEvent<HTMLInputElement>): boolean {
  const { key, ctrlKey, metaKey, shiftKey, altKey } = event;
  if (key === 'Enter') return !ctrlKey && !metaKey && !shiftKey && !altKey;
  return key.toLowerCase() === 's' && (ctrlKey || metaKey) && !shiftKey && !altKey;
}

export function SnapshotNote() {
  const { noteInputRef, takeSnapshotRef } = useSnapshotData();
  const hintId = useId();

  const register = useCallback(
    (input: HTMLInputElement) => {
      noteInputRef.current = input;
      return () => {
        if (noteInputRef.current === input) noteInputRef.current = null;
      };
    },
    [noteInputRef],
  );

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.nativeEvent.isComposing || event.keyCode === 229) return;
    if (!takesSnapshot(event)) return;
    event.preventDefault();
    // A held key would otherwise capture again and again.
    if (event.repeat) return;
    takeSnapshotRef.current();
  };

  return (
    <div className="snapshot-note">
      <input
        ref={register}
        type="text"
        className="snapshot-note-input"
        aria-label="Snapshot note (optional)"
        aria-describedby={hintId}
        placeholder="Add a note (optional)"
        maxLength={NOTE_MAX_LENGTH}
        autoComplete="off"
        onKeyDown={onKeyDown}
      />
      <span id={hintId} className="snapshot-note-hint">
        Saved with every workbook this snapshot captures. Press Enter to take the snapshot.
      </span>
    </div>
  );
}
