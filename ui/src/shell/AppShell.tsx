import { useEffect, useMemo, useRef, useState } from 'react';
import { Link, Navigate, Route, Routes, useLocation, useNavigate } from 'react-router';
import { GridIcon } from '../components/icons';
import { StatusBar } from '../components/StatusBar';
import { HelpDialog } from '../docs/HelpDialog';
import { formatTimestamp } from '../format';
import { ActionBanners } from '../history/ActionBanners';
import { CaptureErrorNotice } from '../history/CaptureErrorNotice';
import { newestSnapshotTime } from '../history/historyModel';
import { SNAPSHOT_CREATED_EVENT, useSnapshotData } from '../history/SnapshotData';
import { useKeyboardShortcuts, type ShortcutBinding } from '../keyboard/KeyboardShortcuts';
import { ShortcutOverlay } from '../keyboard/ShortcutOverlay';
import { SHORTCUT_CATEGORIES, SHORTCUT_COLUMNS, SHORTCUT_TABLE } from '../keyboard/shortcutTable';
import { PRODUCT_NAME } from '../product';
import { SettingsDataProvider } from '../settings/SettingsDataProvider';
import { cycleThemePreference } from '../theme';
import { DashboardView, DiffView, GraphView, ListView, SettingsView } from '../views';
import { ACTIVE_VIEW_KEY, ROUTE_PATHS, ROUTES } from './routes';
import { TabRingProvider, type RingDirection, type TabRing } from './TabRing';
import { ThemeToggle } from './ThemeToggle';

export { SNAPSHOT_CREATED_EVENT };

const OVERLAY_ENTRIES = SHORTCUT_TABLE.map(({ id, keys, label, category }) => ({
  id,
  keys,
  label,
  category,
}));

function readStoredView(): string | null {
  try {
    return window.localStorage.getItem(ACTIVE_VIEW_KEY);
  } catch {
    return null;
  }
}

function storeView(path: string): void {
  try {
    window.localStorage.setItem(ACTIVE_VIEW_KEY, path);
  } catch {
    // The last view is then not remembered.
  }
}

export function AppShell() {
  const location = useLocation();
  const navigate = useNavigate();
  const { actionsBusy, comparePath, workbooks, snapshotsByWorkbook } = useSnapshotData();
  const [ring] = useState<TabRing>(() => ({ step: null, entry: null }));
  const [helpOpen, setHelpOpen] = useState(false);
  const diffTarget = comparePath ?? '/diff';

  // Reopen the last view, once, when the page opens plainly at the List.
  // The address is read again here too: one changed after the first render
  // and before this effect (a navigation in the page's first moments) is
  // not yet the router's location, and must not be replaced by the stored
  // view.
  const restoreDone = useRef(false);
  useEffect(() => {
    if (restoreDone.current) return;
    restoreDone.current = true;
    if (location.pathname !== '/' || location.search !== '' || location.hash !== '') return;
    const { pathname, search, hash } = window.location;
    if (pathname !== '/' || search !== '' || hash !== '') return;
    const stored = readStoredView();
    if (stored !== null && stored !== '/' && ROUTE_PATHS.includes(stored)) {
      navigate(stored, { replace: true });
    }
    // The ref makes this run once per showing of the shell, whatever the
    // location does later.
  }, [location.pathname, location.search, location.hash, navigate]);

  useEffect(() => {
    if (ROUTE_PATHS.includes(location.pathname)) storeView(location.pathname);
  }, [location.pathname]);

  // The entered view has read the ring's entry side during its first render.
  useEffect(() => {
    ring.entry = null;
  }, [location.key, ring]);

  // The router shows a new location a moment after a navigation; a key press
  // that follows at once must start from where the page is going, not from
  // where it still is.
  const headingTo = useRef<string | null>(null);
  useEffect(() => {
    headingTo.current = null;
  }, [location.key]);
  const go = (to: string) => {
    headingTo.current = to.split('?')[0] ?? to;
    navigate(to);
  };
  const step = (delta: number) => {
    headingTo.current = null;
    navigate(delta);
  };

  const stepRing = (direction: RingDirection) => {
    if (ring.step?.(direction)) return;
    const path = headingTo.current ?? location.pathname;
    const current = Math.max(0, ROUTE_PATHS.indexOf(path));
    const count = ROUTES.length;
    const next = ROUTES[(current + direction + count) % count]!;
    ring.entry = direction === 1 ? 'first' : 'last';
    go(next.path === '/diff' ? diffTarget : next.path);
  };

  const bindings: ShortcutBinding[] = [
    { id: 'next-tab', keys: 'Ctrl+PageDown', action: () => stepRing(1), inTextFields: true },
    { id: 'next-tab-browser', keys: 'Ctrl+Tab', action: () => stepRing(1), inTextFields: true },
    { id: 'previous-tab', keys: 'Ctrl+PageUp', action: () => stepRing(-1), inTextFields: true },
    {
      id: 'previous-tab-browser',
      keys: 'Ctrl+Shift+Tab',
      action: () => stepRing(-1),
      inTextFields: true,
    },
    { id: 'toggle-theme', keys: 'Ctrl+Shift+T', action: () => cycleThemePreference() },
    { id: 'go-dashboard', keys: 'G then D', action: () => go('/dashboard') },
    { id: 'go-list', keys: 'G then L', action: () => go('/') },
    { id: 'go-graph', keys: 'G then G', action: () => go('/graph') },
    { id: 'go-diff', keys: 'G then F', action: () => go(diffTarget) },
    { id: 'go-settings', keys: 'G then S', action: () => go('/settings') },
    { id: 'go-back', keys: 'Alt+ArrowLeft', action: () => step(-1) },
    { id: 'go-forward', keys: 'Alt+ArrowRight', action: () => step(1) },
    { id: 'open-help', keys: 'F1', action: () => setHelpOpen(true) },
  ];
  const shortcuts = useKeyboardShortcuts(bindings, { helpOverlay: true });

  // The newest snapshot in the history, not the last one this page took: the
  // automatic and on-save captures count, and deleted snapshots do not.
  const lastSnapshot = useMemo(
    () => newestSnapshotTime(workbooks, snapshotsByWorkbook),
    [workbooks, snapshotsByWorkbook],
  );
  const status = actionsBusy
    ? { message: 'Snapshot operation in progress', type: 'info' as const }
    : lastSnapshot !== null
      ? { message: `Last snapshot: ${formatTimestamp(lastSnapshot)}`, type: 'success' as const }
      : { message: 'Ready — Press ? for keyboard shortcuts', type: 'info' as const };

  return (
    <TabRingProvider ring={ring}>
      <div className="app">
        <header className="app-header">
          <h1 className="logo">
            <GridIcon size={22} />
            {PRODUCT_NAME}
          </h1>
          <nav className="app-nav" aria-label="Main navigation">
            {ROUTES.map((route) => {
              const current = location.pathname === route.path;
              return (
                <Link
                  key={route.path}
                  to={route.path === '/diff' ? diffTarget : route.path}
                  className={current ? 'active' : undefined}
                  aria-current={current ? 'page' : undefined}
                  title={`${route.label} (${route.shortcut})`}
                >
                  {route.label}
                </Link>
              );
            })}
          </nav>
          <div className="header-actions">
            <button
              type="button"
              className="help-button"
              aria-label="Help"
              title="Help (F1)"
              onClick={() => setHelpOpen(true)}
            >
              ?
            </button>
            <ThemeToggle />
          </div>
        </header>
        <main className="app-main scrollbar-thin">
          <CaptureErrorNotice />
          <ActionBanners />
          {/* The router would also match "/dashboard/" and the like; only the
              five exact paths are views, anything else is the List. */}
          {!ROUTE_PATHS.includes(location.pathname) && <Navigate to="/" replace />}
          <SettingsDataProvider active={location.pathname === '/settings'}>
            <Routes>
              <Route path="/dashboard" caseSensitive element={<DashboardView />} />
              <Route path="/" element={<ListView />} />
              <Route path="/graph" caseSensitive element={<GraphView />} />
              <Route path="/diff" caseSensitive element={<DiffView />} />
              <Route path="/settings" caseSensitive element={<SettingsView />} />
              <Route path="*" element={<Navigate to="/" replace />} />
            </Routes>
          </SettingsDataProvider>
        </main>
        <StatusBar message={status.message} type={status.type} />
        <ShortcutOverlay
          entries={OVERLAY_ENTRIES}
          categories={SHORTCUT_CATEGORIES}
          columns={SHORTCUT_COLUMNS}
          isOpen={shortcuts.overlayOpen}
          onClose={() => shortcuts.setOverlayOpen(false)}
          highlightedId={shortcuts.highlightedId}
        />
        <HelpDialog
          isOpen={helpOpen}
          onClose={() => setHelpOpen(false)}
          onShowShortcuts={() => {
            setHelpOpen(false);
            shortcuts.setOverlayOpen(true);
          }}
        />
      </div>
    </TabRingProvider>
  );
}
