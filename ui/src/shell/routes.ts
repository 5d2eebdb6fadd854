// The five views, in the order of the navigation bar and of the tab ring.

export interface RouteInfo {
  path: string;
  label: string;
  shortcut: string;
}

export const ROUTES: readonly RouteInfo[] = [
  { path: '/dashboard', label: 'Dashboard', shortcut: 'G then D' },
  { path: '/', label: 'List', shortcut: 'G then L' },
  { path: '/graph', label: 'Graph', shortcut: 'G then G' },
  { path: '/diff', label: 'Diff', shortcut: 'G then F' },
  { path: '/settings', label: 'Settings', shortcut: 'G then S' },
];

export const ROUTE_PATHS: readonly string[] = ROUTES.map((route) => route.path);

/** localStorage key of the path of the last view shown. */
export const ACTIVE_VIEW_KEY = 'gridkeep-active-view';
