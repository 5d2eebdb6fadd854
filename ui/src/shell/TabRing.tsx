// The ring that Ctrl+PageDown / Ctrl+PageUp move through: the five views, and
// inside a view its own stops (the sheets of a comparison, the tabs of
// Settings). A view takes part by registering a step handler while shown and
// by reading, once, from which side it was entered.
import {
  createContext,
  useContext,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type ReactNode,
} from 'react';

export type RingDirection = 1 | -1;
export type RingEntry = 'first' | 'last';

export interface TabRing {
  /** Answers true when the view moved to another stop of its own. */
  step: ((direction: RingDirection) => boolean) | null;
  /** How the current view was entered through the ring, until the next change of location. */
  entry: RingEntry | null;
}

const TabRingContext = createContext<TabRing | null>(null);

export function TabRingProvider({ ring, children }: { ring: TabRing; children: ReactNode }) {
  return <TabRingContext.Provider value={ring}>{children}</TabRingContext.Provider>;
}

export function useTabRing(): TabRing | null {
  return useContext(TabRingContext);
}

/** Registers the view's step handler while the view is shown. */
export function useTabRingStep(handler: (direction: RingDirection) => boolean): void {
  const ring = useTabRing();
  const latest = useRef(handler);
  // Updated as the view commits, not after: a step taken as soon as the view
  // shows its new state (a key pressed, a test acting on what it sees) would
  // otherwise meet the handler of the render before.
  useLayoutEffect(() => {
    latest.current = handler;
  });
  useEffect(() => {
    if (ring === null) return;
    const step = (direction: RingDirection) => latest.current(direction);
    ring.step = step;
    return () => {
      if (ring.step === step) ring.step = null;
    };
  }, [ring]);
}

/** The side from which the view was entered through the ring, read once when first shown. */
export function useTabRingEntry(): RingEntry | null {
  const ring = useTabRing();
  const [entry] = useState(() => ring?.entry ?? null);
  return entry;
}
