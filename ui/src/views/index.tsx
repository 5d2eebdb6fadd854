// The five views. Each one names the window and fades in; their content is
// built view by view on top of the shared history state.
export { DashboardView } from './DashboardView';
export { GraphView } from './GraphView';
export { ListView } from './ListView';
export { DiffView } from '../diff/DiffView';
export { SettingsView } from '../settings/SettingsView';
