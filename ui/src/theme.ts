// The theme preference: "light", "dark" or "system" (follow the operating
// system). Stored in localStorage; when storage fails the page keeps the
// choice in memory, so the toggle still works until the page ends.
// The inline script in index.html applies the same rule before first paint.

export type ThemePreference = 'system' | 'light' | 'dark';

export const THEME_STORAGE_KEY = 'gridkeep-theme';
export const THEME_CHANGE_EVENT = 'gridkeep-theme-change';
const DARK_QUERY = '(prefers-color-scheme: dark)';

let override: ThemePreference | null = null;
let lastKnown: ThemePreference = 'system';
let stopCurrentWatch: (() => void) | null = null;

function fromStored(value: string | null): ThemePreference {
  return value === 'dark' || value === 'light' ? value : 'system';
}

export function readThemePreference(): ThemePreference {
  if (override !== null) return override;
  try {
    lastKnown = fromStored(window.localStorage.getItem(THEME_STORAGE_KEY));
  } catch {
    // Keep the last value that could be read.
  }
  return lastKnown;
}

function systemPrefersDark(): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia(DARK_QUERY).matches;
}

export function applyThemePreference(preference: ThemePreference): void {
  const dark = preference === 'dark' || (preference === 'system' && systemPrefersDark());
  document.documentElement.classList.toggle('dark', dark);
}

/**
 * Applies the current preference and follows the system's colour scheme while
 * the preference is "system". Starting a new watch ends the previous one.
 */
export function watchSystemTheme(): () => void {
  stopCurrentWatch?.();
  applyThemePreference(readThemePreference());
  if (typeof window.matchMedia !== 'function') {
    stopCurrentWatch = null;
    return () => {};
  }
  const query = window.matchMedia(DARK_QUERY);
  const onChange = () => {
    if (readThemePreference() === 'system') applyThemePreference('system');
  };
  query.addEventListener('change', onChange);
  const stop = () => {
    query.removeEventListener('change', onChange);
    if (stopCurrentWatch === stop) stopCurrentWatch = null;
  };
  stopCurrentWatch = stop;
  return stop;
}

const NEXT: Record<ThemePreference, ThemePreference> = {
  system: 'light',
  light: 'dark',
  dark: 'system',
};

/** system → light → dark → system; stores, applies and announces the new value. */
export function cycleThemePreference(): ThemePreference {
  const next = NEXT[readThemePreference()];
  try {
    if (next === 'system') window.localStorage.removeItem(THEME_STORAGE_KEY);
    else window.localStorage.setItem(THEME_STORAGE_KEY, next);
    override = null;
    lastKnown = next;
  } catch {
    override = next;
  }
  applyThemePreference(next);
  window.dispatchEvent(new CustomEvent(THEME_CHANGE_EVENT, { detail: next }));
  return next;
}

/** Forgets the in-memory state; for tests that start from a clean page. */
export function resetThemeState(): void {
  stopCurrentWatch?.();
  stopCurrentWatch = null;
  override = null;
  lastKnown = 'system';
}
