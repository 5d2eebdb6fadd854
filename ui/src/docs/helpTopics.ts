import archive from './help/archive.md?raw';
import capture from './help/capture.md?raw';
import compare from './help/compare.md?raw';
import history from './help/history.md?raw';
import overview from './help/at-a-glance.md?raw';
import recovery from './help/recovery.md?raw';
import type { ViewerDocument } from './DocumentViewer';

export const HELP_TOPICS: readonly ViewerDocument[] = [
  { id: 'overview', title: 'Overview', markdown: overview },
  { id: 'capture', title: 'Capturing', markdown: capture },
  { id: 'history', title: 'History', markdown: history },
  { id: 'compare', title: 'Comparing', markdown: compare },
  { id: 'archive', title: 'Archiving', markdown: archive },
  { id: 'recovery', title: 'Recovery', markdown: recovery },
];
