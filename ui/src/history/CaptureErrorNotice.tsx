// Failures of captures made without the user (the automatic pass, the
// on-save monitor and its watchers, and the pause for low disk space) shown
// at the top of every view until the user dismisses them. A local client's
// failed capture is answered to that client instead.
//
// The native side numbers every change of its failure list (a new failure or
// a dismissal) with a growing revision and sends the whole list with
// "snapshot-error". Answers and events can arrive in any order, so the
// record with the highest revision always wins. The notice subscribes before
// it asks for the current list, so a failure recorded in between is not lost.
import { useEffect, useRef, useState } from 'react';
import { invokeCommand, subscribeEvent, type Unsubscribe } from '../bridge';
import { Button } from '../components/Button';
import type { CaptureErrors } from './records';

export const CAPTURE_STATUS_LIMIT_MS = 10_000;
export const CAPTURE_STATUS_UNAVAILABLE =
  'Capture error status is unavailable. Retry to check for missed failures.';
export const DISMISS_FAILED =
  'Could not dismiss capture errors. They remain available; try Dismiss again.';

const NONE_YET: CaptureErrors = { revision: -1, errors: [], omitted: false };

/** The record when `value` is a well-formed capture-error list, else null. */
export function readCaptureErrors(value: unknown): CaptureErrors | null {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return null;
  const { revision, errors, omitted } = value as Record<string, unknown>;
  if (typeof revision !== 'number' || !Number.isSafeInteger(revision) || revision < 0) return null;
  if (!Array.isArray(errors) || !errors.every((error) => typeof error === 'string')) return null;
  if (typeof omitted !== 'boolean') return null;
  return { revision, errors: errors as string[], omitted };
}

function release(unsubscribe: Unsubscribe): void {
  unsubscribe().catch(() => {
    // The page's listener is gone either way.
  });
}

export function CaptureErrorNotice() {
  const [record, setRecord] = useState<CaptureErrors>(NONE_YET);
  const [statusError, setStatusError] = useState<string | null>(null);
  const [dismissError, setDismissError] = useState<string | null>(null);
  const [dismissing, setDismissing] = useState(false);
  const [attempt, setAttempt] = useState(0);
  const current = useRef(NONE_YET);
  const generation = useRef(0);

  /** Keeps `value` when it is valid and newer; answers whether it was valid. */
  const [accept] = useState(() => (value: unknown): boolean => {
    const next = readCaptureErrors(value);
    if (next === null) return false;
    if (next.revision > current.current.revision) {
      current.current = next;
      setRecord(next);
    }
    return true;
  });

  useEffect(() => {
    const mine = ++generation.current;
    const isCurrent = () => generation.current === mine;
    setStatusError(null);
    setDismissError(null);

    let finished = false;
    let abandoned = false;
    let subscription: Unsubscribe | null = null;
    const fail = () => {
      if (finished) return;
      finished = true;
      window.clearTimeout(timer);
      // A subscription still on its way is dropped when it arrives; one
      // already in place stays and keeps the notice current.
      if (subscription === null) abandoned = true;
      if (isCurrent()) setStatusError(CAPTURE_STATUS_UNAVAILABLE);
    };
    const timer = window.setTimeout(fail, CAPTURE_STATUS_LIMIT_MS);

    subscribeEvent('snapshot-error', (event) => {
      if (abandoned || !isCurrent()) return;
      if (!accept(event.payload)) setStatusError(CAPTURE_STATUS_UNAVAILABLE);
    }).then((unsubscribe) => {
      if (abandoned || !isCurrent()) {
        release(unsubscribe);
        return;
      }
      subscription = unsubscribe;
      invokeCommand('get_capture_errors').then((value) => {
        if (finished) return;
        finished = true;
        window.clearTimeout(timer);
        if (isCurrent() && !accept(value)) setStatusError(CAPTURE_STATUS_UNAVAILABLE);
      }, fail);
    }, fail);

    return () => {
      generation.current += 1;
      finished = true;
      abandoned = true;
      window.clearTimeout(timer);
      if (subscription !== null) release(subscription);
      subscription = null;
    };
  }, [attempt, accept]);

  const dismiss = async () => {
    const mine = generation.current;
    setDismissing(true);
    try {
      const value = await invokeCommand('dismiss_capture_errors', {
        through: current.current.revision,
      });
      if (generation.current !== mine) return;
      if (accept(value)) setDismissError(null);
      else setDismissError(DISMISS_FAILED);
    } catch {
      if (generation.current === mine) setDismissError(DISMISS_FAILED);
    } finally {
      if (generation.current === mine) setDismissing(false);
    }
  };

  const hasErrors = record.errors.length > 0;
  if (!hasErrors && statusError === null && dismissError === null) return null;
  return (
    <div className="capture-error-notice" role="alert">
      <div style={{ flex: 1, minWidth: 0 }}>
        {hasErrors && (
          <>
            <strong>Automatic snapshot was not saved.</strong>
            <ul className="capture-error-list" tabIndex={0} aria-label="Capture errors">
              {record.errors.map((error, index) => (
                <li key={`${index}:${error}`}>{error}</li>
              ))}
            </ul>
            {record.omitted && (
              <p>Earlier error messages are omitted. Showing the latest 20 distinct messages.</p>
            )}
            <p>
              Check that the workbook is still at its monitored location and reconnect unavailable
              drives. Check disk space and permissions, then take a snapshot from List.
            </p>
          </>
        )}
        {statusError !== null && <p>{statusError}</p>}
        {dismissError !== null && <p>{dismissError}</p>}
      </div>
      <div style={{ display: 'flex', flex: 'none', gap: '0.5rem' }}>
        {(statusError !== null || dismissError !== null) && (
          <Button
            variant="secondary"
            size="sm"
            disabled={dismissing}
            onClick={() => setAttempt((value) => value + 1)}
          >
            Retry status
          </Button>
        )}
        {hasErrors && (
          <Button
            variant="secondary"
            size="sm"
            disabled={dismissing}
            onClick={() => void dismiss()}
          >
            {dismissing ? 'Dismissing...' : 'Dismiss'}
          </Button>
        )}
      </div>
    </div>
  );
}
