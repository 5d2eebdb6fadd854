// One shared clock for every relative time on screen ("5 minutes ago"): a
// single interval instead of a timer per text, running only while some text
// is shown, and a recompute when the window becomes visible or focused again.
import { useEffect, useState } from 'react';

const TICK_MS = 10_000;
const subscribers = new Set<() => void>();
let interval: number | null = null;

function notifyAll(): void {
  for (const subscriber of [...subscribers]) subscriber();
}

function onVisibilityChange(): void {
  if (document.visibilityState !== 'hidden') notifyAll();
}

export function subscribeRelativeTime(subscriber: () => void): () => void {
  subscribers.add(subscriber);
  if (subscribers.size === 1) {
    interval = window.setInterval(notifyAll, TICK_MS);
    document.addEventListener('visibilitychange', onVisibilityChange);
    window.addEventListener('focus', notifyAll);
  }
  return () => {
    if (!subscribers.delete(subscriber) || subscribers.size > 0) return;
    if (interval !== null) window.clearInterval(interval);
    interval = null;
    document.removeEventListener('visibilitychange', onVisibilityChange);
    window.removeEventListener('focus', notifyAll);
  };
}

/** The current time in ms, refreshed on each tick of the shared clock. */
export function useRelativeNow(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => subscribeRelativeTime(() => setNow(Date.now())), []);
  return now;
}
