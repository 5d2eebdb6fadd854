// How many snapshots to keep. A limit that removes snapshots is first
// previewed, and saved only once the user has confirmed how many it removes
// now; the native side refuses the save when that number has grown since.
import { useState } from 'react';
import { failureText, invokeCommand } from '../bridge';
import { Button } from '../components/Button';
import { ConfirmDialog } from '../components/ConfirmDialog';
import {
  DEFAULT_DAYS_TEXT,
  DEFAULT_VERSIONS_TEXT,
  INVALID_LIMIT,
  confirmButtonText,
  confirmMessage,
  retentionCandidate,
  retentionJson,
  savedMessage,
  type RetentionMode,
} from './retentionModel';
import {
  readRetentionPreview,
  readRetentionResult,
  type Retention,
  type RetentionPreview,
} from './settingsRecords';

// One limited choice: its radio button and the limit typed beside it, kept as
// raw text so that the check sees exactly what the user typed.
function LimitChoice({
  selected,
  invalid,
  busy,
  before,
  after,
  label,
  text,
  onSelect,
  onText,
}: {
  selected: boolean;
  invalid: boolean;
  busy: boolean;
  before: string;
  after: string;
  label: string;
  text: string;
  onSelect: () => void;
  onText: (text: string) => void;
}) {
  return (
    <label className="retention-choice">
      <input
        type="radio"
        name="retention-mode"
        checked={selected}
        disabled={busy}
        onChange={onSelect}
      />
      <span>{before}</span>
      <input
        type="text"
        inputMode="numeric"
        className="retention-limit"
        aria-label={label}
        aria-invalid={invalid || undefined}
        value={text}
        disabled={busy}
        onFocus={onSelect}
        onChange={(event) => onText(event.target.value)}
      />
      <span>{after}</span>
    </label>
  );
}

type Status =
  | { kind: 'idle' }
  | { kind: 'busy' }
  | { kind: 'saved'; message: string; warning: string | null }
  | { kind: 'failed'; message: string };

export interface RetentionEditorProps {
  saved: Retention;
  /** Reads the settings and the storage figures again, after any save, failed ones too. */
  onStoredChanged: () => void;
}

export function RetentionEditor({ saved, onStoredChanged }: RetentionEditorProps) {
  const [baseline, setBaseline] = useState<Retention>(saved);
  // The limit read back from settings.json is the one saved, whatever this
  // editor last heard: after a failed save whose change stayed, it is the
  // one the user chose, and saving it again would change nothing.
  const [lastSaved, setLastSaved] = useState(() => retentionJson(saved));
  if (retentionJson(saved) !== lastSaved) {
    setLastSaved(retentionJson(saved));
    setBaseline(saved);
  }
  const [mode, setMode] = useState<RetentionMode>(saved.keep);
  const [daysText, setDaysText] = useState(
    saved.keep === 'days' ? String(saved.days) : DEFAULT_DAYS_TEXT,
  );
  const [versionsText, setVersionsText] = useState(
    saved.keep === 'versions' ? String(saved.versions) : DEFAULT_VERSIONS_TEXT,
  );
  // The limit the dialog asks about, with what its preview found.
  const [asked, setAsked] = useState<{ retention: Retention; preview: RetentionPreview } | null>(
    null,
  );
  const [status, setStatus] = useState<Status>({ kind: 'idle' });

  const busy = status.kind === 'busy';
  const candidate = retentionCandidate(mode, daysText, versionsText);
  const changed = candidate !== null && retentionJson(candidate) !== retentionJson(baseline);

  const save = async (retention: Retention, confirmed: number) => {
    setAsked(null);
    setStatus({ kind: 'busy' });
    try {
      const result = readRetentionResult(
        await invokeCommand('set_retention', { retention, confirmed }),
      );
      setBaseline(result.settings.retention ?? { keep: 'all' });
      onStoredChanged();
      setStatus({ kind: 'saved', message: savedMessage(result), warning: result.warning });
    } catch (failure) {
      setStatus({ kind: 'failed', message: failureText(failure) });
      // A failed save may have saved the limit and removed snapshots all the
      // same: a write whose undoing failed too leaves its change in place.
      onStoredChanged();
    }
  };

  const handleSave = async () => {
    if (candidate === null || busy) return;
    if (candidate.keep === 'all') {
      await save(candidate, 0);
      return;
    }
    setStatus({ kind: 'busy' });
    try {
      const answer = readRetentionPreview(
        await invokeCommand('preview_retention', { retention: candidate }),
      );
      setAsked({ retention: candidate, preview: answer });
      setStatus({ kind: 'idle' });
    } catch (failure) {
      setStatus({ kind: 'failed', message: failureText(failure) });
    }
  };

  const invalid = (fieldMode: RetentionMode) => mode === fieldMode && candidate === null;

  return (
    <section className="card settings-card" aria-labelledby="retention-heading">
      <h4 id="retention-heading">Snapshots to keep</h4>
      <div role="radiogroup" aria-labelledby="retention-heading" className="retention-choices">
        <label className="retention-choice">
          <input
            type="radio"
            name="retention-mode"
            checked={mode === 'all'}
            disabled={busy}
            onChange={() => setMode('all')}
          />
          <span>Every snapshot</span>
        </label>
        <LimitChoice
          selected={mode === 'days'}
          invalid={invalid('days')}
          busy={busy}
          before="From the last"
          after="days"
          label="Days to keep"
          text={daysText}
          onSelect={() => setMode('days')}
          onText={setDaysText}
        />
        <LimitChoice
          selected={mode === 'versions'}
          invalid={invalid('versions')}
          busy={busy}
          before="The newest"
          after="of each workbook"
          label="Snapshots to keep for each workbook"
          text={versionsText}
          onSelect={() => setMode('versions')}
          onText={setVersionsText}
        />
      </div>
      <p className="settings-note">
        The newest snapshot of each workbook and archived snapshots are always kept. Snapshots past
        the limit are removed when MORVEK starts and once a day, and their stored data is erased.
      </p>
      <Button
        variant="secondary"
        size="sm"
        disabled={busy || !changed}
        onClick={() => void handleSave()}
      >
        {busy ? 'Saving…' : 'Save'}
      </Button>
      <div aria-live="polite" className="retention-message">
        {candidate === null && <p className="settings-danger">{INVALID_LIMIT}</p>}
        {status.kind === 'saved' && (
          <>
            <p className="settings-success">{status.message}</p>
            {status.warning !== null && (
              <p className="settings-danger" role="alert">
                {status.warning}
              </p>
            )}
          </>
        )}
        {status.kind === 'failed' && (
          <p className="settings-danger" role="alert">
            {status.message}
          </p>
        )}
      </div>
      <ConfirmDialog
        isOpen={asked !== null}
        danger
        title="Remove older snapshots?"
        message={asked === null ? null : confirmMessage(asked.preview)}
        confirmText={asked === null ? '' : confirmButtonText(asked.preview)}
        onClose={() => setAsked(null)}
        onConfirm={() => {
          if (asked !== null) void save(asked.retention, asked.preview.snapshots);
        }}
      />
    </section>
  );
}
