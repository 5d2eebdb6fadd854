// Listens to one event of the native side while a screen is shown. The
// subscription resolves only after the shell has registered it, so a screen
// that goes away meanwhile still unsubscribes once it is made.
import { useEffect, useRef } from 'react';
import { subscribeEvent, type BackendEvent, type Unsubscribe } from './bridge';

export interface BackendEventOptions {
  /** Told when the subscription cannot be made (for example, no backend). */
  onError?: (failure: unknown) => void;
}

export function useBackendEvent<T = unknown>(
  event: string,
  handler: (event: BackendEvent<T>) => void,
  options: BackendEventOptions = {},
): void {
  const latest = useRef({ handler, onError: options.onError });
  useEffect(() => {
    latest.current = { handler, onError: options.onError };
  });

  useEffect(() => {
    let shown = true;
    let stop: Unsubscribe | null = null;
    const release = (unsubscribe: Unsubscribe) => {
      unsubscribe().catch(() => {
        // The listener is gone on the page side either way.
      });
    };
    subscribeEvent<T>(event, (received) => {
      if (shown) latest.current.handler(received);
    }).then(
      (unsubscribe) => {
        if (shown) stop = unsubscribe;
        else release(unsubscribe);
      },
      (failure: unknown) => {
        if (shown) latest.current.onError?.(failure);
      },
    );
    return () => {
      shown = false;
      if (stop !== null) release(stop);
    };
  }, [event]);
}
