// One backend request without arguments, with a time limit, that can be
// abandoned, retried and overwritten. An abandoned request's answer, failure
// and timer no longer count.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { failureMessage, invokeCommand } from '../bridge';

export const REQUEST_TIME_LIMIT_MS = 15_000;
export const REQUEST_TIMED_OUT = 'Request timed out. Try again.';

export interface TimedRequest<T> {
  value: T | null;
  loaded: boolean;
  error: string | null;
  pending: boolean;
  cancel: () => void;
  retry: () => void;
  setValue: (value: T) => void;
}

export function useTimedRequest<T>(
  command: string,
  enabled: boolean,
  read: (answer: unknown) => T,
  limitMs: number = REQUEST_TIME_LIMIT_MS,
): TimedRequest<T> {
  const [value, setStoredValue] = useState<T | null>(null);
  const [loaded, setLoaded] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [pending, setPending] = useState(enabled);
  const [requestNumber, setRequestNumber] = useState(0);

  // Becoming enabled counts as pending from that very render, so that no
  // frame shows neither data nor a loading state.
  const [wasEnabled, setWasEnabled] = useState(enabled);
  if (enabled !== wasEnabled) {
    setWasEnabled(enabled);
    if (enabled) setPending(true);
  }

  const inFlight = useRef<{ timer: number } | null>(null);
  const readAnswer = useRef(read);
  useEffect(() => {
    readAnswer.current = read;
  });

  const abandon = useCallback(() => {
    if (inFlight.current !== null) window.clearTimeout(inFlight.current.timer);
    inFlight.current = null;
  }, []);

  useEffect(() => {
    if (!enabled) return;
    const request = {
      timer: window.setTimeout(() => {
        if (inFlight.current !== request) return;
        inFlight.current = null;
        setPending(false);
        setError(REQUEST_TIMED_OUT);
      }, limitMs),
    };
    inFlight.current = request;
    setPending(true);
    setError(null);
    const settle = (apply: () => void) => {
      if (inFlight.current !== request) return;
      window.clearTimeout(request.timer);
      inFlight.current = null;
      apply();
      setPending(false);
    };
    invokeCommand(command).then(
      (answer) =>
        settle(() => {
          try {
            setStoredValue(readAnswer.current(answer));
            setLoaded(true);
          } catch (failure) {
            setError(failureMessage(failure));
          }
        }),
      (failure: unknown) => settle(() => setError(failureMessage(failure))),
    );
    return () => {
      if (inFlight.current === request) abandon();
    };
  }, [command, enabled, limitMs, requestNumber, abandon]);

  const cancel = useCallback(() => {
    abandon();
    setPending(false);
    setError(null);
  }, [abandon]);

  const retry = useCallback(() => {
    abandon();
    setPending(true);
    setError(null);
    setRequestNumber((n) => n + 1);
  }, [abandon]);

  const setValue = useCallback((next: T) => {
    setStoredValue(next);
    setLoaded(true);
  }, []);

  return useMemo(
    () => ({ value, loaded, error, pending, cancel, retry, setValue }),
    [value, loaded, error, pending, cancel, retry, setValue],
  );
}
