import { useEffect, useState, type ReactNode } from 'react';
import { failureMessage, invokeCommand } from '../bridge';
import { Button } from '../components/Button';
import { watchSystemTheme } from '../theme';
import { AgreementScreen } from './AgreementScreen';
import { alertStyle, cardStyle, screenStyle } from './screenStyles';

/** The native side's answer to `initialize_app`. */
export interface StartupStatus {
  ready: boolean;
  storage_path: string | null;
  error: string | null;
  agreement_required: string | null;
}

export const STARTUP_TIME_LIMIT_MS = 15_000;

export const STARTUP_SLOW =
  'Opening storage is taking longer than expected. Check that the storage drive is available, then retry. Initialization may still be running.';
export const STARTUP_INVALID =
  'The desktop backend returned an invalid startup response. Close MORVEK and reopen it.';
export const STORAGE_NOT_OPENED = 'Storage could not be opened.';

const HINTS = [
  'If another MORVEK window is using this storage, close that window and retry.',
  'Check that the storage drive is connected and your account can read and write the folder.',
  'If the error reports damaged history, preserve a copy of the entire storage folder before attempting recovery. Do not delete or reset its files.',
];

function readStatus(value: unknown): StartupStatus | null {
  if (value === null || typeof value !== 'object') return null;
  const reply = value as Record<string, unknown>;
  if (typeof reply.ready !== 'boolean') return null;
  const text = (field: unknown) => (typeof field === 'string' ? field : null);
  return {
    ready: reply.ready,
    storage_path: text(reply.storage_path),
    error: text(reply.error),
    agreement_required: text(reply.agreement_required),
  };
}

/**
 * The outermost screen: asks the native side to open storage, and shows the
 * application only once storage is ready. Until then it shows the agreement
 * screen, or the storage screen with what went wrong and a Retry.
 */
export function StartupGate({ children }: { children: ReactNode }) {
  const [reply, setReply] = useState<StartupStatus | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [running, setRunning] = useState(true);
  const [attempt, setAttempt] = useState(0);

  useEffect(() => watchSystemTheme(), []);

  useEffect(() => {
    let abandoned = false;
    setRunning(true);
    setError(null);
    const timer = window.setTimeout(() => {
      abandoned = true;
      setRunning(false);
      setError(STARTUP_SLOW);
    }, STARTUP_TIME_LIMIT_MS);

    invokeCommand('initialize_app')
      .then(
        (value) => {
          if (abandoned) return;
          const status = readStatus(value);
          if (status === null) {
            setError(STARTUP_INVALID);
            return;
          }
          setReply(status);
          setError(
            status.ready || status.agreement_required !== null
              ? null
              : status.error || STORAGE_NOT_OPENED,
          );
        },
        (failure: unknown) => {
          if (!abandoned) setError(failureMessage(failure));
        },
      )
      .finally(() => {
        window.clearTimeout(timer);
        if (!abandoned) setRunning(false);
      });

    return () => {
      // A screen that has gone, or a newer attempt, ignores this answer.
      abandoned = true;
      window.clearTimeout(timer);
    };
  }, [attempt]);

  const retry = () => setAttempt((n) => n + 1);

  if (reply?.ready) return <>{children}</>;

  if (reply?.agreement_required != null && !running && error === null) {
    return <AgreementScreen version={reply.agreement_required} onAccepted={retry} />;
  }

  return (
    <div style={screenStyle}>
      <section style={cardStyle} aria-labelledby="startup-heading">
        <h1 id="startup-heading" style={{ margin: '0 0 0.75rem', fontSize: '1.375rem' }}>
          {running ? 'Opening MORVEK history' : 'MORVEK could not open storage'}
        </h1>
        {running && (
          <p role="status" style={{ margin: '0 0 1rem', color: 'var(--color-text-secondary)' }}>
            Opening your snapshot storage...
          </p>
        )}
        {error !== null && (
          <p role="alert" style={alertStyle}>
            {error}
          </p>
        )}
        {reply?.storage_path != null && (
          <p style={{ margin: '0 0 1rem', fontSize: '0.875rem' }}>
            Storage location
            <br />
            <code style={{ userSelect: 'text', overflowWrap: 'anywhere' }}>
              {reply.storage_path}
            </code>
          </p>
        )}
        {!running && (
          <>
            <ul style={{ margin: '0 0 0.75rem', paddingLeft: '1.25rem', fontSize: '0.875rem' }}>
              {HINTS.map((hint) => (
                <li key={hint}>{hint}</li>
              ))}
            </ul>
            <p style={{ margin: '0 0 1rem', fontSize: '0.875rem' }}>
              Snapshot capture is unavailable until storage opens successfully.
            </p>
          </>
        )}
        <Button onClick={retry} disabled={running}>
          {running ? 'Opening...' : 'Retry'}
        </Button>
      </section>
    </div>
  );
}
