// Every shortcut of the page, as the overlay documents it to the user. The
// bindings that act are registered by the screens themselves; this table only
// describes them.

export type ShortcutScope = 'list' | 'graph' | 'diff' | 'settings';

export interface ShortcutEntry {
  id: string;
  /** " / " separates alternatives; " then " joins the keys of a sequence. */
  keys: string;
  label: string;
  category: string;
  /** Where the shortcut applies; absent means everywhere. */
  scope?: ShortcutScope[];
}

export const SHORTCUT_CATEGORIES = [
  'General',
  'Navigation',
  'Snapshots',
  'List',
  'View',
  'Settings',
] as const;

export const SHORTCUT_COLUMNS: string[][] = [
  ['General', 'Navigation'],
  ['Snapshots', 'List', 'View', 'Settings'],
];

export const SHORTCUT_TABLE: ShortcutEntry[] = [
  { id: 'open-overlay', keys: '?', label: 'Open keyboard shortcuts', category: 'General' },
  { id: 'open-help', keys: 'F1', label: 'Open help', category: 'General' },
  {
    id: 'close',
    keys: 'Escape',
    label: 'Close overlay / modal / clear selection',
    category: 'General',
  },
  { id: 'toggle-theme', keys: 'Ctrl+Shift+T', label: 'Switch theme', category: 'General' },
  { id: 'go-dashboard', keys: 'G then D', label: 'Go to Dashboard', category: 'Navigation' },
  { id: 'go-list', keys: 'G then L', label: 'Go to List', category: 'Navigation' },
  { id: 'go-graph', keys: 'G then G', label: 'Go to Graph', category: 'Navigation' },
  { id: 'go-diff', keys: 'G then F', label: 'Go to Diff', category: 'Navigation' },
  { id: 'go-settings', keys: 'G then S', label: 'Go to Settings', category: 'Navigation' },
  { id: 'go-back', keys: 'Alt+ArrowLeft', label: 'Go back', category: 'Navigation' },
  { id: 'go-forward', keys: 'Alt+ArrowRight', label: 'Go forward', category: 'Navigation' },
  {
    id: 'next-tab',
    keys: 'Ctrl+PageDown / Ctrl+Tab',
    label: 'Next tab',
    category: 'Navigation',
  },
  {
    id: 'previous-tab',
    keys: 'Ctrl+PageUp / Ctrl+Shift+Tab',
    label: 'Previous tab',
    category: 'Navigation',
  },
  {
    id: 'take-snapshot',
    keys: 'Ctrl+S',
    label: 'Take Snapshot',
    category: 'Snapshots',
    scope: ['list', 'graph'],
  },
  {
    id: 'focus-note',
    keys: 'N',
    label: 'Add a snapshot note',
    category: 'Snapshots',
    scope: ['list', 'graph'],
  },
  {
    id: 'compare-selected',
    keys: 'C / Ctrl+Enter',
    label: 'Compare two selected snapshots',
    category: 'Snapshots',
    scope: ['list', 'graph'],
  },
  {
    id: 'clear-selection',
    keys: 'Escape',
    label: 'Clear selection',
    category: 'Snapshots',
    scope: ['list', 'graph'],
  },
  { id: 'list-move', keys: 'ArrowDown / J', label: 'Next row', category: 'List', scope: ['list'] },
  {
    id: 'list-move-up',
    keys: 'ArrowUp / K',
    label: 'Previous row',
    category: 'List',
    scope: ['list'],
  },
  {
    id: 'list-select',
    keys: 'Space',
    label: 'Select the snapshot or the whole file',
    category: 'List',
    scope: ['list'],
  },
  {
    id: 'list-collapse',
    keys: 'ArrowLeft / H',
    label: 'Collapse the file',
    category: 'List',
    scope: ['list'],
  },
  {
    id: 'list-expand',
    keys: 'ArrowRight / L',
    label: 'Expand the file',
    category: 'List',
    scope: ['list'],
  },
  {
    id: 'list-page',
    keys: 'PageDown / PageUp',
    label: 'Next / previous screen of rows',
    category: 'List',
    scope: ['list'],
  },
  {
    id: 'list-ends',
    keys: 'Home / End',
    label: 'First / last row',
    category: 'List',
    scope: ['list'],
  },
  {
    id: 'archive-selected',
    keys: 'Shift+A',
    label: 'Archive selected snapshots',
    category: 'List',
    scope: ['list'],
  },
  {
    id: 'toggle-archived',
    keys: 'Ctrl+Shift+A',
    label: 'Toggle Exclude Archived',
    category: 'View',
    scope: ['list', 'graph'],
  },
  {
    id: 'toggle-stored-values',
    keys: 'V',
    label: 'Show stored values in Diff',
    category: 'View',
    scope: ['diff'],
  },
  { id: 'tab-1', keys: '1', label: 'General tab', category: 'Settings', scope: ['settings'] },
  { id: 'tab-2', keys: '2', label: 'Files tab', category: 'Settings', scope: ['settings'] },
  { id: 'tab-3', keys: '3', label: 'Storage tab', category: 'Settings', scope: ['settings'] },
  { id: 'tab-5', keys: '5', label: 'About tab', category: 'Settings', scope: ['settings'] },
  {
    id: 'save-settings',
    keys: 'Ctrl+S',
    label: 'Save settings',
    category: 'Settings',
    scope: ['settings'],
  },
];
